// The game's start-up with the expected ROM digests taken from the
// environment (ARDENFALL_TEST_SHA256, ARDENFALL_TEST_CRC32), so the identity
// check can be run end to end against a fixture ROM; ARDENFALL_TEST_NO_GAME_INFO
// drops the runtime record to show the descriptor check;
// ARDENFALL_TEST_OFFER (words "rewind", "msu1", "shader") offers those
// settings as a game may.
#include <cstdlib>
#include <cstring>

#include "game/zeph_game.h"
#include "host/host_main.h"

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
  return zovororovu_desktop_main(&game, argc, argv);
}
