// A window manager (openbox) on the display DISPLAY names, as a player's
// desktop has one: it frames, focuses and closes windows the way a desktop
// does, so that a test of a close, a lost window or a box meets what a
// player's program meets.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace ardenfall_test {

class WindowManager {
 public:
  // Starts openbox (its logs in a folder of its own) and waits until it
  // manages the screen; ok() tells whether it does.
  WindowManager() : child_({"openbox", "--sm-disable"}, options(), logs_.path()) {
    ok_ = child_.started() && child_.wait_for(
                                  [] {
                                    return run_child({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, options())
                                               .out.find("window id") != std::string::npos;
                                  },
                                  20);
  }
  bool ok() const { return ok_; }
  // What openbox said, for a failure's message.
  std::string log() const { return child_.err(); }

 private:
  static ChildOptions options() {
    ChildOptions o;
    o.headless = false;
    o.timeout_seconds = 10;
    return o;
  }
  TempDir logs_;
  BackgroundChild child_;
  bool ok_ = false;
};

}  // namespace ardenfall_test
