// The main loop as a player meets it: the ROM runner (the game's start-up
// and loop, the machine created from the ROM) run as a child process in a
// temporary folder, its reports read back with python, its window and input
// driven on an X server of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/zeph_game.h"
#include "game/zeph_wav.h"
#include "tests/host/shader_bombs.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace ardenfall_test;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A folder with a copy of the runner and the build's assets beside it.
struct Runner {
  TempDir dir;
  std::string exe;
  explicit Runner(const std::string& settings = "[General]\nDisableFrameDelay = 1\n") {
    exe = dir.file("ardenfall_rom_runner");
    EXPECT_TRUE(copy_file(rom_runner_path(), exe, true)) << rom_runner_path();
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
    mkdir(dir.file("Configs").c_str(), 0755);
    // Overrides over the generated config.ini, so a rewrite leaves it alone.
    EXPECT_TRUE(write_text(dir.file("Configs/config.local.ini"), settings));
  }
  ChildOptions options(std::vector<std::pair<std::string, std::string>> env = {}, bool headless = true) const {
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = headless;
    o.timeout_seconds = 90;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    for (auto& kv : env) o.set_env.push_back(kv);
    return o;
  }
  std::vector<std::string> argv(const std::string& rom, std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {exe};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(test_rom(rom));
    return a;
  }
  ChildResult run(const std::string& rom, std::vector<std::string> extra = {},
                  std::vector<std::pair<std::string, std::string>> env = {}) const {
    ChildResult r = run_child(argv(rom, extra), options(env));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  // The click sounds as a player's second start finds them, rendered: a
  // first start renders them on the emulated machine, more CPU than all the
  // rest up to the first frame.
  void clicks_rendered() const {
    const std::vector<int16_t> click(64, 0);  // 32 stereo frames
    mkdir(file("saves").c_str(), 0755);
    mkdir(file("saves/sfx").c_str(), 0755);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(ZephWriteWavFile(file("saves/sfx/sfx_0" + std::to_string(i) + ".wav").c_str(), click.data(), 32));
  }
  // One python expression over the report `r` (the parsed last_run_report.json).
  std::string report(const std::string& expr) const {
    ChildResult p = run_child({"python3", "-c",
                               "import json,sys\nr=json.load(open(sys.argv[1]))\nm=[e['msg'] for e in "
                               "r['breadcrumbs']['events']]\nprint(" + expr + ")",
                               file("last_run_report.json")});
    EXPECT_EQ(p.exit_code, 0) << p.err;
    return p.out.substr(0, p.out.find('\n'));
  }
  // The breadcrumb that starts with `prefix`, or "".
  std::string breadcrumb(const std::string& prefix) const {
    return report("next((x for x in m if x.startswith(" + quoted(prefix) + ")), '')");
  }
  static std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return q + "'";
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

TEST(MainLoop, RunFramesEndsAfterExactlyThatMany) {
  Runner r;
  ChildResult c = r.run("pad_reader.sfc", {},
                        {{"ZOVOROROVU_RUN_FRAMES", "300"}, {"ZOVOROROVU_STATE_TRACE", r.file("trace.csv")}});
  EXPECT_EQ(c.exit_code, 0) << c.err;
  std::vector<std::string> trace = lines_of(read_text(r.file("trace.csv")));
  ASSERT_EQ(trace.size(), 300u);
  EXPECT_EQ(trace.back().substr(0, 4), "300,");
  EXPECT_EQ(r.report("'entering main loop' in m and 'first frame simulated' in m"), "True");
  EXPECT_EQ(r.report("m.index('entering main loop') < m.index('first frame simulated')"), "True");
  EXPECT_EQ(r.breadcrumb("exit: "), "exit: RUN_FRAMES reached after 300 frames");
  EXPECT_EQ(r.report("[x.split(' seconds=')[0] for x in m if x.startswith('video totals: ')]"),
            "['video totals: simulations=300 presentations=300']");
  EXPECT_TRUE(contains(r.breadcrumb("frame service: "), "frame service: implementation=HLE seconds="));
}

// After a SIGTERM to sram_counter.sfc run with ZOVOROROVU_VOLUME_DEMO=5: the
// report's exit line, the save RAM and the settings.
void expect_quit_written(const Runner& r) {
  std::string exit = r.breadcrumb("exit: ");
  EXPECT_TRUE(contains(exit, "exit: SDL_QUIT event after ")) << exit;
  unsigned frames = unsigned(std::atoi(exit.substr(exit.rfind("after ") + 6).c_str()));
  // The game counted its frames in save RAM; the file holds the count of the
  // last frame and the text it wrote.
  std::vector<uint8_t> sram = read_file(r.file("saves/save.srm"));
  ASSERT_EQ(sram.size(), 8192u);
  EXPECT_EQ(std::string(sram.begin() + 16, sram.begin() + 20), "SAVE");
  unsigned count = sram[0] | sram[1] << 8;
  EXPECT_GE(count + 2, frames);
  EXPECT_LE(count, frames);
  // The drill turned the volume down: the settings were dirty and written.
  std::string ini = read_text(r.file("Configs/config.ini"));
  EXPECT_TRUE(contains(ini, "\nVolume = 15\n")) << ini;
}

TEST(MainLoop, SigtermEndsTheRunLikeAQuitEvent) {
  Runner r("[General]\nDisableFrameDelay = 0\n");
  BackgroundChild c(r.argv("sram_counter.sfc"),
                    r.options({{"ZOVOROROVU_VOLUME_DEMO", "5"}, {"ZOVOROROVU_STATE_TRACE", r.file("trace.csv")}}),
                    r.dir.path());
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.wait_for([&] { return lines_of(read_text(r.file("trace.csv"))).size() >= 30; }, 30))
      << c.err();
  c.signal(SIGTERM);
  ChildResult end = c.finish(30);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  expect_quit_written(r);
}

TEST(MainLoop, SaveRamThatCannotBeWrittenAtTheEndFailsTheRun) {
  Runner r;
  // The player made the save read-only: the write fails, the old file stays.
  ASSERT_EQ(mkdir(r.file("saves").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(r.file("saves/save.srm"), std::string(8192, 'K')));
  ASSERT_EQ(chmod(r.file("saves/save.srm").c_str(), 0444), 0);
  ChildResult c = r.run("sram_counter.sfc", {}, {{"ZOVOROROVU_RUN_FRAMES", "30"}});
  EXPECT_EQ(c.exit_code, 1) << c.err;
  EXPECT_TRUE(
      contains(c.err, "Error: The game's save RAM could not be written to saves/save.srm (Permission denied)"))
      << c.err;
  EXPECT_EQ(r.breadcrumb("exit: save RAM"), "exit: save RAM NOT written: saves/save.srm (Permission denied)");
  EXPECT_EQ(read_text(r.file("saves/save.srm")), std::string(8192, 'K'));
  // Written, the same run ends well.
  ASSERT_EQ(chmod(r.file("saves/save.srm").c_str(), 0644), 0);
  ChildResult ok = r.run("sram_counter.sfc", {}, {{"ZOVOROROVU_RUN_FRAMES", "30"}});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(read_file(r.file("saves/save.srm")).size(), 8192u);
  EXPECT_NE(read_text(r.file("saves/save.srm")), std::string(8192, 'K'));
}

struct ScriptCase {
  const char* name;
  const char* script;  // null: --script names a file that is not there
  int exit_code;
  const char* reason;  // the end reason of the exit breadcrumb
  int frames;          // -1: any
  std::vector<const char*> printed;
};

class Scripts : public testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, EndAsTheScriptSays) {
  const ScriptCase& s = GetParam();
  Runner r;
  std::string path = r.file("script.txt");
  if (s.script) {
    ASSERT_TRUE(write_text(path, s.script));
  }
  ChildResult c = r.run("pad_reader.sfc", {"--script", path});
  EXPECT_EQ(c.exit_code, s.exit_code) << c.out << c.err;
  std::string exit = r.breadcrumb("exit: ");
  EXPECT_TRUE(contains(exit, std::string("exit: ") + s.reason + " after ")) << exit;
  if (s.frames >= 0) {
    EXPECT_EQ(exit, std::string("exit: ") + s.reason + " after " + std::to_string(s.frames) + " frames");
  }
  for (const char* p : s.printed) EXPECT_TRUE(contains(c.out, p)) << "missing \"" << p << "\" in\n" << c.out;
}

// pad_reader counts its frames at $023F.
const ScriptCase kScripts[] = {
    {"WaitThenQuit", "wait 9\nquit\n", 0, "script quit", 9, {"script f=9 quit\n"}},
    {"PressTakesItsFramesAndOneToMoveOn", "press a 4\nquit\n", 0, "script quit", 5, {}},
    {"InstantEntriesInOneFrame", "wait 2\nturbo on\nrenderer toggle\ndump here\nturbo off\nquit\n", 0, "script quit", 2,
     {"script f=2 turbo on\n", "script f=2 renderer=", "script f=2 dump here ok\n", "script f=2 turbo off\n",
      "script f=2 quit\n"}},
    {"UntilTimesOut", "until 23F == FF 30\nquit\n", 3, "script until timed out", 30,
     {"until 0023F timed out after 30 frames\n"}},
    {"UntilHolds", "until 23F == 0A 600\nquit\n", 0, "script quit", -1, {"until 0023F ok after "}},
    {"MisspelledTurboFailsBeforeTheFirstFrame", "press a 5\nturbo of\nquit\n", 3, "script until timed out", 0,
     {"script: expected 'turbo on' or 'turbo off': turbo of\n"}},
    {"ScriptThatCannotBeOpened", nullptr, 3, "script until timed out", 0, {"script: cannot open '"}},
    {"ForcedPokeOverridesTheGame", "forcepoke 23F 00\nwait 20\nuntil 23F == 00 0\nquit\n", 0, "script quit", 22, {}},
    {"PlainPokeDoesNot", "poke 23F 00\nwait 20\nuntil 23F == 00 0\nquit\n", 3, "script until timed out", -1, {}},
    {"MalformedPokeIsReported", "poke 23F 0\nquit\n", 0, "script quit", 0, {"script: bad poke line: poke 23F 0\n"}},
};

INSTANTIATE_TEST_SUITE_P(Table, Scripts, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<ScriptCase>& i) { return std::string(i.param.name); });

TEST(MainLoop, LoadedStateRepeatsTheSavedOne) {
  // The game's own record (the beam frame driver): a save before frame 31, a
  // load before frame 63; frame 63 then runs from where frame 31 did.
  Runner r;
  ASSERT_TRUE(write_text(r.file("script.txt"), "wait 30\nsavestate 1\nwait 30\nloadstate 1\nwait 3\nquit\n"));
  ChildResult c = r.run("pad_reader.sfc", {"--script", r.file("script.txt")},
                        {{"ZOVOROROVU_STATE_TRACE", r.file("trace.csv")}});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  std::vector<std::string> t = lines_of(read_text(r.file("trace.csv")));
  ASSERT_GE(t.size(), 64u);
  auto columns = [&](int frame) { return t[size_t(frame - 1)].substr(t[size_t(frame - 1)].find(',')); };
  EXPECT_EQ(columns(63), columns(31)) << t[62] << " vs " << t[30];
  EXPECT_EQ(columns(64), columns(32));
  EXPECT_NE(columns(62), columns(30)) << "the frames differ from each other";
}

TEST(MainLoop, ResumeStateLoadsBeforeTheFirstFrameAndIsDeleted) {
  // A first run saves slot 2 before its frame 21; a second run resumes from
  // that file: its frame 1 runs from where frame 21 did.
  Runner r;
  ASSERT_TRUE(write_text(r.file("save.txt"), "wait 20\nsavestate 2\nwait 2\nquit\n"));
  ChildResult first = r.run("pad_reader.sfc", {"--script", r.file("save.txt")},
                            {{"ZOVOROROVU_STATE_TRACE", r.file("first.csv")}});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::string resume = r.file("resume.sav");
  ASSERT_EQ(std::rename(r.file("saves/save2.sav").c_str(), resume.c_str()), 0);
  ASSERT_TRUE(write_text(r.file("run.txt"), "wait 3\nquit\n"));
  ChildResult second = r.run("pad_reader.sfc", {"--resume-state", resume, "--script", r.file("run.txt")},
                             {{"ZOVOROROVU_STATE_TRACE", r.file("second.csv")}});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(r.breadcrumb("resume state "), "resume state loaded: " + resume);
  EXPECT_FALSE(file_exists(resume));
  std::vector<std::string> a = lines_of(read_text(r.file("first.csv"))), b = lines_of(read_text(r.file("second.csv")));
  ASSERT_GE(a.size(), 21u);
  ASSERT_GE(b.size(), 1u);
  EXPECT_EQ(b[0].substr(b[0].find(',')), a[20].substr(a[20].find(',')));
  // A damaged file is kept and the game starts from power-on.
  ASSERT_TRUE(write_text(resume, "not a snapshot"));
  ChildResult third = r.run("pad_reader.sfc", {"--resume-state", resume, "--script", r.file("run.txt")});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(r.breadcrumb("resume state "), "resume state FAILED to load (kept): " + resume);
  EXPECT_EQ(read_text(resume), "not a snapshot");
}

TEST(MainLoop, PresentationHookInterpolatesBetweenFrames) {
  // A game that presents at 120 Hz over a 60.0988 Hz simulation: frames are
  // shown between two simulated ones (an interpolation factor below 1), and
  // every one of the 120 frames is still simulated. The runner's clock moves
  // only while the loop sleeps: on the wall clock a busy machine falls behind
  // the simulation and then shows only whole frames.
  Runner r("[General]\nDisableFrameDelay = 0\n[Graphics]\nVSync = 0\n");
  ChildResult c = r.run("pad_reader.sfc", {},
                        {{"ZOVOROROVU_RUN_FRAMES", "120"}, {"ARDENFALL_TEST_PRESENTATION_HZ", "120"},
                         {"ARDENFALL_TEST_VIRTUAL_CLOCK", "1"},
                         {"ZOVOROROVU_PRESENT_LOG", r.file("presents.csv")},
                         {"ZOVOROROVU_FRAME_TIMING", r.file("timing.csv")}});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  std::string totals = r.breadcrumb("video totals: ");
  unsigned sims = 0;
  unsigned long long presents = 0;
  ASSERT_EQ(std::sscanf(totals.c_str(), "video totals: simulations=%u presentations=%llu", &sims, &presents), 2)
      << totals;
  EXPECT_EQ(sims, 120u);
  std::vector<std::string> log = lines_of(read_text(r.file("presents.csv")));
  ASSERT_EQ(log.size(), presents + 1);
  int between = 0;
  for (size_t i = 1; i < log.size(); ++i) {
    double alpha = std::atof(log[i].c_str() + log[i].find(',', log[i].find(',') + 1) + 1);
    between += alpha > 0.0 && alpha < 1.0;
  }
  EXPECT_GT(between, int(presents / 10)) << totals;
  std::vector<std::string> t = lines_of(read_text(r.file("timing.csv")));
  ASSERT_EQ(t.size(), presents + 1);
  EXPECT_EQ(t[0], "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
                  "hook_ms,events_ms,wait_ms");
  EXPECT_EQ(std::count(t[1].begin(), t[1].end(), ','), 11);
  // Without the hook every present shows a whole simulated frame.
  Runner plain("[General]\nDisableFrameDelay = 0\n[Graphics]\nVSync = 0\n");
  ChildResult d = plain.run("pad_reader.sfc", {},
                            {{"ZOVOROROVU_RUN_FRAMES", "30"}, {"ZOVOROROVU_PRESENT_LOG", plain.file("presents.csv")}});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  std::vector<std::string> whole = lines_of(read_text(plain.file("presents.csv")));
  ASSERT_EQ(whole.size(), 31u);
  for (size_t i = 1; i < whole.size(); ++i) EXPECT_NE(whole[i].find(",1.0000,"), std::string::npos) << whole[i];
}

TEST(MainLoop, ToneLeavesAtItsFrequency) {
  Runner r("[General]\nDisableFrameDelay = 0\n[Sound]\nVolume = 100\n");
  std::string raw = r.file("out.raw");
  ChildResult c = r.run("spc_tone.sfc", {},
                        {{"ZOVOROROVU_RUN_FRAMES", "180"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  // The left channel's rising zero crossings once the note has started; the
  // median length of ten periods, so that a gap where a loaded machine fell
  // behind the audio device does not count as a lower pitch.
  ChildResult p = run_child({"python3", "-c",
                             "import struct,sys\n"
                             "d=open(sys.argv[1],'rb').read()\n"
                             "s=struct.unpack('<%dh'%(len(d)//2),d)[0::2]\n"
                             "i=next(k for k,v in enumerate(s) if abs(v)>1000)+4800\n"
                             "s=s[i:]\n"
                             "r=[k for k in range(1,len(s)) if s[k-1]<0<=s[k]]\n"
                             "w=sorted(r[k+10]-r[k] for k in range(len(r)-10))\n"
                             "print('%.2f %d'%(48000.0*10/w[len(w)//2],len(s)))",
                             raw});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  double hz = std::atof(p.out.c_str());
  long samples = std::atol(p.out.substr(p.out.find(' ') + 1).c_str());
  EXPECT_GT(samples, 48000) << "at least a second of the note";
  EXPECT_NEAR(hz, 500.625, 2.5) << p.out;
}

// No sound device: the run ends with 1 and its reason on standard output,
// and the fatal box (printed on standard error where it is suppressed) says
// it too, with the setting that starts the game without sound. SDL's disk
// driver opens its file with the device, so a folder that does not exist
// makes the open fail.
TEST(MainLoop, AnAudioDeviceThatCannotOpenIsNamedInTheFatalBox) {
  Runner r;
  const std::string missing = r.file("no such folder/out.raw");
  ChildResult c = r.run("pad_reader.sfc", {},
                        {{"ZOVOROROVU_RUN_FRAMES", "30"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", missing}});
  EXPECT_EQ(c.exit_code, 1) << c.out << c.err;
  const std::string head = "Failed to open audio device: ";
  const size_t at = c.out.find(head);
  ASSERT_NE(at, std::string::npos) << c.out;
  const std::string reason = c.out.substr(at, c.out.find('\n', at) - at);
  EXPECT_TRUE(contains(reason, "no such folder/out.raw")) << reason;
  EXPECT_TRUE(contains(c.err, "Error: " + reason +
                                  "\n\nSet EnableAudio = 0 under [Sound] in Configs/config.ini to start the game "
                                  "without sound.\n"))
      << c.err;
  EXPECT_EQ(r.report("r.get('fatal', '').split(chr(10))[0]"), reason);
}

TEST(MainLoop, OverlaysOpenAndCloseFromTheSelfTestPad) {
  Runner r;
  ChildResult c = r.run("pad_reader.sfc", {},
                        {{"ZOVOROROVU_OVERLAY_SELFTEST_PAD", "30"},
                         {"ZOVOROROVU_RUN_FRAMES", "160"},
                         {"ARDENFALL_TEST_OFFER_REWIND", "1"}});
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_TRUE(contains(c.out, "[overlay_selftest_pad] virtual gamepad attached\n")) << c.out;
  EXPECT_TRUE(contains(c.out, "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n"))
      << c.out << c.err;
  EXPECT_TRUE(contains(r.breadcrumb("save-state browser CLOSED"), "save-state browser CLOSED after"));
  EXPECT_TRUE(contains(r.breadcrumb("rewind filmstrip CLOSED"), "rewind filmstrip CLOSED after"));
}

// ------------------------------------------------------------------ windows

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> a = {"xdotool"};
  a.insert(a.end(), args.begin(), args.end());
  ChildOptions o;
  o.headless = false;
  o.timeout_seconds = 20;
  ChildResult r = run_child(a, o);
  EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
  return r.out;
}

// The game window's id once it exists and `ready` holds for it; "" when it
// does not come within 30 seconds.
template <class Ready>
std::string wait_for_window(BackgroundChild& c, Ready ready) {
  std::string id;
  bool ok = c.wait_for(
      [&] {
        ChildOptions o;
        o.headless = false;
        ChildResult s = run_child({"xdotool", "search", "--name", "Ardenfall"}, o);
        id = s.out.substr(0, s.out.find('\n'));
        return !id.empty() && ready(id);
      },
      30);
  return ok ? id : "";
}

TEST(MainLoopWindow, KeysReachThePadReaderThroughKeybinds) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  ChildOptions wm;
  wm.headless = false;
  TempDir wm_logs;
  BackgroundChild openbox({"openbox", "--sm-disable"}, wm, wm_logs.path());
  ASSERT_TRUE(openbox.started()) << "openbox (a window manager, for fullscreen)";
  ASSERT_TRUE(openbox.wait_for(
      [] {
        ChildOptions o;
        o.headless = false;
        return contains(run_child({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, o).out, "window id");
      },
      20))
      << "the window manager did not come up";
  Runner r("[Graphics]\nWindowScale = 2\n");
  // Player 1's A on J instead of its default key.
  ASSERT_TRUE(write_text(r.file("Configs/keybinds.ini"), "[player1]\na = J\n"));
  // The run ends when the pad reader holds A ($0080 in $4218's word): the
  // script waits for that value however long the window steps take (the
  // test's own limits, not a frame count, bound it).
  ASSERT_TRUE(write_text(r.file("script.txt"), "until16 200 == 0080 2000000000\nquit\n"));
  BackgroundChild c(r.argv("pad_reader.sfc", {"--script", r.file("script.txt")}), r.options({}, false), r.dir.path());
  auto sized = [&](const std::string& w, int width, int height) {
    WindowGeometry g = window_geometry(w);
    return g.w == width && g.h == height;
  };
  // Scale 2 of the 426-pixel frame's 533 x 240.
  std::string id = wait_for_window(c, [&](const std::string& w) { return sized(w, 1066, 480); });
  ASSERT_FALSE(id.empty()) << c.err();
  std::string before = read_text(r.file("Configs/config.ini"));
  xdotool({"windowactivate", "--sync", id});
  // Alt+Return: fullscreen, and back to the size it had.
  xdotool({"key", "alt+Return"});
  EXPECT_TRUE(c.wait_for([&] { return sized(id, 1280, 720); }, 60)) << "fullscreen";
  xdotool({"key", "alt+Return"});
  EXPECT_TRUE(c.wait_for([&] { return sized(id, 1066, 480); }, 60)) << "windowed again";
  // The keys go to the game window, whatever the window manager focused
  // while the size changed.
  xdotool({"windowactivate", "--sync", id});
  xdotool({"key", "KP_Add"});  // VolumeUp
  xdotool({"keydown", "j"});
  ChildResult end = c.finish(90);
  xdotool({"keyup", "j"});
  EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
  EXPECT_TRUE(contains(end.out, "until 00200 ok after")) << end.out;
  // Only the volume changed in config.ini.
  std::vector<std::string> a = lines_of(before), b = lines_of(read_text(r.file("Configs/config.ini")));
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::string> changed;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) changed.push_back(a[i] + " -> " + b[i]);
  ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
  EXPECT_EQ(changed[0], "Volume = 20 -> Volume = 25");
}

// On a 1700 x 1000 display scale 4 (2132 x 960) would leave the right of the
// window off the screen: the game opens at the largest scale that fits, and
// the player's setting stays as it was.
TEST(MainLoopWindow, StartingScaleFitsTheDisplay) {
  PrivateDisplay display(1700, 1000);
  ASSERT_TRUE(display.ok());
  Runner r("[Graphics]\nWindowScale = 4\n");
  BackgroundChild c(r.argv("pad_reader.sfc"), r.options({}, false), r.dir.path());
  WindowGeometry g;
  std::string id = wait_for_window(c, [&](const std::string& w) {
    g = window_geometry(w);
    return g.w > 0 && g.h > 0;
  });
  ASSERT_FALSE(id.empty()) << c.err();
  EXPECT_EQ(g.w, 1599) << "scale 3 of the 426-pixel frame's 533 x 240";
  EXPECT_EQ(g.h, 720);
  c.signal(SIGTERM);
  ChildResult end = c.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(r.breadcrumb("window scale 4"), "window scale 4 does not fit the display; opening at 3");
  EXPECT_EQ(read_text(r.file("Configs/config.local.ini")), "[Graphics]\nWindowScale = 4\n");
  EXPECT_FALSE(contains(read_text(r.file("Configs/config.ini")), "WindowScale = 3\n"));
}

TEST(MainLoopWindow, FilmstripOpenedWithAHeldWaitsForANewPress) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Runner r("[Graphics]\nWindowScale = 1\n");
  BackgroundChild c(r.argv("pad_reader.sfc"),
                    r.options({{"ARDENFALL_TEST_OFFER_REWIND", "1"}, {"ZOVOROROVU_STATE_TRACE", r.file("trace.csv")}},
                              false),
                    r.dir.path());
  // Once 30 frames have run, the rewind history holds a few snapshots.
  std::string id = wait_for_window(
      c, [&](const std::string&) { return lines_of(read_text(r.file("trace.csv"))).size() >= 30; });
  ASSERT_FALSE(id.empty()) << c.err();
  xdotool({"windowfocus", "--sync", id});
  xdotool({"keydown", "x"});  // player 1's A
  usleep(200000);
  xdotool({"key", "F12"});  // Rewind
  EXPECT_TRUE(c.wait_for([&] { return contains(c.err(), "rewind filmstrip OPEN"); }, 10)) << c.err();
  usleep(400000);
  EXPECT_FALSE(contains(c.err(), "rewind filmstrip CLOSED")) << "the A held since before it opened committed";
  xdotool({"keyup", "x"});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(c.wait_for([&] { return contains(c.err(), "rewind filmstrip CLOSED"); }, 10)) << c.err();
  c.signal(SIGTERM);
  ChildResult end = c.finish(30);
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

TEST(MainLoopWindow, InGameLauncherOpensOverTheHiddenGameAndQuits) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Runner r;
  ChildResult c = run_child(r.argv("pad_reader.sfc"),
                            r.options({{"ARDENFALL_TEST_OFFER_INGAME_LAUNCHER", "1"},
                                       {"ZOVOROROVU_INGAME_LAUNCHER_SELFTEST", "20"},
                                       {"ZEV_SCRIPT", "wait:3;quit"}},
                                      false));
  EXPECT_FALSE(c.timed_out);
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_TRUE(contains(c.out, "[ingame_launcher_selftest] opening the launcher at frame 20\n")) << c.out;
  EXPECT_EQ(r.report("'in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)' in m"),
            "True");
  EXPECT_EQ(r.breadcrumb("in-game launcher: action="), "in-game launcher: action=1 rom=(unchanged)");
  EXPECT_EQ(r.breadcrumb("exit: "), "exit: player quit from the in-game launcher after 20 frames");
}

// Games run side by side, one for each preset of `presets` named (null:
// none), each in a folder as a player's second start finds it
// (Runner::clicks_rendered), drawing through OpenGL with DisableFrameDelay
// as given and the environment `env`; with `probe_beside`, each finds the
// shader probe beside itself, as a player's game does, instead of the
// build's through the environment.
struct SideBySide {
  // A run's preset (null: none, the run the others are held to) and what
  // its standard error must say.
  struct Run {
    const char* preset;
    testing::Matcher<const std::string&> said;
  };
  std::vector<Run> runs;
  std::vector<std::unique_ptr<Runner>> runners;
  std::vector<std::unique_ptr<BackgroundChild>> children;

  SideBySide(const TempDir& presets, std::vector<Run> presets_run, int disable_frame_delay,
             const std::vector<std::pair<std::string, std::string>>& env, bool probe_beside = false)
      : runs(std::move(presets_run)) {
    const std::string probe = binary_dir() + "/brightwick-shader-probe";
    for (const Run& run : runs) {
      const char* preset = run.preset;
      runners.push_back(std::make_unique<Runner>("[General]\nDisableFrameDelay = " +
                                                 std::to_string(disable_frame_delay) +
                                                 "\n[Graphics]\nOutputMethod = OpenGL\n" +
                                                 (preset ? "Shader = " + presets.file(preset) + "\n" : "")));
      const Runner& r = *runners.back();
      r.clicks_rendered();
      ChildOptions o = r.options(env, false);
      if (probe_beside) {
        EXPECT_EQ(symlink(probe.c_str(), r.file("brightwick-shader-probe").c_str()), 0) << probe;
        o.unset_env.push_back("ARDENFALL_SHADER_PROBE");
      }
      children.push_back(std::make_unique<BackgroundChild>(r.argv("pad_reader.sfc"), o, r.dir.path()));
    }
  }
  bool started() const {
    for (const auto& c : children)
      if (!c->started()) return false;
    return true;
  }
  // Waits for every run, each of which ends by itself after `frames`
  // frames, the click sounds not rendered again, leaving no process of its
  // group behind; the first one, without a preset, says nothing of shaders,
  // and each other one's standard error matches its `said` and it costs at
  // most `cpu_more` seconds
  // of the processor and `peak_more_kib` KiB at its peak more than it: with
  // `own`, the game's own figures (its probes' not counted), else with
  // those of the children it reaped.
  void judge(unsigned frames, double cpu_more, long peak_more_kib, bool own = false) {
    // Every run is looked at while it runs: its own peak is read then.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    for (bool any = true; any && std::chrono::steady_clock::now() < end;) {
      any = false;
      for (auto& c : children) any = c->running() || any;
      if (any) usleep(20 * 1000);
    }
    ChildResult plain;
    for (size_t i = 0; i < children.size(); ++i) {
      const std::string name = runs[i].preset ? runs[i].preset : "no preset";
      ChildResult run = children[i]->finish(150);
      ASSERT_FALSE(run.timed_out) << name << " did not end by itself: " << run.err;
      EXPECT_FALSE(run.group_left_behind) << name << ": a process of the game's was left when it ended";
      if (own) {
        ASSERT_GE(run.own_cpu_seconds, 0) << name;
        ASSERT_GT(run.own_peak_kb, 0) << name;
        run.cpu_seconds = run.own_cpu_seconds;
        run.peak_kb = run.own_peak_kb;
      }
      std::printf("%s: %.2f s of the processor, %ld KiB at the peak\n", name.c_str(), run.cpu_seconds, run.peak_kb);
      EXPECT_EQ(run.term_signal, 0) << name << ": " << run.err;
      EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
      EXPECT_EQ(runners[i]->breadcrumb("exit: "), "exit: RUN_FRAMES reached after " + std::to_string(frames) + " frames")
          << name;
      EXPECT_EQ(read_file(runners[i]->file("saves/sfx/sfx_00.wav")).size(), 44u + 32 * 4)
          << name << ": the click sounds were rendered again";
      if (!runs[i].preset) {
        plain = run;
        EXPECT_FALSE(contains(run.err, "Shader ")) << run.err;
        continue;
      }
      EXPECT_THAT(run.err, runs[i].said) << name;
      EXPECT_LT(run.cpu_seconds, plain.cpu_seconds + cpu_more)
          << name << ": " << run.cpu_seconds << " s of CPU, " << plain.cpu_seconds << " s without a preset";
      EXPECT_LT(run.peak_kb, plain.peak_kb + peak_more_kib)
          << name << ": " << run.peak_kb << " KiB at the peak, " << plain.peak_kb << " KiB without a preset";
    }
  }
};

// Shader presets of a few kilobytes that declare minutes of work and
// gigabytes (tests/host/shader_bombs.h): the game reaches its first frame
// with no more CPU and memory than without a preset, having said what it
// refused. The runs go side by side, each in a folder as a player's second
// start finds it (Runner::clicks_rendered), and each ends after its first
// frame once its preset's verdict is in (a busy machine may give the
// worker no processor for seconds): the same work in every run, whatever
// the machine does beside them.
TEST(MainLoopWindow, PresetsDeclaringHugeWorkDoNotHoldTheFirstFrame) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir presets;
  ASSERT_TRUE(shader_bombs::write(presets.path()));
  auto refused = [&](const char* preset, const std::string& why) {
    return "Shader preset '" + presets.file(preset) + "' refused: " + why;
  };
  using testing::HasSubstr;
  SideBySide runs(
      presets,
      {
          {nullptr, testing::_},
          {"includes.glslp", HasSubstr("inc0.glsl' expands to more than 512 KiB with its includes\n")},
          {"luts.glslp",
           HasSubstr(refused("luts.glslp", "its look-up textures would need more than 256 MiB; drawing without it\n"))},
          // One 8192 x 8192 look-up texture: 256 MiB of RGBA, 320 MiB to decode.
          {"lut.glslp",
           HasSubstr(refused("lut.glslp", "its look-up textures would need more than 256 MiB; drawing without it\n"))},
          {"mipmap.glslp",
           HasSubstr(refused("mipmap.glslp", "its passes and their mipmaps would need more than 256 MiB of textures"))},
          {"empty_includes.glslp",
           HasSubstr(refused("empty_includes.glslp", "its shader files follow more than 8192 #include lines (at '" +
                                                         presets.file("empty_includes.glsl") + "')\n"))},
      },
      1, {{"ZOVOROROVU_RUN_FRAMES", "1"}, {"ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS", "120"}});
  ASSERT_TRUE(runs.started());
  runs.judge(1, 1.0, 64 * 1024);
}

// What a window manager sends for a window's close button and Alt+F4: a
// WM_DELETE_WINDOW message of the window's protocols.
::testing::AssertionResult close_window(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return ::testing::AssertionFailure() << "no X display";
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(std::strtoul(id.c_str(), nullptr, 10));
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) return ::testing::AssertionFailure() << "the close was not sent to window " << id;
  return ::testing::AssertionSuccess();
}

// A quit ends the game at once with its exit status, its save RAM, its
// settings and its report written, by SIGTERM, by the window's close
// (which SDL turns into its own quit only when the game's window is the
// last one: a shader worker's hidden window is another) or by another X
// program destroying the window (not Xlib's exit at once); and so it does
// while a preset's build never ends (its worker held, as a compile of hours
// would hold it, or its trial in the probe held), the frames going on
// without the preset meanwhile, and no process of the game's outlives it.
TEST(MainLoopWindow, AQuitDoesNotWaitForAShaderBuildThatNeverEnds) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir presets;
  ASSERT_TRUE(write_text(presets.file("invert.glsl"),
                         shader_bombs::pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)")));
  ASSERT_TRUE(write_text(presets.file("held.glslp"), "shaders = 1\nshader0 = invert.glsl\n"));
  // A probe whose trial never ends (as a trial of minutes would hold it),
  // which says when it has started.
  const std::string probe = presets.file("held-probe");
  ASSERT_TRUE(write_text(probe, "#!/bin/sh\n: >'" + presets.file("trial started") + "'\nexec sleep 600\n"));
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool held, by_close, trial_held, destroyed = false;
  } cases[] = {{"SIGTERM while a build is held", true, false, false},
               {"the window's close while a build is held", true, true, false},
               {"the window's close", false, true, false},
               {"SIGTERM while a trial in the probe is held", false, false, true},
               {"the window destroyed by another program", false, false, false, true}};
  for (const Case& q : cases) {
    Runner r("[General]\nDisableFrameDelay = 0\n[Graphics]\nOutputMethod = OpenGL\n" +
             (q.held || q.trial_held ? "Shader = " + presets.file("held.glslp") + "\n" : std::string()));
    r.clicks_rendered();
    std::vector<std::pair<std::string, std::string>> env = {{"ZOVOROROVU_VOLUME_DEMO", "5"},
                                                            {"ZOVOROROVU_STATE_TRACE", r.file("trace.csv")}};
    if (q.held) env.push_back({"ARDENFALL_TEST_HOLD_SHADER_BUILD", "1"});
    if (q.trial_held) {
      env.push_back({"ARDENFALL_SHADER_PROBE", probe});
      // The held trial takes no processor time: the quit gives it up at its
      // wall time, half a second here.
      env.push_back({"ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS", "0.5"});
    }
    unlink(presets.file("trial started").c_str());
    BackgroundChild c(r.argv("sram_counter.sfc"), r.options(env, false), r.dir.path());
    ASSERT_TRUE(c.started()) << q.name;
    const std::string id = wait_for_window(c, [&](const std::string&) {
      return (!q.held || contains(c.err(), "[rom_runner] shader build held\n")) &&
             (!q.trial_held || access(presets.file("trial started").c_str(), F_OK) == 0) &&
             lines_of(read_text(r.file("trace.csv"))).size() >= 10;
    });
    ASSERT_FALSE(id.empty()) << q.name << ": " << c.err();
    if (q.destroyed) {
      xdotool({"windowclose", id});  // destroys it, from a connection of its own
    } else if (q.by_close) {
      EXPECT_TRUE(close_window(id)) << q.name;
    } else {
      c.signal(SIGTERM);
    }
    ChildResult end = c.finish(30);
    ASSERT_FALSE(end.timed_out) << q.name << ": the game went on: " << end.err;
    EXPECT_EQ(end.term_signal, 0) << q.name << ": " << end.err;
    EXPECT_EQ(end.exit_code, 0) << q.name << ": " << end.err;
    EXPECT_FALSE(end.group_left_behind) << q.name << ": a process of the game's outlived it";
    expect_quit_written(r);
  }
}

// Presets whose passes each stay within the bound of a pass's source but
// would hold the driver for minutes (20 passes of one 520,000-byte file of
// straight-line code; 20 passes of a 10.8 KB file that includes a 0.9 KB
// one 500 times), and one within every bound whose build needs far more
// than its time (20 passes of dependent texture reads, seconds each on the
// software renderer, refused by its trial in the probe): over a 30 s run
// beside one without a preset, the game's processor time stays within 15 s
// of that run's and its peak memory within 400 MB of it, each preset is
// refused with its sentence, and the game ends by itself when its run ends.
TEST(MainLoopWindow, PresetsThatWouldHoldTheDriverCostNoMoreThanTheirTime) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir presets;
  ASSERT_TRUE(shader_bombs::write(presets.path()));
  auto too_much_code = [&](const char* preset, const char* file) {
    return "Shader preset '" + presets.file(preset) + "' refused: pass 0's shader '" + presets.file(file) +
           "' holds more than 64 KiB of code besides comments and blanks; drawing without it\n";
  };
  using testing::HasSubstr;
  // The driver's cache of compiled shaders would make a second run cheap.
  SideBySide runs(presets,
                  {
                      {nullptr, testing::_},
                      {"long_passes.glslp", HasSubstr(too_much_code("long_passes.glslp", "long_pass.glsl"))},
                      {"includers.glslp", HasSubstr(too_much_code("includers.glslp", "includer.glsl"))},
                      {"slow.glslp", HasSubstr("Shader preset '" + presets.file("slow.glslp") +
                                               "' refused: trying it took more than 5 seconds of the processor (")},
                  },
                  0, {{"ZOVOROROVU_RUN_FRAMES", "1800"}, {"MESA_SHADER_CACHE_DISABLE", "true"}});
  ASSERT_TRUE(runs.started());
  runs.judge(1800, 15, 400 * 1000);
}

// Presets of a few lines that cost more than their bounds tell in one
// call the driver cannot be stopped in (twelve functions each calling the
// one before twice, under 1 KB; one pass of 60 KiB of chained texture
// reads): tried in the probe process first, each is refused with a
// sentence naming its cost (the processor time or the memory its trial
// took), and the game's own processor time and memory
// stay within 2 s and 64 MB of a run without a preset. The games quit
// after their first frame and wait for their builds' verdicts. The probe
// lies beside the game, as a player's does, and does not outlive its
// trial: nothing of the game's process group is left when the game ends.
TEST(MainLoopWindow, PresetsTriedInTheProbeCostTheGameNothing) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir presets;
  ASSERT_TRUE(write_text(presets.file("nested.glsl"), shader_bombs::nested_calls()));
  ASSERT_TRUE(write_text(presets.file("chained.glsl"), shader_bombs::chained_reads(60 << 10)));
  ASSERT_LT(read_file(presets.file("nested.glsl")).size(), 1000u);
  ASSERT_TRUE(write_text(presets.file("nested.glslp"), "shaders = 1\nshader0 = nested.glsl\n"));
  ASSERT_TRUE(write_text(presets.file("chained.glslp"), "shaders = 1\nshader0 = chained.glsl\n"));
  // Refused by the first limit its trial passed: the nested calls take
  // memory about as fast as time.
  std::vector<SideBySide::Run> tried = {{nullptr, testing::_}};
  for (const char* name : {"nested.glslp", "chained.glslp"}) {
    const std::string refused = "Shader preset '" + presets.file(name) + "' refused: trying it ";
    tried.push_back({name, testing::AnyOf(testing::HasSubstr(refused + "took more than 5 seconds of the processor ("),
                                          testing::HasSubstr(refused + "needed more than 256 MiB ("))});
  }
  SideBySide runs(presets, std::move(tried), 1,
                  {{"ZOVOROROVU_RUN_FRAMES", "1"},
                   {"ARDENFALL_TEST_SHADER_TEARDOWN_SECONDS", "120"},
                   {"MESA_SHADER_CACHE_DISABLE", "true"}},
                  true);
  ASSERT_TRUE(runs.started());
  runs.judge(1, 2, 64 * 1024, true);
}

}  // namespace
