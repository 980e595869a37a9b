// PlayStation controllers in the real launcher window, in this process:
// virtual SDL pads are attached before the window opens and pressed from the
// frame probe, and input.ini is read back by python after the launcher ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "tests/launcher/binds_python.h"
#include "tests/launcher/virtual_pads.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// What the probe drives, one step after the other, each waiting for a state
// the launcher shows.
struct PadRun {
  VirtualPads* pads = nullptr;
  int step = 0;
  int frame_of_step = 0;
  std::string guid, named, label_after_capture, shown_unplugged, listed_unplugged;
  int players_on_pad_after_delete = -1;
  bool gave_up = false;
};
PadRun* g_run = nullptr;

void next(PadRun& r, int frame) {
  ++r.step;
  r.frame_of_step = frame;
}

void probe(int frame, LauncherModel* m, void*) {
  PadRun& r = *g_run;
  int count = 0;
  const LauncherPad* pads = launcher_backend_pads(&count);
  if (frame - r.frame_of_step > 600 && r.step < 9) {
    r.gave_up = true;  // a state never reached: end the window, the checks fail
    m->exit_action = kLauncherExitClose;
    return;
  }
  switch (r.step) {
    case 0:  // the per-frame sync gives both gamepad players the pad and names it
      if (count == 1 && m->settings.Guid[0][0] && m->settings.Guid[1][0]) {
        r.guid = m->settings.Guid[0];
        r.named = m->pad_device_name[0];
        m->config_player = 0;
        m->view = kLauncherViewController;
        launcher_model_begin_pad_capture(m, 6);  // cross
        next(r, frame);
      }
      break;
    case 1:
      r.pads->press(0, SDL_CONTROLLER_BUTTON_X, true);
      next(r, frame);
      break;
    case 2:  // the capture took the west button
      if (!m->capturing) {
        r.pads->press(0, SDL_CONTROLLER_BUTTON_X, false);
        r.label_after_capture = m->pad_labels[0][6];
        launcher_binds_rename_psx_gamepad(m, 1, "Couch Pad");
        next(r, frame);
      }
      break;
    case 3:
      r.pads->detach(0);
      next(r, frame);
      break;
    case 4:  // unplugged: still listed, "(disconnected)"
      if (count == 0) {
        char buf[128];
        r.shown_unplugged = vui::player_src_display_label(m, 0, buf);
        vui::SourceEntry e[32];
        if (vui::source_entries(m, 0, e) > 0)
          r.listed_unplugged = std::string(e[0].label) + (e[0].connected ? "" : " (disconnected)");
        next(r, frame);
      }
      break;
    case 5:  // PLAY: every gamepad player's profile is written on the way out
      m->exit_action = kLauncherExitPlay;
      next(r, frame);
      break;
    default:
      break;
  }
  (void)pads;
}

class PsxPadsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("Configs", 0777);
    setenv("ZEV_TEST_HIDDEN", "1", 1);
    setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
    unsetenv("ZEV_SCRIPT");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    vantra_launcher_set_preserve_sdl(1);
  }
  void TearDown() override {
    launcher_backend_set_frame_probe(nullptr, nullptr);
    vantra_launcher_set_preserve_sdl(0);
    if (old_[0]) {
      ASSERT_EQ(chdir(old_), 0);
    }
  }
  int run_window() {
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = "PLAYSTATION";
    gi_.title = "Test Game";
    gi_.config_path = "Configs/config.ini";
    gi_.keybinds_path = "Configs/keybinds.ini";
    gi_.player_count = 2;
    std::memset(&settings_, 0, sizeof settings_);
    settings_.Source[0] = settings_.Source[1] = 2;  // gamepad players without a controller yet
    launcher_backend_set_frame_probe(probe, nullptr);
    char out[512] = "";
    return vantra_launcher_run_window("Test", &settings_, &gi_, ".", nullptr, out, sizeof out);
  }
  ardenfall_test::TempDir dir_;
  char old_[4096] = {};
  VantraLauncherCGameInfo gi_;
  VantraLauncherCSettings settings_;
};

TEST_F(PsxPadsWindow, APadIsTrackedBoundRenamedAndRememberedUnplugged) {
  VirtualPads pads;
  ASSERT_NE(pads.attach("Virtual Stick"), 0u);
  PadRun run;
  run.pads = &pads;
  g_run = &run;
  run_window();
  g_run = nullptr;
  ASSERT_FALSE(run.gave_up) << "stopped at step " << run.step;
  ASSERT_FALSE(run.guid.empty());
  EXPECT_EQ(run.named, "Virtual Stick");
  EXPECT_EQ(run.label_after_capture, "x");
  EXPECT_EQ(run.shown_unplugged, "Couch Pad (disconnected)");
  EXPECT_EQ(run.listed_unplugged, "Couch Pad (disconnected)");
  const PyIni py("Configs/input.ini");
  const std::string section = "mapping." + run.guid;
  EXPECT_EQ(py.get("gamepads", run.guid), "Couch Pad");
  EXPECT_EQ(py.get(section, "cross"), "x");
  EXPECT_EQ(py.get(section, "name_custom"), "1");
  EXPECT_EQ(py.get("controller", "enabled"), "true");
  // The keyboard file is the PlayStation's, untouched by the pad work.
  EXPECT_EQ(PyIni("Configs/keybinds.ini").get("player1", "cross"), "X");
}

}  // namespace
