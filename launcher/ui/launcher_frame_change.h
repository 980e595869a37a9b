// Whether a launcher frame would look different from the last one shown.
// An idle launcher that redraws an unchanged picture sixty times a second
// costs a software renderer most of a core and a laptop its battery: the
// loop presents only when the draw data, the textures behind it or the
// window changed.
#pragma once

#include <cstdint>
#include <vector>

struct ImDrawData;

class LauncherFrameChange {
 public:
  // True when the frame drawn from `data` with clear colour `clear` and
  // texture generation `textures` differs from the last one passed here
  // that returned true (the first frame always does). Remembers this frame
  // when it returns true.
  bool differs(const ImDrawData* data, const float clear[4], uint64_t textures);
  // The next differs() returns true (an exposed or resized window).
  void invalidate() { valid_ = false; }

 private:
  std::vector<uint8_t> last_, next_;
  bool valid_ = false;
};
