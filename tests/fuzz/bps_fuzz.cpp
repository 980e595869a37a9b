// BPS applier on arbitrary patches.
//
// Input: a flags byte, a source length byte, the source bytes, then the
// patch. With flag bit 0 the harness seals the patch's source and patch CRCs
// itself, so the fuzzer reaches the action decoder instead of stopping at
// the checksums.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/crc32.h"
#include "host/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  size_t source_length = data[1];
  data += 2;
  size -= 2;
  if (source_length > size) source_length = size;
  // Separate allocations, so the sanitizer sees reads past either buffer.
  std::vector<uint8_t> source(data, data + source_length);
  std::vector<uint8_t> patch(data + source_length, data + size);
  if ((flags & 1) && patch.size() >= 12) {
    const size_t n = patch.size();
    const uint32_t s = crc32_compute(source.data(), source.size());
    for (int i = 0; i < 4; i++) patch[n - 12 + i] = uint8_t(s >> (8 * i));
    const uint32_t p = crc32_compute(patch.data(), n - 4);
    for (int i = 0; i < 4; i++) patch[n - 4 + i] = uint8_t(p >> (8 * i));
  }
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
