// An X server of a test's own (Xvfb on a free display number), so window
// pictures read back from it are never covered by the windows of other
// tests running at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ardenfall_test {

class PrivateDisplay {
 public:
  // Starts Xvfb with one screen of width x height x 24 and points DISPLAY at
  // it (WAYLAND_DISPLAY is unset). ok() tells whether it runs.
  PrivateDisplay(int width = 1280, int height = 720);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return pid_ > 0 && !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"
  // The whole screen as 0xFFRRGGBB pixels, read from the server's screen
  // file (ImageMagick's `import` when there is none).
  bool grab(std::vector<uint32_t>* pixels, std::string* error = nullptr) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string fbdir_;
  std::string old_display_;
  bool had_display_ = false;
  int width_, height_;
};

// A player's desktop on a display of the test's own: the display, and openbox
// managing it, so that a new window takes the focus, a window can be
// activated, and Alt+F4 closes the focused one as its close button does.
class PrivateDesktop {
 public:
  explicit PrivateDesktop(int width = 1280, int height = 720);
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;
  // What did not come up ("" once the window manager manages the screen).
  const std::string& failure() const { return failure_; }
  const PrivateDisplay& display() const { return display_; }

 private:
  PrivateDisplay display_;
  TempDir logs_;
  std::unique_ptr<BackgroundChild> manager_;
  std::string failure_;
};

// An X tool (xdotool, xwininfo, xprop) on the display DISPLAY names.
ChildResult desktop_tool(const std::vector<std::string>& argv);
// The id of a viewable window whose title is exactly `title`, else "".
std::string desktop_window_titled(const std::string& title);
// The ids of the viewable windows of the process `pid` (its _NET_WM_PID).
std::vector<std::string> desktop_windows_of(pid_t pid);
// Gives the window the focus through the window manager, as a click on it
// does, and waits until it has it.
bool desktop_activate(const std::string& id);
// Whether the window has the input focus now.
bool desktop_focused(const std::string& id);

}  // namespace ardenfall_test
