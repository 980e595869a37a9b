/*
 * Runs a test's windows on an Xvfb server of its own and reads back what they show. The display's
 * constructor learns the server's number through a pipe and points this process's DISPLAY at it,
 * so the X tools and children started later land there by inheritance. The desktop adds openbox on
 * top, started after the display and ended before it. Screen grabs decode the server's screen file
 * first and fall back to a child's output. The window helpers parse the text of X tools and hold
 * no state.
 */
#include "tests/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace ardenfall_test {

PrivateDisplay::PrivateDisplay(int width, int height) : width_(width), height_(height) {
  // The server keeps its screen in a file there, which a grab reads.
  char fb[] = "/tmp/ardenfall-xvfb-XXXXXX";
  // Without the folder the server still starts, just without -fbdir, and grab() goes straight to
  // `import`.
  if (mkdtemp(fb)) fbdir_ = fb;
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The array only borrows the characters of fd, screen and fbdir_, so those strings must stay
  // unchanged until the spawn below.
  std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                                   "-noreset"};
  if (!fbdir_.empty()) {
    argv.push_back("-fbdir");
    argv.push_back(fbdir_.c_str());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The server now holds the only write end, so if it dies early the read below returns 0 instead
  // of waiting out the poll.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // The number may come in pieces, so reading goes on to the newline: "7\n" becomes ":7". The 20
  // seconds bound each wait, not the whole loop.
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  // With no number name_ stays empty, so ok() is false and DISPLAY is untouched; pid_ is set,
  // though, so the destructor still ends the server.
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
    // Reaped before its files go, so the server no longer uses the folder being removed.
    waitpid(pid_, &status, 0);
  }
  if (!fbdir_.empty()) {
    unlink((fbdir_ + "/Xvfb_screen0").c_str());
    rmdir(fbdir_.c_str());
  }
  // A name exists only if the constructor changed DISPLAY; had_display_ tells a variable that was
  // unset from one that was empty.
  if (!name_.empty()) {
    if (had_display_)
      setenv("DISPLAY", old_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
}

namespace {

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The server's own screen file (an XWD image it keeps mapped): a picture in
// milliseconds, where `import` takes seconds on a busy machine.
bool read_screen_file(const std::string& path, int width, int height, std::vector<uint32_t>* pixels,
                      std::string* error) {
  const std::string d = read_text(path);
  // The header fields read below are 25 words of 4 bytes, hence 100.
  if (d.size() < 100) {
    *error = "no screen file " + path;
    return false;
  }
  const unsigned char* h = reinterpret_cast<const unsigned char*>(d.data());
  uint32_t f[25];
  for (int i = 0; i < 25; ++i) f[i] = be32(h + 4 * i);
  const uint32_t header = f[0], format = f[2], w = f[4], ht = f[5], order = f[7], bpp = f[11], line = f[12];
  const uint32_t red = f[14], green = f[15], blue = f[16], ncolors = f[19];
  // The pixels follow the header, whose stated size may exceed those 100 bytes, and a colour table
  // of 12 bytes an entry.
  const size_t start = size_t(header) + size_t(ncolors) * 12;
  // A row may be longer than w * 4 through padding but not shorter, and the last row must end
  // inside the data; the copy below relies on both.
  if (format != 2 || w != uint32_t(width) || ht != uint32_t(height) || bpp != 32 || order != 0 ||
      red != 0xFF0000u || green != 0xFF00u || blue != 0xFFu || line < w * 4 || start + size_t(line) * ht > d.size()) {
    *error = "screen file " + path + " is not a " + std::to_string(width) + "x" + std::to_string(height) +
             " 32-bit LSB-first ZPixmap";
    return false;
  }
  pixels->resize(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = h + start + size_t(y) * line;
    for (int x = 0; x < width; ++x) {
      // Least significant byte first means blue, green, red, unused: bytes 33 22 11 00 give
      // 0xFF112233.
      const unsigned char* q = row + 4 * x;
      (*pixels)[size_t(y) * width + x] =
          0xFF000000u | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    }
  }
  return true;
}

}  // namespace

bool PrivateDisplay::grab(std::vector<uint32_t>* pixels, std::string* error) const {
  std::string why;
  if (!fbdir_.empty() && read_screen_file(fbdir_ + "/Xvfb_screen0", width_, height_, pixels, &why)) return true;
  ChildOptions o;
  o.headless = false;
  o.set_env = {{"DISPLAY", name_}};
  ChildResult r = run_child({"import", "-window", "root", "-depth", "8", "rgb:-"}, o);
  // Raw RGB at 3 bytes a pixel, 2,764,800 for 1280x720; another length means the picture is not of
  // this screen's size.
  size_t need = size_t(width_) * size_t(height_) * 3;
  if (r.exit_code != 0 || r.out.size() != need) {
    if (error) *error = why + "; import: exit " + std::to_string(r.exit_code) + ", " + std::to_string(r.out.size()) +
                        " bytes: " + r.err;
    return false;
  }
  pixels->resize(size_t(width_) * size_t(height_));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(r.out.data());
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = 0xFF000000u | uint32_t(b[3 * i]) << 16 | uint32_t(b[3 * i + 1]) << 8 | b[3 * i + 2];
  return true;
}

PrivateDesktop::PrivateDesktop(int width, int height) : display_(width, height) {
  if (!display_.ok()) {
    failure_ = "Xvfb did not start";
    return;
  }
  ChildOptions o;
  // A headless child would lose DISPLAY, and the manager needs the one display_ has just set.
  o.headless = false;
  manager_ = std::make_unique<BackgroundChild>(std::vector<std::string>{"openbox", "--sm-disable"}, o, logs_.path());
  if (!manager_->started()) {
    failure_ = "openbox did not start";
    return;
  }
  // The manager says it runs by naming its check window on the root.
  const bool up = manager_->wait_for(
      [] {
        return desktop_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
               std::string::npos;
      },
      30);
  if (!up) failure_ = "openbox did not come up: " + manager_->err();
}

PrivateDesktop::~PrivateDesktop() {
  if (manager_) {
    // Runs while the server is still up: display_ is a member, destroyed only after this body.
    manager_->signal(SIGTERM);
    manager_->finish(10);
  }
}

ChildResult desktop_tool(const std::vector<std::string>& argv) {
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 20;
  return run_child(argv, o);
}

namespace {

bool viewable(const std::string& id) {
  return desktop_tool({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

std::string desktop_window_titled(const std::string& title) {
  for (const std::string& line : lines(desktop_tool({"xwininfo", "-root", "-tree"}).out)) {
    // In a line such as `0x1e00003 "Title": (...)` the id lies between "0x" and the blank before
    // the quoted title. A "0x" found only after the title is no id.
    const size_t at = line.find(" \"" + title + "\":"), hex = line.find("0x");
    if (at == std::string::npos || hex > at) continue;
    const std::string id = line.substr(hex, at - hex);
    if (viewable(id)) return id;
  }
  return "";
}

std::vector<std::string> desktop_windows_of(pid_t pid) {
  std::vector<std::string> out;
  for (const std::string& id : lines(desktop_tool({"xdotool", "search", "--pid", std::to_string(pid)}).out))
    if (viewable(id)) out.push_back(id);
  return out;
}

bool desktop_focused(const std::string& id) {
  const std::string focus = desktop_tool({"xdotool", "getwindowfocus"}).out;
  // xdotool prints decimal and xwininfo hex, so numbers are compared, not text: 31457283 equals
  // 0x1e00003. Base 0 takes either form of id.
  return !id.empty() && std::strtoul(focus.c_str(), nullptr, 10) == std::strtoul(id.c_str(), nullptr, 0);
}

bool desktop_activate(const std::string& id) {
  return desktop_tool({"xdotool", "windowactivate", "--sync", id}).exit_code == 0 && desktop_focused(id);
}

}  // namespace ardenfall_test
