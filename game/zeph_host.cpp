// The host calls of the game layer.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "game/zeph_host.h"
#include "host/halvard_config.h"

namespace {
// Any entry may be null, and the wrappers below test for that before use. The window,
// overlay_modal and config_dirty entries point at variables of the host, which must outlive their
// use here.
ZephHostCalls s_host = {};

int clamp_mode(int mode) { return mode < 0 ? 0 : mode > 2 ? 2 : mode; }
}  // namespace

void ZephSetHostCalls(const ZephHostCalls& calls) { s_host = calls; }

void ZephRequestClockReset() {
  if (s_host.request_clock_reset) s_host.request_clock_reset();
}

void ZephHostSetWidescreen(bool on) {
  // g_config changes before the host is told, so its callback already finds the new value there.
  g_config.widescreen = on;
  ZephHostMarkConfigDirty();
  if (s_host.set_widescreen) s_host.set_widescreen(on ? 1 : 0);
}

// Two checks are needed: the host may give no window pointer, or the pointer may lead to a window
// not yet created.
bool ZephHostWindowExists() { return s_host.window && *s_host.window; }
SDL_Window* ZephHostWindow() { return ZephHostWindowExists() ? *s_host.window : nullptr; }

void ZephHideHostWindow() {
  if (ZephHostWindowExists()) SDL_HideWindow(*s_host.window);
}

int ZephHostFrameWidth() { return s_host.frame_width ? s_host.frame_width() : 0; }
int ZephHostFrameHeight() { return s_host.frame_height ? s_host.frame_height() : 0; }
const char* ZephHostConfigPath() { return s_host.config_path ? s_host.config_path() : nullptr; }

// Takes the part of the config path before its last slash: "a/b.ini" gives "a", "b.ini" gives "."
// and "/b.ini" gives "/". Without a path the folder is "Configs". snprintf cuts a long result to
// fit and still terminates it.
void ZephHostSettingsFolder(char* out, size_t size) {
  if (!out || !size) return;
  const char* config = ZephHostConfigPath();
  if (!config || !*config) {
    std::snprintf(out, size, "Configs");
    return;
  }
  const char* slash = std::strrchr(config, '/');
  if (!slash)
    std::snprintf(out, size, ".");
  else if (slash == config)
    std::snprintf(out, size, "/");
  else
    std::snprintf(out, size, "%.*s", int(slash - config), config);
}
bool ZephHostModalOverlayOpen() { return s_host.overlay_modal && *s_host.overlay_modal; }

void ZephHostMarkConfigDirty() {
  if (s_host.config_dirty) *s_host.config_dirty = true;
}

// A host callback gets the mode unclamped and takes over the whole change. Only the fallback
// clamps, so 5 is stored as 2, and marks the config itself.
void ZephHostSetFullscreen(int mode) {
  if (s_host.set_fullscreen) {
    s_host.set_fullscreen(mode);
    return;
  }
  g_config.fullscreen = static_cast<uint8_t>(clamp_mode(mode));
  ZephHostMarkConfigDirty();
}

void ZephHostSetVsync(int mode) {
  if (s_host.set_vsync) {
    s_host.set_vsync(mode);
    return;
  }
  g_config.vsync = static_cast<uint8_t>(clamp_mode(mode));
  ZephHostMarkConfigDirty();
}
int ZephHostVsync() { return s_host.get_vsync ? s_host.get_vsync() : g_config.vsync; }

void ZephHostSetTripleBuffering(int on) {
  if (s_host.set_triple_buffering) {
    s_host.set_triple_buffering(on);
    return;
  }
  g_config.triple_buffering = on != 0;
  ZephHostMarkConfigDirty();
}
int ZephHostTripleBuffering() {
  return s_host.get_triple_buffering ? s_host.get_triple_buffering() : g_config.triple_buffering;
}

void ZephHostSetWindowScale(int scale) {
  if (s_host.set_window_scale) {
    s_host.set_window_scale(scale);
    return;
  }
  // A scale outside 1 to 10, or a request made in fullscreen, leaves the stored scale as it was.
  if (scale >= 1 && scale <= 10 && !g_config.fullscreen) g_config.window_scale = static_cast<uint8_t>(scale);
  ZephHostMarkConfigDirty();
}
int ZephHostWindowScale() { return s_host.get_window_scale ? s_host.get_window_scale() : g_config.window_scale; }
void ZephHostChangeWindowScale(int delta) {
  if (s_host.change_window_scale) {
    s_host.change_window_scale(delta);
    return;
  }
  // Range checks are left to the setter: without host callbacks, 10 plus 1 is refused and the
  // scale stays 10.
  ZephHostSetWindowScale(ZephHostWindowScale() + delta);
}

void ZephHostApplyAudioSettings(bool reopen) {
  if (s_host.apply_audio_settings) {
    s_host.apply_audio_settings(reopen ? 1 : 0);
    return;
  }
  // Without a callback there is no device to reopen here, so only the volume is brought into 0 to
  // 100.
  g_config.volume = g_config.volume < 0 ? 0 : g_config.volume > 100 ? 100 : g_config.volume;
  ZephHostMarkConfigDirty();
}

void ZephHostSetGuestInputSuppressed(bool on) {
  if (s_host.set_guest_input_suppressed) s_host.set_guest_input_suppressed(on ? 1 : 0);
}

void ZephHostRestoreDesktopModeForExit() {
  if (s_host.restore_desktop_mode_for_exit) s_host.restore_desktop_mode_for_exit();
}

void ZephHostRequestExit() {
  if (s_host.request_exit) {
    s_host.request_exit();
    return;
  }
  // Falls back to SDL's own quit event, so the exit happens when the event loop reads it and not
  // inside this call.
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

bool ZephHostRelaunch(int argc, const char* const* args) {
  // Only a result of exactly 1 counts as success; a missing callback gives false.
  return s_host.relaunch && s_host.relaunch(argc, args) == 1;
}
