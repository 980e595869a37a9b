// The host's launcher bridge: seeding the launcher's records from HostConfig
// and the game descriptor, committing them back into HostConfig and
// config.ini, and the mod-provider wrapper with its built-in package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "game/custom_music_internal.h"
#include "game/launcher_config.h"
#include "game/zeph_game.h"
#include "host/halvard_config.h"
#include "host/host_audio_stream.h"
#include "host/host_launcher_bridge.h"
#include "host/host_links.h"
#include "host/host_main.h"
#include "tests/host/config_folder_fixture.h"
#include "host/rom_identity.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/launcher_settings.h"
#include "mods/mod_runtime.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Each case runs in a fresh folder holding Configs/, with this game's
// descriptor in place and config.ini read as the start-up reads it.
class BridgeTest : public ConfigFolderTest {
 protected:
  // The case gets its own copy of kGameHost, so it can change descriptor fields without touching
  // the next case. g_game must point at the copy before LauncherSeed runs, and such changes have
  // to come before the seed too, because the seed fills the launcher's records from the
  // descriptor.
  void SetUp() override {
    ConfigFolderTest::SetUp();
    game_ = kGameHost;
    g_game = &game_;
  }
  void TearDown() override {
    // g_game points into this fixture object, which is gone after the case, so it is cleared here
    // and not left dangling.
    g_game = nullptr;
    // The descriptor's launcher hook starts the custom soundtracks in this
    // case's folder; the next case must not find them started.
    ZephCustomMusicResetForTest();
    ConfigFolderTest::TearDown();
  }
  void Load(const std::string& text) { stderr_ = ParseText(text); }
  std::string ConfigText() { return read_text(dir_.file("Configs/config.ini")); }

  DesktopGameDescriptor game_;
  std::string stderr_;
  VantraLauncherCSettings settings_;
  VantraLauncherCGameInfo info_;
};

TEST_F(BridgeTest, SeedsTheRecordsFromHostConfigAndTheDescriptor) {
  Load(kZephDefaultConfigIni);
  // Set to 0 after the parse, so that the seed meets a scale that is not set whatever the default
  // text says.
  g_config.window_scale = 0;
  // A null path selects Configs/config.ini, as config_path shows below, and the last argument 0
  // means that the launcher is not opened from a running game.
  LauncherSeed(&settings_, &info_, nullptr, 0);
  const VantraLauncherCSettings& s = settings_;
  EXPECT_EQ(s.OutputMethod, 2);
  EXPECT_EQ(s.WindowScale, 2);  // 0 (not set) becomes 2
  EXPECT_EQ(s.Fullscreen, 0);
  EXPECT_EQ(s.DisplayAspect, 1);
  EXPECT_STREQ(s.Shader, "");
  EXPECT_EQ(s.EnableAudio, 1);
  EXPECT_EQ(s.AudioFreq, 48000);
  EXPECT_EQ(s.Volume, 20);
  EXPECT_EQ(s.Source[0], 2);  // SourceP1 = 2
  EXPECT_EQ(s.Source[1], 0);
  EXPECT_EQ(s.Source[2], 0);  // EnableGamepad3 defaults off: 0 x 2
  // The host keeps one raw dead zone for all pads, so the eight seats get the same percentage:
  // 3277 * 100 / 32767 is just over 10 and is cut to 10.
  for (int p = 0; p < 8; ++p) EXPECT_EQ(s.Deadzone[p], 10);  // 3277 of 32767
  EXPECT_EQ(s.VSync, 1);
  EXPECT_EQ(s.RewindDepth, 0);  // this game offers no rewind
  EXPECT_EQ(s.Msu1Enabled, 0);

  const VantraLauncherCGameInfo& gi = info_;
  EXPECT_STREQ(gi.title, "Ardenfall");
  EXPECT_STREQ(gi.subtitle, "(USA)");
  EXPECT_STREQ(gi.system_name, "SUPER NINTENDO");
  EXPECT_STREQ(gi.media_noun, "ROM");
  EXPECT_EQ(launcher_settings_supported(&gi), 1);
  EXPECT_EQ(gi.player_count, 2);
  EXPECT_STREQ(gi.sram_path, "saves/save.srm");
  EXPECT_EQ(gi.offers_widescreen, 1);
  EXPECT_EQ(gi.offers_msu1, 0);
  EXPECT_EQ(gi.offers_shader, 0);
  EXPECT_EQ(gi.offers_rewind, 0);
  EXPECT_EQ(gi.offers_renderer, 1);
  EXPECT_EQ(gi.offers_vsync, 1);
  EXPECT_EQ(gi.offers_frame_blend, 1);
  EXPECT_EQ(gi.offers_run_ahead, 1);
  // Fatal on purpose: the next line reads entry 1 of the label table. That entry is also what
  // DisplayAspect = 1 above selects.
  ASSERT_EQ(gi.aspect_count, 3);
  EXPECT_STREQ(gi.aspect_labels[1], "8:7 (Square pixels)");
  EXPECT_STREQ(gi.aspect_title, "Display aspect");
  EXPECT_THAT(gi.aspect_help, HasSubstr("8:7 uses square pixels"));
  EXPECT_EQ(gi.offers_display_aspect, 1);
  ASSERT_GE(gi.renderer_count, 2);
  EXPECT_STREQ(gi.renderer_labels[1], "OpenGL");
  EXPECT_STREQ(gi.config_path, "Configs/config.ini");
  EXPECT_STREQ(gi.rom_cfg_path, "Configs/rom.cfg");
  // The launcher is handed the host's wrapper table and not a runtime's own, even when there is no
  // mod runtime behind it.
  EXPECT_EQ(gi.mod_provider, &g_hd_provider);
  EXPECT_EQ(gi.describe_rom, HostDescribeRom);
  EXPECT_THAT(gi.rom_help, HasSubstr("Headered (.smc) and headerless (.sfc)"));
  EXPECT_EQ(gi.in_game, 0);
  // The game's own hook added its defaults and credits.
  ASSERT_NE(gi.default_settings, nullptr);
  EXPECT_EQ(gi.default_settings->RendererIndex, 1);  // the position of "OpenGL"
  EXPECT_STREQ(gi.default_settings->Renderer, "opengl");
  EXPECT_EQ(gi.credits_text, kZephCredits);
}

// Covers the fallbacks for fields a descriptor leaves out: a null aspect title becomes "Aspect
// ratio", an empty region label gives no subtitle, and 0 pad seats still count as one player.
// Aspects of the descriptor's own also turn offers_display_aspect off.
TEST_F(BridgeTest, SeedKeepsTheDescriptorsOwnAspectsAndInGameRules) {
  static const char* const labels[] = {"Wide", "Narrow"};
  game_.aspect_labels = labels;
  game_.aspect_count = 2;
  game_.aspect_title = nullptr;
  game_.aspect_help = "Pick one.";
  game_.region_label = "";
  game_.pad_seats = 0;
  game_.offer_rewind = 1;
  // No SourceP1 or SourceP2 is given here, so both sources are worked out from the EnableGamepad
  // switches. The formulas differ: with its pad off, seat 1 would get 0 + 1 = 1, while seat 2
  // would get 0 x 2 = 0.
  Load("[Rewind]\nEnabled = 1\nDepth = 120\nInterval = 4\n[GamepadMap]\nEnableGamepad2 = true\n");
  LauncherSeed(&settings_, &info_, "my.ini", 1);
  // Compares pointers, not texts: the record refers to the descriptor's own table, so that table
  // has to live as long as the record is used. Here it is static.
  EXPECT_EQ(info_.aspect_labels, labels);
  EXPECT_STREQ(info_.aspect_title, "Aspect ratio");
  EXPECT_STREQ(info_.aspect_help, "Pick one.");
  EXPECT_EQ(info_.offers_display_aspect, 0);
  EXPECT_EQ(info_.subtitle, nullptr);
  EXPECT_EQ(info_.player_count, 1);
  EXPECT_EQ(info_.sram_path, nullptr);  // in game
  EXPECT_EQ(info_.in_game, 1);
  EXPECT_STREQ(info_.config_path, "my.ini");
  EXPECT_EQ(settings_.RewindEnabled, 1);
  EXPECT_EQ(settings_.RewindDepth, 120);
  EXPECT_EQ(settings_.RewindInterval, 4);
  EXPECT_EQ(settings_.Source[0], 2);  // not named: EnableGamepad1 (default on) + 1
  EXPECT_EQ(settings_.Source[1], 2);  // EnableGamepad2 x 2
}

// A match that ended early restarts into the launcher with its sentence: the
// lobby browser opens with it as the notice, once.
TEST_F(BridgeTest, AnEarlyEndedMatchReopensTheLobbyBrowserWithItsSentence) {
  Load("");
  LauncherSeed(&settings_, &info_, nullptr, 0);
  EXPECT_EQ(info_.netplay_open_at_start, 0);
  EXPECT_EQ(info_.np_start_notice, nullptr);
  setenv("VANTRA_NETPLAY_RESUME_NOTICE", "The other player stopped responding. Rejoin to retry.", 1);
  // This seed uses the variable up: it takes the sentence and then unsets it. The notice is
  // compared after that, so the text must outlive the environment entry it came from.
  LauncherSeed(&settings_, &info_, nullptr, 0);
  EXPECT_EQ(info_.netplay_open_at_start, 1);
  EXPECT_STREQ(info_.np_start_notice, "The other player stopped responding. Rejoin to retry.");
  EXPECT_EQ(std::getenv("VANTRA_NETPLAY_RESUME_NOTICE"), nullptr);
  // Seeding again into the same record must put the flag back to 0, otherwise the lobby browser
  // would open at each later start.
  LauncherSeed(&settings_, &info_, nullptr, 0);
  EXPECT_EQ(info_.netplay_open_at_start, 0);
}

// Fills the block with a mix of plain, out-of-range and unsupported values and checks what the
// commit does with each in memory, then how the result is spelled in the file. The seed comes
// first so that the fields left alone hold valid values.
TEST_F(BridgeTest, CommitWritesTheBlockIntoHostConfigAndConfigIni) {
  game_.offer_rewind = 1;
  // The rewind keys are added so that the earlier depth and interval, 90 and 7, are known numbers:
  // below, one has to stay and the other has to be replaced.
  Load(std::string(kZephDefaultConfigIni) + "[Rewind]\nDepth = 90\nInterval = 7\n");
  LauncherSeed(&settings_, &info_, nullptr, 0);
  VantraLauncherCSettings& s = settings_;
  s.EnableAudio = 0;
  // Above the range of 0 to 100. It is cut to 100 before it is stored, passed to the mixer or
  // written to the file.
  s.Volume = 130;
  s.WindowScale = 5;
  s.Fullscreen = 2;
  // The launcher and the host number the VSync modes differently: 3 here becomes 2 in HostConfig
  // and the word "adaptive" in config.ini.
  s.VSync = 3;
  s.DisplayAspect = 2;
  s.FrameBlend = 5;
  s.RunAhead = 3;
  s.Deadzone[0] = 25;
  s.Source[0] = 2;
  s.PadSlot[0] = 7;
  s.Source[1] = 1;
  // Seat 2 has source 1, which leaves its gamepad off, so this slot must be dropped:
  // g_seat_instance[1] ends as 0. Seat 1 has source 2 and keeps its slot 7.
  s.PadSlot[1] = 9;
  s.Source[2] = 2;  // seat 3 does not exist here
  s.RewindDepth = 0;
  s.RewindInterval = 12;
  // The largest 16-bit value is 65535, and storing 96000 cut to 16 bits would give 30464. The
  // commit leaves the earlier 48000 in place instead.
  s.AudioFreq = 96000;  // does not fit the host's 16-bit rate
  std::strcpy(s.Shader, "crt.glslp");  // this game offers no shaders
  LauncherCommit(&s, nullptr);
  const HostConfig& c = g_config;
  EXPECT_FALSE(c.enable_audio);  // the player turned the sound off
  EXPECT_EQ(c.volume, 100);
  // The mixer counts to 128 where the setting counts to 100, so full volume is 128.
  EXPECT_EQ(HostAudioMixerVolume(), 128);
  EXPECT_EQ(c.window_scale, 5);
  EXPECT_EQ(c.fullscreen, 2);
  EXPECT_EQ(c.vsync, 2);
  EXPECT_EQ(c.display_aspect, 2);
  EXPECT_TRUE(c.frame_blend);
  EXPECT_EQ(c.run_ahead, 3);
  // Percent goes back to the raw range with rounding: 25 * 32767 / 100 is 8191.75, and the added
  // 50 makes it 8192 where plain integer division would give 8191.
  EXPECT_EQ(c.gamepad_deadzone, (25 * 32767 + 50) / 100);
  EXPECT_EQ(c.input_source[0], 2);
  EXPECT_TRUE(c.enable_gamepad[0]);
  EXPECT_EQ(g_seat_instance[0], 7);
  EXPECT_EQ(c.input_source[1], 1);
  EXPECT_FALSE(c.enable_gamepad[1]);
  EXPECT_EQ(g_seat_instance[1], 0);
  EXPECT_EQ(c.input_source[2], 0);
  EXPECT_EQ(c.rewind_depth, 90);  // 0 keeps the previous depth
  EXPECT_EQ(c.rewind_interval, 12);
  EXPECT_EQ(c.audio_freq, 48000);
  EXPECT_EQ(c.shader, nullptr);

  // The file uses words where HostConfig holds numbers, such as 1:1 for aspect 2 and false for a
  // pad that is off. The line end in each text below keeps a longer number, such as 50 for 5, from
  // passing as a match.
  const std::string text = ConfigText();
  EXPECT_THAT(text, HasSubstr("EnableAudio = 0\n"));
  EXPECT_THAT(text, HasSubstr("Volume = 100\n"));
  EXPECT_THAT(text, HasSubstr("WindowScale = 5\n"));
  EXPECT_THAT(text, HasSubstr("VSync = adaptive\n"));
  EXPECT_THAT(text, HasSubstr("DisplayAspect = 1:1\n"));
  EXPECT_THAT(text, HasSubstr("SourceP2 = 1\n"));
  EXPECT_THAT(text, HasSubstr("EnableGamepad2 = false\n"));
  EXPECT_THAT(text, HasSubstr("GamepadDeadzone = 8192\n"));
  // The comments of the file survive.
  EXPECT_THAT(text, HasSubstr("0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar."));
}

// The launcher closed without a change: config.ini keeps its own values,
// none of config.local.ini's reaches it, and the session keeps the overlay's
// exact values (a dead zone does not pass through the launcher's percent).
TEST_F(BridgeTest, AnUnchangedCommitKeepsConfigIniAndTheOverlay) {
  const std::string mine = "[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 20\n";
  // config.ini and the overlay give different values for the same keys, 20 against 77 and 4
  // against 2, so any value that crosses over can be recognised in the text.
  Load(mine);
  write_text(dir_.file("Configs/config.local.ini"),
             "[Sound]\nVolume = 77\n[Graphics]\nWindowScale = 2\nFrameBlend = 1\n[GamepadMap]\nGamepadDeadzone = 5000\n");
  testing::internal::CaptureStderr();
  // Read on top of what Load left in g_config: the overlay's keys replace the values, and the
  // session now runs with volume 77 and a raw dead zone of 5000.
  ParseConfigFile("Configs/config.local.ini");
  testing::internal::GetCapturedStderr();
  LauncherSeed(&settings_, &info_, nullptr, 0);
  launcher_settings_load(&settings_, &info_);  // what the launcher shows: config.ini's own
  // Taken after the load, so that settings and baseline are equal and the save finds nothing to
  // write. A baseline from before the load would still hold the overlay's values and would look
  // like changes by the player.
  const VantraLauncherCSettings baseline = settings_;
  launcher_settings_save(&settings_, &baseline, &info_);
  LauncherCommit(&settings_, nullptr);
  const std::string text = ConfigText();
  EXPECT_THAT(text, HasSubstr("[Graphics]\nWindowScale = 4\n")) << text;
  EXPECT_THAT(text, HasSubstr("[Sound]\nVolume = 20\n"));
  // 4915 is what 5000 turns into on a trip through percent: 5000 of 32767 is 15 percent, and (15 *
  // 32767 + 50) / 100 is 4915. Finding it would mean that the commit wrote back a converted dead
  // zone.
  for (const char* leak : {"Volume = 77", "WindowScale = 2", "FrameBlend", "GamepadDeadzone", "5000", "4915"})
    EXPECT_THAT(text, Not(HasSubstr(leak)));
  // The session's value has to be 5000 and not 4915, so the commit must leave a dead zone alone
  // when its percentage was not changed.
  EXPECT_EQ(g_config.gamepad_deadzone, 5000);
  EXPECT_TRUE(g_config.frame_blend);
}

// What the launcher writes into config.ini, read back by the host's reader.
TEST_F(BridgeTest, TheHostReadsBackWhatTheLauncherWrote) {
  // Both offers have to be set before the seed, which copies them into the record that the
  // launcher's writer is given.
  game_.offer_rewind = 1;
  game_.offer_shader = 1;
  Load(kZephDefaultConfigIni);
  LauncherSeed(&settings_, &info_, nullptr, 0);
  // Two copies of one seed: the edits go into the second only, so the differences between them are
  // exactly the player's changes.
  VantraLauncherCSettings baseline = settings_;
  VantraLauncherCSettings now = baseline;
  now.WindowScale = 6;
  now.Fullscreen = 1;
  now.IgnoreAspectRatio = 1;
  now.LinearFiltering = 1;
  now.OutputMethod = 1;
  now.DisplayAspect = 0;
  now.FrameBlend = 1;
  now.VSync = 3;
  std::strcpy(now.Renderer, "software");
  std::strcpy(now.Shader, "shaders/crt-lottes.glslp");
  now.EnableAudio = 0;
  now.AudioFreq = 44100;
  now.Volume = 65;
  now.SkipLauncher = 1;
  now.RunAhead = 2;
  now.RewindEnabled = 1;
  now.RewindDepth = 150;
  now.RewindInterval = 8;
  now.Source[0] = 1;
  now.Source[1] = 2;
  // Would be 13107 in the host's raw units. It is changed here to show that this writer does not
  // pass it on, and the value read back below is still 3277.
  now.Deadzone[0] = 40;
  launcher_settings_save(&now, &baseline, &info_);

  // Clears the settings held in memory, so that the values checked below can come only from the
  // file. The number of pad seats is set before the file is read.
  halvard_config_reset_for_test();
  ConfigSetPadSeats(2);
  // The reader's messages are kept for the last check of the case: a spelling the launcher writes
  // but the host cannot parse would show up there, even if the value happened to equal a default.
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  const HostConfig& c = g_config;
  EXPECT_EQ(c.window_scale, 6);
  EXPECT_EQ(c.fullscreen, 1);
  EXPECT_TRUE(c.ignore_aspect_ratio);
  EXPECT_TRUE(c.linear_filtering);
  EXPECT_EQ(c.output_method, 1);
  EXPECT_EQ(c.display_aspect, 0);
  EXPECT_TRUE(c.frame_blend);
  EXPECT_EQ(c.vsync, 2);  // the launcher's 3 (adaptive) is the host's 2
  EXPECT_STREQ(c.renderer, "software");
  ASSERT_NE(c.shader, nullptr);
  EXPECT_STREQ(c.shader, "shaders/crt-lottes.glslp");
  EXPECT_FALSE(c.enable_audio);
  EXPECT_EQ(c.audio_freq, 44100);
  EXPECT_EQ(c.volume, 65);
  EXPECT_TRUE(c.skip_launcher);
  EXPECT_EQ(c.run_ahead, 2);
  EXPECT_TRUE(c.rewind_enabled);
  EXPECT_EQ(c.rewind_depth, 150);
  EXPECT_EQ(c.rewind_interval, 8);
  EXPECT_EQ(c.input_source[0], 1);
  EXPECT_EQ(c.input_source[1], 2);
  // The pad switches must agree with the sources read back above: source 1 means the pad is off
  // and source 2 means it is on.
  EXPECT_FALSE(c.enable_gamepad[0]);
  EXPECT_TRUE(c.enable_gamepad[1]);
  // The dead zone is the host's GamepadDeadzone alone: the launcher's
  // settings writer leaves it to the host's commit.
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  // The line break in front matters: GamepadDeadzone is a proper key and ends in the same word, so
  // only a key that begins with Deadzone may fail this.
  EXPECT_THAT(ConfigText(), Not(HasSubstr("\nDeadzone")));
  EXPECT_THAT(messages, Not(HasSubstr("Can't parse")));
}

TEST_F(BridgeTest, WithoutModRuntimeTheLauncherSeesOnlyTheBuiltInPackage) {
  Load(kZephDefaultConfigIni);
  LauncherSeed(&settings_, &info_, nullptr, 0);
  const VantraLauncherCModProvider* p = info_.mod_provider;
  ASSERT_EQ(p->package_count(p->user), 1);
  VantraLauncherCModPackage package;
  ASSERT_EQ(p->package_get(p->user, 0, &package), 1);
  EXPECT_STREQ(package.id, "snes-hd-mode7");
  EXPECT_STREQ(package.name, "High-resolution Mode 7");
  EXPECT_STREQ(package.version, "1");
  EXPECT_EQ(package.option_count, 2);
  EXPECT_EQ(package.removable, 0);
  EXPECT_EQ(package.enabled, 1);
  // A null output record is refused and not written through, and the next line asks for the index
  // one past the only package.
  EXPECT_EQ(p->package_get(p->user, 0, nullptr), 0);
  EXPECT_EQ(p->package_get(p->user, 1, &package), 0);
  ASSERT_EQ(p->feature_count(p->user), 1);
  VantraLauncherCModFeature feature;
  ASSERT_EQ(p->feature_get(p->user, 0, &feature), 1);
  EXPECT_STREQ(feature.id, "gpu-mode7");
  EXPECT_STREQ(feature.package_id, "snes-hd-mode7");
  EXPECT_STREQ(feature.group, "Presentation");
  EXPECT_STREQ(feature.status, "Enabled");
  VantraLauncherCModOption option;
  // A null feature id is accepted and means the package's options as a whole. A wrong id, as in
  // the "other" call below, is refused.
  ASSERT_EQ(p->feature_option_get(p->user, "snes-hd-mode7", nullptr, 0, &option), 1);
  EXPECT_STREQ(option.id, "scale");
  EXPECT_STREQ(option.label, "HD detail");
  EXPECT_STREQ(option.value, "8");
  EXPECT_STREQ(option.default_value, "8");
  EXPECT_EQ(option.type, 2);
  EXPECT_EQ(option.min, 1);
  EXPECT_EQ(option.max, 64);
  EXPECT_EQ(option.step, 1);
  ASSERT_EQ(p->option_get(p->user, "snes-hd-mode7", 1, &option), 1);
  EXPECT_STREQ(option.id, "supersample");
  EXPECT_EQ(option.max, 4);
  // Only indexes 0 and 1 exist, matching the package's option_count of 2.
  EXPECT_EQ(p->feature_option_get(p->user, "snes-hd-mode7", "gpu-mode7", 2, &option), 0);
  EXPECT_EQ(p->feature_option_get(p->user, "snes-hd-mode7", "other", 0, &option), 0);
  EXPECT_EQ(p->commit(p->user, "game.sfc"), 1);

  // Switching the feature off shows in the records and marks the settings.
  g_config_dirty = false;
  EXPECT_EQ(p->feature_enable(p->user, "snes-hd-mode7", "gpu-mode7", 0), 1);
  EXPECT_FALSE(g_config.mode7_enabled);
  EXPECT_TRUE(g_config_dirty);
  ASSERT_EQ(p->feature_get(p->user, 0, &feature), 1);
  EXPECT_STREQ(feature.status, "Native resolution");
  // Enabling the package and enabling its feature act on the same setting, mode7_enabled, so
  // either call can undo the other.
  EXPECT_EQ(p->enable(p->user, "snes-hd-mode7", 1), 1);
  EXPECT_TRUE(g_config.mode7_enabled);
  EXPECT_EQ(p->enable(p->user, "other", 1), 0);

  // The table still names this system's archives, and a refused action says
  // why mods are unavailable.
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  EXPECT_STREQ(p->archive_description, "ZOVORorovu mod package (.snesmod)");
  ASSERT_NE(p->error, nullptr);
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
  // length check after it makes sure that a reason follows.
  EXPECT_EQ(std::string(p->error(p->user)).rfind("Mods are unavailable: ", 0), 0u) << p->error(p->user);
  EXPECT_GT(std::strlen(p->error(p->user)), std::strlen("Mods are unavailable: "));
}

// Runs the values in order against one g_config, so each row starts from what the rows before it
// left. A refused value must leave both settings as they were.
TEST_F(BridgeTest, SetOptionAcceptsOnlyDigitsInRange) {
  Load(kZephDefaultConfigIni);
  LauncherSeed(&settings_, &info_, nullptr, 0);
  const VantraLauncherCModProvider* p = info_.mod_provider;
  // The last two fields are the settings expected after the row has run, not its input. For a
  // refused row they repeat those of the last accepted one.
  struct Row {
    const char* option;
    const char* value;
    int accepted;
    int32_t scale, supersample;
  };
  // "064" has to be read as decimal 64, since octal would give 52. The eleven nines do not fit in
  // 32 bits and must be refused, not wrapped into some number. An empty text, a leading space and
  // a trailing letter are refused as well.
  const Row rows[] = {
      {"scale", "064", 1, 64, 1},    {"scale", "65", 0, 64, 1},    {"scale", "0", 0, 64, 1},
      {"scale", "8x", 0, 64, 1},     {"scale", "", 0, 64, 1},      {"scale", " 8", 0, 64, 1},
      {"scale", "99999999999", 0, 64, 1}, {"scale", "12", 1, 12, 1}, {"supersample", "4", 1, 12, 4},
      {"supersample", "5", 0, 12, 4}, {"supersample", "0", 0, 12, 4}, {"supersample", "2", 1, 12, 2},
      {"depth", "2", 0, 12, 2},      {nullptr, "2", 0, 12, 2},     {"scale", nullptr, 0, 12, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.option ? r.option : "(null)") << "=" << (r.value ? r.value : "(null)"));
    EXPECT_EQ(p->feature_set_option(p->user, "snes-hd-mode7", "gpu-mode7", r.option, r.value), r.accepted);
    EXPECT_EQ(g_config.mode7_scale, r.scale);
    EXPECT_EQ(g_config.mode7_supersample, r.supersample);
  }
  // The call without a feature id reaches the same setting and follows the same path to g_config
  // as the one used in the rows.
  EXPECT_EQ(p->set_option(p->user, "snes-hd-mode7", "scale", "9"), 1);
  EXPECT_EQ(g_config.mode7_scale, 9);
  EXPECT_EQ(p->feature_set_option(p->user, "other", "gpu-mode7", "scale", "3"), 0);
  EXPECT_EQ(g_config.mode7_scale, 9);
}

// A mod runtime table with two packages and three features.
struct FakeRuntime {
  static int package_count(void*) { return 2; }
  // The user pointer goes into the id, so "pkg1-u" can come out only if the wrapper hands the
  // wrapped table's own user pointer through.
  static int package_get(void* user, int index, VantraLauncherCModPackage* out) {
    if (index < 0 || index > 1 || !out) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "pkg%d-%s", index, static_cast<const char*>(user));
    return 1;
  }
  static int feature_count(void*) { return 3; }
  static int feature_get(void*, int index, VantraLauncherCModFeature* out) {
    if (index < 0 || index > 2 || !out) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "feat%d", index);
    return 1;
  }
  // Answers 0 where the built-in package on its own answers 1, so the test can tell whose answer
  // the wrapper returned.
  static int commit(void*, const char*) { return 0; }
  static const char* error(void*) { return "Mods are unavailable: test"; }
  static const void* source() { return &table; }
  static VantraLauncherCModProvider table;
};
// Built from an empty table, so each slot not assigned here stays null. The wrapper has to cope
// with that: feature_enable is one of them.
VantraLauncherCModProvider FakeRuntime::table = [] {
  VantraLauncherCModProvider t{};
  // The cast only drops const to fit the slot's type; package_get reads the text and never writes
  // it.
  t.user = const_cast<char*>("u");
  t.package_count = package_count;
  t.package_get = package_get;
  t.feature_count = feature_count;
  t.feature_get = feature_get;
  t.commit = commit;
  t.error = error;
  t.archive_extension = ".snesmod";
  return t;
}();

TEST_F(BridgeTest, TheWrapperAddsTheBuiltInPackageAfterTheRuntimes) {
  // Has to be set before the seed, which is when the wrapper takes the runtime's table.
  game_.mod_provider_source = FakeRuntime::source;
  Load(kZephDefaultConfigIni);
  LauncherSeed(&settings_, &info_, nullptr, 0);
  const VantraLauncherCModProvider* p = info_.mod_provider;
  EXPECT_EQ(p->user, FakeRuntime::table.user);  // the wrapped table's own
  EXPECT_STREQ(p->error(p->user), "Mods are unavailable: test");  // the wrapped table's text
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  // Two packages of the runtime plus the built-in one. The runtime's keep indexes 0 and 1, and the
  // built-in one follows at index 2; features work the same way, with three and then index 3.
  EXPECT_EQ(p->package_count(p->user), 3);
  VantraLauncherCModPackage package;
  ASSERT_EQ(p->package_get(p->user, 1, &package), 1);
  EXPECT_STREQ(package.id, "pkg1-u");
  ASSERT_EQ(p->package_get(p->user, 2, &package), 1);
  EXPECT_STREQ(package.id, "snes-hd-mode7");
  EXPECT_EQ(p->feature_count(p->user), 4);
  VantraLauncherCModFeature feature;
  ASSERT_EQ(p->feature_get(p->user, 3, &feature), 1);
  EXPECT_STREQ(feature.id, "gpu-mode7");
  ASSERT_EQ(p->feature_get(p->user, 0, &feature), 1);
  EXPECT_STREQ(feature.id, "feat0");
  EXPECT_EQ(p->commit(p->user, "game.sfc"), 0);  // the runtime's answer
  EXPECT_EQ(p->feature_enable(p->user, "pkg0-u", "feat0", 1), 0);  // no such slot: 0
}

// The lobby's mod set applied through the wrapper over the real mod runtime,
// in a mods root that python writes.
class LobbyModsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // Saved before anything below can fail. A failed ASSERT ends this function and skips the test
    // body, but TearDown still runs and needs the old links to put back.
    saved_links_ = g_host_links;
    HostLinks& l = g_host_links;
    // The links must point at the real runtime before LauncherSeed builds the provider that the
    // tests call through.
    l.mods_launcher_provider = snes_mod_runtime_launcher_provider_c;
    l.mods_set_cosmetic_allow = snes_mod_runtime_set_cosmetic_allow_c;
    l.mods_check_set = snes_mod_runtime_check_set_c;
    l.mods_begin_temporary = snes_mod_runtime_begin_temporary_c;
    l.mods_adopt_set = snes_mod_runtime_adopt_set_c;
    l.mods_end_temporary = snes_mod_runtime_end_temporary_c;
    // A made-up hash of 64 digits. The catalogue script and the runtime are given the same one.
    const std::string sha(64, 'a');
    const ChildResult r = run_child({"python3", source_dir() + "/tests/mods/data/lobby_catalogue.py", root_, "ardenfall",
                                     sha, dir_.file("gamma.snesmod")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "ardenfall", sha.c_str()), 1)
        << snes_mod_runtime_last_error_c();
    Load(kZephDefaultConfigIni);
    LauncherSeed(&settings_, &info_, nullptr, 0);
    p_ = info_.mod_provider;
    ASSERT_NE(p_->apply_lobby_mods, nullptr);
    // The player's own set: alpha 1.0 with its colors, and beta.
    ASSERT_EQ(p_->select(p_->user, "alpha", "1.0"), 1);
    // Together with the calls around it this gives exactly kPlayersSet, the state the tests expect
    // to find again after a match or a refusal.
    ASSERT_EQ(p_->feature_enable(p_->user, "alpha", "colors", 1), 1);
    ASSERT_EQ(p_->feature_enable(p_->user, "beta", "boost", 1), 1);
  }
  void TearDown() override {
    // The lobby's set is kept outside the fixture, so it is cleared here or the next case would
    // start with a host's set waiting.
    HostSetLobbyModSet(nullptr, nullptr);
    g_host_links = saved_links_;
    BridgeTest::TearDown();
  }
  // The runtime's current set as text, one line for each enabled feature: package@version/feature,
  // followed by its options as name=value.
  std::string effective() {
    char text[1024];
    snes_mod_runtime_effective_set_c(text, sizeof text);
    return text;
  }
  // Can use dir_ here because a base class's members are constructed before those of the class
  // derived from it.
  std::string root_ = dir_.file("mods");
  HostLinks saved_links_;
  const VantraLauncherCModProvider* p_ = nullptr;
};

const char kPlayersSet[] = "alpha@1.0/colors\nbeta@1.0/boost\n";

TEST_F(LobbyModsTest, WithoutALobbySetNothingChanges) {
  ASSERT_EQ(effective(), kPlayersSet);
  EXPECT_EQ(p_->apply_lobby_mods(p_->user, "game.sfc"), 1);
  EXPECT_EQ(effective(), kPlayersSet);
}

TEST_F(LobbyModsTest, AGuestAdoptsTheHostsSetForTheMatch) {
  // The first text is the list of cosmetic mods that are allowed, the second is the host's set.
  // Nothing changes until apply_lobby_mods is called.
  HostSetLobbyModSet("cosmo@1.0", "alpha@2.0/speed level=9\n");
  ASSERT_EQ(p_->apply_lobby_mods(p_->user, "game.sfc"), 1) << p_->error(p_->user);
  // The host's set replaces the player's and is not merged with it: beta is gone, and alpha has
  // moved from 1.0 to 2.0.
  EXPECT_EQ(effective(), "alpha@2.0/speed level=9\n");
  char list[64];
  snes_mod_runtime_get_cosmetic_allow_c(list, sizeof list);
  EXPECT_STREQ(list, "cosmo@1.0");
  // A second try (the launch still pending) finds the sets the same.
  EXPECT_EQ(p_->apply_lobby_mods(p_->user, "game.sfc"), 1);
  // The match ends inside the process.
  g_host_links.mods_end_temporary();
  // Ending the temporary set brings back the versions, as well as the features, that the player
  // had chosen.
  EXPECT_EQ(effective(), kPlayersSet);
}

TEST_F(LobbyModsTest, RefusalsKeepThePlayersSetAndSayWhy) {
  // Each set fails for a different reason. In the third, the alpha line is fine and only beta's
  // option is wrong, so a set that fails partway must leave nothing of itself applied.
  struct Case {
    const char* host_set;
    const char* reason;
  } cases[] = {
      {"ghost@1.0/x\n", "missing mod: ghost"},
      {"beta@3.0/boost\n", "beta needs version 3.0"},
      {"alpha@2.0/speed level=4\nbeta@1.0/boost level=2\n", "could not set level=2"},
      {"alpha@2.0/speed level=4\r\n", "the host's mod set holds control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_set);
    HostSetLobbyModSet("", c.host_set);
    EXPECT_EQ(p_->apply_lobby_mods(p_->user, "game.sfc"), 0);
    EXPECT_STREQ(p_->error(p_->user), c.reason);
    EXPECT_EQ(effective(), kPlayersSet);
    // No temporary set is left behind: a change of the player's own now
    // survives an end of a match.
    ASSERT_EQ(p_->feature_enable(p_->user, "alpha", "speed", 1), 1);
    g_host_links.mods_end_temporary();
    // If a temporary set were still open, ending it would have restored the older set and lost the
    // speed feature. The level and mode shown are the values speed has without being set.
    EXPECT_EQ(effective(), "alpha@1.0/speed level=3 mode=a\nalpha@1.0/colors\nbeta@1.0/boost\n");
    // Switched off again, because the next round compares with kPlayersSet.
    ASSERT_EQ(p_->feature_enable(p_->user, "alpha", "speed", 0), 1);
  }
  // A failure of the runtime's own after a refusal reads as its own.
  EXPECT_EQ(p_->select(p_->user, "alpha", "9.9"), 0);
  EXPECT_STREQ(p_->error(p_->user), "Unknown package version.");
}

TEST_F(BridgeTest, KnownDumpRowsAndTheirAcceptedFlag) {
  const std::string sha_a(64, 'a'), sha_b(64, 'b');
  const std::string upper_a(64, 'A');
  // The rows differ in what they leave null. Rev C has no SHA-256, so it cannot be accepted while
  // the descriptor expects one, and only its SHA-1 can match later.
  const SnesRomRevision rows[3] = {
      {"Rev A", sha_a.c_str(), "1111111111111111111111111111111111111111", "0000000A", "note A"},
      {"Rev B", sha_b.c_str(), "2222222222222222222222222222222222222222", nullptr, nullptr},
      {"Rev C", nullptr, "ABCDEF0000000000000000000000000000000000", nullptr, nullptr},
  };
  game_.rom_sha256 = upper_a.c_str();  // A to F fold to lower case
  ASSERT_EQ(LauncherBuildRevisions(rows, 3, &game_), 3);
  EXPECT_STREQ(g_launcher_revisions[0].label, "Rev A");
  EXPECT_STREQ(g_launcher_revisions[0].note, "note A");
  EXPECT_STREQ(g_launcher_revisions[0].crc32, "0000000A");
  EXPECT_EQ(g_launcher_revisions[0].supported, 1);
  EXPECT_EQ(g_launcher_revisions[1].supported, 0);
  EXPECT_EQ(g_launcher_revisions[2].supported, 0);
  // Without an expected SHA-256 the accepted SHA-1 texts decide.
  static const char* const accepted[] = {"abcdef0000000000000000000000000000000000"};
  // An empty SHA-256 counts as none expected. The SHA-1 comparison ignores case too: Rev C has
  // ABCDEF in capitals, the accepted text has it in lower case.
  game_.rom_sha256 = "";
  game_.accepted_sha1 = accepted;
  game_.accepted_sha1_count = 1;
  ASSERT_EQ(LauncherBuildRevisions(rows, 3, &game_), 3);
  EXPECT_EQ(g_launcher_revisions[0].supported, 0);
  EXPECT_EQ(g_launcher_revisions[2].supported, 1);
  // An empty list also drops the table built before, so no rows of an earlier call stay visible.
  EXPECT_EQ(LauncherBuildRevisions(nullptr, 0, &game_), 0);
  EXPECT_EQ(g_launcher_revisions, nullptr);
}

TEST_F(BridgeTest, HostGetenvReadsThePrefixedSwitches) {
  // Both names are removed first, so that a value from the surrounding environment cannot decide
  // the result.
  unsetenv("ZOVOROROVU_LB_TEST");
  unsetenv("ARD_LB_TEST");
  EXPECT_EQ(HostGetenv("LB_TEST"), nullptr);
  setenv("ZOVOROROVU_LB_TEST", "", 1);
  EXPECT_EQ(HostGetenv("LB_TEST"), nullptr);  // empty counts as unset
  game_.env_prefix = "ARD";
  setenv("ARD_LB_TEST", "2", 1);
  // The general variable is still set but empty, so the lookup goes on to the game's own prefix.
  // Once the general one holds a text, it wins over the game's.
  ASSERT_NE(HostGetenv("LB_TEST"), nullptr);
  EXPECT_STREQ(HostGetenv("LB_TEST"), "2");
  setenv("ZOVOROROVU_LB_TEST", "1", 1);
  EXPECT_STREQ(HostGetenv("LB_TEST"), "1");
  // A name too long for the variable-name buffer is not read cut short.
  const std::string long_name(90, 'X');
  // The prefix has 11 characters, so the full name has 101. The variable set here has the first 95
  // of them, which is what a 96-byte buffer would hold with its terminator, and a lookup by a
  // shortened name would find "cut".
  setenv(("ZOVOROROVU_" + long_name.substr(0, 84)).c_str(), "cut", 1);
  EXPECT_EQ(HostGetenv(long_name.c_str()), nullptr);
  EXPECT_EQ(HostGetenv(nullptr), nullptr);
  EXPECT_EQ(HostGetenv(""), nullptr);
}

TEST(ZephConfigureLauncher, FillsTheGamesDefaults) {
  // It starts the custom soundtracks: in a folder of its own, with the
  // executable's path there too, so that no soundtracks folder is looked for
  // around the build.
  TempDir dir;
  // The working folder belongs to the whole process, so it is remembered here and restored at the
  // end for the tests that follow.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  setenv("APPIMAGE", dir.file("Brightwick").c_str(), 1);
  // Without a record to fill, the call must do nothing at all: the pack count of 0 shows that the
  // soundtracks were not started either.
  ZephConfigureLauncher(nullptr);
  EXPECT_EQ(ZephCustomMusicGetPackCount(), 0);
  // The null entry checks that the search for "OpenGL" steps over missing labels. Nothing matches,
  // so RendererIndex falls back to 0.
  static const char* const renderers[] = {"Auto", nullptr, "Vulkan"};
  VantraLauncherCGameInfo gi{};
  gi.renderer_labels = renderers;
  gi.renderer_count = 3;
  ZephConfigureLauncher(&gi);
  ASSERT_EQ(gi.default_settings, ZephLauncherDefaultSettings());
  const VantraLauncherCSettings& s = *gi.default_settings;
  EXPECT_EQ(s.OutputMethod, 2);
  EXPECT_EQ(s.WindowScale, 4);
  EXPECT_EQ(s.Widescreen, 1);
  EXPECT_EQ(s.EnableAudio, 1);
  EXPECT_EQ(s.AudioFreq, 48000);
  EXPECT_EQ(s.Volume, 20);
  EXPECT_EQ(s.Source[0], 2);
  EXPECT_EQ(s.Source[1], 0);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(s.Deadzone[p], 10);
  EXPECT_EQ(s.DisplayAspect, 1);
  EXPECT_EQ(s.VSync, 1);
  EXPECT_EQ(s.FrameBlend, 0);
  EXPECT_EQ(s.RunAhead, 0);
  EXPECT_STREQ(s.Renderer, "opengl");
  EXPECT_EQ(s.RendererIndex, 0);  // no "OpenGL" in the list
  EXPECT_EQ(s.RewindDepth, 0);
  EXPECT_STREQ(gi.credits_text, kZephCredits);
  EXPECT_THAT(std::string(kZephCredits), HasSubstr("Special Thanks:"));
  // Compare with the 0 after the null call: with a record given, the same function starts the
  // soundtracks and creates the two files checked next.
  EXPECT_EQ(ZephCustomMusicGetPackCount(), 2);
  EXPECT_TRUE(file_exists(dir.file("soundtracks/TRACKLIST.txt")));
  EXPECT_TRUE(file_exists(dir.file("Configs/zeph_audio.cfg")));
  // The soundtracks were started in the temporary folder, so they are reset before the process
  // leaves it and the folder is removed at the end of the scope.
  ZephCustomMusicResetForTest();
  unsetenv("APPIMAGE");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
