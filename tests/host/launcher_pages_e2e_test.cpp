// The settings, controller and assist pages through the real launcher window
// (under Xvfb): one UI script a page over a config.ini the host wrote, with
// an unknown section and comments of the player's. Python reads the files
// before and after: only the keys a click changed differ. Screenshots of
// every page go to <build>/test-pictures/launcher_page_shots/ for a person to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// Where the controls are in the 1080 x 850 window (settings view, two columns).
const char* kScaleCombo = "click:425,240";
const char* kScale3x = "click:375,342";
const char* kFullscreenCombo = "click:425,324";
const char* kBorderless = "click:400,400";
const char* kVolumePlus = "click:1002,324";
const char* kRate = "click:942,282";
const char* kVsyncCombo = "click:425,492";
const char* kVsyncOff = "click:378,542";
const char* kFrameBlend = "click:484,450";
const char* kRename = "click:532,206";  // controller view, player 1 on a pad

// Compares two INI files as Python's configparser reads them: prints every
// key whose value differs ("section/key: before -> after"), then "comments
// kept" when every comment line of the first file is in the second, in order.
const char* kCompare = R"(
import configparser, sys
def load(path):
    c = configparser.ConfigParser(interpolation=None, strict=False, comment_prefixes=('#',),
                                  inline_comment_prefixes=('#',), empty_lines_in_values=False)
    c.optionxform = str
    c.read(path)
    return {(s, k): v for s in c.sections() for k, v in c.items(s)}
a, b = load(sys.argv[1]), load(sys.argv[2])
for key in sorted(set(a) | set(b)):
    if a.get(key) != b.get(key):
        print('%s/%s: %s -> %s' % (key[0], key[1], a.get(key), b.get(key)))
ca = [l for l in open(sys.argv[1]) if l.lstrip().startswith('#')]
cb = iter([l for l in open(sys.argv[2]) if l.lstrip().startswith('#')])
print('comments kept' if all(any(x == y for y in cb) for x in ca) else 'comments lost')
)";

class LauncherPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
    ASSERT_TRUE(install_brightwick(dir_.path()));
    ASSERT_TRUE(file_exists(dir_.file("assets/fonts/LatoLatin-Regular.ttf"))) << "the build's fonts are missing";
    shots_ = binary_dir() + "/test-pictures/launcher_page_shots";
    mkdir((binary_dir() + "/test-pictures").c_str(), 0777);
    mkdir(shots_.c_str(), 0777);
    // The host writes its config.ini and the launcher its keybinds.ini.
    ChildResult r = run("wait:1;quit");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string config = read_text(config_path());
    ASSERT_THAT(config, HasSubstr("WindowScale = 4\n")) << config;
    ASSERT_TRUE(file_exists(dir_.file("Configs/keybinds.ini")));
    // The player's own additions: a scale above the old list's 6x, a dead
    // zone of 9999 axis units, a section of their own.
    replace(&config, "WindowScale = 4\n", "WindowScale = 8\n");
    replace(&config, "GamepadDeadzone = 3277\n", "GamepadDeadzone = 9999\n");
    config += "\n# my notes\n[Mystery]\nkeep = me # and this\n";
    ASSERT_TRUE(write_text(config_path(), config));
  }
  static void replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text->replace(at, from.size(), to);
  }
  std::string config_path() { return dir_.file("Configs/config.ini"); }
  std::string keybinds_path() { return dir_.file("Configs/keybinds.ini"); }
  std::string shot(const std::string& name) { return shots_ + "/" + name + ".png"; }
  ChildResult run(const std::string& script) {
    ChildOptions opt;
    opt.cwd = dir_.path();
    opt.headless = false;
    opt.timeout_seconds = 60;
    opt.set_env = {{"ZEV_SCRIPT", script}, {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"}};
    // No file manager may open from a test.
    opt.set_env.push_back({"PATH", dir_.file("no-programs")});
    return run_child({dir_.file("Brightwick"), "--launcher"}, opt);
  }
  // Python's view of what changed between two files.
  std::string compare(const std::string& before, const std::string& after) {
    ChildResult r = run_child({"python3", "-c", kCompare, before, after});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string keep(const std::string& path, const char* name) {
    const std::string copy = dir_.file(name);
    EXPECT_TRUE(copy_file(path, copy));
    return copy;
  }
  // "<width>x<height>" of a shot, as ImageMagick reads it.
  std::string size_of(const std::string& png) { return run_child({"identify", "-format", "%wx%h", png}).out; }
  long difference(const std::string& a, const std::string& b) {
    return std::atol(run_child({"compare", "-metric", "AE", a, b, "null:"}).err.c_str());
  }
  TempDir dir_;
  std::string shots_;
};

// Looking at every page, in one and two columns, changes neither file, not
// even a window scale of 8 (which the scale row shows as it is).
TEST_F(LauncherPages, ViewingEveryPageLeavesBothFilesAlone) {
  const std::string config = read_text(config_path()), keybinds = read_text(keybinds_path());
  ChildResult r = run("wait:2;view:settings;wait:3;shot:" + shot("settings_two_columns") +
                      ";view:controller;wait:3;shot:" + shot("controller_view") + ";player:1;wait:2;view:assist_tools;"
                      "wait:2;shot:" + shot("assist_view") + ";view:dashboard;wait:2;shot:" + shot("controller_panel") +
                      ";size:700x850;wait:3;view:settings;wait:3;shot:" + shot("settings_one_column") + ";quit");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(config_path()), config);
  EXPECT_EQ(read_text(keybinds_path()), keybinds);
  for (const char* name : {"settings_two_columns", "controller_view", "assist_view", "controller_panel"})
    EXPECT_EQ(size_of(shot(name)), "1080x850") << name;
  EXPECT_EQ(size_of(shot("settings_one_column")), "700x850");
  EXPECT_GT(difference(shot("settings_two_columns"), shot("controller_view")), 10000);
}

TEST_F(LauncherPages, SettingsClicksChangeOnlyTheirKeys) {
  const std::string before = keep(config_path(), "before.ini");
  const std::string kb_before = keep(keybinds_path(), "before_keybinds.ini");
  const std::string script = std::string("wait:2;view:settings;wait:2;") + kScaleCombo + ";wait:2;" + kScale3x +
                             ";wait:2;" + kFullscreenCombo + ";wait:2;" + kBorderless + ";wait:2;" + kVolumePlus +
                             ";wait:1;" + kVolumePlus + ";wait:1;" + kRate + ";wait:1;" + kVsyncCombo + ";wait:2;" +
                             kVsyncOff + ";wait:2;" + kFrameBlend + ";wait:2;caphk:0;key:F3;wait:2;shot:" +
                             shot("settings_changed") + ";quit";
  ChildResult r = run(script);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(compare(before, config_path()),
            "Graphics/FrameBlend: 0 -> 1\n"
            "Graphics/Fullscreen: 0 -> 1\n"
            "Graphics/VSync: 1 -> 0\n"
            "Graphics/WindowScale: 8 -> 3\n"
            "KeyMap/Fullscreen: Alt+Return -> F3\n"
            "Sound/AudioFreq: 48000 -> 32040\n"
            "Sound/Volume: 20 -> 30\n"
            "comments kept\n");
  EXPECT_EQ(compare(kb_before, keybinds_path()), "comments kept\n");
}

TEST_F(LauncherPages, ControllerCapturesBindAKeyAndAPadButton) {
  const std::string before = keep(config_path(), "before.ini");
  const std::string kb_before = keep(keybinds_path(), "before_keybinds.ini");
  // Player 1 plays on a pad: the table shows pad bindings and the marker of
  // a pad capture; Esc ends that capture without storing anything.
  ChildResult r = run("wait:2;view:controller;wait:2;shot:" + shot("controller_before") + ";cappad:4;wait:2;shot:" +
                      shot("controller_capturing") + ";key:escape;wait:1;capbtn:4;key:q;wait:2;cappad:10;"
                      "padbutton:0;wait:2;quit");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(compare(before, config_path()),
            "GamepadMap/Controls: DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb -> "
            "DpadUp, DpadDown, DpadLeft, DpadRight, Back, A, B, A, Y, X, Lb, Rb\n"
            "comments kept\n");
  EXPECT_EQ(compare(kb_before, keybinds_path()), "player1/a: X -> Q\ncomments kept\n");
  EXPECT_GT(difference(shot("controller_before"), shot("controller_capturing")), 100) << "no capture marker";
}

// A pad player's profile buttons open the rename popup; two hotkeys on one
// key are marked.
TEST_F(LauncherPages, RenamePopupAndHotkeyClash) {
  std::string config = read_text(config_path());
  replace(&config, "[Controller]\n", "[Controller]\nGuidP1 = 030000005e0400008e02000014010000\n");
  replace(&config, "Reset = Ctrl+r\n", "Reset = Alt+Return\n");
  ASSERT_TRUE(write_text(config_path(), config));
  const std::string before = keep(config_path(), "before.ini");
  ChildResult r = run("wait:2;view:controller;wait:2;" + std::string(kRename) + ";wait:3;shot:" +
                      shot("controller_rename") + ";key:escape;wait:2;view:settings;wait:3;shot:" +
                      shot("hotkey_clash") + ";quit");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(compare(before, config_path()), "comments kept\n");
  EXPECT_GT(difference(shot("controller_rename"), shot("hotkey_clash")), 10000);
}

// A game that offers rewind, MSU-1 and shaders: the launcher is only
// opened over the config.ini the host wrote, given a value for each reading
// rule; afterwards the host reads every setting as before, and refuses none
// of the lines.
// A damaged .spc in the jukebox: Play says the file cannot be played and
// why, on the popup and on standard error; nothing plays.
TEST(LauncherJukebox, ADamagedSpcSaysWhyItCannotPlay) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  ASSERT_EQ(run_child({"mkdir", "-p", dir.file("Extract/SPC")}).exit_code, 0);
  // 100 bytes, and a file of an SPC's size without its header.
  ASSERT_TRUE(write_text(dir.file("Extract/SPC/a-short.spc"), std::string(100, 'x')));
  ASSERT_TRUE(write_text(dir.file("Extract/SPC/b-headless.spc"), std::string(66048, '\0')));
  const std::string short_why = "Cannot play a-short: the file is 100 bytes, too short for an SPC file (at least 65920)";
  const std::string headless_why =
      "Cannot play b-headless: the file does not begin with \"SNES-SPC700 Sound File Data\", so it is no SPC file";
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.timeout_seconds = 60;
  opt.set_env = {{"ZEV_SCRIPT", "press:spc-jukebox;until:jukebox=Stopped;press:jb-middle;wait-text:" +
                                    short_why + ";until:jukebox=" + short_why + ";press:jb-next;wait-text:" +
                                    headless_why + ";quit"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"PATH", dir.file("no-programs")}};
  ChildResult r = run_child({dir.file("Brightwick"), "--launcher"}, opt);
  EXPECT_FALSE(r.timed_out) << "the jukebox never said why: " << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[SPC Jukebox] cannot play Extract/SPC/a-short.spc: the file is 100 bytes"));
  EXPECT_THAT(r.err, HasSubstr("[SPC Jukebox] cannot play Extract/SPC/b-headless.spc: the file does not begin"));
}

// The processes (not zombies) whose program is `exe`: the setup build and
// the box it forks.
int processes_of(const std::string& exe) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  std::vector<std::string> pids;
  while (dirent* e = readdir(proc))
    if (std::string(e->d_name).find_first_not_of("0123456789") == std::string::npos) pids.push_back(e->d_name);
  closedir(proc);
  for (const std::string& pid : pids) {
    const std::string cmdline = read_text("/proc/" + pid + "/cmdline");
    if (cmdline.compare(0, exe.size() + 1, exe + std::string(1, '\0')) != 0) continue;
    const std::string stat = read_text("/proc/" + pid + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z') ++count;
  }
  return count;
}

// A copy of the setup build outside its source tree, started with
// --launcher: PLAY ends in a box that says what is missing (the source tree)
// and what to do, not to start the launcher; SIGTERM while the box is open
// ends the program and its box.
TEST(SetupBuildCopy, PlaySaysTheSourceTreeIsMissingAndSigtermEndsTheBox) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  const std::string exe = dir.file("Brightwick");
  ASSERT_TRUE(copy_file(test_rom("cart_lorom.sfc"), dir.file("game.sfc")));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_SCRIPT", "click-item:PLAY"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"PATH", dir.file("no-programs")}};
  opt.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX", "ZOVOROROVU_PROJECT_ROOT", "ZOVOROROVU_BUILD_DIR"};
  BackgroundChild child({exe, "--launcher", dir.file("game.sfc")}, opt, dir.path());
  ASSERT_TRUE(child.started());
  const std::string said =
      "Error: This is a setup build with no recompiled game code.\nIt was started with --launcher, but \"Generate & "
      "rebuild\" needs the game's source tree, and none was found in or above " + dir.path() +
      "/. Start the copy in the source tree's build/ folder (or set ZOVOROROVU_PROJECT_ROOT to the source tree), "
      "then use \"Generate & rebuild\" with your own ROM.\n";
  // The box is up once the message is in the log and the box's process runs.
  const bool box_up =
      child.wait_for([&] { return child.err().find(said) != std::string::npos && processes_of(exe) >= 2; }, 60);
  EXPECT_TRUE(box_up) << child.err();
  EXPECT_EQ(child.err().find("Start it with --launcher"), std::string::npos) << "it was started that way";
  child.signal(SIGTERM);
  // Within a second on a quiet machine; the bound leaves room for a loaded one.
  const ChildResult r = child.finish(10);
  EXPECT_FALSE(r.timed_out) << "SIGTERM did not end the setup build";
  EXPECT_EQ(r.term_signal, SIGTERM);
  // The box goes with it (polled, bounded).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (processes_of(exe) != 0 && std::chrono::steady_clock::now() < end) usleep(20000);
  EXPECT_EQ(processes_of(exe), 0) << "the box outlived its program";
}

// Started with no option, the setup build opens its launcher by itself:
// the advice after PLAY says so, not that it was started with --launcher.
TEST(SetupBuildCopy, PlayFromALauncherThatOpenedByItselfSaysSo) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  ASSERT_TRUE(copy_file(test_rom("cart_lorom.sfc"), dir.file("game.sfc")));
  ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir.file("Configs/rom.cfg"), dir.file("game.sfc") + "\n"));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.timeout_seconds = 60;
  opt.set_env = {{"ZEV_SCRIPT", "click-item:PLAY"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"PATH", dir.file("no-programs")}};
  opt.unset_env = {"ZOVOROROVU_PROJECT_ROOT", "ZOVOROROVU_BUILD_DIR"};
  ChildResult r = run_child({dir.file("Brightwick")}, opt);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: This is a setup build with no recompiled game code.\nIt opened its launcher, "
                               "but \"Generate & rebuild\" needs the game's source tree, and none was found in or "
                               "above " + dir.path() + "/."));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("--launcher")));
}

TEST(LauncherRoundTrip, OpeningTheLauncherChangesNoSetting) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(copy_file(binary_dir() + "/tests/game/game_identity_helper", dir.file("game"), true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.timeout_seconds = 60;
  const std::string shots = binary_dir() + "/test-pictures/launcher_page_shots";
  mkdir((binary_dir() + "/test-pictures").c_str(), 0777);
  mkdir(shots.c_str(), 0777);
  opt.set_env = {{"ZEV_SCRIPT", "wait:1;quit"},
                 {"ARDENFALL_TEST_OFFER", "rewind,msu1,shader"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"PATH", dir.file("no-programs")}};
  ChildResult r = run_child({dir.file("game"), "--launcher"}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string config = read_text(dir.file("Configs/config.ini"));
  auto set = [&](const std::string& from, const std::string& to) {
    const size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from << "\n" << config;
    config.replace(at, from.size(), to);
  };
  set("VSync = 1\n", "VSync = 2\n");                   // the host's adaptive
  set("OutputMethod = OpenGL\n", "OutputMethod = 2\n");  // not a word: SDL for the host
  set("Shader = \n", "Shader = shaders/crt #v2\n");
  set("AudioFreq = 48000\n", "AudioFreq = 22050\nMsu1Enabled = 1\nMsu1Dir = msu/pack # one\n");
  // A fresh file holds only the rows the player may need; the rewind rows
  // are the player's own lines here.
  if (config.find("[Rewind]") == std::string::npos) config += "\n[Rewind]\nDepth = 60\nInterval = 6\n";
  set("Depth = 60\nInterval = 6\n", "Depth = 60\nInterval = 7\n");
  set("GamepadDeadzone = 3277\n", "GamepadDeadzone = 9999\nDeadzone = 25\n");
  config += "\n# my notes\n[Mystery]\nkeep = me\n";
  ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), config));
  ASSERT_TRUE(copy_file(dir.file("Configs/config.ini"), dir.file("before.ini")));

  opt.set_env[0] = {"ZEV_SCRIPT", "wait:2;view:settings;wait:3;shot:" + shots +
                                      "/settings_all_offers.png;view:controller;wait:2;view:dashboard;wait:1;quit"};
  r = run_child({dir.file("game"), "--launcher"}, opt);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Python reads both files: what the host writes in its own words, nothing else.
  ChildResult py = run_child({"python3", "-c", kCompare, dir.file("before.ini"), dir.file("Configs/config.ini")});
  // The player's own spellings stay as written.
  EXPECT_EQ(py.out, "comments kept\n");
  // The next start reads it all without a complaint.
  opt.set_env[0] = {"ZEV_SCRIPT", "wait:1;quit"};
  r = run_child({dir.file("game"), "--launcher"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, testing::Not(HasSubstr("Can't parse")));
  EXPECT_THAT(read_text(dir.file("Configs/config.ini")), HasSubstr("GamepadDeadzone = 9999\nDeadzone = 25\n"));
}

}  // namespace
