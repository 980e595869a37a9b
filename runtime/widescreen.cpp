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

bool RtlWriteBmp32(const char* path, const uint32_t* pixels, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  uint32_t bytes = uint32_t(width) * uint32_t(height) * 4;
  uint8_t h[54] = {};
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, bytes + 54);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, uint32_t(width));
  put32(h + 22, uint32_t(-height));
  put16(h + 26, 1);
  put16(h + 28, 32);
  put32(h + 34, bytes);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  // Blue, green, red, alpha per pixel: the packed pixels' little-endian bytes.
  uint8_t row[4 * 1024];
  for (int y = 0; ok && y < height; ++y) {
    const uint32_t* src = pixels + size_t(y) * size_t(width);
    for (int x0 = 0; ok && x0 < width; x0 += 1024) {
      int n = width - x0 < 1024 ? width - x0 : 1024;
      for (int i = 0; i < n; ++i) put32(row + 4 * i, src[x0 + i]);
      ok = std::fwrite(row, 1, size_t(n) * 4, f) == size_t(n) * 4;
    }
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path);
  return ok;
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
      if (++s_presented % 60 == 0) RtlWriteBmp32(s_single_path, source, width, height);
    } else if (!s_single_done && snes_frame_counter >= s_single_frame) {
      s_single_done = true;
      RtlWriteBmp32(s_single_path, source, width, height);
    }
  }
  if (s_dir && s_next >= 0) {
    while (s_next <= snes_frame_counter && s_next <= s_end) {
      char path[1100];
      std::snprintf(path, sizeof path, "%s/frame_%06ld.bmp", s_dir, s_next);
      RtlWriteBmp32(path, source, width, height);
      s_next += s_step;
    }
  }
}
