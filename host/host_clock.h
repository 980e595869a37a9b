// The pacing clock: two deadlines on one time axis, when the next simulated
// frame is due (at the game's rate) and when the next presentation is due (at
// the display's rate). Pure arithmetic over times in seconds that the caller
// reads from its monotonic clock.
#pragma once

#include <cstdint>

constexpr double kHostDefaultSimulationHz = 60.098811862;
constexpr double kHostDefaultPresentationHz = 60.0;

struct HostClock {
  double simulation_deadline;
  double presentation_deadline;
  double simulation_hz;    // > 0 and finite
  double presentation_hz;  // > 0 and finite
  uint64_t simulation_count;
  uint64_t presentation_count;
  uint64_t presentations_skipped;
};

// Both deadlines at `now`; a rate that is not finite and positive takes its
// default; the counters start again.
void snes_host_clock_reset(HostClock* clock, double now, double simulation_hz, double presentation_hz);
bool snes_host_clock_simulation_due(const HostClock* clock, double now);
// The frame just run was `periods` frame periods long (1 normally; a length
// that is not finite, not positive or above a few frames counts as 1, so a
// wild value from a loaded state cannot stall the clock). Without
// `keep_backlog` a late frame drops the backlog instead of catching up.
void snes_host_clock_simulation_done(HostClock* clock, bool keep_backlog, double now, double periods);
bool snes_host_clock_presentation_due(const HostClock* clock, double now);
// One presentation; slots missed while late are skipped and counted, and the
// deadline stays on its grid.
void snes_host_clock_presentation_done(HostClock* clock, double now);
// How far the current simulation period has progressed, in [0, 1].
double snes_host_clock_alpha(const HostClock* clock, double now);
double snes_host_clock_next_deadline(const HostClock* clock);
// 0 (follow the display) and 60, 90, 120, 144, 165, 240, 360.
bool snes_host_valid_fps(int hz);
// A valid fixed rate as is; otherwise the display's rate, at most 360, and 60
// when that is not finite or below 1.
double snes_host_presentation_hz(int fps_setting, double display_hz);
