// launcher-window.ini as the launcher entry reads it.
#include <unistd.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_entry.h"

// Stores the input beside a config path that is only named, asks for the window size, and traps
// unless both sides lie within 200 to 16384. The same bytes then go to the dimension parser alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/window-ini-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  std::string path = dir + "/launcher-window.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string config = dir + "/config.ini";
  VantraLauncherCGameInfo gi;
  std::memset(&gi, 0, sizeof gi);
  gi.config_path = config.c_str();
  int w = 0, h = 0;
  launcher_window_size_from_ini(&gi, &w, &h);
  if (w < 200 || w > 16384 || h < 200 || h > 16384) __builtin_trap();
  // The input has no terminator; the string adds one for the C-style parser.
  std::string text(reinterpret_cast<const char*>(data), size);
  launcher_window_dimension(text.c_str());
  return 0;
}
