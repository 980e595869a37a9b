// Presentation pacing on an injected clock: a renderer of ours whose swap
// takes the time a test gives it, so that blocking swaps, swaps that return
// at once, and stalls can be played exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_clock.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/renderer.h"

namespace {

double s_t;              // the injected monotonic clock
double s_swap;           // seconds each swap takes
double s_vblank_period;  // > 0: a swap waits for the next vertical blank
double s_tick_per_read;  // time that passes at every clock reading
int s_swaps;
std::vector<uint32_t> s_buffer(256 * 240);

double fake_now() {
  double t = s_t;
  s_t += s_tick_per_read;
  return t;
}

void begin(int w, int h, uint8_t** pixels, int* pitch) {
  *pixels = reinterpret_cast<uint8_t*>(s_buffer.data());
  *pitch = w * 4;
}
void end() {
  ++s_swaps;
  if (s_vblank_period > 0)
    s_t = (std::floor(s_t / s_vblank_period + 1e-9) + 1) * s_vblank_period;
  else
    s_t += s_swap;
}

class Pacing : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_config, 0, sizeof g_config);
    g_config.vsync = 1;
    g_renderer_funcs = RendererFuncs{};
    g_renderer_funcs.BeginDraw = begin;
    g_renderer_funcs.EndDraw = end;
    s_t = 100.0;
    s_swap = 0;
    s_vblank_period = 0;
    s_tick_per_read = 0;
    s_swaps = 0;
    HostPresentSetClockForTest(fake_now);
  }
  void TearDown() override {
    HostPresentSetClockForTest(nullptr);
    HostPacingSetSleepForTest(nullptr);
    g_renderer_funcs = RendererFuncs{};
  }
  HostClock clock_{};
};

TEST_F(Pacing, SwapThatReturnsAtOnceFallsBackToOwnPacing) {
  // A compositor that returns from every swap at once, asked for a present
  // every millisecond whenever one is due.
  HostResetVideoClock(&clock_, true, s_t, 60.0, 60.0);
  ASSERT_TRUE(HostVsyncBlocks()) << "vsync on and the rate matches: the swap is first believed to block";
  int presents = 0;
  while (HostVsyncBlocks() && presents < 10) {
    if (snes_host_clock_presentation_due(&clock_, s_t)) {
      PresentWithPacedClock(&clock_, true, false, 60.0);
      ++presents;
    }
    s_t += 0.001;
  }
  EXPECT_EQ(presents, 5) << "the first present confirms, four early ones in a row drop the belief";
  // From now on at most one present per period.
  double start = s_t;
  int later = 0;
  for (; s_t < start + 0.1; s_t += 0.001)
    if (snes_host_clock_presentation_due(&clock_, s_t)) {
      PresentWithPacedClock(&clock_, true, false, 60.0);
      ++later;
    }
  EXPECT_GE(later, 5);
  EXPECT_LE(later, 7) << "0.1 s at 60 Hz";
  EXPECT_FALSE(HostVsyncBlocks());
}

TEST_F(Pacing, SlowSwapThatDoesNotWaitIsNotTakenForVsync) {
  // Software GL: every swap takes 4 ms but returns whenever it is asked; the
  // loop presents back to back while it believes vsync paces it.
  s_swap = 0.004;
  HostResetVideoClock(&clock_, false, s_t, 60.0, 60.0);
  for (int i = 0; i < 8; ++i) {
    PresentWithPacedClock(&clock_, false, false, 60.0);
    s_t += 0.001;
  }
  EXPECT_FALSE(HostVsyncBlocks());
  // Paced by the clock again, the same slow swaps keep the belief away.
  for (int i = 0; i < 20; ++i) {
    s_t += 1.0 / 60.0;
    PresentWithPacedClock(&clock_, false, false, 60.0);
    EXPECT_FALSE(HostVsyncBlocks()) << i;
  }
}

TEST_F(Pacing, BlockingSwapPredictsTheNextVblank) {
  s_vblank_period = 1.0 / 120.0;
  s_t = 1.0;
  HostResetVideoClock(&clock_, true, s_t, 60.0, 120.0);
  snes_host_clock_simulation_done(&clock_, false, s_t, 1.0);  // next simulation due at 1 + 1/60
  PresentWithPacedClock(&clock_, true, false, 120.0);
  ASSERT_TRUE(HostVsyncBlocks());
  double vblank = HostLastVsyncDone();
  EXPECT_NEAR(vblank, 1.0 + 1.0 / 120.0, 1e-9);
  for (int i = 0; i < 5; ++i) {
    s_t += 0.002;  // asked 2 ms after the swap returned
    double predicted = HostLastVsyncDone() + 1.0 / 120.0;
    double want = 1.0 - (clock_.simulation_deadline - predicted) * 60.0;
    want = want < 0 ? 0 : want > 1 ? 1 : want;
    PresentWithPacedClock(&clock_, true, false, 120.0);
    EXPECT_NEAR(g_present_alpha, want, 1e-9) << "present " << i << " interpolates to the predicted vblank";
    EXPECT_TRUE(HostVsyncBlocks());
    EXPECT_NEAR(clock_.presentation_deadline, HostLastVsyncDone(), 1e-12) << "the clock follows the swap";
  }
}

TEST_F(Pacing, LongStallFallsBackToNowAsReference) {
  s_vblank_period = 1.0 / 120.0;
  s_t = 2.0;
  HostResetVideoClock(&clock_, true, s_t, 60.0, 120.0);
  snes_host_clock_simulation_done(&clock_, false, s_t, 1.0);
  PresentWithPacedClock(&clock_, true, false, 120.0);
  ASSERT_GT(HostLastVsyncDone(), 0);
  s_t = HostLastVsyncDone() + 0.3;
  clock_.simulation_deadline = s_t + 0.01;
  double want = 1.0 - 0.01 * 60.0;
  PresentWithPacedClock(&clock_, true, false, 120.0);
  EXPECT_NEAR(g_present_alpha, want, 1e-9);
}

TEST_F(Pacing, FactorIsOneWhenRatesMatchOrFull) {
  HostResetVideoClock(&clock_, true, s_t, 60.0, 60.0);
  clock_.simulation_deadline = s_t + 0.008;
  PresentWithPacedClock(&clock_, true, false, 60.0);
  EXPECT_EQ(g_present_alpha, 1.0);
  HostResetVideoClock(&clock_, true, s_t, 60.0, 120.0);
  clock_.simulation_deadline = s_t + 0.015;
  PresentWithPacedClock(&clock_, true, true, 120.0);
  EXPECT_EQ(g_present_alpha, 1.0);
  PresentWithPacedClock(&clock_, true, false, 120.0);
  EXPECT_LT(g_present_alpha, 1.0);
}

TEST_F(Pacing, ResetSchedulesTheFirstInterpolatedPresentWithoutVsync) {
  g_config.vsync = 0;
  HostResetVideoClock(&clock_, true, 5.0, 60.0, 144.0);
  EXPECT_FALSE(HostVsyncBlocks());
  EXPECT_NEAR(clock_.presentation_deadline, 5.0 + 0.72 / 144.0, 1e-12);
  g_config.vsync = 2;  // adaptive starts without the belief
  HostResetVideoClock(&clock_, false, 5.0, 60.0, 60.0);
  EXPECT_FALSE(HostVsyncBlocks());
  EXPECT_EQ(clock_.presentation_deadline, 5.0);
  g_config.vsync = 1;
  g_config.disable_frame_delay = true;
  HostResetVideoClock(&clock_, false, 5.0, 60.0, 60.0);
  EXPECT_FALSE(HostVsyncBlocks());
}

std::vector<double> s_sleeps;
void fake_sleep(double seconds) {
  s_sleeps.push_back(seconds);
  s_t += seconds;
}

TEST_F(Pacing, SleepStopsShortAndSpinsTheRest) {
  HostPacingSetSleepForTest(fake_sleep);
  s_tick_per_read = 0.00001;  // spinning costs time too
  s_sleeps.clear();
  double deadline = s_t + 0.010;
  HostSleepUntil(deadline);
  ASSERT_FALSE(s_sleeps.empty());
  EXPECT_NEAR(s_sleeps[0], 0.010 - 0.0003, 2e-5);
  for (double s : s_sleeps) EXPECT_GT(s, 0.0004 - 0.0003 - 1e-12);
  EXPECT_GE(s_t, deadline);
  EXPECT_LT(s_t, deadline + 0.00003) << "never sleeps past the deadline";
  s_sleeps.clear();
  HostSleepUntil(s_t - 1.0);
  EXPECT_TRUE(s_sleeps.empty());
}

TEST_F(Pacing, StallOfMoreThanFiftyMillisecondsIsNoticed) {
  s_tick_per_read = 0.051;
  EXPECT_TRUE(HostClockStalled());
  s_tick_per_read = 0.049;
  EXPECT_FALSE(HostClockStalled());
  // After a reset only one frame is due, however long the stall was.
  HostResetVideoClock(&clock_, false, 50.0, 60.0, 60.0);
  int due = 0;
  while (snes_host_clock_simulation_due(&clock_, 50.0) && due < 100) {
    snes_host_clock_simulation_done(&clock_, false, 50.0, 1.0);
    ++due;
  }
  EXPECT_EQ(due, 1);
}

TEST_F(Pacing, InterpolatedPresentMustNotOverrunTheSimulation) {
  // 60 Hz display, no blocking swap seen yet: the next vblank is a period away.
  HostResetVideoClock(&clock_, false, 10.0, 60.0, 60.0);
  double period = 1.0 / 60.0;
  double budget_min = 0.45 * period;  // 7.5 ms: more than 4.5 ms and the work term
  EXPECT_TRUE(HostInterpolatedPresentFits(10.0, 60.0, 10.0 + period - budget_min + 1e-6, 0.0));
  EXPECT_FALSE(HostInterpolatedPresentFits(10.0, 60.0, 10.0 + period - budget_min - 1e-4, 0.0));
  // Heavy simulation work widens the budget, up to three quarters of a period.
  EXPECT_TRUE(HostInterpolatedPresentFits(10.0, 60.0, 10.0 + period - 0.0124, 0.05));
  EXPECT_FALSE(HostInterpolatedPresentFits(10.0, 60.0, 10.0 + period - 0.0126, 0.05));
}

}  // namespace
