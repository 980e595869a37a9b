// The preset's worker: its own hidden window and context (made and freed on
// the renderer's thread, as SDL's windows must be), the build on a thread
// of the lowest priority, and the hand-over under a lock.
#include "host/glsl_shader_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/glsl_shader.h"
#include "host/host_main.h"
#include "host/ogl_loader.h"

struct GlslShaderLoad {
  std::string path;
  SDL_Window* window = nullptr;  // the worker's, hidden
  SDL_GLContext context = nullptr;
  GlslWarmView view = {};
  double started = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable finished;
  pid_t tid = 0;  // the worker's, once it runs
  bool done = false, abandoned = false;
  GlslShader* result = nullptr;
};

namespace {

// Loads given up, until their worker has finished (renderer's thread only).
std::vector<GlslShaderLoad*> s_abandoned;
void (*s_start_hook)() = nullptr;

void build(GlslShaderLoad* load) {
  // A slow compile takes the processor from nothing else the game runs.
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    load->tid = gettid();
  }
  setpriority(PRIO_PROCESS, load->tid, 19);
  SDL_GL_MakeCurrent(load->window, load->context);
  if (s_start_hook) s_start_hook();
  bool wanted;
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    wanted = !load->abandoned;
  }
  GlslShader* shader = wanted ? GlslShader_CreateFromFile(load->path.c_str()) : nullptr;
  const GlslWarmView& v = load->view;
  if (shader && !GlslShader_Warm(shader, v.frame_width, v.frame_height, v.x, v.y, v.width, v.height)) {
    GlslShader_Destroy(shader);
    shader = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    if (load->abandoned) {
      GlslShader_Destroy(shader);
      shader = nullptr;
    }
    glFinish();
    load->result = shader;
    load->done = true;
  }
  load->finished.notify_all();
  SDL_GL_MakeCurrent(load->window, nullptr);
}

// The thread joined and the worker's context and window freed.
void free_load(GlslShaderLoad* load) {
  if (load->thread.joinable()) {
    load->thread.join();
    HostNoteUnstoppableThread(-1);
  }
  if (load->context) SDL_GL_DeleteContext(load->context);
  if (load->window) SDL_DestroyWindow(load->window);
  delete load;
}

bool is_done(GlslShaderLoad* load) {
  std::lock_guard<std::mutex> lock(load->mutex);
  return load->done;
}

// Nanoseconds thread `tid` of this process has waited for a processor, or
// -1 when the kernel does not say.
int64_t queued_ns(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
  FILE* f = std::fopen(path, "re");
  if (!f) return -1;
  unsigned long long ran = 0, queued = 0;
  const bool read = std::fscanf(f, "%llu %llu", &ran, &queued) == 2;
  std::fclose(f);
  return read ? int64_t(queued) : -1;
}

}  // namespace

GlslShaderLoad* GlslShaderLoad_Start(const char* path, SDL_Window* window, SDL_GLContext context,
                                     const GlslWarmView& view, double now) {
  GlslShaderLoad* load = new GlslShaderLoad;
  load->path = path;
  load->view = view;
  load->started = now;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  load->window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (load->window) load->context = SDL_GL_CreateContext(load->window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(window, context);
  if (!load->context) {
    std::fprintf(stderr, "Shader preset '%s' not loaded: no second OpenGL context (%s); drawing without it\n", path,
                 SDL_GetError());
    free_load(load);
    return nullptr;
  }
  // The driver cannot be stopped inside a compile: until the worker is
  // joined, the process ends without the libraries' exit code (HostExit).
  HostNoteUnstoppableThread(1);
  load->thread = std::thread(build, load);
  return load;
}

bool GlslShaderLoad_Poll(GlslShaderLoad* load, double now, GlslShader** shader) {
  *shader = nullptr;
  if (!load) return true;
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    if (!load->done) {
      if (now - load->started <= kGlslCompileSeconds) return false;
      std::fprintf(stderr,
                   "Shader preset '%s' dropped: compiling it took more than %.0f seconds; drawing without it\n",
                   load->path.c_str(), kGlslCompileSeconds);
      load->abandoned = true;
      s_abandoned.push_back(load);
      return true;
    }
    *shader = load->result;
  }
  free_load(load);
  return true;
}

void GlslShaderLoad_Abandon(GlslShaderLoad* load) {
  if (!load) return;
  GlslShader* late = nullptr;
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    load->abandoned = true;
    if (load->done) std::swap(late, load->result);
  }
  // Built already: its framebuffers went with the worker's context.
  GlslShader_Destroy(late);
  s_abandoned.push_back(load);
}

void GlslShaderLoad_Reap() {
  auto it = std::remove_if(s_abandoned.begin(), s_abandoned.end(), [](GlslShaderLoad* load) {
    if (!is_done(load)) return false;
    free_load(load);
    return true;
  });
  s_abandoned.erase(it, s_abandoned.end());
}

GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load, double seconds) {
  if (!load) return nullptr;
  GlslShader* shader = nullptr;
  {
    // The worker's time counts while it runs or waits in the driver, not
    // while it waits for a processor (a busy machine, its low priority): a
    // build that ends at once on an idle machine is always finished.
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(load->mutex);
    Clock::time_point before = Clock::now();
    int64_t queued_before = -1;
    double counted = 0;
    while (!load->done) {
      if (counted > seconds) {
        // Still in the driver: the worker drops what it builds and is freed
        // once it has ended; its window and context live until then.
        load->abandoned = true;
        s_abandoned.push_back(load);
        return nullptr;
      }
      load->finished.wait_for(lock, std::chrono::milliseconds(20));
      const Clock::time_point at = Clock::now();
      const double passed = std::chrono::duration<double>(at - before).count();
      before = at;
      if (!load->tid) continue;  // not started yet: waiting for a processor
      const int64_t queued = queued_ns(load->tid);
      if (queued < 0)
        counted += passed;  // the kernel does not say: all of it counts
      else if (queued_before >= 0)
        counted += std::max(0.0, passed - double(queued - queued_before) / 1e9);
      queued_before = queued;
    }
    shader = load->result;
  }
  free_load(load);
  return shader;
}

void GlslShaderLoad_SetStartHookForTest(void (*hook)()) { s_start_hook = hook; }

void GlslShaderLoad_ReapAllForTest() {
  for (GlslShaderLoad* load : s_abandoned) free_load(load);
  s_abandoned.clear();
}
