// Start-up to the launcher's first frame: the build's Brightwick started as a
// player starts it (its own assets folder beside it, fonts included), timed
// by its boot-timing marks from the desktop entry to the first presented
// frame. Prints the median of the starts in milliseconds.
//
// Needs a display: xvfb-run -a bench/bench_launcher_boot [starts, default 7]
// (with LIBGL_ALWAYS_SOFTWARE=1 for software OpenGL).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One start; the boot-timing total at the first frame, or a negative value.
double one_start(const std::string& dir) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  for (const char* v : {"ZEV_BOOT_TIMING=1", "ZEV_SCRIPT=wait:1;quit", "ZEV_FORCE_USABLE_BOUNDS=4000x4000",
                        "SDL_AUDIODRIVER=dummy"})
    env_text.push_back(v);
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string exe = dir + "/Brightwick";
  char launcher[] = "--launcher";
  char* argv[] = {exe.data(), launcher, nullptr};
  int pipe_fd[2];
  if (pipe2(pipe_fd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipe_fd[1]);
  if (rc != 0) {
    close(pipe_fd[0]);
    return -1;
  }
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t at = err.find("vui:first_swap");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no first frame; Brightwick said:\n%s", err.c_str());
    return -1;
  }
  size_t line = err.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  size_t total = err.find("total", line);
  return total < at ? std::atof(err.c_str() + total + 5) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = argc > 1 ? std::atoi(argv[1]) : 7;
  if (starts < 1) starts = 1;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run -a\n");
    return 2;
  }
  char tmpl[] = "/tmp/launcher-boot-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string build = ARDENFALL_BINARY_DIR;
  std::error_code ec;
  std::filesystem::copy_file(build + "/Brightwick", dir + "/Brightwick", ec);
  if (ec || symlink((build + "/assets").c_str(), (dir + "/assets").c_str()) != 0) {
    std::fprintf(stderr, "cannot set up %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < starts; ++i) {
    double t = one_start(dir);
    if (t < 0) return 1;
    ms.push_back(t);
  }
  std::filesystem::remove_all(dir, ec);
  std::sort(ms.begin(), ms.end());
  std::printf("launcher first frame: %.1f ms after start-up began (median of %d starts)\n", ms[ms.size() / 2],
              starts);
  return 0;
}
