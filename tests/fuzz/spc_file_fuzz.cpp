// SPC files as the launcher's jukebox loads them; a loaded image then runs.
#include <cstdint>

#include "game/spc_jukebox.h"
#include "machine/apu.h"
#include "machine/dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Apu* apu = apu_init();
  if (!apu) return 0;
  if (ZephLoadSpcImage(apu, data, size)) {
    apu_runCycles(apu, 4096);
    dsp_advance(apu->dsp, dsp_available(apu->dsp));
  }
  return 0;
}
