// The content variants' IPS/BPS applier on arbitrary patches.
//
// Input: a limit byte (in KiB, 0 = 1 byte; an odd one also seals a BPS
// patch's CRCs), a source length byte, the source bytes, then the patch.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/rom_patch.h"
#include "tests/fuzz/fuzz_patch_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> source, patch;
  if (!fuzz_patch_input(data, size, 1, &source, &patch)) return 0;
  const size_t limit = data[0] ? size_t(data[0]) << 10 : 1;
  if (data[0] & 1) fuzz_seal_bps(source, &patch);
  const size_t source_length = source.size();
  source.push_back(0);  // a non-null pointer for an empty source
  uint8_t* out = nullptr;
  size_t out_size = 0;
  const int code = snes_rom_patch_apply(source.data(), source_length, patch.data(), patch.size(), limit, &out,
                                        &out_size);
  if (code == 0) {
    if (out_size > limit) abort();
    free(out);
  } else if (out || out_size) {
    abort();
  }
  return 0;
}
