// The game's start-up with the expected ROM digests taken from the
// environment (ARDENFALL_TEST_SHA256, ARDENFALL_TEST_CRC32), so the identity
// check can be run end to end against a fixture ROM; ARDENFALL_TEST_NO_GAME_INFO
// drops the runtime record to show the descriptor check;
// ARDENFALL_TEST_OFFER (words "rewind", "msu1", "shader") offers those
// settings as a game may; ARDENFALL_TEST_SYSTEM (a system name such as
// "PLAYSTATION") and ARDENFALL_TEST_KEYBINDS (a binding file's path), applied
// after the game's own launcher hook, open the launcher on another system's
// profile. The text-translation plugin is registered as the game
// registers it.
#include <cstdlib>
#include <cstring>

#include "game/zeph_game.h"
#include "game/zeph_host_connect.h"
#include "game/zeph_translation.h"
#include "host/host_main.h"
#include "host/launcher_ng_capi.h"

namespace {

void (*s_game_configure)(VantraLauncherCGameInfo*) = nullptr;

void configure_launcher(VantraLauncherCGameInfo* info) {
  if (s_game_configure) s_game_configure(info);
  if (const char* system = getenv("ARDENFALL_TEST_SYSTEM")) info->system_name = system;
  if (const char* keybinds = getenv("ARDENFALL_TEST_KEYBINDS")) info->keybinds_path = keybinds;
}

}  // namespace

int main(int argc, char** argv) {
  static DesktopGameDescriptor game = kGameHost;
  game.rom_sha256 = getenv("ARDENFALL_TEST_SHA256");
  game.rom_crc32 = getenv("ARDENFALL_TEST_CRC32");
  if (getenv("ARDENFALL_TEST_NO_GAME_INFO")) game.game_info = nullptr;
  if (const char* offer = getenv("ARDENFALL_TEST_OFFER")) {
    game.offer_rewind = strstr(offer, "rewind") != nullptr;
    game.offer_msu1 = strstr(offer, "msu1") != nullptr;
    game.offer_shader = strstr(offer, "shader") != nullptr;
  }
  s_game_configure = game.configure_launcher;
  game.configure_launcher = configure_launcher;
  // The game's own plugin, as its process entry registers it.
  ZephRegisterTextTranslation();
  ZephInstallDesktopLinks();
  return zovororovu_desktop_main(&game, argc, argv);
}
