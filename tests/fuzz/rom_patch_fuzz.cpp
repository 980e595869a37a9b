// The launcher's ROM patch entry (IPS, IPS32, BPS) on arbitrary patches.
//
// Input: a source length byte, the source bytes, then the patch.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/util.h"
#include "launcher/ips_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t source_length = data[0];
  data += 1;
  size -= 1;
  if (source_length > size) source_length = size;
  // Separate allocations, so the sanitizer sees reads past either buffer.
  std::vector<uint8_t> source(data, data + source_length);
  std::vector<uint8_t> patch(data + source_length, data + size);
  uint8_t* out = nullptr;
  size_t out_len = 0;
  if (rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.empty() ? nullptr : patch.data(),
                      patch.size(), &out, &out_len)) {
    // The applier wrote every byte of the image itself, so the sanitizer has
    // seen it; only the bound is checked here.
    if (out_len > kBpsMaxTargetSize) abort();
    free(out);
  }
  return 0;
}
