// Brightwick with the launcher: the player's settings go into the launcher
// and come back out into config.ini unchanged when the player only looks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

TEST(HostLauncherEndToEnd, SettingsSurviveTheLauncherRoundTrip) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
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
  EXPECT_THAT(r.err, Not(HasSubstr("[vui] font file missing")));
}

// Closing the launcher commits the player's changes only: what
// config.local.ini says stays out of config.ini.
TEST(HostLauncherEndToEnd, TheLocalOverlayStaysOutOfConfigIni) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  mkdir(dir.file("Configs").c_str(), 0777);
  const std::string local = "[Sound]\nVolume = 77\n[Graphics]\nWindowScale = 2\n[GamepadMap]\nGamepadDeadzone = 5000\n";
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), "[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 20\n"));
  ASSERT_TRUE(write_text(dir.file("Configs/config.local.ini"), local));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_SCRIPT", "wait:1;quit"}, {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"}};
  ChildResult r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string config = read_text(dir.file("Configs/config.ini"));
  EXPECT_THAT(config, HasSubstr("[Graphics]\nWindowScale = 4\n")) << config;
  EXPECT_THAT(config, HasSubstr("[Sound]\nVolume = 20\n"));
  for (const char* leak : {"Volume = 77", "WindowScale = 2", "5000", "GamepadDeadzone"})
    EXPECT_THAT(config, Not(HasSubstr(leak)));
  EXPECT_EQ(read_text(dir.file("Configs/config.local.ini")), local);
}

// A second launcher on the game folder of an open one says so in its window
// and goes on; it takes the folder over once the first has closed. Each
// saves only what was changed in it: a setting the first changed while the
// second was open survives the second's close.
TEST(HostLauncherEndToEnd, ASecondLauncherOnTheFolderSaysAnotherIsOpen) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  mkdir(dir.file("Configs").c_str(), 0777);
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), "[Graphics]\nFullscreen = 0\n"));
  const std::string notice = "Another launcher window is open on this game folder";
  auto launcher = [&](const std::string& script) {
    ChildOptions opt;
    opt.cwd = dir.path();
    opt.headless = false;
    opt.set_env = {{"ZEV_SCRIPT", script}, {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"}};
    return opt;
  };
  const std::vector<std::string> argv = {dir.file("Brightwick"), "--launcher"};
  BackgroundChild first(argv,
                        launcher("shot:" + dir.file("first-up.png") + ";wait-file:" + dir.file("change") +
                                 ";click-item:Start Full Screen;wait-file:" + dir.file("first-go") + ";quit"),
                        dir.path());
  ASSERT_TRUE(first.wait_for([&] { return file_exists(dir.file("first-up.png")); }, 60)) << first.err();
  BackgroundChild second(argv,
                         launcher("limit:600;wait-text:" + notice + ";shot:" + dir.file("second-saw.png") +
                                  ";limit:0;wait-file:" + dir.file("second-go") + ";wait-gone:" + notice + ";quit"),
                         dir.path());
  EXPECT_TRUE(second.wait_for([&] { return file_exists(dir.file("second-saw.png")); }, 60))
      << "the second launcher did not say another is open\n" << second.err();
  // The first one's change, saved while the second is open.
  ASSERT_TRUE(write_text(dir.file("change"), ""));
  EXPECT_TRUE(first.wait_for(
      [&] { return read_text(dir.file("Configs/config.ini")).find("Fullscreen = 1\n") != std::string::npos; }, 60))
      << read_text(dir.file("Configs/config.ini")) << first.err();
  ASSERT_TRUE(write_text(dir.file("first-go"), ""));
  ChildResult a = first.finish(60);
  EXPECT_EQ(a.exit_code, 0) << a.err;
  ASSERT_TRUE(write_text(dir.file("second-go"), ""));
  ChildResult b = second.finish(60);
  EXPECT_EQ(b.exit_code, 0) << "the second did not take the folder over\n" << b.err;
  EXPECT_THAT(read_text(dir.file("Configs/config.ini")), HasSubstr("Fullscreen = 1\n"));
}

// Without its fonts beside it the launcher still opens, and says once per
// missing face what it draws without.
TEST(HostLauncherEndToEnd, MissingFontsAreNamed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
  TempDir dir;
  ASSERT_TRUE(copy_file(brightwick_path(), dir.file("Brightwick"), true));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_SCRIPT", "wait:1;quit"}, {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"}};
  ChildResult r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string latin = "[vui] font file missing: " + dir.path() + "/assets/fonts/LatoLatin-Regular.ttf "
                            "(drawing with ImGui's built-in font)\n";
  EXPECT_THAT(r.err, HasSubstr(latin));
  EXPECT_EQ(r.err.find(latin), r.err.rfind(latin)) << "named once";
  EXPECT_THAT(r.err, HasSubstr("/assets/fonts/NotoSansSymbols2-Regular.ttf (symbols are left out)\n"));
}

// Building Brightwick alone builds what it loads at run time: every file of
// the build's assets/ folder is made by a command of Brightwick's build.
TEST(BuildGraph, BrightwickBuildsItsRunTimeFiles) {
  const std::string assets = binary_dir() + "/assets/fonts";
  const std::vector<std::string> files = list_files(assets);
  ASSERT_FALSE(files.empty()) << "the build has no " << assets;
  ASSERT_TRUE(file_exists(binary_dir() + "/build.ninja")) << "needs the Ninja build of " << binary_dir();
  ChildResult r = run_child({"ninja", "-C", binary_dir(), "-t", "commands", "Brightwick"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& f : files) EXPECT_THAT(r.out, HasSubstr("assets/fonts/" + f)) << f;
}

}  // namespace
