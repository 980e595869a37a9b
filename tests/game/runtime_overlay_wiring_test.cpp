// How the host offers the runtime settings overlay and the flash guard: the
// descriptor's switches (off for the game and for other programs), the
// RuntimeSettings key only for a game that offers it, the command, and what
// the descriptor's switches make of the overlay's pages and the guard once
// the overlay's module fills the host's table.
#include <SDL.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/zeph_game.h"
#include "host/desktop_game.h"
#include "host/halvard_config.h"
#include "host/host_game_code.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_runtime_overlay.h"
#include "host/renderer.h"
#include "overlay/runtime_overlay_host.h"
#include "tests/host/config_folder_fixture.h"
#include "tests/support/test_support.h"

namespace {

TEST(RuntimeOverlayWiring, TheGameAndOtherProgramsOfferNeither) {
  EXPECT_EQ(kGameHost.offer_runtime_overlay, 0);
  EXPECT_EQ(kGameHost.flash_guard_limit, 0);
  DesktopGameDescriptor offering = kGameHost;
  offering.offer_runtime_overlay = 1;
  offering.flash_guard_limit = 12;
  const DesktopGameDescriptor variant = HostVariantDescriptor(offering);
  EXPECT_EQ(variant.offer_runtime_overlay, 0);
  EXPECT_EQ(variant.flash_guard_limit, 0);
}

class RuntimeSettingsKey : public ConfigFolderTest {
 protected:
  static int Key(SDL_Keycode k, uint32_t mods = 0) { return FindCmdForSdlKey(k, mods); }
};

TEST_F(RuntimeSettingsKey, CtrlOOnlyWhenOffered) {
  // Every other default switch on: none of them takes Ctrl+O.
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  ConfigEnableSlotStateHotkeys();
  ParseText("");
  EXPECT_EQ(Key(SDLK_o, KMOD_LCTRL), 0);
  halvard_config_reset_for_test();
  ConfigUseRuntimeSettingsDefaults();
  ParseText("");
  EXPECT_EQ(Key(SDLK_o, KMOD_LCTRL), kCmdRuntimeSettings);
  EXPECT_EQ(Key(SDLK_o), 0);
  halvard_config_reset_for_test();
  ConfigUseRuntimeSettingsDefaults();
  ParseText("[KeyMap]\nRuntimeSettings = F4\n");
  EXPECT_EQ(Key(SDLK_F4), kCmdRuntimeSettings) << "a key of the player's own";
}

TEST(RuntimeOverlayWiring, TheCommandAsksOnlyWhenTheGameOffersIt) {
  DesktopGameDescriptor game = kGameHost;
  const DesktopGameDescriptor* saved = g_game;
  g_game = &game;
  g_pending_runtime_overlay = false;
  HandleCommand(kCmdRuntimeSettings, true);
  EXPECT_FALSE(g_pending_runtime_overlay);
  game.offer_runtime_overlay = 1;
  HandleCommand(kCmdRuntimeSettings, false);
  EXPECT_FALSE(g_pending_runtime_overlay) << "on the key's release";
  HandleCommand(kCmdRuntimeSettings, true);
  EXPECT_TRUE(g_pending_runtime_overlay);
  g_pending_runtime_overlay = false;
  g_game = saved;
  // Without the overlay's module connected every hook does nothing.
  HostSetRuntimeOverlayHooks(nullptr);
  const HostRuntimeOverlayHooks& hooks = HostRuntimeOverlay();
  hooks.start(&game);
  EXPECT_FALSE(hooks.offered());
  EXPECT_FALSE(hooks.is_open());
  uint32_t pixel = 0x12345678u;
  hooks.guard(&pixel, 1, 1, 4);
  hooks.draw(&pixel, 1, 1, 4);
  EXPECT_EQ(pixel, 0x12345678u);
  hooks.stop();
  const HostRuntimeOverlayHooks partial = {};
  HostSetRuntimeOverlayHooks(&partial);
  EXPECT_FALSE(HostRuntimeOverlay().offered()) << "members left out do nothing";
}

// ------------------------------------------------ the descriptor's switches

using json = nlohmann::json;

std::string text_of(const json& bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

json overlay_state() {
  static char buffer[1 << 16];
  if (!HostRuntimeOverlay().describe(buffer, sizeof buffer)) return json();
  return json::parse(buffer, nullptr, false);
}

// The rows of the open overlay as "label=value".
std::vector<std::string> rows() {
  std::vector<std::string> out;
  const json st = overlay_state();
  if (!st.is_object()) return out;
  for (const json& r : st["rows"]) out.push_back(text_of(r["label"]) + "=" + text_of(r["value"]));
  return out;
}

// The rows of section `section` (0 Display ... 3 System) of the section
// list, then of its row `folder` when that is not -1; back on the list after.
std::vector<std::string> page(int section, int folder = -1) {
  const HostRuntimeOverlayHooks& o = HostRuntimeOverlay();
  for (int i = 0; i < section; ++i) o.input(kHostOverlayDown, false);
  o.input(kHostOverlayAccept, false);
  if (folder >= 0) {
    for (int i = 0; i < folder; ++i) o.input(kHostOverlayDown, false);
    o.input(kHostOverlayAccept, false);
  }
  std::vector<std::string> shown = rows();
  o.input(kHostOverlayBack, false);
  if (folder >= 0) o.input(kHostOverlayBack, false);
  for (int i = 0; i < section; ++i) o.input(kHostOverlayUp, false);
  return shown;
}

// A black frame, then a white one: the white comes back as it was when no
// guard watches.
bool white_stays_white() {
  uint32_t frame[4 * 2];
  for (uint32_t& p : frame) p = 0xFF000000u;
  HostRuntimeOverlay().guard(frame, 4, 2, 16);
  for (uint32_t& p : frame) p = 0xFFFFFFFFu;
  HostRuntimeOverlay().guard(frame, 4, 2, 16);
  bool white = true;
  for (uint32_t p : frame) white &= p == 0xFFFFFFFFu;
  return white;
}

TEST(RuntimeOverlayWiring, TheDescriptorsSwitchesReachTheOverlayAndTheGuard) {
  struct Case {
    int overlay, launcher, guard;
    bool offered;
    std::vector<std::string> display, system;
    std::string advanced;  // the Advanced folder's one row, "" without it
  };
  const std::vector<std::string> kDisplay = {"Fullscreen=Windowed", "Window scale=3"};
  const std::vector<std::string> kDisplayAdvanced = {"Fullscreen=Windowed", "Window scale=3", "Advanced="};
  const std::vector<std::string> kSystem = {"Resume game=>", "State slot=1", "Save state=>",
                                            "Load state=>",  "Reset game=>", "Quit game=>"};
  std::vector<std::string> with_launcher = kSystem;
  with_launcher.insert(with_launcher.end() - 1, "Return to launcher=>");
  const Case kCases[] = {
      {0, 0, 0, false, {}, {}, ""},
      {0, 1, 12, false, {}, {}, ""},
      {1, 0, 0, true, kDisplay, kSystem, ""},
      {1, 1, 0, true, kDisplay, with_launcher, ""},
      {1, 0, 12, true, kDisplayAdvanced, kSystem, "Flash guard=12"},
      {1, 1, 40, true, kDisplayAdvanced, with_launcher, "Flash guard=40"},
  };
  RuntimeOverlayConnectHost();
  const int scale = g_current_window_scale;
  g_current_window_scale = 3;
  for (const Case& c : kCases) {
    SCOPED_TRACE("overlay " + std::to_string(c.overlay) + " launcher " + std::to_string(c.launcher) + " guard " +
                 std::to_string(c.guard));
    DesktopGameDescriptor game = kGameHost;
    game.offer_runtime_overlay = c.overlay;
    game.offer_ingame_launcher = c.launcher;
    game.flash_guard_limit = c.guard;
    const HostRuntimeOverlayHooks& o = HostRuntimeOverlay();
    o.start(&game);
    EXPECT_EQ(o.offered(), c.offered);
    EXPECT_EQ(white_stays_white(), c.guard == 0) << "the guard watches at the game's limit";
    o.open();
    EXPECT_EQ(o.is_open(), c.offered);
    if (c.offered) {
      const json st = overlay_state();
      ASSERT_TRUE(st.is_object());
      EXPECT_EQ(text_of(st["title"]), "Settings");
      EXPECT_EQ(text_of(st["subtitle"]), kGameHost.display_name);
      EXPECT_EQ(rows(), (std::vector<std::string>{"Display=", "Graphics=", "Audio=", "System="}));
      EXPECT_EQ(page(0), c.display);
      EXPECT_EQ(page(1), (std::vector<std::string>{std::string("Linear filter=") +
                                                    (g_config.linear_filtering ? "On" : "Off")}));
      ASSERT_EQ(page(2).size(), 2u);
      EXPECT_EQ(page(3), c.system);
      if (!c.advanced.empty()) {
        EXPECT_EQ(page(0, 2), (std::vector<std::string>{c.advanced}));
      }
      o.input(kHostOverlayMenu, false);
      EXPECT_FALSE(o.is_open()) << "the menu action closes it";
    } else {
      EXPECT_TRUE(overlay_state().is_null()) << "nothing to describe";
    }
    o.stop();
    EXPECT_FALSE(o.offered()) << "stopped";
    EXPECT_TRUE(white_stays_white()) << "and the guard gone";
  }
  g_current_window_scale = scale;
  HostSetRuntimeOverlayHooks(nullptr);
}

// The flash guard's item spans the guard's own range (0-255): a limit of
// 200 moves by one step, not down to the top of a narrower range.
TEST(RuntimeOverlayWiring, TheFlashGuardItemKeepsALimitAboveSixtyFour) {
  RuntimeOverlayConnectHost();
  DesktopGameDescriptor game = kGameHost;
  game.offer_runtime_overlay = 1;
  game.flash_guard_limit = 200;
  const HostRuntimeOverlayHooks& o = HostRuntimeOverlay();
  o.start(&game);
  o.open();
  o.input(kHostOverlayAccept, false);  // Display
  o.input(kHostOverlayDown, false);
  o.input(kHostOverlayDown, false);
  o.input(kHostOverlayAccept, false);  // Advanced
  EXPECT_EQ(rows(), (std::vector<std::string>{"Flash guard=200"}));
  o.input(kHostOverlayLeft, false);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Flash guard=196"}));
  o.input(kHostOverlayRight, false);
  o.input(kHostOverlayRight, false);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Flash guard=204"}));
  for (int i = 0; i < 20; ++i) o.input(kHostOverlayRight, false);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Flash guard=255"})) << "the guard's largest";
  o.stop();
  HostSetRuntimeOverlayHooks(nullptr);
}

// The ROM runner reads its config with the game's descriptor: Ctrl+O is the
// RuntimeSettings key when it offers the overlay and nothing else takes it.
TEST(RuntimeOverlayWiring, TheKeyIsBoundOnlyInAProgramThatOffersTheOverlay) {
  ardenfall_test::TempDir dir;
  const std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(ardenfall_test::copy_file(ardenfall_test::rom_runner_path(), exe, true));
  for (const bool offered : {false, true}) {
    ardenfall_test::ChildOptions o;
    o.cwd = dir.path();
    o.timeout_seconds = 60;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"ARDENFALL_TEST_DRIVER", "generic"},
                 {"ZOVOROROVU_RUN_FRAMES", "2"},
                 {"ZOVOROROVU_KEYMAP_DUMP", "1"}};
    if (offered) o.set_env.push_back({"ARDENFALL_TEST_OFFER_RUNTIME_OVERLAY", "1"});
    const ardenfall_test::ChildResult r =
        ardenfall_test::run_child({exe, ardenfall_test::test_rom("flash_backdrop.sfc")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string want = offered ? "[keymap] RuntimeSettings = Ctrl+O\n"
                                     : "[keymap] RuntimeSettings = (unbound among the probed keys)\n";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[keymap] OpenLauncher = (unbound among the probed keys)\n"), std::string::npos)
        << "the launcher's key stays off";
  }
}

}  // namespace

