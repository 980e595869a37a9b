// Presentation pacing: presents one frame with the interpolation factor the
// pacing clock gives, and learns from how long drawing and swapping took
// whether the swap waits for vertical blank. When it does, the moment the
// swap returned becomes the clock's presentation time; when it does not, the
// host paces presentation itself on a grid of the presentation period.
#pragma once

#include "host/host_clock.h"

// `paced`: the presentation clock drives presents (interpolated frames
// between simulation steps); `full`: the frame is shown as simulated.
void PresentWithPacedClock(HostClock* clock, bool paced, bool full, double presentation_hz);
// Resets the clock and the belief about vsync.
void HostResetVideoClock(HostClock* clock, bool interpolate, double now, double simulation_hz,
                         double presentation_hz);

// The belief, for the main loop's vsync prediction and for tests.
bool HostVsyncBlocks();
double HostLastVsyncDone();  // 0 = unknown
int HostVsyncFastStreak();

// Sleeps until `deadline` on HostNowSeconds: while more than 0.4 ms remain it
// sleeps the remainder less 0.3 ms, then spins with a pause hint, reading the
// clock after each step, so it never sleeps past the deadline.
void HostSleepUntil(double deadline);
// Two clock readings in a row more than 50 ms apart: the thread was
// descheduled or the clock jumped, and the pacing clock should start again
// rather than run a burst of catch-up frames.
bool HostClockStalled();
// Test seam: replaces the sleep (seconds); null restores clock_nanosleep.
void HostPacingSetSleepForTest(void (*sleep_seconds)(double));
// Whether an interpolated present now still fits before the simulation
// deadline when the swap blocks on vsync: the next vertical blank (predicted
// from the last blocking swap when that was less than 0.25 s ago) must not
// lie later than the deadline plus a budget that follows the measured
// simulation work.
bool HostInterpolatedPresentFits(double now, double presentation_hz, double simulation_deadline,
                                 double work_average);
