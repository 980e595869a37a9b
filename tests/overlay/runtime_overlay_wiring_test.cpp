// How the host offers the runtime settings overlay and the flash guard: the
// descriptor's switches (off for the game and for other programs), the
// RuntimeSettings key only for a game that offers it, and the command.
#include <SDL.h>
#include <gtest/gtest.h>

#include "game/zeph_game.h"
#include "host/desktop_game.h"
#include "host/halvard_config.h"
#include "host/host_game_code.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_runtime_overlay.h"
#include "tests/host/config_folder_fixture.h"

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

}  // namespace
