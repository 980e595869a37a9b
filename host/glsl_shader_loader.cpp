// The preset's worker: its own hidden window and context (made and freed on
// the renderer's thread, as SDL's windows must be), the build on a thread
// of the lowest priority, and the hand-over under a lock.
#include "host/glsl_shader_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/glsl_shader.h"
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
  bool done = false, abandoned = false;
  GlslShader* result = nullptr;
};

namespace {

// Loads given up, until their worker has finished (renderer's thread only).
std::vector<GlslShaderLoad*> s_abandoned;
void (*s_start_hook)() = nullptr;

void build(GlslShaderLoad* load) {
  // A slow compile takes the processor from nothing else the game runs.
  setpriority(PRIO_PROCESS, pid_t(gettid()), 19);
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
  if (load->thread.joinable()) load->thread.join();
  if (load->context) SDL_GL_DeleteContext(load->context);
  if (load->window) SDL_DestroyWindow(load->window);
  delete load;
}

bool is_done(GlslShaderLoad* load) {
  std::lock_guard<std::mutex> lock(load->mutex);
  return load->done;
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

void GlslShaderLoad_Reap(bool wait) {
  auto it = std::remove_if(s_abandoned.begin(), s_abandoned.end(), [wait](GlslShaderLoad* load) {
    if (!wait && !is_done(load)) return false;
    free_load(load);
    return true;
  });
  s_abandoned.erase(it, s_abandoned.end());
}

GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load) {
  if (!load) return nullptr;
  GlslShader* shader = nullptr;
  {
    std::unique_lock<std::mutex> lock(load->mutex);
    load->finished.wait(lock, [load] { return load->done; });
    shader = load->result;
  }
  free_load(load);
  return shader;
}

void GlslShaderLoad_SetStartHookForTest(void (*hook)()) { s_start_hook = hook; }
