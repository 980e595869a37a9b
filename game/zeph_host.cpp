// The host calls of the game layer.
#include <SDL.h>

#include "game/zeph_host.h"
#include "host/halvard_config.h"

namespace {
ZephHostCalls s_host = {};
}  // namespace

void ZephSetHostCalls(const ZephHostCalls& calls) { s_host = calls; }

void ZephRequestClockReset() {
  if (s_host.request_clock_reset) s_host.request_clock_reset();
}

void ZephHostSetWidescreen(bool on) {
  g_config.widescreen = on;
  if (s_host.config_dirty) *s_host.config_dirty = true;
  if (s_host.set_widescreen) s_host.set_widescreen(on ? 1 : 0);
}

bool ZephHostWindowExists() { return s_host.window && *s_host.window; }

void ZephHideHostWindow() {
  if (ZephHostWindowExists()) SDL_HideWindow(*s_host.window);
}

int ZephHostFrameWidth() { return s_host.frame_width ? s_host.frame_width() : 0; }
