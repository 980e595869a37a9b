// Ends that come from outside the program, under X: a stop (SIGTERM) opens
// no box, ends a box already open and leaves no process behind; a window
// another X program destroys ends the program in order, not at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "tests/support/test_support.h"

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
  } cases[] = {
      {"the launcher's close waiting for the settings lock", true, 0,
       {"[msgbox] Settings not saved: Your changed settings were not saved in {folder}/Configs/config.ini (another "
        "program kept it busy).\n"}},
      {"the game's box about a save it refused", false, 1,
       {"[msgbox] Save not loaded: saves/save.srm was not loaded: it is 3 bytes, but this cartridge's save RAM is "
        "8192 bytes", "[msgbox] Save failed: This run's save RAM was not written."}},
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
    child.signal(SIGTERM);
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

}  // namespace
