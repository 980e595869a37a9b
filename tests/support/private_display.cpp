#include "tests/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/test_support.h"

extern char** environ;

namespace ardenfall_test {

PrivateDisplay::PrivateDisplay(int width, int height) : width_(width), height_(height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) return;
  number.resize(number.find('\n'));
  name_ = ":" + number;
  const char* old = std::getenv("DISPLAY");
  had_display_ = old != nullptr;
  if (old) old_display_ = old;
  setenv("DISPLAY", name_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!name_.empty()) {
    if (had_display_)
      setenv("DISPLAY", old_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
}

bool PrivateDisplay::grab(std::vector<uint32_t>* pixels, std::string* error) const {
  ChildOptions o;
  o.headless = false;
  o.set_env = {{"DISPLAY", name_}};
  ChildResult r = run_child({"import", "-window", "root", "-depth", "8", "rgb:-"}, o);
  size_t need = size_t(width_) * size_t(height_) * 3;
  if (r.exit_code != 0 || r.out.size() != need) {
    if (error) *error = "import: exit " + std::to_string(r.exit_code) + ", " + std::to_string(r.out.size()) +
                        " bytes: " + r.err;
    return false;
  }
  pixels->resize(size_t(width_) * size_t(height_));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(r.out.data());
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = 0xFF000000u | uint32_t(b[3 * i]) << 16 | uint32_t(b[3 * i + 1]) << 8 | b[3 * i + 2];
  return true;
}

}  // namespace ardenfall_test
