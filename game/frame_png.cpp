/*
 * Turns a framebuffer into packed RGBA, has stb encode it in memory, and writes the finished bytes
 * out in one step. SaveFramebufferPng repacks the pixels and passes them to WritePngRgba, whose
 * Encoded record collects the encoder's output through append. The file write is reached only
 * after encoding has succeeded.
 */
#include "game/frame_png.h"

#include <stb_image_write.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/util.h"

namespace {

struct Encoded {
  uint8_t* data;
  size_t size;
  bool failed;
};

// The encoder hands over the whole file in one call.
void append(void* context, void* data, int size) {
  Encoded* out = static_cast<Encoded*>(context);
  if (size <= 0 || out->failed) return;
  void* grown = std::realloc(out->data, out->size + size_t(size));
  // A failed realloc leaves the old block allocated, so out->data must keep pointing at it for
  // WritePngRgba to free.
  if (!grown) {
    out->failed = true;
    return;
  }
  out->data = static_cast<uint8_t*>(grown);
  std::memcpy(out->data + out->size, data, size_t(size));
  out->size += size_t(size);
}

}  // namespace

bool SaveFramebufferPng(const char* path, const uint32_t* pixels, int pitch, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0 || pitch < width) return false;
  // The encoder works in int: a filtered row is width * 4 + 1 bytes and it
  // keeps all of them at once.
  if ((int64_t(width) * 4 + 1) * int64_t(height) > INT_MAX) return false;
  size_t row = size_t(width) * 4;
  uint8_t* rgba = static_cast<uint8_t*>(std::malloc(row * size_t(height)));
  if (!rgba) return false;
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = pixels + size_t(y) * size_t(pitch);
    uint8_t* dst = rgba + size_t(y) * row;
    for (int x = 0; x < width; ++x) {
      // Shifts make the result independent of host byte order: 0x80112233 is stored as bytes 11 22
      // 33 80.
      uint32_t p = src[x];
      uint8_t a = uint8_t(p >> 24);
      dst[4 * x + 0] = uint8_t(p >> 16);
      dst[4 * x + 1] = uint8_t(p >> 8);
      dst[4 * x + 2] = uint8_t(p);
      dst[4 * x + 3] = a ? a : 255;
    }
  }
  const bool ok = WritePngRgba(path, rgba, width, height);
  std::free(rgba);
  return ok;
}

bool WritePngRgba(const char* path, const uint8_t* rgba, int width, int height) {
  if (!path || !rgba || width <= 0 || height <= 0 || (int64_t(width) * 4 + 1) * int64_t(height) > INT_MAX) return false;
  Encoded png = {};
  bool ok = stbi_write_png_to_func(append, &png, width, height, 4, rgba, width * 4) != 0 && !png.failed &&
            png.size > 0;
  if (ok) ok = WriteFileAtomic(path, png.data, png.size);
  // Reached on success and failure alike; data is still null if append stored nothing, which free
  // accepts.
  std::free(png.data);
  return ok;
}
