// Ends that come from outside the program, under X: a stop (SIGTERM) opens
// no box, ends a box already open and leaves no process behind; a window
// another X program destroys ends the program in order, not at once; and
// the game on a desktop of the test's own (a window manager, its window
// focused) keeps its save and settings through a destroyed window, a cut X
// connection and a hang-up.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"
#include "tests/support/window_manager.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// What a process of the test's leaves behind when it ends comes to the test
// (instead of the system's first process), so that it can be found.
const bool kSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

// The living processes below `root` ("pid command" each).
std::vector<std::string> processes_below(pid_t root) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  DIR* proc = opendir("/proc");
  if (!proc) return {"/proc cannot be read"};
  while (const dirent* entry = readdir(proc)) {
    const std::string base = entry->d_name;
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text("/proc/" + base + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat[close + 2] == 'Z') continue;
    const pid_t pid = pid_t(std::atol(base.c_str()));
    parent[pid] = pid_t(std::atol(stat.c_str() + close + 4));
    name[pid] = stat.substr(open + 1, close - open - 1);
  }
  closedir(proc);
  std::vector<std::string> below;
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    for (int depth = 0; up > 1 && up != root && depth < 64; ++depth) up = parent.count(up) ? parent[up] : 0;
    if (up == root && pid != root) below.push_back(std::to_string(pid) + " " + name[pid]);
  }
  return below;
}

// An X utility (xdotool, xwininfo) on the display.
ChildResult x_tool(const std::vector<std::string>& argv) {
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 10;
  return run_child(argv, o);
}

// Whether a window of this title is on the screen.
bool window_titled(const std::string& title) {
  return x_tool({"xwininfo", "-root", "-tree"}).out.find(" \"" + title + "\": ") != std::string::npos;
}

// The first window the process `pid` made (its _NET_WM_PID), or "".
std::string window_of(pid_t pid) {
  const std::string ids = x_tool({"xdotool", "search", "--pid", std::to_string(pid)}).out;
  return ids.substr(0, ids.find('\n'));
}

// Whether the window is on the screen (xwininfo's map state).
bool viewable(const std::string& id) {
  return x_tool({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos;
}

// A stop while the program shows or is about to show a box: it ends within
// seconds (the launcher's settings wait for the lock about five seconds
// first), no box opens or stays, the sentences go to standard error, and no
// process it started is left. The bound leaves room for a loaded machine.
TEST(Stop, OpensNoBoxAndLeavesNoProcess) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  ASSERT_TRUE(kSubreaper);
  struct Case {
    const char* name;
    bool launcher;  // else the ROM runner with a save it refuses
    int exit_code;
    std::vector<std::string> said;
    int stop = SIGTERM;
  } cases[] = {
      {"the launcher's close waiting for the settings lock", true, 0,
       {"[msgbox] Settings not saved: Your changed settings were not saved in {folder}/Configs/config.ini (another "
        "program kept it busy).\n"}},
      {"the game's box about a save it refused", false, 1,
       {"[msgbox] Save not loaded: saves/save.srm was not loaded: it is 3 bytes, but this cartridge's save RAM is "
        "8192 bytes", "[msgbox] Save failed: This run's save RAM was not written."}},
      // The game's end writes still come after a hang-up ended its box.
      {"the game's box about a save it refused, at a hang-up", false, 1,
       {"[msgbox] Save failed: This run's save RAM was not written.", "exit: SIGHUP (hang-up) after "},
       SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
    std::vector<std::string> argv;
    std::optional<SettingsWriteLock> other;
    ChildOptions opt;
    opt.cwd = dir.path();
    opt.headless = false;
    opt.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX"};
    opt.set_env = {{"SDL_AUDIODRIVER", "dummy"}};
    if (c.launcher) {
      ASSERT_TRUE(install_brightwick(dir.path()));
      ASSERT_TRUE(write_text(dir.file("Configs/config.ini"), "[Graphics]\nFullscreen = 0\n"));
      other.emplace(dir.file("Configs/config.ini").c_str());
      ASSERT_TRUE(other->held());
      opt.set_env.push_back({"ZEV_SCRIPT", "click-item:Start Full Screen;close"});
      opt.set_env.push_back({"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"});
      argv = {dir.file("Brightwick"), "--launcher"};
    } else {
      ASSERT_TRUE(copy_file(rom_runner_path(), dir.file("runner"), true));
      ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
      ASSERT_TRUE(write_text(dir.file("saves/save.srm"), "abc"));
      argv = {dir.file("runner"), test_rom("sram_counter.sfc")};
    }
    BackgroundChild child(argv, opt, dir.path());
    ASSERT_TRUE(child.started());
    // The launcher says on standard error that its close waits; the game's
    // box is on the screen.
    const bool waiting = child.wait_for(
        [&] {
          return c.launcher ? child.err().find("[launcher] Your changed settings are not saved yet") !=
                                  std::string::npos
                            : window_titled("Save not loaded");
        },
        60);
    ASSERT_TRUE(waiting) << child.err();
    const auto sent = std::chrono::steady_clock::now();
    child.signal(c.stop);
    const ChildResult r = child.finish(20);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_FALSE(r.timed_out) << "still running 20 s after the stop: " << r.err;
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (std::string line : c.said) {
      // The whole path of the file, which is the test's folder's.
      if (const size_t at = line.find("{folder}"); at != std::string::npos) line.replace(at, 8, dir.path());
      EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    // The box's processes are gone a moment after the program (polled, bounded).
    std::vector<std::string> left;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(left = processes_below(getpid())).empty() && std::chrono::steady_clock::now() < end) usleep(20000);
    for (const std::string& p : left) {
      ADD_FAILURE() << "left behind: " << p;
      kill(pid_t(std::atol(p.c_str())), SIGKILL);
    }
    std::printf("[ note ] %s: ended %.1f s after the stop\n", c.name, took);
  }
}

// The launcher's window destroyed by another X program: the launcher ends
// as after a stop, in order, instead of Xlib's ending the program at once.
TEST(LostWindow, TheLauncherEndsInOrder) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  ChildOptions opt;
  opt.cwd = dir.path();
  opt.headless = false;
  opt.set_env = {{"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"}, {"SDL_AUDIODRIVER", "dummy"},
                 {"ZOVOROROVU_NO_MESSAGE_BOX", "1"}};
  BackgroundChild child({dir.file("Brightwick"), "--launcher"}, opt, dir.path());
  ASSERT_TRUE(child.started());
  std::string id;
  ASSERT_TRUE(child.wait_for([&] { return !(id = window_of(child.pid())).empty() && viewable(id); }, 60))
      << child.err();
  // Another X program destroys it, with a connection of its own.
  ASSERT_EQ(x_tool({"xdotool", "windowclose", id}).exit_code, 0);
  const ChildResult r = child.finish(30);
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[host] the window was destroyed by another program: quitting\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("BadWindow"), std::string::npos) << r.err;
}

// A WAV file of 32 silent stereo frames, 16 bits at 32 kHz.
std::string silent_wav() {
  auto le = [](uint32_t v, int bytes) {
    std::string b;
    for (int i = 0; i < bytes; ++i) b += char(v >> (8 * i) & 0xFF);
    return b;
  };
  return "RIFF" + le(36 + 128, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(32000, 4) + le(128000, 4) +
         le(4, 2) + le(16, 2) + "data" + le(128, 4) + std::string(128, '\0');
}

// The game as a player runs it on a desktop: the ROM runner over
// sram_counter.sfc, which counts its frames in save RAM, in a folder of its
// own, its window focused by the window manager. The volume goes down at
// frame 5, so that its settings have a change to write, and every frame it
// plays is traced, so that the test knows the save RAM of the last one.
struct PlayedGame {
  TempDir dir;
  std::unique_ptr<BackgroundChild> child;
  std::string window;

  // Starts it with `settings` over the defaults and waits until its window
  // is on the screen and focused and it has played 10 frames.
  ::testing::AssertionResult start(const std::string& settings = "",
                                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (!copy_file(rom_runner_path(), dir.file("runner"), true) ||
        symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()) != 0 ||
        mkdir(dir.file("Configs").c_str(), 0755) != 0 ||
        !write_text(dir.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 0\n" + settings))
      return ::testing::AssertionFailure() << "the game's folder could not be made";
    // The click sounds as a second start finds them: a first start renders
    // them on the machine, most of its work before the first frame.
    if (mkdir(dir.file("saves").c_str(), 0755) != 0 || mkdir(dir.file("saves/sfx").c_str(), 0755) != 0)
      return ::testing::AssertionFailure() << "no saves/sfx";
    for (const char* clip : {"sfx_00.wav", "sfx_01.wav", "sfx_02.wav"})
      if (!write_text(dir.file("saves/sfx/") + clip, silent_wav()))
        return ::testing::AssertionFailure() << "no " << clip;
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    // Boxes as a player meets them: none may wait for a click at these ends.
    o.unset_env = {"ZOVOROROVU_NO_MESSAGE_BOX"};
    o.set_env = {{"SDL_AUDIODRIVER", "dummy"},
                 {"ZOVOROROVU_VOLUME_DEMO", "5"},
                 {"ZOVOROROVU_STATE_TRACE", dir.file("trace.csv")}};
    o.set_env.insert(o.set_env.end(), env.begin(), env.end());
    child = std::make_unique<BackgroundChild>(std::vector<std::string>{dir.file("runner"), test_rom("sram_counter.sfc")},
                                              o, dir.path());
    if (!child->started()) return ::testing::AssertionFailure() << "the game did not start";
    const bool up = child->wait_for(
        [&] { return frames_played() >= 10 && !(window = window_of(child->pid())).empty() && viewable(window); }, 60);
    if (!up) return ::testing::AssertionFailure() << "no window and 10 frames: " << child->err();
    if (x_tool({"xdotool", "windowactivate", "--sync", window}).exit_code != 0)
      return ::testing::AssertionFailure() << "window " << window << " could not be focused";
    return ::testing::AssertionSuccess();
  }
  // The frames it played, by its trace (0 before the first).
  unsigned frames_played() const {
    std::istringstream in(read_text(dir.file("trace.csv")));
    unsigned last = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(',') != std::string::npos) last = unsigned(std::atol(line.c_str()));
    return last;
  }
};

// What an end must leave: the save RAM of the last frame played (its count
// lags the frame's by one; `frames_more` more are let pass), the changed
// volume in config.ini unless `settings_busy`, and with Autosave the state
// written beside the save, its record naming both by their SHA-256.
void expect_end_written(const PlayedGame& g, unsigned frames_more, bool autosave, bool settings_busy = false) {
  const unsigned frames = g.frames_played();
  const std::vector<uint8_t> sram = read_file(g.dir.file("saves/save.srm"));
  ASSERT_EQ(sram.size(), 8192u) << "no save of the run's 8192 bytes";
  EXPECT_EQ(std::string(sram.begin() + 16, sram.begin() + 20), "SAVE");
  const unsigned count = sram[0] | sram[1] << 8;
  EXPECT_LE(count, frames);
  EXPECT_GE(count + 1 + frames_more, frames) << "the save holds frame " << count << " of " << frames;
  const std::string ini = read_text(g.dir.file("Configs/config.ini"));
  if (!settings_busy) {
    EXPECT_NE(ini.find("\nVolume = 15\n"), std::string::npos) << "the volume changed in play was not written:\n" << ini;
  }
  if (!autosave) return;
  EXPECT_EQ(run_python("import hashlib,sys\n"
                       "d=lambda p: hashlib.sha256(open(p,'rb').read()).hexdigest()\n"
                       "print(open(sys.argv[1]+'.srmsum').read()=='state sha256 %s\\nsave.srm sha256 %s\\n'%"
                       "(d(sys.argv[1]),d(sys.argv[2])))",
                       {g.dir.file("saves/save0.sav"), g.dir.file("saves/save.srm")}),
            "True\n")
      << "the state was not written with this save";
}

// A display of the test's own with a window manager, as a player's desktop.
class OnADesktop : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(wm_.ok()) << wm_.log();
  }
  // Waits for the game's end (30 s at most): with status `code`, or by the
  // signal `sig`, leaving no process of its own.
  static ChildResult expect_ended(PlayedGame& g, int code, int sig = 0) {
    const ChildResult r = g.child->finish(30);
    EXPECT_FALSE(r.timed_out) << "still running 30 s after its end began: " << r.err;
    EXPECT_EQ(r.term_signal, sig) << r.err;
    if (!sig) {
      EXPECT_EQ(r.exit_code, code) << r.err;
    }
    EXPECT_FALSE(r.group_left_behind);
    return r;
  }

 private:
  PrivateDisplay display_;
  WindowManager wm_;
};

// Another X program destroys the game's window (xdotool's windowclose, with
// a connection of its own) while it plays, focused: the game ends in order
// every time, within seconds, its save of the last frame and its settings
// written.
TEST_F(OnADesktop, ADestroyedWindowEndsTheGameInOrderEveryTime) {
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("close " + std::to_string(run));
    PlayedGame g;
    ASSERT_TRUE(g.start());
    ASSERT_EQ(x_tool({"xdotool", "windowclose", g.window}).exit_code, 0);
    const ChildResult r = expect_ended(g, 0);
    EXPECT_NE(r.err.find("[host] the window was destroyed by another program: quitting\n"), std::string::npos)
        << r.err;
    expect_end_written(g, 1, false);
  }
}

// Once the end's writes are done, what the program still waits on (here
// its shutdown hook, held for ever, as a driver may hold it) never keeps
// it from a second stop: each stop ends it, its save and settings already
// written by the first.
TEST_F(OnADesktop, AStopEndsWhatTheEndStillWaitsOn) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    PlayedGame g;
    ASSERT_TRUE(g.start("", {{"ARDENFALL_TEST_HOLD_SHUTDOWN", "1"}}));
    g.child->signal(SIGTERM);
    ASSERT_TRUE(g.child->wait_for(
        [&] { return g.child->err().find("[rom_runner] shutdown held\n") != std::string::npos; }, 30))
        << g.child->err();
    g.child->signal(sig);
    expect_ended(g, 0, sig);
    expect_end_written(g, 1, false);
  }
}

// Another X program kills the game's connection to the X server (xdotool's
// windowkill, as when the server ends): the game writes its save of the
// last frame, its settings and with Autosave its state before it ends, and
// opens no box on the lost display.
TEST_F(OnADesktop, ALostConnectionWritesTheSaveSettingsAndState) {
  for (bool autosave : {false, true}) {
    SCOPED_TRACE(autosave ? "with Autosave" : "without Autosave");
    PlayedGame g;
    ASSERT_TRUE(g.start(autosave ? "Autosave = 1\n" : ""));
    ASSERT_EQ(x_tool({"xdotool", "windowkill", g.window}).exit_code, 0);
    const ChildResult r = expect_ended(g, 1);
    EXPECT_NE(r.err.find("[host] the connection to the X server was lost: writing the save and settings before the "
                         "game ends\n"),
              std::string::npos)
        << r.err;
    expect_end_written(g, 2, autosave);
  }
}

// A hang-up (the terminal the game was started from closed, a logout) is a
// stop: the game ends as on SIGTERM, its save of the last frame, its
// settings and with Autosave its state written; settings another program
// keeps busy at that close are said, not lost in silence.
TEST_F(OnADesktop, AHangUpEndsTheGameLikeAStop) {
  struct Case {
    const char* name;
    bool autosave, settings_busy;
  } cases[] = {{"plain", false, false}, {"with Autosave", true, false}, {"settings kept busy", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedGame g;
    ASSERT_TRUE(g.start(c.autosave ? "Autosave = 1\n" : ""));
    std::optional<SettingsWriteLock> other;
    if (c.settings_busy) {
      other.emplace(g.dir.file("Configs/config.ini").c_str());
      ASSERT_TRUE(other->held());
    }
    g.child->signal(SIGHUP);
    const ChildResult r = expect_ended(g, 0);
    expect_end_written(g, 1, c.autosave, c.settings_busy);
    if (c.settings_busy) {
      EXPECT_NE(r.err.find("[msgbox] Settings not saved: Your changed settings were not saved in " +
                           g.dir.file("Configs/config.ini") + " (another program kept it busy).\n"),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
