// The machine for a ROM image, as a SnesInit makes it: the generated
// program's and the test ROM runner's share this one.
#include <cstring>

#include "execution/cpu_state.h"
#include "execution/generated_program.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/vantra_hw.h"

extern "C" Snes* RtlCreateMachineFromRom(const uint8_t* rom, size_t size) {
  if (!rom || size == 0) return nullptr;
  // One machine a process: a second call replaces the first.
  if (g_snes) {
    g_sram = nullptr;
    g_sram_size = 0;
    g_rom = nullptr;
    snes_free(g_snes);
  }
  std::memset(g_ram, 0, kWramSize);
  cpu_state_init(&g_cpu, g_ram);
  Snes* snes = snes_init(g_ram);
  if (!snes) return nullptr;
  if (!snes_loadRom(snes, rom, size)) {
    snes_free(snes);
    return nullptr;
  }
  snes_reset(snes, true);
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  g_rom = snes->cart->rom;
  // Both frame drivers start from the reset vector.
  snes_generic_frame_driver_reset();
  snes_beam_frame_driver_reset();
  return snes;
}
