/*
 * Turns image files into RGBA pixels and OpenGL textures, one at a time or as a gallery. A single
 * load runs on the calling thread: the file is decoded under limits that include the context's
 * largest texture side, colour-keyed if asked, uploaded, and its pixels freed. A gallery load
 * splits that work: a worker thread decodes into a queue guarded by a mutex, and poll, called
 * where the GL context is current, uploads what is queued. The worker makes no GL calls, so the
 * constructor reads the texture limit before starting it. Uploads also raise a shared generation
 * counter.
 */
#include "launcher/launcher_gl.h"

#include <GL/gl.h>
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace {

std::atomic<uint64_t> s_texture_generation{0};
std::atomic<void (*)(const char*)> s_gallery_hook{nullptr};

// JPEG, PNG and TGA only, within the pixel cap and the launcher's memory for
// one picture; the pixels backed by the file's coded data.
ImageLimits launcher_limits(int max_side) {
  ImageLimits limits;
  limits.max_side = max_side;
  limits.max_pixels = kLauncherImageMaxPixels;
  limits.max_peak_bytes = kLauncherImagePeakBytes;
  return limits;
}

// Gives 0 when no context is current; callers take that as a reason to load nothing.
int context_max_side() {
  GLint max_side = 0;
  if (SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  return max_side;
}

// A picture that is there but refused is named with its cause; one that is
// not there (optional art) is not.
void say_refused(const char* what, const char* path, const ImageCost& cost, const std::string& why) {
  if (!cost.absent) std::fprintf(stderr, "[launcher] %s '%s' %s; not shown\n", what, path ? path : "", why.c_str());
}

LauncherTexture upload(unsigned char* px, int w, int h) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is supplied, and GL's default minifying filter wants mipmaps, so without this
  // line the texture would be incomplete and would not sample.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  launcher_texture_note_upload();
  return LauncherTexture{name, w, h};
}

LauncherTexture load_texture(const char* path, int key) {
  // Without a current context there is nothing to upload to: refuse.
  const int max_side = context_max_side();
  if (max_side <= 0) return LauncherTexture{0, 0, 0};
  ImageCost cost;
  std::string why;
  unsigned char* px = ImageFile_LoadRgba(path, launcher_limits(max_side), &cost, &why);
  if (!px) {
    say_refused("picture", path, cost, why);
    return LauncherTexture{0, 0, 0};
  }
  if (key >= 0) launcher_image_apply_colorkey(px, cost.width, cost.height, key);
  const LauncherTexture t = upload(px, cost.width, cost.height);
  ImageFile_Free(px);
  return t;
}

}  // namespace

// A pixel's distance is its largest single channel difference from the top-left pixel. With a
// corner of (255, 0, 255) and key 10, (250, 8, 255) is 8 away and turns transparent, while (240,
// 0, 255) is 15 away and stays. Key 0 takes exact matches, and the corner itself is cleared
// whatever the key.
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
  std::string why;
  // No context is needed here, so the side limit is set far out of reach and the pixel cap and
  // memory bound do the limiting.
  unsigned char* px = ImageFile_LoadRgba(path, launcher_limits(1 << 30), &cost, &why);
  if (!px) {
    say_refused("picture", path, cost, why);
    return nullptr;
  }
  if (width) *width = cost.width;
  if (height) *height = cost.height;
  return px;
}

void launcher_image_free(unsigned char* pixels) { ImageFile_Free(pixels); }

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

// What the gallery's thread and the frame share: the decoded pictures
// waiting for their upload, in order.
struct LauncherGalleryLoad::State {
  struct Picture {
    uint8_t* rgba;
    int width, height;
  };
  std::mutex mutex;
  std::condition_variable changed;
  // Each entry owns its pixels until poll uploads and frees them or the destructor frees them.
  std::deque<Picture> ready;
  bool done = false;
  std::atomic<bool> stop{false};
};

namespace {

// Walks the files in order and skips one that does not fit without ending the walk. With a budget
// of 100 pixels and pictures of 60, 50 and 30, the first is kept, the second would make 110 and is
// skipped, and the third brings the total to 90.
void gallery_work(LauncherGalleryLoad::State& state, const std::vector<std::string>& paths, uint64_t budget,
                  const ImageLimits& limits) {
  uint64_t pixels = 0;
  for (const std::string& path : paths) {
    if (state.stop.load()) break;
    if (void (*hook)(const char*) = s_gallery_hook.load()) hook(path.c_str());
    ImageFile file;
    std::string why;
    if (!ImageFile_Open(path.c_str(), limits, &file, &why)) {
      say_refused("cover image", path.c_str(), file.cost, why);
      continue;
    }
    const uint64_t own = uint64_t(file.cost.width) * uint64_t(file.cost.height);
    uint8_t* px = nullptr;
    // Stop is tested again because decoding is the costly step and a cancel may have come while
    // the file was being opened.
    if (pixels + own <= budget && !state.stop.load()) {
      px = ImageFile_Decode(file, &why);
      if (!px) say_refused("cover image", path.c_str(), file.cost, why);
    }
    const LauncherGalleryLoad::State::Picture picture{px, file.cost.width, file.cost.height};
    ImageFile_Close(&file);
    if (!px) continue;
    pixels += own;
    // The lock covers just the hand-over, so a frame calling poll does not wait for a decode.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ready.push_back(picture);
    state.changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  // Reached after a stop as well as after the last file, so wait always gets its wake-up.
  state.done = true;
  state.changed.notify_all();
}

}  // namespace

LauncherGalleryLoad::LauncherGalleryLoad(std::vector<std::string> paths, uint64_t budget_pixels)
    : state_(std::make_shared<State>()) {
  const int max_side = context_max_side();
  const ImageLimits limits = launcher_limits(max_side);
  // With no context no thread starts; done is set here, or wait would block for ever.
  if (max_side <= 0) {
    state_->done = true;
    return;
  }
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state, paths = std::move(paths), budget_pixels, limits] {
    gallery_work(*state, paths, budget_pixels, limits);
  });
}

LauncherGalleryLoad::~LauncherGalleryLoad() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
  // The join above has ended the worker, so the pictures nobody polled can be freed without the
  // lock.
  for (State::Picture& p : state_->ready) ImageFile_Free(p.rgba);
}

bool LauncherGalleryLoad::poll(std::vector<LauncherTexture>* textures) {
  std::deque<State::Picture> ready;
  bool done;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ready.swap(state_->ready);
    // Read under the same lock as the swap: when it is true, no later picture can still be on its
    // way.
    done = state_->done;
  }
  for (State::Picture& p : ready) {
    textures->push_back(upload(p.rgba, p.width, p.height));
    ImageFile_Free(p.rgba);
  }
  return done;
}

void LauncherGalleryLoad::wait() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->done; });
}

void LauncherGalleryLoad::cancel() { state_->stop = true; }

bool LauncherGalleryLoad::done() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

void launcher_gallery_set_hook_for_test(void (*hook)(const char* path)) { s_gallery_hook = hook; }

std::vector<LauncherTexture> launcher_textures_within(const std::vector<std::string>& paths, uint64_t budget_pixels) {
  std::vector<LauncherTexture> out;
  LauncherGalleryLoad load(paths, budget_pixels);
  load.wait();
  // The wait has ended, so this one poll collects every picture kept.
  load.poll(&out);
  return out;
}

LauncherTexture launcher_texture_load_colorkey(const char* path, int key) {
  // load_texture reads a negative key as no keying at all, so it is raised to 0, an exact match.
  return load_texture(path, key < 0 ? 0 : key);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->id == 0) return;
  GLuint name = t->id;
  glDeleteTextures(1, &name);
  // Clearing the name makes a second call on the same texture do nothing.
  t->id = 0;
}

uint64_t launcher_texture_generation() { return s_texture_generation.load(std::memory_order_relaxed); }

void launcher_texture_note_upload() { s_texture_generation.fetch_add(1, std::memory_order_relaxed); }
