// Process entry of the game.
#include <cstdlib>
#include <cstring>

#include "game/custom_music.h"
#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "host/host_main.h"

int main(int argc, char** argv) {
  setenv("__GL_YIELD", "USLEEP", 0);
  static const char* const kExports[4][2] = {
      {"--export-maps", "ZEPH_EXPORT_ALL_MAPS"},
      {"--export-music", "ZEPH_EXPORT_ALL_MUSIC"},
      {"--export-sfx", "ZEPH_EXPORT_ALL_SFX"},
      {"--export-spc", "ZEPH_EXPORT_ALL_SPC"},
  };
  static char no_launcher[] = "--no-launcher";
  for (const auto& e : kExports) {
    for (int i = 1; i < argc; ++i) {
      if (argv[i] && !strcmp(argv[i], e[0])) {
        setenv(e[1], "1", 1);
        argv[i] = no_launcher;
        break;
      }
    }
  }
  ZephConnectDesktopHost();
  ZephRegisterLauncherSpcJukebox();
  atexit(ZephCustomMusicShutdown);
  return zovororovu_desktop_main(&kGameHost, argc, argv);
}
