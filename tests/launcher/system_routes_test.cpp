// The launcher's routes and labels under the other systems' profiles, and
// the PlayStation and N64 controller profiles, as calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"
#include "tests/launcher/binds_python.h"
#include "tests/launcher/launcher_folder_fixture.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// A joystick GUID in SDL's text form of 32 hex digits. Its last eight, 01000000, turn up in the
// name made for a pad that calls itself just Gamepad.
const char* const kGuid = "03000000de280000ff11000001000000";

// Runs the launcher's binding calls on a model, then checks the labels the model shows and the
// files the calls leave. The system name given to open() decides which store the calls reach. The
// launcher_binds calls count players from 1, while the model's arrays and pad_player() count from
// 0, so a change made for player 2 shows under index 1.
class Routes : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    vui_pad_binds_reset_for_test();
    vui_psx_binds_reset_for_test();
    vui_n64_binds_reset_for_test();
    vui_nes_binds_reset_for_test();
    vui_genesis_binds_reset_for_test();
    vui_gb_binds_reset_for_test();
  }
  // Can be called several times in one test; clearing the record first keeps a field of the last
  // system from lingering. The model is set up before the load, which fills in its labels. With
  // null for keybinds the store uses its usual file name in the working folder, such as
  // settings.ini for Genesis.
  void open(const char* system, const char* keybinds, bool host_keeps = false) {
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = system;
    gi_.config_path = "Configs/config.ini";
    gi_.keybinds_path = keybinds;
    gi_.player_count = 8;
    gi_.host_keeps_bindings = host_keeps;
    launcher_model_init(&m_, nullptr, &gi_, nullptr);
    launcher_binds_load(&m_, gi_.config_path, keybinds);
  }
  // Source 2 is a gamepad, 1 the keyboard and 0 none. An empty GUID makes a gamepad player who has
  // no controller yet.
  void pad_player(int p, const char* guid, const char* name) {
    launcher_model_set_source(&m_, p, 2, 0, name, guid);
  }
  VantraLauncherCGameInfo gi_;
  // Shared by all the tests, so its contents mean nothing until open() has run.
  static LauncherModel m_;
};
LauncherModel Routes::m_;

TEST_F(Routes, PsxLabelsBindsAndProfiles) {
  open("PLAYSTATION", "Configs/keybinds.ini");
  EXPECT_TRUE(file_exists("Configs/keybinds.ini"));
  EXPECT_TRUE(file_exists("Configs/input.ini")) << "the pad store beside the keybinds file";
  EXPECT_STREQ(m_.key_labels[0][6], "X");
  EXPECT_STREQ(m_.alt_key_labels[0][6], "(unbound)");
  EXPECT_STREQ(m_.pad_labels[0][6], "a");
  launcher_binds_set_button_slot(&m_, 1, 6, 1, 514);
  EXPECT_STREQ(m_.alt_key_labels[0][6], "Mouse2");
  // Mouse2 is 512 + 2 = 514. The primary slot takes it from the alternate, which is left unbound.
  launcher_binds_set_button(&m_, 1, 6, 514);
  EXPECT_STREQ(m_.key_labels[0][6], "Mouse2");
  EXPECT_STREQ(m_.alt_key_labels[0][6], "(unbound)");
  launcher_binds_set_button(&m_, 9, 0, 4);  // out of range: nothing

  pad_player(0, kGuid, "Gamepad");
  launcher_binds_hydrate_psx_pad_names(&m_);
  // The literal is split because a hex escape runs on through every hex digit that follows, so
  // \xA6 would swallow 01000000.
  EXPECT_STREQ(m_.pad_device_name[0], "Controller \xE2\x80\xA6" "01000000");
  launcher_binds_set_pad_button(&m_, 1, 4, 1, SDL_CONTROLLER_BUTTON_X, 0);
  EXPECT_STREQ(m_.pad_labels[0][4], "x");
  launcher_model_set_deadzone(&m_, 0, 40);
  // An empty name comes first, then one with a line break, which would cut the ini line in two if
  // stored as given. It is saved as a space.
  launcher_binds_rename_psx_gamepad(&m_, 1, "");
  launcher_binds_rename_psx_gamepad(&m_, 1, "Couch\nPad");
  launcher_binds_save_psx_gamepad(&m_, 1);
  {
    const PyIni py("Configs/input.ini");
    EXPECT_EQ(py.get("gamepads", kGuid), "Couch Pad");
    EXPECT_EQ(py.get(std::string("mapping.") + kGuid, "triangle"), "x");
    EXPECT_EQ(py.get(std::string("mapping.") + kGuid, "deadzone"), "40");
    EXPECT_EQ(py.get(std::string("mapping.") + kGuid, "name_custom"), "1");
  }
  EXPECT_EQ(launcher_binds_psx_known_count(&m_), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(&m_, kGuid), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(&m_, ""), 0);
  // Apply clamps its index; delete switches every player of that GUID.
  m_.settings.Deadzone[7] = 3;
  pad_player(7, kGuid, "");
  launcher_binds_apply_psx_pad_profile(&m_, 9);
  EXPECT_EQ(m_.settings.Deadzone[7], 40);
  pad_player(2, kGuid, "x");
  launcher_binds_delete_psx_gamepad(&m_, 1);
  EXPECT_EQ(m_.settings.Source[0], 1);
  EXPECT_EQ(m_.settings.Source[2], 1);
  EXPECT_EQ(m_.settings.Source[7], 1);
  EXPECT_EQ(launcher_binds_psx_known_count(&m_), 0);
}

TEST_F(Routes, PsxSyncGivesPadsAndRemembersThem) {
  open("PLAYSTATION", nullptr);
  m_.settings.Multitap = 1;
  LauncherPad pads[1] = {};
  pads[0].id = 5;
  std::snprintf(pads[0].name, sizeof pads[0].name, "%s", "Stick\x1b[2J");
  std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", kGuid);
  pad_player(0, "", nullptr);
  pad_player(1, "", nullptr);
  // One pad for two players: both get its GUID and its id, 5.
  launcher_binds_sync_psx_pad_sources(&m_, pads, 1);
  EXPECT_STREQ(m_.settings.Guid[0], kGuid);
  EXPECT_STREQ(m_.settings.Guid[1], kGuid) << "the second falls back to the first listed pad";
  EXPECT_EQ(m_.pad_device_id[1], 5);
  // No pads: a controller-less gamepad player takes a known controller.
  launcher_model_set_source(&m_, 1, 0, 0, nullptr, nullptr);
  pad_player(3, "", nullptr);
  // A remembered controller, unlike a connected one, is not handed to a second player. Player 1
  // still holds the only one, so index 3 stays empty, and with no pad connected player 1's device
  // id drops to 0.
  launcher_binds_sync_psx_pad_sources(&m_, nullptr, 0);
  EXPECT_STREQ(m_.settings.Guid[3], "") << "the only known controller is player 1's";
  EXPECT_EQ(m_.pad_device_id[0], 0);
  // Before the launch every gamepad player's profile is written, the
  // device's name with its control characters as spaces.
  m_.settings.Deadzone[3] = 25;
  // The pad is back, so index 3 gets its GUID before the profiles are written. Players 1 and 4
  // then share one mapping section, which ends with player 4's deadzone, 25.
  launcher_binds_prepare_psx_launch(&m_, pads, 1);
  EXPECT_STREQ(m_.settings.Guid[3], kGuid);
  const PyIni py("input.ini");
  EXPECT_EQ(py.get(std::string("mapping.") + kGuid, "deadzone"), "25");
  EXPECT_EQ(py.get("gamepads", kGuid), "Stick [2J");
}

TEST_F(Routes, N64FieldsProfilesAndPadBinds) {
  open("NINTENDO 64", "Configs/input.cfg");
  EXPECT_STREQ(m_.key_labels[3][0], "X") << "one keyboard layout for every player";
  EXPECT_STREQ(m_.pad_labels[0][2], "lefttrigger+");
  // Set for player 2 and seen under index 7, since the keyboard layout is shared.
  launcher_binds_set_button(&m_, 2, 0, 4);
  EXPECT_STREQ(m_.key_labels[7][0], "A");
  pad_player(1, kGuid, "Pad64");
  launcher_binds_set_pad_button(&m_, 2, 0, 2, SDL_CONTROLLER_AXIS_RIGHTX, -1);
  EXPECT_STREQ(m_.pad_labels[1][0], "rightx-");
  // The arguments after the player are input 1 (B), slot 1, kind 5 and code 7, written below as
  // pad.B.1=joybtn:7.
  launcher_binds_set_field(&m_, 2, 1, 1, 5, 7);  // a joystick button: the pad of a gamepad player
  launcher_binds_save_n64_gamepad(&m_, 2);
  EXPECT_THAT(py_lines("Configs/input.cfg"), HasSubstr("\nkb.A.0=key:4\n"));
  EXPECT_THAT(py_lines("Configs/input.cfg"), HasSubstr("\npad.A.0=axis-:2\n"));
  EXPECT_THAT(py_lines("Configs/input.cfg"), HasSubstr("\npad.B.1=joybtn:7\n"));
  const PyIni py("Configs/input.ini");
  // The same binding has two spellings: axis-:2 in input.cfg, by SDL's axis number, and rightx- in
  // the controller's profile.
  EXPECT_EQ(py.get(std::string("mapping.") + kGuid, "a"), "rightx-");
  EXPECT_EQ(py.get("gamepads", kGuid), "Pad64");
  launcher_binds_reset_player(&m_, 2);
  EXPECT_STREQ(m_.pad_labels[1][0], "a");
  launcher_binds_delete_n64_gamepad(&m_, 2);
  EXPECT_EQ(m_.settings.Source[1], 1);
}

TEST_F(Routes, NesGenesisAndGameBoyRoutes) {
  open("NINTENDO ENTERTAINMENT SYSTEM", nullptr);
  EXPECT_STREQ(m_.key_labels[1][6], "\\");
  EXPECT_STREQ(m_.camera_labels[6], "Keypad +");
  launcher_binds_set_camera(&m_, 0, 82);
  EXPECT_STREQ(m_.camera_labels[0], "Up");
  launcher_binds_set_zapper(0, 0);
  EXPECT_EQ(PyIni("keybinds.ini").get("zapper", "mouse"), "false");
  launcher_binds_reset_camera(&m_);
  EXPECT_STREQ(m_.camera_labels[0], "Keypad 8");
  // The host keeps the bindings: nothing is loaded from the file.
  open("NINTENDO ENTERTAINMENT SYSTEM", nullptr, true);
  EXPECT_STREQ(m_.key_labels[1][6], "(unbound)");
  launcher_binds_set_button(&m_, 2, 6, 4);
  // The store still has the backslash, 49, from before, so the set for player 2 did not reach it.
  EXPECT_EQ(vui_nes_binds_get("keybinds.ini", 1, 6), 49);

  open("SEGA GENESIS", nullptr);
  launcher_binds_set_pad_button(&m_, 1, 0, 2, SDL_CONTROLLER_AXIS_LEFTX, -1);
  EXPECT_STREQ(m_.pad_labels[0][0], "leftx-");
  launcher_binds_set_button(&m_, 3, 0, 4);  // player 3 binds nothing ...
  EXPECT_STREQ(m_.key_labels[2][0], "(unbound)");  // ... but is labelled
  EXPECT_STREQ(m_.pad_labels[2][0], "dpup");
  EXPECT_EQ(PyIni("settings.ini").get("input.p1", "pad.Up"), "axis:0:-");

  open("GAME BOY COLOR", nullptr);
  EXPECT_STREQ(m_.alt_key_labels[0][0], "W");
  // Key 26 is W, up's alternate until now. It moves to a's primary slot, and the file records the
  // loss as keyboard.up.1=none.
  launcher_binds_set_button(&m_, 1, 4, 26);
  EXPECT_STREQ(m_.alt_key_labels[0][0], "(unbound)");
  launcher_binds_set_button(&m_, 2, 4, 4);  // player 2 binds nothing
  EXPECT_STREQ(m_.key_labels[0][4], "W");
  EXPECT_THAT(py_lines("runtime_prefs.ini"), HasSubstr("keyboard.up.1=none\n"));
}

}  // namespace
