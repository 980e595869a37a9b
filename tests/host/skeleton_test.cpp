/*
 * Runs the program without arguments in a temporary folder and checks how it stops.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace ardenfall_test;

// Exit code 1 alone could be another failure, so the message must match too.
TEST(Skeleton, ExecutableStopsAsSetupBuild) {
  TempDir dir;
  ChildResult r = run_child({brightwick_path()}, {.cwd = dir.path()});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("This is a setup build"), std::string::npos);
}
