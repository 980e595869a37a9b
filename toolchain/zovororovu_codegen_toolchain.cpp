// The build toolchain: a portable cmake/clang pack found in the places it is
// installed to (or tools on PATH), put first on PATH for every child, and
// installed from a picked zip or the latest release's download.
#include <archive.h>
#include <fcntl.h>
#include <archive_entry.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "common/util.h"
#include "toolchain/dunmark_release.h"
#include "toolchain/zovororovu_codegen_internal.h"

// Looks for a folder with bin/cmake, publishes it through g_toolchain_root, PATH and
// DUNMARK_TOOLCHAIN_DIR, and falls back to system tools for what it lacks. resolve_tools is the
// centre: it clears the root, searches again, activates what it found, then fills g_cmake and
// g_python. host_ensure_toolchain_with_progress resolves first, installs into the first cache base
// if needed, and resolves again so the globals name the new pack. Helper programs run through
// run_quiet with the current environment, so activation must precede a child that needs the pack.
// The globals have no lock, so calls must not overlap across threads.
extern char** environ;

namespace cgh {

// Empty means no pack is in use; resolve_tools_with then goes straight to the environment and
// PATH.
char g_toolchain_root[1100];
// Holds either a full path or the bare command name "cmake", so whoever runs it must allow a PATH
// lookup.
char g_cmake[512];
char g_python[512];

// Returns the child's exit code, with 1 also standing for a failed spawn or a failed wait, so
// callers can tell success from failure but not why it failed.
int run_quiet(const char* const* argv, bool keep_stderr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for a bare argv[0], and environ carries earlier setenv calls into
  // the child; this is how an activated pack reaches it.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return 1;
  int code = wait_child(pid);
  return code < 0 ? 1 : code;
}

bool shell_has(const char* name) {
  // The name travels as an argument, never inside the script.
  const char* argv[] = {"/bin/sh", "-c", "command -v \"$1\" >/dev/null 2>&1", "sh", name, nullptr};
  return run_quiet(argv, false) == 0;
}

// Gives the exit code, 1 for a child ended by a signal, or -1 when waitpid itself fails.
int wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    // A signal handled by this process can interrupt the wait; giving up here would leave the
    // child unreaped and its result lost.
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

}  // namespace cgh

using namespace cgh;

namespace {

// The tools one pack (or the system) gives: 1, or 0 with the reason.
int resolve_tools_with(const char* pack, char* cmake, size_t cmake_size, char* python, size_t python_size,
                       char* message, size_t size) {
  // Emptied first because the later steps read an empty string as "the pack did not supply this
  // tool".
  cmake[0] = python[0] = '\0';
  char path[1100];
  if (present(pack)) {
    if (pack_tool(pack, "cmake", path, sizeof path)) copy(cmake, cmake_size, path);
    static const char* const kPython[] = {"python/bin/python3", "python/python", "python/python3"};
    for (const char* p : kPython) {
      if (join(path, sizeof path, pack, p) && is_regular_file(path)) {
        copy(python, python_size, path);
        break;
      }
    }
  }
  // The pack wins over the CMAKE variable, and that wins over PATH. The same order holds for
  // Python below, so a pack without Python can still be completed by the system.
  if (!cmake[0]) {
    const char* env = std::getenv("CMAKE");
    if (present(env) && is_regular_file(env))
      copy(cmake, cmake_size, env);
    else if (shell_has("cmake"))
      copy(cmake, cmake_size, "cmake");
    else {
      copy(message, size, "cmake was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  if (!python[0]) {
    const char* env = std::getenv("PYTHON");
    if (present(env) && is_regular_file(env))
      copy(python, python_size, env);
    else if (shell_has("python3"))
      copy(python, python_size, "python3");
    else if (shell_has("python"))
      copy(python, python_size, "python");
    else {
      copy(message, size, "python3 was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  // The compiler is checked for but not returned: no path is handed back, so a build has to find
  // it through PATH.
  if (present(pack) && pack_tool(pack, "clang", path, sizeof path)) return 1;
  if (shell_has("cc") || shell_has("clang") || shell_has("gcc")) return 1;
  copy(message, size, "No C compiler found (toolchain pack incomplete?).");
  return 0;
}

// The directory goes in front, so of several calls the last one added is searched first. A
// directory whose text already occurs in PATH is left alone, which keeps repeated resolves from
// growing it, and a result that would not fit in the buffer leaves PATH unchanged.
void prepend_path(const char* dir) {
  const char* old = std::getenv("PATH");
  if (old && std::strstr(old, dir)) return;
  char value[8192];
  int n = std::snprintf(value, sizeof value, "%s:%s", dir, old ? old : "");
  if (n < 0 || size_t(n) >= sizeof value) return;
  setenv("PATH", value, 1);
}

int remove_tree(const char* path) {
  // Without PATH there is nothing to look rm up in, so its full path is used. The "--" keeps a
  // path that starts with a dash from being read as an option.
  if (!std::getenv("PATH")) {
    const char* argv[] = {"/bin/rm", "-rf", "--", path, nullptr};
    return run_quiet(argv, false);
  }
  const char* argv[] = {"rm", "-rf", "--", path, nullptr};
  return run_quiet(argv, false);
}

// Where `link` (a symbolic link at `entry`) points, resolved inside the
// archive: false when it leaves the destination.
bool stays_inside(const std::string& entry, const char* target) {
  if (!target || target[0] == '/') return false;
  std::vector<std::string> parts;
  auto walk = [&](const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string piece = path.substr(start, end - start);
      if (piece == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      start = end + 1;
    }
    return true;
  };
  // A symbolic link is relative to the folder that holds it, so the entry's last component is cut
  // off before the walk.
  size_t cut = entry.rfind('/');
  if (cut != std::string::npos && !walk(entry.substr(0, cut))) return false;
  return walk(target);
}

// Every entry of the zip must land inside the destination: no absolute
// names, no "..", no links that lead out. 1 when the archive is safe.
int zip_entries_safe(const char* zip, char* error, size_t error_size) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zip, 65536) != ARCHIVE_OK) {
    set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
    archive_read_free(a);
    return 0;
  }
  int ok = 1;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(e);
    std::string n = name ? name : "";
    bool bad = n.empty() || n[0] == '/' || n.find('\\') != std::string::npos || !stays_inside(n, ".");
    const char* link = archive_entry_symlink(e);
    if (!bad && archive_entry_filetype(e) == AE_IFLNK) bad = !stays_inside(n, link);
    // A hard link names its target from the archive's root, not from the entry's folder, hence the
    // empty entry here.
    if (!bad && archive_entry_hardlink(e)) bad = !stays_inside("", archive_entry_hardlink(e));
    if (bad) {
      set_error(error, error_size, "The toolchain zip has an entry that leaves its folder (%.120s); nothing was unpacked.",
                n.c_str());
      ok = 0;
      break;
    }
  }
  // The loop also stops on a warning or a read error. Anything but a clean end of archive means
  // some entries were not checked, so the zip is refused.
  if (ok && rc != ARCHIVE_EOF) {
    set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
    ok = 0;
  }
  archive_read_free(a);
  return ok;
}

// Compares the file's hash with the leading hex digits of the digest file, lowercased to match
// HexLower. Reading stops at the first other character, so a line of the form "hash, spaces, file
// name" works too.
bool sha256_matches_published(const char* file, const char* digest_file, char* error, size_t error_size) {
  size_t n = 0;
  uint8_t* text = ReadWholeFile(digest_file, &n, 4096);
  std::string published;
  if (text) {
    for (size_t i = 0; i < n && std::isxdigit(text[i]); ++i) published += char(std::tolower(text[i]));
    std::free(text);
  }
  // An unreadable digest file leaves published empty and ends up here as well, so a missing digest
  // blocks the install rather than skipping the check.
  if (published.size() != 64) {
    set_error(error, error_size, "Toolchain download failed: the release publishes no SHA-256 for %s.", dunmark::kAsset);
    return false;
  }
  uint8_t digest[32];
  if (!sha256_file(file, digest)) {
    set_error(error, error_size, "Toolchain download failed: the download cannot be read.");
    return false;
  }
  char hex[65];
  HexLower(digest, 32, hex);
  if (published != hex) {
    set_error(error, error_size,
              "The downloaded toolchain does not match the release's SHA-256; it was not installed. Try again, or "
              "pick a cmake-clang-v1 zip you downloaded.");
    return false;
  }
  return true;
}

// curl with a stall limit: a connection that stops delivering ends the
// download instead of holding the wizard.
int run_curl(const std::string& url, const std::string& output, bool metadata) {
  std::string stall = dunmark::setting("DUNMARK_DOWNLOAD_STALL_SECONDS", "60");
  std::vector<const char*> argv = {"curl", "-fsSL"};
  if (metadata) {
    argv.insert(argv.end(), {"--connect-timeout", "5", "--max-time", "15"});
  } else {
    argv.insert(argv.end(), {"--retry", "3", "--retry-delay", "2", "--connect-timeout", "30", "--speed-limit", "1",
                             "--speed-time", stall.c_str()});
  }
  // argv stores bare pointers into stall, output and url, so these strings must outlive run_quiet.
  // The closing null marks the end of the list for the spawn call.
  argv.insert(argv.end(), {"-o", output.c_str(), url.c_str(), nullptr});
  return run_quiet(argv.data(), false);
}

}  // namespace

int pack_tool(const char* dir, const char* name, char* out, size_t size) {
  char rel[300];
  std::snprintf(rel, sizeof rel, "bin/%s", name ? name : "");
  char path[1100];
  if (!join(path, sizeof path, dir, rel) || !is_regular_file(path)) return 0;
  return copy(out, size, path) ? 1 : 0;
}

// Accepts a folder that is itself a pack or holds one a single level down. "latest" and "offline",
// the names the installer uses, are tried in that order before the other subfolders, which come in
// whatever order readdir gives.
int resolve_pack_under(const char* container, char* out, size_t size) {
  if (!is_directory(container)) return 0;
  char probe[1100];
  if (pack_tool(container, "cmake", probe, sizeof probe)) return copy(out, size, container);
  char sub[1100];
  for (const char* name : {"latest", "offline"}) {
    if (join(sub, sizeof sub, container, name) && pack_tool(sub, "cmake", probe, sizeof probe))
      return copy(out, size, sub);
  }
  DIR* d = opendir(container);
  if (!d) return 0;
  int found = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (join(sub, sizeof sub, container, e->d_name) && pack_tool(sub, "cmake", probe, sizeof probe)) {
      found = copy(out, size, sub);
      break;
    }
  }
  closedir(d);
  return found;
}

// Fills the cache folders in order of preference and returns how many were set. Lookup goes
// through the whole list, but installs and downloads use the first one alone. The four add calls
// match the four slots of out, so a fifth source needs a larger array here and in the callers.
int collect_cache_bases(char out[4][1400]) {
  int n = 0;
  auto add = [&](const char* base, const char* rel) {
    if (!present(base)) return;
    // n moves on only after a successful write, so a base that fails is overwritten by the next
    // one and leaves no gap.
    if (rel ? join(out[n], 1400, base, rel) : copy(out[n], 1400, base)) ++n;
  };
  add(std::getenv("DUNMARK_TOOLCHAIN_CACHE"), nullptr);
  add(std::getenv("DUNMARK_DATA_HOME"), "toolchains/cmake-clang-v1");
  add(std::getenv("XDG_DATA_HOME"), "dunmark/toolchains/cmake-clang-v1");
  add(std::getenv("HOME"), ".local/share/dunmark/toolchains/cmake-clang-v1");
  return n;
}

// Tries the environment variable, the executable's folder, the project root, then the caches, and
// stops at the first pack. On failure g_toolchain_root is not touched, so callers clear it
// beforehand.
int resolve_toolchain_root() {
  char found[1100];
  bool ok = false;
  const char* env = std::getenv("DUNMARK_TOOLCHAIN_DIR");
  if (present(env)) ok = resolve_pack_under(env, found, sizeof found);
  char candidate[1100];
  if (!ok && g_exe_dir[0] && join(candidate, sizeof candidate, g_exe_dir, "toolchain"))
    ok = resolve_pack_under(candidate, found, sizeof found);
  if (!ok && g_project_root[0] && join(candidate, sizeof candidate, g_project_root, "toolchain"))
    ok = resolve_pack_under(candidate, found, sizeof found);
  if (!ok) {
    char bases[4][1400];
    int n = collect_cache_bases(bases);
    for (int i = 0; i < n && !ok; ++i) ok = is_directory(bases[i]) && resolve_pack_under(bases[i], found, sizeof found);
  }
  if (!ok) return 0;
  copy(g_toolchain_root, sizeof g_toolchain_root, found);
  return 1;
}

void activate_toolchain() {
  if (!g_toolchain_root[0]) return;
  char dir[1100];
  if (join(dir, sizeof dir, g_toolchain_root, "bin")) prepend_path(dir);
  if (join(dir, sizeof dir, g_toolchain_root, "python/bin") && is_directory(dir)) prepend_path(dir);
  if (join(dir, sizeof dir, g_toolchain_root, "python") && is_directory(dir)) prepend_path(dir);
  // resolve_toolchain_root reads this variable first, so later lookups in this process and its
  // children start with the same pack.
  setenv("DUNMARK_TOOLCHAIN_DIR", g_toolchain_root, 1);
}

// Clearing the root first keeps a pack that has since been removed from being reported. Returns 1
// when cmake, Python and a compiler were all found; otherwise message holds the first one missing.
int resolve_tools(char* message, size_t size) {
  g_toolchain_root[0] = '\0';
  if (resolve_toolchain_root()) activate_toolchain();
  return resolve_tools_with(g_toolchain_root, g_cmake, sizeof g_cmake, g_python, sizeof g_python, message, size);
}

const char* codegen_host_toolchain_root() { return g_toolchain_root; }
const char* codegen_host_cmake() { return g_cmake; }
const char* codegen_host_python() { return g_python; }

// More than a query: it refreshes the globals and may change PATH and DUNMARK_TOOLCHAIN_DIR.
int host_toolchain_is_ready() {
  char scratch[264];
  return resolve_tools(scratch, sizeof scratch);
}

// Creates each parent in turn by cutting the string at every separator: "/a/b" makes "/a", then
// "/a/b". The mkdir results are ignored because existing folders fail too, so a caller that must
// know checks is_directory afterwards.
void mkdir_p(const char* path) {
  if (!path) return;
  size_t n = std::strlen(path);
  if (n < 1 || n > 1399) return;
  char buf[1400];
  std::memcpy(buf, path, n + 1);
  for (size_t i = 1; i < n; ++i) {
    if (buf[i] != '/' && buf[i] != '\\') continue;
    char c = buf[i];
    buf[i] = '\0';
    mkdir(buf, 0755);
    buf[i] = c;
  }
  mkdir(buf, 0755);
}

// Checks, unpacks, tests and only then swaps, so a failure before the swap leaves the pack at
// destination in place.
int extract_zip(const char* zip, const char* destination, char* error, size_t error_size) {
  if (!is_regular_file(zip)) {
    set_error(error, error_size, "Toolchain zip not found: %s", zip ? zip : "");
    return 0;
  }
  if (!zip_entries_safe(zip, error, error_size)) return 0;
  // Unpacked aside; the old pack is replaced only by one that resolves.
  std::string staging = std::string(destination) + ".new";
  std::string old = std::string(destination) + ".old";
  // Clears what an interrupted run may have left, so old files cannot mix with the new pack.
  remove_tree(staging.c_str());
  mkdir_p(staging.c_str());
  const char* tar[] = {"tar", "-xf", zip, "-C", staging.c_str(), nullptr};
  if (run_quiet(tar, false) != 0) {
    // tar may have written part of the archive before it failed, so unzip starts from an empty
    // folder.
    remove_tree(staging.c_str());
    mkdir_p(staging.c_str());
    const char* unzip[] = {"unzip", "-q", zip, "-d", staging.c_str(), nullptr};
    if (run_quiet(unzip, false) != 0) {
      remove_tree(staging.c_str());
      set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
      return 0;
    }
  }
  char pack[1100];
  if (!resolve_pack_under(staging.c_str(), pack, sizeof pack)) {
    remove_tree(staging.c_str());
    set_error(error, error_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  char cmake[512], python[512], why[264];
  // Local buffers keep g_cmake and g_python unchanged while a pack that may still be refused is
  // tested.
  if (!resolve_tools_with(pack, cmake, sizeof cmake, python, sizeof python, why, sizeof why)) {
    remove_tree(staging.c_str());
    set_error(error, error_size, "Toolchain installed but unusable: %s", why);
    return 0;
  }
  // The pack itself becomes the destination, wherever it sat in the zip.
  remove_tree(old.c_str());
  bool had_old = is_directory(destination) && rename(destination, old.c_str()) == 0;
  // If destination is still a folder, moving it aside failed and the new pack is not moved. If the
  // second rename fails, the old pack is put back.
  if (is_directory(destination) || rename(pack, destination) != 0) {
    // Saved at once, since the rename and the child processes below can overwrite errno.
    int saved = errno;
    if (had_old) rename(old.c_str(), destination);
    remove_tree(staging.c_str());
    set_error(error, error_size, "Failed to install the toolchain into %s: %s", destination, std::strerror(saved));
    return 0;
  }
  remove_tree(old.c_str());
  remove_tree(staging.c_str());
  return 1;
}

// Mode 2 always installs, mode 1 downloads when nothing resolves, and other modes install from
// zip_path alone. A given zip takes precedence over the download. Returns 1 when the tools resolve
// at the end, else 0.
int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* error, int error_size,
                                        VantraLauncherCProgressFn fn, void* user) {
  size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (error && esize) error[0] = '\0';
  char first[264] = "";
  // Outside mode 2 a working toolchain ends the call here, even when a zip was passed. The reason
  // in first is kept for the final error message.
  if (mode != 2 && resolve_tools(first, sizeof first)) return 1;
  char bases[4][1400];
  int n = collect_cache_bases(bases);
  if (n > 0) mkdir_p(bases[0]);
  if (n == 0 || !is_directory(bases[0])) {
    set_error(error, esize, "No writable toolchain cache (set DUNMARK_TOOLCHAIN_CACHE).");
    return 0;
  }
  const char* base = bases[0];
  char dest[1400];
  if (present(zip_path)) {
    progress(fn, user, "Installing toolchain from zip\xE2\x80\xA6", 0.05f);
    if (!join(dest, sizeof dest, base, "offline") || !extract_zip(zip_path, dest, error, esize)) return 0;
  } else if (mode == 1 || mode == 2) {
    progress(fn, user,
             mode == 2 ? "Downloading toolchain update\xE2\x80\xA6"
                       : "Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6",
             0.05f);
    char dl[1400], zip[1400], digest[1400];
    if (!join(dl, sizeof dl, base, "dl") || !join(zip, sizeof zip, dl, dunmark::kAsset) ||
        !join(digest, sizeof digest, dl, "cmake-clang-v1-linux-x64.zip.sha256")) {
      set_error(error, esize, "No writable toolchain cache (set DUNMARK_TOOLCHAIN_CACHE).");
      return 0;
    }
    mkdir_p(dl);
    // Removing earlier files means that what is checked below came from this run.
    unlink(zip);
    unlink(digest);
    int code = run_curl(dunmark::asset_url(), zip, false);
    // The digest is fetched only after the archive arrived, and code keeps the first failure for
    // the message.
    if (code == 0) code = run_curl(dunmark::asset_digest_url(), digest, false);
    if (code != 0) {
      unlink(zip);
      set_error(error, esize,
                "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip you "
                "downloaded.",
                (unsigned long)code);
      return 0;
    }
    if (!is_regular_file(zip)) {
      set_error(error, esize, "%s", "");
      return 0;
    }
    // Checked against the release's own digest before anything is unpacked.
    bool verified = sha256_matches_published(zip, digest, error, esize);
    unlink(digest);
    if (!verified) {
      unlink(zip);
      return 0;
    }
    progress(fn, user, "Unpacking toolchain\xE2\x80\xA6", 0.7f);
    bool ok = join(dest, sizeof dest, base, "latest") && extract_zip(zip, dest, error, esize);
    // The archive is dropped whether or not unpacking worked, so a retry downloads it again.
    unlink(zip);
    if (!ok) return 0;
  } else {
    set_error(error, esize,
              "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
              "DUNMARK_TOOLCHAIN_DIR. (%s)",
              first);
    return 0;
  }
  progress(fn, user, "Checking toolchain\xE2\x80\xA6", 0.95f);
  char why[264];
  // Resolving again points the globals and PATH at what is now installed; success is not reported
  // on the unpacking alone.
  if (!resolve_tools(why, sizeof why)) {
    set_error(error, esize, "Toolchain installed but unusable: %s", why);
    return 0;
  }
  progress(fn, user, "Toolchain ready", 1.0f);
  return 1;
}

// A text search, not a parser: it takes the first "key":" in the document at any depth, with no
// blanks around the colon. An empty value counts as missing, and a value too long for out is cut
// short yet still returns 1.
int json_get_string(const char* json, const char* key, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!json || !key || !out || out_size <= 1) return 0;
  std::string pattern = std::string("\"") + key + "\":\"";
  const char* p = std::strstr(json, pattern.c_str());
  if (!p) return 0;
  p += pattern.size();
  if (!*p || *p == '"') return 0;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < out_size) out[n++] = c;
  };
  while (*p && *p != '"' && n + 1 < out_size) {
    if (*p != '\\') {
      put(*p++);
      continue;
    }
    ++p;
    if (!*p) break;
    char c = *p++;
    switch (c) {
      case 'b': put('\b'); break;
      case 'f': put('\f'); break;
      case 'n': put('\n'); break;
      case 'r': put('\r'); break;
      case 't': put('\t'); break;
      case 'u': {
        unsigned v = 0;
        int digits = 0;
        while (digits < 4 && std::isxdigit(static_cast<unsigned char>(*p))) {
          char h = *p++;
          v = v * 16 + unsigned(h <= '9' ? h - '0' : (std::tolower(h) - 'a' + 10));
          ++digits;
        }
        put(digits == 4 && v >= 0x20 && v <= 0x7E ? char(v) : '?');
        break;
      }
      // Covers the escaped quote, backslash and slash, which stand for themselves.
      default: put(c); break;
    }
  }
  out[n] = '\0';
  return 1;
}

int json_get_number(const char* json, const char* key, double* out) {
  if (!json || !key || !out) return 0;
  std::string pattern = std::string("\"") + key + "\":";
  const char* p = std::strstr(json, pattern.c_str());
  if (!p) return 0;
  p += pattern.size();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  // strtod consumed nothing, as with a quoted value or null, so out keeps its old content.
  if (end == p) return 0;
  *out = v;
  return 1;
}

// Compares dotted numbers field by field as integers, so "1.9" against "1.10" gives 9 < 10 and
// returns 1, where a text comparison would not. A leading v is ignored, and a null counts as
// empty.
int toolchain_version_newer(const char* installed, const char* latest) {
  const char* a = installed ? installed : "";
  const char* b = latest ? latest : "";
  if (*a == 'v' || *a == 'V') ++a;
  if (*b == 'v' || *b == 'V') ++b;
  if (!*a && !*b) return 0;
  for (;;) {
    unsigned long long x = 0, y = 0;
    while (*a >= '0' && *a <= '9') x = x * 10 + unsigned(*a++ - '0');
    while (*b >= '0' && *b <= '9') y = y * 10 + unsigned(*b++ - '0');
    if (x != y) return x < y;
    bool dot_a = *a == '.', dot_b = *b == '.';
    if (dot_a) ++a;
    if (dot_b) ++b;
    if (!*a) return *b ? 1 : 0;
    if (!*b) return 0;
    // Neither moved on (a suffix both share or not): the rest counts as equal.
    if (!dot_a && !dot_b) return 0;
  }
}

// Returns 1 only for a newer release; 0 covers both "up to date" and each failure on the way. The
// out strings are filled as soon as they are known, so installed can be set even when the network
// request fails.
int host_toolchain_update_available(char* installed, int installed_size, char* latest, int latest_size) {
  if (installed && installed_size > 0) installed[0] = '\0';
  if (latest && latest_size > 0) latest[0] = '\0';
  g_toolchain_root[0] = '\0';
  if (!resolve_toolchain_root()) return 0;
  activate_toolchain();
  char manifest[1100];
  if (!join(manifest, sizeof manifest, g_toolchain_root, "dunmark-toolchain.json")) return 0;
  size_t n = 0;
  uint8_t* data = ReadWholeFile(manifest, &n, 1 << 20);
  if (!data) return 0;
  // Only the first 4095 bytes are searched, so "version" has to appear near the top of the
  // manifest.
  std::string text(reinterpret_cast<char*>(data), n < 4095 ? n : 4095);
  std::free(data);
  char version[64];
  if (!json_get_string(text.c_str(), "version", version, sizeof version)) return 0;
  if (installed && installed_size > 0) copy(installed, size_t(installed_size), version);
  char bases[4][1400];
  if (collect_cache_bases(bases) < 1) return 0;
  mkdir_p(bases[0]);
  if (!is_directory(bases[0])) return 0;
  char dl[1400], doc[1400];
  if (!join(dl, sizeof dl, bases[0], "dl") || !join(doc, sizeof doc, dl, "latest.json")) return 0;
  mkdir_p(dl);
  if (run_curl(dunmark::latest_release_url(), doc, true) != 0) {
    unlink(doc);
    return 0;
  }
  data = ReadWholeFile(doc, &n, 1 << 20);
  unlink(doc);
  if (!data) return 0;
  text.assign(reinterpret_cast<char*>(data), n < 8191 ? n : 8191);
  std::free(data);
  char tag[64];
  if (!json_get_string(text.c_str(), "tag_name", tag, sizeof tag)) return 0;
  if (latest && latest_size > 0) copy(latest, size_t(latest_size), tag);
  return toolchain_version_newer(version, tag);
}
