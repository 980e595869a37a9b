#include "host/hd_speed_guard.h"

#include "host/host_report.h"
#include "runtime/snes_osd.h"

// At most 31 characters: the panel then fits a frame 256 pixels wide.
const char kHdSpeedGuardMessage[] = "HD mode 7 off for this renderer";
const char kHdSpeedGuardLog[] = "HD mode 7 is off for this renderer";

namespace {

constexpr int kMessageMs = 5000;

struct Guard {
  int scale = 0, sampling = 0;
  int misses = 0;
  bool off = false;
  double pass_override = -1;
};
Guard s_guard;

}  // namespace

bool HdSpeedGuardAllows(int scale, int sampling) {
  if (scale != s_guard.scale || sampling != s_guard.sampling) {
    s_guard.scale = scale;
    s_guard.sampling = sampling;
    s_guard.misses = 0;
    s_guard.off = false;
  }
  return !s_guard.off;
}

void HdSpeedGuardNote(double pass_seconds, double frame_seconds) {
  if (s_guard.pass_override >= 0) pass_seconds = s_guard.pass_override;
  if (s_guard.off || pass_seconds < 0) return;
  // A single slow frame (a shader built on first use, a page of pictures
  // uploaded) is not a verdict; a run of them is.
  s_guard.misses = pass_seconds > frame_seconds ? s_guard.misses + 1 : 0;
  if (s_guard.misses < kHdSpeedGuardMisses) return;
  s_guard.off = true;
  host_report_breadcrumb("%s: its pass at scale %d took %.1f ms against a %.1f ms frame, %d frames in a row; the "
                         "native picture is shown (Mode7Enabled stays as set)",
                         kHdSpeedGuardLog, s_guard.scale, pass_seconds * 1e3, frame_seconds * 1e3, s_guard.misses);
  snes_osd_push(kHdSpeedGuardMessage, kMessageMs);
}

void HdSpeedGuardSetPassSecondsForTest(double seconds) { s_guard.pass_override = seconds < 0 ? -1 : seconds; }

void HdSpeedGuardResetForTest() { s_guard = Guard(); }
