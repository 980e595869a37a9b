#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_paths.h"
#include "host/launcher.h"
#include "common/settings_lines.h"
#include "common/util.h"

namespace {

void cache_path(char* out, size_t size) {
  if (!zovororovu_player_dir_path("Configs/rom.cfg", out, size)) snprintf(out, size, "Configs/rom.cfg");
}

}  // namespace

int zovororovu_rom_cache_read(char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  char path[512];
  cache_path(path, sizeof path);
  size_t size = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(path, &size, kMaxSettingsFileBytes));
  if (!text) return 0;
  // A byte-order mark an editor added is no part of the path.
  const size_t bom = SettingsBomLength(text, size);
  size_t n = 0;
  while (bom + n < size && text[bom + n] != '\n') ++n;
  while (n > 0 && text[bom + n - 1] == '\r') --n;
  // A path that does not fit is not cut into another one.
  const bool fits = n < out_size && memchr(text + bom, '\0', n) == nullptr;
  if (fits) {
    memcpy(out, text + bom, n);
    out[n] = '\0';
  } else {
    fprintf(stderr, "[Launcher] Ignoring %s: its path is too long (%zu characters, at most %zu) or damaged\n",
            path, n, out_size - 1);
  }
  free(text);
  return fits && n > 0;
}

int zovororovu_rom_cache_write(const char* rom) {
  if (!rom || !*rom) return 0;
  // The file holds one line: a path with a line break would come back as
  // another path.
  if (strpbrk(rom, "\r\n")) return 0;
  // Only a ROM file is remembered: a folder would fail every later start.
  if (!IsRegularFile(rom)) return 0;
  char path[512];
  cache_path(path, sizeof path);
  const std::string line = std::string(rom) + "\n";
  return WriteFileAtomic(path, line.data(), line.size()) ? 1 : 0;
}
