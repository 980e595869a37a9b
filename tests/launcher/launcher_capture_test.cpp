// Input sources and binding capture of the launcher model.
#include "launcher/launcher_model_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Drives the launcher model by direct calls and reads back its fields: where a player's input
// comes from, which row the next key or pad press goes to, and the labels shown. model_for builds
// a fresh model for eight players on each call, so no model carries over between tests. The system
// name picks the profile, which decides things such as the row count, the pad modes and whether
// dead zones are shared. A capture is begun first and given a value second; the model stores that
// value at the player and row the capture points to.
std::unique_ptr<LauncherModel> model_for(const char* system) {
  auto m = std::make_unique<LauncherModel>();
  VantraLauncherCGameInfo gi{};
  gi.system_name = system;
  gi.player_count = 8;
  // gi is a local and is gone once this returns; the system string lives on because the callers
  // pass literals.
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  return m;
}

TEST(Sources, SetSourceStoresThePadAsGiven) {
  auto m = model_for("SUPER NINTENDO");
  // Source 2 is a gamepad. A null name becomes "Gamepad" and a null guid an empty string.
  launcher_model_set_source(m.get(), 0, 2, 7, nullptr, nullptr);
  EXPECT_EQ(m->settings.Source[0], 2);
  EXPECT_EQ(m->pad_device_id[0], 7);
  EXPECT_EQ(m->settings.PadSlot[0], 7);  // the launcher pad id is already instance + 1
  EXPECT_STREQ(m->pad_device_name[0], "Gamepad");
  EXPECT_STREQ(m->settings.Guid[0], "");
  const std::string long_name(100, 'n');
  const std::string long_guid(60, 'g');
  // Player and source are clamped, 9 to 7 and 5 to 2. Long text is cut rather than refused: the
  // name to 63 characters, the guid to 39.
  launcher_model_set_source(m.get(), 9, 5, 3, long_name.c_str(), long_guid.c_str());
  EXPECT_EQ(m->settings.Source[7], 2);  // player 9 is player 8, source 5 is a gamepad
  EXPECT_EQ(std::string(m->pad_device_name[7]), long_name.substr(0, 63));
  EXPECT_EQ(std::string(m->settings.Guid[7]), long_guid.substr(0, 39));
  // Any other source forgets the pad.
  launcher_model_set_source(m.get(), 7, 1, 3, "x", "y");
  EXPECT_EQ(m->settings.PadSlot[7], 0);
  EXPECT_EQ(m->pad_device_id[7], 0);
  EXPECT_STREQ(m->pad_device_name[7], "");
  EXPECT_STREQ(m->settings.Guid[7], "");
  // Cycling keeps the assigned pad as it was.
  launcher_model_set_source(m.get(), 1, 2, 4, "Pad", "abc");
  launcher_model_cycle_player_src(m.get(), 1);
  EXPECT_EQ(m->settings.Source[1], 0);
  EXPECT_EQ(m->settings.PadSlot[1], 4);
  EXPECT_STREQ(m->pad_device_name[1], "Pad");
  m->settings.Source[1] = -4;
  launcher_model_cycle_player_src(m.get(), 1);
  EXPECT_EQ(m->settings.Source[1], 0);
}

TEST(Sources, PadModesAndTheirRule) {
  auto m = model_for("SUPER NINTENDO");
  m->offers_pad_modes = m->offers_multitap_analog = true;
  launcher_model_set_source(m.get(), 1, 1, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.PadMode[1], 2);  // keyboard: digital
  launcher_model_set_pad_mode(m.get(), 2, 1);  // player 3 is player 2 here
  EXPECT_EQ(m->settings.PadMode[1], 2);  // a keyboard player refuses analog
  launcher_model_set_source(m.get(), 1, 2, 5, nullptr, nullptr);
  // Going from keyboard to gamepad moves the mode from digital to analog (1) by itself; no mode
  // call was made in between.
  EXPECT_EQ(m->settings.PadMode[1], 1);
  launcher_model_set_pad_mode(m.get(), 1, 9);
  EXPECT_EQ(m->settings.PadMode[1], 2);
  launcher_model_set_source(m.get(), 1, 0, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.PadMode[1], 2);  // no source keeps its mode
  // Without both capabilities nothing is touched.
  m->offers_multitap_analog = false;
  launcher_model_set_pad_mode(m.get(), 1, 1);
  EXPECT_EQ(m->settings.PadMode[1], 2);
  // A pad-mode list: only its ids, and the rows follow the mode.
  auto g = model_for("SEGA GENESIS");
  g->offers_pad_modes = g->offers_multitap_analog = true;
  launcher_model_set_pad_mode(g.get(), 0, 1);
  EXPECT_EQ(g->settings.PadMode[0], 1);
  // Mode 1 has 12 rows and mode 0 has 8, so a count taken earlier is stale after a mode change.
  EXPECT_EQ(launcher_model_active_button_count(g.get(), 0), 12);
  launcher_model_set_pad_mode(g.get(), 0, 0);
  EXPECT_EQ(launcher_model_active_button_count(g.get(), 0), 8);
  launcher_model_set_pad_mode(g.get(), 0, 2);
  // Mode 2, which the SNES model above accepts, is not in this list, so the mode is still 0.
  EXPECT_EQ(g->settings.PadMode[0], 0);
}

TEST(Sources, OptionsClampAndIgnore) {
  auto m = model_for("SUPER NINTENDO");
  launcher_model_set_mouse_sensitivity(m.get(), 0.001f);
  EXPECT_FLOAT_EQ(m->settings.MouseSensitivity, 0.01f);
  launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
  EXPECT_FLOAT_EQ(m->settings.MouseSensitivity, 0.5f);
  launcher_model_set_mouse_bind(m.get(), 1, -7);
  EXPECT_EQ(m->settings.MouseButtons[1], -1);
  launcher_model_set_mouse_bind(m.get(), 3, 0);
  EXPECT_EQ(m->settings.MouseButtons[2], 0);
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
  EXPECT_FLOAT_EQ(m->settings.GyroSensitivity, 0.0f);  // gyro not offered
  m->offers_gyro = true;
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
  EXPECT_FLOAT_EQ(m->settings.GyroSensitivity, 4.0f);
  // Turning the skip off takes effect at once. Turning it on opens a question first, and
  // launcher_model_skip_confirm is what sets the flag.
  m->settings.SkipLauncher = 1;
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.SkipLauncher, 0);
  EXPECT_FALSE(m->skip_confirm_open);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_TRUE(m->skip_confirm_open);
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.SkipLauncher, 1);
}

// The SNES host has one dead zone for every pad: a change of any player's is
// every player's. Elsewhere each player keeps its own.
TEST(Sources, DeadZones) {
  auto m = model_for("SUPER NINTENDO");
  launcher_model_set_deadzone(m.get(), 3, 70);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(m->settings.Deadzone[p], 70) << p;
  launcher_model_deadzone_delta(m.get(), 5, 50);
  // 70 + 50 is 120, cut to the top of the range, 100.
  EXPECT_EQ(m->settings.Deadzone[0], 100);
  // This is 47 below the largest 32-bit int, so a plain addition of 100 would overflow. The sum
  // has to be bounded without that, and the shared value then becomes 100.
  m->settings.Deadzone[2] = 2147483600;
  launcher_model_deadzone_delta(m.get(), 2, 100);  // no wrap
  EXPECT_EQ(m->settings.Deadzone[7], 100);
  auto n = model_for("NINTENDO 64");
  launcher_model_set_deadzone(n.get(), 1, 30);
  EXPECT_EQ(n->settings.Deadzone[1], 30);
  EXPECT_EQ(n->settings.Deadzone[0], 0);
  launcher_model_deadzone_delta(n.get(), 1, -40);
  EXPECT_EQ(n->settings.Deadzone[1], 0);
}

TEST(Capture, StartersAndTheirBounds) {
  auto m = model_for("SUPER NINTENDO");
  launcher_model_begin_capture(m.get(), 12);  // 12 rows: nothing
  EXPECT_FALSE(m->capturing);
  // Two other captures are marked active by hand. Starting a row capture has to end both, or one
  // press could be claimed by more than one of them.
  m->hk_capture = m->camera_capture = true;
  launcher_model_begin_capture(m.get(), 5);
  EXPECT_TRUE(m->capturing);
  EXPECT_FALSE(m->capture_pad);
  EXPECT_FALSE(m->hk_capture);
  EXPECT_FALSE(m->camera_capture);
  launcher_model_begin_pad_capture(m.get(), 12);  // out of range: turns the capture to the pad
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_index, 5);
  // Slot 7 falls back to 0 instead of being refused; slot 1 is taken as given.
  launcher_model_begin_capture_slot(m.get(), 3, 7);
  EXPECT_EQ(m->capture_slot, 0);
  launcher_model_begin_capture_slot(m.get(), 3, 1);
  EXPECT_EQ(m->capture_slot, 1);
  launcher_model_begin_hk_capture(m.get(), 26);
  EXPECT_FALSE(m->hk_capture);
  // 25 is the last hotkey and 11 the last camera row; one more is refused. Starting the hotkey
  // capture ends the row capture, and the camera capture in turn ends the hotkey one.
  launcher_model_begin_hk_capture(m.get(), 25);
  EXPECT_TRUE(m->hk_capture);
  EXPECT_FALSE(m->capturing);
  launcher_model_begin_camera_capture(m.get(), 12);
  EXPECT_FALSE(m->camera_capture);
  launcher_model_begin_camera_capture(m.get(), 11);
  EXPECT_TRUE(m->camera_capture);
  EXPECT_FALSE(m->hk_capture);
  launcher_model_begin_map_all(m.get());  // SNES: no map-all run
  EXPECT_FALSE(m->map_all);
}

TEST(Capture, MapAllVisitsTheOrderOnThePsxProfile) {
  auto m = model_for("PLAYSTATION");
  launcher_model_begin_map_all(m.get());
  ASSERT_TRUE(m->map_all);
  std::string visited;
  for (int step = 0; step < 24; ++step) {
    ASSERT_TRUE(m->capturing) << step;
    visited += std::to_string(m->capture_index) + ",";
    m->settings.KeyBindings[0][m->capture_index] = 0;
    launcher_model_map_all_advance(m.get());
  }
  // The run does not follow the row numbers: it takes 0 to 3, jumps to 16 to 19, then goes 6, 5,
  // 7, 4. Each row from 0 to 23 turns up once, so none is missed or asked for twice.
  EXPECT_EQ(visited, "0,1,2,3,16,17,18,19,6,5,7,4,20,21,22,23,8,9,10,11,14,15,12,13,");
  EXPECT_FALSE(m->map_all);
  EXPECT_FALSE(m->capturing);
  EXPECT_FALSE(m->capture_pad);
  EXPECT_EQ(m->map_all_step, 0);
  // A gamepad player waits for the pad to rest between steps.
  launcher_model_set_source(m.get(), 0, 2, 1, "Pad", "0300");
  launcher_model_begin_map_all(m.get());
  EXPECT_TRUE(m->capture_pad);
  EXPECT_FALSE(m->map_all_wait_release);
  launcher_model_map_all_advance(m.get());
  // The button pressed for one step may still be down when the next begins; without the wait it
  // could be taken for that row too. The first step has no earlier press to wait for.
  EXPECT_TRUE(m->map_all_wait_release);
  launcher_model_cancel_capture(m.get());
  EXPECT_FALSE(m->map_all || m->map_all_wait_release || m->capturing);
}

TEST(Capture, StoredValuesGoWhereTheCapturePoints) {
  auto m = model_for("SUPER NINTENDO");
  m->assist_count = 2;
  m->assist_chord_tool = 1;
  // Captured keys and pad buttons go to this player, which is why the checks below read index 2.
  m->config_player = 2;
  launcher_model_begin_capture(m.get(), 4);
  launcher_model_set_captured_pad(m.get(), 9);  // a keyboard capture takes no pad value
  launcher_model_set_captured_key(m.get(), 30);
  EXPECT_EQ(m->settings.KeyBindings[2][4], 30);
  EXPECT_EQ(m->settings.PadBindings[2][4], 0);
  launcher_model_begin_pad_capture(m.get(), 4);
  launcher_model_set_captured_pad(m.get(), 105);
  EXPECT_EQ(m->settings.PadBindings[2][4], 105);
  launcher_model_begin_assist_capture(m.get(), 2, false);  // only 2 tools
  EXPECT_FALSE(m->assist_capture);
  // The true asks for a pad press rather than a key, so the pad value that follows is accepted.
  launcher_model_begin_assist_capture(m.get(), 1, true);
  launcher_model_set_captured_pad(m.get(), 1008);
  EXPECT_EQ(m->settings.AssistButtons[1], 1008);
  // Chord values hold buttons 0..30: bit 31 would not fit an int.
  struct Case {
    // Tool 1 is the chord tool set above: its value is 1000 plus the button's bit, so button 3
    // gives 1000 + 8 = 1008. Tool 0 stores the button plus 1, so button 3 gives 4 and button 0
    // would not be mistaken for the 0 that a refused button gives. Button 31 is refused for both.
    int tool, button, value;
  } cases[] = {{1, 3, 1008}, {0, 3, 4}, {0, 32, 0}, {1, 31, 0}, {0, 31, 0}, {1, 30, 1000 + (1 << 30)}, {0, -1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.tool, c.button), c.value)
        << c.tool << "/" << c.button;
}

TEST(Names, LabelsAndTables) {
  auto m = model_for("SUPER NINTENDO");
  m->settings.WindowScale = 0;
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "1x");
  m->settings.WindowScale = 8;
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "8x");
  m->settings.AudioFreq = 44100;
  EXPECT_STREQ(launcher_model_freq_label(m.get()), "44100 Hz");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
  EXPECT_STREQ(launcher_view_name(9), "?");
  // Source labels.
  m->settings.Source[1] = 0;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "None");
  m->settings.Source[0] = 1;
  // MouseSource alone is not enough: the label stays "Keyboard" until offers_mouse is set too.
  m->settings.MouseSource = 1;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
  m->offers_mouse = true;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
  launcher_model_set_source(m.get(), 1, 2, 3, "Gamepad", nullptr);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Gamepad");
  launcher_model_set_source(m.get(), 1, 2, 3, "Gamepad", "abcd");
  // A guid together with only the generic name is read as a pad that is remembered but not
  // connected. Without a guid "Gamepad" is shown as it is, and a specific name such as "Arcade
  // Stick" is shown even with a guid.
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "No controller connected");
  launcher_model_set_source(m.get(), 1, 2, 3, "Arcade Stick", "abcd");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Arcade Stick");
  // Relay errors.
  EXPECT_EQ(launcher_model_relay_error_text("", false), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text(nullptr, true), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("other", true), nullptr);
  const char* a = launcher_model_relay_error_text("relay_unavailable", true);
  const char* b = launcher_model_relay_error_text("relay_unavailable", false);
  // The test has to stop here on a null, because building a std::string from one below is
  // undefined.
  ASSERT_TRUE(a && b);
  EXPECT_NE(std::string(a), std::string(b));
  EXPECT_NE(std::string(a).find("no connection to you yet"), std::string::npos);
  EXPECT_NE(std::string(b).find("port forwarding/UPnP"), std::string::npos);
}

TEST(Bindings, ResetsCopyTheDefaults) {
  auto m = model_for("SUPER NINTENDO");
  m->settings.KeyBindings[1][3] = 9;
  launcher_model_reset_player_bindings(m.get(), 1);  // the host keeps no bindings
  EXPECT_EQ(m->settings.KeyBindings[1][3], 9);
  // With these flags off the reset above left the 9 alone; with both on, it copies keys and pad
  // buttons from default_settings.
  m->host_keeps_bindings = m->has_default_settings = true;
  m->default_settings.KeyBindings[1][3] = 4;
  m->default_settings.PadBindings[1][0] = 12;
  launcher_model_reset_player_bindings(m.get(), 1);
  EXPECT_EQ(m->settings.KeyBindings[1][3], 4);
  EXPECT_EQ(m->settings.PadBindings[1][0], 12);
  m->assist_key_defaults[2] = 66;
  m->assist_button_defaults[2] = 1003;
  m->settings.AssistKeys[2] = 1;
  // Assist binds have default arrays of their own in the model, apart from default_settings.
  launcher_model_reset_assist_bindings(m.get());
  EXPECT_EQ(m->settings.AssistKeys[2], 66);
  EXPECT_EQ(m->settings.AssistButtons[2], 1003);
}

}  // namespace
