// Configs/keybinds.ini as the launcher reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/keybinds.h"

// Writes the input to a file in a folder made once per process, resets the bindings, loads them
// through a path beside Configs, and reads one player against a key state with a single key down.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/keybinds-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string c = d + "/Configs";
    mkdir(c.c_str(), 0777);
    return d;
  }();
  std::string path = dir + "/Configs/keybinds.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  vantraui_keybinds_reset_for_test();
  std::string hint = dir + "/x";
  vantraui_keybinds_init(hint.c_str());
  uint8_t state[512] = {};
  state[40] = 1;
  // The player number runs from 0 to 9.
  vantraui_keybinds_read_player(state, int(size % 10));
  return 0;
}
