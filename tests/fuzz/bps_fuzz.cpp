// BPS applier on arbitrary patches.
//
// Input: a flags byte, a source length byte, the source bytes, then the
// patch. With flag bit 0 the harness seals the patch's source and patch CRCs
// itself, so the fuzzer reaches the action decoder instead of stopping at
// the checksums.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/util.h"
#include "tests/fuzz/fuzz_patch_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> source, patch;
  if (!fuzz_patch_input(data, size, 1, &source, &patch)) return 0;
  if (data[0] & 1) fuzz_seal_bps(source, &patch);
  size_t out_size = 0;
  uint8_t* out = ApplyBps(source.empty() ? nullptr : source.data(), source.size(),
                          patch.empty() ? nullptr : patch.data(), patch.size(), &out_size);
  if (out) {
    // Touch every byte of the target so a short allocation shows.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < out_size; i++) sink = sink ^ out[i];
    free(out);
  }
  return 0;
}
