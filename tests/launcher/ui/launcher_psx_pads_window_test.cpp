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
#include <chrono>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "tests/launcher/binds_python.h"
#include "tests/launcher/virtual_pads.h"
#include "tests/support/test_support.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

// What the probe drives, one step after the other, each waiting for a state
// the launcher shows.
struct PadRun {
  VirtualPads* pads = nullptr;
  int step = 0;
  int frame_of_step = 0;
  std::chrono::steady_clock::time_point step_began = std::chrono::steady_clock::now();
  std::string guid, named, label_after_capture, shown_unplugged, listed_unplugged;
  int players_on_pad_after_delete = -1;
  bool focus_moved = false;
  bool gave_up = false;
};
PadRun* g_run = nullptr;

// Gives the keyboard focus to no window of the display, from a connection of
// its own: SDL then sees its window lose the focus.
bool move_focus_away() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

void next(PadRun& r, int frame) {
  ++r.step;
  r.frame_of_step = frame;
  r.step_began = std::chrono::steady_clock::now();
}

void probe(int frame, LauncherModel* m, void*) {
  PadRun& r = *g_run;
  int count = 0;
  const LauncherPad* pads = launcher_backend_pads(&count);
  // A loaded machine can take long over a step; only a state never reached
  // in a minute of wall time ends the run.
  if (std::chrono::steady_clock::now() - r.step_began > std::chrono::seconds(60) && r.step < 9) {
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
    case 1:  // another window takes the keyboard focus, as one shown beside the launcher does
      r.focus_moved = move_focus_away();
      next(r, frame);
      break;
    case 2:  // pressed while the launcher's window has no focus
      if (!SDL_GetKeyboardFocus()) {
        r.pads->press(0, SDL_CONTROLLER_BUTTON_X, true);
        next(r, frame);
      }
      break;
    case 3:  // the capture took the west button
      if (!m->capturing) {
        r.pads->press(0, SDL_CONTROLLER_BUTTON_X, false);
        r.label_after_capture = m->pad_labels[0][6];
        launcher_binds_rename_psx_gamepad(m, 1, "Couch Pad");
        next(r, frame);
      }
      break;
    case 4:
      r.pads->detach(0);
      next(r, frame);
      break;
    case 5:  // unplugged: still listed, "(disconnected)"
      if (count == 0) {
        char buf[128];
        r.shown_unplugged = vui::player_src_display_label(m, 0, buf);
        vui::SourceEntry e[32];
        if (vui::source_entries(m, 0, e) > 0)
          r.listed_unplugged = std::string(e[0].label) + (e[0].connected ? "" : " (disconnected)");
        next(r, frame);
      }
      break;
    case 6:  // PLAY: every gamepad player's profile is written on the way out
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
    launcher_ui_install();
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
  int run_window(const char* system = "PLAYSTATION", const char* keybinds = "Configs/keybinds.ini",
                 LauncherFrameProbe with = probe) {
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = system;
    gi_.title = "Test Game";
    gi_.config_path = "Configs/config.ini";
    gi_.keybinds_path = keybinds;
    gi_.player_count = 2;
    std::memset(&settings_, 0, sizeof settings_);
    settings_.Source[0] = settings_.Source[1] = 2;  // gamepad players without a controller yet
    launcher_backend_set_frame_probe(with, nullptr);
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
  ASSERT_TRUE(run.focus_moved);
  ASSERT_EQ(run.step, 7) << "the window closed before the run's end";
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

// The N64 source card's buttons, pressed by the UI script: the probe puts
// player 1 on the pad and keeps a copy of input.ini after each button.
struct CardRun {
  std::string guid;
  bool saved = false, renamed = false, deleted = false;
};
CardRun* g_card = nullptr;

void card_probe(int, LauncherModel* m, void*) {
  CardRun& c = *g_card;
  int count = 0;
  const LauncherPad* pads = launcher_backend_pads(&count);
  if (c.guid.empty() && count == 1) {
    launcher_model_set_source(m, 0, 2, int(pads[0].id), pads[0].name, pads[0].guid);
    m->config_player = 0;
    c.guid = pads[0].guid;
  }
  if (c.guid.empty()) return;
  const std::string now = read_text("Configs/input.ini");
  if (!c.saved && now.find("[mapping." + c.guid + "]") != std::string::npos) {
    c.saved = write_text("saved.ini", now);
  } else if (c.saved && !c.renamed && std::strcmp(m->pad_device_name[0], "Couch") == 0) {
    c.renamed = write_text("renamed.ini", now);
  } else if (c.renamed && !c.deleted && m->settings.Source[0] == 1) {
    c.deleted = write_text("deleted.ini", now);
    m->exit_action = kLauncherExitClose;  // the run has seen all it waits for
  }
}

TEST_F(PsxPadsWindow, N64SourceCardSavesRenamesAndDeletesTheGamepad) {
  VirtualPads pads;
  ASSERT_NE(pads.attach("Virtual Stick"), 0u);
  CardRun card;
  g_card = &card;
  launcher_debug_reset_for_test();
  setenv("ZEV_SCRIPT",
         "view:controller;press:profile_save;wait-text:Input Profile Saved!;press:profile_rename;wait-item:rename_ok;"
         "text:Couch;press:rename_ok;press:profile_delete;wait-close",
         1);
  run_window("NINTENDO 64", "Configs/input.cfg", card_probe);
  unsetenv("ZEV_SCRIPT");
  g_card = nullptr;
  EXPECT_STREQ(launcher_debug_failure(), "");
  ASSERT_FALSE(card.guid.empty());
  ASSERT_TRUE(card.saved && card.renamed && card.deleted) << card.saved << card.renamed << card.deleted;
  const std::string section = "mapping." + card.guid;
  {
    const PyIni py("saved.ini");
    EXPECT_EQ(py.get("gamepads", card.guid), "Virtual Stick");
    EXPECT_EQ(py.get(section, "name_custom"), "0");
    EXPECT_EQ(py.get(section, "z"), "lefttrigger+");
  }
  {
    const PyIni py("renamed.ini");
    EXPECT_EQ(py.get("gamepads", card.guid), "Couch");  // typing replaces the selected name
    EXPECT_EQ(py.get(section, "name_custom"), "1");
  }
  EXPECT_EQ(PyIni("deleted.ini").get(section, "name_custom"), "<missing>");
}

}  // namespace
