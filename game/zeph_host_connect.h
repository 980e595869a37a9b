// Connects the desktop host to the game layer. Only a process entry that
// runs the desktop host includes this: it names the host's functions, which
// brings them into the program.
#pragma once

#include "game/zeph_host.h"
#include "game/zeph_translation.h"
#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_relaunch.h"
#include "host/renderer.h"
#include "overlay/runtime_overlay_host.h"

// Fills the tables through which the host and the floors below reach the
// launcher, the mods and the rebuild host.
void ZephInstallDesktopLinks();

inline void ZephConnectDesktopHost() {
  ZephInstallDesktopLinks();
  ZephHostCalls c = {};
  c.request_clock_reset = zovororovu_desktop_request_clock_reset;
  c.set_widescreen = zovororovu_desktop_set_widescreen;
  c.frame_width = zovororovu_desktop_frame_width;
  c.window = &g_window;
  c.config_dirty = &g_config_dirty;
  c.frame_height = zovororovu_desktop_frame_height;
  c.set_fullscreen = zovororovu_set_fullscreen;
  c.set_vsync = zovororovu_set_vsync;
  c.get_vsync = zovororovu_get_vsync;
  c.set_triple_buffering = zovororovu_set_triple_buffering;
  c.get_triple_buffering = zovororovu_get_triple_buffering;
  c.set_window_scale = zovororovu_set_window_scale;
  c.get_window_scale = zovororovu_get_window_scale;
  c.change_window_scale = ChangeWindowScale;
  c.apply_audio_settings = zovororovu_apply_audio_settings;
  c.set_guest_input_suppressed = zovororovu_desktop_set_guest_input_suppressed;
  c.restore_desktop_mode_for_exit = zovororovu_restore_desktop_mode_for_exit;
  c.request_exit = zovororovu_request_exit;
  c.relaunch = zovororovu_host_relaunch;
  c.config_path = HostActiveConfigPath;
  c.overlay_modal = &g_overlay_modal;
  ZephSetHostCalls(c);
  RuntimeOverlayConnectHost();
  // The game's own trusted plugin, before the mod runtime starts.
  ZephRegisterTextTranslation();
}
