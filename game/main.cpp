// Process entry of the game.
#include <cstdlib>
#include <cstring>

#include "game/custom_music.h"
#include "game/zeph_export.h"
#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "host/host_main.h"
#ifdef ARDENFALL_LEND_NETPLAY
#include "host/host_launcher_bridge.h"
#include "netplay/net_backend.h"

namespace {

// Only the rebuilt game, which can play a match, lends the launcher the
// netplay backend; the setup build keeps the netplay pages closed.
void configure_launcher(VantraLauncherCGameInfo* info) {
  if (kGameHost.configure_launcher) kGameHost.configure_launcher(info);
  vnet::net_backend_lend(info, kGameHost.game_id, HostSetLobbyModSet);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  setenv("__GL_YIELD", "USLEEP", 0);
  ZephExportOptionsToEnv(argc, argv);
  ZephConnectDesktopHost();
  ZephRegisterLauncherSpcJukebox();
  atexit(ZephCustomMusicShutdown);
#ifdef ARDENFALL_LEND_NETPLAY
  static DesktopGameDescriptor game = kGameHost;
  game.configure_launcher = configure_launcher;
  return zovororovu_desktop_main(&game, argc, argv);
#else
  return zovororovu_desktop_main(&kGameHost, argc, argv);
#endif
}
