// Connects the desktop host to the game layer. Only a process entry that
// runs the desktop host includes this: it names the host's functions, which
// brings them into the program.
#pragma once

#include "game/zeph_host.h"
#include "host/host_desktop.h"
#include "host/host_main.h"
#include "host/renderer.h"

inline void ZephConnectDesktopHost() {
  ZephSetHostCalls({zovororovu_desktop_request_clock_reset, zovororovu_desktop_set_widescreen,
                    zovororovu_desktop_frame_width, &g_window, &g_config_dirty});
}
