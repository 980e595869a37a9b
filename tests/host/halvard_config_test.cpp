// config.ini reader, key maps and writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/util.h"
#include "host/halvard_config.h"
#include "tests/host/config_folder_fixture.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;
using namespace std::string_literals;

namespace {

// Each case runs in a fresh folder holding Configs/.
class ConfigTest : public ConfigFolderTest {
 protected:
  // A failed write is recorded as a fatal failure but returns from this helper alone, so the
  // calling test runs on to its own checks.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_text(dir_.file(name), text));
  }
  // Parses the text as Configs/config.ini; returns what went to stderr.
  std::string Parse(const std::string& text) { return ParseText(text); }
  // The result is the command number, or 0 when no binding fits the key together with exactly
  // these modifiers.
  static int Key(SDL_Keycode k, uint32_t mods = 0) { return FindCmdForSdlKey(k, mods); }
};

TEST_F(ConfigTest, MissingFileGivesDefaults) {
  testing::internal::CaptureStderr();
  // A null path stands for Configs/config.ini, as the warning below shows. The missing file is not
  // an error: the load defaults checked here take effect, bindings included.
  ParseConfigFile(nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Warning: Unable to read config file Configs/config.ini"));
  const HostConfig& c = g_config;
  EXPECT_EQ(c.audio_freq, 32040);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.mode7_scale, 8);
  EXPECT_EQ(c.mode7_supersample, 1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.rewind_interval, 6);
  // Seats count from 0 in these arrays and from 1 in the file, so EnableGamepad1 is index 0 and
  // SourceP2 is input_source[1].
  EXPECT_TRUE(c.enable_gamepad[0]);
  EXPECT_TRUE(c.enable_gamepad[1]);
  EXPECT_FALSE(c.enable_gamepad[2]);
  EXPECT_EQ(c.input_source[0], kInputSourceKeyboard);
  EXPECT_EQ(c.input_source[1], kInputSourceNone);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.keymap_flags, 1);  // player 1's Up has its default key
  EXPECT_EQ(Key(SDLK_F1), kCmdLoad);
  // Either side of a modifier fits: left Shift here and right Shift in the next check both reach
  // Save. Slots count from 0, so F10 gives kCmdSave + 9.
  EXPECT_EQ(Key(SDLK_F1, KMOD_LSHIFT), kCmdSave);
  EXPECT_EQ(Key(SDLK_F10, KMOD_RSHIFT), kCmdSave + 9);
  EXPECT_EQ(Key(SDLK_RETURN, KMOD_LALT), kCmdFullscreen);
  EXPECT_EQ(Key(SDLK_RETURN), kCmdControls + 5);  // Start
  EXPECT_EQ(Key(SDLK_RSHIFT, KMOD_RSHIFT), kCmdControls + 4);  // Select, its own modifier ignored
  EXPECT_EQ(Key(SDLK_r, KMOD_LCTRL), kCmdReset);
  EXPECT_EQ(Key(SDLK_r), kCmdToggleRenderer);
  EXPECT_EQ(Key(SDLK_r, KMOD_LCTRL | KMOD_LSHIFT), 0);  // modifiers match exactly
  EXPECT_EQ(Key(SDLK_KP_PLUS), kCmdVolumeUp);
  EXPECT_EQ(Key(SDLK_F11), kCmdSaveStateMenu);
  EXPECT_EQ(Key(SDLK_F12), kCmdRewind);
  EXPECT_EQ(Key(SDLK_F1 | 0x10000), 0);  // bits outside the key code
  // Default pad controls: SNES A on the east button (B), B on south (A).
  EXPECT_EQ(FindCmdForGamepadButton(1, 1u << 1), kCmdControls + 6);
  EXPECT_EQ(FindCmdForGamepadButton(0, 1u << 0), kCmdControls + 7);
  // The first argument is seat * 17 + button with seats from 0, while the mask holds plain button
  // bits without the seat. 17 + 10 is therefore button 10 on the second pad, and its mask is still
  // 1 << 10.
  EXPECT_EQ(FindCmdForGamepadButton(17 + 10, 1u << 10), kCmdControlsP2 + 11);
  EXPECT_EQ(FindCmdForGamepadButton(2 * 17 + 10, 1u << 10), 0);  // seat 3 not in use
}

TEST_F(ConfigTest, BuiltInTextParsesCleanly) {
  EXPECT_EQ(Parse(kDefaultConfigIniContent), "");
  const HostConfig& c = g_config;
  // The built-in text asks for 48000 where a missing file leaves 32040, so this shows that the
  // text was read and not just the load defaults.
  EXPECT_EQ(c.audio_freq, 48000);
  EXPECT_EQ(c.window_scale, 3);
  // Width 0 is how an automatic window size is held; the text says WindowSize = Auto.
  EXPECT_EQ(c.window_width, 0);
  EXPECT_TRUE(c.new_renderer);
  EXPECT_TRUE(c.no_sprite_limits);
  EXPECT_EQ(Key(SDLK_UP, KMOD_LCTRL), kCmdWindowBigger);
  EXPECT_EQ(Key(SDLK_F10), kCmdLoad + 9);
  EXPECT_EQ(Key(SDLK_F10, KMOD_LSHIFT), kCmdSave + 9);
  EXPECT_EQ(Key(SDLK_KP_MINUS), kCmdVolumeDown);
  EXPECT_EQ(FindCmdForGamepadButton(11, 1u << 11), kCmdControls);
  EXPECT_FALSE(ConfigKeyMapMigrated());
}

TEST_F(ConfigTest, SectionHeaders) {
  // Section names are matched without regard to case. An unknown section is reported once, at its
  // header, and its keys are dropped without a word. [Controller.<id>] is accepted with whatever
  // it holds, while [Features] is known and so reports its unknown key by line.
  std::string err = Parse(
      "[graphics]\nWidescreen = 1\n"
      "[Controller.0300abcd]\nAnything = goes\n"
      "[Mystery]\nFoo = 1\nBar = 2\n"
      "[SOUND]\nVolume = 40\n"
      "[Features]\nSomething = 1\n");
  EXPECT_TRUE(g_config.widescreen);
  EXPECT_EQ(g_config.volume, 40);
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:5: Invalid .ini section [Mystery]"));
  EXPECT_THAT(err, Not(HasSubstr("Foo")));
  EXPECT_THAT(err, Not(HasSubstr("Anything")));
  EXPECT_THAT(err, HasSubstr(":11: Can't parse 'Something'"));
}

TEST_F(ConfigTest, LineErrorsAreReportedAndSkipped) {
  // Comment and blank lines are skipped but still counted, which puts the line without '=' at 5. A
  // comment after a value is cut off before the number is read.
  std::string err = Parse("Orphan = 1\n[Sound]\n  # comment\n\nno equals\nVolume = 30 # trailing\n");
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:1: Expecting [section]"));
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:5: Expecting 'key=value'"));
  EXPECT_EQ(g_config.volume, 30);
}

TEST_F(ConfigTest, ValueForms) {
  struct Case {
    const char* text;
    // Tells whether the text passes without "Can't parse"; it does not say that the value was
    // used. Several accepted rows name keys that have no effect here.
    bool parsable;
  };
  // Sections differ in how strict they are: an unknown key is reported in [Graphics] and [Netplay]
  // but passes in [Controller], [Video] and [Rewind]. SourceP12 passes too, although a value
  // outside the range for SourceP1 is refused.
  const Case cases[] = {
      {"[Graphics]\nWindowSize = 800x600\n", true}, {"[Graphics]\nWindowSize = auto\n", true},
      {"[Graphics]\nMode7Scale = 65\n", false},      {"[Graphics]\nMode7Scale = 0\n", false},
      {"[Graphics]\nMode7Supersample = 5\n", false}, {"[Graphics]\nMode7Scale = 1x\n", false},
      {"[Graphics]\nVSync = 3\n", false},            {"[Graphics]\nDisplayAspect = 16:9\n", false},
      {"[Graphics]\nNewRenderer = maybe\n", false},  {"[Graphics]\nUnknownKey = 1\n", false},
      {"[GamepadMap]\nEnableGamepad9 = 1\n", false}, {"[Controller]\nSourceP1 = 3\n", false},
      {"[Controller]\nSourceP1 = -1\n", false},      {"[Controller]\nSourceP12 = 1\n", true},
      {"[Controller]\nWhatever = 1\n", true},        {"[Video]\nWhatever = 1\n", true},
      {"[Rewind]\nWhatever = 1\n", true},            {"[Diagnostics]\nCoverageCapture = sure\n", false},
      {"[Netplay]\nOther = 1\n", false},             {"[Graphics]\nWindowSize = 800\n", false},
      // The launcher's keys that the host keeps but does not read.
      {"[GamepadMap]\nDeadzone = 25\n", true},      {"[GamepadMap]\nDeadzoneP2 = 7\n", true},
      {"[Sound]\nMsu1Enabled = 1\n", true},         {"[Sound]\nMsu1Dir = msu/a b\n", true},
      // Renderer ids: 31 characters at most, a longer one is refused.
      {"[Graphics]\nRenderer = abcdefghijklmnopqrstuvwxyz01234\n", true},
      {"[Graphics]\nRenderer = abcdefghijklmnopqrstuvwxyz012345\n", false},
      {"[Video]\nRenderer = abcdefghijklmnopqrstuvwxyz012345\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The settings are global, so each row starts from a reset and nothing from the row before can
    // affect it.
    halvard_config_reset_for_test();
    std::string err = Parse(c.text);
    EXPECT_EQ(err.find("Can't parse") != std::string::npos, !c.parsable) << err;
  }
}

TEST_F(ConfigTest, ValuesLand) {
  std::string err = Parse(
      "[Graphics]\nWindowSize = 800x600\nMode7Scale = 65\nMode7Supersample = 5\nVSync = adaptive\n"
      "DisplayAspect = SquarePixels\nOutputMethod = opengl\nRenderer = "
      "a-very-long-renderer-identifier-that-goes-on\nShader = shaders/crt.glslp\n"
      "Fullscreen = 2\nFrameBlend = yes\n"
      "[Sound]\nVolume = 250\nAudioFreq = 44100\n"
      "[General]\nAutosave = 7\nRunAhead = 2\nSkipLauncher = on\n"
      "[Netplay]\nPlayerName = Quinn\n"
      "[Controller]\nSourceP2 = 2\nRewindGesture = Select+R3\n"
      "[GamepadMap]\nEnableGamepad3 = true\nGamepadDeadzone = 9999\n"
      "[Video]\nLinearFilter = 1\n"
      "[Rewind]\nEnabled = no\nDepth = 30\nInterval = 3\n"
      "[Diagnostics]\nCoverageCapture = on\nExposeCoverageMod = 1\n");
  const HostConfig& c = g_config;
  EXPECT_EQ(c.window_width, 800);
  EXPECT_EQ(c.window_height, 600);
  // 65 and 5 are out of range, so both scales keep their load defaults of 8 and 1 instead of
  // moving to the nearest limit.
  EXPECT_EQ(c.mode7_scale, 8);
  EXPECT_EQ(c.mode7_supersample, 1);
  EXPECT_EQ(c.vsync, 2);
  EXPECT_EQ(c.display_aspect, 1);
  EXPECT_EQ(c.output_method, kOutputMethodOpenGL);
  EXPECT_STREQ(c.renderer, "");  // too long: refused whole (auto), not cut into another id
  EXPECT_THAT(err, HasSubstr("Can't parse 'Renderer'"));
  ASSERT_NE(c.shader, nullptr);
  EXPECT_STREQ(c.shader, "shaders/crt.glslp");
  EXPECT_EQ(c.fullscreen, 2);
  EXPECT_TRUE(c.frame_blend);
  // 250 ends as 100, which is also the load default, so this holds whether the reader caps the
  // value or refuses it.
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.audio_freq, 44100);
  // A switch takes numbers other than 0 and 1: Autosave = 7 turns it on.
  EXPECT_TRUE(c.autosave);
  EXPECT_EQ(c.run_ahead, 2);
  EXPECT_TRUE(c.skip_launcher);
  EXPECT_STREQ(c.player_name, "Quinn");
  EXPECT_EQ(c.input_source[1], kInputSourceGamepad);
  EXPECT_TRUE(ConfigHasPlayerSource(1));
  // This asks whether the settings named a source for the player, not whether there is one: player
  // 1 still has the default keyboard but was not named. An index past the seats, such as 8, gives
  // false.
  EXPECT_FALSE(ConfigHasPlayerSource(0));
  EXPECT_FALSE(ConfigHasPlayerSource(8));
  EXPECT_STREQ(c.rewind_gesture, "Select+R3");
  EXPECT_TRUE(c.enable_gamepad[2]);
  EXPECT_EQ(c.gamepad_deadzone, 9999);
  // Only the exact old default counts as a migration. 9999 is one below 10000 and is kept as the
  // player's own choice.
  EXPECT_FALSE(ConfigDeadzoneMigrated());
  // LinearFilter in [Video] sets the same field that the writer saves as LinearFiltering in
  // [Graphics].
  EXPECT_TRUE(c.linear_filtering);
  EXPECT_FALSE(c.rewind_enabled);
  EXPECT_EQ(c.rewind_depth, 30);
  EXPECT_EQ(c.rewind_interval, 3);
  // The field has three states: -1 when no line sets it, as in MissingFileGivesDefaults, and 1 for
  // "on".
  EXPECT_EQ(c.coverage_capture, 1);
  EXPECT_TRUE(c.expose_coverage_mod);
  EXPECT_THAT(err, HasSubstr("Can't parse 'Mode7Scale'"));
}

// The whole number is the rate; one outside 11025..48000 plays at 48000,
// never at a value cut to the host's 16 bits.
TEST_F(ConfigTest, AudioFreqIsTheWholeNumberInRange) {
  // 96000 is the telling row: cut to 16 bits it becomes 96000 - 65536 = 30464, which lies inside
  // the range and would pass a check made after the cut. 11024 and 11025 pin the lower edge.
  const struct {
    const char* value;
    int rate;
  } cases[] = {{"44100", 44100}, {"11025", 11025}, {"48000", 48000}, {"96000", 48000},  {"11024", 48000},
               {"65536", 48000}, {"-1", 48000},    {"abc", 48000},   {"22050 # x", 22050}, {"32040", 32040}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    halvard_config_reset_for_test();
    std::string err = Parse(std::string("[Sound]\nAudioFreq = ") + c.value + "\n");
    EXPECT_EQ(g_config.audio_freq, c.rate);
    // A bad rate is replaced without a warning, even "abc". The replacement is 48000, not the
    // 32040 that stands when the key is absent.
    EXPECT_THAT(err, Not(HasSubstr("Can't parse")));
  }
}

TEST_F(ConfigTest, VsyncWordsAndEmptyShader) {
  Parse("[Graphics]\nVSync = yes\nShader =\n");
  EXPECT_EQ(g_config.vsync, 1);
  // An empty value gives a null pointer, not an empty string, so code that uses the shader path
  // has to test for null.
  EXPECT_EQ(g_config.shader, nullptr);
  halvard_config_reset_for_test();
  // Vsync is also taken from [Video], and neither key names nor words such as OFF and Auto depend
  // on case.
  Parse("[Graphics]\nWindowSize = Auto\n[Video]\nVsync = OFF\n");
  EXPECT_EQ(g_config.vsync, 0);
  EXPECT_EQ(g_config.window_width, 0);
  EXPECT_EQ(g_config.window_height, 0);
}

TEST_F(ConfigTest, DeadzoneMigration) {
  Parse("[GamepadMap]\nGamepadDeadzone = 10000\n");
  // 10000 is the old default, so it is replaced by 3277 and the flag is set; the writer tests show
  // the new number going back to the file.
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  EXPECT_TRUE(ConfigDeadzoneMigrated());
}

TEST_F(ConfigTest, KeyMapBindings) {
  std::string err = Parse(
      "[KeyMap]\n"
      "Load = None, F2\n"
      "Fullscreen = Alt+Return, F11\n"
      "Rewind = F1\n"
      "Turbo = ctrl+SHIFT+t\n"
      "Null = Tab\n"
      "Pause = NoSuchKey\n"
      "Screenshot = F2\n"
      "Reset = (unbound)\n");
  EXPECT_EQ(Key(SDLK_F1), kCmdRewind);  // the slot yields to Rewind, silently
  // None still takes a position in the list, so F2 is the second name and loads slot 2, kCmdLoad +
  // 1. Screenshot asks for F2 later and is turned down as a duplicate: the first binding stays.
  EXPECT_EQ(Key(SDLK_F2), kCmdLoad + 1);
  EXPECT_EQ(Key(SDLK_F3), 0);  // Load named: no defaults for its slots
  EXPECT_EQ(Key(SDLK_F11), kCmdFullscreen);
  EXPECT_EQ(Key(SDLK_RETURN, KMOD_RALT), kCmdFullscreen);
  EXPECT_EQ(Key(SDLK_t, KMOD_LCTRL | KMOD_LSHIFT), kCmdTurbo);
  EXPECT_EQ(Key(SDLK_TAB), 0);  // Null keeps Tab from its default
  // (unbound) counts as naming the command, so Reset also loses its default of Ctrl+R.
  EXPECT_EQ(Key(SDLK_r, KMOD_LCTRL), 0);
  EXPECT_EQ(Key(SDLK_F1, KMOD_LSHIFT), kCmdSave);  // Save not named: defaults
  EXPECT_THAT(err, HasSubstr("Unknown key: 'NoSuchKey'"));
  EXPECT_THAT(err, HasSubstr("Duplicate key: 'F2'"));
  EXPECT_THAT(err, Not(HasSubstr("'F1'")));
}

TEST_F(ConfigTest, RewindWinsOverSlotWhicheverComesFirst) {
  // Between ordinary commands the first binding keeps the key and the second is reported. Rewind
  // against a Load slot is the exception: Rewind takes F1 even when it comes later, and no warning
  // is given.
  std::string err = Parse("[KeyMap]\nLoad = F1\nRewind = F1\n");
  EXPECT_EQ(Key(SDLK_F1), kCmdRewind);
  EXPECT_EQ(err, "");
}

TEST_F(ConfigTest, VolumeKeyMigration) {
  // Only the old Shift+= and Shift+- entries are swapped for the keypad keys. Other names in the
  // same list stay, so F9 still lowers the volume.
  Parse("[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-, F9\n");
  EXPECT_TRUE(ConfigKeyMapMigrated());
  EXPECT_EQ(Key(SDLK_KP_PLUS), kCmdVolumeUp);
  EXPECT_EQ(Key(SDLK_EQUALS, KMOD_LSHIFT), 0);
  EXPECT_EQ(Key(SDLK_KP_MINUS), kCmdVolumeDown);
  EXPECT_EQ(Key(SDLK_F9), kCmdVolumeDown);
}

TEST_F(ConfigTest, DefaultSwitches) {
  // The switches are set before Parse so that the key map it builds takes them into account. With
  // all three on, several commands want the same function keys, and the checks below fix who wins.
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  ConfigEnableSlotStateHotkeys();
  Parse("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8,F9,F10\n");
  EXPECT_EQ(Key(SDLK_F8), kCmdRewind);
  EXPECT_EQ(Key(SDLK_F12), kCmdLoad + 7);  // slot 8 moved from F8
  EXPECT_EQ(Key(SDLK_l, KMOD_LCTRL), kCmdOpenLauncher);
  EXPECT_EQ(Key(SDLK_F5), kCmdSaveState1);  // beats slot 5
  // LoadState1 to LoadState3 take F9 to F11 in order. Slots 9 and 10 lose their keys to the first
  // two although the file lists them for Load.
  EXPECT_EQ(Key(SDLK_F9), kCmdLoadState1);
  EXPECT_EQ(Key(SDLK_F10), kCmdLoadState2);
  // A slot-state key takes over the state menu's key, and slot 7 (moved to
  // F11) yields to LoadState3 there.
  EXPECT_EQ(Key(SDLK_F7), kCmdSaveState3);
  EXPECT_EQ(Key(SDLK_F11), kCmdLoadState3);
}

TEST_F(ConfigTest, StateMenuDefaultsAlone) {
  ConfigUseStateMenuDefaults();
  // Load is named here, and still slots 7 and 8 move from F7 and F8 to F11 and F12: the move
  // applies to keys written in the file as well as to the defaults.
  Parse("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8,F9,F10\n");
  EXPECT_EQ(Key(SDLK_F7), kCmdSaveStateMenu);
  EXPECT_EQ(Key(SDLK_F11), kCmdLoad + 6);  // slot 7 moved from F7
  halvard_config_reset_for_test();
  ConfigUseStateMenuDefaults();
  // With an empty file the same layout comes from the defaults. The switch is set again first
  // because the reset comes between the two parses.
  Parse("");
  EXPECT_EQ(Key(SDLK_F7), kCmdSaveStateMenu);
  EXPECT_EQ(Key(SDLK_F8), kCmdRewind);
  EXPECT_EQ(Key(SDLK_F11), kCmdLoad + 6);
  EXPECT_EQ(Key(SDLK_F12), kCmdLoad + 7);
  EXPECT_EQ(Key(SDLK_F9), kCmdLoad + 8);
}

TEST_F(ConfigTest, GamepadCombinations) {
  std::string err = Parse(
      "[GamepadMap]\nRewind = Back+Rb\nScreenshot = Back + Start + A\nPause = Bogus\n"
      "Turbo = Bx\nSaveStateMenu = guide\n");
  const uint32_t back = 1u << 4, rb = 1u << 10, start = 1u << 6, a = 1u << 0;
  // The first argument is the button being looked up and the mask is everything held, that button
  // included. A combination fits when its other buttons are in the mask too.
  EXPECT_EQ(FindCmdForGamepadButton(10, back | rb), kCmdRewind);
  EXPECT_EQ(FindCmdForGamepadButton(10, rb), kCmdControls + 11);  // R
  EXPECT_EQ(FindCmdForGamepadButton(0, back | start | a), kCmdScreenshot);
  // Without Start the three-button combination does not fit, so A falls back to its plain control
  // instead of doing nothing.
  EXPECT_EQ(FindCmdForGamepadButton(0, back | a), kCmdControls + 7);
  EXPECT_EQ(FindCmdForGamepadButton(5, 1u << 5), kCmdSaveStateMenu);
  // A button number outside the table gives 0 and must not be used as an index.
  EXPECT_EQ(FindCmdForGamepadButton(999, 0), 0);
  EXPECT_THAT(err, HasSubstr("Unknown gamepad button: 'Bogus'"));
  EXPECT_THAT(err, HasSubstr("Unknown gamepad button: 'Bx'"));
}

TEST_F(ConfigTest, GamepadControlsReplaceDefaultsPerSeat) {
  ConfigSetPadSeats(3);
  // Empty entries hold their place: six commas put X seventh, index 6, which is the A control. The
  // third seat has to be switched on before the parse for ControlsP3 to count.
  Parse("[GamepadMap]\nControls = , , , , , , X\nControlsP3 = DpadUp\n");
  EXPECT_EQ(FindCmdForGamepadButton(2, 1u << 2), kCmdControls + 6);  // A on X
  EXPECT_EQ(FindCmdForGamepadButton(1, 1u << 1), 0);                 // seat 1 lost its defaults
  // Seat 2 has no line of its own and keeps its defaults; a Controls line replaces those of its
  // own seat only.
  EXPECT_EQ(FindCmdForGamepadButton(17 + 1, 1u << 1), kCmdControlsP2 + 6);
  EXPECT_EQ(FindCmdForGamepadButton(2 * 17 + 11, 1u << 11), kCmdControlsP3);
  EXPECT_EQ(FindCmdForGamepadButton(2 * 17 + 12, 1u << 12), 0);
}

TEST_F(ConfigTest, TooManyGamepadBindingsAreRefusedNotFatal) {
  std::string text = "[GamepadMap]\n";
  // 80 lines of 20 names ask for 1600 bindings, all on button A, which is more than the table
  // takes.
  for (int i = 0; i < 80; i++) text += "Load = A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A\n";
  std::string err = Parse(text);
  EXPECT_THAT(err, HasSubstr("Too many joypad keys"));
  int cmd = FindCmdForGamepadButton(0, 1);
  // Which of the 20 slots wins is left open. The check is that a lookup after the overflow still
  // gives a Load command and not a stray number.
  EXPECT_GE(cmd, kCmdLoad);
  EXPECT_LT(cmd, kCmdLoad + 20);
}

TEST_F(ConfigTest, IncludesResolveAgainstTheIncludingFile) {
  mkdir("Configs/more", 0755);
  // deeper.ini is named without a folder and is found in Configs/more, beside the file that
  // includes it. The quotes in config.ini let the name hold a space.
  Write("Configs/more/with space.ini", "[Sound]\nVolume = 20\n!include deeper.ini\n");
  Write("Configs/more/deeper.ini", "[Graphics]\nWidescreen = 1\n");
  std::string err = Parse(
      "[Graphics]\n!include \"more/with space.ini\"\nFullscreen = 1\n!include missing.ini\n");
  EXPECT_EQ(g_config.volume, 20);
  EXPECT_TRUE(g_config.widescreen);
  EXPECT_EQ(g_config.fullscreen, 1);  // back in [Graphics] after the include
  EXPECT_THAT(err, HasSubstr("Warning: Unable to read Configs/missing.ini"));
}

TEST_F(ConfigTest, IncludeDepthIsBounded) {
  // config.ini includes inc1 ... up to inc14: depth 11 is the last one read.
  for (int i = 1; i <= 14; i++)
    Write("Configs/inc" + std::to_string(i) + ".ini",
          "[General]\nRunAhead = " + std::to_string(i) + "\n!include inc" + std::to_string(i + 1) + ".ini\n");
  std::string err = Parse("!include inc1.ini\n");
  // Each level overwrites RunAhead with its own number, so the value left at the end names the
  // deepest file that was read.
  EXPECT_EQ(g_config.run_ahead, 11);
  EXPECT_THAT(err, HasSubstr("Warning: Unable to read Configs/inc12.ini"));
  // inc12 is not opened, so the name of the file it would include does not come up.
  EXPECT_THAT(err, Not(HasSubstr("inc13")));
}

TEST_F(ConfigTest, IncludeCyclesAndFanOutAreBounded) {
  Write("Configs/a.ini", "[General]\nRunAhead = 1\n!include b.ini\n");
  // Both includes close a loop, one back to a.ini and one to config.ini. Volume stands after them
  // to show that a refused include does not end the file that holds it.
  Write("Configs/b.ini", "!include a.ini\n!include config.ini\n[Sound]\nVolume = 5\n");
  // Ten includes of a file that includes the next ten times: 10^11 reads
  // without a bound.
  for (int i = 0; i < 12; i++) {
    std::string t;
    for (int k = 0; k < 10; k++) t += "!include f" + std::to_string(i + 1) + ".ini\n";
    Write("Configs/f" + std::to_string(i) + ".ini", t);
  }
  Write("Configs/f12.ini", "[Graphics]\nWidescreen = 1\n");
  std::string err = Parse("!include a.ini\n!include f0.ini\n");
  EXPECT_EQ(g_config.run_ahead, 1);
  EXPECT_EQ(g_config.volume, 5);
  EXPECT_THAT(err, HasSubstr("include loop"));
  EXPECT_THAT(err, HasSubstr("settings files included"));
}

// One large file included many times: the bytes read through includes are
// bounded as a whole, not only per file and by the count. The kernel's own
// count of the bytes the parse read (/proc/self/io, in a child that does
// nothing else) stays within the bound; the files past it are skipped with
// the reason, and a small one after them is still read.
TEST_F(ConfigTest, BytesReadThroughIncludesAreBoundedAsAWhole) {
  std::string big = "[Sound]\nVolume = 40\n";
  // 2 + 1021 + 1 makes a comment line of 1024 bytes. The loop stops at least 4096 bytes short of
  // the limit for one file, so only the limit on the total can refuse big.ini.
  const std::string filler = "# " + std::string(1021, 'x') + "\n";
  while (big.size() + filler.size() <= kMaxSettingsFileBytes - 4096) big += filler;
  Write("Configs/big.ini", big);
  Write("Configs/small.ini", "[Sound]\nAudioFreq = 44100\n");
  std::string config;
  // For the skip warning to appear, 64 copies must pass the total of 8388608 bytes, so big.ini has
  // to be larger than about 131072 bytes. Keep that in mind when changing either limit.
  for (int i = 0; i < 64; i++) config += "!include big.ini\n";
  config += "!include small.ini\n";
  Write("Configs/config.ini", config);
  const std::string err_file = dir_.file("stderr.txt");
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // If the parse hangs, the alarm kills the child; the parent then sees no normal exit and fails
    // with a message instead of waiting forever.
    alarm(60);
    // The count covers everything the process reads, this small read of /proc/self/io included,
    // which is one reason for the 64 KiB of slack in the check below.
    auto rchar = [] {
      unsigned long long n = 0;
      FILE* io = std::fopen("/proc/self/io", "r");
      if (!io || std::fscanf(io, "rchar: %llu", &n) != 1) _exit(2);
      if (io) std::fclose(io);
      return uint64_t(n);
    };
    if (!std::freopen(err_file.c_str(), "w", stderr)) _exit(1);
    const uint64_t before = rchar();
    ParseConfigFile(nullptr);
    const uint64_t read = rchar() - before;
    // _exit does not flush stdio, so the warnings are flushed by hand before the parent reads the
    // file.
    std::fflush(stderr);
    // The child's g_config is its own copy after the fork, so the values the parent checks have to
    // travel through the pipe.
    const uint64_t out[3] = {read, uint64_t(g_config.volume), uint64_t(g_config.audio_freq)};
    // _exit rather than exit or return: the child must not run the rest of the test program or the
    // fixture's cleanup in the parent's folder.
    _exit(write(result[1], out, sizeof out) == sizeof out ? 0 : 1);
  }
  // The parent has to close its write end first. Otherwise a child that dies without writing would
  // leave the read below waiting, since the pipe would still have a writer.
  close(result[1]);
  uint64_t out[3] = {};
  // Three 8-byte values are 24 bytes, small enough for a pipe to pass in one piece, so a short
  // read means that the child did not finish.
  const bool got = read(result[0], out, sizeof out) == sizeof out;
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the parse did not finish (status " << status << "): " << read_text(err_file).substr(0, 300);
  EXPECT_LE(out[0], kMaxSettingsBytesPerRead + (64u << 10)) << "bytes read through the includes";
  // The lower bound keeps the test from passing when the includes are not read at all.
  EXPECT_GE(out[0], 2 * big.size()) << "the files within the bound are read";
  EXPECT_EQ(out[1], 40u);
  EXPECT_EQ(out[2], 44100u) << "a small file after the bound was reached";
  EXPECT_THAT(read_text(err_file), HasSubstr("Warning: Configs/big.ini skipped: Configs/config.ini and the files it "
                                             "includes hold at most 8388608 bytes in all\n"));
}

TEST_F(ConfigTest, IncludedFolderOrDeviceIsNotFatal) {
  mkdir("Configs/dev", 0755);
  // /dev/zero has no end, so a reader that opened it and read until the end would hang or run out
  // of memory.
  ASSERT_EQ(symlink("/dev/zero", "Configs/dev/zero"), 0);
  std::string err = Parse("!include .\n!include dev\n!include dev/zero\n[Sound]\nVolume = 9\n");
  EXPECT_EQ(g_config.volume, 9);
  EXPECT_THAT(err, HasSubstr("Warning: Unable to read Configs/."));
  EXPECT_THAT(err, HasSubstr("Warning: Unable to read Configs/dev\n"));
  // A link in the folder that leads out of it is refused before it is read.
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:3: Include path dev/zero refused"));
}

// An absolute include is refused even when the file is there and readable;
// only names inside the including file's folder are followed.
TEST_F(ConfigTest, AbsoluteIncludeIsRefused) {
  Write("abs.ini", "[Sound]\nVolume = 1\n");
  mkdir("Configs/sub", 0755);
  // The refusal holds in a nested file too and costs only its own line: rel.ini comes after it and
  // still sets Widescreen.
  Write("Configs/sub/inner.ini", "!include " + dir_.file("abs.ini") + "\n!include rel.ini\n");
  Write("Configs/sub/rel.ini", "[Graphics]\nWidescreen = 1\n");
  std::string err = Parse("[Sound]\nVolume = 9\n!include \"" + dir_.file("abs.ini") + "\"\n!include sub/inner.ini\n");
  EXPECT_EQ(g_config.volume, 9);
  EXPECT_TRUE(g_config.widescreen);
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:3: Include path " + dir_.file("abs.ini") +
                             " refused (an absolute name); name a file in the folder of Configs/config.ini\n"));
  EXPECT_THAT(err, HasSubstr("Configs/sub/inner.ini:1: Include path " + dir_.file("abs.ini") + " refused"));
}

// Damaged bytes cost only their own line: a NUL byte does not end the file,
// a lone CR ends a line, and the lines after them are read.
TEST_F(ConfigTest, DamagedBytesCostOnlyTheirLine) {
  // The s suffix keeps the NUL bytes: a plain literal turned into a string would stop at the first
  // one. The damaged header does not change the section, so Volume = 3 is still read under
  // [Graphics], where it means nothing.
  std::string text = "[Graphics]\nWindowScale = 4\nFull\0screen = 1\n[Sou\0nd]\nVolume = 3\n"s +
                     "[Sound]\rVolume = 44\rAudioFreq = 22050\r\n[Netplay]\nPlayerName = \xff\xfe\xc3\n" +
                     "[General]\n# " + std::string(200000, 'x') + "\nRunAhead = 2";
  std::string err = Parse(text);
  EXPECT_EQ(g_config.window_scale, 4);
  EXPECT_EQ(g_config.fullscreen, 0);
  EXPECT_EQ(g_config.volume, 44);  // not the 3 under the damaged header
  EXPECT_EQ(g_config.audio_freq, 22050);
  // Bytes that are not valid UTF-8 are kept as they are, neither refused nor replaced.
  EXPECT_STREQ(g_config.player_name, "\xff\xfe\xc3");
  // RunAhead comes after a comment of 200000 characters and has no newline behind it, so this
  // covers both a very long line and an unended last one.
  EXPECT_EQ(g_config.run_ahead, 2);
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:3: Invalid character (NUL byte); line skipped\n"));
  EXPECT_THAT(err, HasSubstr("Configs/config.ini:4: Invalid character (NUL byte); line skipped\n"));
}

// A file of damaged lines costs time in proportion to its size: sixteen
// times the lines cost about sixteen times the CPU of the small file, never
// the square. Its warnings are capped: 32 said, the rest counted.
TEST_F(ConfigTest, DamagedLinesCostLinearTimeAndFewWarnings) {
  struct Read {
    ProcessCost cost;
    std::string err;
  };
  auto read = [&](int lines) {
    std::string text = "[Sound]\n";
    for (int i = 0; i < lines; ++i) text += "Vol\0ume = 1\n"s;
    text += "Volume = 7\n";
    Write("Configs/config.ini", text);
    halvard_config_reset_for_test();
    Read r;
    testing::internal::CaptureStderr();
    // Only the parse is measured; building and writing the text stay outside, so they cannot hide
    // its growth.
    r.cost = measure_cost([] { ParseConfigFile(nullptr); });
    r.err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_config.volume, 7) << "the line after the damaged ones";
    return r;
  };
  const Read small = read(8192), big = read(131072);
  // 131072 / 8192 is 16, so linear cost gives about 16 times the time and quadratic cost 256
  // times. The limit of 32 leaves a factor of two for noise, and 0.05 s covers a small run too
  // short to time well.
  EXPECT_LT(big.cost.cpu_seconds, 32 * small.cost.cpu_seconds + 0.05)
      << "8192 damaged lines took " << small.cost.cpu_seconds << " s, 131072 took " << big.cost.cpu_seconds << " s";
  for (const Read* r : {&small, &big}) {
    const int lines = r == &small ? 8192 : 131072;
    EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 33) << r->err.substr(0, 400);
    EXPECT_THAT(r->err, HasSubstr("Configs/config.ini:2: Invalid character (NUL byte); line skipped\n"));
    EXPECT_THAT(r->err, HasSubstr("Configs/config.ini:33: Invalid character (NUL byte); line skipped\n"));
    EXPECT_THAT(r->err, Not(HasSubstr(":34:")));
    // The closing line counts what was held back: 8192 - 32 = 8160 for the small file and 131040
    // for the large one.
    EXPECT_THAT(r->err, HasSubstr("Warning: " + std::to_string(lines - 32) +
                                  " more warnings about Configs/config.ini not shown\n"));
  }
}

TEST_F(ConfigTest, LocalOverlayChangesOnlyWhatItNames) {
  Write("Configs/config.local.ini",
        "[Sound]\nVolume = 30\n[KeyMap]\nScreenshot = k\n[Controller]\nSourceP2 = 2\n");
  Parse("[Sound]\nAudioFreq = 44100\nVolume = 80\n[Graphics]\nVSync = 0\n"
        "[Controller]\nSourceP1 = 2\n");
  testing::internal::CaptureStderr();
  // Parsing a second file adds to the settings already loaded and does not start from defaults, so
  // the overlay has to come after config.ini to win.
  ParseConfigFile("Configs/config.local.ini");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_config.volume, 30);
  EXPECT_EQ(g_config.audio_freq, 44100);  // kept from config.ini, not reset to 32040
  EXPECT_EQ(g_config.vsync, 0);
  EXPECT_EQ(g_config.input_source[0], kInputSourceGamepad);
  // Player 1's source comes from config.ini and player 2's from the overlay; the record of named
  // sources gathers both.
  EXPECT_TRUE(ConfigHasPlayerSource(0));
  EXPECT_TRUE(ConfigHasPlayerSource(1));
  EXPECT_EQ(Key(SDLK_k), kCmdScreenshot);  // added on top
  EXPECT_EQ(Key(SDLK_F1), kCmdLoad);
  EXPECT_EQ(FindCmdForGamepadButton(1, 1u << 1), kCmdControls + 6);
}

TEST_F(ConfigTest, ReloadKeyAndGamepadMaps) {
  Write("Configs/config.local.ini", "[KeyMap]\nScreenshot = j\n");
  Parse("[KeyMap]\nScreenshot = h\n[GamepadMap]\nEnableGamepad1 = false\nRewind = Back+Rb\n");
  EXPECT_FALSE(g_config.enable_gamepad[0]);
  Write("Configs/config.ini",
        "[KeyMap]\nScreenshot = k\n[GamepadMap]\nEnableGamepad1 = true\nGamepadDeadzone = 5\n"
        "Screenshot = Back+Lb\n");
  ConfigReloadKeyMap(nullptr);
  // The map is built anew and not added to: h was bound by the old text alone, so it is free after
  // the reload.
  EXPECT_EQ(Key(SDLK_h), 0);
  EXPECT_EQ(Key(SDLK_k), kCmdScreenshot);
  EXPECT_EQ(Key(SDLK_j), kCmdScreenshot);  // the overlay too
  EXPECT_EQ(Key(SDLK_F1), kCmdLoad);
  ConfigReloadGamepadMap(nullptr);
  EXPECT_FALSE(g_config.enable_gamepad[0]);  // pad settings are not reloaded
  // The rewritten file asks for a deadzone of 5, but the reload takes only bindings from
  // [GamepadMap].
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  const uint32_t back = 1u << 4, rb = 1u << 10, lb = 1u << 9;
  // Back+Rb is gone with the old text, so Rb with Back held is again the plain R control.
  EXPECT_EQ(FindCmdForGamepadButton(10, back | rb), kCmdControls + 11);
  EXPECT_EQ(FindCmdForGamepadButton(9, back | lb), kCmdScreenshot);
}

TEST_F(ConfigTest, ModifierKeysIgnoreTheirOwnModifier) {
  // Pressing a modifier key sets its own bit in the modifiers SDL reports. Left Ctrl would not fit
  // an exact match with no modifiers unless that bit were dropped. For Alt+Left Shift just the
  // Shift bit is dropped, and Alt is still required.
  Parse("[KeyMap]\nTurbo = Left Ctrl\nPause = Alt+Left Shift\n");
  EXPECT_EQ(Key(SDLK_LCTRL, KMOD_LCTRL), kCmdTurbo);
  EXPECT_EQ(Key(SDLK_LSHIFT, KMOD_LSHIFT | KMOD_LALT), kCmdPause);
}

}  // namespace
