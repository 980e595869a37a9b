// Building the launcher model from the host's records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace {

std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// The SNES game-info record as this host fills it.
struct SnesHost {
  VantraLauncherCGameInfo gi{};
  VantraLauncherCSettings settings{};
  VantraLauncherCSettings defaults{};
  const char* renderer_labels[3] = {"SDL", "SDL (software)", "OpenGL"};
  const char* aspect_labels[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

  SnesHost() {
    gi.title = "Ardenfall";
    gi.subtitle = "(USA)";
    gi.system_name = "SUPER NINTENDO";
    gi.media_noun = "ROM";
    gi.player_count = 2;
    gi.offers_widescreen = 1;
    gi.offers_renderer = 1;
    gi.offers_vsync = 1;
    gi.offers_frame_blend = 1;
    gi.offers_run_ahead = 1;
    gi.offers_display_aspect = 1;
    gi.aspect_labels = aspect_labels;
    gi.aspect_count = 3;
    gi.renderer_labels = renderer_labels;
    gi.renderer_count = 3;
    gi.config_path = "Configs/config.ini";
    gi.rom_cfg_path = "Configs/rom.cfg";
    gi.default_settings = &defaults;
    settings.OutputMethod = 2;
    settings.WindowScale = 3;
    settings.AudioFreq = 44100;
    settings.Volume = 70;
    settings.VSync = 3;
    settings.RendererIndex = 2;
    settings.DisplayAspect = 1;
    settings.RunAhead = 2;
    settings.Source[0] = 1;
    settings.Source[1] = 2;
    defaults.WindowScale = 4;
    defaults.Volume = 20;
    defaults.RewindDepth = 100;
    defaults.RewindInterval = 30;
    defaults.RunAhead = 7;
  }
};

TEST(LauncherModel, BuildsTheSnesModelFromHostRecords) {
  SnesHost host;
  auto m = new_model();
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  EXPECT_STREQ(m->title, "Ardenfall");
  EXPECT_STREQ(m->subtitle, "(USA)");
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->profile->id, "snes");
  EXPECT_EQ(m->player_count, 2);
  EXPECT_STREQ(m->media_noun, "ROM");
  EXPECT_EQ(m->view, kLauncherViewDashboard);
  EXPECT_EQ(m->exit_action, kLauncherExitStay);
  EXPECT_TRUE(m->has_default_settings);
  // The host's values survive; what the host never set is normalised.
  EXPECT_EQ(m->settings.WindowScale, 3);
  EXPECT_EQ(m->settings.VSync, 3);
  EXPECT_EQ(m->settings.RendererIndex, 2);
  EXPECT_EQ(m->settings.DisplayAspect, 1);
  EXPECT_EQ(m->settings.RunAhead, 2);
  EXPECT_EQ(m->settings.RewindDepth, 50);
  EXPECT_EQ(m->settings.RewindInterval, 15);
  EXPECT_EQ(m->assist_chord_tool, -1);
  EXPECT_STREQ(m->credits_text, "Credits have not been supplied for this title.");
  // Player 1's keyboard defaults label the binding table.
  EXPECT_STREQ(m->key_labels[0][0], "Up");
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[1][0], "(unbound)");
  EXPECT_STREQ(m->pad_labels[0][0], "(unbound)");
}

TEST(LauncherModel, AllZeroRecordGivesTheDefaults) {
  VantraLauncherCGameInfo gi{};
  const VantraLauncherCGameInfo* records[] = {&gi, nullptr};
  for (const VantraLauncherCGameInfo* record : records) {
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, record, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_FALSE(m->netplay_available);
    EXPECT_EQ(m->mod_provider, nullptr);
    EXPECT_FALSE(m->setup_open);
    EXPECT_FALSE(m->offers_rewind);
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->settings.RewindDepth, 50);
    EXPECT_EQ(m->settings.RewindInterval, 15);
    EXPECT_EQ(m->disc_index, -1);
  }
}

TEST(LauncherModel, CommitHandsTheBlockBack) {
  SnesHost host;
  auto m = new_model();
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  m->settings.Volume = 33;
  VantraLauncherCSettings out{};
  launcher_model_commit(m.get(), &out);
  EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
  EXPECT_EQ(out.Volume, 33);
  launcher_model_commit(m.get(), nullptr);  // no block: only the sidecars
}

}  // namespace
