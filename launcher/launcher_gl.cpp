#include "launcher/launcher_gl.h"

#include <GL/gl.h>
#include <SDL.h>
#include <stb_image.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> s_texture_generation{0};

enum class ImageKind { None, Jpeg, Png, Tga };

// The file's format from its first bytes. TGA has no magic number, so a file
// is taken as TGA only when it is no other known format and its header is a
// plausible uncompressed or RLE true-colour, grey or colour-mapped image.
ImageKind sniff(FILE* f, uint64_t size) {
  unsigned char h[18] = {};
  size_t n = std::fread(h, 1, sizeof h, f);
  std::rewind(f);
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return ImageKind::Jpeg;
  if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageKind::Png;
  if (n < 18) return ImageKind::None;
  if (std::memcmp(h, "GIF8", 4) == 0 || std::memcmp(h, "BM", 2) == 0 ||
      std::memcmp(h, "8BPS", 4) == 0 || std::memcmp(h, "#?", 2) == 0 ||
      (h[0] == 'P' && h[1] >= '1' && h[1] <= '7'))
    return ImageKind::None;
  unsigned cmap_type = h[1], type = h[2], bpp = h[16];
  if (cmap_type > 1) return ImageKind::None;
  bool mapped = type == 1 || type == 9;
  bool truecolor = type == 2 || type == 10;
  bool grey = type == 3 || type == 11;
  if (!mapped && !truecolor && !grey) return ImageKind::None;
  if (mapped != (cmap_type == 1)) return ImageKind::None;
  if (mapped ? (bpp != 8 && bpp != 16) : (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32))
    return ImageKind::None;
  // The file must hold all its pixels: uncompressed, each one; run-length
  // coded, at least one packet (a count byte and a pixel) per 128. The
  // decoder would otherwise make up the missing ones, up to a whole
  // 16-megapixel picture out of an 18-byte file.
  unsigned w = h[12] | (h[13] << 8), hh = h[14] | (h[15] << 8);
  unsigned cmap_len = h[5] | (h[6] << 8), cmap_bits = h[7];
  const uint64_t pixels = uint64_t(w) * hh, pixel_bytes = (bpp + 7) / 8;
  uint64_t need = 18ull + h[0] + uint64_t(cmap_len) * ((cmap_bits + 7) / 8) +
                  (type <= 3 ? pixels * pixel_bytes : (pixels + 127) / 128 * (1 + pixel_bytes));
  if (size < need) return ImageKind::None;
  return ImageKind::Tga;
}

// Opens and checks the file; on success *f is open at its start and the
// header's size is known. Refuses images outside 1..max_side and the pixel cap.
bool open_checked(const char* path, FILE** out, int* w, int* h, long max_side) {
  *out = nullptr;
  if (!path || !*path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  std::rewind(f);
  const ImageKind kind = length < 0 ? ImageKind::None : sniff(f, uint64_t(length));
  if (kind == ImageKind::None) {
    std::fclose(f);
    return false;
  }
  int comp = 0;
  if (!stbi_info_from_file(f, w, h, &comp)) {
    std::fclose(f);
    return false;
  }
  std::rewind(f);
  uint64_t pixels = uint64_t(uint32_t(*w)) * uint64_t(uint32_t(*h));
  // Every 8x8 block of a JPEG costs at least one bit of its first scan, so a
  // file can hold at most 512 pixels a byte; more is a header that its data
  // cannot back, which the decoder would fill with made-up pixels.
  const bool unbacked = kind == ImageKind::Jpeg && pixels > uint64_t(length) * 512;
  if (*w < 1 || *h < 1 || pixels > kLauncherImageMaxPixels || (*w > max_side || *h > max_side) || unbacked) {
    std::fclose(f);
    return false;
  }
  *out = f;
  return true;
}

unsigned char* decode(FILE* f, int* w, int* h) {
  int comp = 0;
  unsigned char* px = stbi_load_from_file(f, w, h, &comp, 4);
  if (px && (*w < 1 || *h < 1)) {
    stbi_image_free(px);
    px = nullptr;
  }
  return px;
}

LauncherTexture load_texture(const char* path, int key) {
  LauncherTexture t{0, 0, 0};
  GLint max_side = 0;
  // Without a current context there is nothing to upload to: refuse.
  if (SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (max_side <= 0) return t;
  FILE* f = nullptr;
  int w = 0, h = 0;
  if (!open_checked(path, &f, &w, &h, max_side)) return t;
  int dw = 0, dh = 0;
  unsigned char* px = decode(f, &dw, &dh);
  std::fclose(f);
  // The decoder must agree with the header that passed the limits.
  if (!px || dw != w || dh != h) {
    if (px) stbi_image_free(px);
    return t;
  }
  if (key >= 0) launcher_image_apply_colorkey(px, w, h, key);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  launcher_texture_note_upload();
  stbi_image_free(px);
  t.id = name;
  t.width = w;
  t.height = h;
  return t;
}

}  // namespace

void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int key) {
  if (!rgba || width < 1 || height < 1) return;
  if (key < 0) key = 0;
  const int r0 = rgba[0], g0 = rgba[1], b0 = rgba[2];
  size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) {
    unsigned char* p = rgba + i * 4;
    int d = std::abs(p[0] - r0);
    int dg = std::abs(p[1] - g0), db = std::abs(p[2] - b0);
    if (dg > d) d = dg;
    if (db > d) d = db;
    if (d <= key) p[3] = 0;
  }
}

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  FILE* f = nullptr;
  int w = 0, h = 0;
  // The pixel cap bounds what a crafted header can make the decoder allocate.
  if (!open_checked(path, &f, &w, &h, 1L << 30)) return nullptr;
  int dw = 0, dh = 0;
  unsigned char* px = decode(f, &dw, &dh);
  std::fclose(f);
  if (!px) return nullptr;
  if (dw != w || dh != h) {
    stbi_image_free(px);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return px;
}

void launcher_image_free(unsigned char* pixels) {
  if (pixels) stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int key) {
  return load_texture(path, key < 0 ? 0 : key);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->id == 0) return;
  GLuint name = t->id;
  glDeleteTextures(1, &name);
  t->id = 0;
}

uint64_t launcher_texture_generation() { return s_texture_generation.load(std::memory_order_relaxed); }

void launcher_texture_note_upload() { s_texture_generation.fetch_add(1, std::memory_order_relaxed); }
