// ROM images for the ROM fuzzers. Inputs beginning with 0xE5 stand for an
// image of up to `max_bytes`: its size is bytes 1-2 (little-endian) shifted
// left by byte 3 mod 9 (modulo max_bytes + 1), the rest of the input is its
// pattern, laid out so that it starts at the header candidate byte 4 picks
// and repeats everywhere else. The fuzzer thereby reaches high header
// positions, mirroring of odd sizes and the refusal of oversized images
// without megabyte inputs. Sizes spread evenly over the doublings rather than
// the bytes: most images are small and quick to load (a megabyte one costs
// the loader's copies their page faults), while every header position and
// size boundary, up to past the largest image, stays in reach.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline bool fuzz_rom_image(const uint8_t* data, size_t size, size_t max_bytes, std::vector<uint8_t>* image) {
  if (size < 6 || data[0] != 0xE5) return false;
  static const uint32_t kAnchors[] = {0, 0x7FC0, 0x81C0, 0xFFC0, 0x101C0, 0x40FFC0, 0x4101C0};
  const size_t total = ((data[1] | size_t(data[2]) << 8) << (data[3] % 9)) % (max_bytes + 1);
  const uint8_t* pattern = data + 5;
  const size_t n = size - 5;
  const size_t anchor = kAnchors[data[4] % (sizeof kAnchors / sizeof kAnchors[0])];
  image->resize(total);
  uint8_t* out = image->data();
  // One period, image[i] = pattern[(i - anchor) mod n], then copies of it.
  const size_t first = std::min(n, total);
  for (size_t j = 0; j < first; ++j) out[j] = pattern[(j + n - anchor % n) % n];
  for (size_t filled = first; filled < total;) {
    const size_t chunk = std::min(filled, total - filled);
    std::memcpy(out + filled, out, chunk);
    filled += chunk;
  }
  return true;
}
