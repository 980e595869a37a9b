// Binding labels and routing under the SNES family of profiles.
#include "launcher/launcher_binds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "launcher/keybinds.h"
#include "launcher/launcher_model.h"
#include "runtime/keybinds.h"
#include "tests/launcher/launcher_folder_fixture.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Drives the binding page through files under Configs and compares the views of one bind: the row
// label in the model, the ini text and the value the runtime reads back. open() has to run before
// m_ is used, since it clears the game info, initialises the model and then loads the binds into
// it. Setters count players from 1 while the label arrays count from 0, so a bind for player 3
// shows in key_labels[2]. The code-label and line-parsing tests need no model.
class Binds : public LauncherFolderTest {
 protected:
  void open(const char* system) {
    std::memset(&gi_, 0, sizeof gi_);
    gi_.system_name = system;
    gi_.config_path = "Configs/config.ini";
    launcher_model_init(&m_, nullptr, &gi_, nullptr);
    launcher_binds_load(&m_, gi_.config_path, nullptr);
  }
  // Cuts from the first match of the key plus " = " to the end of that line, or gives "" if there
  // is none. The " = " keeps "Controls" from matching "ControlsP3 = ...". Sections are not looked
  // at.
  std::string gamepad_line(const char* key) {
    std::string text = read_text("Configs/config.ini");
    size_t at = text.find(std::string(key) + " = ");
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at);
    return text.substr(at, end - at);
  }
  VantraLauncherCGameInfo gi_;
  // One model serves the whole class, so values from one test stay in it until the next open()
  // initialises it again.
  static LauncherModel m_;
};
LauncherModel Binds::m_;

TEST_F(Binds, SnesDefaultsLabelEveryButton) {
  open("SUPER NINTENDO");
  const char* keys[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return", "Right Shift"};
  const char* pads[12] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A",
                          "Y",        "X",          "L1",         "R1",          "Start", "Back"};
  for (int r = 0; r < 12; ++r) {
    EXPECT_STREQ(m_.key_labels[0][r], keys[r]) << r;
    EXPECT_STREQ(m_.pad_labels[0][r], pads[r]) << r;
    EXPECT_STREQ(m_.key_labels[2][r], "(unbound)") << r;
  }
  EXPECT_TRUE(file_exists("Configs/keybinds.ini"));
}

TEST_F(Binds, KeyLabelsOfCodes) {
  struct Case { int code; const char* label; };
  // Codes from 513 are mouse buttons, numbered code minus 512: 514 gives Mouse2 and 517 gives
  // Mouse5. 518, one past the last, and negative codes fall back to "(unbound)" as 0 does.
  const Case cases[] = {{0, "(unbound)"}, {513, "Mouse1"}, {514, "Mouse2"}, {517, "Mouse5"}, {518, "(unbound)"},
                        {SDL_SCANCODE_KP_PLUS, "Keypad +"}, {-3, "(unbound)"}, {SDL_SCANCODE_RETURN, "Return"}};
  for (const Case& c : cases) {
    char out[32];
    launcher_binds_key_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
}

TEST_F(Binds, KeyBindsSaveAndRelabel) {
  open("SUPER NINTENDO");
  launcher_binds_set_button(&m_, 1, 10, SDL_SCANCODE_K);  // Start
  EXPECT_STREQ(m_.key_labels[0][10], "K");
  // The runtime numbers buttons in its own way: launcher row 10 is Start, which is button 6 here.
  EXPECT_EQ(vantraui_keybinds_get_button(1, 6), SDL_SCANCODE_K);
  EXPECT_NE(read_text("Configs/keybinds.ini").find("start   = K\n"), std::string::npos);
  launcher_binds_set_button(&m_, 9, 0, SDL_SCANCODE_K);   // no player 9
  launcher_binds_set_button(&m_, 1, 12, SDL_SCANCODE_K);  // no row 12
  launcher_binds_set_button(&m_, 3, 4, 514);
  EXPECT_STREQ(m_.key_labels[2][4], "Mouse2");
  launcher_binds_reset_player(&m_, 1);
  EXPECT_STREQ(m_.key_labels[0][10], "Return");
}

// A bind the keybinds file could not keep (its line would pass the
// readers' limit) is refused where it is made: the row keeps its key and
// the page has the reason; the next bind that is kept clears it.
TEST_F(Binds, ABindTheFileCannotKeepIsRefusedWithANotice) {
  // "start" is 5 characters and "= Return" is 8, so padding with the limit minus 13 makes a line
  // of exactly the limit, which still loads. "Keypad Enter" is six characters longer than "Return"
  // and goes over; "K" is five shorter and fits.
  const std::string start = "start" + std::string(kKeybindsMaxLine - 13, ' ') + "= Return";
  ASSERT_EQ(start.size(), kKeybindsMaxLine);
  mkdir("Configs", 0755);
  ASSERT_TRUE(write_text("Configs/keybinds.ini", "[player1]\n" + start + "\n"));
  open("SUPER NINTENDO");
  launcher_binds_set_button(&m_, 1, 10, SDL_SCANCODE_KP_ENTER);  // Start
  EXPECT_STREQ(m_.key_labels[0][10], "Return");
  EXPECT_STREQ(m_.bind_notice,
               "Keypad Enter cannot be kept for player 1 start: its line in keybinds.ini would pass 255 characters.");
  EXPECT_EQ(read_text("Configs/keybinds.ini"), "[player1]\n" + start + "\n");
  launcher_binds_set_button(&m_, 1, 10, SDL_SCANCODE_K);
  EXPECT_STREQ(m_.key_labels[0][10], "K");
  EXPECT_STREQ(m_.bind_notice, "");
}

// A row number depends on the system: Start is row 8 here and row 10 on SNES, yet both reach
// runtime button 6. The row has to be translated for the system before the bind is stored.
TEST_F(Binds, GbaRowsUseTheirOwnOrder) {
  open("GAME BOY ADVANCE");
  launcher_binds_set_button(&m_, 1, 6, SDL_SCANCODE_J);  // row 6: L
  launcher_binds_set_button(&m_, 1, 8, SDL_SCANCODE_K);  // row 8: Start
  EXPECT_EQ(vantraui_keybinds_get_button(1, 4), SDL_SCANCODE_J);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 6), SDL_SCANCODE_K);
  EXPECT_STREQ(m_.key_labels[0][8], "K");
  launcher_binds_set_button(&m_, 1, 10, SDL_SCANCODE_K);  // no row 10
  EXPECT_EQ(vantraui_keybinds_get_button(1, 7), 229);
}

// A pad bind arrives as a kind, an index and a direction: kind 0 clears, 1 is a button, 2 is an
// axis. The config line has its own order, with Back and Start right after the directions, so row
// 10 is the sixth token and row 4 the seventh.
TEST_F(Binds, GamepadLinesReadWriteAndLabel) {
  open("SUPER NINTENDO");
  // Start of player 3 to the south button, with no [GamepadMap] yet.
  launcher_binds_set_pad_button(&m_, 3, 10, 1, 0, 0);
  EXPECT_EQ(gamepad_line("ControlsP3"),
            "ControlsP3 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, A, B, A, Y, X, Lb, Rb");
  EXPECT_STREQ(m_.pad_labels[2][10], "A");
  // Triggers bind only pulled positive; sticks never.
  launcher_binds_set_pad_button(&m_, 1, 8, 2, 4, 1);
  EXPECT_STREQ(m_.pad_labels[0][8], "L2");
  launcher_binds_set_pad_button(&m_, 1, 9, 2, 4, -1);
  launcher_binds_set_pad_button(&m_, 1, 9, 2, 0, 1);
  launcher_binds_set_pad_button(&m_, 1, 9, 1, 15, 0);
  EXPECT_STREQ(m_.pad_labels[0][9], "R1");
  launcher_binds_set_pad_button(&m_, 1, 0, 0, 0, 0);  // clear Up
  EXPECT_STREQ(m_.pad_labels[0][0], "(unbound)");
  // A cleared row leaves an empty token before its comma, so the later tokens keep their places.
  EXPECT_EQ(gamepad_line("Controls"), "Controls = , DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L2, Rb");
  launcher_binds_reset_player(&m_, 1);
  EXPECT_EQ(gamepad_line("Controls"),
            "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
}

TEST_F(Binds, GamepadLineParsing) {
  // The text packs several reader rules: a Controls line outside the section is skipped, section
  // and key match in any case, "#" ends the value, and the later of two ControlsP2 lines wins.
  write_text("Configs/config.ini",
             "[Other]\nControls = A, A, A\n[gamepadmap]\n  controls = DpadUp,DpadDown  # note\n"
             "ControlsP2 = ignored: the game takes the last line\nControlsP2=,Misc1 ,  dpadleft\n");
  char t[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(0, t);
  EXPECT_STREQ(t[0], "DpadUp");
  EXPECT_STREQ(t[1], "DpadDown");
  EXPECT_STREQ(t[2], "DpadLeft");  // default
  EXPECT_STREQ(t[11], "Rb");
  snes_gamepad_read_config_order(1, t);
  // An empty token is kept as unbound. Defaults fill in only past the end of a short list, as with
  // t[2] of player 1 above.
  EXPECT_STREQ(t[0], "");
  EXPECT_STREQ(t[1], "Misc1");
  EXPECT_STREQ(t[2], "dpadleft");
  struct Case { const char* token; const char* label; };
  const Case cases[] = {{"Lb", "L1"}, {"rb", "R1"}, {"l2", "L2"}, {"dpadleft", "D-Pad Left"}, {"Misc1", "Misc1"},
                        {"", "(unbound)"}, {"START", "Start"}, {"guide", "Guide"}};
  for (const Case& c : cases) {
    char out[32];
    snes_gamepad_label(c.token, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.token;
  }
}

}  // namespace
