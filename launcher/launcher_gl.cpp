#include "launcher/launcher_gl.h"

#include <GL/gl.h>
#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "common/image_file.h"

namespace {

std::atomic<uint64_t> s_texture_generation{0};

// JPEG, PNG and TGA only, within the pixel cap and the launcher's memory for
// one picture; a JPEG's size must be backed by its data.
ImageLimits launcher_limits(int max_side) {
  ImageLimits limits;
  limits.max_side = max_side;
  limits.max_pixels = kLauncherImageMaxPixels;
  limits.max_peak_bytes = kLauncherImagePeakBytes;
  limits.max_pixels_per_byte = 512;
  return limits;
}

LauncherTexture load_texture(const char* path, int key) {
  LauncherTexture t{0, 0, 0};
  GLint max_side = 0;
  // Without a current context there is nothing to upload to: refuse.
  if (SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (max_side <= 0) return t;
  ImageCost cost;
  unsigned char* px = ImageFile_LoadRgba(path, launcher_limits(max_side), &cost, nullptr);
  if (!px) return t;
  const int w = cost.width, h = cost.height;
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
  ImageFile_Free(px);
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
  // The pixel cap and the memory bound what a crafted header can make the
  // decoder allocate.
  ImageCost cost;
  unsigned char* px = ImageFile_LoadRgba(path, launcher_limits(1 << 30), &cost, nullptr);
  if (!px) return nullptr;
  if (width) *width = cost.width;
  if (height) *height = cost.height;
  return px;
}

void launcher_image_free(unsigned char* pixels) { ImageFile_Free(pixels); }

bool launcher_image_weigh(const char* path, int* width, int* height) {
  GLint max_side = 0;
  if (SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  ImageCost cost;
  if (!ImageFile_WeighFile(path, launcher_limits(max_side > 0 ? max_side : 1 << 30), &cost, nullptr)) return false;
  if (width) *width = cost.width;
  if (height) *height = cost.height;
  return true;
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

std::vector<LauncherTexture> launcher_textures_within(const std::vector<std::string>& paths, uint64_t budget_pixels) {
  std::vector<LauncherTexture> out;
  uint64_t pixels = 0;
  for (const std::string& path : paths) {
    int w = 0, h = 0;
    if (!launcher_image_weigh(path.c_str(), &w, &h) || pixels + uint64_t(w) * uint64_t(h) > budget_pixels) continue;
    LauncherTexture t = launcher_texture_load(path.c_str());
    if (!t.id) continue;
    const uint64_t loaded = uint64_t(t.width) * uint64_t(t.height);  // the file may have changed
    if (pixels + loaded > budget_pixels) {
      launcher_texture_free(&t);
      continue;
    }
    pixels += loaded;
    out.push_back(t);
  }
  return out;
}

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
