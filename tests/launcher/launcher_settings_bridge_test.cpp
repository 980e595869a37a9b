// The launcher's bridge to config.ini: loading its keys as the host reads
// them, saving only what changed, keeping every other line.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/util.h"
#include "launcher/launcher_settings.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// A config.ini as a player might have it: comments, unknown sections and
// keys, lower-case spellings, odd values.
const char kFixture[] =
    "# Ardenfall settings\n"
    "[General]\n"
    "Autosave = 0\n"
    "SkipLauncher = false\n"
    "RunAhead = 2\n"
    "\n"
    "[graphics]\n"
    "# Window scale (1=100%, 2=200%)\n"
    "windowscale = 4\n"
    "Fullscreen = 1\n"
    "IgnoreAspectRatio = true\n"
    "LinearFiltering = 0\n"
    "OutputMethod = 2\n"
    "Shader = shaders/crt#2.glslp # keep\n"
    "DisplayAspect = SquarePixels\n"
    "FrameBlend = 1\n"
    "VSync = adaptive\n"
    "Renderer = opengl\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "AudioFreq = 44100 ; preferred\n"
    "Volume = 150\n"
    "Volume = 35\n"
    "Msu1Enabled = 1\n"
    "\n"
    "[Rewind]\n"
    "Enabled = 1\n"
    "Depth = 100\n"
    "\n"
    "[GamepadMap]\n"
    "EnableGamepad1 = true\n"
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "GamepadDeadzone = 3277\n"
    "Deadzone = 15\n"
    "\n"
    "[Controller]\n"
    "SourceP1 = 1\n"
    "SourceP2 = 2\n"
    "GuidP1 = 030000005e0400008e02000014010000\n"
    "[Controller.030000005e0400008e02000014010000]\n"
    "Name = Pad\n";

// The game-info record of this host: what it offers gates the keys.
VantraLauncherCGameInfo snes_info(const std::string& path) {
  VantraLauncherCGameInfo gi{};
  gi.system_name = "SUPER NINTENDO";
  gi.config_path = strdup(path.c_str());
  gi.offers_renderer = 1;
  gi.offers_vsync = 1;
  gi.offers_frame_blend = 1;
  gi.offers_run_ahead = 1;
  gi.offers_display_aspect = 1;
  gi.offers_shader = 1;
  return gi;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LauncherSettingsBridge, LoadsTheFixture) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, kFixture));
  VantraLauncherCGameInfo gi = snes_info(path);
  VantraLauncherCSettings s{};
  s.OutputMethod = 1;
  s.RewindDepth = 7;
  s.Msu1Enabled = 0;
  launcher_settings_load(&s, &gi);
  EXPECT_EQ(s.SkipLauncher, 0);
  EXPECT_EQ(s.RunAhead, 2);
  EXPECT_EQ(s.WindowScale, 4);  // lower-case section and key still match
  EXPECT_EQ(s.Fullscreen, 1);
  EXPECT_EQ(s.IgnoreAspectRatio, 1);
  EXPECT_EQ(s.LinearFiltering, 0);
  EXPECT_EQ(s.OutputMethod, 0);  // "2" is not a name: the game outputs through SDL
  EXPECT_STREQ(s.Shader, "shaders/crt");  // '#' starts a comment, as for the host
  EXPECT_EQ(s.DisplayAspect, 1);
  EXPECT_EQ(s.FrameBlend, 1);
  EXPECT_EQ(s.VSync, 3);
  EXPECT_STREQ(s.Renderer, "opengl");
  EXPECT_EQ(s.EnableAudio, 1);
  EXPECT_EQ(s.AudioFreq, 44100);
  EXPECT_EQ(s.Volume, 35);  // 150 is out of range; the later line wins
  EXPECT_EQ(s.Msu1Enabled, 0);  // MSU-1 not offered
  EXPECT_EQ(s.RewindDepth, 7);  // rewind not offered
  EXPECT_EQ(s.Deadzone[0], 0);  // the host's GamepadDeadzone is the dead zone
  EXPECT_EQ(s.Source[0], 1);
  EXPECT_EQ(s.Source[1], 2);
  EXPECT_STREQ(s.Guid[0], "030000005e0400008e02000014010000");
  free(const_cast<char*>(gi.config_path));
}

TEST(LauncherSettingsBridge, ValueForms) {
  struct Row {
    const char* line;  // inside [Graphics] / [Sound] / ... as given
    int32_t VantraLauncherCSettings::*field;
    int32_t start, expected;
  };
  using S = VantraLauncherCSettings;
  const Row rows[] = {
      {"[Graphics]\nVSync = 1", &S::VSync, 0, 1},
      {"[Graphics]\nVSync = TRUE", &S::VSync, 0, 1},
      {"[Graphics]\nVSync = false", &S::VSync, 0, 2},
      {"[Graphics]\nVSync = 0", &S::VSync, 0, 2},
      {"[Graphics]\nVSync = 2", &S::VSync, 1, 3},  // the host's "2" is adaptive
      {"[Graphics]\nVSync = yes", &S::VSync, 2, 1},
      {"[Graphics]\nVSync = Off", &S::VSync, 1, 2},
      {"[Graphics]\nVSync = 3", &S::VSync, 1, 1},
      {"[Graphics]\nDisplayAspect = CRT", &S::DisplayAspect, 2, 0},
      {"[Graphics]\nDisplayAspect = 1:1", &S::DisplayAspect, 0, 2},
      {"[Graphics]\nDisplayAspect = 16:9", &S::DisplayAspect, 1, 1},
      {"[Graphics]\nOutputMethod = sdl-software", &S::OutputMethod, 2, 1},
      {"[Graphics]\nOutputMethod = OpenGL", &S::OutputMethod, 0, 2},
      {"[Graphics]\nFullscreen = 3", &S::Fullscreen, 1, 1},
      {"[Graphics]\nWindowScale = 8", &S::WindowScale, 1, 8},
      // As the game takes them: the leading number, a larger one at 10.
      {"[Graphics]\nWindowScale = 2x", &S::WindowScale, 1, 2},
      {"[Graphics]\nWindowScale = 99999999999999999999", &S::WindowScale, 1, 10},
      {"[Graphics]\nWindowScale = -3", &S::WindowScale, 1, 1},
      {"[Sound]\nAudioFreq = 4000", &S::AudioFreq, 48000, 48000},
      {"[Sound]\nAudioFreq = 96000", &S::AudioFreq, 48000, 48000},
      {"[Sound]\nAudioFreq = 11025", &S::AudioFreq, 48000, 11025},
      {"[Sound]\nAudioFreq = 11024", &S::AudioFreq, 44100, 48000},  // the game plays it at 48000
      {"[Sound]\nEnableAudio = on", &S::EnableAudio, 0, 1},
      {"[Sound]\nEnableAudio = 2", &S::EnableAudio, 1, 1},
      {"[Sound]\nEnableAudio = FALSE # off", &S::EnableAudio, 1, 0},
      {"[General]\nSkipLauncher = 1", &S::SkipLauncher, 0, 1},
      {"[General]\nRunAhead = 5", &S::RunAhead, 1, 1},
      {"[General]\nRunAhead = -1", &S::RunAhead, 1, 1},
      {"[Other]\nVolume = 50", &S::Volume, 20, 20},
      {"[Sound\nVolume = 50", &S::Volume, 20, 20},
      {"Volume = 50", &S::Volume, 20, 20},
      {"[Sound]\nVolume50", &S::Volume, 20, 20},
      {"[ Sound ]\nVolume = 50", &S::Volume, 20, 20},  // the host knows no section "[ Sound ]"
      {"[Sound] junk\nVolume = 50", &S::Volume, 20, 20},
      {"[Sound] # sound\nVolume = 50", &S::Volume, 20, 50},
      {"\xEF\xBB\xBF[Sound]\nVolume = 50", &S::Volume, 20, 50},
      {"[Sound]\n; Volume = 50", &S::Volume, 20, 20},
  };
  VantraLauncherCGameInfo gi = snes_info("unused");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    VantraLauncherCSettings s{};
    s.*r.field = r.start;
    launcher_settings_load_text(&s, &gi, r.line, std::strlen(r.line));
    EXPECT_EQ(s.*r.field, r.expected);
  }
  // Per-player keys land in their arrays; the former percent dead zones are
  // not read.
  VantraLauncherCSettings s{};
  const char text[] =
      "[Controller]\nSourceP2 = 2\nSourceP1 = 3\n[GamepadMap]\nDeadzoneP2 = 40\nDeadzone = 25\n";
  launcher_settings_load_text(&s, &gi, text, sizeof text - 1);
  EXPECT_EQ(s.Source[1], 2);
  EXPECT_EQ(s.Source[0], 0);
  EXPECT_EQ(s.Deadzone[0], 0);
  EXPECT_EQ(s.Deadzone[1], 0);
  // Lines end as the host's reader ends them: a lone CR too, and a line with
  // a NUL byte is skipped.
  VantraLauncherCSettings t{};
  const char mac[] = "[Sound]\rVolume = 44\r[Graphics]\nWindowScale\0 = 3\nFullscreen = 2\n";
  launcher_settings_load_text(&t, &gi, mac, sizeof mac - 1);
  EXPECT_EQ(t.Volume, 44);
  EXPECT_EQ(t.WindowScale, 0);
  EXPECT_EQ(t.Fullscreen, 2);
  free(const_cast<char*>(gi.config_path));
}

TEST(LauncherSettingsBridge, LongLinesAndLongTextsAreSkipped) {
  VantraLauncherCGameInfo gi = snes_info("unused");
  VantraLauncherCSettings s{};
  std::string text = "[Graphics]\nShader = " + std::string(2100, 'a') + "\nWindowScale = 5\n" +
                     "Renderer = " + std::string(32, 'r') + "\n";
  std::strcpy(s.Renderer, "opengl");
  launcher_settings_load_text(&s, &gi, text.data(), text.size());
  EXPECT_STREQ(s.Shader, "");
  EXPECT_EQ(s.WindowScale, 5);
  EXPECT_STREQ(s.Renderer, "opengl");  // 32 characters: refused whole, as the host refuses it
  text = "[Graphics]\nRenderer = " + std::string(31, 'r') + "\n";
  launcher_settings_load_text(&s, &gi, text.data(), text.size());
  EXPECT_EQ(std::string(s.Renderer), std::string(31, 'r'));
  // Nothing happens for another system, without a record or block.
  VantraLauncherCGameInfo other = gi;
  other.system_name = "PLAYSTATION";
  const char vol[] = "[Sound]\nVolume = 5\n";
  launcher_settings_load_text(&s, &other, vol, sizeof vol - 1);
  launcher_settings_load_text(&s, nullptr, vol, sizeof vol - 1);
  launcher_settings_load_text(nullptr, &gi, vol, sizeof vol - 1);
  EXPECT_EQ(s.Volume, 0);
  free(const_cast<char*>(gi.config_path));
}

TEST(LauncherSettingsBridge, SaveRewritesExactlyTheChangedKeys) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, kFixture));
  VantraLauncherCGameInfo gi = snes_info(path);
  VantraLauncherCSettings baseline{};
  launcher_settings_load(&baseline, &gi);
  VantraLauncherCSettings now = baseline;
  now.WindowScale = 2;
  now.VSync = 2;
  now.DisplayAspect = 2;
  now.OutputMethod = 2;
  now.Volume = 60;
  now.Source[0] = 2;  // keyboard -> gamepad
  now.Deadzone[1] = 25;  // the host's to write, in axis units
  std::strcpy(now.Guid[1], "03000000de280000ff11000001000000");
  now.RunAhead = 9;  // out of range: not written
  std::strcpy(now.Renderer, "sdl\n[KeyMap]\nReset = None");  // would break the line
  launcher_settings_save(&now, &baseline, &gi);

  std::vector<std::string> before = lines_of(kFixture);
  std::vector<std::string> after = lines_of(read_text(path));
  // Every line but the changed ones stays; the two new keys are inserted.
  std::vector<std::string> expected;
  for (const std::string& line : before) {
    if (line == "windowscale = 4") {
      expected.push_back("windowscale = 2");  // only the value changes
    } else if (line == "OutputMethod = 2") {
      expected.push_back("OutputMethod = OpenGL");
    } else if (line == "DisplayAspect = SquarePixels") {
      expected.push_back("DisplayAspect = 1:1");
    } else if (line == "VSync = adaptive") {
      expected.push_back("VSync = 0");
    } else if (line == "Volume = 35") {
      expected.push_back("Volume = 60");  // the line that takes effect
    } else if (line == "EnableGamepad1 = true") {
      expected.push_back("EnableGamepad1 = true");
    } else if (line == "SourceP1 = 1") {
      expected.push_back("SourceP1 = 2");
    } else if (line == "GuidP1 = 030000005e0400008e02000014010000") {
      expected.push_back(line);
      expected.push_back("GuidP2 = 03000000de280000ff11000001000000");
    } else {
      expected.push_back(line);
    }
  }
  EXPECT_EQ(after, expected);
  // Reading the file back gives what was saved.
  VantraLauncherCSettings reread = baseline;
  launcher_settings_load(&reread, &gi);
  EXPECT_EQ(reread.Volume, 60);
  EXPECT_EQ(reread.VSync, 2);
  EXPECT_EQ(reread.Source[0], 2);
  EXPECT_STREQ(reread.Renderer, "opengl");
  free(const_cast<char*>(gi.config_path));
}

// How many times the atomic writer published `name` in `folder` while
// `work` ran: its temporaries renamed away (each has a name of its own, so
// the kernel never folds two of these events into one); -1 when the kernel
// would not watch.
template <class Work>
int writes_of(const std::string& folder, const char* name, Work work) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_FROM) < 0) return -1;
  work();
  const std::string temporary = std::string(name) + kAtomicTempTag;
  int count = 0;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      count += e->len && std::strncmp(e->name, temporary.c_str(), temporary.size()) == 0;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  close(fd);
  return count;
}

// Every key of a save goes into config.ini in one pass and one write, under
// one lock: over a file of a quarter million blank lines, ten changed keys
// cost about what one costs, and the file is replaced once.
TEST(LauncherSettingsBridge, ASaveIsOnePassAndOneWrite) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  const std::string text = std::string(1u << 18, '\n') + kFixture;
  VantraLauncherCGameInfo gi = snes_info(path);
  ASSERT_TRUE(write_text(path, text));
  VantraLauncherCSettings baseline{};
  launcher_settings_load(&baseline, &gi);
  VantraLauncherCSettings one = baseline, ten = baseline;
  one.Volume = 60;
  ten.Volume = 61;
  ten.WindowScale = 2;
  ten.Fullscreen = 0;
  ten.LinearFiltering = 1;
  ten.VSync = 2;
  ten.FrameBlend = 0;
  ten.AudioFreq = 32000;
  ten.SkipLauncher = 1;
  ten.RunAhead = 1;
  ten.Source[1] = 0;
  struct Save {
    ProcessCost cost;
    int writes;
  };
  auto save = [&](const VantraLauncherCSettings& now) {
    EXPECT_TRUE(write_text(path, text));
    Save r{};
    r.writes = writes_of(dir.path(), "config.ini", [&] {
      r.cost = measure_cost([&] { EXPECT_TRUE(launcher_settings_save(&now, &baseline, &gi)); });
    });
    return r;
  };
  const Save a = save(one), b = save(ten);
  EXPECT_EQ(a.writes, 1);
  EXPECT_EQ(b.writes, 1) << "config.ini was replaced once for each key";
  EXPECT_LT(b.cost.cpu_seconds, 5 * a.cost.cpu_seconds + 0.1)
      << "one key took " << a.cost.cpu_seconds << " s, ten took " << b.cost.cpu_seconds << " s";
  VantraLauncherCSettings reread = baseline;
  launcher_settings_load(&reread, &gi);
  EXPECT_EQ(reread.Volume, 61);
  EXPECT_EQ(reread.WindowScale, 2);
  EXPECT_EQ(reread.VSync, 2);
  EXPECT_EQ(reread.AudioFreq, 32000);
  EXPECT_EQ(reread.RunAhead, 1);
  EXPECT_EQ(reread.Source[1], 0);
  free(const_cast<char*>(gi.config_path));
}

TEST(LauncherSettingsBridge, SaveAddsMissingSectionsAndGamepadSwitches) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(write_text(path, "[Graphics]\nWindowScale = 3\n"));
  VantraLauncherCGameInfo gi = snes_info(path);
  gi.offers_rewind = 1;
  VantraLauncherCSettings baseline{};
  baseline.Source[1] = 2;
  baseline.RewindDepth = 50;
  VantraLauncherCSettings now = baseline;
  now.Source[1] = 0;
  now.RewindDepth = 150;
  now.SkipLauncher = 1;
  launcher_settings_save(&now, &baseline, &gi);
  EXPECT_EQ(read_text(path),
            "[Graphics]\nWindowScale = 3\n\n[General]\nSkipLauncher = 1\n\n[Rewind]\nDepth = 150\n"
            "\n[Controller]\nSourceP2 = 0\n\n[GamepadMap]\nEnableGamepad2 = false\n");

  // Unchanged blocks write nothing; ungated rows are never written.
  const std::string snapshot = read_text(path);
  launcher_settings_save(&now, &now, &gi);
  gi.offers_rewind = 0;
  VantraLauncherCSettings deeper = now;
  deeper.RewindDepth = 200;
  EXPECT_TRUE(launcher_settings_save(&deeper, &now, &gi));
  EXPECT_EQ(read_text(path), snapshot);
  // A change config.ini cannot take (the player made it read-only) is
  // reported to the caller.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  deeper.SkipLauncher = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_settings_save(&deeper, &now, &gi));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(path), snapshot);
  free(const_cast<char*>(gi.config_path));
}

// What the launcher only read or normalised goes back as the host lent it;
// what the player changed goes back changed.
TEST(LauncherSettingsBridge, HandBackReturnsTheLentValueOfUntouchedFields) {
  VantraLauncherCSettings lent{};
  lent.Deadzone[0] = 31;
  lent.RewindDepth = 60;
  lent.RewindInterval = 6;
  lent.Volume = 77;
  lent.AudioFreq = 32040;
  std::strcpy(lent.Shader, "from/the/host");
  std::strcpy(lent.RomPatchSha1, "stale");
  lent.NetplaySession.active = 1;
  VantraLauncherCSettings baseline = lent;  // as the launcher started: read and normalised
  baseline.Deadzone[0] = 30;
  baseline.RewindDepth = 50;
  baseline.RewindInterval = 15;
  baseline.Volume = 20;
  std::strcpy(baseline.Shader, "from/config.ini");
  baseline.RomPatchSha1[0] = '\0';
  baseline.NetplaySession.active = 0;
  VantraLauncherCSettings block = baseline;  // the player changed the volume and the interval
  block.Volume = 25;
  block.RewindInterval = 30;
  std::strcpy(block.Guid[3], "0300");
  launcher_settings_hand_back(&block, &lent, &baseline);
  EXPECT_EQ(block.Deadzone[0], 31);
  EXPECT_EQ(block.RewindDepth, 60);
  EXPECT_EQ(block.RewindInterval, 30);
  EXPECT_EQ(block.Volume, 25);
  EXPECT_EQ(block.AudioFreq, 32040);
  EXPECT_STREQ(block.Shader, "from/the/host");
  EXPECT_STREQ(block.Guid[3], "0300");
  // The launcher's own records stay as the launcher left them.
  EXPECT_STREQ(block.RomPatchSha1, "");
  EXPECT_EQ(block.NetplaySession.active, 0);
  // A changed text goes back whole, not mixed with the lent bytes.
  std::memcpy(block.Shader, baseline.Shader, sizeof block.Shader);
  block.Shader[0] = 'x';
  char shown[sizeof block.Shader];
  std::memcpy(shown, block.Shader, sizeof shown);
  launcher_settings_hand_back(&block, &lent, &baseline);
  EXPECT_EQ(std::memcmp(block.Shader, shown, sizeof shown), 0);
}

TEST(LauncherSettingsBridge, TheDefaultPathIsConfigIni) {
  TempDir dir;
  const std::string old_dir = get_current_dir_name();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  VantraLauncherCGameInfo gi{};
  gi.system_name = "Super Nintendo";
  VantraLauncherCSettings base{}, now{};
  now.Volume = 10;
  launcher_settings_save(&now, &base, &gi);
  EXPECT_EQ(read_text(dir.file("config.ini")), "[Sound]\nVolume = 10\n");
  ASSERT_EQ(chdir(old_dir.c_str()), 0);
}

}  // namespace
