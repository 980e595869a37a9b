// The preset's worker: its own hidden window and context (made and freed on
// the renderer's thread, as SDL's windows must be), the build on a thread
// of low priority, and the hand-over under a lock.
#include "host/glsl_shader_loader.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/glsl_shader_probe.h"
#include "host/host_main.h"
#include "host/ogl_loader.h"

// What the worker is doing: reading the preset's files (and weighing them,
// and their digest), waiting for its trial in the probe, or building it.
enum GlslLoadStage : int { kStageReading, kStageTrying, kStageBuilding };

struct GlslShaderLoad {
  std::string path;
  std::string probe;  // the probe's executable, found on the renderer's thread
  GlslProbeSlot probe_slot;
  SDL_Window* window = nullptr;  // the worker's, hidden
  SDL_GLContext context = nullptr;
  GlslWarmView view = {};
  std::thread thread;
  clockid_t cpu_clock = 0;  // the worker's processor time
  bool have_cpu_clock = false;
  std::atomic<int> stage{kStageReading};
  // The stage as the renderer's thread last saw it, and since when (its
  // clock): each stage has the wall time of its own.
  int seen_stage = kStageReading;
  double stage_started = 0;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false, abandoned = false;
  GlslShader* result = nullptr;
  std::string refusal;  // the first line of what the worker refused
};

namespace {

// Loads given up, until their worker has ended (renderer's thread only):
// at most one, as no build starts while one lives.
std::vector<GlslShaderLoad*> s_abandoned;
void (*s_start_hook)() = nullptr;

double clock_seconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double (*s_cpu_seconds)(clockid_t) = clock_seconds;

// The worker's processor time so far (0 before it has a clock).
double worker_seconds(const GlslShaderLoad* load) {
  return load->have_cpu_clock ? s_cpu_seconds(load->cpu_clock) : 0;
}

// The worker's processor time with its probe's: what the build has cost
// so far wherever it ran.
double build_seconds(GlslShaderLoad* load) {
  std::lock_guard<std::mutex> lock(load->probe_slot.mutex);
  return worker_seconds(load) + load->probe_slot.cpu_seconds;
}

bool still_wanted(void* context) {
  GlslShaderLoad* load = static_cast<GlslShaderLoad*>(context);
  std::lock_guard<std::mutex> lock(load->mutex);
  return !load->abandoned;
}

// Tries the preset in the probe unless a verdict on the same digest is
// kept; true when it may be built here.
bool probe_passed(GlslShaderLoad* load, const GlslShader* shader, const ByteArray* sources) {
  GlslProbeRun run = {load->probe.c_str(), load->path.c_str(), shader->path, load->view, {}};
  GlslShader_Digest(shader, sources, load->view, reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                    run.digest);
  const GlslVerdict before = GlslVerdicts_Find(run.digest);
  if (before.kind == GlslKept::kPassed) return true;
  if (before.kind != GlslKept::kNone) {
    GlslShader_Refuse("Shader preset '%s' refused: %s when it was tried before; drawing without it\n",
                      run.name, GlslProbe_CostCause(before).c_str());
    return false;
  }
  load->stage = kStageTrying;
  GlslVerdict verdict;
  const bool passed = GlslProbe_Try(&load->probe_slot, run, &verdict) == GlslProbeVerdict::kPassed;
  GlslVerdicts_Keep(run.digest, verdict);
  return passed;
}

void build(GlslShaderLoad* load) {
  // A slow compile takes a tenth of a processor the game's own threads
  // want, and all of one they leave; the probe it starts inherits that.
  setpriority(PRIO_PROCESS, gettid(), 10);
  SDL_GL_MakeCurrent(load->window, load->context);
  GlslShader_KeepRefusals(&load->refusal);
  const GlslBuildControl control = {still_wanted, load};
  ByteArray* sources = nullptr;
  GlslShader* shader = still_wanted(load) ? GlslShader_Read(load->path.c_str(), &sources, &control) : nullptr;
  // Passes too large for the window are refused here, without a trial.
  if (shader && (!GlslShader_FitsView(shader, load->view) || !probe_passed(load, shader, sources) ||
                 !still_wanted(load))) {
    GlslShader_FreeSources(shader, sources);
    GlslShader_Destroy(shader);
    shader = nullptr;
  }
  if (shader) {
    load->stage = kStageBuilding;
    if (s_start_hook) s_start_hook();
    shader = GlslShader_BuildWarmed(shader, sources, load->view, &control);
  }
  GlslShader_KeepRefusals(nullptr);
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

// Under the load's lock: the worker ends at its next step and is freed once
// it has; its probe, when one runs, is killed at once (and, with
// `reap_probe`, reaped before this returns: the game is ending).
void give_up(GlslShaderLoad* load, bool reap_probe) {
  load->abandoned = true;
  GlslProbeSlot_End(&load->probe_slot, reap_probe);
  s_abandoned.push_back(load);
}

}  // namespace

GlslShaderLoad* GlslShaderLoad_Start(const char* path, SDL_Window* window, SDL_GLContext context,
                                     const GlslWarmView& view, double now) {
  GlslShaderLoad* load = new GlslShaderLoad;
  load->path = path;
  load->probe = GlslProbe_Path();
  load->view = view;
  load->stage_started = now;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  load->window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (load->window) load->context = SDL_GL_CreateContext(load->window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(window, context);
  if (!load->context) {
    GlslShader_Refuse("Shader preset '%s' not loaded: no second OpenGL context (%s); drawing without it\n", path,
                      SDL_GetError());
    free_load(load);
    return nullptr;
  }
  // The driver cannot be stopped inside a compile: until the worker is
  // joined, the process ends without the libraries' exit code (HostExit).
  HostNoteUnstoppableThread(1);
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    load->thread = std::thread(build, load);
    load->have_cpu_clock = pthread_getcpuclockid(load->thread.native_handle(), &load->cpu_clock) == 0;
  }
  return load;
}

bool GlslShaderLoad_Poll(GlslShaderLoad* load, double now, GlslShader** shader, std::string* refusal) {
  *shader = nullptr;
  if (refusal) refusal->clear();
  if (!load) return true;
  std::string said;
  bool given_up = false;
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    if (!load->done) {
      const int stage = load->stage;
      if (stage != load->seen_stage) {
        load->seen_stage = stage;
        load->stage_started = now;
      }
      // The sentence names what the worker was doing.
      const bool past_wall = now - load->stage_started > kGlslCompileWallSeconds;
      const std::string name = "Shader preset '" + load->path + "' ";
      const std::string seconds = std::to_string(int(kGlslCompileSeconds));
      const std::string wall = std::to_string(int(kGlslCompileWallSeconds));
      if (worker_seconds(load) > kGlslCompileSeconds)
        said = name + "dropped: " + (stage == kStageBuilding ? "compiling" : "reading") + " it took more than " +
               seconds + " seconds";
      else if (past_wall && stage == kStageTrying)
        said = name + "refused: trying it did not end within " + wall + " seconds";
      else if (past_wall && stage == kStageReading)
        said = name + "dropped: reading it did not end within " + wall + " seconds";
      else if (past_wall)
        said = name + "dropped: the machine was too busy to compile it within " + wall + " seconds";
      else
        return false;
      said += "; drawing without it";
      GlslShader_Refuse("%s\n", said.c_str());
      give_up(load, false);
      given_up = true;
    } else {
      *shader = load->result;
      if (!load->result) said = load->refusal;
    }
  }
  if (refusal) *refusal = said;
  if (!given_up) free_load(load);
  return true;
}

void GlslShaderLoad_Abandon(GlslShaderLoad* load) {
  if (!load) return;
  GlslShader* late = nullptr;
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    give_up(load, false);
    if (load->done) std::swap(late, load->result);
  }
  // Built already: its framebuffers went with the worker's context.
  GlslShader_Destroy(late);
}

void GlslShaderLoad_Reap() {
  auto it = std::remove_if(s_abandoned.begin(), s_abandoned.end(), [](GlslShaderLoad* load) {
    if (!is_done(load)) return false;
    free_load(load);
    return true;
  });
  s_abandoned.erase(it, s_abandoned.end());
}

bool GlslShaderLoad_GivenUpRunning() {
  GlslShaderLoad_Reap();
  return !s_abandoned.empty();
}

GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load, double seconds, double wall_seconds) {
  if (!load) return nullptr;
  GlslShader* shader = nullptr;
  {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(load->mutex);
    const Clock::time_point wall_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(wall_seconds));
    const double cpu_end = build_seconds(load) + seconds;
    while (!load->done) {
      if (build_seconds(load) > cpu_end || Clock::now() > wall_end) {
        // Still in the driver: the worker drops what it builds and is freed
        // once it has ended; its window and context live until then. Its
        // probe does not outlive the game.
        give_up(load, true);
        return nullptr;
      }
      load->finished.wait_for(lock, std::chrono::milliseconds(20));
    }
    shader = load->result;
  }
  free_load(load);
  return shader;
}

void GlslShaderLoad_EndProbes() {
  for (GlslShaderLoad* load : s_abandoned) GlslProbeSlot_End(&load->probe_slot, true);
}

void GlslShaderLoad_SetStartHookForTest(void (*hook)()) { s_start_hook = hook; }

void GlslShaderLoad_SetCpuClockForTest(double (*seconds)(clockid_t)) {
  s_cpu_seconds = seconds ? seconds : clock_seconds;
}

void GlslShaderLoad_ReapAllForTest() {
  for (GlslShaderLoad* load : s_abandoned) free_load(load);
  s_abandoned.clear();
}
