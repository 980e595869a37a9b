// The ROM road through the real launcher window (under Xvfb): the host's
// start-up with expected digests from the environment, the UI script picking
// a ROM through a fake zenity or the built-in browser, PLAY handing it to the
// host, which stops at SnesInit with the setup build's message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

const char* kSetupMessage = "This is a setup build with no recompiled game code.";

// Where the buttons are in the 1080 x 850 window these runs open.
const char* kBrowse = "press:browse-rom";           // "Browse For ROM"
const char* kBuiltin = "press:browse-rom-builtin";  // "Browse For ROM (built-in)"
const char* kUseFile = "click:293,710";         // the browser's "Use selected file"
const char* kCancel = "click:454,710";          // the browser's "Cancel"
const char* kPlay = "click:887,778";
const char* kAway = "click:760,466";            // an empty spot of the dashboard, between two panels

// The fake dialog: records its arguments, prints answer.txt, exits with
// code.txt ("kill" kills it).
const char* kFakeZenity =
    "#!/bin/sh\n"
    "d=${0%/*}\n"
    "printf '%s\\n' \"$@\" > \"$d/zenity.args\"\n"
    "[ -f \"$d/answer.txt\" ] && /bin/cat \"$d/answer.txt\"\n"
    "c=$(/bin/cat \"$d/code.txt\" 2>/dev/null || echo 0)\n"
    "[ \"$c\" = kill ] && kill -9 $$\n"
    "exit $c\n";

std::string python(const std::string& path, const std::string& expr) {
  ChildResult r = run_child({"python3", "-c", "import hashlib,sys,zlib\nd=open(sys.argv[1],'rb').read()\nprint(" + expr + ")",
                             path});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ImageMagick's view of a shot: "<width>x<height> <unique colours>".
std::string shot_info(const std::string& png) {
  ChildResult r = run_child({"identify", "-format", "%wx%h %k", png});
  return r.out;
}

// Pixels that differ between two shots (ImageMagick's absolute error count).
long shot_difference(const std::string& a, const std::string& b) {
  ChildResult r = run_child({"compare", "-metric", "AE", a, b, "null:"});
  return std::atol(r.err.c_str());
}

class RomRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(copy_file(binary_dir() + "/tests/game/game_identity_helper", dir_.file("game"), true));
    // The build's own assets beside the program, as a player's build has them.
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir_.file("assets").c_str()), 0);
    ASSERT_TRUE(file_exists(dir_.file("assets/fonts/LatoLatin-Regular.ttf"))) << "the build's fonts are missing";
    for (const char* d : {"bin", "home"}) mkdir(dir_.file(d).c_str(), 0777);
    rom_ = dir_.file("home/game.sfc");
    ASSERT_TRUE(copy_file(test_rom("cart_lorom.sfc"), rom_));
    sha_ = python(rom_, "hashlib.sha256(d).hexdigest()");
    crc_ = python(rom_, "'%08x' % zlib.crc32(d)");
    ASSERT_EQ(sha_.size(), 64u);
  }
  void fake_zenity(const std::string& answer, const std::string& code) {
    ASSERT_TRUE(write_text(dir_.file("bin/zenity"), kFakeZenity));
    ASSERT_EQ(chmod(dir_.file("bin/zenity").c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir_.file("bin/answer.txt"), answer));
    ASSERT_TRUE(write_text(dir_.file("bin/code.txt"), code));
  }
  ChildResult run(const std::string& script) {
    ChildOptions opt;
    opt.cwd = dir_.path();
    opt.headless = false;
    opt.timeout_seconds = 60;
    opt.set_env = {{"PATH", dir_.file("bin")},
                   {"HOME", dir_.file("home")},
                   {"ARDENFALL_TEST_SHA256", sha_},
                   {"ARDENFALL_TEST_CRC32", crc_},
                   {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                   {"ZEV_SCRIPT", script},
                   {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                   {"SDL_AUDIODRIVER", "dummy"}};
    opt.unset_env = {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "VANTRA_UI_BUILTIN_FILE_PICKER"};
    return run_child({dir_.file("game"), "--launcher"}, opt);
  }
  std::string shot(const char* name) { return dir_.file(name); }
  TempDir dir_;
  std::string rom_, sha_, crc_;
};

TEST_F(RomRoad, NativePickerThenPlayReachesSnesInit) {
  fake_zenity(rom_ + "\n", "0");
  ChildResult r = run(std::string("wait:2;shot:") + shot("empty.png") + ";" + kBrowse + ";wait:2;" + kAway +
                      ";wait:2;shot:" + shot("picked.png") + ";" + kPlay + ";wait:2");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_THAT(r.err, HasSubstr("rom resolved: " + rom_));
  EXPECT_EQ(read_text(dir_.file("Configs/rom.cfg")), rom_ + "\n");
  EXPECT_EQ(read_text(dir_.file("bin/zenity.args")),
            "--file-selection\n--title=Select ROM\n"
            "--file-filter=SNES ROM (.sfc .smc .fig .swc) | *.sfc *.smc *.fig *.swc\n");
  EXPECT_EQ(shot_info(shot("empty.png")).substr(0, 8), "1080x850");
  EXPECT_GT(shot_difference(shot("empty.png"), shot("picked.png")), 1000) << "the panel did not change";

  // The next start preselects the ROM: its first frame is the picked screen.
  ASSERT_EQ(remove(dir_.file("bin/zenity.args").c_str()), 0);
  r = run(std::string("wait:2;") + kAway + ";wait:2;shot:" + shot("again.png") + ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(file_exists(dir_.file("bin/zenity.args")));
  EXPECT_EQ(shot_difference(shot("picked.png"), shot("again.png")), 0);
}

TEST_F(RomRoad, BuiltInBrowserTakesATypedNameInTheListedFolder) {
  // No dialog program on PATH: the panel offers the built-in browser, which
  // opens in HOME; the relative name is taken there, not in the working folder.
  ChildResult r = run(std::string("wait:2;shot:") + shot("offer.png") + ";" + kBuiltin +
                      ";wait:2;text:game.sfc;wait:2;shot:" + shot("browser.png") + ";" + kUseFile + ";wait:2;" +
                      kPlay + ";wait:2");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(kSetupMessage));
  EXPECT_EQ(read_text(dir_.file("Configs/rom.cfg")), rom_ + "\n");
  EXPECT_GT(shot_difference(shot("offer.png"), shot("browser.png")), 100000) << "no browser on screen";
}

TEST_F(RomRoad, AFailingDialogHandsOverToTheBrowserAndACancelChangesNothing) {
  for (const char* code : {"0", "kill"}) {
    SCOPED_TRACE(code);
    fake_zenity("", code);
    ChildResult r = run(std::string("wait:2;") + kBrowse + ";wait:2;shot:" + shot("handed.png") + ";" + kCancel +
                        ";wait:2;" + kAway + ";wait:2;shot:" + shot("after.png") + ";quit");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[launcher] file picker: zenity "));
    EXPECT_THAT(r.err, HasSubstr("falling back to the built-in browser"));
    EXPECT_FALSE(file_exists(dir_.file("Configs/rom.cfg")));
    EXPECT_GT(shot_difference(shot("handed.png"), shot("after.png")), 100000) << "no browser after the failure";
  }
  // A cancelled dialog: nothing is chosen and no browser opens.
  fake_zenity("", "1");
  ChildResult r = run(std::string("wait:2;") + kAway + ";wait:1;shot:" + shot("before.png") + ";" + kBrowse +
                      ";wait:2;" + kAway + ";wait:2;shot:" + shot("cancelled.png") + ";quit");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, testing::Not(HasSubstr("falling back")));
  EXPECT_EQ(shot_difference(shot("before.png"), shot("cancelled.png")), 0);
  EXPECT_FALSE(file_exists(dir_.file("Configs/rom.cfg")));
}

}  // namespace
