// The shared helpers of the window and process tests: a wait is bounded by
// wall time, not by a count of polls, so a slow check (a screen grab, a
// python run) cannot stretch it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(BackgroundChildWait, ASlowCheckDoesNotStretchTheWait) {
  TempDir dir;
  BackgroundChild child({"sleep", "60"}, ChildOptions(), dir.path());
  ASSERT_TRUE(child.started());
  int polls = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool ready = child.wait_for(
      [&] {
        ++polls;
        usleep(250000);
        return false;
      },
      1.0);
  const double took = seconds_since(start);
  EXPECT_FALSE(ready);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 3.0) << polls << " checks of a quarter second each";
  child.signal(SIGKILL);
  const ChildResult end = child.finish(10);
  EXPECT_EQ(end.term_signal, SIGKILL);
}

TEST(BackgroundChildWait, FinishGivesUpAfterItsWallTime) {
  TempDir dir;
  BackgroundChild child({"sleep", "60"}, ChildOptions(), dir.path());
  ASSERT_TRUE(child.started());
  const auto start = std::chrono::steady_clock::now();
  const ChildResult end = child.finish(0.5);
  EXPECT_TRUE(end.timed_out);
  EXPECT_LT(seconds_since(start), 5.0);
}

}  // namespace
