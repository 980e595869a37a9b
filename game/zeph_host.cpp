// The host calls of the game layer. The desktop host's functions and state
// are taken when the program carries the host's main loop; a program of the
// runtime without it (tests, benchmarks) has nothing to reset or write, and
// linking the host in would need a SnesInit it does not have.
#include <SDL.h>

#include "game/zeph_host.h"
#include "host/halvard_config.h"
#include "host/host_desktop.h"

#pragma weak zovororovu_desktop_request_clock_reset
#pragma weak zovororovu_desktop_set_widescreen
#pragma weak zovororovu_desktop_frame_width
extern SDL_Window* g_window __attribute__((weak));
extern bool g_config_dirty __attribute__((weak));

void ZephRequestClockReset() {
  if (zovororovu_desktop_request_clock_reset) zovororovu_desktop_request_clock_reset();
}

void ZephHostSetWidescreen(bool on) {
  g_config.widescreen = on;
  if (&g_config_dirty) g_config_dirty = true;
  if (zovororovu_desktop_set_widescreen) zovororovu_desktop_set_widescreen(on ? 1 : 0);
}

bool ZephHostWindowExists() { return &g_window && g_window; }

void ZephHideHostWindow() {
  if (ZephHostWindowExists()) SDL_HideWindow(g_window);
}

int ZephHostFrameWidth() { return zovororovu_desktop_frame_width ? zovororovu_desktop_frame_width() : 0; }
