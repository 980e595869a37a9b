// The UI script of the real launcher window (under Xvfb) when a wait is never
// met: the launcher ends promptly with a message naming the wait, the program
// with status 1, and what it logged before reaches standard error as it is
// written, so a failing window test shows its log up to the failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

class ScriptFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(install_brightwick(dir_.path()));
  }
  ChildOptions options(const std::string& script) const {
    ChildOptions opt;
    opt.cwd = dir_.path();
    opt.headless = false;
    opt.timeout_seconds = 120;
    opt.set_env = {{"ZEV_SCRIPT", script},
                   {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                   {"SDL_AUDIODRIVER", "dummy"},
                   {"PATH", dir_.file("no-programs")}};
    return opt;
  }
  TempDir dir_;
};

TEST_F(ScriptFailure, AWaitForTextThatNeverComesFailsPromptly) {
  const auto start = std::chrono::steady_clock::now();
  ChildResult r = run_child({dir_.file("Brightwick"), "--launcher"}, options("limit:60;wait-text:No such text;quit"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string why = "wait-text gave up after 60 frames waiting for \"No such text\"";
  EXPECT_THAT(r.err, HasSubstr("[dbg] script failed: " + why + "\n"));
  EXPECT_THAT(r.err, HasSubstr("launcher: the UI script failed: " + why + "\n"));
  EXPECT_LT(seconds, 60) << "sixty frames of a launcher window";
}

// A run killed while it waits has already written its log lines.
TEST_F(ScriptFailure, TheLogReachesStandardErrorAsItIsWritten) {
  BackgroundChild c({dir_.file("Brightwick"), "--launcher"}, options("wait-text:No such text"), dir_.path());
  ASSERT_TRUE(c.started());
  EXPECT_TRUE(c.wait_for([&] { return c.err().find("[dbg] script: 1 commands\n") != std::string::npos; }, 60))
      << c.err();
  c.signal(SIGKILL);
  c.finish(30);
}

}  // namespace
