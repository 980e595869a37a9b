// Image files to RGBA pixels and to OpenGL textures for the launcher UI.
// Only JPEG, PNG and TGA files are accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/image_file.h"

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
// The cover gallery's pictures, read, weighed and decoded in order on a
// thread of their own (the frame only uploads them), each kept while the
// pixels kept so far and its own stay within `budget_pixels`: a file past
// what is left of the budget costs only its weighing. A refused file is
// named on standard error with its cause.
class LauncherGalleryLoad {
 public:
  // Needs the launcher's GL context current (for its largest texture).
  LauncherGalleryLoad(std::vector<std::string> paths, uint64_t budget_pixels);
  // Its thread stops at its next step and is joined.
  ~LauncherGalleryLoad();
  LauncherGalleryLoad(const LauncherGalleryLoad&) = delete;
  LauncherGalleryLoad& operator=(const LauncherGalleryLoad&) = delete;
  // On the frame, with the context current: uploads the pictures decoded
  // since the last call and appends their textures, in order. True once
  // every file is done.
  bool poll(std::vector<LauncherTexture>* textures);
  // Waits for every file.
  void wait();
  // Asks the thread to stop at its next step; done() once it has.
  void cancel();
  bool done();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};
// Called by the gallery's thread before it reads each file (tests hold it there).
void launcher_gallery_set_hook_for_test(void (*hook)(const char* path));

// The same load, waited for: the textures of the files within the budget.
std::vector<LauncherTexture> launcher_textures_within(const std::vector<std::string>& paths, uint64_t budget_pixels);
void launcher_texture_free(LauncherTexture* t);

// Counts the texture uploads of the launcher's context: a freed texture's
// name may come back with other pixels, which only this count shows.
uint64_t launcher_texture_generation();
void launcher_texture_note_upload();

// Largest image the launcher decodes (64 MiB of RGBA).
constexpr uint64_t kLauncherImageMaxPixels = 16777216ull;
// What decoding one picture may hold at once (every path's bound): an
// interlaced or 16-bit picture of the largest size needs more and is refused
// by its header.
constexpr uint64_t kLauncherImagePeakBytes = kImagePeakBytes;

// Makes pixels whose RGB lies within `key` of the top-left pixel transparent.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int key);
