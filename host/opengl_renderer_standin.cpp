// Stand-in for the OpenGL renderer until it lands: it keeps the game's
// viewport hook for the renderer to call; nothing is drawn.
#include "host/desktop_game.h"
#include "host/host_neighbours.h"

namespace {
HostViewportHook s_viewport_hook;
}

void zovororovu_opengl_set_viewport(HostViewportHook hook) { s_viewport_hook = hook; }
