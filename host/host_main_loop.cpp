#include "host/host_main_loop.h"

#include <SDL.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "execution/cpu_state.h"
#include "common/crc32.h"
#include "common/util.h"
#include "host/halvard_config.h"
#include "host/host_audio.h"
#include "host/host_audio_stream.h"
#include "host/host_clock.h"
#include "host/host_desktop.h"
#include "host/host_gamepad.h"
#include "host/host_ingame_launcher.h"
#include "host/host_links.h"
#include "host/host_input.h"
#include "host/host_launcher_bridge.h"
#include "host/host_folders.h"
#include "host/host_main.h"
#include "host/host_neighbours.h"
#include "host/host_pacing.h"
#include "host/host_paths.h"
#include "host/host_present.h"
#include "host/host_relaunch.h"
#include "host/host_report.h"
#include "host/host_runtime_overlay.h"
#include "host/host_script.h"
#include "host/host_sram_autosave.h"
#include "host/host_stop.h"
#include "host/host_window_watch.h"
#include "host/message_box.h"
#include "host/opengl.h"
#include "host/pad_gesture.h"
#include "host/post_mortem_cpu.h"
#include "host/renderer.h"
#include "host/vantra_frame_blend.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/framedump.h"
#include "runtime/keybinds.h"
#include "runtime/rtl_audio.h"
#include "runtime/snapshot.h"
#include "runtime/snes_netplay.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_runahead.h"
#include "runtime/snes_savestate_menu.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"

namespace {

constexpr uint32_t kFullscreenFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
constexpr uint32_t kFrameTimingCapacity = 36000;
constexpr double kRateCheckSeconds = 0.25;
constexpr double kUnpacedPumpSeconds = 0.001;
constexpr uint16_t kStateMenuChord = 0x804;  // Select+R
constexpr uint32_t kRewindFirstRepeatMs = 350;
constexpr uint32_t kRewindRepeatMs = 90;
constexpr uint32_t kSelftestPadHoldFrames = 30;

enum ProfileStage {
  kStageGuest = 0,
  kStageRasterCapture = 1,
  kStageStateTrace = 5,
  kStageGameHook = 6,
  kStageEventPump = 7,
  kStageDeadlineWait = 8,
};
const char* const kStageNames[kHostTimingPhases] = {"guest",        "raster-capture", "surface-acquire",
                                                    "compose",      "upload-present", "state-trace",
                                                    "game-hook",    "event-pump",     "deadline-wait"};

double cpu_seconds() {
  timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return -1.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A host switch read once: a number in any base (0x.., 0..), or -1 when
// absent, empty or negative.
long env_drill(const char* name) {
  const char* v = HostGetenv(name);
  if (!v) return -1;
  char* end = nullptr;
  long n = std::strtol(v, &end, 0);
  return end == v || n < 0 ? -1 : n;
}

double display_hz() {
  double hz = 60.0;
  if (!RendererWindowDisplayHz(&hz) || !(hz > 0)) hz = 60.0;
  return hz;
}

bool wants_interpolation_hook() { return g_game && g_game->presentation_hz && g_game->presentation_hz(0.0) > 0; }

bool menu_paused() { return g_game && g_game->menu_paused && g_game->menu_paused(); }

// The frame the heartbeat breadcrumb fires on: about one in 3,600, spread
// the same way in every run.
bool heartbeat_frame(uint32_t f) {
  uint32_t h = f * 0x87654321u;
  h = h >> 4 | h << 28;
  return h <= 0x123456u;
}

struct Loop {
  bool run = true;
  const char* reason = "loop ended";
  uint32_t frames = 0;
  uint64_t presentations = 0;
  HostClock clock{};
  double simulation_hz = kHostDefaultSimulationHz;
  double presentation_hz = kHostDefaultSimulationHz;
  double next_rate_check = 0;
  double last_pump = 0;
  bool pacing = true;
  bool interpolate = false;
  double start = 0, start_cpu = -1;
  uint32_t run_frames = 0;
  FILE* state_trace = nullptr;
  uint32_t state_trace_start = 1;
  const char* frame_timing = nullptr;
  bool profile_wanted = false;
  uint32_t profile_start = 1;
  double profile_start_time = 0;
  uint64_t generation = 0;
  double work_average = 0;
  bool last_paused = false;
  bool menu_was_paused = false;
  bool rewind_latch = false, launcher_latch = false;
  uint32_t word_used = 0;
  uint32_t combined = 0;
  // Drills (-1 = off).
  long selftest_pad = -1, volume_demo = -1, selftest_loadat = -1, selftest = -1, ingame_selftest = -1;
  uint32_t selftest_pad_since = 0;
  bool selftest_pad_let_go = false;
  bool volume_demo_done = false;
  bool netplay = false;       // a match session runs the frames
  bool netplay_limit = false;  // the frame limit was handed to the session
  bool netplay_failed = false;
  char netplay_sentence[160] = "";  // why the match ended early
};

Loop L;

double now() { return HostNowSeconds(); }

void reset_clock() { HostResetVideoClock(&L.clock, L.interpolate, now(), L.simulation_hz, L.presentation_hz); }

// The interpolation flag as the loop computes it each iteration.
bool interpolation_for(double presentation_hz) {
  return wants_interpolation_hook() && L.pacing && presentation_hz > L.simulation_hz + 0.5;
}

void stage_add(int stage, double seconds) {
  if (g_host_profiling) HostPhaseAdd(stage, seconds);
}

// ---------------------------------------------------------------- overlays

// The combined word of players 1 and 2 as the overlays read it.
uint32_t combined_word() { return g_input_keyboard | g_input_gamepad | g_gamepad[0].stick_dpad; }

// A quit, or the game window's close (its close button, Alt+F4): SDL sends
// its quit only when the last window closes, and a shader worker's hidden
// window counts.
bool is_quit_event(const SDL_Event& e) {
  return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && g_window &&
                                e.window.windowID == SDL_GetWindowID(g_window));
}

// A stop SDL makes no quit of (a hang-up, one SDL has no handler for):
// the loop ends on it too. True once the loop is to end.
bool stopped() {
  if (const int sig = host_stop_signal(); L.run && sig) {
    L.run = false;
    L.reason = sig == SIGHUP ? "SIGHUP (hang-up)" : "stop signal";
  }
  return !L.run;
}

// Key events during a modal overlay that every overlay handles alike.
// Returns true when the overlay loop must stop (quit).
bool overlay_common_event(const SDL_Event& e) {
  if (is_quit_event(e)) {
    L.run = false;
    return true;
  }
  if (e.type == SDL_KEYUP) {
    SDL_Keycode key = e.key.keysym.sym;
    bool alt = (e.key.keysym.mod | SDL_GetModState()) & KMOD_ALT;
    if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt) {
      HandleCommand(kCmdFullscreen, false);
    } else if (int cmd = FindCmdForSdlKey(key, e.key.keysym.mod)) {
      HandleCommand(cmd, false);
    }
  }
  return false;
}

// A key bound to one of player 1's buttons in keybinds.ini: its bit.
uint32_t player1_key_bit(SDL_Scancode code) {
  for (int i = 0; i < kKeybindButtons; ++i)
    if (keybinds_get_button(1, i) == int(code)) {
      // keybinds order: a b x y l r start select up down left right
      static const uint8_t kBits[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
      return 1u << kBits[i];
    }
  return 0;
}

void run_overlay(bool rewind) {
  g_overlay_modal = true;
  HostAudioSetPaused(true);
  host_report_breadcrumb(rewind ? "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right "
                                  "scrub, A or Enter commits)"
                                : "save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace "
                                  "on the keyboard)");
  uint32_t pumps = 0;
  // Buttons held when the filmstrip opens count only once released and
  // pressed again: a held A must not commit at once.
  uint32_t previous = combined_word();
  uint32_t repeat_at = 0;
  int repeat_dir = 0;
  auto is_open = [&] { return rewind ? snes_rewind_is_open() : snes_savestate_menu_is_open(); };
  while (is_open() && L.run) {
    SDL_Event e;
    bool quit = false;
    while (SDL_PollEvent(&e)) {
      if (HandleDeviceEvent(&e)) continue;
      if (overlay_common_event(e)) {
        quit = true;
        continue;
      }
      if (e.type == SDL_KEYDOWN) {
        if (rewind) {
          RewindKeyDown(e.key.keysym.sym);
        } else {
          g_input_keyboard |= player1_key_bit(e.key.keysym.scancode);
          snes_savestate_menu_handle_key(e.key.keysym.sym, e.key.repeat != 0);
        }
      } else if (e.type == SDL_KEYUP && !rewind) {
        g_input_keyboard &= ~player1_key_bit(e.key.keysym.scancode);
      }
    }
    if (stopped()) quit = true;
    if (quit) {
      if (rewind)
        snes_rewind_close();
      else
        snes_savestate_menu_close();
      break;
    }
    uint32_t word = combined_word();
    uint32_t ticks = SDL_GetTicks();
    if (rewind && snes_rewind_is_open()) {
      uint32_t pressed = word & ~previous;
      previous = word;
      if (pressed & kPadLeft) snes_rewind_step(-1);
      if (pressed & kPadRight) snes_rewind_step(1);
      int dir = (word & (kPadLeft | kPadRight)) == kPadLeft ? -1 : (word & (kPadLeft | kPadRight)) == kPadRight ? 1 : 0;
      if (dir == 0) {
        repeat_dir = 0;
      } else if (dir != repeat_dir || (pressed & (kPadLeft | kPadRight))) {
        repeat_dir = dir;
        repeat_at = ticks + kRewindFirstRepeatMs;
      } else if (int32_t(ticks - repeat_at) >= 0) {
        snes_rewind_step(dir);
        repeat_at = ticks + kRewindRepeatMs;
      }
      if (pressed & kPadA)
        snes_rewind_commit();
      else if (pressed & kPadB)
        snes_rewind_close();
    } else if (!rewind) {
      snes_savestate_menu_poll_nav(uint16_t(word & 0xFFF), ticks);
    }
    OverlaySelftestPadTick(int(pumps));
    PresentFrozenWithOverlay();
    ++pumps;
    SDL_Delay(8);
  }
  g_overlay_modal = false;
  HostAudioRequestReset();
  HostAudioClearQueued();
  HostAudioSetPaused(g_paused);
  if (rewind) L.generation = RtlStateGeneration();
  g_release_mask |= combined_word();
  host_report_breadcrumb(rewind ? "rewind filmstrip CLOSED after %u pumps - guest resuming"
                                : "save-state browser CLOSED after %u pumps - guest resuming",
                         pumps);
  GameReset();
}

// The runtime settings overlay, modal over the frozen frame: arrows, Enter,
// Escape and Backspace, player 1's d-pad, A and B drive it; it is drawn 60
// times a second, so that its status line counts ticks of 1/60 s.
int overlay_key_action(const SDL_Keysym& k) {
  if (FindCmdForSdlKey(k.sym, k.mod) == kCmdRuntimeSettings) return kHostOverlayMenu;
  switch (k.sym) {
    case SDLK_ESCAPE:
      return kHostOverlayMenu;
    case SDLK_BACKSPACE:
      return kHostOverlayBack;
    case SDLK_UP:
      return kHostOverlayUp;
    case SDLK_DOWN:
      return kHostOverlayDown;
    case SDLK_LEFT:
      return kHostOverlayLeft;
    case SDLK_RIGHT:
      return kHostOverlayRight;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return (k.mod & KMOD_ALT) ? -1 : kHostOverlayAccept;
    default:
      return -1;
  }
}

void run_runtime_overlay() {
  const HostRuntimeOverlayHooks& overlay = HostRuntimeOverlay();
  g_overlay_modal = true;
  HostAudioSetPaused(true);
  host_report_breadcrumb("runtime settings OPEN - guest frozen until it closes");
  struct PadAction {
    uint32_t bit;
    int action;
  };
  static const PadAction kPad[] = {{kPadUp, kHostOverlayUp},       {kPadDown, kHostOverlayDown},
                                   {kPadLeft, kHostOverlayLeft},   {kPadRight, kHostOverlayRight},
                                   {kPadA, kHostOverlayAccept},    {kPadB, kHostOverlayBack}};
  // Pad buttons held when it opens count once released and pressed again.
  uint32_t previous = (g_input_gamepad | g_gamepad[0].stick_dpad) & 0xFFF;
  uint32_t repeat_at = 0;
  const uint64_t period = SDL_GetPerformanceFrequency() / 60;
  uint64_t next = SDL_GetPerformanceCounter();
  uint32_t frames = 0;
  while (overlay.is_open() && L.run) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (HandleDeviceEvent(&e)) continue;
      if (e.type == SDL_KEYDOWN) {
        const int action = overlay_key_action(e.key.keysym);
        if (action >= 0) {
          overlay.input(action, e.key.repeat != 0);
          continue;
        }
      }
      if (overlay_common_event(e)) break;
    }
    if (stopped()) break;
    const uint32_t word = (g_input_gamepad | g_gamepad[0].stick_dpad) & 0xFFF;
    const uint32_t pressed = word & ~previous;
    previous = word;
    const uint32_t ticks = SDL_GetTicks();
    for (const PadAction& p : kPad)
      if (pressed & p.bit) {
        overlay.input(p.action, false);
        repeat_at = ticks + kRewindFirstRepeatMs;
      }
    // A held direction repeats.
    const uint32_t held = word & (kPadUp | kPadDown | kPadLeft | kPadRight);
    if (held && !(pressed & held) && int32_t(ticks - repeat_at) >= 0) {
      for (const PadAction& p : kPad)
        if (held & p.bit) overlay.input(p.action, true);
      repeat_at = ticks + kRewindRepeatMs;
    }
    if (overlay.is_open()) PresentFrozenWithOverlay();
    ++frames;
    next += period;
    const uint64_t now_count = SDL_GetPerformanceCounter();
    if (next > now_count)
      SDL_Delay(uint32_t((next - now_count) * 1000 / SDL_GetPerformanceFrequency()));
    else if (now_count - next > 4 * period)
      next = now_count;  // fell far behind: no burst of catch-up frames
  }
  g_overlay_modal = false;
  HostAudioRequestReset();
  HostAudioClearQueued();
  HostAudioSetPaused(g_paused);
  g_release_mask |= combined_word();
  host_report_breadcrumb("runtime settings CLOSED after %u frames - guest resuming", frames);
  reset_clock();
}

// ------------------------------------------------------------------ drills

// The self-test pad: Select+R, then Select+R3 from frame F+60, each held
// until its overlay has been seen open or for kSelftestPadHoldFrames. A
// press let go on the next frame can reach the event pump together with its
// release (on a busy machine the next frame is due at once), and the
// controls never see it.
void selftest_pad_drill() {
  const uint32_t f = L.frames, F = uint32_t(L.selftest_pad);
  const int phase = g_selftest_pad_phase;
  if (phase == 0 && f >= F) {
    printf("[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", f);
    g_selftest_pad_phase = 1;
    L.selftest_pad_since = f;
    HostSelftestPadButton(SDL_CONTROLLER_BUTTON_BACK, true);
    HostSelftestPadButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    return;
  }
  if (phase != 1 && phase != 2) return;
  const uint32_t bit = 1u << phase;
  const bool seen = (g_selftest_pad_opened & bit) != 0;
  if (!L.selftest_pad_let_go) {
    if (!seen && f - L.selftest_pad_since < kSelftestPadHoldFrames) return;
    L.selftest_pad_let_go = true;
    HostSelftestPadReleaseAll();
  }
  if (phase == 1 && f >= F + 60) {
    printf("[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", f);
    g_selftest_pad_phase = 2;
    L.selftest_pad_since = f;
    L.selftest_pad_let_go = false;
    HostSelftestPadButton(SDL_CONTROLLER_BUTTON_BACK, true);
    HostSelftestPadButton(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  } else if (phase == 2) {
    g_selftest_pad_phase = 3;
    const bool browser = g_selftest_pad_opened & (1u << 1), filmstrip = g_selftest_pad_opened & (1u << 2);
    if (!browser || !filmstrip) {
      printf("[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
             !browser ? "the save-state browser" : "rewind");
      g_selftest_pad_failed = true;
    }
    printf("[overlay_selftest_pad] %s\n",
           g_selftest_pad_failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  }
}

void drills_before_frame() {
  if (L.selftest_pad >= 0 && HostSelftestPadExists()) selftest_pad_drill();
  if (L.volume_demo >= 0 && !L.volume_demo_done && L.frames == uint32_t(L.volume_demo)) {
    L.volume_demo_done = true;
    g_config.volume = g_config.volume - 5 < 0 ? 0 : g_config.volume - 5 > 100 ? 100 : g_config.volume - 5;
    HostAudioApplyVolume();
    g_config_dirty = true;
    snes_osd_note_volume(g_config.volume);
  }
}

// The save-state browser opened by its chord; false when it stayed shut.
bool open_state_menu() {
  if (snes_savestate_menu_is_open()) return true;
  snes_savestate_menu_poll_open(0);
  snes_savestate_menu_poll_open(kStateMenuChord);
  return snes_savestate_menu_is_open();
}

void pad_tap(uint16_t button) {
  snes_savestate_menu_poll_nav(button, SDL_GetTicks());
  snes_savestate_menu_poll_nav(0, SDL_GetTicks());
}

void drills_after_input() {
  if (L.selftest_loadat >= 0 && L.frames == uint32_t(L.selftest_loadat)) {
    L.selftest_loadat = -1;
    printf("[overlay_selftest] loading the state saved earlier, at frame %ld\n", long(L.frames));
    if (open_state_menu()) {
      pad_tap(kPadA);
      snes_savestate_menu_close();
      GameReset();
      printf("[overlay_selftest] load issued\n");
    }
  }
}

void drills_after_filter() {
  if (L.selftest >= 0 && L.frames == uint32_t(L.selftest)) {
    L.selftest = -1;
    printf("[overlay_selftest] opening save-state browser at frame %ld\n", long(L.frames));
    if (!open_state_menu()) printf("[overlay_selftest] FAILED: gesture did not open it\n");
    for (int i = 0; i < 30; ++i) PresentFrozenWithOverlay();
    if (HostGetenv("OVERLAY_SELFTEST_SAVEONLY")) {
      printf("[overlay_selftest] pad X (save) only\n");
      pad_tap(kPadX);
    } else if (HostGetenv("OVERLAY_SELFTEST_SAVELOAD")) {
      printf("[overlay_selftest] pad X (save)...\n");
      pad_tap(kPadX);
      PresentFrozenWithOverlay();
      printf("[overlay_selftest] pad A (load)...\n");
      pad_tap(kPadA);
      printf("[overlay_selftest] after load, menu is %s\n", snes_savestate_menu_is_open() ? "open" : "closed");
    }
    snes_savestate_menu_close();
    printf("[overlay_selftest] pumped 30 present passes, closed: %s\n",
           snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
    GameReset();
  }
  if (L.ingame_selftest >= 0 && L.frames == uint32_t(L.ingame_selftest) && g_game->offer_ingame_launcher) {
    L.ingame_selftest = -1;
    printf("[ingame_launcher_selftest] opening the launcher at frame %ld\n", long(L.frames));
    g_pending_launcher = true;
  }
}

// ------------------------------------------------------------------ events

void pump_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (HandleDeviceEvent(&e)) continue;
    if (is_quit_event(e)) {
      L.run = false;
      L.reason = "SDL_QUIT event";
      continue;
    }
    switch (e.type) {
      case SDL_KEYDOWN: {
        SDL_Keycode key = e.key.keysym.sym;
        bool alt = (e.key.keysym.mod | SDL_GetModState()) & KMOD_ALT;
        bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
        if (enter && alt) {
          if (!e.key.repeat) HandleCommand(kCmdFullscreen, true);
        } else if (int cmd = FindCmdForSdlKey(key, e.key.keysym.mod)) {
          HandleCommand(cmd, true);
        }
        break;
      }
      case SDL_KEYUP: {
        SDL_Keycode key = e.key.keysym.sym;
        bool alt = (e.key.keysym.mod | SDL_GetModState()) & KMOD_ALT;
        if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt)
          HandleCommand(kCmdFullscreen, false);
        else if (int cmd = FindCmdForSdlKey(key, e.key.keysym.mod))
          HandleCommand(cmd, false);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT) &&
            g_window && !(SDL_GetWindowFlags(g_window) & kFullscreenFlags)) {
          g_win_flags ^= 1u << 4;  // borderless
          SDL_SetWindowBordered(g_window, (g_win_flags & (1u << 4)) ? SDL_FALSE : SDL_TRUE);
        }
        break;
      case SDL_MOUSEWHEEL:
        if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0 && g_window &&
            !(SDL_GetWindowFlags(g_window) & (kFullscreenFlags | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)))
          zovororovu_set_window_scale(g_current_window_scale + (e.wheel.y > 0 ? 1 : -1));
        break;
      default:
        break;
    }
  }
  stopped();
}

// A gesture whose pad buttons are all held in the combined word and whose
// stick presses are all held on the first pad; true once per hold.
bool gesture_newly_complete(const PadGesture& g, uint32_t combined, bool* latch) {
  bool complete = g.enabled && (combined & g.buttons) == g.buttons && (g_gamepad[0].held & g.extra) == g.extra;
  bool newly = complete && !*latch;
  *latch = complete;
  return newly;
}

// --------------------------------------------------------------- one frame

void present_interpolated_if_due(double t) {
  if (!snes_host_clock_presentation_due(&L.clock, t)) return;
  bool blocks = VSyncInterval() > 0 && HostVsyncBlocks() && L.presentation_hz > 0;
  if (blocks && !HostInterpolatedPresentFits(t, L.presentation_hz, L.clock.simulation_deadline, L.work_average)) return;
  PresentWithPacedClock(&L.clock, true, menu_paused(), L.presentation_hz);
  ++L.presentations;
}

void write_state_trace() {
  if (!L.state_trace) return;
  double t0 = now();
  if (L.frames >= L.state_trace_start) {
    PostMortemCpu c;
    post_mortem_read_cpu(&c);
    const uint8_t* ram = g_snes && g_snes->ram ? g_snes->ram : g_ram;
    std::fprintf(L.state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", L.frames,
                 crc32_compute(ram, kSnesWramBytes), c.a, c.x, c.y, c.s, c.d, c.db, c.pb, c.p);
  }
  stage_add(kStageStateTrace, now() - t0);
}

// A match: the session is serviced every iteration; the frame runs only when
// every peer's input allows it. False while it waits (or once it ended).
bool netplay_admitted() {
  snes_netplay_pump();
  if (snes_netplay_ended()) {
    L.run = false;
    if (snes_netplay_failed()) {
      L.netplay_failed = true;
      L.reason = "netplay match ended early";
      const char* sentence = snes_netplay_error_sentence();
      std::snprintf(L.netplay_sentence, sizeof L.netplay_sentence, "%s", sentence);
      std::fprintf(stderr, "netplay: %s\n", sentence);
      host_report_breadcrumb("netplay: %s (%s)", sentence, snes_netplay_error_code());
      snes_osd_push(sentence, 5000);
      snes_netplay_request_return_to_lobby();
    } else {
      L.reason = "netplay match finished";
      std::printf("netplay: rollbacks=%u replayed=%u\n", snes_netplay_rollback_count(), snes_netplay_rollback_frames());
    }
    return false;
  }
  if (snes_netplay_poll_admit()) return true;
  // Waiting on the other players: keep the window alive, do not spin.
  SDL_Delay(1);
  g_reset_clock_request = true;
  return false;
}

// A frame (and the save RAM's periodic write after it) runs only while no
// other thread writes the end for a lost X connection, and such a thread
// writes only between frames: the two stores come before the two loads.
std::atomic<bool> s_in_frame{false}, s_frames_held{false};

bool frame_may_run() {
  s_in_frame.store(true);
  if (!s_frames_held.load()) return true;
  s_in_frame.store(false);
  return false;
}

void frame_done() { s_in_frame.store(false); }

// One iteration of the loop; false when it ended.
void iterate() {
  g_profile_frame = L.frames + 1;
  if (L.profile_wanted && !g_host_profiling && L.frames + 1 >= L.profile_start) {
    g_host_profiling = true;
    L.profile_start_time = now();
  }
  // 2. A load or reset happened.
  uint64_t generation = RtlStateGeneration();
  if (generation != L.generation) {
    SnesHdCaptureReset(g_hd_capture);
    HostAudioRequestReset();
    HostAudioClearQueued();
    snes_rewind_shutdown();
    snes_rewind_configure();
    L.generation = generation;
  }
  host_report_crash_test_tick();
  double t_events = now();
  // Unpaced (no frame delay, fast-forward) the loop runs many frames per
  // display refresh: the events are pumped once a millisecond then, which
  // nobody can tell from every frame, and SDL's pump costs about as much as
  // a hundredth of a frame.
  if (L.pacing || !(t_events - L.last_pump < kUnpacedPumpSeconds && t_events >= L.last_pump)) {
    L.last_pump = t_events;
    pump_events();
  }
  if (!L.run) return;
  drills_before_frame();
  stage_add(kStageEventPump, now() - t_events);

  // In a match nothing pauses, fast-forwards or rewinds the machine.
  if (L.netplay) {
    g_paused = false;
    g_turbo = false;
    g_pending_rewind = g_pending_launcher = g_pending_state_menu = g_pending_runtime_overlay = false;
  }
  // 7. Pause and the audio device.
  if (g_paused != L.last_paused) {
    L.last_paused = g_paused;
    HostAudioSetPaused(g_paused);
  }
  if (HostAudioNeedsReopen() && !g_paused && g_config.enable_audio) HostReopenAudioStream();
  // 8. Paused: overlays may still open.
  if (g_paused && !g_pending_state_menu && !g_pending_rewind && !g_pending_launcher && !g_pending_runtime_overlay) {
    bool interpolate = wants_interpolation_hook() && !g_config.disable_frame_delay;
    HostResetVideoClock(&L.clock, interpolate, now(), L.simulation_hz, L.presentation_hz);
    SDL_Delay(16);
    return;
  }
  // 9. Keyboard directions win over the stick.
  if (g_input_keyboard & 0xF0) g_gamepad[0].stick_dpad = 0;
  if (g_input_keyboard & 0xF0000) g_gamepad[1].stick_dpad = 0;
  // 10. A stall (descheduled, clock jumped) resets the clock instead of a
  // burst of catch-up frames.
  if (HostClockStalled()) g_reset_clock_request = true;
  double b = now();
  // 11.-12.
  L.pacing = !g_config.disable_frame_delay && !g_turbo;
  L.interpolate = interpolation_for(L.presentation_hz);
  if (b >= L.next_rate_check) {
    L.next_rate_check = b + kRateCheckSeconds;
    double rate = L.simulation_hz;
    if (g_game->presentation_hz) {
      double answer = g_game->presentation_hz(display_hz());
      if (answer > 0) rate = answer;
    }
    if (rate != L.presentation_hz) {
      L.interpolate = interpolation_for(rate);
      L.presentation_hz = rate;
      reset_clock();
    }
  }
  if (g_reset_clock_request) {
    reset_clock();
    g_reset_clock_request = false;
  }
  // 14. Not due: present an interpolated frame and sleep.
  double t = now();
  if (L.pacing && !snes_host_clock_simulation_due(&L.clock, t)) {
    if (L.interpolate) present_interpolated_if_due(t);
    double deadline = L.interpolate ? snes_host_clock_next_deadline(&L.clock) : L.clock.simulation_deadline;
    double w0 = now();
    HostSleepUntil(deadline);
    stage_add(kStageDeadlineWait, now() - w0);
    return;
  }

  // 15. The frame is due: the keyboard seats.
  const uint8_t* keys = SDL_GetKeyboardState(nullptr);
  uint32_t keyboard = 0;
  if (g_config.input_source[0] != kInputSourceNone) keyboard |= keybinds_read_player_runner(keys, 1);
  if (g_config.input_source[1] == kInputSourceKeyboard) keyboard |= uint32_t(keybinds_read_player_runner(keys, 2)) << 12;
  g_input_keyboard = keyboard;
  for (int p = 3; p <= 8; ++p)
    g_seat_keyboard[p - 1] =
        g_config.input_source[p - 1] == kInputSourceKeyboard ? keybinds_read_player_runner(keys, p) : 0;
  drills_after_input();

  // 16. The guest's view of the controls.
  L.combined = combined_word();
  uint32_t filtered = (L.combined & ~0xFFFu) | snes_savestate_menu_filter_guest_input(uint16_t(L.combined & 0xFFF));
  if (g_guest_input_suppressed) {
    L.word_used = 0;
    g_release_mask = filtered;
  } else {
    uint32_t held = g_release_mask & filtered;
    L.word_used = filtered & ~held;
    g_release_mask = held;
  }
  drills_after_filter();

  if (L.netplay && !netplay_admitted()) return;
  // 17. The in-game launcher.
  bool overlay_open = snes_rewind_is_open() || snes_savestate_menu_is_open();
  if (g_game->offer_ingame_launcher && !L.netplay) {
    bool gesture = gesture_newly_complete(g_launcher_gesture, L.combined, &L.launcher_latch);
    if ((g_pending_launcher || gesture) && !overlay_open) {
      g_pending_launcher = false;
      RunInGameLauncher(&L.run, &L.reason);
      return;
    }
  }
  g_pending_launcher = false;
  // 18. The rewind filmstrip.
  bool rewind_gesture = gesture_newly_complete(g_rewind_gesture, L.combined, &L.rewind_latch);
  if ((g_pending_rewind || rewind_gesture) && !overlay_open && !L.netplay && snes_rewind_open()) {
    g_pending_rewind = false;
    run_overlay(true);
    return;
  }
  g_pending_rewind = false;
  // 19. The save-state browser.
  snes_savestate_menu_poll_open(uint16_t(L.word_used & 0xFFF));
  if (g_pending_state_menu) {
    g_pending_state_menu = false;
    open_state_menu();
  }
  if (snes_savestate_menu_is_open()) {
    run_overlay(false);
    return;
  }
  // 20. The runtime settings overlay.
  if (g_pending_runtime_overlay) {
    g_pending_runtime_overlay = false;
    if (!overlay_open && HostRuntimeOverlay().offered()) HostRuntimeOverlay().open();
  }
  if (HostRuntimeOverlay().is_open()) {
    run_runtime_overlay();
    return;
  }
  if (g_paused) return;

  // 21. The game's own menu holds the simulation (not a match's: the menu
  // opens over the running game).
  if (menu_paused() && !L.netplay) {
    if (!L.menu_was_paused) RtlSetAudioMenuPaused(1);
    L.menu_was_paused = true;
    if (g_game->paused_tick) g_game->paused_tick();
    if (!L.pacing)
      reset_clock();
    else
      snes_host_clock_simulation_done(&L.clock, false, now(), RtlLastFramePeriods());
    if (L.interpolate && !snes_host_clock_presentation_due(&L.clock, now())) return;
    PresentWithPacedClock(&L.clock, L.interpolate, true, L.presentation_hz);
    ++L.presentations;
    return;
  }
  if (L.menu_was_paused) {
    L.menu_was_paused = false;
    RtlApuLock();
    RtlSetAudioMenuPaused(0);
    RtlApuUnlock();
    reset_clock();
  }

  // 22. The script.
  uint32_t script = TickScript();
  if (ScriptQuitting()) {
    if (L.netplay) snes_netplay_quit();
    L.run = false;
    L.reason = ScriptFailed() ? "script until timed out" : "script quit";
    return;
  }
  if (!frame_may_run()) {
    L.run = false;
    L.reason = "X connection lost";
    return;
  }
  double t_guest = now();
  double work_start = t_guest;
  // 23. Players 3 and up.
  int seats = ConfigPadSeats();
  if (seats > RtlPlayerCount()) seats = RtlPlayerCount() > 2 ? RtlPlayerCount() : 2;
  for (int p = 3; p <= seats; ++p)
    RtlSetPadState(p - 1, uint16_t(g_seat_keyboard[p - 1] | g_seat_commands[p - 1] | g_seat_gamepad[p - 1] |
                                   g_gamepad[p - 1].stick_dpad));
  if (g_game->pre_frame && !L.netplay) g_game->pre_frame();
  HostSetAudioProducerActive(L.pacing && HostAudioDevice() != 0);

  // 26. One frame.
  uint32_t word = L.word_used | uint32_t(g_gamepad[1].stick_dpad) << 12 | script;
  uint32_t script_bits = ScriptControllerBits();
  if (g_config.input_source[0] != kInputSourceNone || g_gamepad[0].instance >= 0 || (script_bits & 1)) word |= 1u << 30;
  if (g_config.input_source[1] == kInputSourceKeyboard || g_gamepad[1].instance >= 0 || (script_bits & 2))
    word |= 1u << 31;
  bool ran_here = true;
  if (L.netplay) {
    snes_netplay_run_frame(word);
  } else {
    ran_here = g_turbo || !snes_runahead_run_frame(word);
    if (ran_here) RtlRunFrame(word);
    snes_netplay_digest_offline_frame(L.frames + 1);
  }
  ScriptApplyForcedPokes();
  snes_osd_note_frame();
  ++L.frames;
  g_present_frame = L.frames;
  stage_add(kStageGuest, now() - t_guest);

  // 29. The game's statistics hook.
  if (g_game->post_frame_stats) {
    double h0 = now();
    HostFrameStats stats = {L.frames, h0 - L.start, h0 - work_start, HostAudioRate()};
    g_game->post_frame_stats(&stats);
    stage_add(kStageGameHook, now() - h0);
  }
  if (L.frames == 1)
    host_report_breadcrumb("first frame simulated");
  else if (heartbeat_frame(L.frames))
    host_report_breadcrumb("heartbeat: frame=%u", L.frames);
  // 31. Turbo renders every 16th frame.
  if (g_snes) g_snes->skip_render = g_turbo && (L.frames % 16) != 0;
  snes_osd_set_turbo(g_turbo);
  double t_capture = now();
  if (ran_here) CaptureSimulationFrame(L.frames);
  if (g_ppu) {
    int width = g_game->ppu_widescreen ? g_snes_width : 256;
    snes_savestate_menu_note_frame(g_my_pixels, width, g_snes_height);
    if (snes_rewind_will_capture_next()) snes_rewind_note_framebuffer(g_my_pixels, width, g_snes_height);
  }
  if (!L.netplay) snes_rewind_note_frame();
  HostSetAudioProducerActive(false);
  stage_add(kStageRasterCapture, now() - t_capture);

  // 35. The simulation work average (fast rise, slow decay).
  double work = now() - work_start;
  if (work > 0 && work < 0.05) L.work_average += (work - L.work_average) * (work > L.work_average ? 0.35 : 0.08);
  write_state_trace();
  HostSramAutosaveTick(now());
  frame_done();

  // 37. The clock.
  if (!L.pacing) {
    L.interpolate = wants_interpolation_hook() && !g_config.disable_frame_delay;
    reset_clock();
  } else {
    bool keep = g_game->keep_frame_backlog && g_game->keep_frame_backlog();
    snes_host_clock_simulation_done(&L.clock, keep, now(), RtlLastFramePeriods());
  }
  // 38. Presentation.
  bool limit_reached = L.run_frames && L.frames >= L.run_frames;
  if (!(g_snes && g_snes->skip_render)) {
    if (!L.interpolate) {
      PresentWithPacedClock(&L.clock, false, false, L.presentation_hz);
      if (L.pacing && VSyncInterval() > 0 && HostVsyncBlocks() && std::fabs(display_hz() - L.simulation_hz) <= 1.5)
        L.clock.simulation_deadline = now();  // vsync paces the simulation
      ++L.presentations;
    } else if (snes_host_clock_presentation_due(&L.clock, now()) || limit_reached) {
      PresentWithPacedClock(&L.clock, true, false, L.presentation_hz);
      ++L.presentations;
    }
  }
  if (limit_reached && L.netplay) {
    // Every peer ends after the same frame; the loop waits for the session.
    if (!L.netplay_limit) snes_netplay_end_at(L.frames);
    L.netplay_limit = true;
  } else if (limit_reached) {
    L.run = false;
    L.reason = "RUN_FRAMES reached";
  }
}

// ------------------------------------------------------------ start and end

SDL_Window* create_window(uint32_t flags, int w, int h) {
  SDL_Window* window = SDL_CreateWindow(g_window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        flags & ~uint32_t(SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP));
  return window;
}

bool open_window_and_renderer(const HostGameStart& start, bool export_mode) {
  uint32_t flags = start.window_flags;
  if (g_config.output_method == kOutputMethodOpenGL) flags |= SDL_WINDOW_OPENGL;
  if (export_mode) flags |= SDL_WINDOW_HIDDEN;
  int w = start.window_width, h = start.window_height;
  g_saved_win_w = w;
  g_saved_win_h = h;
  g_window = create_window(flags, w, h);
  if (!g_window && (flags & SDL_WINDOW_OPENGL)) {
    flags &= ~uint32_t(SDL_WINDOW_OPENGL);
    g_config.output_method = kOutputMethodSdl;
    RendererUseSdl();
    ConfigTakeAsRead("Graphics", "OutputMethod");
    g_window = create_window(flags, w, h);
  }
  if (!g_window) {
    host_report_breadcrumb("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return false;
  }
  if (g_config.fullscreen && !export_mode) {
    SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    g_cursor = false;
    SDL_ShowCursor(SDL_DISABLE);
  }
  if (export_mode) SDL_HideWindow(g_window);
  SDL_SetWindowHitTest(g_window, HitTestCallback, nullptr);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", w, h, flags);

  if (!g_renderer_funcs.Init || !g_renderer_funcs.Init(g_window)) {
    if (flags & SDL_WINDOW_OPENGL) {
      host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
      SDL_DestroyWindow(g_window);
      flags &= ~uint32_t(SDL_WINDOW_OPENGL);
      g_window = create_window(flags, w, h);
      g_config.output_method = kOutputMethodSdl;
      RendererUseSdl();
      ConfigTakeAsRead("Graphics", "OutputMethod");
      if (!g_window || !SdlRenderer_Init(g_window)) {
        host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
        return false;
      }
      if (g_config.fullscreen && !export_mode) SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
      if (export_mode) SDL_HideWindow(g_window);
      SDL_SetWindowHitTest(g_window, HitTestCallback, nullptr);
    } else {
      host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
      return false;
    }
  }
  host_report_breadcrumb("renderer initialized: %s",
                         g_config.output_method == kOutputMethodOpenGL         ? "opengl"
                         : g_config.output_method == kOutputMethodSdlSoftware ? "sdl-software"
                                                                              : "sdl");
  host_watch_window(g_window);
  return true;
}

void write_frame_timing(HostFrameTimingLog* log) {
  if (!log) return;
  FILE* f = std::fopen(L.frame_timing, "w");
  if (!f) {
    host_report_breadcrumb("could not write frame timing file: %s", L.frame_timing);
  } else {
    std::fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
               "hook_ms,events_ms,wait_ms\n",
               f);
    // The columns follow the stages' order in the file's header.
    static const int kColumns[kHostTimingPhases] = {kStageGuest, kStageRasterCapture, 2, 3, 4, kStageStateTrace,
                                                   kStageGameHook, kStageEventPump, kStageDeadlineWait};
    for (uint32_t i = 0; i < log->count; ++i) {
      const HostFrameTimingEntry& e = log->entries[i];
      std::fprintf(f, "%u,%.9f,%.6f", e.present_frame, e.seconds - L.start, e.frame_periods);
      for (int c : kColumns) std::fprintf(f, ",%.6f", e.phase_growth[c] * 1000.0);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  std::free(log->entries);
  std::free(log);
}

// The game's last write of its save keeps the claim first, waiting for a
// change another program is making: an Import that took a fresh lock file
// cannot then land between the write's look at the file and its rename.
bool write_sram_at_exit() {
  RtlKeepSramClaim(true);
  return RtlWriteSram();
}

std::atomic<int> s_end{0};  // the end's writes: 0 not begun, 1 being written, 2 written
bool s_end_lost;
thread_local bool t_writing_end;
bool write_the_end();
int tear_down(bool lost, bool window_lost);

int shutdown_and_exit() {
  double end = now();
  double end_cpu = cpu_seconds();
  if (L.state_trace) std::fclose(L.state_trace);
  L.state_trace = nullptr;
  HostFrameTimingLog* timing = g_frame_timing_log;
  g_frame_timing_log = nullptr;
  write_frame_timing(timing);

  double seconds = end - L.start;
  host_report_breadcrumb("exit: %s after %u frames", L.reason, L.frames);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", L.frames,
                         (unsigned long long)L.presentations, seconds);
  double cpu = L.start_cpu < 0 || end_cpu < 0 || end_cpu < L.start_cpu ? -1.0 : end_cpu - L.start_cpu;
  host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
                         seconds > 0 ? L.frames / seconds : 0.0, cpu);
  if (L.profile_wanted && g_host_profiling) {
    host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u", L.profile_start,
                           L.frames, end - L.profile_start_time, g_timings[4].count);
    for (int i = 0; i < kHostTimingPhases; ++i) {
      const HostTimingPhase& p = g_timings[i];
      host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                             kStageNames[i], p.count, p.total_seconds * 1000.0,
                             p.count ? p.total_seconds * 1000.0 / p.count : 0.0, p.max_seconds * 1000.0, p.max_frame);
    }
  }
  // A busy settings file holds the end's writes for seconds: the closed
  // window is not left frozen on the screen meanwhile. One another program
  // destroyed is not touched again: SDL would wait for its events for good.
  const bool window_lost = host_window_lost(g_window);
  if (g_config_dirty && g_window && !window_lost) SDL_HideWindow(g_window);
  return tear_down(write_the_end(), window_lost);
}

// The end's writes (the save RAM, with Autosave the state, changed
// settings), each failure said: once, by whichever end comes first, the
// loop's or a lost X connection's on any thread, and no X call among them.
// True when the save RAM or the state was not written.
bool write_the_end() {
  int none = 0;
  if (!s_end.compare_exchange_strong(none, 1)) {
    while (!t_writing_end && s_end.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s_end_lost;
  }
  t_writing_end = true;
  // Save RAM that could not be written is lost progress: the run fails and
  // says why, whatever else ended it. It goes before the settings (a
  // config.ini another program keeps busy must not hold it up) and before
  // the autosave state, whose record names the save it goes with.
  bool sram_lost = !write_sram_at_exit();
  const int sram_errno = errno;
  // A state not written leaves the older position to the next start: said
  // as a failed save is.
  const char* state_lost = g_config.autosave ? HostWriteAutosaveState() : nullptr;
  if (state_lost) std::fprintf(stderr, "Error: %s\n", state_lost);
  if (sram_lost) {
    const char* why = RtlSramRefusal() ? "refused at the start"
                      : sram_errno     ? FileErrorText(sram_errno)
                                       : "not a regular file";
    const char* file = RtlSramFailedFile();
    const char* text = RtlSramWriteFailure();
    host_report_breadcrumb("exit: save RAM NOT written: %s (%s)", file ? file : "", why);
    std::fprintf(stderr, "Error: %s\n", text ? text : why);
    const std::string box = std::string(text ? text : why) + (state_lost ? std::string("\n\n") + state_lost : "");
    show_message_box(SDL_MESSAGEBOX_ERROR, "Save failed", box.c_str());
  } else if (const char* kept = RtlSramKeptAside()) {
    host_report_breadcrumb("exit: save RAM kept under another name: %s", kept);
    show_message_box(SDL_MESSAGEBOX_WARNING, "Save kept under another name", kept);
  }
  if (state_lost && !sram_lost) show_message_box(SDL_MESSAGEBOX_ERROR, "Save failed", state_lost);
  if (const char* late = RtlStateSramSetAsideLate()) show_message_box(SDL_MESSAGEBOX_WARNING, "Save set aside", late);
  // The game's end is the settings' last chance: what is not written now is
  // said in a window, not only in the log.
  if (g_config_dirty && !WriteConfigFile(HostActiveConfigPath())) HostSaySettingsNotSaved("exit", errno);
  s_end_lost = sram_lost || state_lost;
  t_writing_end = false;
  s_end.store(2);
  host_stops_end_at_once();
  return s_end_lost;
}

// What the game holds, let go once the end is written.
int tear_down(bool lost, bool window_lost) {
  HostSetDieHook(nullptr);
  snes_rewind_shutdown();
  snes_runahead_shutdown();
  snes_netplay_shutdown();
  snes_netplay_digest_close();
  // The match's mod set ends with it: the player's own set is in force again.
  if (L.netplay) g_host_links.mods_end_temporary();
  vantra_frame_blend_destroy(g_blend);
  g_blend = nullptr;
  HostRuntimeOverlay().stop();
  if (g_game->on_shutdown) g_game->on_shutdown();
  HostAudioShutdown();
  HostDestroyApuLock();
  if (g_window && !window_lost && (SDL_GetWindowFlags(g_window) & kFullscreenFlags)) {
    SDL_SetWindowFullscreen(g_window, 0);
    SDL_PumpEvents();
  }
  if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
  SnesHdCaptureDestroy(g_hd_capture);
  g_hd_capture = nullptr;
  HostPresentFreeHdOsd();
  if (g_window && !window_lost) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  // A shader build given up inside the driver keeps its hidden window and
  // the display until the process ends (HostExit, below); SDL's video would
  // destroy a lost window, and wait for it, too.
  if (HostUnstoppableThreads() > 0 || window_lost)
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);
  else
    SDL_Quit();

  if (lost) return 1;
  if (g_relaunch.requested) {
    const char* args[8];
    int n = HostRelaunchArguments(HostActiveConfigPath(), &g_relaunch, args);
    if (!zovororovu_host_relaunch(n, args)) {
      host_report_breadcrumb("in-game launcher: restart FAILED; start the game again");
      return 1;
    }
    host_report_breadcrumb("in-game launcher: restarted");
  }
  if (L.netplay_failed) {
    // From the lobby: back to its browser, the sentence as its notice.
    if (HostNetplayFromLauncher()) {
      setenv("VANTRA_NETPLAY_RESUME_NOTICE", L.netplay_sentence, 1);
      unsetenv("VANTRA_NETPLAY_LAUNCH");  // that match is over; the browser starts afresh
      const char* args[4];
      int n = 0;
      args[n++] = "--launcher";
      if (HostActiveConfigPath()) {
        args[n++] = "--config";
        args[n++] = HostActiveConfigPath();
      }
      args[n] = nullptr;
      host_report_breadcrumb("netplay: back to the lobby browser %s",
                             zovororovu_host_relaunch(n, args) ? "(restarted)" : "FAILED");
    }
    return 1;
  }
  return ScriptFailed() ? 3 : 0;
}

// The X connection lost: the end's writes, between two frames, before the
// program ends.
std::thread::id s_loop_thread;

void on_x_connection_lost() {
  if (std::this_thread::get_id() != s_loop_thread) {
    s_frames_held.store(true);
    // A frame begun before the hold ends within its time.
    for (int ms = 0; ms < 2000 && s_in_frame.load(); ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host_report_breadcrumb("exit: X connection lost after %u frames", L.frames);
  write_the_end();
}

// Before the loop: SRAM is written by a fatal exit too.
void die_hook() { write_sram_at_exit(); }

// With Autosave the game goes on from the state its last exit wrote. A save
// imported or cleared after that state was written wins over the state's
// save RAM (the rest of the state stays), and so does a save that differs
// from the state's where no record tells which is newer.
void load_autosave_state() {
  const bool newer = RtlSramNewerThanState(kRtlAutosaveSlot);
  const bool unrecorded = RtlStateSramUnrecorded(kRtlAutosaveSlot);
  std::string as_read;
  if (g_sram) as_read.assign(reinterpret_cast<const char*>(g_sram), g_sram_size);
  const uint64_t generation = RtlStateGeneration();
  HandleCommand(kCmdLoad + kRtlAutosaveSlot, true);
  if (RtlStateGeneration() == generation) return;
  HostSettleStateSram(reinterpret_cast<const uint8_t*>(as_read.data()), as_read.size(), newer, unrecorded);
}

}  // namespace

int HostRunGame(const HostGameStart& start) {
  const DesktopGameDescriptor* game = g_game;
  const HostArgs& args = *start.args;
  // 26.
  // Another program's ROM run as a content variant is not this game.
  const bool variant = HostContentVariant() != 0;
  if (game->after_snes_init && !variant) game->after_snes_init();
  if (start.mods_ready && !variant) g_host_links.mods_activate_plugins();
  FrameBlendConfigure();
  snes_runahead_set_frames(g_config.run_ahead);
  snes_runahead_configure();
  // 27. Export mode: hidden, silent.
  bool export_mode = getenv("ZEPH_EXPORT_ALL_MAPS") || getenv("ZEPH_EXPORT_ALL_MUSIC") ||
                     getenv("ZEPH_EXPORT_ALL_SFX") || getenv("ZEPH_EXPORT_ALL_SPC");
  if (export_mode) g_config.enable_audio = false;
  // 28.-29.
  if (!open_window_and_renderer(start, export_mode)) return 1;
  // 30. The APU lock.
  if (!HostCreateApuLock()) Die("No mutex");
  // 31.
  if (game->create_spc_player) {
    if (void* player = game->create_spc_player()) {
      // Its first word points at its table of operations; the third starts it.
      auto table = *reinterpret_cast<void (***)(void*)>(player);
      if (table && table[2]) table[2](player);
      host_report_breadcrumb("SPC player initialized");
    }
  }
  // 32. Audio.
  if (!g_config.enable_audio) {
    host_report_breadcrumb("audio disabled in config");
  } else if (!HostAudioStart()) {
    // Standard output keeps the line; the fatal box shows it too, to a
    // player who pressed PLAY and sees no terminal, with the way past it.
    const std::string reason = std::string("Failed to open audio device: ") + SDL_GetError();
    printf("%s\n", reason.c_str());
    const char* config = HostActiveConfigPath();
    Die((reason + "\n\nSet EnableAudio = 0 under [Sound] in " + (config && *config ? config : "Configs/config.ini") +
         " to start the game without sound.")
            .c_str());
  }
  if (game->mix_audio) HostAudioSetMixHook(game->mix_audio);
  // 33. SRAM.
  PreparePpuFrame();
  MkDir("saves");
  // Claimed before it is read, so that another launcher's Import or Clear
  // refuses while this run would write over it; kept (or tried again) at
  // every autosave check.
  if (!RtlClaimSram()) host_report_breadcrumb("start: save RAM not claimed: %s", FileErrorText(errno));
  if (!RtlReadSram() && RtlSramRefusal()) {
    host_report_breadcrumb("start: save RAM file refused: %s", RtlSramRefusal());
    show_message_box(SDL_MESSAGEBOX_WARNING, "Save not loaded", RtlSramRefusal());
  }
  HostSramAutosaveStart(now());
  HostSetDieHook(die_hook);
  // 34. The self-test pad.
  L.selftest_pad = env_drill("OVERLAY_SELFTEST_PAD");
  if (L.selftest_pad >= 0) {
    bool ok = HostSelftestPadAttach();
    printf("[overlay_selftest_pad] virtual gamepad %s\n", ok ? "attached" : "FAILED to attach");
    if (!ok) g_selftest_pad_failed = true;
  }
  // 35.
  OpenAllGamepads();
  if (g_config.autosave) load_autosave_state();
  HostSramClaimNote();
  // A run whose saves cannot be kept is told so before it is played.
  HostSayUnwritableFolders(HostActiveConfigPath(), export_mode);
  // 36.
  if (args.resume_state) {
    if (RtlLoadSnapshot(args.resume_state)) {
      GameReset();
      host_report_breadcrumb("resume state %s: %s", "loaded", args.resume_state);
      std::remove(args.resume_state);
    } else {
      host_report_breadcrumb("resume state %s: %s", "FAILED to load (kept)", args.resume_state);
    }
  }
  // 37.
  if (args.script) LoadScript(args.script);
  if (args.framedump) FrameDump_Init(args.framedump);
  if (game->offer_rewind) snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);

  // 38. Loop preparation.
  RtlEnableExtendedFrameTiming();
  snes_runahead_set_capture(RunaheadCapture, &L.frames);
  L.netplay = snes_netplay_active() != 0;
  if (L.netplay) snes_runahead_set_frames(0);
  snes_netplay_set_frame_prologue(game->pre_frame);
  // The wait for the other players counts from here, not from the start-up
  // work since the session began.
  snes_netplay_connect_wait_reset();
  if (const char* digest = std::getenv("SNES_NET_DIGEST_LOG")) snes_netplay_digest_open(digest);
  long run_frames = env_drill("RUN_FRAMES");
  L.run_frames = run_frames > 0 ? uint32_t(run_frames) : 0;
  if (const char* path = HostGetenv("STATE_TRACE")) {
    L.state_trace = std::fopen(path, "w");
    long first = env_drill("STATE_TRACE_START_FRAME");
    L.state_trace_start = first >= 0 ? uint32_t(first) : 1;
  }
  L.frame_timing = HostGetenv("FRAME_TIMING");
  if (L.frame_timing) {
    auto* log = static_cast<HostFrameTimingLog*>(std::calloc(1, sizeof(HostFrameTimingLog)));
    if (log) {
      log->entries = static_cast<HostFrameTimingEntry*>(std::calloc(kFrameTimingCapacity, sizeof(HostFrameTimingEntry)));
      log->capacity = log->entries ? kFrameTimingCapacity : 0;
      g_frame_timing_log = log;
    }
  }
  long profile = env_drill("HOST_PROFILE");
  L.profile_wanted = L.frame_timing || profile > 0;
  long profile_start = env_drill("HOST_PROFILE_START_FRAME");
  L.profile_start = profile_start > 0 ? uint32_t(profile_start) : 1;
  L.volume_demo = env_drill("VOLUME_DEMO");
  L.selftest_loadat = env_drill("OVERLAY_SELFTEST_LOADAT");
  L.selftest = env_drill("OVERLAY_SELFTEST");
  L.ingame_selftest = env_drill("INGAME_LAUNCHER_SELFTEST");
  L.start = now();
  L.simulation_hz = HostSimulationHz();
  L.presentation_hz = L.simulation_hz;
  if (game->presentation_hz) {
    double answer = game->presentation_hz(display_hz());
    if (answer > 0) L.presentation_hz = answer;
  }
  L.interpolate = wants_interpolation_hook() && !g_config.disable_frame_delay;
  reset_clock();
  L.next_rate_check = L.start + kRateCheckSeconds;
  snes_rewind_configure();
  if (env_drill("OSD_FPS") > 0) snes_osd_set_fps_visible(true);
  L.generation = RtlStateGeneration();
  L.last_paused = g_paused;
  snes_savestate_menu_set_compose(ComposeStateThumbnail);
  HostRuntimeOverlay().start(game);
  s_loop_thread = std::this_thread::get_id();
  host_on_x_connection_lost(on_x_connection_lost);
  host_report_breadcrumb("entering main loop");

  // The frame service's figures count the loop alone, not the set-up above.
  L.start = now();
  L.start_cpu = cpu_seconds();
  while (L.run) iterate();
  const int code = shutdown_and_exit();
  if (HostUnstoppableThreads() > 0) HostExit(code);
  return code;
}
