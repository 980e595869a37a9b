#include "host/host_paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "execution/generated_program.h"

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

// The anchored player folder with its trailing '/', "" until anchored.
char s_player_dir[kPathSize];

void set_player_dir(const char* dir) {
  size_t n = strlen(dir);
  if (n + 2 > sizeof s_player_dir) return;
  memcpy(s_player_dir, dir, n + 1);
  if (n == 0 || dir[n - 1] != '/') strcat(s_player_dir, "/");
}

bool is_dir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The folder the record beside the executable names: absolute, one line,
// no control characters, an existing folder. "" when there is none.
std::string recorded_player_dir(const char* exe_folder) {
  std::string record = std::string(exe_folder) + kPlayerFolderRecord;
  size_t size = 0;
  uint8_t* data = ReadWholeFile(record.c_str(), &size, 4096);
  if (!data) return "";
  std::string text(reinterpret_cast<char*>(data), size);
  free(data);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  bool sound = !text.empty() && text[0] == '/' && text.size() < kPathSize - 2;
  for (unsigned char c : text) sound = sound && c >= 0x20 && c != 0x7F;
  struct stat st;
  if (!sound || stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "[Launcher] %s does not name a folder; it is not used.\n", record.c_str());
    return "";
  }
  return text;
}

// Moves `from` into `to`: folders entry by entry, a file or link whose name
// is free by a rename. Where the player's folder already has one, the
// player's stays and the moved one is kept beside it as "<name>.from-build".
// Counts what moved; what cannot move stays where it was.
void move_entry(const std::string& from, const std::string& to, int* moved, int* kept) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (!exists(to) && mkdir(to.c_str(), st.st_mode & 07777) != 0) {
      fprintf(stderr, "[Launcher] could not make %s: %s\n", to.c_str(), strerror(errno));
      ++*kept;
      return;
    }
    if (!is_dir(to)) {
      move_entry(from, to + ".from-build", moved, kept);
      return;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(from.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    for (const std::string& n : names) move_entry(from + "/" + n, to + "/" + n, moved, kept);
    rmdir(from.c_str());  // left when something in it could not move
    return;
  }
  std::string target = to;
  if (exists(target)) {
    target = to + ".from-build";
    for (int i = 2; exists(target) && i < 100; ++i) target = to + ".from-build." + std::to_string(i);
    fprintf(stderr, "[Launcher] %s is also in the player's folder: the one from the build folder is kept as %s\n",
            to.c_str(), target.c_str());
  }
  if (rename(from.c_str(), target.c_str()) == 0) {
    ++*moved;
  } else {
    fprintf(stderr, "[Launcher] could not move %s to %s: %s\n", from.c_str(), target.c_str(), strerror(errno));
    ++*kept;
  }
}

// The player's files a rebuilt game left beside itself before it had a
// player folder of its own.
void move_player_files(const char* exe_folder, const std::string& player) {
  // mods/ of a build folder is the mods library's own: only the mods root moves.
  static const char* const kEntries[] = {"Configs", "saves", "Extract", "soundtracks", "mods/preloaded"};
  int moved = 0, kept = 0;
  for (const char* e : kEntries) {
    std::string from = std::string(exe_folder) + e;
    if (!exists(from)) continue;
    if (std::strchr(e, '/')) mkdir((player + "/mods").c_str(), 0755);
    move_entry(from, player + "/" + e, &moved, &kept);
  }
  if (moved || kept)
    fprintf(stderr, "[Launcher] Moved %d of the player's files from '%s' to the player's folder '%s'%s.\n", moved,
            exe_folder, player.c_str(), kept ? " (some could not move and stay where they were)" : "");
}

// The source tree that the CMake build folder `folder` (with its trailing
// '/') was configured from, as its cache names it: an absolute path of an
// existing folder on one line. "" when `folder` is no build folder.
std::string cmake_source_dir(const char* folder) {
  std::string cache = std::string(folder) + "CMakeCache.txt";
  size_t size = 0;
  uint8_t* data = ReadWholeFile(cache.c_str(), &size, 16u << 20);
  if (!data) return "";
  std::string text(reinterpret_cast<char*>(data), size);
  free(data);
  static const char kKey[] = "\nCMAKE_HOME_DIRECTORY:INTERNAL=";
  size_t at = text.find(kKey);
  if (at == std::string::npos) return "";
  at += sizeof kKey - 1;
  size_t end = text.find('\n', at);
  std::string dir = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (!dir.empty() && dir.back() == '\r') dir.pop_back();
  bool sound = !dir.empty() && dir[0] == '/' && dir.size() < kPathSize - 32;
  for (unsigned char c : dir) sound = sound && c >= 0x20 && c != 0x7F;
  if (!sound || !is_dir(dir)) return "";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// A rebuilt game in a CMake build folder with no record beside it (built by
// hand, or never started through the setup build): the setup build's folder
// of its source tree, made when missing, so its files still never live in
// the build folder. "" for anything else, which keeps its own folder.
std::string default_player_dir(const char* exe_folder) {
  if (!zovororovu_generated_rom()) return "";
  std::string source = cmake_source_dir(exe_folder);
  if (source.empty()) return "";
  std::string player = source + "/" + kSetupBuildFolder;
  if (!is_dir(player) && mkdir(player.c_str(), 0755) != 0) {
    fprintf(stderr, "[Launcher] could not make the player's folder %s: %s\n", player.c_str(), strerror(errno));
    return "";
  }
  fprintf(stderr, "[Launcher] No usable %s record beside the game: the player's folder is the setup build's, '%s'.\n",
          kPlayerFolderRecord, player.c_str());
  return player;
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

int zovororovu_anchor_to_player_dir() {
  char dir[kPathSize];
  exe_dir(dir, sizeof dir);
  if (dir_unknown(dir)) return 0;
  std::string player = recorded_player_dir(dir);
  if (player.empty()) player = default_player_dir(dir);
  if (!player.empty()) {
    char a[PATH_MAX], b[PATH_MAX];
    bool same = realpath(player.c_str(), a) && realpath(dir, b) && strcmp(a, b) == 0;
    if (!same) move_player_files(dir, player);
    if (chdir(player.c_str()) == 0) {
      set_player_dir(player.c_str());
      fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", s_player_dir);
      return 1;
    }
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", player.c_str());
  }
  return zovororovu_anchor_to_exe_dir();
}

int zovororovu_player_dir_path(const char* relative, char* out, size_t size) {
  if (!relative || !out || size == 0) return 0;
  // No anchor taken (the executable's folder declined or unknown): the
  // player's files stay in the current directory, never beside the executable.
  if (!s_player_dir[0]) {
    int n = snprintf(out, size, "%s", relative);
    if (n < 0 || (size_t)n >= size) {
      out[0] = '\0';
      return 0;
    }
    return 1;
  }
  int n = snprintf(out, size, "%s%s", s_player_dir, relative);
  if (n < 0 || (size_t)n >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int zovororovu_write_player_folder_record(const char* game_exe) {
  if (!game_exe || !*game_exe) return 0;
  std::string folder = s_player_dir;
  if (folder.empty()) {
    char cwd[kPathSize];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    folder = cwd;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string exe = game_exe;
  size_t cut = exe.rfind('/');
  std::string record = (cut == std::string::npos ? std::string() : exe.substr(0, cut + 1)) + kPlayerFolderRecord;
  std::string text = folder + "\n";
  if (WriteFileAtomic(record.c_str(), text.data(), text.size())) return 1;
  fprintf(stderr, "[Launcher] could not write %s: %s\n", record.c_str(), strerror(errno));
  return 0;
}

int zovororovu_anchor_to_exe_dir() {
  char dir[kPathSize];
  exe_dir(dir, sizeof dir);
  if (dir_unknown(dir)) return 0;
  char probe[kPathSize];
  int n = snprintf(probe, sizeof probe, "%s.zovororovu_write_probe", dir);
  // A file of our own made beside nothing that was there: a link planted at
  // the probe's name is never followed.
  char made[kPathSize + 64];  // the probe's name and a temporary's tag and random part
  const int fd = n >= 0 && (size_t)n < sizeof probe ? CreateAtomicTemporary(probe, made, sizeof made) : -1;
  if (fd < 0) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in "
            "the current directory.\n",
            dir);
    return 0;
  }
  close(fd);
  unlink(made);
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  set_player_dir(dir);
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

int MkDir(const char* path) { return mkdir(path, 0755); }
