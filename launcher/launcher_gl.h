// Image files to RGBA pixels and to OpenGL textures for the launcher UI.
// Only JPEG, PNG and TGA files are accepted.
#pragma once

#include <cstdint>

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

// Need the launcher's GL context current; a refused or broken file gives {0,0,0}.
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int key);
void launcher_texture_free(LauncherTexture* t);

// Counts the texture uploads of the launcher's context: a freed texture's
// name may come back with other pixels, which only this count shows.
uint64_t launcher_texture_generation();
void launcher_texture_note_upload();

// Largest image the launcher decodes (64 MiB of RGBA).
constexpr uint64_t kLauncherImageMaxPixels = 16777216ull;

// Makes pixels whose RGB lies within `key` of the top-left pixel transparent.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int key);
