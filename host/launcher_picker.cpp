/*
 * Asks the user for a ROM path by running a desktop file chooser as a child process and reading
 * what it prints. The entry point tries a fixed list of choosers in order, each looked up on PATH,
 * spawned with its standard output on a pipe, and judged by its exit status and first line. One
 * result code links the steps: 1 for a path stored in the caller's buffer, 0 for a chooser that
 * ran but gave no usable path, -1 for one that could not be started. That difference picks the
 * final message on standard error.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_links.h"
#include "host/launcher.h"

extern char** environ;

namespace {

// The chooser's full path on PATH, or empty.
std::string find_on_path(const char* name) {
  if (strchr(name, '/')) return access(name, X_OK) == 0 ? name : std::string();
  const char* path = getenv("PATH");
  if (!path || !*path) return {};
  std::string all = path;
  size_t start = 0;
  // The bound is inclusive so that an empty last entry still counts: for "/bin:" the second pass
  // has start 5, equal to the size, and looks in ".".
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = end > start ? all.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

int run_picker_cmd(const char* const* argv, char* out, size_t out_size) {
  if (!argv || !argv[0] || !out || out_size == 0) return -1;
  std::string program = find_on_path(argv[0]);
  if (program.empty()) return -1;
  int pipe_fd[2];
  // Close-on-exec keeps both pipe ends out of the chooser; the dup2 below gives it descriptor 1,
  // which stays open.
  if (pipe2(pipe_fd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or the read loop would never see end of file.
  close(pipe_fd[1]);
  if (rc != 0) {
    close(pipe_fd[0]);
    return -1;
  }
  // Read everything (so the chooser never blocks on a full pipe); keep the
  // first line.
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Past the cap, output is still read but thrown away.
    if (text.size() < 65536) text.append(buf, (size_t)n);
  }
  close(pipe_fd[0]);
  int status = 0;
  // Reaps the child, so no zombie stays behind, and supplies the exit status tested below.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  // A path that does not fit is refused, never cut into another one.
  if (line.size() >= out_size || line.find('\0') != std::string::npos) {
    fprintf(stderr, "[Launcher] The chosen path is too long (%zu characters, at most %zu); not used\n",
            line.size(), out_size - 1);
    return 0;
  }
  // The extra byte is the terminator; with out_size 10, at most 9 characters get here.
  memcpy(out, line.c_str(), line.size() + 1);
  return 1;
}

int zovororovu_pick_rom_file(char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  const char* home = getenv("HOME");
  if (!home || !*home) home = "/";
  const char* zenity[] = {"zenity", "--file-selection", "--title=Select SNES ROM",
                          "--file-filter=SNES ROMs (.sfc .smc) | *.sfc *.smc *.SFC *.SMC",
                          "--file-filter=All files | *", nullptr};
  const char* kdialog[] = {"kdialog", "--getopenfilename", home, "*.sfc *.smc *.SFC *.SMC|SNES ROMs", nullptr};
  const char* qarma[] = {"qarma", "--file-selection", "--title=Select SNES ROM", nullptr};
  const char* osascript[] = {"osascript", "-e", "POSIX path of (choose file with prompt \"Select SNES ROM\")",
                             nullptr};
  const char* const* pickers[] = {zenity, kdialog, qarma, osascript};
  // Set once a chooser has run, even without a result; it stays false only if none could be
  // started.
  bool ran = false;
  for (const char* const* p : pickers) {
    const int got = run_picker_cmd(p, out, out_size);
    if (got == 1) return 1;
    ran = ran || got == 0;
  }
  if (ran) {
    // A chooser with no display fails as a cancelled one does.
    if (g_host_links.launcher_display_reachable())
      fputs("[Launcher] The ROM choice was cancelled.\nPass the ROM path as the first argument.\n", stderr);
    else
      fputs("[Launcher] No display for a graphical file chooser (is DISPLAY or WAYLAND_DISPLAY set?).\n"
            "Pass the ROM path as the first argument.\n",
            stderr);
    return 0;
  }
  fputs("[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), and no "
        "cached rom.cfg.\nPass the ROM path as the first argument.\n",
        stderr);
  return 0;
}
