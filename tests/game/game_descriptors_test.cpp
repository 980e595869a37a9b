// The game's records and its default config.ini text.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "game/asset_cache.h"
#include "game/slide_menu.h"
#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"
#include "game/zeph_hd.h"
#include "game/zeph_state_slots.h"
#include "host/host_game_code.h"
#include "runtime/rtl_game_info.h"

namespace {

// Compares the game's host and runtime records, and the default settings text, with the values
// they are meant to hold. The settings text goes through entries, which uses trim to reduce it to
// comparable lines, so layout and comments need checks of their own. The record tests read
// constants and start no machine. Only the registration test changes shared state, the registered
// game, and it ends with none registered.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  // A text of blanks alone has no first character to keep and gives an empty string, as the value
  // of "Shader = " does.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Every "[section] key = value" of the text, in order, comments skipped.
std::vector<std::string> entries(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    // Only a # in the first column marks a comment; an indented one would come out as an entry and
    // fail the comparison.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The brackets stay in the name, so the expected lines read like the file itself.
      section = line;
      continue;
    }
    // The first = splits the line, and later ones stay in the value. Without any, eq is npos and
    // eq + 1 wraps to 0, so a stray line "abc" becomes "abc = abc" and shows up as a mismatch.
    size_t eq = line.find('=');
    out.push_back(section + " " + trim(line.substr(0, eq)) + " = " + trim(line.substr(eq + 1)));
  }
  return out;
}

TEST(GameDescriptors, DefaultConfigHoldsTheGamesSettingsInOrder) {
  const std::string pads = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";
  const std::vector<std::string> want = {
      "[General] Autosave = 0", "[General] DisableFrameDelay = 0", "[General] SkipLauncher = 0",
      "[General] RunAhead = 0",
      "[Graphics] WindowSize = Auto", "[Graphics] Fullscreen = 0", "[Graphics] WindowScale = 4",
      "[Graphics] NewRenderer = 1", "[Graphics] IgnoreAspectRatio = 0", "[Graphics] NoSpriteLimits = 1",
      "[Graphics] Mode7Enabled = 1", "[Graphics] Mode7Scale = 8", "[Graphics] Mode7Supersample = 1",
      "[Graphics] DisplayAspect = 8:7", "[Graphics] OutputMethod = OpenGL", "[Graphics] LinearFiltering = 0",
      "[Graphics] Shader = ", "[Graphics] Widescreen = 1", "[Graphics] FrameBlend = 0", "[Graphics] VSync = 1",
      "[Graphics] Renderer = opengl", "[Graphics] TripleBuffering = 1",
      "[Sound] EnableAudio = 1", "[Sound] Volume = 20", "[Sound] AudioFreq = 48000", "[Sound] AudioChannels = 2",
      "[Sound] AudioSamples = 512",
      "[KeyMap] Fullscreen = Alt+Return", "[KeyMap] Reset = Ctrl+r", "[KeyMap] Pause = Shift+p",
      "[KeyMap] PauseDimmed = p", "[KeyMap] Turbo = Tab", "[KeyMap] WindowBigger = Ctrl+Up",
      "[KeyMap] WindowSmaller = Ctrl+Down", "[KeyMap] VolumeUp = Keypad +", "[KeyMap] VolumeDown = Keypad -",
      "[KeyMap] DisplayPerf = f", "[KeyMap] ToggleRenderer = r", "[KeyMap] SaveStateMenu = None",
      "[KeyMap] Rewind = F12", "[KeyMap] SaveState1 = F5", "[KeyMap] SaveState2 = F6", "[KeyMap] SaveState3 = F7",
      "[KeyMap] LoadState1 = F9", "[KeyMap] LoadState2 = F10", "[KeyMap] LoadState3 = F11",
      "[KeyMap] Load = None,     F2,     F3,     F4,   None,   None,   None,     F8,   None,   None",
      "[KeyMap] Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10",
      "[GamepadMap] EnableGamepad1 = true", "[GamepadMap] EnableGamepad2 = false", "[GamepadMap] Controls = " + pads,
      "[GamepadMap] ControlsP2 = " + pads, "[GamepadMap] GamepadDeadzone = 3277",
      "[Netplay] PlayerName = ",
      "[Controller] SourceP1 = 2", "[Controller] SourceP2 = 0",
  };
  // Comparing whole vectors also catches a key that is moved, doubled or added, not just a changed
  // value.
  EXPECT_EQ(entries(kZephDefaultConfigIni), want);
  // The length covers what entries drops, such as comments and blank lines, so any edit of the
  // text that changes its size must update this number.
  EXPECT_EQ(strlen(kZephDefaultConfigIni), 2389u);
  const std::string text = kZephDefaultConfigIni;
  // Searching for both lines as one string ties the comment to the setting right below it.
  EXPECT_NE(text.find("# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\nVolume = 20\n"),
            std::string::npos);
  EXPECT_NE(text.find("keybinds.ini next to the executable"), std::string::npos);
  EXPECT_NE(text.find("Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R"), std::string::npos);
}

TEST(GameDescriptors, HostRecordNamesTheGame) {
  EXPECT_STREQ(kGameHost.display_name, "Ardenfall");
  EXPECT_STREQ(kGameHost.window_title, "Ardenfall (Brightwick)");
  EXPECT_STREQ(kGameHost.launcher_title, "Ardenfall - Launcher");
  EXPECT_STREQ(kGameHost.rom_file_name, "quillmoor.smc");
  EXPECT_STREQ(kGameHost.game_id, "ardenfall-usa");
  EXPECT_STREQ(kGameHost.build_version, "1.1.4");
  EXPECT_EQ(kGameHost.game_info, &kGameInfo);
  // EXPECT_EQ on char pointers compares addresses, so the record must point at this very text and
  // not at an equal copy.
  EXPECT_EQ(kGameHost.default_config_ini, kZephDefaultConfigIni);
  EXPECT_EQ(kGameHost.pad_seats, 2);
  EXPECT_EQ(kGameHost.state_menu_keys, 1);
  EXPECT_EQ(kGameHost.slot_hotkeys, 1);
  // Build settings decide the expected digests; unset they are empty.
  size_t sha = strlen(kGameHost.rom_sha256), crc = strlen(kGameHost.rom_crc32);
  // A SHA-256 digest takes 64 hex digits and a CRC-32 takes 8; an empty string is the only other
  // length accepted.
  EXPECT_TRUE(sha == 0 || sha == 64);
  EXPECT_TRUE(crc == 0 || crc == 8);
}

// Comparing addresses catches two hooks of the same signature that changed places, which the
// compiler would accept.
TEST(GameDescriptors, TheGameLayersHooks) {
  const DesktopGameDescriptor& g = kGameHost;
  EXPECT_EQ(g.after_config, &ZephSlideMenuInit);
  EXPECT_EQ(g.frame_size, &ZephPrepareFrame);
  EXPECT_EQ(g.begin_sim_frame, &ZephBeginSimFrame);
  EXPECT_EQ(g.presentation_hz, &ZephPresentationHz);
  EXPECT_EQ(g.window_base_width, &ZephWindowBaseWidth);
  EXPECT_EQ(g.window_base_height, &ZephWindowBaseHeight);
  EXPECT_EQ(g.menu_paused, &ZephMenuPaused);
  EXPECT_EQ(g.paused_tick, &ZephMenuPausedTick);
  EXPECT_EQ(g.save_slot, &ZephSaveStateSlotHook);
  EXPECT_EQ(g.load_slot, &ZephLoadStateSlotHook);
  EXPECT_EQ(g.after_snes_init, &ZephAfterSnesInit);
  EXPECT_EQ(g.mix_audio, &ZephMixUiAudio);
  EXPECT_EQ(g.native_overlay, &ZephGetNativeOverlay);
  EXPECT_EQ(g.hint_rows, &ZephHintRows);
  // The host record has no reset hook of its own; both reset entries of kGameInfo lead to
  // GameSessionReset instead.
  EXPECT_EQ(g.on_reset, nullptr);
  EXPECT_EQ(g.custom_frame, &ZephHdFrame);
  EXPECT_EQ(kGameInfo.run_frame, &GameRunOneFrame);
  EXPECT_EQ(kGameInfo.draw_ppu_frame, &GameDrawPpuFrame);
  EXPECT_EQ(kGameInfo.reset, &GameSessionReset);
  EXPECT_EQ(kGameInfo.reset_alt, &GameSessionReset);
}

// The variant keeps the names, the runtime record, the launcher setup and the slot hotkeys, but
// drops the callbacks into the game layer. A callback left in place would run this game's code
// against another program's memory.
TEST(GameDescriptors, AnotherProgramRunsWithoutTheGameLayer) {
  const DesktopGameDescriptor d = HostVariantDescriptor(kGameHost);
  EXPECT_STREQ(d.display_name, "Ardenfall");
  EXPECT_EQ(d.game_info, &kGameInfo);
  EXPECT_EQ(d.configure_launcher, kGameHost.configure_launcher);
  EXPECT_EQ(d.slot_hotkeys, 1);
  EXPECT_EQ(d.after_config, nullptr);
  EXPECT_EQ(d.frame_size, nullptr);
  EXPECT_EQ(d.begin_sim_frame, nullptr);
  EXPECT_EQ(d.presentation_hz, nullptr);
  EXPECT_EQ(d.window_base_width, nullptr);
  EXPECT_EQ(d.menu_paused, nullptr);
  EXPECT_EQ(d.paused_tick, nullptr);
  EXPECT_EQ(d.save_slot, nullptr);
  EXPECT_EQ(d.load_slot, nullptr);
  EXPECT_EQ(d.after_snes_init, nullptr);
  EXPECT_EQ(d.mix_audio, nullptr);
  EXPECT_EQ(d.hint_rows, nullptr);
  EXPECT_EQ(d.native_overlay, nullptr);
}

TEST(GameDescriptors, RegistrationKeepsTheRecord) {
  // This holds only while nothing earlier in the process has registered a game, so it must come
  // before the first RtlRegisterGame.
  EXPECT_STREQ(rtl_game_title(), "unknown");
  RtlRegisterGame(&kGameInfo);
  EXPECT_EQ(g_rtl_game_info, &kGameInfo);
  EXPECT_STREQ(rtl_game_title(), "ardenfall");
  EXPECT_STREQ(kGameInfo.save_prefix, "save");
  // Value initialization leaves the title null, which must read as "unknown" just as a missing
  // record does.
  RtlGameInfo nameless{};
  RtlRegisterGame(&nameless);
  EXPECT_STREQ(rtl_game_title(), "unknown");
  // The registry keeps the pointer it is given, so the local record has to be taken out before it
  // goes out of scope.
  RtlRegisterGame(nullptr);
  EXPECT_STREQ(rtl_game_title(), "unknown");
}

}  // namespace
