// Pieces the rebuild host's tests share: the process environment put back
// after each test, executable scripts, a zipped toolchain pack made with
// python's zipfile, and a release host served by python's http.server on
// 127.0.0.1 (nothing reaches the network).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolchain/zovororovu_codegen_host.h"

extern char** environ;

namespace toolchain_test {

using namespace ardenfall_test;

// Every variable the rebuild host reads or sets, restored afterwards.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      if (v) saved_[n] = v;
    }
  }
  ~EnvGuard() {
    for (const char* n : kNames) {
      auto it = saved_.find(n);
      if (it == saved_.end())
        unsetenv(n);
      else
        setenv(n, it->second.c_str(), 1);
    }
    codegen_host_reset_for_test();
  }

 private:
  static constexpr const char* kNames[] = {
      "PATH", "CMAKE", "PYTHON", "HOME", "XDG_DATA_HOME", "DUNMARK_TOOLCHAIN_DIR", "DUNMARK_TOOLCHAIN_CACHE",
      "DUNMARK_DATA_HOME", "DUNMARK_RELEASE_SITE", "DUNMARK_RELEASE_API", "DUNMARK_RELEASE_OWNER",
      "DUNMARK_DOWNLOAD_STALL_SECONDS", "ZOVOROROVU_PROJECT_ROOT", "ZOVOROROVU_BUILD_DIR", "ZOVOROROVU_NO_HANDOFF",
      "ZOVOROROVU_SETUP_HANDOFF", "APPIMAGE", "FAKE_LOG", "FAKE_MODE", "FAKE_OUTPUT", "FAKE_PIDS", "CMAKE_BUILD_PARALLEL_LEVEL"};
  std::map<std::string, std::string> saved_;
};

inline bool write_script(const std::string& path, const std::string& text) {
  size_t cut = path.rfind('/');
  if (cut != std::string::npos) run_child({"mkdir", "-p", path.substr(0, cut)});
  return write_text(path, text) && chmod(path.c_str(), 0755) == 0;
}

// The directory of a program on this machine's PATH ("" when missing).
inline std::string which(const std::string& name) {
  ChildResult r = run_child({"/bin/sh", "-c", "command -v \"$1\"", "sh", name});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return r.exit_code == 0 ? out : "";
}

// A pack folder whose bin/ scripts run the system's tools.
inline void make_pack(const std::string& dir, bool with_clang = true, const std::string& version = "1.2") {
  write_script(dir + "/bin/cmake", "#!/bin/sh\nexec " + which("cmake") + " \"$@\"\n");
  if (with_clang) write_script(dir + "/bin/clang", "#!/bin/sh\nexec " + which("cc") + " \"$@\"\n");
  write_script(dir + "/dunmark-toolchain.json", "{\"name\":\"cmake-clang-v1\",\"version\":\"" + version + "\"}\n");
}

// Zips `dir` (python's zipfile, Unix modes kept) as `zip`, its entries under
// `prefix` (may be empty); extra entries name -> text may escape on purpose.
inline bool zip_folder(const std::string& dir, const std::string& zip, const std::string& prefix,
                       const std::string& extra_name = "", bool extra_symlink = false) {
  const char* script =
      "import os, sys, zipfile, stat\n"
      "src, out, prefix, extra, link = sys.argv[1:6]\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for root, dirs, files in os.walk(src):\n"
      "        for f in files:\n"
      "            p = os.path.join(root, f)\n"
      "            rel = os.path.relpath(p, src)\n"
      "            name = os.path.join(prefix, rel) if prefix else rel\n"
      "            info = zipfile.ZipInfo(name)\n"
      "            info.external_attr = (os.stat(p).st_mode & 0xFFFF) << 16\n"
      "            info.compress_type = zipfile.ZIP_DEFLATED\n"
      "            z.writestr(info, open(p, 'rb').read())\n"
      "    if extra:\n"
      "        info = zipfile.ZipInfo(extra)\n"
      "        if link == '1':\n"
      "            info.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
      "            z.writestr(info, '../../../outside')\n"
      "        else:\n"
      "            info.external_attr = 0o644 << 16\n"
      "            z.writestr(info, 'escaped\\n')\n";
  ChildResult r = run_child({"python3", "-c", script, dir, zip, prefix, extra_name, extra_symlink ? "1" : "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0;
}

inline std::string sha256_hex(const std::string& path) {
  ChildResult r = run_child(
      {"python3", "-c", "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", path});
  return r.out.substr(0, 64);
}

// python's http.server on 127.0.0.1 and a port of the system's choosing,
// serving `root`.
class FakeServer {
 public:
  explicit FakeServer(const std::string& root) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* script =
        "import http.server, os, sys\n"
        "os.chdir(sys.argv[1])\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    std::vector<const char*> argv = {"python3", "-u", "-c", script, root.c_str(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[32] = {};
    size_t n = 0;
    while (n < sizeof buf - 1) {
      ssize_t r = read(fds[0], buf + n, 1);
      if (r <= 0 || buf[n] == '\n') break;
      ++n;
    }
    close(fds[0]);
    port_ = std::atoi(buf);
  }
  ~FakeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// A port nothing listens on (bound, then closed).
inline int closed_port() {
  ChildResult r = run_child({"python3", "-c",
                             "import socket\ns=socket.socket()\ns.bind(('127.0.0.1',0))\nprint(s.getsockname()[1])"});
  return std::atoi(r.out.c_str());
}

// Publishes `zip` as the latest release asset under `root` (site layout of
// dunmark_release.h with the default owner), with the SHA-256 given (the
// zip's own when empty) and an API document naming `tag`.
inline void publish_release(const std::string& root, const std::string& zip, const std::string& sha256 = "",
                            const std::string& tag = "v1.2") {
  std::string dl = root + "/ardenfall-port/dunmark-toolchains/releases/latest/download";
  run_child({"mkdir", "-p", dl, root + "/api/repos/ardenfall-port/dunmark-toolchains/releases"});
  copy_file(zip, dl + "/cmake-clang-v1-linux-x64.zip");
  write_text(dl + "/cmake-clang-v1-linux-x64.zip.sha256",
             (sha256.empty() ? sha256_hex(zip) : sha256) + "  cmake-clang-v1-linux-x64.zip\n");
  write_text(root + "/api/repos/ardenfall-port/dunmark-toolchains/releases/latest",
             "{\"url\":\"x\",\"tag_name\":\"" + tag + "\",\"name\":\"cmake-clang-v1\"}\n");
}

// Records progress reports.
struct Progress {
  std::vector<std::pair<std::string, float>> reports;
  static void fn(void* user, const char* message, float fraction) {
    static_cast<Progress*>(user)->reports.push_back({message ? message : "", fraction});
  }
  bool saw(const std::string& message) const {
    for (auto& r : reports)
      if (r.first == message) return true;
    return false;
  }
};

}  // namespace toolchain_test
