// Whether this renderer draws HD mode 7 in time. The OpenGL renderer reports
// how long each frame's HD pass took (the GPU's own timing where the driver
// has timer queries, else the present's time up to the swap); when the pass
// misses the frame time kHdSpeedGuardMisses frames in a row, HD mode 7 stays
// off for this renderer: the native picture is shown, the log and the
// on-screen display say so once, and the Mode7Enabled setting keeps the value
// the player gave it. Main thread only.
#pragma once

constexpr int kHdSpeedGuardMisses = 4;

// The texts of the verdict: the on-screen message and the log line's start.
extern const char kHdSpeedGuardMessage[];
extern const char kHdSpeedGuardLog[];

// True while HD mode 7 may be drawn at this scale and sampling; a change of
// either forgets an earlier verdict and measures again.
bool HdSpeedGuardAllows(int scale, int sampling);
// One frame's HD pass took `pass_seconds` (negative: not measured this
// frame) where a frame lasts `frame_seconds`.
void HdSpeedGuardNote(double pass_seconds, double frame_seconds);

// Tests and benchmarks: every HD pass takes `seconds` instead of its measured
// time (negative: measured again).
void HdSpeedGuardSetPassSecondsForTest(double seconds);
// Tests: no verdict, no streak, measured times.
void HdSpeedGuardResetForTest();
