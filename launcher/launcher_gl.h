// Image files to RGBA pixels and to OpenGL textures for the launcher UI.
// Only JPEG, PNG and TGA files are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LauncherTexture {
  uint32_t id;  // GL texture name; 0 = none
  int width;
  int height;
};

inline bool launcher_texture_usable(const LauncherTexture& t) {
  return t.id != 0 && t.width > 0 && t.height > 0;
}

// Decoded RGBA (R, G, B, A bytes, top row first); free with launcher_image_free.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);
// The size of a picture the launcher would decode, from its file weighed
// with the same limits (the current context's largest texture, when there
// is one) but not decoded; false when it would be refused.
bool launcher_image_weigh(const char* path, int* width, int* height);

// Need the launcher's GL context current; a refused or broken file gives {0,0,0}.
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int key);
// Textures of the files in order, each kept while the pixels kept so far and
// its own stay within `budget_pixels`; a file is weighed before it is
// decoded, so one past what is left of the budget costs only its weighing.
std::vector<LauncherTexture> launcher_textures_within(const std::vector<std::string>& paths, uint64_t budget_pixels);
void launcher_texture_free(LauncherTexture* t);

// Counts the texture uploads of the launcher's context: a freed texture's
// name may come back with other pixels, which only this count shows.
uint64_t launcher_texture_generation();
void launcher_texture_note_upload();

// Largest image the launcher decodes (64 MiB of RGBA).
constexpr uint64_t kLauncherImageMaxPixels = 16777216ull;
// What decoding one picture may hold at once: the file, the decoder's
// buffers and the RGBA output (the largest picture's RGBA two and a half
// times). An interlaced or 16-bit picture of the largest size needs more
// and is refused by its header.
constexpr uint64_t kLauncherImagePeakBytes = uint64_t(160) << 20;

// Makes pixels whose RGB lies within `key` of the top-left pixel transparent.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int key);
