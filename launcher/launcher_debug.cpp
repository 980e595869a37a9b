#include "launcher/launcher_debug.h"

#include <GL/gl.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_model_jobs.h"
#include "launcher/launcher_platform_sdl3.h"

namespace {

char g_script[8192];
const char* g_cmds[160];
int g_cmd_count = 0;
int g_cmd_index = 0;
int g_wait_frames = 0;
int g_settle_frames = 0;
bool g_active = false;
char s_text[256];
const LauncherDebugProbe* g_probe = nullptr;
LauncherStateProbe s_state_probe = nullptr;
// A wait that is never met fails the script, so a test ends with a message
// instead of hanging until its time-out: limit:N bounds each following wait
// to N frames; without it a wait on the window ends after 3,000 frames or
// two minutes, whichever comes first (a loaded machine draws a few frames a
// second), and one on a running job (a rebuild compiles for many minutes)
// after 108,000 frames or half an hour.
constexpr int kWindowWaitFrames = 3000;
constexpr int kWindowWaitSeconds = 120;
constexpr int kJobWaitFrames = 108000;
constexpr int kJobWaitSeconds = 1800;
int g_wait_limit = 0;  // 0: the defaults
int g_waited = 0;      // frames the current command has been held
std::chrono::steady_clock::time_point g_wait_began;
char g_failure[512];
// press: the centre last reported and for how many frames running.
std::string s_press_at;
int s_press_steady = 0;

bool starts(const char* s, const char* prefix);
bool parse_pair(const char* s, char sep, long* a, long* b);

// until:<name>=<text>: true once the named state reads the text.
bool state_reached(const char* arg) {
  const char* eq = std::strchr(arg, '=');
  if (!eq) {
    std::fprintf(stderr, "[dbg] until needs <name>=<text>: %s\n", arg);
    return true;
  }
  const std::string name(arg, size_t(eq - arg));
  const char* now = s_state_probe ? s_state_probe(name.c_str()) : "";
  return std::strcmp(now ? now : "", eq + 1) == 0;
}

// The commands that wait on a running job rather than on what the window
// shows.
bool job_wait(const char* cmd) {
  return starts(cmd, "wait-job:") || starts(cmd, "wait-status:") || std::strcmp(cmd, "wait-asked") == 0 ||
         std::strcmp(cmd, "wait-ready") == 0;
}

// One more frame held on cmd; false (and the failure logged) once the bound
// is passed.
bool still_waiting(const char* cmd, bool on_job) {
  const auto now = std::chrono::steady_clock::now();
  if (g_waited++ == 0) g_wait_began = now;
  const bool job = on_job || job_wait(cmd);
  // wait-view:N,frames bounds itself.
  long view = 0, own = 0;
  const bool own_limit = starts(cmd, "wait-view:") && parse_pair(cmd + 10, ',', &view, &own) && own > 0;
  const int limit = own_limit ? int(std::min(own, long(INT_MAX)))
                    : g_wait_limit > 0 ? g_wait_limit
                    : job              ? kJobWaitFrames
                                       : kWindowWaitFrames;
  const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(now - g_wait_began).count());
  const bool out_of_time =
      !own_limit && g_wait_limit <= 0 && seconds >= (job ? kJobWaitSeconds : kWindowWaitSeconds);
  if (g_waited <= limit && !out_of_time) return true;
  const char* colon = std::strchr(cmd, ':');
  const bool waits = job_wait(cmd) || starts(cmd, "wait-text:") || starts(cmd, "wait-gone:") ||
                     starts(cmd, "wait-file:") || starts(cmd, "click-item:") || starts(cmd, "press:") ||
                     starts(cmd, "rpress:") || starts(cmd, "wait-item:") || starts(cmd, "until:") ||
                     starts(cmd, "wait-view:") || std::strcmp(cmd, "wait-close") == 0;
  char head[160];
  if (out_of_time)
    std::snprintf(head, sizeof head, "%.*s gave up after %ld s (%d frames)", colon && waits ? int(colon - cmd) : 96,
                  cmd, seconds, g_waited);
  else
    std::snprintf(head, sizeof head, "%.*s gave up after %d frames", colon && waits ? int(colon - cmd) : 96, cmd,
                  limit);
  std::string why = head;
  if (!waits) {
    why += ": a job kept running";  // a command held until the job ends
  } else if (colon) {
    why += std::string(" waiting for \"") + (colon + 1) + "\"";
    if (starts(cmd, "until:")) {
      const char* eq = std::strchr(cmd + 6, '=');
      const std::string name = eq ? std::string(cmd + 6, size_t(eq - cmd - 6)) : "";
      const char* now = s_state_probe && eq ? s_state_probe(name.c_str()) : "";
      why += std::string(" (now \"") + (now ? now : "") + "\")";
    }
  } else {
    why += std::strcmp(cmd, "wait-ready") == 0   ? " while the job ran"
           : std::strcmp(cmd, "wait-close") == 0 ? " without the window closing"
                                                  : " without the stop question shown";
  }
  std::snprintf(g_failure, sizeof g_failure, "%s", why.c_str());
  std::fprintf(stderr, "[dbg] script failed: %s\n", g_failure);
  return false;
}

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The whole text as one decimal integer.
bool parse_int(const char* s, long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end || errno == ERANGE) return false;
  *out = v;
  return true;
}

// "a<sep>b" as two integers.
bool parse_pair(const char* s, char sep, long* a, long* b) {
  const char* mid = std::strchr(s, sep);
  if (!mid) return false;
  std::string left(s, size_t(mid - s));
  return parse_int(left.c_str(), a) && parse_int(mid + 1, b);
}

bool parse_float(const char* s, size_t n, float* out) {
  std::string t(s, n);
  if (t.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(t.c_str(), &end);
  if (end == t.c_str() || *end) return false;
  *out = v;
  return true;
}

Uint32 window_id(LauncherPlatform* p) { return (p && p->window) ? SDL_GetWindowID(p->window) : 0; }

void push_pad_button(int button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = 42;
  e.cbutton.button = Uint8(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

void click(LauncherPlatform* p, float x, float y, bool warp = true, Uint8 button = SDL_BUTTON_LEFT) {
  if (warp && p && p->window) SDL_WarpMouseInWindow(p->window, int(x), int(y));
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id(p);
  e.motion.x = int(x);
  e.motion.y = int(y);
  SDL_PushEvent(&e);
  for (bool down : {true, false}) {
    SDL_Event b{};
    b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    b.button.windowID = window_id(p);
    b.button.button = button;
    b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = int(x);
    b.button.y = int(y);
    SDL_PushEvent(&b);
  }
}

void set_view(LauncherModel* m, const char* name) {
  static const struct { const char* name; int view; } kViews[] = {
      {"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3},      {"mods", 4},
      {"assist_tools", 5}, {"credits", 6}, {"lobby", 7},    {"netplay_mode", 8}};
  for (const auto& v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    if (v.view == 3) m->np_auto_lobby = false;
    launcher_model_set_view(m, v.view);
    return;
  }
}

void resource_import(LauncherModel* m, const char* arg) {
  const char* colon = std::strchr(arg, ':');
  if (!colon) return;
  char resource[96];
  std::snprintf(resource, sizeof resource, "%.*s", int(colon - arg), arg);
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_get) return;
  VantraLauncherCModFeature feature;
  std::memset(&feature, 0, sizeof feature);
  if (!prov->feature_get(prov->user, m->selected_mod_feature, &feature)) return;
  launcher_model_import_mod_resource(m, feature.package_id, feature.id, resource, colon + 1);
}

// The commands that also run while a job runs, reading the model only;
// false keeps cmd for the next step.
bool job_level(const char* cmd) {
  return starts(cmd, "wait-status:") || std::strcmp(cmd, "wait-asked") == 0 || std::strcmp(cmd, "close") == 0;
}
bool run_job_command(LauncherPlatform* p, const LauncherModel* m, const char* cmd) {
  if (starts(cmd, "wait-status:")) {
    // Holds until the job's status line shows the text.
    return m && std::strstr(m->prep_status, cmd + 12);
  } else if (std::strcmp(cmd, "wait-asked") == 0) {
    // Holds until the stop question of a close during the job is shown.
    return m && m->setup_close_asked;
  }
  // close: what the window manager sends when the player closes the window.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = window_id(p);
  SDL_PushEvent(&e);
  return true;
}

// Runs cmd; false keeps it for the next step (wait-ready while a job runs).
bool run_command(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
  long a = 0, b = 0;
  if (job_level(cmd)) {
    return run_job_command(p, m, cmd);
  } else if (starts(cmd, "view:")) {
    set_view(m, cmd + 5);
  } else if (starts(cmd, "mod-select:")) {
    if (parse_int(cmd + 11, &a) && a >= INT_MIN && a <= INT_MAX) m->selected_mod_feature = int(a);
  } else if (starts(cmd, "resource-import:")) {
    resource_import(m, cmd + 16);
  } else if (starts(cmd, "press:") || starts(cmd, "rpress:") || starts(cmd, "wait-item:")) {
    // A control the pages named, at the centre they reported ("x,y") in
    // four frames running: a panel whose height follows its content moves
    // and takes no clicks in its first frames. wait-item: only waits for it.
    const bool right = cmd[0] == 'r', only_wait = cmd[0] == 'w';
    const char* item = std::strchr(cmd, ':') + 1;
    const std::string key = std::string("item:") + item;
    const char* at = s_state_probe ? s_state_probe(key.c_str()) : "";
    const char* comma = at ? std::strchr(at, ',') : nullptr;
    float x = 0, y = 0;
    s_press_steady = at && s_press_at == at ? s_press_steady + 1 : 0;
    const bool steady = s_press_steady >= 3;
    s_press_at = at ? at : "";
    if (!steady || !comma || !parse_float(at, size_t(comma - at), &x) ||
        !parse_float(comma + 1, std::strlen(comma + 1), &y))
      return false;
    s_press_at.clear();
    s_press_steady = 0;
    // Without moving the server's pointer: a window placed beyond the
    // screen's edge (the tests' usable bounds) cannot take it, and the
    // leave events the attempt makes would land between press and release.
    if (!only_wait) click(p, x, y, false, right ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT);
  } else if (starts(cmd, "until:")) {
    if (!state_reached(cmd + 6)) return false;
  } else if (starts(cmd, "wait-view:")) {
    // wait-view:N[,frames]: holds until the model's view is N.
    if (!parse_pair(cmd + 10, ',', &a, &b) && !parse_int(cmd + 10, &a)) {
      std::fprintf(stderr, "[dbg] wait-view needs N or N,frames: %s\n", cmd);
      return true;
    }
    return m->view == a;
  } else if (std::strcmp(cmd, "wait-ready") == 0) {
    if (m->prep_busy) return false;
  } else if (starts(cmd, "player:")) {
    if (parse_int(cmd + 7, &a)) m->config_player = int(a < 0 ? 0 : a > 7 ? 7 : a);
  } else if (starts(cmd, "capbtn:")) {
    if (parse_int(cmd + 7, &a) && a >= INT_MIN && a <= INT_MAX) launcher_model_begin_capture(m, int(a));
  } else if (starts(cmd, "cappad:")) {
    if (parse_int(cmd + 7, &a) && a >= INT_MIN && a <= INT_MAX) launcher_model_begin_pad_capture(m, int(a));
  } else if (starts(cmd, "padbutton:")) {
    if (parse_int(cmd + 10, &a) && a >= 0 && a <= 31) {
      push_pad_button(int(a), true);
      push_pad_button(int(a), false);
    }
  } else if (starts(cmd, "padaxis:")) {
    if (parse_pair(cmd + 8, ',', &a, &b) && a >= 0 && a <= 5 && b >= -32768 && b <= 32767) {
      SDL_Event e{};
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = 42;
      e.caxis.axis = Uint8(a);
      e.caxis.value = Sint16(b);
      SDL_PushEvent(&e);
    }
  } else if (starts(cmd, "caphk:")) {
    if (parse_int(cmd + 6, &a) && a >= INT_MIN && a <= INT_MAX) launcher_model_begin_hk_capture(m, int(a));
  } else if (starts(cmd, "capassist:")) {
    if (parse_pair(cmd + 10, ',', &a, &b) && a >= INT_MIN && a <= INT_MAX)
      launcher_model_begin_assist_capture(m, int(a), b != 0);
  } else if (starts(cmd, "size:")) {
    if (parse_pair(cmd + 5, 'x', &a, &b) && a > 0 && b > 0 && a <= INT_MAX && b <= INT_MAX && p && p->window) {
      SDL_SetWindowSize(p->window, int(a), int(b));
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts(cmd, "click:")) {
    const char* s = cmd + 6;
    const char* comma = std::strchr(s, ',');
    float x = 0, y = 0;
    if (comma && parse_float(s, size_t(comma - s), &x) && parse_float(comma + 1, std::strlen(comma + 1), &y))
      click(p, x, y);
  } else if (starts(cmd, "key:")) {
    const char* name = cmd + 4;
    if (std::strcmp(name, "escape") == 0) {
      synth_key(p, SDLK_ESCAPE);
    } else {
      SDL_Keycode k = SDL_GetKeyFromName(name);
      if (k == SDLK_UNKNOWN)
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
      else
        synth_key(p, k);
    }
  } else if (starts(cmd, "text:")) {
    std::snprintf(s_text, sizeof s_text, "%s", cmd + 5);
    // SDL2's text event holds 31 bytes: longer text goes as several events,
    // cut between UTF-8 characters.
    size_t len = std::strlen(s_text), at = 0;
    while (at < len) {
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = window_id(p);
      size_t n = std::min(len - at, sizeof e.text.text - 1);
      while (at + n < len && n > 0 && (s_text[at + n] & 0xC0) == 0x80) --n;
      if (n == 0) break;
      std::memcpy(e.text.text, s_text + at, n);
      e.text.text[n] = 0;
      SDL_PushEvent(&e);
      at += n;
    }
  } else if (std::strcmp(cmd, "close") == 0) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  } else if (std::strcmp(cmd, "wait-close") == 0) {
    return false;  // held until the window closes through what came before
  } else if (starts(cmd, "wait-text:")) {
    return g_probe && g_probe->text_seen && g_probe->text_seen(cmd + 10);
  } else if (starts(cmd, "wait-gone:")) {
    return g_probe && g_probe->text_seen && !g_probe->text_seen(cmd + 10);
  } else if (starts(cmd, "wait-file:")) {
    // A step outside the window: a test's, such as a server it started.
    return access(cmd + 10, F_OK) == 0;
  } else if (starts(cmd, "click-item:")) {
    float x = 0, y = 0;
    if (!g_probe || !g_probe->item_center || !g_probe->item_center(cmd + 11, &x, &y)) return false;
    click(p, x, y);
  } else if (starts(cmd, "wait:")) {
    if (parse_int(cmd + 5, &a)) g_wait_frames = int(a < 0 ? 0 : a > INT_MAX ? INT_MAX : a);
  } else if (starts(cmd, "limit:")) {
    if (parse_int(cmd + 6, &a)) g_wait_limit = int(a < 0 ? 0 : a > INT_MAX ? INT_MAX : a);
  } else if (starts(cmd, "shot:")) {
    launcher_capture_png(cmd + 5, p ? p->pixel_w : 0, p ? p->pixel_h : 0);
  } else {
    // A misspelt or cut command would otherwise be skipped and the script
    // would go on to pass without checking what it meant to.
    std::snprintf(g_failure, sizeof g_failure, "unknown command: %.480s", cmd);
    std::fprintf(stderr, "[dbg] script failed: %s\n", g_failure);
  }
  return true;
}

// A wait on the running setup job; true once the job of that step runs.
bool job_seen(const LauncherModel* m, const char* step) {
  static const struct { const char* name; int kind; } kSteps[] = {
      {"generate", kPrepPrepare}, {"rebuild", kPrepRebuild}, {"toolchain", kPrepToolchain}};
  for (const auto& s : kSteps)
    if (std::strcmp(step, s.name) == 0) return m && launcher_model_running_job(m) == s.kind;
  std::fprintf(stderr, "[dbg] unknown job: %s\n", step);
  return true;
}

bool window_level(const char* cmd) {
  return starts(cmd, "size:") || starts(cmd, "click:") || starts(cmd, "key:") || starts(cmd, "text:") ||
         starts(cmd, "wait:") || starts(cmd, "wait-text:") || starts(cmd, "wait-gone:") || starts(cmd, "shot:") ||
         starts(cmd, "wait-file:") || starts(cmd, "click-item:") || starts(cmd, "press:") || starts(cmd, "rpress:") ||
         starts(cmd, "wait-item:") || starts(cmd, "limit:") || std::strcmp(cmd, "wait-close") == 0 ||
         std::strcmp(cmd, "close") == 0 || std::strcmp(cmd, "quit") == 0;
}

// The current command's step (see step()).
bool step_command(LauncherPlatform* p, LauncherModel* m, const LauncherModel* watched);

// One step; true when the script has ended. Without a model (a job runs)
// only window-level commands run, and the job-level ones and the waits on
// the job, which read `watched` only. A command held past its bound fails
// the script, which then ends and stays ended where it stopped.
bool step(LauncherPlatform* p, LauncherModel* m, const LauncherModel* watched = nullptr) {
  if (!g_active || (m && m->exit_action != 0)) return false;
  if (g_failure[0]) return true;
  if (g_wait_frames > 0) {
    --g_wait_frames;
    return false;
  }
  // The end of the script closes the window once the input it sent has
  // been taken (a click's release reaches the pages a frame after its press).
  if (g_cmd_index >= g_cmd_count) return ++g_settle_frames > 3;
  const int at = g_cmd_index;
  const bool ended = step_command(p, m, watched);
  if (g_cmd_index != at) {
    g_waited = 0;
  } else if (!ended && !still_waiting(g_cmds[at], !m)) {
    return true;
  }
  return ended;
}

bool step_command(LauncherPlatform* p, LauncherModel* m, const LauncherModel* watched) {
  const char* cmd = g_cmds[g_cmd_index];
  if (starts(cmd, "wait-job:")) {
    if (!job_seen(m ? m : watched, cmd + 9)) return false;
    ++g_cmd_index;
    if (g_cmd_index < g_cmd_count && starts(g_cmds[g_cmd_index], "shot:"))
      run_command(p, nullptr, g_cmds[g_cmd_index++]);
    return false;
  }
  if (!m && job_level(cmd)) {
    if (run_job_command(p, watched, cmd)) ++g_cmd_index;
    return false;
  }
  if (!m && !window_level(cmd)) return false;
  if (std::strcmp(cmd, "quit") == 0) {
    ++g_cmd_index;
    g_settle_frames = 3;  // an explicit quit closes at once, and stays ended
    return true;
  }
  ++g_cmd_index;
  if (!run_command(p, m, cmd)) --g_cmd_index;  // stays in place
  return false;
}

void reset_script() {
  g_script[0] = 0;
  g_cmd_count = g_cmd_index = g_wait_frames = g_settle_frames = 0;
  g_active = false;
  s_text[0] = 0;
  g_wait_limit = g_waited = 0;
  g_failure[0] = 0;
  s_press_at.clear();
  s_press_steady = 0;
}

}  // namespace

void launcher_debug_init() {
  // Each window runs its own script from the start: a window opened later in
  // this process (the in-game launcher) must not find the last one's ended
  // script and close at once.
  reset_script();
  const char* s = std::getenv("ZEV_SCRIPT");
  if (!s || !*s) return;
  std::snprintf(g_script, sizeof g_script, "%s", s);
  char* save = nullptr;
  for (char* piece = strtok_r(g_script, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (!*piece) continue;
    if (g_cmd_count == int(sizeof g_cmds / sizeof g_cmds[0])) break;
    g_cmds[g_cmd_count++] = piece;
  }
  g_active = g_cmd_count > 0;
  if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

bool launcher_debug_active() { return g_active; }

bool launcher_debug_reads_pixels() {
  // The same gate as step(): a frame still waiting runs no command.
  if (!g_active || g_failure[0] || g_wait_frames > 0 || g_cmd_index >= g_cmd_count) return false;
  const char* cmd = g_cmds[g_cmd_index];
  if (starts(cmd, "shot:")) return true;
  // A job's wait runs the shot after it in the same step.
  return starts(cmd, "wait-job:") && g_cmd_index + 1 < g_cmd_count && starts(g_cmds[g_cmd_index + 1], "shot:");
}

void launcher_debug_set_probe(const LauncherDebugProbe* probe) { g_probe = probe; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* model) {
  if (step(p, model) && model) model->exit_action = 2;
}

bool launcher_debug_step_pending(LauncherPlatform* p, const LauncherModel* watched) {
  return step(p, nullptr, watched);
}

int launcher_capture_png(const char* path, int width, int height) {
  if (width < 1 || height < 1 || !path) return 0;
  std::vector<unsigned char> px;
  try {
    px.resize(size_t(width) * size_t(height) * 4);
  } catch (...) {
    return 0;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) std::memmove(&px[i * 3], &px[i * 4], 3);
  const size_t row = size_t(width) * 3;
  std::vector<unsigned char> scratch(row);
  for (int i = 0; i < height / 2; ++i) {
    unsigned char* a = &px[size_t(i) * row];
    unsigned char* b = &px[size_t(height - 1 - i) * row];
    std::memcpy(scratch.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, scratch.data(), row);
  }
  if (!stbi_write_png(path, width, height, 3, px.data(), int(row))) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return 1;
}

void synth_key(LauncherPlatform* p, SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window_id(p);
  e.key.state = SDL_PRESSED;
  e.key.repeat = 0;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.sym = key;
  e.key.keysym.mod = KMOD_NONE;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

int launcher_debug_command_count() { return g_cmd_count; }
int launcher_debug_command_index() { return g_cmd_index; }

void launcher_debug_remaining(char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  size_t used = 0;
  auto add = [&](const char* text) {
    int n = std::snprintf(out + used, size - used, "%s%s", used ? ";" : "", text);
    if (n > 0) used = std::min(size - 1, used + size_t(n));
  };
  if (!g_active) return;
  char wait[32];
  if (g_wait_frames > 0) {
    std::snprintf(wait, sizeof wait, "wait:%d", g_wait_frames);
    add(wait);
  }
  for (int i = g_cmd_index; i < g_cmd_count; ++i) add(g_cmds[i]);
}
void launcher_debug_set_state_probe(LauncherStateProbe probe) { s_state_probe = probe; }

const char* launcher_debug_failure() { return g_failure; }

void launcher_debug_reset_for_test() { reset_script(); }
