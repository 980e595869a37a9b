// Binding capture, controller profiles and the source list with virtual SDL
// gamepads in this process: SDL's own events go through the capture, the
// launcher's poll lists the pads and the profile follows its controller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "tests/launcher/launcher_folder_fixture.h"
#include "tests/launcher/virtual_pads.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;
using testing::HasSubstr;
using testing::Not;

namespace {

class PadPages : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    g_pad_count = 0;
    s_automap_i = s_automap_player = -1;
    gi_.system_name = "SUPER NINTENDO";
    gi_.config_path = "Configs/config.ini";
    gi_.player_count = 8;
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    launcher_binds_load(m_.get(), gi_.config_path, nullptr);
  }
  void TearDown() override {
    launcher_input_shutdown();
    pads_.reset();
    SDL_Quit();
    g_pad_count = 0;
    LauncherFolderTest::TearDown();
  }
  void attach(const char* name) { ASSERT_NE(pads_->attach(name), 0u); }
  void detach(size_t index) { pads_->detach(index); }
  // One frame of the launcher's loop: events to the capture, then the poll
  // and the matching of pads to players.
  void frame() {
    SDL_GameControllerUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e)) try_capture(m_.get(), e);
    g_pad_count = launcher_input_poll(g_pads, kLauncherMaxPads, false);
    launcher_binds_hydrate_snes_pad_names(m_.get(), g_pads, g_pad_count);
  }
  void button(size_t pad, int b, bool down) {
    pads_->press(pad, b, down);
    frame();
  }
  void axis(size_t pad, int a, int v) {
    pads_->axis(pad, a, v);
    frame();
  }
  std::string line(const char* key) {
    const std::string text = read_text("Configs/config.ini");
    const size_t at = text.find(std::string("\n") + key + " = ");
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  VantraLauncherCGameInfo gi_{};
  std::unique_ptr<LauncherModel> m_;
  std::unique_ptr<VirtualPads> pads_ = std::make_unique<VirtualPads>();
};

TEST_F(PadPages, CaptureBindsThePadsButtonsAndTriggers) {
  attach("Virtual Pad");
  frame();
  ASSERT_EQ(g_pad_count, 1);
  const std::string guid = g_pads[0].guid;
  SourceEntry e[32];
  ASSERT_EQ(source_entries(m_.get(), 2, e), 1);  // the card lists it
  EXPECT_STREQ(e[0].label, "Virtual Pad");
  EXPECT_EQ(e[0].id, int(g_pads[0].id));

  // A press during a keyboard capture of a keyboard player.
  m_->config_player = 2;
  launcher_model_set_source(m_.get(), 2, 1, 0, nullptr, nullptr);
  launcher_model_begin_capture(m_.get(), 10);
  button(0, SDL_CONTROLLER_BUTTON_A, true);
  button(0, SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(line("ControlsP3"), "ControlsP3 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, A, B, A, Y, X, Lb, Rb");
  EXPECT_EQ(m_->settings.Source[2], 2);
  EXPECT_EQ(m_->settings.PadSlot[2], int(g_pads[0].id));
  EXPECT_EQ(std::string(m_->settings.Guid[2]), guid);
  EXPECT_FALSE(m_->capturing);

  // A trigger past 20000 binds L2; a stick at 15000 binds nothing.
  launcher_model_begin_pad_capture(m_.get(), 9);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, 15000);
  EXPECT_TRUE(m_->capturing);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, 0);
  axis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 25000);
  EXPECT_FALSE(m_->capturing);
  EXPECT_STREQ(m_->pad_labels[2][9], "L2");
  axis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);

  // The assist chord: Select alone waits; Select held with A is the chord.
  m_->assist_count = 1;
  launcher_model_begin_assist_capture(m_.get(), 0, true);
  button(0, SDL_CONTROLLER_BUTTON_BACK, true);
  EXPECT_TRUE(m_->capturing);
  button(0, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_FALSE(m_->capturing);
  EXPECT_EQ(m_->settings.AssistButtons[0], 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_A));
}

TEST_F(PadPages, AProfileFollowsItsController) {
  attach("Virtual Pad");
  frame();
  const std::string guid = g_pads[0].guid;
  launcher_model_set_source(m_.get(), 2, 2, int(g_pads[0].id), g_pads[0].name, g_pads[0].guid);
  launcher_binds_set_pad_button(m_.get(), 3, 4, 1, SDL_CONTROLLER_BUTTON_X, 0);  // SNES A to the west button
  launcher_model_set_deadzone(m_.get(), 2, 33);
  launcher_binds_save_snes_gamepad(m_.get(), 3);
  launcher_binds_rename_snes_gamepad(m_.get(), 3, "Couch");
  const std::string section = "[Controller." + guid + "]\n";
  const std::string saved = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, X, A, Y, X, Lb, Rb";
  EXPECT_THAT(read_text("Configs/config.ini"),
              HasSubstr(section + "Controls = " + saved + "\nDeadzone = 33\nName = Couch\nNameCustom = 1\n"));

  // Unplugged: the player keeps the controller and shows it disconnected.
  detach(0);
  frame();
  EXPECT_EQ(m_->settings.PadSlot[2], 0);
  char buf[128];
  EXPECT_STREQ(player_src_display_label(m_.get(), 2, buf), "Couch (disconnected)");
  EXPECT_STREQ(player_src_display_label(m_.get(), 1, buf), "None");

  // Another session: mapping and dead zone back to defaults, the player on
  // "a pad" without a controller yet. Plugging it in brings its profile back.
  launcher_binds_reset_player(m_.get(), 3);
  launcher_model_set_deadzone(m_.get(), 2, 10);
  launcher_model_set_source(m_.get(), 2, 2, 0, nullptr, nullptr);
  attach("Virtual Pad");
  frame();
  EXPECT_EQ(m_->settings.PadSlot[2], int(g_pads[0].id));
  EXPECT_EQ(line("ControlsP3"), "ControlsP3 = " + saved);
  EXPECT_STREQ(m_->pad_labels[2][4], "X");
  EXPECT_EQ(m_->settings.Deadzone[2], 33);
  EXPECT_STREQ(m_->pad_device_name[2], "Couch");
  EXPECT_STREQ(player_src_display_label(m_.get(), 2, buf), "Couch");

  launcher_binds_delete_snes_gamepad(m_.get(), 3);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 3), 0);
  EXPECT_THAT(read_text("Configs/config.ini"),
              HasSubstr(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"));
}

TEST_F(PadPages, PadsOfOneKindAreNumbered) {
  attach("Twin Pad");
  attach("Twin Pad");
  frame();
  ASSERT_EQ(g_pad_count, 2);
  ASSERT_STREQ(g_pads[0].guid, g_pads[1].guid);
  SourceEntry e[32];
  ASSERT_EQ(source_entries(m_.get(), 0, e), 2);
  EXPECT_STREQ(e[0].label, "Twin Pad");
  EXPECT_STREQ(e[1].label, "Twin Pad (2)");
  // The second one keeps its own id through the matching of pads.
  launcher_model_set_source(m_.get(), 0, 2, e[1].id, e[1].label, e[1].guid);
  frame();
  EXPECT_EQ(m_->settings.PadSlot[0], e[1].id);
  EXPECT_EQ(m_->pad_device_id[0], e[1].id);
  EXPECT_TRUE(player_pad_is_live(m_.get(), 0));
}

}  // namespace
