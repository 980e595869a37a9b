// Hotkeys of [KeyMap] and the SNES controller profiles [Controller.<GUID>]
// with the matching of connected pads to players.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/settings_lines.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model_capture.h"
#include "tests/launcher/launcher_folder_fixture.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr char kGuid[] = "030000005e0400008e02000014010000";

class ConfigFolder : public LauncherFolderTest {
 protected:
  void open(const char* system, const std::string& config) {
    if (!config.empty()) {
      ASSERT_TRUE(write_text("Configs/config.ini", config));
    }
    gi_ = VantraLauncherCGameInfo{};
    gi_.system_name = system;
    gi_.config_path = "Configs/config.ini";
    gi_.player_count = 8;
    gi_.assist_count = 4;
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    launcher_binds_load(m_.get(), gi_.config_path, nullptr);
  }
  std::string config() { return read_text("Configs/config.ini"); }
  VantraLauncherCGameInfo gi_;
  std::unique_ptr<LauncherModel> m_;
};

using Hotkeys = ConfigFolder;

TEST_F(Hotkeys, TheTextIsModifiersInAFixedOrderThenTheKeyName) {
  open("SUPER NINTENDO", "[KeyMap]\nFullscreen = Alt+Return\n");
  struct Case {
    unsigned index;
    int key;
    unsigned mods;
    const char* key_name;
    const char* text;
  } cases[] = {
      {9, SDLK_f, KMOD_LCTRL | KMOD_RSHIFT, "DisplayPerf", "Ctrl+Shift+F"},
      {9, SDLK_f, KMOD_RALT | KMOD_LCTRL | KMOD_GUI | KMOD_NUM, "DisplayPerf", "Ctrl+Alt+F"},
      {7, SDLK_KP_PLUS, 0, "VolumeUp", "Keypad +"},
      {0, 0, KMOD_SHIFT, "Fullscreen", "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), c.index, c.key, c.mods), 1);
    EXPECT_THAT(config(), HasSubstr(std::string(c.key_name) + " = " + c.text + "\n"));
    EXPECT_STREQ(m_->hotkey_labels[c.index], std::strcmp(c.text, "None") == 0 ? "(unbound)" : c.text);
  }
  // Two hotkeys may hold one chord; neither is cleared.
  launcher_binds_set_hotkey(m_.get(), 1, SDLK_F5, 0);
  launcher_binds_set_hotkey(m_.get(), 2, SDLK_F5, 0);
  EXPECT_THAT(config(), HasSubstr("Reset = F5\n"));
  EXPECT_THAT(config(), HasSubstr("Pause = F5\n"));
  EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), 26, SDLK_a, 0), 0);
}

// ',' separates bindings and '#' starts a comment in the host's [KeyMap]:
// such a key would be read as unbound, so it is not written at all.
TEST_F(Hotkeys, KeysConfigIniCannotCarryAreRefused) {
  open("SUPER NINTENDO", "[KeyMap]\nReset = Ctrl+R\n");
  const std::string before = config();
  for (int key : {int(SDLK_COMMA), int(SDLK_HASH), int(SDLK_KP_COMMA), int(SDLK_KP_HASH)}) {
    SCOPED_TRACE(SDL_GetKeyName(key));
    EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), 1, key, KMOD_CTRL), 0);
    EXPECT_EQ(config(), before);
    EXPECT_STREQ(m_->hotkey_labels[1], "Ctrl+R");
  }
  EXPECT_FALSE(launcher_hotkey_name_storable(","));
  EXPECT_TRUE(launcher_hotkey_name_storable("Keypad +"));
}

// A hotkey config.ini cannot take now (another program kept it busy) is
// said on the page, and the hotkey stays as the file has it.
TEST_F(Hotkeys, AHotkeyThatCannotBeSavedIsSaid) {
  open("SUPER NINTENDO", "[KeyMap]\nReset = Ctrl+R\n");
  const std::string before = config();
  std::optional<SettingsWriteLock> other;
  other.emplace("Configs/config.ini");
  ASSERT_TRUE(other->held());
  SettingsWriteLockSetTriesForTest(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), 1, SDLK_F7, 0), -1);
  testing::internal::GetCapturedStderr();
  SettingsWriteLockSetTriesForTest(0);
  other.reset();
  EXPECT_STREQ(m_->hk_notice, "Hotkey not saved: another program kept it busy.");
  EXPECT_STREQ(m_->hotkey_labels[1], "Ctrl+R");
  EXPECT_EQ(config(), before);
  EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), 1, SDLK_F7, 0), 1);
  EXPECT_THAT(config(), HasSubstr("Reset = F7\n"));
}

TEST_F(Hotkeys, LabelsComeFromKeyMap) {
  open("SUPER NINTENDO",
       "[KeyMap]\nfullscreen = none\nReset = Ctrl+F # comment\n  PauseDimmed   =   (Unbound)  \n"
       "Load = F1, F2\nUnknown = Z\n[Other]\nTurbo = Q\n[keymap]\nTurbo = Space\n");
  EXPECT_STREQ(m_->hotkey_labels[0], "(unbound)");
  EXPECT_STREQ(m_->hotkey_labels[1], "Ctrl+F");
  EXPECT_STREQ(m_->hotkey_labels[2], "Shift+P");  // the default text
  EXPECT_STREQ(m_->hotkey_labels[3], "(unbound)");
  EXPECT_STREQ(m_->hotkey_labels[4], "Space");
  EXPECT_STREQ(m_->hotkey_labels[5], "");  // WindowBigger: no default
  EXPECT_STREQ(m_->hotkey_labels[25], "F11");
}

// The PlayStation's assist keys share four [KeyMap] keys; a value that names
// one key whole ("Keypad +") is that key, a chord or list is none.
TEST_F(Hotkeys, AssistKeysReadTheWholeValueFirst) {
  open("PLAYSTATION", "[KeyMap]\nRewind = Shift+F8\nSaveStateMenu = Keypad +\nTurbo = A, B\n");
  EXPECT_STREQ(m_->hotkey_labels[14], "Shift+F8");
  EXPECT_EQ(m_->settings.AssistKeys[0], 0);
  EXPECT_EQ(m_->settings.AssistKeys[1], SDL_SCANCODE_KP_PLUS);
  EXPECT_EQ(m_->settings.AssistKeys[2], 0);
  EXPECT_EQ(m_->settings.AssistKeys[3], 66);  // the default F9
  EXPECT_EQ(m_->assist_key_defaults[0], 65);
  launcher_binds_set_assist_key(m_.get(), 1, SDL_SCANCODE_KP_MINUS);
  EXPECT_THAT(config(), HasSubstr("SaveStateMenu = Keypad -\n"));
  launcher_binds_set_assist_key(m_.get(), 0, 0);
  EXPECT_THAT(config(), HasSubstr("Rewind = None\n"));
  EXPECT_EQ(m_->settings.AssistKeys[0], 0);
  launcher_binds_set_assist_key(m_.get(), 4, SDL_SCANCODE_A);
  EXPECT_THAT(config(), Not(HasSubstr(" = A\n")));
}

using Profiles = ConfigFolder;

TEST_F(Profiles, SaveRenameDeleteAndApply) {
  open("SUPER NINTENDO", "[Sound]\nVolume = 5\n");
  launcher_model_set_source(m_.get(), 1, 2, 4, "Pad", kGuid);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 2), 0);
  launcher_binds_set_pad_button(m_.get(), 2, 4, 1, 2, 0);  // A to the west button
  launcher_model_set_deadzone(m_.get(), 1, 23);
  launcher_binds_save_snes_gamepad(m_.get(), 2);
  const std::string section = std::string("[Controller.") + kGuid + "]\n";
  EXPECT_THAT(config(), HasSubstr(section + "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, X, A, "
                                            "Y, X, Lb, Rb\nDeadzone = 23\nName = Pad\n"));
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 2), 1);
  launcher_binds_rename_snes_gamepad(m_.get(), 2, "Couch # pad");
  EXPECT_STREQ(m_->pad_device_name[1], "Couch # pad");
  EXPECT_THAT(config(), HasSubstr("Name = Couch # pad\nNameCustom = 1\n"));
  char name[64];
  ASSERT_EQ(snes_profile_get(kGuid, "name", name, sizeof name), 1);
  EXPECT_STREQ(name, "Couch # pad");  // profile values are read whole

  // Apply brings the profile to another player on the same controller.
  launcher_model_set_source(m_.get(), 2, 2, 6, "Gamepad", kGuid);
  launcher_model_set_deadzone(m_.get(), 2, 60);
  launcher_binds_apply_snes_pad_profile(m_.get(), 3);
  EXPECT_THAT(config(), HasSubstr("ControlsP3 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, X, A, Y, X, Lb, Rb\n"));
  EXPECT_STREQ(m_->pad_labels[2][4], "X");
  EXPECT_STREQ(m_->pad_device_name[2], "Couch # pad");
  for (int p = 0; p < 8; ++p) EXPECT_EQ(m_->settings.Deadzone[p], 23) << p;  // the one dead zone

  launcher_binds_delete_snes_gamepad(m_.get(), 2);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 2), 0);
  EXPECT_THAT(config(), HasSubstr(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"));
  EXPECT_STREQ(m_->pad_device_name[1], "Couch # pad");  // the shown name stays
  // A profile's dead zone is clamped; without one the dead zone is 10.
  launcher_ini_kv_write("Configs/config.ini", (std::string("Controller.") + kGuid).c_str(), "Deadzone", "150");
  launcher_binds_apply_snes_pad_profile(m_.get(), 2);
  EXPECT_EQ(m_->settings.Deadzone[0], 100);
  launcher_ini_kv_write("Configs/config.ini", (std::string("Controller.") + kGuid).c_str(), "Deadzone", "");
  launcher_binds_apply_snes_pad_profile(m_.get(), 2);
  EXPECT_EQ(m_->settings.Deadzone[0], 10);
}

TEST_F(Profiles, OnlyTheSnesProfileAndKnownControllers) {
  open("SUPER NINTENDO", "");
  const std::string before = file_exists("Configs/config.ini") ? config() : "";
  launcher_binds_save_snes_gamepad(m_.get(), 1);  // keyboard player: no GUID
  launcher_binds_rename_snes_gamepad(m_.get(), 1, "x");
  launcher_binds_delete_snes_gamepad(m_.get(), 1);
  launcher_binds_save_snes_gamepad(m_.get(), 9);
  EXPECT_EQ(file_exists("Configs/config.ini") ? config() : "", before);
  open("NINTENDO 64", "");
  launcher_model_set_source(m_.get(), 0, 2, 4, "Pad", kGuid);
  launcher_binds_save_snes_gamepad(m_.get(), 1);
  EXPECT_EQ(file_exists("Configs/config.ini") ? config() : "", before);
}

LauncherPad pad(uint32_t id, const char* name, const char* guid) {
  LauncherPad p{};
  p.id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

TEST_F(Profiles, ConnectedPadsFindTheirPlayers) {
  open("SUPER NINTENDO", std::string("[Controller.") + kGuid + "]\nName = Living Room\nDeadzone = 31\n");
  // Two gamepad players of one controller, neither assigned, one such pad.
  launcher_model_set_source(m_.get(), 0, 2, 0, nullptr, kGuid);
  launcher_model_set_source(m_.get(), 1, 2, 0, nullptr, kGuid);
  LauncherPad pads[2] = {pad(9, "Xbox Pad", kGuid), pad(12, "Other", "0500000000000000")};
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
  EXPECT_EQ(m_->settings.PadSlot[0], 9);
  EXPECT_EQ(m_->pad_device_id[0], 9);
  EXPECT_EQ(m_->settings.PadSlot[1], 0);
  EXPECT_STREQ(m_->pad_device_name[0], "Living Room");
  // A gamepad player without a controller takes the first free pad, and the
  // profile of that pad comes with it.
  launcher_model_set_source(m_.get(), 2, 2, 0, nullptr, nullptr);
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
  EXPECT_STREQ(m_->settings.Guid[2], "0500000000000000");
  EXPECT_EQ(m_->settings.PadSlot[2], 12);
  EXPECT_STREQ(m_->pad_device_name[2], "Other");
  // The pad goes away: the assignment is dropped, the player keeps its GUID.
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads + 1, 1);
  EXPECT_EQ(m_->settings.PadSlot[0], 0);
  EXPECT_STREQ(m_->settings.Guid[0], kGuid);
  // No pads at all, or another profile: nothing breaks.
  launcher_binds_hydrate_snes_pad_names(m_.get(), nullptr, 3);
  m_->player_count = 0;
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
}

}  // namespace
