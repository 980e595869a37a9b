/*
 * Copies a finished picture to the caller's buffer, then may save the same source pixels as bitmap
 * files. The environment is read once, on the first present, into the file-level state below,
 * which later presents use and advance. The single-path dump and the numbered series in a folder
 * work independently. Both read the source, so a refused copy does not stop them.
 */
#include "runtime/widescreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/common_rtl.h"

namespace {

bool s_settings_read = false;
const char* s_single_path = nullptr;
long s_single_frame = -1;
bool s_single_done = false;
long s_presented = 0;
const char* s_dir = nullptr;
long s_next = -1;
long s_end = 2147483647L;
long s_step = 60;

// Text after the leading number is ignored, so "12x" gives 12; unset, empty or non-numeric text
// gives the fallback.
long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return end == v ? fallback : n;
}

void read_settings() {
  s_settings_read = true;
  const char* single = std::getenv("ZOVOROROVU_FRAME_BMP");
  if (single && *single) s_single_path = single;
  s_single_frame = env_long("ZOVOROROVU_FRAME_BMP_FRAME", -1);
  const char* dir = std::getenv("ZOVOROROVU_FRAME_BMP_DIR");
  if (dir && *dir) {
    s_dir = dir;
    s_next = env_long("ZOVOROROVU_FRAME_BMP_START", 0);
    s_end = env_long("ZOVOROROVU_FRAME_BMP_END", 2147483647L);
    s_step = env_long("ZOVOROROVU_FRAME_BMP_STEP", 60);
    // A step of zero or less would never carry s_next past the frame counter, and the dump loop in
    // RtlWidescreenPresent would not end.
    if (s_step < 1) s_step = 60;
  }
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void RtlBmpHeader(uint8_t* h, int32_t width, int32_t height_field, uint16_t bits, uint32_t image_bytes) {
  // Fields not set below stay zero, among them compression, where zero means uncompressed.
  std::memset(h, 0, 54);
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, image_bytes + 54);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, uint32_t(width));
  put32(h + 22, uint32_t(height_field));
  put16(h + 26, 1);
  put16(h + 28, bits);
  put32(h + 34, image_bytes);
}

bool RtlWriteBmp32Rows(const char* path, const void* pixels, size_t pitch, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0 || pitch < size_t(width) * 4) return false;
  size_t row = size_t(width) * 4;
  uint8_t h[54];
  // The negated height marks the first row written as the top one. Rows of 4-byte pixels already
  // meet the format's 4-byte alignment, so no padding follows them.
  RtlBmpHeader(h, width, -height, 32, uint32_t(row * size_t(height)));
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  // Blue, green, red and the fourth byte per pixel: the pixels as they lie in
  // memory (little-endian words).
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  for (int y = 0; ok && y < height; ++y) ok = std::fwrite(src + size_t(y) * pitch, 1, row, f) == row;
  // Closing flushes buffered bytes, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path);
  return ok;
}

bool RtlWriteBmp32(const char* path, const uint32_t* pixels, int width, int height) {
  return width > 0 && RtlWriteBmp32Rows(path, pixels, size_t(width) * 4, width, height);
}

void RtlWidescreenPresent(void* destination, int pitch, const uint32_t* source, int width, int height) {
  // A pitch below a row's bytes would write rows over each other and past the
  // buffer's end: refused, as the PPU refuses such an output binding.
  if (destination && source && width > 0 && height > 0 && int64_t(pitch) >= int64_t(width) * 4) {
    size_t row = size_t(width) * 4;
    if (pitch == int(row)) {
      std::memcpy(destination, source, row * size_t(height));
    } else {
      uint8_t* dst = static_cast<uint8_t*>(destination);
      for (int y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * size_t(pitch), source + size_t(y) * size_t(width), row);
    }
  }
  if (!s_settings_read) read_settings();
  if (!source || width <= 0 || height <= 0) return;
  if (s_single_path) {
    if (s_single_frame < 0) {
      // With no frame chosen, the same file is overwritten on presents 60, 120, 180 and so on.
      if (++s_presented % 60 == 0) RtlWriteBmp32(s_single_path, source, width, height);
    } else if (!s_single_done && snes_frame_counter >= s_single_frame) {
      s_single_done = true;
      RtlWriteBmp32(s_single_path, source, width, height);
    }
  }
  if (s_dir && s_next >= 0) {
    // Catches up when the counter jumps: with s_next 0, step 60 and counter 130, this picture is
    // saved as frames 0, 60 and 120, leaving s_next at 180.
    while (s_next <= snes_frame_counter && s_next <= s_end) {
      char path[1100];
      std::snprintf(path, sizeof path, "%s/frame_%06ld.bmp", s_dir, s_next);
      RtlWriteBmp32(path, source, width, height);
      s_next += s_step;
    }
  }
}
