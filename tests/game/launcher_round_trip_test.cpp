// config.ini through the launcher and back: the host reads the file at
// start-up, lends the launcher its settings, the launcher (left alone or with
// one change) commits them, the host writes config.ini, and the host's
// reader takes the result at the next start. A setting the player did not
// change reads the same afterwards; a changed one reads as changed; the
// reader never has to refuse a line either side wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "game/zeph_game.h"
#include "host/halvard_config.h"
#include "host/host_launcher_bridge.h"
#include "host/host_main.h"
#include "host/host_startup_config.h"
#include "host/renderer.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_settings.h"
#include "tests/host/config_folder_fixture.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

using Change = std::function<void(LauncherModel*)>;
using Check = std::function<void(const HostConfig&, const std::string& file)>;

struct Rule {
  const char* name;
  const char* config;
  Change change;  // null: the launcher is only opened
  Check check;
  bool unreadable = false;  // the file holds a value the game cannot take, and keeps it
};

class RoundTrip : public ConfigFolderTest {
 protected:
  void SetUp() override {
    ConfigFolderTest::SetUp();
    game_ = kGameHost;
    game_.offer_rewind = game_.offer_msu1 = game_.offer_shader = 1;
    g_game = &game_;
  }
  void TearDown() override {
    g_game = nullptr;
    ConfigFolderTest::TearDown();
  }
  // Start-up's reading; what it printed.
  std::string start() {
    halvard_config_reset_for_test();
    HostArgs args{};
    args.coverage_capture = -1;
    testing::internal::CaptureStderr();
    host_startup_read_config(&game_, &args, nullptr);
    return testing::internal::GetCapturedStderr();
  }
  void run(const Rule& r) {
    SCOPED_TRACE(std::string(r.name) + (r.change ? " (changed)" : " (untouched)"));
    ASSERT_TRUE(write_text(dir_.file("Configs/config.ini"), r.config));
    start();
    VantraLauncherCSettings settings;
    VantraLauncherCGameInfo info;
    LauncherSeed(&settings, &info, nullptr, 0);
    auto model = std::make_unique<LauncherModel>();
    LauncherEntrySettings kept;
    launcher_entry_open_model(model.get(), &settings, &info, nullptr, &kept);
    if (r.change) r.change(model.get());
    launcher_entry_commit_model(model.get(), &settings, &info, &kept);
    LauncherCommit(&settings, nullptr);
    const std::string messages = start();
    if (!r.unreadable) {
      EXPECT_THAT(messages, Not(HasSubstr("Can't parse"))) << messages;
    }
    r.check(g_config, read_text(dir_.file("Configs/config.ini")));
  }
  DesktopGameDescriptor game_;
};

TEST_F(RoundTrip, EachRuleUntouchedAndChanged) {
  const Rule rules[] = {
      // 1. GamepadDeadzone is the one dead zone; the old percent lines stay.
      {"dead zone", "[GamepadMap]\nGamepadDeadzone = 9999\nDeadzone = 25\nDeadzoneP2 = 3\n", nullptr,
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.gamepad_deadzone, 9999);
         EXPECT_THAT(f, HasSubstr("GamepadDeadzone = 9999\nDeadzone = 25\nDeadzoneP2 = 3\n"));
       }},
      {"dead zone", "[GamepadMap]\nGamepadDeadzone = 9999\nDeadzone = 25\n",
       [](LauncherModel* m) { launcher_model_set_deadzone(m, 1, 40); },
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.gamepad_deadzone, 13107);  // 40% of 32767
         EXPECT_THAT(f, HasSubstr("Deadzone = 25\n"));
       }},
      // 2. Any depth and interval the host takes stay as read.
      {"rewind", "[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n", nullptr,
       [](const HostConfig& c, const std::string&) {
         EXPECT_EQ(c.rewind_depth, 60);
         EXPECT_EQ(c.rewind_interval, 6);
       }},
      {"rewind", "[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 30\n",
       [](LauncherModel* m) {
         EXPECT_STREQ(launcher_model_rewind_interval_label(m), "30");
         EXPECT_STREQ(launcher_model_rewind_depth_label(m), "60");
         launcher_model_cycle_rewind_depth(m);
       },
       [](const HostConfig& c, const std::string&) {
         EXPECT_EQ(c.rewind_depth, 100);
         EXPECT_EQ(c.rewind_interval, 30);
       }},
      // 3. The host's "2" is adaptive, and the launcher's off never reaches the file as 2.
      {"vsync", "[Graphics]\nVSync = 2\n", nullptr,
       [](const HostConfig& c, const std::string&) { EXPECT_EQ(c.vsync, 2); }},
      {"vsync", "[Graphics]\nVSync = on\n", [](LauncherModel* m) { launcher_model_set_vsync(m, 2); },
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.vsync, 0);
         EXPECT_THAT(f, HasSubstr("VSync = 0\n"));
       }},
      // 4. Only the three words are written; a form the player wrote stays
      // until the player changes the setting.
      {"output method", "[Graphics]\nOutputMethod = 2\n", nullptr,
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.output_method, kOutputMethodSdl);
         EXPECT_EQ(f, "[Graphics]\nOutputMethod = 2\n");
       }},
      {"output method", "[Graphics]\nOutputMethod = 2\n",
       [](LauncherModel* m) { m->settings.OutputMethod = 1; },
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.output_method, kOutputMethodSdlSoftware);
         EXPECT_THAT(f, HasSubstr("OutputMethod = SDL-Software\n"));
       }},
      // 5. '#' is a comment for both readers; a path holding one is refused.
      {"comment", "[Graphics]\nShader = shaders/crt#v2.glsl\n", nullptr,
       [](const HostConfig& c, const std::string&) {
         ASSERT_NE(c.shader, nullptr);
         EXPECT_STREQ(c.shader, "shaders/crt");
       }},
      {"comment", "[Graphics]\nShader = shaders/crt#v2.glsl\n",
       [](LauncherModel* m) {
         launcher_model_set_shader_path(m, "shaders/other#1.glsl");
         EXPECT_STREQ(m->settings_notice, "config.ini cannot store a path containing '#'.");
         launcher_model_set_shader_path(m, "shaders/new.glsl");
       },
       [](const HostConfig& c, const std::string& f) {
         ASSERT_NE(c.shader, nullptr);
         EXPECT_STREQ(c.shader, "shaders/new.glsl");
         EXPECT_THAT(f, Not(HasSubstr("other")));
       }},
      // 6. A renderer id longer than 31 characters is nobody's: refused at
      // every start, and left in the file until the player picks one.
      {"renderer", "[Graphics]\nRenderer = abcdefghijklmnopqrstuvwxyz0123456789abcd\n", nullptr,
       [](const HostConfig& c, const std::string& f) {
         EXPECT_STREQ(c.renderer, "");  // auto
         EXPECT_EQ(f, "[Graphics]\nRenderer = abcdefghijklmnopqrstuvwxyz0123456789abcd\n");
       },
       true},
      {"renderer", "[Graphics]\nRenderer = abcdefghijklmnopqrstuvwxyz0123456789abcd\n",
       [](LauncherModel* m) { launcher_model_set_renderer(m, g_renderer_count - 1); },
       [](const HostConfig& c, const std::string& f) {
         ASSERT_GT(g_renderer_count, 1);
         EXPECT_LE(std::strlen(c.renderer), 31u);
         EXPECT_STREQ(c.renderer, g_renderer_id[g_renderer_count - 1]);
         EXPECT_THAT(f, HasSubstr("[Graphics]\nRenderer = " + std::string(g_renderer_id[g_renderer_count - 1]) + "\n"));
         EXPECT_THAT(f, Not(HasSubstr("abcdefghijklmnopqrstuvwxyz0123456789abcd")));
       }},
      // 7. The MSU-1 keys survive the host's writer.
      {"msu-1", "[Sound]\nMsu1Enabled = 1\nMsu1Dir = msu/pack one\n", nullptr,
       [](const HostConfig&, const std::string& f) {
         EXPECT_THAT(f, HasSubstr("Msu1Enabled = 1\nMsu1Dir = msu/pack one\n"));
       }},
      {"msu-1", "[Sound]\nMsu1Enabled = 1\nMsu1Dir = msu/pack one\n",
       [](LauncherModel* m) {
         launcher_model_toggle_msu1(m);
         launcher_model_set_msu1_dir(m, "msu/two");
       },
       [](const HostConfig&, const std::string& f) {
         EXPECT_THAT(f, HasSubstr("Msu1Enabled = 0\nMsu1Dir = msu/two\n"));
       }},
      // 8. Sound off stays off when only looked at, and the page turns it on.
      {"audio off", "[Sound]\nEnableAudio = 0\n", nullptr,
       [](const HostConfig& c, const std::string& f) {
         EXPECT_FALSE(c.enable_audio);
         EXPECT_THAT(f, HasSubstr("EnableAudio = 0\n"));
       }},
      {"audio off", "[Sound]\nEnableAudio = 0\n", [](LauncherModel* m) { launcher_model_toggle_audio(m); },
       [](const HostConfig& c, const std::string& f) {
         EXPECT_TRUE(c.enable_audio);
         EXPECT_THAT(f, HasSubstr("EnableAudio = 1\n"));
       }},
      // 9. Rates of 11025..48000; others play at 48000, never cut to 16 bits.
      {"rate", "[Sound]\nAudioFreq = 96000\n", nullptr,
       [](const HostConfig& c, const std::string&) { EXPECT_EQ(c.audio_freq, 48000); }},
      {"rate", "[Sound]\nAudioFreq = 44100\n", [](LauncherModel* m) { launcher_model_cycle_freq(m); },
       [](const HostConfig& c, const std::string& f) {
         EXPECT_EQ(c.audio_freq, 48000);
         EXPECT_THAT(f, HasSubstr("AudioFreq = 48000\n"));
       }},
  };
  for (const Rule& r : rules) run(r);
}

// The launcher shows what the game uses: values config.local.ini or an
// included file gives, marked with that file; looking changes no file, and
// config.ini's own line after an include is config.ini's.
TEST_F(RoundTrip, TheLauncherShowsTheValuesTheGameUses) {
  const std::string config =
      "[Graphics]\nWindowScale = 4\nFrameBlend = 0\n[Sound]\nVolume = 20\n!include inc.ini\n"
      "[Sound]\nAudioFreq = 44100\n";
  const std::string local = "[Sound]\nVolume = 77\n[Graphics]\nWindowScale = 2\n";
  ASSERT_TRUE(write_text(dir_.file("Configs/config.ini"), config));
  ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"), local));
  ASSERT_TRUE(write_text(dir_.file("Configs/inc.ini"), "[General]\nRunAhead = 3\n[Sound]\nAudioFreq = 22050\n"));
  start();
  ASSERT_EQ(g_config.volume, 77);
  VantraLauncherCSettings settings;
  VantraLauncherCGameInfo info;
  LauncherSeed(&settings, &info, nullptr, 0);
  auto model = std::make_unique<LauncherModel>();
  LauncherEntrySettings kept;
  launcher_entry_open_model(model.get(), &settings, &info, nullptr, &kept);
  EXPECT_EQ(model->settings.Volume, 77);
  EXPECT_EQ(model->settings.WindowScale, 2);
  EXPECT_EQ(model->settings.RunAhead, 3);
  EXPECT_EQ(model->settings.AudioFreq, 44100);
  EXPECT_STREQ(launcher_settings_set_elsewhere("Sound", "Volume"), "Configs/config.local.ini");
  EXPECT_STREQ(launcher_settings_set_elsewhere("graphics", "windowscale"), "Configs/config.local.ini");
  EXPECT_STREQ(launcher_settings_set_elsewhere("General", "RunAhead"), "Configs/inc.ini");
  EXPECT_EQ(launcher_settings_set_elsewhere("Sound", "AudioFreq"), nullptr);
  EXPECT_EQ(launcher_settings_set_elsewhere("Graphics", "FrameBlend"), nullptr);
  launcher_entry_commit_model(model.get(), &settings, &info, &kept);
  LauncherCommit(&settings, nullptr);
  EXPECT_EQ(read_text(dir_.file("Configs/config.local.ini")), local);
  const std::string after = read_text(dir_.file("Configs/config.ini"));
  EXPECT_THAT(after, HasSubstr("[Graphics]\nWindowScale = 4\n"));
  EXPECT_THAT(after, HasSubstr("[Sound]\nVolume = 20\n"));
  EXPECT_THAT(after, Not(HasSubstr("RunAhead")));
  start();
  EXPECT_EQ(g_config.volume, 77);
  EXPECT_EQ(g_config.window_scale, 2);
}

}  // namespace
