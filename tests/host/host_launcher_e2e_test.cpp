// Brightwick with the launcher: the player's settings go into the launcher
// and come back out into config.ini unchanged when the player only looks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

TEST(HostLauncherEndToEnd, SettingsSurviveTheLauncherRoundTrip) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  TempDir dir;
  ASSERT_TRUE(copy_file(brightwick_path(), dir.file("Brightwick"), true));
  const std::string fonts = binary_dir() + "/assets/fonts";
  mkdir(dir.file("assets").c_str(), 0777);
  mkdir(dir.file("assets/fonts").c_str(), 0777);
  for (const std::string& f : list_files(fonts))
    ASSERT_TRUE(copy_file(fonts + "/" + f, dir.file("assets/fonts/" + f)));
  mkdir(dir.file("Configs").c_str(), 0777);
  const std::string mine =
      "# my own notes\n"
      "[General]\nSkipLauncher = 0\n"
      "[Graphics]\nWindowScale = 5\nVSync = adaptive\nDisplayAspect = 4:3\nFrameBlend = 1\n"
      "[Sound]\nVolume = 35\nAudioFreq = 44100\n"
      "[Controller]\nSourceP1 = 1\nGuidP1 = 030000005e0400008e02000014010000\n"
      "[Unknown]\nkeep = me\n";
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), mine));

  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_SCRIPT", "wait:1;quit"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"}};
  ChildResult r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string config = read_text(dir.file("Configs/config.ini"));
  for (const char* line : {"# my own notes\n", "WindowScale = 5\n", "VSync = adaptive\n",
                           "DisplayAspect = 4:3\n", "FrameBlend = 1\n", "Volume = 35\n",
                           "AudioFreq = 44100\n", "SourceP1 = 1\n",
                           "GuidP1 = 030000005e0400008e02000014010000\n", "[Unknown]\nkeep = me\n"})
    EXPECT_THAT(config, HasSubstr(line)) << config;
  EXPECT_FALSE(file_exists(dir.file("Configs/config.ini.tmp")));
}

}  // namespace
