// The host calls of the game layer. The main loop's exported functions are
// taken when the executable has them (a runtime without the main loop, as
// in the tests, has none: nothing to reset or write then).
#include <SDL.h>

#include "game/zeph_host.h"
#include "host/halvard_config.h"

void zovororovu_desktop_request_clock_reset() __attribute__((weak));
void zovororovu_desktop_set_widescreen(int on) __attribute__((weak));
int zovororovu_desktop_frame_width() __attribute__((weak));
// The host's window and its settings-changed flag, when the host runs.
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
