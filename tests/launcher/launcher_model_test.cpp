// Building the launcher model from the host's records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

// Value-initialises a model on the heap and hands ownership to the test, so it is freed when the
// test's `m` goes out of scope.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// The SNES game-info record as this host fills it.
struct SnesHost {
  // The empty braces zero the record and both settings blocks, so whatever the constructor leaves
  // out reaches the launcher as 0 or null. The tests depend on that: `settings.RewindDepth` is
  // never set here and is expected to come out as 50.
  VantraLauncherCGameInfo gi{};
  VantraLauncherCSettings settings{};
  VantraLauncherCSettings defaults{};
  const char* renderer_labels[3] = {"SDL", "SDL (software)", "OpenGL"};
  const char* aspect_labels[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

  // Stores pointers to this object's own label arrays and `defaults` inside `gi`. The host must
  // therefore outlive any use of `gi`, and a copied SnesHost would still point into the original.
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
    // These values are all acceptable to the launcher and should pass through init untouched,
    // which separates keeping a value from replacing it.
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
    // The defaults differ from the current settings, for example WindowScale 4 against 3 and
    // Volume 20 against 70, so a restore that did nothing would show up.
    defaults.WindowScale = 4;
    defaults.Volume = 20;
    defaults.RewindDepth = 100;
    defaults.RewindInterval = 30;
    // Deliberately above the highest run-ahead the model keeps, so that restoring the defaults has
    // to clamp as well as copy.
    defaults.RunAhead = 7;
  }
};

TEST(LauncherModel, BuildsTheSnesModelFromHostRecords) {
  SnesHost host;
  auto m = new_model();
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  EXPECT_STREQ(m->title, "Ardenfall");
  EXPECT_STREQ(m->subtitle, "(USA)");
  // Compares addresses: the model points at the shared profile table. This host also sets
  // `offers_renderer`, which would select the PlayStation profile for an unknown name, so the
  // recognised system name has to win over the flags.
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->profile->id, "snes");
  EXPECT_EQ(m->player_count, 2);
  EXPECT_STREQ(m->media_noun, "ROM");
  EXPECT_EQ(m->view, kLauncherViewDashboard);
  EXPECT_EQ(m->exit_action, kLauncherExitStay);
  EXPECT_TRUE(m->has_default_settings);
  // The host's values survive; what the host never set is normalised.
  EXPECT_EQ(m->settings.WindowScale, 3);
  // 3 is a valid stored value and is kept; the normalising test below shows 9 being replaced by 1.
  EXPECT_EQ(m->settings.VSync, 3);
  EXPECT_EQ(m->settings.RendererIndex, 2);
  EXPECT_EQ(m->settings.DisplayAspect, 1);
  EXPECT_EQ(m->settings.RunAhead, 2);
  // The host left both rewind fields at 0, and init fills in 50 and 15 even though this record
  // does not set `offers_rewind`.
  EXPECT_EQ(m->settings.RewindDepth, 50);
  EXPECT_EQ(m->settings.RewindInterval, 15);
  EXPECT_EQ(m->assist_chord_tool, -1);
  EXPECT_STREQ(m->credits_text, "Credits have not been supplied for this title.");
  // Player 1's keyboard defaults label the binding table.
  EXPECT_STREQ(m->key_labels[0][0], "Up");
  // The indices are player, then button. Button 11 is Select in the SNES button table, so this is
  // the key for Select.
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[1][0], "(unbound)");
  EXPECT_STREQ(m->pad_labels[0][0], "(unbound)");
}

// An empty record and no record at all must lead to the same model, so both run through one set of
// expectations. The settings pointer is null as well, which makes init supply every setting
// itself.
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
    // With neither a system name nor any of the PlayStation-style flags, the choice falls to SNES.
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->settings.RewindDepth, 50);
    EXPECT_EQ(m->settings.RewindInterval, 15);
    // -1 means that no disc is selected; 0 would already be the first entry of a disc set.
    EXPECT_EQ(m->disc_index, -1);
  }
}

TEST(LauncherModel, CommitHandsTheBlockBack) {
  SnesHost host;
  auto m = new_model();
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  // The edit is made in the model's block after init, so 33 can reach `out` only through the
  // commit; the host's record said 70.
  m->settings.Volume = 33;
  VantraLauncherCSettings out{};
  launcher_model_commit(m.get(), &out);
  // Compares every byte, including any padding, so commit has to hand over the block as a whole. A
  // field added to the settings is covered without changing this test.
  EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
  EXPECT_EQ(out.Volume, 33);
  launcher_model_commit(m.get(), nullptr);  // no block: only the sidecars
}

TEST(LauncherModel, ProfileChoiceBySystemName) {
  struct Row {
    const char* name;
    const LauncherSystemProfile* profile;
    // Goes into `needs_bios`, one of the flags that suggest a PlayStation-style host when the name
    // does not settle the matter.
    bool psx_flag;
  };
  const Row rows[] = {
      {"SUPER NINTENDO", &kSystemProfileSnes, false},
      {"super nintendo", &kSystemProfileSnes, false},
      {"PLAYSTATION", &kSystemProfilePsx, false},
      {"Nintendo 64", &kSystemProfileN64, false},
      {"SEGA GENESIS", &kSystemProfileGenesis, false},
      {"GENESIS", &kSystemProfileGenesis, false},
      {"game boy advance", &kSystemProfileGba, false},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes, false},
      {"NINTENDO", &kSystemProfileNes, false},
      {"FAMICOM", &kSystemProfileNes, false},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes, false},
      {"game boy color", &kSystemProfileGbc, false},
      {"GAME BOY", &kSystemProfileGb, false},
      {"NINTENDO DS", &kSystemProfileNds, false},
      {"MASTER SYSTEM", &kSystemProfile_smsgg, false},
      {"VIRTUAL BOY", &kSystemProfile_vb, false},
      {"SUPER NINTENDOO", &kSystemProfileSnes, false},
      {"", &kSystemProfilePsx, true},
      {"GAME BOI", &kSystemProfilePsx, true},
  };
  // The rows show that case is ignored and that longer names must not be mistaken for shorter
  // ones: "GAME BOY" gives Gb, while "game boy color" gives Gbc. Names that match nothing depend
  // on the flag: "GAME BOI" with it gives Psx, whereas "SUPER NINTENDOO" without it gives Snes.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VantraLauncherCGameInfo gi{};
    gi.system_name = r.name;
    gi.needs_bios = r.psx_flag;
    EXPECT_EQ(launcher_profile_for(&gi), r.profile);
  }
  EXPECT_EQ(launcher_profile_for(nullptr), &kSystemProfileSnes);
  // Each of the five PlayStation-style flags alone picks that profile for an
  // unknown name.
  int32_t VantraLauncherCGameInfo::*flags[] = {
      &VantraLauncherCGameInfo::offers_pad_modes, &VantraLauncherCGameInfo::offers_window_size,
      &VantraLauncherCGameInfo::offers_renderer, &VantraLauncherCGameInfo::needs_bios,
      &VantraLauncherCGameInfo::offers_internal_resolution};
  // Each pass starts from a new zeroed record, so exactly one flag is set and the name stays null.
  // Reusing a record would let an earlier flag hide one that has no effect.
  for (auto flag : flags) {
    VantraLauncherCGameInfo gi{};
    gi.*flag = 1;
    EXPECT_EQ(launcher_profile_for(&gi), &kSystemProfilePsx);
  }
}

// Pins the profile tables value by value, so a changed table entry needs the matching row changed
// here too.
TEST(LauncherModel, ProfileTables) {
  struct Row {
    const LauncherSystemProfile* p;
    const char* id;
    const char* system_name;
    int max_players, bind_slots, buttons;
    const char* pad_art;
    int pad_modes, save_kind, ws_cells, disc_based, fixed_rate;
    uint32_t hotkeys;
    int dashboard, settings, screen_kinds, patterns;
    // Null in a row means there is no string to compare, as for smsgg, whose pattern count is 0.
    const char* first_pattern;
    const char* filter_label;
  };
  const Row rows[] = {
      {&kSystemProfileSnes, "snes", "SUPER NINTENDO", 8, 1, 12, "pad.tga", 0, 1, 0, 0, 0, 0x03F0C7FF, 2, 3, 0, 4, "*.sfc", "SNES ROM (.sfc .smc .fig .swc)"},
      {&kSystemProfilePsx, "psx", "PLAYSTATION", 8, 2, 24, "pad.tga", 1, 2, 0, 1, 1, 0x000EC391, 3, 5, 0, 5, "*.cue", "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)"},
      {&kSystemProfileN64, "n64", "NINTENDO 64", 4, 1, 18, "pad_n64.tga", 0, 1, 0, 0, 0, 0x03F0C7FF, 3, 2, 0, 3, "*.z64", "N64 ROM (.z64 .n64 .v64)"},
      {&kSystemProfileNes, "nes", "NINTENDO ENTERTAINMENT SYSTEM", 4, 0, 8, "pad_nes.tga", 0, 1, 0, 0, 1, 0x03F0C7FF, 2, 3, 0, 1, "*.nes", "NES ROM (.nes)"},
      {&kSystemProfileGenesis, "genesis", "SEGA GENESIS", 4, 1, 12, "pad_genesis.tga", 2, 1, 1, 0, 0, 0x03F0C7FF, 2, 2, 0, 4, "*.bin", "Sega Genesis ROM (.bin/.md/.gen/.smd)"},
      {&kSystemProfileGb, "gb", "GAME BOY", 1, 2, 8, "pad_gb.tga", 0, 1, 0, 0, 0, 0x03F0C7FF, 2, 3, 7, 3, "*.gb", "Game Boy ROM (.gb/.gbc)"},
      {&kSystemProfileGbc, "gbc", "GAME BOY COLOR", 1, 2, 8, "pad_gbc.tga", 0, 1, 0, 0, 0, 0x03F0C7FF, 2, 3, 7, 3, "*.gb", "Game Boy Color ROM (.gbc/.gb)"},
      {&kSystemProfileGba, "gba", "GAME BOY ADVANCE", 1, 0, 10, "pad_gba.tga", 0, 1, 0, 0, 0, 0x3F5, 2, 5, 5, 3, "*.gba", "Game Boy Advance ROM (.gba)"},
      {&kSystemProfileNds, "nds", "NINTENDO DS", 1, 0, 12, "pad_nds.tga", 0, 0, 0, 0, 1, 0x03F0C7FF, 3, 3, 0, 2, "*.nds", "Nintendo DS ROM (.nds .srl)"},
      {&kSystemProfile_vb, "vb", "VIRTUAL BOY", 4, 1, 14, "pad.tga", 0, 1, 0, 0, 0, 0x7FF, 2, 3, 0, 3, "*.vb", "Virtual Boy ROM (.vb .vboy .bin)"},
      {&kSystemProfile_smsgg, "smsgg", "MASTER SYSTEM", 2, 0, 12, "pad.tga", 0, 0, 0, 0, 0, 0x7FF, 2, 3, 0, 0, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const LauncherSystemProfile* p = r.p;
    EXPECT_STREQ(p->id, r.id);
    EXPECT_STREQ(p->system_name, r.system_name);
    EXPECT_EQ(p->max_players, r.max_players);
    EXPECT_EQ(p->bind_slots, r.bind_slots);
    EXPECT_EQ(p->button_count, r.buttons);
    EXPECT_STREQ(p->pad_art, r.pad_art);
    EXPECT_EQ(p->pad_mode_count, r.pad_modes);
    EXPECT_EQ(p->save_kind, r.save_kind);
    EXPECT_EQ(p->ws_cells, r.ws_cells);
    EXPECT_EQ(p->disc_based, r.disc_based);
    EXPECT_EQ(p->fixed_sample_rate, r.fixed_rate);
    EXPECT_EQ(p->hotkey_mask, r.hotkeys);
    EXPECT_EQ(p->panels_dashboard_count, r.dashboard);
    EXPECT_EQ(p->panels_settings_count, r.settings);
    // An ASSERT because the next line reads element 0. On failure it ends the whole test, so the
    // remaining rows are not checked either.
    ASSERT_EQ(p->panels_controller_count, 1);
    EXPECT_STREQ(p->panels_controller[0], "controller_config");
    EXPECT_EQ(p->screen_kind_count, r.screen_kinds);
    EXPECT_EQ(p->rom_pattern_count, r.patterns);
    // Skipped for a profile without patterns, where indexing the list would read an entry that the
    // count says is not there.
    if (r.first_pattern) {
      EXPECT_STREQ(p->rom_patterns[0], r.first_pattern);
    }
    if (r.filter_label) {
      EXPECT_STREQ(p->rom_filter_label, r.filter_label);
    }
    EXPECT_EQ(p->fallback_memcard_probe, nullptr);
    EXPECT_EQ(p->inspect_disc, nullptr);
    // In all of these profiles the gamepad bind order is the identity: position i binds button i.
    // A profile that needs another order would have to be exempted here.
    for (int i = 0; i < p->button_count; ++i) EXPECT_EQ(p->gamepad_bind_order[i], i);
  }
  const LauncherSystemProfile& snes = kSystemProfileSnes;
  const char* const buttons[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(snes.buttons[i].label, buttons[i]);
    // A button's id equals its index in the table, so the order of this list matters as much as
    // its labels.
    EXPECT_EQ(snes.buttons[i].id, i);
  }
  EXPECT_EQ(snes.gamepad_bind_layout[0], 3);
  EXPECT_EQ(snes.gamepad_bind_layout[1], 4);
  EXPECT_STREQ(snes.panels_dashboard[1], "controller");
  EXPECT_STREQ(snes.panels_settings[2], "hotkeys");
  EXPECT_EQ(kSystemProfileN64.gamepad_bind_layout[1], 6);
  EXPECT_EQ(kSystemProfileN64.paks_follow_players, 1);
  EXPECT_STREQ(kSystemProfileN64.wordmark_art, "wordmark_n64.tga");
  EXPECT_STREQ(kSystemProfileNes.renderer_labels[0], "Accelerated");
  EXPECT_STREQ(kSystemProfileNes.renderer_labels[1], "Software");
  EXPECT_STREQ(kSystemProfilePsx.pad_modes[0].label, "Auto");
  EXPECT_EQ(kSystemProfilePsx.pad_modes[0].id, 1);
  EXPECT_EQ(kSystemProfilePsx.pad_modes[0].button_count, 24);
  EXPECT_STREQ(kSystemProfilePsx.pad_art_analog, "pad_analog.tga");
  EXPECT_STREQ(kSystemProfileGenesis.pad_modes[1].label, "6-Button");
  // A pad mode can have fewer buttons than its profile: this Genesis mode has 8, the profile 12.
  // The PlayStation mode above has the profile's full 24.
  EXPECT_EQ(kSystemProfileGenesis.pad_modes[0].button_count, 8);
  EXPECT_STREQ(kSystemProfileGb.screen_kind_labels[4], "Amber (Phosphor)");
  // The same index carries a different label on another system: 4 is "Amber (Phosphor)" on gb but
  // "Classic" on gba. It is also the last valid index here, as gba has five screen kinds.
  EXPECT_STREQ(kSystemProfileGba.screen_kind_labels[4], "Classic");
  EXPECT_STREQ(kSystemProfileGba.panels_settings[3], "solar");
  // Compares pointers, not contents: both profiles use one button array, so an edit to the SNES
  // buttons changes this system too.
  EXPECT_EQ(kSystemProfile_smsgg.buttons, kSystemProfileSnes.buttons);
}

// Zero counts as not given and becomes 2, while a negative count is clamped up to 1. Above that
// the profile's `max_players` is the ceiling: 12 becomes 8 on SNES, 8 becomes 4 on N64, and 4
// becomes 1 on Game Boy.
TEST(LauncherModel, PlayerCountClampsToGameAndProfile) {
  struct Row {
    const char* system;
    int given, expected;
  };
  for (const Row& r : {Row{"SUPER NINTENDO", 0, 2}, Row{"SUPER NINTENDO", 12, 8},
                       Row{"SUPER NINTENDO", -3, 1}, Row{"NINTENDO 64", 8, 4},
                       Row{"GAME BOY", 4, 1}}) {
    SCOPED_TRACE(r.given);
    VantraLauncherCGameInfo gi{};
    gi.system_name = r.system;
    gi.player_count = r.given;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_EQ(m->player_count, r.expected);
  }
}

// Feeds init mostly out-of-range values with the matching features offered, then reads the results
// from the model's own block. Input and expectation are far apart, so change them in pairs.
TEST(LauncherModel, SettingsNormalisedAtStart) {
  SnesHost host;
  VantraLauncherCGameInfo& gi = host.gi;
  VantraLauncherCSettings& s = host.settings;
  gi.offers_rewind = 1;
  gi.offers_window_size = 1;
  gi.offers_frame_interp = 1;
  gi.offers_fmv_filter = 1;
  gi.offers_screen_model = 1;
  gi.offers_texture_filter = 1;
  gi.offers_scaling_filter = 1;
  gi.coarse_deadzone = 1;
  gi.offers_mouse = 1;
  gi.offers_gyro = 1;
  // The limits are normalised as well: a minimum of 0 becomes 2, the maximum of 6 stays, and the
  // fixed flag of 5000 becomes 1.
  gi.fast_forward_min = 0;
  gi.fast_forward_max = 6;
  gi.fast_forward_fixed = 5000;
  const char* languages[] = {"English", "Deutsch"};
  gi.language_labels = languages;
  gi.language_count = 2;
  gi.assist_count = 3;
  gi.assist_chord_tool = 2;
  // The trailing four entries are zero. The fourth default is filled in on purpose although
  // `assist_count` is 3, to prove that init stops at the count and leaves slot 3 at 0.
  const int32_t keys[8] = {10, 11, 12, 13};
  const int32_t buttons[8] = {20, 21, 22, 23};
  gi.assist_key_defaults = keys;
  gi.assist_button_defaults = buttons;
  s.RewindDepth = 75;     // what config.ini holds stays as it is
  s.RewindInterval = 30;
  s.RunAhead = 9;
  s.WindowSize = 1000;
  s.InterpFps = 60;
  s.FmvFilter = 0;
  s.ScreenModel = 9;
  s.TextureFilter = 5;
  s.LinearFiltering = 3;
  s.ScalingFilter = 1;
  s.Deadzone[0] = 57;
  // Zero is not a usable sensitivity. It comes back as 0.06, and the other mouse fields take their
  // defaults along with it.
  s.MouseSensitivity = 0;
  s.GyroSensitivity = 9.0f;
  // Clamped to the game's own maximum, so 40 becomes 6. The limits must be settled before the
  // stored speed is checked against them.
  s.FastForwardSpeed = 40;
  // Past the end of the two labels, so it is pulled back to the last valid index, 1.
  s.Language = 7;
  // A key the user has already chosen must survive. Only slots still at 0 take the game's default,
  // so slot 0 becomes 10 while this one stays 99.
  s.AssistKeys[1] = 99;
  // The session, the netplay view and the adaptive view must not carry over from an earlier run;
  // init clears all three.
  s.NetplaySession.active = 1;
  s.NetplayView = 3;
  s.AdaptiveView = 1;
  // A negative value becomes 0 and a positive one becomes 1, so a plain test for non-zero would
  // get -4 wrong.
  s.MemcardEnabled[0] = -4;
  s.MemcardEnabled[1] = 3;
  s.RomPatchEnabled = 1;
  s.VSync = 9;
  std::strcpy(s.RomPatchPath, "fix.ips");
  std::strcpy(s.RomPatchSha1, "abc");
  s.DisplayAspect = 7;

  auto m = new_model();
  launcher_model_init(m.get(), &s, &gi, nullptr);
  const VantraLauncherCSettings& w = m->settings;
  EXPECT_EQ(w.RewindDepth, 75);
  EXPECT_EQ(w.RewindInterval, 30);
  EXPECT_EQ(w.RunAhead, 4);
  EXPECT_EQ(w.WindowSize, 960);
  EXPECT_EQ(w.InterpFps, 0);
  EXPECT_EQ(w.FmvFilter, 4);
  EXPECT_EQ(w.ScreenModel, 3);
  EXPECT_EQ(w.TextureFilter, 1);
  EXPECT_EQ(w.LinearFiltering, 1);
  EXPECT_EQ(w.ScalingFilter, 0);
  EXPECT_EQ(w.Deadzone[0], 50);
  // Never set by the test: with the coarse deadzone, 0 is replaced by 50 just as 57 is.
  EXPECT_EQ(w.Deadzone[1], 50);
  EXPECT_EQ(w.Source[0], 1);  // the mouse group reset
  EXPECT_EQ(w.MouseSource, 1);
  EXPECT_FLOAT_EQ(w.MouseSensitivity, 0.06f);
  EXPECT_EQ(w.MouseInvertY, 1);
  EXPECT_EQ(w.MouseButtons[1], 2);
  EXPECT_EQ(w.MouseButtons[2], -1);
  EXPECT_FLOAT_EQ(w.GyroSensitivity, 4.0f);
  EXPECT_EQ(m->fast_forward_min, 2);
  EXPECT_EQ(m->fast_forward_max, 6);
  EXPECT_EQ(m->fast_forward_fixed, 1);
  EXPECT_EQ(w.FastForwardSpeed, 6);
  EXPECT_EQ(w.Language, 1);
  EXPECT_EQ(m->assist_chord_tool, 1);
  EXPECT_EQ(w.AssistKeys[0], 10);
  EXPECT_EQ(w.AssistKeys[1], 99);
  EXPECT_EQ(w.AssistKeys[3], 0);  // beyond assist_count
  EXPECT_EQ(w.AssistButtons[2], 22);
  EXPECT_EQ(w.NetplaySession.active, 0);
  EXPECT_EQ(w.NetplayView, 0);
  EXPECT_EQ(w.AdaptiveView, 0);
  EXPECT_EQ(w.MemcardEnabled[0], 0);
  EXPECT_EQ(w.MemcardEnabled[1], 1);
  EXPECT_EQ(w.RomPatchEnabled, 0);  // no ROM patch offered
  EXPECT_STREQ(w.RomPatchPath, "");
  EXPECT_STREQ(w.RomPatchSha1, "");
  EXPECT_EQ(w.VSync, 1);
  EXPECT_EQ(w.DisplayAspect, 2);  // clamped into the game's three labels
}

TEST(LauncherModel, AspectModesAndPatchAtStart) {
  struct Row {
    int modes, stored, expected;
  };
  // Each non-zero `modes` gives either 0 or the highest set bit that is not above the stored
  // value. With 6, bits 1 and 2 are set, so 5 falls to 2; with 4, only bit 2 is set, so 1 falls to
  // 0. When `modes` is 0 the stored value is left alone, hence 5 stays 5.
  for (const Row& r : {Row{6, 5, 2}, Row{6, -1, 0}, Row{4, 1, 0}, Row{2, 2, 1}, Row{2, 0, 0},
                       Row{0, 5, 5}}) {
    SCOPED_TRACE(testing::Message() << r.modes << "/" << r.stored);
    VantraLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.aspect_modes = r.modes;
    VantraLauncherCSettings s{};
    s.DisplayAspect = r.stored;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(m->settings.DisplayAspect, r.expected);
  }
  VantraLauncherCGameInfo gi{};
  gi.offers_rom_patch = 1;
  VantraLauncherCSettings s{};
  s.RomPatchEnabled = 1;
  std::strcpy(s.RomPatchPath, "fix.bps");
  std::strcpy(s.RomPatchCrc32, "12345678");
  auto m = new_model();
  launcher_model_init(m.get(), &s, &gi, nullptr);
  EXPECT_EQ(m->settings.RomPatchEnabled, 1);
  // The stored checksum is dropped even though the patch itself is offered and stays enabled.
  EXPECT_STREQ(m->settings.RomPatchCrc32, "");
  // A patch cannot stay enabled without a file, so emptying the path alone must switch it off on
  // the next init.
  s.RomPatchPath[0] = '\0';
  launcher_model_init(m.get(), &s, &gi, nullptr);
  EXPECT_EQ(m->settings.RomPatchEnabled, 0);
}

// Counting stops at the first entry without a path. Disc 2 has none, so the count is 1 and disc 3
// is left out although it has a path; indices below `disc_count` thus have a path.
TEST(LauncherModel, DiscSetCountsLeadingEntriesWithPaths) {
  const VantraLauncherCDiscEntry discs[3] = {{1, "Disc 1", "d1.cue"}, {2, "Disc 2", ""},
                                             {3, "Disc 3", "d3.cue"}};
  VantraLauncherCGameInfo gi{};
  gi.disc_set = discs;
  gi.disc_count = 3;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  EXPECT_EQ(m->disc_count, 1);
  EXPECT_EQ(m->disc_index, 0);
  const VantraLauncherCDiscEntry no_first[1] = {{1, "Disc 1", ""}};
  gi.disc_set = no_first;
  gi.disc_count = 1;
  // Runs on the model that already holds a disc set, so init must also overwrite the earlier count
  // of 1 and index 0. With no usable first entry the set pointer becomes null too.
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  EXPECT_EQ(m->disc_count, 0);
  EXPECT_EQ(m->disc_set, nullptr);
  EXPECT_EQ(m->disc_index, -1);
}

// The callback is a plain function pointer with no context argument, so the calls are recorded in
// static storage. Tests share that list, and each one that uses it has to clear it first.
struct ViewHook {
  static std::vector<int> calls;
  static void hook(int entering) { calls.push_back(entering); }
};
std::vector<int> ViewHook::calls;

TEST(LauncherModel, ViewSwitchAndNetplayMode) {
  // All callbacks are null here; init and the view switches must cope with a table that implements
  // none of them.
  VantraLauncherCNetplayCallbacks np{};
  VantraLauncherCGameInfo gi{};
  gi.netplay_enabled = 1;
  gi.netplay = &np;
  gi.netplay_view_changed = ViewHook::hook;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  // Cleared after init, so the list holds only what the view switches below cause.
  ViewHook::calls.clear();
  // An unknown view number falls back to view 0.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), 3);
  EXPECT_TRUE(m->netplay_view_active);
  m->np_auto_lobby = true;
  launcher_model_set_view(m.get(), 7);  // already in netplay mode: no second call
  launcher_model_set_view(m.get(), 3);
  // View 1 is not a way out of netplay mode: the mode stays on and the hook stays silent, although
  // the automatic lobby flag is gone by now. Only the move to view 0 leaves the mode, which makes
  // the recorded calls 1 and then 0.
  launcher_model_set_view(m.get(), 1);
  EXPECT_FALSE(m->np_auto_lobby);
  EXPECT_TRUE(m->netplay_view_active);
  launcher_model_set_view(m.get(), 0);
  EXPECT_FALSE(m->netplay_view_active);
  EXPECT_EQ(ViewHook::calls, (std::vector<int>{1, 0}));
  // The player index is clamped to 0 through 7, so 9 becomes 7 and -1 becomes 0. The limit is not
  // this game's player count, which is 2 for a record that gives none.
  launcher_model_open_config(m.get(), 9);
  EXPECT_EQ(m->view, 2);
  EXPECT_EQ(m->config_player, 7);
  launcher_model_open_config(m.get(), -1);
  EXPECT_EQ(m->config_player, 0);
  // Without netplay the netplay views switch the page but not the mode.
  VantraLauncherCGameInfo plain{};
  launcher_model_init(m.get(), nullptr, &plain, nullptr);
  launcher_model_set_view(m.get(), 8);
  EXPECT_EQ(m->view, 8);
  EXPECT_FALSE(m->netplay_view_active);
}

int np_in_room(void*) { return 1; }
int np_delay(void*) { return 1; }
int np_rollback_off(void*) { return 0; }
const char* np_name(void*) { return "Kestrel"; }
const char* np_url(void*) { return "lobby.example"; }
int np_room_limit(void*, int) { return 12; }
// Accepts only eight players and returns -1 for any other number, so passing on the room limit of
// 12 unchanged would be refused.
int np_announce(void*, int players) { return players == 8 ? 1 : -1; }

TEST(LauncherModel, NetplayOpensAtStart) {
  VantraLauncherCNetplayCallbacks np{};
  np.in_room = np_in_room;
  np.input_delay = np_delay;
  np.rollback_enabled = np_rollback_off;
  np.suggested_player_name = np_name;
  np.lobby_server_url = np_url;
  np.max_players_limit = np_room_limit;
  np.set_max_players = np_announce;
  VantraLauncherCGameInfo gi{};
  gi.netplay_enabled = 1;
  gi.netplay = &np;
  gi.netplay_open_at_start = 1;
  gi.np_start_notice = "Rejoining your lobby";
  gi.netplay_view_changed = ViewHook::hook;
  // Cleared before init this time, because the call under test happens during init itself.
  ViewHook::calls.clear();
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  EXPECT_EQ(m->view, 3);
  EXPECT_TRUE(m->np_auto_lobby);
  EXPECT_TRUE(m->np_in_room);
  EXPECT_STREQ(m->np_start_notice, "Rejoining your lobby");
  EXPECT_FALSE(m->np_rollback);
  // The callback reports a delay of 1, but the model settles on 6.
  EXPECT_EQ(m->np_input_delay, 6);
  // The room limit callback allows 12, yet the room is held to 8.
  EXPECT_EQ(m->np_room_max_players, 8);
  // No settings block was passed, so there is no stored name and the suggested one is used. It
  // goes into the settings as well as the page's field, and the room name is built from it.
  EXPECT_STREQ(m->settings.NetplayName, "Kestrel");
  EXPECT_STREQ(m->np_player_name, "Kestrel");
  EXPECT_STREQ(m->np_room_name, "Kestrel's Lobby");
  EXPECT_STREQ(m->np_lobby_url, "lobby.example");
  EXPECT_STREQ(m->np_host_port, "7777");
  EXPECT_STREQ(m->np_host_address, "Detecting...");
  EXPECT_STREQ(m->np_join_address, "127.0.0.1");
  EXPECT_EQ(m->np_prediction, 10);
  EXPECT_EQ(m->np_selected_lobby, -1);
  EXPECT_EQ(ViewHook::calls, (std::vector<int>{1}));
}

// Restoring takes two steps: the request only marks it as pending, and the restore call then
// replaces the settings and clears the mark.
TEST(LauncherModel, RestoreDefaults) {
  SnesHost host;
  auto m = new_model();
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  EXPECT_TRUE(launcher_model_can_restore_defaults(m.get()));
  launcher_model_request_restore_defaults(m.get());
  EXPECT_TRUE(m->restore_defaults_pending);
  launcher_model_restore_defaults(m.get());
  EXPECT_FALSE(m->restore_defaults_pending);
  EXPECT_EQ(m->settings.WindowScale, 4);
  EXPECT_EQ(m->settings.Volume, 20);
  // The host's own defaults are used as they are; 50 and 15 only stand in for values that are
  // missing.
  EXPECT_EQ(m->settings.RewindDepth, 100);
  EXPECT_EQ(m->settings.RewindInterval, 30);
  EXPECT_EQ(m->settings.RunAhead, 4);         // 7 clamps

  host.gi.default_settings = nullptr;
  launcher_model_init(m.get(), &host.settings, &host.gi, nullptr);
  EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));
  // Without default settings a request must be ignored, or the pending mark would stay set for a
  // restore that cannot happen.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_FALSE(m->restore_defaults_pending);
  // A value found in neither the host's settings nor its defaults, so any overwrite by the restore
  // call would be noticed.
  m->settings.Volume = 55;
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.Volume, 55);
  EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
  launcher_model_restore_defaults(nullptr);
}

TEST(LauncherModel, SetupFlowOpensTheWizardWithoutARom) {
  VantraLauncherCGameInfo gi{};
  gi.setup_flow = 1;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  // The setup flag makes the difference: the same empty record without it leaves the wizard
  // closed.
  EXPECT_TRUE(m->setup_open);
  EXPECT_EQ(m->setup_page, 1);
  EXPECT_TRUE(m->toolchain_ready);  // no toolchain step offered
  EXPECT_FLOAT_EQ(m->prep_progress, -1.0f);
  // This record does not set `needs_bios`, so the BIOS check counts as met from the start.
  EXPECT_TRUE(m->bios_ok);
}

}  // namespace
