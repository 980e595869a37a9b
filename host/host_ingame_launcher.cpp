/*
 * Suspends the running game for the launcher window, then decides how the player's changes take
 * effect. The settings and the mod state are copied before the launcher runs; comparing them
 * afterwards leads either to ApplyLiveSettings or to a restart described in g_relaunch. A restart
 * with the same ROM first saves the game, and if that fails the game runs on instead.
 * RunInGameLauncher has a single exit, where the modal flag and the audio pause set at its start
 * are undone.
 */
#include "host/host_ingame_launcher.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_gamepad.h"
#include "host/host_input.h"
#include "host/host_launcher_bridge.h"
#include "host/host_links.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/host_present.h"
#include "host/host_relaunch.h"
#include "host/host_report.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "common/settings_lines.h"
#include "common/util.h"
#include "runtime/keybinds.h"
#include "runtime/snapshot.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_runahead.h"

namespace {

constexpr uint32_t kFullscreenFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;

// A test's stand-in for the launcher window, else null.
HostLauncherRunFn s_run = nullptr;

bool window_fullscreen() { return g_window && (SDL_GetWindowFlags(g_window) & kFullscreenFlags); }

void leave_fullscreen() {
  if (!window_fullscreen()) return;
  SDL_SetWindowFullscreen(g_window, 0);
  SDL_PumpEvents();
}

// A whole file, or null (also when it is missing).
uint8_t* read_all(const char* path, size_t* size) {
  *size = 0;
  return path && *path ? ReadWholeFile(path, size) : nullptr;
}

// Null matches nothing, not even another null, so the mods check has to deal with a file missing
// both times by itself.
bool same_bytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  return a && b && na == nb && std::memcmp(a, b, na) == 0;
}

void remove_selftest_variables() {
  static const char* const kNames[] = {"INGAME_LAUNCHER_SELFTEST", "INGAME_LAUNCHER_SELFTEST_RESTART"};
  // A process started from this one would inherit the variables and restart once more, so the
  // general name and the one with the game's prefix are both removed.
  for (const char* name : kNames) {
    char var[96];
    snprintf(var, sizeof var, "ZOVOROROVU_%s", name);
    unsetenv(var);
    if (g_game && g_game->env_prefix && *g_game->env_prefix) {
      snprintf(var, sizeof var, "%s_%s", g_game->env_prefix, name);
      unsetenv(var);
    }
  }
}

}  // namespace

void HostSetLauncherRunForTest(HostLauncherRunFn run) { s_run = run; }

int HostRelaunchArguments(const char* config_path, const HostRelaunchRequest* request, const char* out[8]) {
  // The longest list has 1 + 2 + 2 + 2 = 7 entries, which leaves the eighth place of `out` for the
  // closing null.
  int n = 0;
  out[n++] = "--no-launcher";
  if (config_path) {
    out[n++] = "--config";
    out[n++] = config_path;
  }
  if (request->has_resume_state) {
    out[n++] = "--resume-state";
    out[n++] = request->resume_state_path;
  }
  out[n++] = "--rom";
  out[n++] = request->rom_path;
  out[n] = nullptr;
  return n;
}

void ApplyLiveSettings(const HostConfig* before) {
  HostConfig& c = g_config;
  // Fullscreen is settled first, because the size code below leaves a fullscreen window alone.
  bool fullscreen_changed = (before->fullscreen != 0) != (c.fullscreen != 0);
  if (fullscreen_changed) {
    if (c.fullscreen)
      g_win_flags |= 1;
    else
      g_win_flags &= ~1u;
    if (c.fullscreen)
      HostWindowEnterFullscreen();
    else
      HostWindowLeaveFullscreen();
  }
  bool fixed_size = c.window_width && c.window_height;
  if (!fixed_size && !window_fullscreen() &&
      (before->display_aspect != c.display_aspect || before->window_scale != c.window_scale || fullscreen_changed)) {
    // A scale of 12 is held to 10, and 0 keeps the current one. ChangeWindowScale(0) then applies
    // it without a further step.
    if (c.window_scale) g_current_window_scale = c.window_scale > 10 ? 10 : c.window_scale;
    if (g_window && !(SDL_GetWindowFlags(g_window) & (kFullscreenFlags | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)))
      ChangeWindowScale(0);
  }
  zovororovu_opengl_set_vsync(VSyncInterval());
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
  if (before->frame_blend != c.frame_blend) FrameBlendConfigure();
  if (before->run_ahead != c.run_ahead) snes_runahead_set_frames(c.run_ahead);
  if (g_game && g_game->offer_rewind &&
      (before->rewind_enabled != c.rewind_enabled || before->rewind_depth != c.rewind_depth ||
       before->rewind_interval != c.rewind_interval)) {
    snes_rewind_set_defaults(c.rewind_enabled, c.rewind_depth, c.rewind_interval);
    snes_rewind_shutdown();
    snes_rewind_configure();
  }
  HostKeybindsInit();
  bool seats_changed = false;
  // Both settings are compared because seat_takes_gamepad reads both. Reopening drops held pad
  // buttons, so it is left out when nothing changed.
  for (int p = 0; p < 8; ++p)
    seats_changed |= before->input_source[p] != c.input_source[p] || before->enable_gamepad[p] != c.enable_gamepad[p];
  if (seats_changed) ReopenAllGamepads();
}

void RunInGameLauncher(bool* running, const char** reason) {
  host_report_breadcrumb("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  // The release of the turbo key may go to the launcher window, which would leave turbo on.
  g_turbo = false;
  static HostConfig before;
  before = g_config;
  size_t mods_before_size = 0;
  uint8_t* mods_before = read_all(HostModStatePath(), &mods_before_size);

  g_overlay_modal = true;
  HostAudioSetPaused(true);
  leave_fullscreen();
  if (g_window) SDL_HideWindow(g_window);

  static VantraLauncherCSettings settings;
  static VantraLauncherCGameInfo info;
  static char returned[1024];
  // The buffer is static and may still hold the path from an earlier visit; empty stands for an
  // unchanged ROM.
  returned[0] = 0;
  g_host_links.launcher_set_preserve_sdl(1);
  LauncherSeed(&settings, &info, HostActiveConfigPath(), 1);
  const char* current = HostRomPath();
  HostLauncherRunFn run = s_run ? s_run : g_host_links.launcher_run_window;
  int action = 0;
  {
    // This is the game's thread: its settings are saved if the lock is free
    // now, else kept for the game's end (g_config_dirty), never waited for.
    const SettingsWriteLockNoWait no_wait;
    action = run(HostLauncherTitle(), &settings, &info, ".", current && *current ? current : nullptr, returned,
                 sizeof returned);
    g_host_links.launcher_set_preserve_sdl(0);
    host_report_breadcrumb("in-game launcher: action=%d rom=%s", action, returned[0] ? returned : "(unchanged)");
    // Action 0 resumes and 1 quits, and both keep the settings; 2 drops them and resumes.
    // FileErrorText reads errno, so no other call should come between a failed commit and its
    // message.
    if (action != 2 && !LauncherCommit(&settings, HostActiveConfigPath()))
      host_report_breadcrumb("in-game launcher: settings not saved now (%s); the game's end saves them",
                             FileErrorText(errno));
  }
  if (g_window) {
    SDL_ShowWindow(g_window);
    // The launcher's settings are committed by now, so fullscreen follows the new choice and not
    // the old one.
    if (action != 1 && g_config.fullscreen) SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_RaiseWindow(g_window);
  }
  // Closing the launcher window must not end the game.
  SDL_PumpEvents();
  // The pump before this brings in a quit event still waiting in the window system, so that the
  // flush drops it too.
  SDL_FlushEvent(SDL_QUIT);
  SDL_ShowCursor(g_cursor ? SDL_ENABLE : SDL_DISABLE);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();

  if (action == 1) {
    *running = false;
    *reason = "player quit from the in-game launcher";
  } else if (action == 0) {
    const HostConfig& c = g_config;
    const char* why = nullptr;
    size_t rom_a_size = 0, rom_b_size = 0;
    uint8_t* rom_a = nullptr;
    uint8_t* rom_b = nullptr;
    // Two spellings can name the same ROM, so differing paths lead to a comparison of the
    // contents. If either file cannot be read, the ROM counts as different.
    bool differs_as_text = returned[0] && current && *current && std::strcmp(returned, current) != 0;
    if (differs_as_text) {
      rom_a = read_all(current, &rom_a_size);
      rom_b = read_all(returned, &rom_b_size);
    }
    bool same_rom_bytes = same_bytes(rom_a, rom_a_size, rom_b, rom_b_size);
    if (differs_as_text && !same_rom_bytes) {
      why = "a different ROM";
    } else if (c.enable_audio != before.enable_audio) {
      why = "audio output";
    } else if (c.output_method != before.output_method || std::strcmp(c.renderer, before.renderer) != 0) {
      why = "the renderer";
    } else if (c.audio_freq != before.audio_freq) {
      why = "the audio rate";
    } else if (HostModStatePath()) {
      size_t mods_now_size = 0;
      uint8_t* mods_now = read_all(HostModStatePath(), &mods_now_size);
      // A mod state file that appeared or disappeared is a change; one missing both times is not.
      if ((mods_now != nullptr) != (mods_before != nullptr) ||
          (mods_now && !same_bytes(mods_now, mods_now_size, mods_before, mods_before_size)))
        why = "the mods";
      std::free(mods_now);
    }
    if (!why && HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART")) {
      why = "the self-test";
      remove_selftest_variables();
    }
    if (!why) {
      ApplyLiveSettings(&before);
      host_report_breadcrumb("in-game launcher CLOSED - settings applied, guest resuming");
      if (HostGetenv("INGAME_LAUNCHER_SELFTEST")) RequestScreenshot();
    } else {
      // A saved state belongs to its ROM, so the game is carried over when the path is unchanged
      // or the bytes are equal. With another ROM nothing is saved and carry_failed stays false, so
      // the restart goes ahead from the beginning.
      bool carry = true;
      const char* rom = current;
      if (returned[0]) {
        rom = returned;
        carry = !differs_as_text || same_rom_bytes;
      }
      bool saved = false;
      bool carry_failed = false;
      if (carry) {
        saved = zovororovu_abspath("saves/resume.sav", g_relaunch.resume_state_path,
                                   sizeof g_relaunch.resume_state_path) &&
                RtlSaveSnapshot(g_relaunch.resume_state_path);
        carry_failed = !saved;
      }
      g_relaunch.has_resume_state = saved;
      // A restart without the save would lose the running game, so it runs on with the settings
      // that can change live.
      if (carry_failed) {
        host_report_breadcrumb(
            "in-game launcher: %s changed but the game could not be saved to restart; it applies next time the game "
            "starts",
            why);
        ApplyLiveSettings(&before);
      } else {
        snprintf(g_relaunch.rom_path, sizeof g_relaunch.rom_path, "%s", rom ? rom : "");
        g_relaunch.requested = 1;
        *running = false;
        *reason = "in-game launcher: restarting to apply a setting";
        host_report_breadcrumb("in-game launcher: %s changed, which a running game cannot take; restarting%s", why,
                               saved ? " from this moment" : "");
      }
    }
    std::free(rom_a);
    std::free(rom_b);
  }

  std::free(mods_before);
  g_overlay_modal = false;
  // Sound queued before the launcher opened is dropped. The pause then follows g_paused, so a game
  // the player had paused stays paused.
  HostAudioRequestReset();
  HostAudioClearQueued();
  HostAudioSetPaused(g_paused);
  g_reset_clock_request = true;
  // Or-ing keeps bits already in the mask; the added ones are the controls held at this moment,
  // player 1's stick included.
  g_release_mask |= HostHeldButtons();
}
