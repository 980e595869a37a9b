/*
 * Presents a frame, times how long drawing and swapping took, and moves the pacing clock on
 * accordingly. The timings feed a belief, kept in the statics below, about whether the swap waits
 * for vertical blank; that belief picks between the two step helpers and the time used for the
 * next interpolation factor. HostResetVideoClock seeds the belief from the settings and the
 * display rate and should run before the first paced present. HostInterpolatedPresentFits reads
 * the same last blocking swap to predict the next blank, so it depends on what the presents have
 * recorded.
 */
#include "host/host_pacing.h"

#include <time.h>

#include <cmath>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/renderer.h"

namespace {

constexpr double kBlockingSwap = 0.0015;   // a swap this long waited for vblank
constexpr double kFastSwap = 0.0012;       // shorter than this cannot have waited
constexpr double kEarlyFraction = 0.55;    // of a period after the last blocking swap
constexpr double kConfirmFraction = 0.75;  // confirms blocking
constexpr int kFastStreakLimit = 3;
constexpr double kPredictWindow = 0.25;
constexpr double kPredictTolerance = 0.0005;

void (*s_sleep)(double) = nullptr;

// SDL 3's SDL_DelayNS.
void delay_ns(uint64_t ns) {
  timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
  // An interrupted sleep writes the time left back into ts, so the loop sleeps only the rest.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
  }
}

bool s_vsync_blocks;
double s_last_vsync_done;
// Early swaps since the last one that blocked or confirmed blocking; a swap that is neither leaves
// the count alone.
int s_vsync_fast_streak;
// Presents arrived early while the swap was believed to block: slow swaps do
// not bring the belief back until the next reset (a slow swap that does not
// wait looks like a blocking one whenever the clock paces the presents).
bool s_vsync_disproved;
double s_last_present_done;  // when the previous swap returned (0 unknown)

void vsync_step(HostClock* clock, bool paced, double t0, double t1) {
  if (paced) {
    ++clock->presentation_count;
    clock->presentation_deadline = t1;
  } else {
    snes_host_clock_presentation_done(clock, t0);
  }
}

// A present more than a quarter period late starts a new grid at t0 instead of catching up. At 60
// Hz that is 4.17 ms, so one starting 5 ms late puts the next deadline 16.67 ms after its own
// start.
void self_paced_step(HostClock* clock, bool paced, double period, double t0) {
  if (paced && period > 0 && t0 - clock->presentation_deadline > period / 4) {
    ++clock->presentation_count;
    clock->presentation_deadline = t0 + period;
  } else {
    snes_host_clock_presentation_done(clock, t0);
  }
}

}  // namespace

bool HostVsyncBlocks() { return s_vsync_blocks; }
double HostLastVsyncDone() { return s_last_vsync_done; }
int HostVsyncFastStreak() { return s_vsync_fast_streak; }

void PresentWithPacedClock(HostClock* clock, bool paced, bool full, double presentation_hz) {
  int interval = VSyncInterval();
  bool vsync = interval > 0;
  double period = presentation_hz > 0 ? 1.0 / presentation_hz : 0.0;
  double t0 = HostNowSeconds();

  double reference = t0;
  if (vsync && paced && s_vsync_blocks && s_last_vsync_done > 0 && period > 0 &&
      t0 - s_last_vsync_done < kPredictWindow) {
    // Interpolates for the blank the frame will appear at, not for now. With a 16.7 ms period and
    // the last swap done at 100 ms, a present at 105 ms aims at 116.7 ms and one at 120 ms at
    // 133.4 ms.
    reference = s_last_vsync_done + period;
    while (reference + kPredictTolerance < t0) reference += period;
  }
  g_present_alpha = full || !paced || presentation_hz == clock->simulation_hz ? 1.0
                                                                                : snes_host_clock_alpha(clock, reference);
  DrawPpuFrameWithPerf();
  double t1 = HostNowSeconds();

  if (!vsync) {
    s_last_present_done = t1;
    s_vsync_blocks = false;
    s_last_vsync_done = 0;
    s_vsync_fast_streak = 0;
    self_paced_step(clock, paced, period, t0);
    return;
  }
  double d = t1 - t0;
  // With no blocking swap on record, a whole period is assumed, which passes the confirm test
  // below.
  double f = s_last_vsync_done > 0 ? t1 - s_last_vsync_done : period;
  // A swap that returns this soon after the previous one returned cannot
  // have waited for a vertical blank of its own, however long it took
  // (software GL swaps are slow without blocking).
  double since_previous = s_last_present_done > 0 ? t1 - s_last_present_done : period;
  s_last_present_done = t1;
  // At 60 Hz, early means less than 9.17 ms after the previous return. Without a known period only
  // the duration can decide.
  bool early = period > 0 ? since_previous < kEarlyFraction * period : d < kFastSwap;
  if (d >= kBlockingSwap && !early && !s_vsync_disproved) {
    s_vsync_fast_streak = 0;
    s_vsync_blocks = true;
    s_last_vsync_done = t1;
    vsync_step(clock, paced, t0, t1);
  } else if (s_vsync_blocks) {
    if (early) {
      // The limit is 3, so the fourth early swap ends the belief and this present is already
      // self-paced.
      if (++s_vsync_fast_streak > kFastStreakLimit) {
        s_vsync_blocks = false;
        s_last_vsync_done = 0;
        s_vsync_disproved = true;
        self_paced_step(clock, paced, period, t0);
      } else {
        vsync_step(clock, paced, t0, t1);
      }
    } else if (period > 0 && f >= kConfirmFraction * period) {
      // The swap was short but came at least 0.75 of a period after the last blocking one (12.5 ms
      // at 60 Hz), as when drawing ends just before the blank.
      s_vsync_fast_streak = 0;
      s_last_vsync_done = t1;
      vsync_step(clock, paced, t0, t1);
    } else {
      // Neither early nor confirming: the clock still follows the swap, but the prediction keeps
      // its old base.
      vsync_step(clock, paced, t0, t1);
    }
  } else {
    if (early && ++s_vsync_fast_streak > kFastStreakLimit) s_last_vsync_done = 0;
    self_paced_step(clock, paced, period, t0);
  }
}

void HostResetVideoClock(HostClock* clock, bool interpolate, double now, double simulation_hz,
                         double presentation_hz) {
  snes_host_clock_reset(clock, now, simulation_hz, presentation_hz);
  s_last_vsync_done = 0;
  s_vsync_fast_streak = 0;
  s_vsync_disproved = false;
  s_last_present_done = 0;
  bool matches_display = true;
  if (g_game && g_game->presentation_hz && g_game->presentation_hz(0.0) > 0) {
    double display_hz = 60.0;
    bool known = RendererWindowDisplayHz(&display_hz);
    if (!known) display_hz = 60.0;
    double answer = g_game->presentation_hz(display_hz);
    // The 1.5 Hz tolerance lets 59.94 match 60, while a game that answers 120 on a 60 Hz display
    // does not match.
    matches_display = display_hz > 0 && std::fabs(answer - display_hz) <= 1.5;
  }
  s_vsync_blocks = !g_config.disable_frame_delay && matches_display && g_config.vsync == 1;
  if (interpolate && presentation_hz > 0 && presentation_hz > simulation_hz && !s_vsync_blocks)
    clock->presentation_deadline = now + 0.72 / presentation_hz;
}

bool HostClockStalled() {
  double a = HostNowSeconds(), b = HostNowSeconds();
  return b - a > 0.05;
}

void HostPacingSetSleepForTest(void (*sleep_seconds)(double)) { s_sleep = sleep_seconds; }

void HostSleepUntil(double deadline) {
  for (double now = HostNowSeconds(); now < deadline; now = HostNowSeconds()) {
    double remainder = deadline - now;
    // At least 0.1 ms is left after the subtraction below, so the unsigned conversion gets a
    // positive number. With 2 ms to go it sleeps 1.7 ms.
    if (remainder > 0.0004) {
      double seconds = remainder - 0.0003;
      if (s_sleep)
        s_sleep(seconds);
      else
        delay_ns(uint64_t(seconds * 1e9));
    } else {
      __builtin_ia32_pause();
    }
  }
}

bool HostInterpolatedPresentFits(double now, double presentation_hz, double simulation_deadline,
                                 double work_average) {
  if (!(presentation_hz > 0)) return true;
  double period = 1.0 / presentation_hz;
  // Without a recent blocking swap the next blank is taken to be one period from now.
  double t = s_last_vsync_done > 0 && now - s_last_vsync_done < kPredictWindow ? s_last_vsync_done : now;
  t += period;
  while (t + kPredictTolerance < now) t += period;
  double budget = std::fmax(0.0045, std::fmax(0.45 * period, 1.45 * work_average + 0.0018));
  // The cap is applied last and beats the 4.5 ms floor: at 240 Hz the budget is 3.125 ms. At 60 Hz
  // with 2 ms of work it is 7.5 ms.
  budget = std::fmin(0.75 * period, budget);
  return !(t > simulation_deadline + budget);
}
