// What the game layer asks of the desktop host while the game runs. The
// process entry connects the host (ZephConnectDesktopHost in
// game/zeph_host_connect.h); a program of the runtime without the desktop
// host (tests, benchmarks) leaves it unconnected and the calls do nothing,
// or change only g_config where a setting lives there.
#pragma once

#include <cstddef>

struct SDL_Window;

struct ZephHostCalls {
  void (*request_clock_reset)();
  void (*set_widescreen)(int on);  // writes config.ini at once
  int (*frame_width)();
  SDL_Window** window;  // the game window, null until it is open
  bool* config_dirty;   // config.ini is written at exit when set
  // The menus' settings of the host, its exits and its state.
  int (*frame_height)();
  void (*set_fullscreen)(int mode);
  void (*set_vsync)(int mode);
  int (*get_vsync)();
  void (*set_triple_buffering)(int on);
  int (*get_triple_buffering)();
  int (*set_window_scale)(int scale);
  int (*get_window_scale)();
  void (*change_window_scale)(int delta);
  void (*apply_audio_settings)(int reopen);
  void (*set_guest_input_suppressed)(int on);
  void (*restore_desktop_mode_for_exit)();
  void (*request_exit)();
  int (*relaunch)(int argc, const char* const* args);
  const char* (*config_path)();  // the configuration file named on the command line, or null
  bool* overlay_modal;           // a modal overlay of the host runs
};
void ZephSetHostCalls(const ZephHostCalls& calls);

// The pacing clock restarts at the next loop iteration (after out-of-frame
// work such as a jukebox song or a state load).
void ZephRequestClockReset();
// Widescreen on or off in config.ini.
void ZephHostSetWidescreen(bool on);
// Whether the game window exists, and hides it (export runs).
bool ZephHostWindowExists();
void ZephHideHostWindow();
// The game window, or null.
SDL_Window* ZephHostWindow();
// The host's current frame size (0 when the host cannot tell).
int ZephHostFrameWidth();
int ZephHostFrameHeight();
// The configuration file named on the command line, or null for the
// default Configs/config.ini.
const char* ZephHostConfigPath();
// The folder of the game's own settings files: "Configs" (relative to the
// working folder), or the folder of a configuration file named on the
// command line, so that the working folder is then left alone.
void ZephHostSettingsFolder(char* out, size_t size);
// A modal overlay of the host (rewind filmstrip, save-state browser,
// in-game launcher) runs and takes every event itself.
bool ZephHostModalOverlayOpen();
// config.ini is written when the main loop ends.
void ZephHostMarkConfigDirty();

// The menus' settings of the host (each marks config.ini for writing).
void ZephHostSetFullscreen(int mode);
void ZephHostSetVsync(int mode);
int ZephHostVsync();
void ZephHostSetTripleBuffering(int on);
int ZephHostTripleBuffering();
void ZephHostSetWindowScale(int scale);
int ZephHostWindowScale();  // the configured scale when the host has none
void ZephHostChangeWindowScale(int delta);
void ZephHostApplyAudioSettings(bool reopen);
// The game gets no buttons while on; held ones stay masked until released.
void ZephHostSetGuestInputSuppressed(bool on);
// Leaves fullscreen before the process ends.
void ZephHostRestoreDesktopModeForExit();
// Ends the main loop like closing the window.
void ZephHostRequestExit();
// Starts this executable again with `args`; false when it did not start.
bool ZephHostRelaunch(int argc, const char* const* args);
