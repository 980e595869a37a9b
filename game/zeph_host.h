// What the game layer asks of the desktop host while the game runs. The
// process entry connects the host (ZephConnectDesktopHost in
// game/zeph_host_connect.h); a program of the runtime without the desktop
// host (tests, benchmarks) leaves it unconnected and the calls do nothing.
#pragma once

struct SDL_Window;

struct ZephHostCalls {
  void (*request_clock_reset)();
  void (*set_widescreen)(int on);  // writes config.ini at once
  int (*frame_width)();
  SDL_Window** window;  // the game window, null until it is open
  bool* config_dirty;   // config.ini is written at exit when set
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
// The host's current frame width (0 when the host cannot tell).
int ZephHostFrameWidth();
