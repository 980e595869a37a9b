/*
 * Paces simulation and presentation with two separate deadlines. After a reset the caller asks
 * whether either is due, does that work and reports it done, which moves that deadline on by its
 * own period. A late simulation keeps or drops its backlog as the caller chooses, while late
 * presentations are skipped.
 */
#include "host/host_clock.h"

#include <cmath>

namespace {

// Longest frame a single step may account for; longer readings are bogus.
constexpr double kMaxFramePeriods = 4.0;

bool usable_rate(double hz) { return std::isfinite(hz) && hz > 0; }

}  // namespace

void snes_host_clock_reset(HostClock* clock, double now, double simulation_hz, double presentation_hz) {
  clock->simulation_deadline = now;
  clock->presentation_deadline = now;
  clock->simulation_hz = usable_rate(simulation_hz) ? simulation_hz : kHostDefaultSimulationHz;
  clock->presentation_hz = usable_rate(presentation_hz) ? presentation_hz : kHostDefaultPresentationHz;
  clock->simulation_count = 0;
  clock->presentation_count = 0;
  clock->presentations_skipped = 0;
}

bool snes_host_clock_simulation_due(const HostClock* clock, double now) { return now >= clock->simulation_deadline; }

void snes_host_clock_simulation_done(HostClock* clock, bool keep_backlog, double now, double periods) {
  if (!std::isfinite(periods) || periods <= 0 || periods > kMaxFramePeriods) periods = 1.0;
  double next = clock->simulation_deadline + periods / clock->simulation_hz;
  // Without a backlog a deadline already past moves up to now, so at most one further frame is due
  // at once.
  if (!keep_backlog && next < now) next = now;
  clock->simulation_deadline = next;
  ++clock->simulation_count;
}

bool snes_host_clock_presentation_due(const HostClock* clock, double now) {
  return now >= clock->presentation_deadline;
}

void snes_host_clock_presentation_done(HostClock* clock, double now) {
  double period = 1.0 / clock->presentation_hz;
  double behind = now - clock->presentation_deadline;
  // Written as a negation so that NaN also becomes 0 before the conversion to an unsigned count.
  if (!(behind > 0)) behind = 0;
  // Whole periods missed. At 60 Hz and 40 ms late, k is 2: two slots are skipped and the deadline
  // moves three periods (50 ms), to 10 ms from now.
  uint64_t k = uint64_t(std::floor(behind / period));
  ++clock->presentation_count;
  clock->presentations_skipped += k;
  clock->presentation_deadline += double(k + 1) * period;
}

double snes_host_clock_alpha(const HostClock* clock, double now) {
  // The deadline marks the end of the period: half a period before it gives 0.5, and at or past it
  // gives 1.
  double a = 1.0 - (clock->simulation_deadline - now) * clock->simulation_hz;
  if (!(a > 0)) return 0.0;
  return a > 1 ? 1.0 : a;
}

double snes_host_clock_next_deadline(const HostClock* clock) {
  return clock->simulation_deadline < clock->presentation_deadline ? clock->simulation_deadline
                                                                   : clock->presentation_deadline;
}

bool snes_host_valid_fps(int hz) {
  switch (hz) {
    case 0: case 60: case 90: case 120: case 144: case 165: case 240: case 360:
      return true;
    default:
      return false;
  }
}

double snes_host_presentation_hz(int fps_setting, double display_hz) {
  if (fps_setting != 0 && snes_host_valid_fps(fps_setting)) return double(fps_setting);
  if (!std::isfinite(display_hz) || display_hz < 1) return 60.0;
  return display_hz > 360 ? 360.0 : display_hz;
}
