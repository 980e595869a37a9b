#include "host/host_paths.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPathSize = 1024;

// Executable directory with its separator, or "./" when unknown.
void exe_dir(char* out, size_t size) {
  char path[kPathSize];
  snprintf(out, size, "./");
  if (!zovororovu_exe_path(path, sizeof path)) return;
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  if (!cut) return;
  cut[1] = '\0';
  if (strlen(path) < size) memcpy(out, path, strlen(path) + 1);
}

bool dir_unknown(const char* dir) {
  return dir[0] == '.' && (dir[1] == '/' || dir[1] == '\\' || dir[1] == '\0');
}

}  // namespace

int zovororovu_exe_path(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  const char* appimage = getenv("APPIMAGE");
  if (appimage && *appimage) {
    size_t n = strlen(appimage);
    if (n >= size) return 0;
    memcpy(out, appimage, n + 1);
    return 1;
  }
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return 1;
}

int zovororovu_exe_basename(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  char path[kPathSize];
  if (!zovororovu_exe_path(path, sizeof path)) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  size_t n = strlen(name);
  if (n > 4 && strcasecmp(name + n - 4, ".exe") == 0) n -= 4;
  if (n == 0 || n >= size) return 0;
  memcpy(out, name, n);
  out[n] = '\0';
  return 1;
}

int zovororovu_exe_dir_path(const char* relative, char* out, size_t size) {
  if (!relative || !out || size == 0) return 0;
  char dir[kPathSize];
  exe_dir(dir, sizeof dir);
  if (dir_unknown(dir)) return 0;
  int n = snprintf(out, size, "%s%s", dir, relative);
  if (n < 0 || (size_t)n >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int zovororovu_abspath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out || size == 0) return 0;
  if (path[0] == '/') {
    size_t n = strlen(path);
    if (n >= size) return 0;
    memcpy(out, path, n + 1);
    return 1;
  }
  char cwd[kPathSize];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  int n = snprintf(out, size, "%s/%s", cwd, path);
  if (n < 0 || (size_t)n >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int zovororovu_anchor_to_exe_dir() {
  char dir[kPathSize];
  exe_dir(dir, sizeof dir);
  if (dir_unknown(dir)) return 0;
  char probe[kPathSize];
  int n = snprintf(probe, sizeof probe, "%s.zovororovu_write_probe", dir);
  FILE* f = nullptr;
  if (n >= 0 && (size_t)n < sizeof probe) f = fopen(probe, "w");
  if (!f) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in "
            "the current directory.\n",
            dir);
    return 0;
  }
  fclose(f);
  remove(probe);
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

int MkDir(const char* path) { return mkdir(path, 0755); }
