/*
 * Carries requests from the game layer to the window, the renderer, the audio stream and the
 * settings. Most setters store a value in g_config, mark it dirty and then push it to the part
 * that uses it. The fullscreen functions share the saved window size: entering records it, leaving
 * restores it, and zovororovu_set_fullscreen supplies one when none was recorded.
 */
#include <SDL.h>

#include "host/halvard_config.h"
#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/host_report.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "runtime/common_rtl.h"
#include "runtime/snes_runahead.h"

namespace {

constexpr uint32_t kFullscreenFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;

bool window_is_fullscreen() { return g_window && (SDL_GetWindowFlags(g_window) & kFullscreenFlags); }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The swap settings are handed over first, so that the renderer's optional Reconfigure hook runs
// with the new values in place.
void reconfigure_renderer() {
  zovororovu_opengl_set_vsync(VSyncInterval());
  zovororovu_opengl_set_triple_buffering(g_config.triple_buffering);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
}

}  // namespace

int zovororovu_desktop_frame_width() { return g_snes_width > 0 ? g_snes_width : 256; }
int zovororovu_desktop_frame_height() { return g_snes_height > 0 ? g_snes_height : 224; }
void zovororovu_desktop_request_clock_reset() { g_reset_clock_request = true; }
bool zovororovu_host_frame_is_live() { return !g_rtl_speculative_frame; }

void zovororovu_request_exit() {
  // A quit event pushed from a speculative frame would stay in SDL's queue and end the game for
  // something that was only tried out.
  if (g_rtl_speculative_frame) return;
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_QUIT;
  if (SDL_PushEvent(&e) < 0) host_report_breadcrumb("host exit request could not be queued: %s", SDL_GetError());
}

void zovororovu_desktop_set_widescreen(int on) {
  g_config.widescreen = on != 0;
  WriteConfigFile(HostActiveConfigPath());
}

void zovororovu_restore_desktop_mode_for_exit() {
  if (!window_is_fullscreen()) return;
  SDL_SetWindowFullscreen(g_window, 0);
  SDL_PumpEvents();
}

void HostWindowEnterFullscreen() {
  if (!g_window) return;
  // Recorded only from a windowed state; a second call while fullscreen would otherwise overwrite
  // it with the screen's size.
  if (!window_is_fullscreen()) SDL_GetWindowSize(g_window, &g_saved_win_w, &g_saved_win_h);
  // Desktop fullscreen also for mode 2: no display mode change.
  SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(SDL_DISABLE);
  g_cursor = false;
}

void HostWindowLeaveFullscreen() {
  if (!g_window) return;
  SDL_SetWindowFullscreen(g_window, 0);
  if (g_saved_win_w > 0 && g_saved_win_h > 0) {
    // Size and position are set after fullscreen is left, so that they apply to the window and not
    // to the fullscreen state.
    SDL_SetWindowSize(g_window, g_saved_win_w, g_saved_win_h);
    SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  SDL_PumpEvents();
  SDL_ShowCursor(SDL_ENABLE);
  g_cursor = true;
}

void zovororovu_set_fullscreen(int mode) {
  g_config_dirty = true;
  // Clamped before narrowing: -1 cast straight to uint8_t would be stored as 255.
  g_config.fullscreen = uint8_t(clamp(mode, 0, 2));
  if (mode > 0)
    g_win_flags |= 1;
  else
    g_win_flags &= ~1u;
  if (!g_window) return;
  if (mode > 0) {
    HostWindowEnterFullscreen();
  } else {
    SDL_SetWindowBordered(g_window, SDL_TRUE);
    SDL_SetWindowResizable(g_window, SDL_TRUE);
    // A window that started fullscreen has no windowed size yet: the base
    // size at the scale.
    if (g_saved_win_w <= 0 || g_saved_win_h <= 0) {
      int base_w = 0, base_h = 0;
      HostWindowBaseSize(&base_w, &base_h);
      // Takes the scale in use, else the configured one, else 4. A 256x224 base at scale 3 gives
      // 768x672.
      int scale = g_current_window_scale ? g_current_window_scale : g_config.window_scale ? g_config.window_scale : 4;
      g_saved_win_w = base_w * scale;
      g_saved_win_h = base_h * scale;
    }
    HostWindowLeaveFullscreen();
  }
  // A display-mode switch can take the audio device away.
  if (g_config.enable_audio) {
    // Reopens only when the device was reported gone or none is open, then applies the game's
    // pause state to whichever device results.
    if (HostAudioNeedsReopen() || !HostAudioDevice()) HostReopenAudioStream();
    HostAudioSetPaused(g_paused);
  }
}

int zovororovu_get_fullscreen() { return g_config.fullscreen; }

void zovororovu_set_vsync(int mode) {
  g_config_dirty = true;
  g_config.vsync = uint8_t(clamp(mode, 0, 2));
  reconfigure_renderer();
}
int zovororovu_get_vsync() { return g_config.vsync; }

void zovororovu_set_triple_buffering(int on) {
  g_config_dirty = true;
  g_config.triple_buffering = on != 0;
  reconfigure_renderer();
}
int zovororovu_get_triple_buffering() { return g_config.triple_buffering; }

void zovororovu_set_frame_blend(int on) {
  g_config_dirty = true;
  g_config.frame_blend = on != 0;
  FrameBlendConfigure();
}
int zovororovu_get_frame_blend() { return g_config.frame_blend; }

void zovororovu_set_run_ahead(int frames) {
  g_config_dirty = true;
  g_config.run_ahead = frames > 0 ? frames : 0;
  snes_runahead_set_frames(g_config.run_ahead);
}
int zovororovu_get_run_ahead() { return g_config.run_ahead; }

int zovororovu_set_window_scale(int scale) {
  // A fullscreen window keeps its scale, and neither the setting nor the dirty mark changes.
  if (window_is_fullscreen()) return g_current_window_scale;
  g_current_window_scale = clamp(scale, 1, 10);
  // A minimized or maximized window is not resized, but the new scale is still stored below.
  if (g_window && !(SDL_GetWindowFlags(g_window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)))
    ChangeWindowScale(0);
  g_config.window_scale = uint8_t(g_current_window_scale);
  g_config_dirty = true;
  return g_current_window_scale;
}
int zovororovu_get_window_scale() { return g_current_window_scale ? g_current_window_scale : g_config.window_scale; }

bool zovororovu_desktop_new_renderer() { return g_ppu_render_flags & 1; }

int zovororovu_desktop_set_new_renderer(int on) {
  g_config.new_renderer = on != 0;
  if (on)
    g_ppu_render_flags |= 1;
  else
    g_ppu_render_flags &= ~1u;
  // Turning it off still returns 1 while widescreen is active, even though the flag bit has been
  // cleared.
  return on ? 1 : (g_widescreen_active ? 1 : 0);
}

void zovororovu_desktop_set_guest_input_suppressed(int on) {
  // Buttons held at the moment suppression ends join the release mask, so the press that closed a
  // menu does not reach the game. Repeated calls with 0 add nothing.
  if (g_guest_input_suppressed && !on) g_release_mask |= HostHeldButtons();
  g_guest_input_suppressed = on != 0;
}
