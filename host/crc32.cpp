/*
 * Computes the reflected CRC-32 of a buffer or a file, eight bytes a step through tables.
 * Whole-buffer and file calls seed the register with all ones, run it through crc32_update and
 * invert the result.
 */
#include "host/crc32.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using SliceTable = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTable BuildSlices() {
  SliceTable t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t r = i;
    for (int k = 0; k < 8; k++) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    t[0][i] = r;
  }
  // t[k][i] is the register after byte i and k further zero bytes, so each table builds on the one
  // before.
  for (int k = 1; k < 8; k++)
    for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Slice-by-8 tables, computed at compile time into read-only data.
constexpr SliceTable s_slices = BuildSlices();
static_assert(s_slices[0][1] == 0x77073096u && s_slices[0][255] == 0x2D02EF8Du);

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Takes and returns the raw, uninverted register, so split input can be chained from call to call.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = crc;
  while (length >= 8) {
    r ^= LoadLe32(p);
    // The first byte has seven behind it, hence table 7; the last has none, hence table 0.
    r = s_slices[7][r & 0xFF] ^ s_slices[6][(r >> 8) & 0xFF] ^ s_slices[5][(r >> 16) & 0xFF] ^
        s_slices[4][r >> 24] ^ s_slices[3][p[4]] ^ s_slices[2][p[5]] ^ s_slices[1][p[6]] ^
        s_slices[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) r = (r >> 8) ^ s_slices[0][(r ^ *p++) & 0xFF];
  return r;
}

uint32_t crc32_compute(const void* data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

bool crc32_file(const char* path, uint32_t* out) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  static thread_local uint8_t buf[1 << 16];
  uint32_t r = 0xFFFFFFFFu;
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r = crc32_update(r, buf, n);
  bool ok = !ferror(f);
  fclose(f);
  // A read error leaves *out untouched.
  if (ok && out) *out = ~r;
  return ok;
}
