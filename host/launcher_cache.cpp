#include <cstdio>
#include <cstring>

#include "host/host_paths.h"
#include "host/launcher.h"

namespace {

void cache_path(char* out, size_t size) {
  if (!zovororovu_exe_dir_path("Configs/rom.cfg", out, size)) snprintf(out, size, "Configs/rom.cfg");
}

}  // namespace

int zovororovu_rom_cache_read(char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  char path[512];
  cache_path(path, sizeof path);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  if (!fgets(out, (int)(out_size > 0x7FFFFFFF ? 0x7FFFFFFF : out_size), f)) out[0] = '\0';
  fclose(f);
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = '\0';
  return n > 0;
}

int zovororovu_rom_cache_write(const char* rom) {
  if (!rom || !*rom) return 0;
  // The file holds one line: a path with a line break would come back as
  // another path.
  if (strpbrk(rom, "\r\n")) return 0;
  char path[512], tmp[520];
  cache_path(path, sizeof path);
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  // Published by rename so an interrupted write never loses the old path.
  FILE* f = fopen(tmp, "w");
  if (!f) return 0;
  bool ok = fprintf(f, "%s\n", rom) > 0;
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok || rename(tmp, path) != 0) {
    remove(tmp);
    return 0;
  }
  return 1;
}
