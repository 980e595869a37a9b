// The launcher's ROM patch entry (IPS, IPS32, BPS) on arbitrary patches.
//
// Input: a source length byte, the source bytes, then the patch.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/ips_patch.h"
#include "machine/cart.h"
#include "tests/fuzz/fuzz_patch_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> source, patch;
  if (!fuzz_patch_input(data, size, 0, &source, &patch)) return 0;
  uint8_t* out = nullptr;
  size_t out_len = 0;
  RomPatchRefusal why = RomPatchRefusal(0);
  if (rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.empty() ? nullptr : patch.data(),
                      patch.size(), kCartMaxFileBytes, &out, &out_len, &why)) {
    // The applier wrote every byte of the image itself, so the sanitizer has
    // seen it; only the bound is checked here.
    if (out_len > kCartMaxFileBytes) abort();
    free(out);
  } else if (why != kRomPatchInvalid && why != kRomPatchTooLarge && why != kRomPatchNoMemory) {
    abort();  // every refusal says why
  }
  return 0;
}
