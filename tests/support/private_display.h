// An X server of a test's own (Xvfb on a free display number), so window
// pictures read back from it are never covered by the windows of other
// tests running at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace ardenfall_test
