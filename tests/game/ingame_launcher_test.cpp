// The in-game launcher's choice after the player pressed play: settings a
// running game takes are applied on the spot; another ROM, audio output, the
// renderer, the audio rate or the mods restart the executable, carrying the
// running game over in saves/resume.sav where it can. The launcher window is
// replaced by a seam that answers as a player would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "game/zeph_game.h"
#include "host/halvard_config.h"
#include "host/host_ingame_launcher.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_relaunch.h"
#include "host/host_report.h"
#include "host/renderer.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "execution/generated_program.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

// What the seam does: the action, the path it returns and a change to the
// settings block.
struct Answer {
  int action = 0;
  std::string path;
  void (*edit)(VantraLauncherCSettings*) = nullptr;
};
// Shared between the tests and the seam. It outlives a single case, so each test sets action, path
// and edit before it calls RunInGameLauncher.
Answer s_answer;

// The edit runs on the settings block before the action is returned, even for action 2, so the
// NoWindow case can show that a changed block is dropped. In the table, action 0 goes on playing,
// 1 quits and 2 stands for a launcher that had no window. An empty path means the player picked no
// ROM.
int fake_launcher(const char*, VantraLauncherCSettings* settings, const VantraLauncherCGameInfo*, const char*,
                  const char*, char* out_path, size_t out_size) {
  if (s_answer.edit) s_answer.edit(settings);
  std::snprintf(out_path, out_size, "%s", s_answer.path.c_str());
  return s_answer.action;
}

// A path that does not exist counts as no folder, because stat fails first.
bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The renderer list is filled by the enumeration, so that has to come before the search. An id
// that is not listed gives -1.
int renderer_index(const char* id) {
  RendererEnumerate();
  for (int i = 0; i < g_renderer_count; ++i)
    if (!std::strcmp(g_renderer_id[i], id)) return i;
  return -1;
}

// One row of the table: the fields down to saves_writable set the scene, the rest are
// expectations. With a null reason the test looks at neither resumed_state nor rom.
struct Case {
  const char* name;
  bool audio_before;  // enable_audio when the launcher opened
  int action;
  const char* returned;  // "same", "copy" (same bytes, other path), "other", "" (none)
  void (*edit)(VantraLauncherCSettings*);
  bool saves_writable;
  // What must happen.
  const char* reason;  // restart reason, or null: the game resumes
  bool resumed_state;
  const char* rom;  // "current", "copy" or "other" for a restart
  // False both for quitting and for a restart, since either one ends the game loop.
  bool running;
};

// The test also compares edit with this function's address to know when to expect a volume of 35,
// so a row that changes the volume should use this one.
void more_volume(VantraLauncherCSettings* s) { s->Volume = 35; }
void fullscreen(VantraLauncherCSettings* s) { s->Fullscreen = 1; }
void software(VantraLauncherCSettings* s) { s->RendererIndex = renderer_index("software"); }
void rate(VantraLauncherCSettings* s) { s->AudioFreq = 32000; }
void sound_on(VantraLauncherCSettings* s) { s->EnableAudio = 1; }

// Some rows work as pairs. A copy of the same ROM alone does not restart, but once the renderer
// forces a restart, the new run is given the copy's path. Audio that was off stays off unless the
// player turns it on, and turning it on needs a restart.
const Case kCases[] = {
    {"NothingChanged", true, 0, "", nullptr, true, nullptr, false, nullptr, true},
    {"VolumeAppliesLive", true, 0, "", more_volume, true, nullptr, false, nullptr, true},
    {"FullscreenAppliesLive", true, 0, "", fullscreen, true, nullptr, false, nullptr, true},
    {"SameRomAsText", true, 0, "same", more_volume, true, nullptr, false, nullptr, true},
    {"SameBytesOtherPathAlone", true, 0, "copy", nullptr, true, nullptr, false, nullptr, true},
    {"AudioOffStaysOff", false, 0, "", nullptr, true, nullptr, false, nullptr, true},
    {"SoundTurnedOn", false, 0, "", sound_on, true, "audio output", true, "current", false},
    {"Renderer", true, 0, "", software, true, "the renderer", true, "current", false},
    {"AudioRate", true, 0, "", rate, true, "the audio rate", true, "current", false},
    {"SameBytesOtherPathAndRenderer", true, 0, "copy", software, true, "the renderer", true, "copy", false},
    {"DifferentRom", true, 0, "other", nullptr, true, "a different ROM", false, "other", false},
    {"ResumeCannotBeSaved", true, 0, "", software, false, nullptr, false, nullptr, true},
    {"Quit", true, 1, "", nullptr, true, nullptr, false, nullptr, false},
    {"NoWindow", true, 2, "", software, true, nullptr, false, nullptr, true},
};

// Each case runs in its own temporary folder as the working directory, so the relative paths
// Configs and saves land there, and the globals it depends on are reset first.
class Restart : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // getcwd returns the buffer itself on success and null on failure, so comparing pointers is
    // the check.
    ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("Configs", 0755);
    host_report_reset_for_test();
    halvard_config_reset_for_test();
    HostInputResetForTest();
    // The request is a global; one left by an earlier case would make the next look like a
    // restart.
    std::memset(&g_relaunch, 0, sizeof g_relaunch);
    // Static because g_game keeps pointing at it after SetUp returns.
    static DesktopGameDescriptor game = kGameHost;
    g_game = &game;
    testing::internal::CaptureStderr();
    ParseConfigFile(nullptr);
    testing::internal::GetCapturedStderr();
    rom_ = read_file(test_rom("pad_reader.sfc"));
    ASSERT_FALSE(rom_.empty());
    ASSERT_TRUE(write_file(dir_.file("current.sfc"), rom_.data(), rom_.size()));
    // Same bytes under another name, so only the path tells it from current.sfc.
    ASSERT_TRUE(write_file(dir_.file("copy.sfc"), rom_.data(), rom_.size()));
    std::vector<uint8_t> other = read_file(test_rom("spc_tone.sfc"));
    ASSERT_TRUE(write_file(dir_.file("other.sfc"), other.data(), other.size()));
    HostSetRomPathForTest(dir_.file("current.sfc").c_str());
    RtlRegisterGame(&kGameInfo);
    snes_ = RtlCreateMachineFromRom(rom_.data(), rom_.size());
    ASSERT_NE(snes_, nullptr);
    HostSetLauncherRunForTest(fake_launcher);
  }
  void TearDown() override {
    HostSetLauncherRunForTest(nullptr);
    RtlRegisterGame(nullptr);
    // TearDown runs even when an assertion in SetUp failed, so the machine may never have been
    // created.
    if (snes_) snes_free(snes_);
    ASSERT_EQ(chdir(cwd_), 0);
  }
  // Finds the last report entry that starts with the prefix and returns it up to the closing quote
  // of its JSON string, or an empty string if there is none. The report is written to a temporary
  // file and read back from its start.
  std::string crumb(const std::string& prefix) {
    FILE* f = std::tmpfile();
    host_report_dump_json(f);
    std::rewind(f);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    size_t at = all.rfind(prefix);
    return at == std::string::npos ? "" : all.substr(at, all.find('"', at) - at);
  }
  TempDir dir_;
  char cwd_[4096];
  std::vector<uint8_t> rom_;
  Snes* snes_ = nullptr;
};

TEST_P(Restart, ChoosesBetweenLiveAndRestart) {
  const Case& c = GetParam();
  mkdir("saves", 0755);
  // A folder where the snapshot file would go: it cannot be written.
  if (!c.saves_writable) mkdir("saves/resume.sav", 0755);
  // Taken before the launcher runs, to prove later that action 2 left the renderer settings alone.
  const HostConfig before = g_config;
  g_config.enable_audio = c.audio_before;
  s_answer.action = c.action;
  s_answer.path = *c.returned == 0 ? "" : !std::strcmp(c.returned, "same") ? dir_.file("current.sfc")
                                                                             : dir_.file(std::string(c.returned) + ".sfc");
  s_answer.edit = c.edit;
  bool running = true;
  // A placeholder that the launcher replaces when it quits or restarts.
  const char* reason = "loop ended";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunInGameLauncher(&running, &reason);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(running, c.running) << err;
  // These two hold for every outcome, including a quit and a restart.
  EXPECT_FALSE(g_overlay_modal);
  EXPECT_TRUE(g_reset_clock_request);
  std::string resume = dir_.file("saves/resume.sav");
  if (c.reason) {
    EXPECT_TRUE(g_relaunch.requested) << err;
    // The loop's reason is the same for every restart; which setting caused it appears only in the
    // report entry checked below.
    EXPECT_STREQ(reason, "in-game launcher: restarting to apply a setting");
    EXPECT_EQ(bool(g_relaunch.has_resume_state), c.resumed_state);
    EXPECT_EQ(file_exists(resume) && !is_folder(resume), c.resumed_state);
    std::string rom = std::strcmp(c.rom, "current") == 0 ? dir_.file("current.sfc") : dir_.file(std::string(c.rom) + ".sfc");
    EXPECT_EQ(std::string(g_relaunch.rom_path), rom);
    EXPECT_EQ(crumb("in-game launcher: " + std::string(c.reason) + " changed"),
              "in-game launcher: " + std::string(c.reason) + " changed, which a running game cannot take; restarting" +
                  (c.resumed_state ? " from this moment" : ""));
    if (c.resumed_state) {
      EXPECT_EQ(std::string(g_relaunch.resume_state_path), resume);
    }
  } else {
    EXPECT_FALSE(g_relaunch.requested);
    if (c.action == 1) {
      EXPECT_STREQ(reason, "player quit from the in-game launcher");
    }
    if (c.action == 0 && c.saves_writable) {
      EXPECT_EQ(crumb("in-game launcher CLOSED"), "in-game launcher CLOSED - settings applied, guest resuming");
    }
    if (!c.saves_writable) {
      EXPECT_EQ(crumb("in-game launcher: the renderer changed but"),
                "in-game launcher: the renderer changed but the game could not be saved to restart; it applies next "
                "time the game starts");
    }
    // The row's edit picked the software renderer, yet the configuration must still hold the
    // earlier values.
    if (c.action == 2) {
      EXPECT_EQ(g_config.output_method, before.output_method) << "nothing was committed";
      EXPECT_STREQ(g_config.renderer, before.renderer);
    }
  }
  if (c.edit == more_volume && c.action == 0) {
    EXPECT_EQ(g_config.volume, 35);
  }
  // Only looked at, the sound stays as it was.
  if (!c.edit && c.action == 0) {
    EXPECT_EQ(g_config.enable_audio, c.audio_before);
  }
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, Restart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The in-game launcher runs on the game's thread: its commit tries the
// settings lock once and never waits for it while another program holds
// it (a wait here would last longer than the minute the forked run gets);
// the change is kept for the game's end, which tries again.
class BusySettings : public Restart {};

// The fixture derives from a parameterised one but is used without a parameter, so neither SetUp
// nor this body may call GetParam.
TEST_F(BusySettings, TheCommitNeverWaitsForTheLock) {
  ASSERT_TRUE(write_text("Configs/config.ini", "[Sound]\nVolume = 50\n"));
  const SettingsWriteLock other("Configs/config.ini");
  ASSERT_TRUE(other.held());
  s_answer.action = 0;
  s_answer.path = "";
  s_answer.edit = more_volume;
  const std::vector<int> result = run_at_once(
      1,
      [&](int) {
        // As long as a quarter of an hour, had it waited.
        SettingsWriteLockSetTriesForTest(1000000);
        // Cleared first, so that finding it set afterwards proves the launcher's commit set it.
        g_config_dirty = false;
        bool running = true;
        const char* reason = "loop ended";
        testing::internal::CaptureStderr();
        RunInGameLauncher(&running, &reason);
        const std::string err = testing::internal::GetCapturedStderr();
        // The exit code tells which check failed: 2 for the change not being applied live, 3 for
        // it not being kept as unsaved, 4 for the missing message.
        if (!running || g_config.volume != 35) return 2;
        if (!g_config_dirty) return 3;
        return err.find("in-game launcher: settings not saved now (another program kept it busy); the game's end "
                        "saves them") == std::string::npos
                   ? 4
                   : 0;
      },
      60);
  EXPECT_EQ(result, std::vector<int>{0}) << "-1: the commit waited for the lock";
  // The held lock kept the new volume out of the file, though it was already in effect in the
  // forked run.
  EXPECT_EQ(read_text("Configs/config.ini"), "[Sound]\nVolume = 50\n");
}

TEST(Relaunch, ArgumentsReproduceTheRun) {
  HostRelaunchRequest r{};
  std::snprintf(r.rom_path, sizeof r.rom_path, "/games/a.sfc");
  // Room for the longest list, which has seven entries: the lone switch and three options with a
  // value each.
  const char* args[8];
  // Without a configuration path or a resume state, both options are left out entirely rather than
  // passed empty.
  int n = HostRelaunchArguments(nullptr, &r, args);
  EXPECT_EQ(std::vector<std::string>(args, args + n), (std::vector<std::string>{"--no-launcher", "--rom", "/games/a.sfc"}));
  r.has_resume_state = 1;
  std::snprintf(r.resume_state_path, sizeof r.resume_state_path, "/games/saves/resume.sav");
  n = HostRelaunchArguments("/etc/my.ini", &r, args);
  EXPECT_EQ(std::vector<std::string>(args, args + n),
            (std::vector<std::string>{"--no-launcher", "--config", "/etc/my.ini", "--resume-state",
                                      "/games/saves/resume.sav", "--rom", "/games/a.sfc"}));
}

}  // namespace
