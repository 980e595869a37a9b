// Process entry of the game.
#include <cstdlib>
#include <cstring>

#include "game/custom_music.h"
#include "game/zeph_export.h"
#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "host/host_main.h"

int main(int argc, char** argv) {
  setenv("__GL_YIELD", "USLEEP", 0);
  ZephExportOptionsToEnv(argc, argv);
  ZephConnectDesktopHost();
  ZephRegisterLauncherSpcJukebox();
  atexit(ZephCustomMusicShutdown);
  return zovororovu_desktop_main(&kGameHost, argc, argv);
}
