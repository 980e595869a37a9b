// The pacing clock: two deadlines on one axis, pure arithmetic over the times
// the caller passes in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host_clock.h"

namespace {

constexpr double kSim = 60.098811862;

TEST(HostClock, ResetTakesDefaultsForUnusableRates) {
  const double bad[] = {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()};
  for (double r : bad) {
    HostClock c;
    snes_host_clock_reset(&c, 10.0, r, r);
    EXPECT_EQ(c.simulation_hz, kSim) << r;
    EXPECT_EQ(c.presentation_hz, 60.0) << r;
    EXPECT_EQ(c.simulation_deadline, 10.0);
    EXPECT_EQ(c.presentation_deadline, 10.0);
    EXPECT_EQ(c.simulation_count + c.presentation_count + c.presentations_skipped, 0u);
  }
}

TEST(HostClock, LateFrameDropsBacklogUnlessKept) {
  HostClock c;
  snes_host_clock_reset(&c, 0.0, 60.0, 60.0);
  snes_host_clock_simulation_done(&c, false, 0.5, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 0.5);
  snes_host_clock_reset(&c, 0.0, 60.0, 60.0);
  snes_host_clock_simulation_done(&c, true, 0.5, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 1.0 / 60.0);
  // Catching up: frames are due back to back until the deadline passes now.
  int frames = 1;
  while (snes_host_clock_simulation_due(&c, 0.505)) {
    snes_host_clock_simulation_done(&c, true, 0.505, 1.0);
    ++frames;
  }
  EXPECT_EQ(frames, 31);
  EXPECT_EQ(c.simulation_count, 31u);
}

TEST(HostClock, BogusFrameLengthCountsAsOneFrame) {
  // A loaded state can report any length; the clock must keep moving at the
  // game's rate instead of stalling for good.
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 0.0, 1e9, 5.0};
  for (double periods : bad) {
    HostClock c;
    snes_host_clock_reset(&c, 0.0, 60.0, 60.0);
    snes_host_clock_simulation_done(&c, true, 0.0, periods);
    EXPECT_DOUBLE_EQ(c.simulation_deadline, 1.0 / 60.0) << periods;
  }
  HostClock c;
  snes_host_clock_reset(&c, 0.0, 60.0, 60.0);
  snes_host_clock_simulation_done(&c, true, 0.0, 1.5);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 1.5 / 60.0);
}

TEST(HostClock, LatePresentationSkipsSlotsOnItsGrid) {
  HostClock c;
  snes_host_clock_reset(&c, 1.0, 60.0, 100.0);
  snes_host_clock_presentation_done(&c, 1.0 + 0.025);  // 2.5 periods late
  EXPECT_EQ(c.presentations_skipped, 2u);
  EXPECT_EQ(c.presentation_count, 1u);
  EXPECT_NEAR(c.presentation_deadline, 1.03, 1e-12);
  // On time: one period on.
  snes_host_clock_presentation_done(&c, 1.03);
  EXPECT_NEAR(c.presentation_deadline, 1.04, 1e-12);
  EXPECT_EQ(c.presentations_skipped, 2u);
}

TEST(HostClock, AlphaRunsFromZeroToOne) {
  HostClock c;
  snes_host_clock_reset(&c, 0.0, 50.0, 60.0);
  snes_host_clock_simulation_done(&c, false, 0.0, 1.0);  // frame at its deadline
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 0.0), 0.0);
  EXPECT_NEAR(snes_host_clock_alpha(&c, 0.01), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 0.02), 1.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, -5.0), 0.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_next_deadline(&c), 0.0);  // the presentation is due first
}

TEST(HostClock, FpsSettingsAndPresentationRate) {
  const struct {
    int hz;
    bool valid;
  } fps[] = {{0, true}, {60, true}, {90, true}, {120, true}, {144, true}, {165, true}, {240, true},
             {360, true}, {75, false}, {-60, false}, {59, false}, {1000, false}};
  for (auto f : fps) EXPECT_EQ(snes_host_valid_fps(f.hz), f.valid) << f.hz;
  EXPECT_EQ(snes_host_presentation_hz(144, 60.0), 144.0);
  EXPECT_EQ(snes_host_presentation_hz(75, 74.97), 74.97);
  EXPECT_EQ(snes_host_presentation_hz(0, 500.0), 360.0);
  EXPECT_EQ(snes_host_presentation_hz(0, 0.5), 60.0);
  EXPECT_EQ(snes_host_presentation_hz(0, std::nan("")), 60.0);
}

}  // namespace
