// Configs/keybinds.ini as the game reads it: every binding read lies in SDL's
// scancode range, and what the game writes back reads the same again.
#include <SDL.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/game-keybinds-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    mkdir((d + "/Configs").c_str(), 0777);
    std::freopen("/dev/null", "w", stdout);
    return d;
  }();
  std::string path = dir + "/Configs/keybinds.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string program = dir + "/game";
  keybinds_init(program.c_str());
  int32_t before[kKeybindPlayers][kKeybindButtons];
  std::memcpy(before, keybinds_get(), sizeof before);
  for (int p = 0; p < kKeybindPlayers; ++p)
    for (int b = 0; b < kKeybindButtons; ++b)
      if (before[p][b] < 0 || before[p][b] >= SDL_NUM_SCANCODES) std::abort();
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[size % SDL_NUM_SCANCODES] = 1;
  for (int p = 0; p <= 9; ++p) (void)keybinds_read_player_runner(keys, p);
  // Written and read again (for some inputs: a write is synced to disk): the
  // same table (a key SDL names differently than it reads may come back
  // unbound, never as another key).
  if (size % 8 != 0) return 0;
  keybinds_save();
  keybinds_init(program.c_str());
  for (int p = 0; p < kKeybindPlayers; ++p)
    for (int b = 0; b < kKeybindButtons; ++b) {
      int32_t now = keybinds_get()[p][b];
      if (now != before[p][b] && now != 0) std::abort();
    }
  return 0;
}
