/*
 * Builds the header field by field through little-endian writers, so the byte order does not
 * depend on the host. ZephWriteWavFile puts header and samples into one heap buffer, publishes it
 * with one atomic write and frees it whether or not that write succeeds.
 */
#include "game/zeph_wav.h"

#include <cstdlib>
#include <cstring>

#include "common/util.h"

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}

}  // namespace

void ZephWavHeader(uint8_t out[44], uint32_t frames) {
  const uint32_t data = frames * 4;
  std::memcpy(out, "RIFF", 4);
  put32(out + 4, 36 + data);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  put32(out + 16, 16);
  put16(out + 20, 1);
  put16(out + 22, 2);
  put32(out + 24, kZephWavRate);
  put32(out + 28, kZephWavRate * 4);
  put16(out + 32, 4);
  put16(out + 34, 16);
  std::memcpy(out + 36, "data", 4);
  put32(out + 40, data);
}

void ZephWriteWavHeader(FILE* file, uint32_t frames) {
  uint8_t h[44];
  ZephWavHeader(h, frames);
  if (file) std::fwrite(h, 1, sizeof h, file);
}

bool ZephWriteWavFile(const char* path, const int16_t* frames, size_t count) {
  // At most 1,073,741,814 frames pass, so that 36 + 4 * count still fits the header's 32-bit size
  // field.
  if (!path || count > (UINT32_MAX - 36) / 4) return false;
  const size_t bytes = 44 + count * 4;
  uint8_t* file = static_cast<uint8_t*>(std::malloc(bytes));
  if (!file) return false;
  ZephWavHeader(file, uint32_t(count));
  for (size_t i = 0; i < 2 * count; ++i) put16(file + 44 + 2 * i, uint16_t(frames[i]));
  const bool ok = WriteFileAtomic(path, file, bytes);
  std::free(file);
  return ok;
}
