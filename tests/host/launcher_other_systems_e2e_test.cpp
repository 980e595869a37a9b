// The launcher of the game's start-up on the other systems' profiles (the
// identity helper names the system and the binding file after the game's own
// launcher hook), driven by UI scripts under Xvfb. Python reads every binding
// file the clicks and keys wrote; screenshots go to
// <build>/test-pictures/launcher_page_shots/ for a person to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/launcher/binds_python.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

class OtherSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(copy_file(binary_dir() + "/tests/game/game_identity_helper", dir_.file("game"), true));
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir_.file("assets").c_str()), 0);
    mkdir(dir_.file("binds").c_str(), 0777);
    shots_ = binary_dir() + "/test-pictures/launcher_page_shots";
    mkdir((binary_dir() + "/test-pictures").c_str(), 0777);
    mkdir(shots_.c_str(), 0777);
  }
  ChildResult run(const char* system, const std::string& keybinds, const std::string& script) {
    ChildOptions opt;
    opt.cwd = dir_.path();
    opt.headless = false;
    opt.timeout_seconds = 90;
    opt.set_env = {{"ZEV_SCRIPT", script},
                   {"ARDENFALL_TEST_SYSTEM", system},
                   {"ARDENFALL_TEST_KEYBINDS", keybinds},
                   {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                   {"SDL_AUDIODRIVER", "dummy"},
                   {"PATH", dir_.file("no-programs")}};
    ChildResult r = run_child({dir_.file("game"), "--launcher"}, opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }
  std::string file(const std::string& name) { return dir_.file("binds/" + name); }
  std::string shot(const std::string& name) { return "shot:" + shots_ + "/" + name + ".png"; }
  TempDir dir_;
  std::string shots_;
};

// The PlayStation keyboard table: a mouse button as an alternate, a key
// moving between the slots of one input, right-click, a key bound twice,
// "Reset to Defaults" and "Save Profile"; an older SNES-style file is kept.
TEST_F(OtherSystems, PlayStationKeyboardTable) {
  const std::string snes = "[player1]\na = X\nb = Z\nup = Up\nstart = Return\n";
  ASSERT_TRUE(write_text(file("keybinds.ini"), snes));
  const std::string kb = file("keybinds.ini");
  ChildResult r = run("PLAYSTATION", kb,
                      "wait:2;view:controller;player:0;wait:3;" + shot("psx_keyboard_table") +
                          ";press:psx_key_6_1;wait:2;click:30,30;wait:3;quit");
  EXPECT_THAT(r.err, HasSubstr("keybinds.ini.bak"));
  EXPECT_EQ(read_text(kb + ".bak"), snes) << "the other system's file is kept";
  EXPECT_THAT(read_text(kb), HasSubstr("\ncross     = X, Mouse1\n"));
  EXPECT_EQ(PyIni(kb).get("player1", "cross"), "X, Mouse1");

  // The alternate set to the primary's key empties the primary; right-click
  // clears the alternate.
  run("PLAYSTATION", kb,
      "wait:2;view:controller;player:0;wait:3;press:psx_key_6_1;wait:2;key:x;wait:3;" + shot("psx_alternate_x") +
          ";quit");
  EXPECT_EQ(PyIni(kb).get("player1", "cross"), "None, X");
  run("PLAYSTATION", kb, "wait:2;view:controller;player:0;wait:3;rpress:psx_key_6_1;wait:3;quit");
  EXPECT_EQ(PyIni(kb).get("player1", "cross"), "None");

  // Z on circle as well as on square: both marked, each naming the other.
  run("PLAYSTATION", kb,
      "wait:2;view:controller;player:0;wait:3;capbtn:5;wait:1;key:z;wait:3;"
      "wait-text:Also bound to: Square;wait-text:Also bound to: Circle;" +
          shot("psx_bound_twice") + ";quit");
  {
    const PyIni py(kb);
    EXPECT_EQ(py.get("player1", "circle"), "Z");
    EXPECT_EQ(py.get("player1", "square"), "Z");
  }
  // "Reset to Defaults" and "Save Profile" write the file.
  run("PLAYSTATION", kb,
      "wait:2;view:controller;player:0;wait:3;press:psx_reset;wait:3;capbtn:8;wait:1;key:p;wait:2;"
      "press:psx_save;wait-text:Input Profile Saved!;" + shot("psx_saved") + ";quit");
  {
    const PyIni py(kb);
    EXPECT_EQ(py.get("player1", "cross"), "X");
    EXPECT_EQ(py.get("player1", "circle"), "S");
    EXPECT_EQ(py.get("player1", "l1"), "P");
  }
  // Reopened, the launcher shows what python read; viewing every page
  // changes no binding file.
  const std::string before = read_text(kb), pads = read_text(file("input.ini"));
  run("PLAYSTATION", kb,
      "wait:2;view:controller;player:0;wait-text:psx_key_8_0=P;wait-text:psx_key_6_0=X;view:settings;wait:2;"
      "view:assist_tools;wait:2;view:dashboard;wait:2;quit");
  EXPECT_EQ(read_text(kb), before);
  EXPECT_EQ(read_text(file("input.ini")), pads);
  EXPECT_THAT(PyIni(file("input.ini")).dump(), HasSubstr("controller|enabled=true\n"));
}

// The common table of the other systems: a key through the capture, the
// "Reset to Defaults" button, and a view-only run that writes nothing.
struct CommonCase {
  const char* system;
  const char* file;
  const char* seed;       // the file before the first run ("" for none)
  const char* bind;       // script steps that bind a key
  const char* checks[3];  // what python reads afterwards: "section|key=value" or a line
};

const CommonCase kCommonCases[] = {
    {"NINTENDO 64", "input.cfg", "", "capbtn:0;wait:1;key:f",
     {"kb.A.0=key:9", "kb.Z.1=key:44", "pad.A.0=button:0"}},
    {"NINTENDO ENTERTAINMENT SYSTEM", "keybinds.ini",
     "# mine\n[player1]\nup = W\n[gamepad1]\na = a,b # kept\n", "player:2;wait:1;capbtn:4;wait:1;key:f",
     {"player3|a=F", "camera|look_up=Keypad 8", "gamepad1|a=a,b # kept"}},
    {"SEGA GENESIS", "settings.ini", "[video]\nscale = 3\n", "capbtn:7;wait:1;key:f",
     {"input.p1|key.Start=9", "video|scale=3", "input.p1|pad.Mode=button:4"}},
    {"GAME BOY", "runtime_prefs.ini", "volume=80\n", "capbtn:4;wait:1;key:w",
     {"keyboard.a.0=key:26", "keyboard.up.1=none", "volume=80"}},
};

TEST_F(OtherSystems, CommonTableBindsResetsAndLeavesFilesAloneWhenOnlyViewed) {
  for (const CommonCase& c : kCommonCases) {
    SCOPED_TRACE(c.system);
    const std::string path = file(c.file);
    if (c.seed[0]) {
      ASSERT_TRUE(write_text(path, c.seed));
    }
    run(c.system, path,
        std::string("wait:2;view:controller;player:0;wait:3;") + c.bind + ";wait:3;" +
            shot(std::string("common_") + c.file) + ";quit");
    const bool sections = std::string(c.file) != "input.cfg" && std::string(c.file) != "runtime_prefs.ini";
    const std::string seen = sections ? PyIni(path).dump() : py_lines(path);
    for (const char* want : c.checks) EXPECT_THAT(seen, HasSubstr(want));
    // Reset to Defaults, then a run that only looks.
    run(c.system, path, "wait:2;view:controller;player:0;wait:3;press:common_reset;wait:3;quit");
    const std::string after_reset = read_text(path);
    run(c.system, path,
        "wait:2;view:controller;wait:2;view:settings;wait:2;view:assist_tools;wait:2;view:dashboard;wait:2;quit");
    EXPECT_EQ(read_text(path), after_reset) << "viewing the pages writes nothing";
  }
}

}  // namespace
