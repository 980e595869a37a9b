// The game's keybinds.ini: the default file (read by python), reading it
// back, the reader's rules as a table, an unreadable file left alone, long
// lines and out-of-range scancodes, the two bit orders, and files written by
// the game and by the launcher reading the same in the other.
#include "runtime/keybinds.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "launcher/keybinds.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::TempDir;

// Both stores sit behind free functions and keep their tables between tests, so the fixture clears
// the game's and the launcher's before each test and gives each its own folder. Nothing is created
// at the program path: the stores use it to find Configs/keybinds.ini beside it.
struct Keybinds : ::testing::Test {
  TempDir dir;
  std::string program, ini;
  void SetUp() override {
    // A value left in the environment would move the file beside the AppImage, away from the path
    // held in ini.
    unsetenv("APPIMAGE");
    program = dir.file("Brightwick");
    ini = dir.file("Configs/keybinds.ini");
    keybinds_reset_for_test();
    vantraui_keybinds_reset_for_test();
  }
  // The result of mkdir is ignored because the folder is already there from the second call on, as
  // when a table writes one file per case. A failed ASSERT in here leaves only this helper, not
  // the calling test.
  void write_ini(const std::string& text) {
    mkdir(dir.file("Configs").c_str(), 0755);
    ASSERT_TRUE(ardenfall_test::write_text(ini, text));
  }
  // Gives the player's scancodes in button order, a first and right last, so one comparison with
  // kDefaults covers the whole player.
  std::vector<int> row(int player) {
    std::vector<int> out;
    for (int b = 0; b < kKeybindButtons; ++b) out.push_back(keybinds_get_button(player, b));
    return out;
  }
};

// SDL scancodes in button order: 27 is X for a, 29 is Z for b, then S, A, C, V, Return, Right
// Shift (229), Up, Down, Left, Right. Players 1 and 2 both start with these; the other players
// start with 0, which is unbound.
const std::vector<int> kDefaults = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

TEST_F(Keybinds, MissingFileGivesTwoDefaultSectionsThatReadBackTheSame) {
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(keybinds_path(), ini.c_str());
  EXPECT_EQ(out, "[Keybinds] Wrote " + ini + "\n");
  EXPECT_FALSE(ardenfall_test::file_exists(ini + ".tmp"));
  // This parser is left at its strict default, so a section or key written twice would raise and
  // fail the exit code check. The last test on the text pins the layout: key names are padded to
  // seven characters, then a blank and '='.
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser()\n"
       "c.read(sys.argv[1])\n"
       "print(c.sections())\n"
       "for s in c.sections(): print(','.join(c[s][k] for k in c[s]))\n"
       "t=open(sys.argv[1]).read()\n"
       "print(t.splitlines()[0]); print('start   = Return' in t)",
       ini});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "['player1', 'player2']\n"
            "X,Z,S,A,C,V,Return,Right Shift,Up,Down,Left,Right\n"
            "X,Z,S,A,C,V,Return,Right Shift,Up,Down,Left,Right\n"
            "# SNES Controller Keybinds\nTrue\n");
  // Changed in memory only, with no save, so the init below has to bring X back from the file.
  keybinds_set_button(1, 0, 10);
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + ini + "\n");
  EXPECT_EQ(row(1), kDefaults) << "a second init reads the file back and drops unsaved changes";
  EXPECT_EQ(row(2), kDefaults);
  // Player 3 has no section in the default file and no default keys, hence twelve zeros.
  EXPECT_EQ(row(3), std::vector<int>(12, 0));
}

TEST_F(Keybinds, ReaderRulesAsATable) {
  // Where player 1's button 0 is expected to be 27, the line under test must have had no effect,
  // since X is its default. In the long line, '#' and 254 x's make 255 characters, so a reader
  // that cut it there would find "a = Q" as a line of its own and bind Q.
  struct Case {
    const char* what;
    std::string text;
    int player, button, scancode;
  } cases[] = {
      {"capital key", "[player1]\nA = Q\n", 1, 0, SDL_SCANCODE_Q},
      {"alias rshift", "[player1]\nb = rshift\n", 1, 1, 229},
      {"alias esc", "[player2]\nstart = esc\n", 2, 6, 41},
      {"alias in capitals", "[player2]\nstart = ESC\n", 2, 6, 41},
      {"SDL name", "[player1]\nselect = Left Ctrl\n", 1, 7, 224},
      {"empty value unbinds", "[player1]\nx =\n", 1, 2, 0},
      {"unknown value unbinds", "[player1]\nx = Shiny\n", 1, 2, 0},
      {"None unbinds", "[player1]\ny = None\n", 1, 3, 0},
      {"key before any section", "a = Q\n[player1]\n", 1, 0, 27},
      {"capital P is no section", "[Player1]\na = Q\n", 1, 0, 27},
      {"player9 is no section", "[player9]\na = Q\n[player3]\n", 1, 0, 27},
      {"later line wins", "[player1]\nl = Q\nl = W\n", 1, 4, SDL_SCANCODE_W},
      {"second section adds", "[player1]\nl = Q\n[player2]\n[player1]\nr = W\n", 1, 4, SDL_SCANCODE_Q},
      {"blanks and CRLF", "  [player4]  \r\n  up   =   Keypad 8  \r\n", 4, 8, SDL_SCANCODE_KP_8},
      {"comment lines", "[player1]\n# a = Q\n; a = W\n", 1, 0, 27},
      {"line without =", "[player1]\na Q\n", 1, 0, 27},
      {"unknown key", "[player1]\nturbo = Q\n", 1, 0, 27},
      {"player 9 reads player 1", "[player1]\na = Q\n", 9, 0, SDL_SCANCODE_Q},
      // A line over 255 characters is skipped whole, never read as two.
      {"long line", "[player1]\n#" + std::string(254, 'x') + "a = Q\n", 1, 0, 27},
      // '#' starts a comment anywhere, as in config.ini.
      {"trailing comment", "[player1]\nr = V # fits\n", 1, 5, SDL_SCANCODE_V},
      {"comment without blanks", "[player2]\nstart = Keypad 8#eight\n", 2, 6, SDL_SCANCODE_KP_8},
      {"comment after a header", "[player3] # third\nup = K\n", 3, 8, SDL_SCANCODE_K},
      {"a comment for a value", "[player1]\na = # later\n", 1, 0, 0},
      {"'#' keys by alias", "[player1]\na = Hash\n", 1, 0, SDL_SCANCODE_NONUSHASH},
      {"keypad '#' by alias", "[player1]\nb = keypad hash # kp\n", 1, 1, SDL_SCANCODE_KP_HASH},
      {"an older file's '#'", "[player1]\na       = #\n", 1, 0, SDL_SCANCODE_NONUSHASH},
      {"an older file's keypad '#'", "[player1]\nb = Keypad #  \r\n", 1, 1, SDL_SCANCODE_KP_HASH},
  };
  for (const Case& c : cases) {
    write_ini(c.text);
    // No reset is made between cases, so init itself must start from the defaults. Otherwise the Q
    // bound by the first case would still be there where a later one expects 27.
    keybinds_init(program.c_str());
    EXPECT_EQ(keybinds_get_button(c.player, c.button), c.scancode) << c.what;
  }
  EXPECT_STREQ(keybinds_button_name(0), "a");
  EXPECT_STREQ(keybinds_button_name(11), "right");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_STREQ(keybinds_button_name(-1), "?");
  // Button 12 is one past the last; it reads as 0, the same value as an unbound button.
  EXPECT_EQ(keybinds_get_button(1, 12), 0);
  EXPECT_EQ(keybinds_button_count(), 12);
}

// What the reader cannot take is said with its file and line (CR LF ends
// one line); a line of exactly 255 characters is read.
TEST_F(Keybinds, WhatCannotBeReadIsSaidWithItsLine) {
  write_ini("# mine\r\n[player1]\r\n#" + std::string(255, 'x') + "\r\n#" + std::string(254, 'y') + "\r\nup K\r\n" +
            "x = Shiny # mine\r\nturbo = T\r\n\r\na = Q # fits\r\nb = None\r\n");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] " + ini + ":3: longer than 255 characters; the line is not read\n" +
            "[Keybinds] " + ini + ":5: no '=' in \"up K\"; the line is not read\n" +
            "[Keybinds] " + ini + ":6: \"Shiny\" names no key; player1 x is unbound\n");
  // A is Q from the file, b is unbound by None and x by the unknown name. Up keeps its default 82
  // because "up K" was not read.
  EXPECT_EQ(row(1), std::vector<int>({SDL_SCANCODE_Q, 0, 0, 4, 6, 25, 40, 229, 82, 81, 80, 79}));
}

// The keys SDL names with '#' are written by alias, and read back by both
// programs.
TEST_F(Keybinds, HashKeysAreWrittenByAlias) {
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  keybinds_set_button(1, 0, SDL_SCANCODE_NONUSHASH);
  keybinds_set_button(2, 1, SDL_SCANCODE_KP_HASH);
  keybinds_save();
  const std::string text = ardenfall_test::read_text(ini);
  EXPECT_NE(text.find("[player1]\na       = Hash\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[player2]\na       = X\nb       = Keypad Hash\n"), std::string::npos) << text;
  // The launcher has to read the game's file before it saves, so that its own bind for player 3
  // joins the two already there.
  vantraui_keybinds_init(program.c_str());
  vantraui_keybinds_set_button(3, 2, SDL_SCANCODE_KP_HASH);
  vantraui_keybinds_save();
  // The game's table still holds what it had before the launcher's save; only a new init can bring
  // in player 3's bind.
  keybinds_init(program.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keybinds_get_button(1, 0), SDL_SCANCODE_NONUSHASH);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 0), SDL_SCANCODE_NONUSHASH);
  EXPECT_EQ(keybinds_get_button(2, 1), SDL_SCANCODE_KP_HASH);
  EXPECT_EQ(keybinds_get_button(3, 2), SDL_SCANCODE_KP_HASH);
}

// Player 5 is named in the file without any key and must be written back, while player 6 is
// neither named nor bound and must not appear. Player 7 shows the other way in: one binding is
// enough to get a section.
TEST_F(Keybinds, NamedEmptyPlayerSurvivesASave) {
  write_ini("[player1]\n[player5]\n");
  keybinds_init(program.c_str());
  keybinds_save();
  std::string text = ardenfall_test::read_text(ini);
  EXPECT_NE(text.find("[player5]\na       = None\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[player6]"), std::string::npos);
  keybinds_set_button(7, 6, SDL_SCANCODE_P);
  keybinds_save();
  text = ardenfall_test::read_text(ini);
  EXPECT_NE(text.find("[player7]\na       = None\nb       = None\nx       = None\ny       = None\n"
                      "l       = None\nr       = None\nstart   = P\n"),
            std::string::npos)
      << text;
  // A reset goes back to the player's own defaults: nothing bound for player 7, the full default
  // row for player 2.
  keybinds_reset_player(7);
  EXPECT_EQ(row(7), std::vector<int>(12, 0));
  keybinds_set_button(2, 0, 1);
  keybinds_reset_player(2);
  EXPECT_EQ(row(2), kDefaults);
}

// The game's first start writes the default file only with the settings
// lock (a launcher may be saving binds into a file it just made); one it
// cannot take in time is not written, and says why.
TEST_F(Keybinds, TheDefaultFileWaitsForTheSettingsLock) {
  ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
  // Held in an optional so that the lock can be released in the middle of the test.
  std::optional<SettingsWriteLock> other;
  other.emplace(ini.c_str());
  ASSERT_TRUE(other->held());
  // Two tries make init give up soon instead of waiting out the usual time.
  SettingsWriteLockSetTriesForTest(2);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] Cannot write " + ini + ": another program kept it busy\n");
  SettingsWriteLockSetTriesForTest(0);
  // The lock must be gone before the second init, which would otherwise be refused like the first.
  other.reset();
  EXPECT_FALSE(ardenfall_test::file_exists(ini));
  // Failing to write the file does not cost the player the keys: the defaults are in use all the
  // same.
  EXPECT_EQ(row(1), kDefaults);
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + ini + "\n");
}

TEST_F(Keybinds, AnUnreadableFileIsNeverReplaced) {
  mkdir(dir.file("Configs").c_str(), 0755);
  // A folder cannot be read as a file even by root, whom permission bits would not stop.
  ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);  // there, but no file to read
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  struct stat st;
  // The kind of entry is checked, not just its presence, because a default file put in its place
  // would be present too.
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "replaced by a default file";
  EXPECT_EQ(row(1), kDefaults);
}

TEST_F(Keybinds, ScancodesOutsideSdlsRangeAreIgnored) {
  keybinds_init(program.c_str());
  // The values are one below the range, the first one past its end, and one far outside. Key state
  // arrays have SDL_NUM_SCANCODES entries, so a scancode from outside must not get into the table.
  for (int bad : {-1, int(SDL_NUM_SCANCODES), 100000}) keybinds_set_button(1, 0, bad);
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
  // Here the scancode is good and the button is one past the last; no button of player 1 may take
  // the Q.
  keybinds_set_button(1, 12, SDL_SCANCODE_Q);
  EXPECT_EQ(row(1), kDefaults);
}

TEST_F(Keybinds, BitOrders) {
  keybinds_init(program.c_str());
  std::vector<uint8_t> keys(SDL_NUM_SCANCODES, 0);
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
  // The two orders mirror each other: a button at runner bit n is at joypad bit 11 - n. Z, for
  // example, is bit 0 in one and bit 11 in the other, and Up is bit 4 and bit 7.
  struct Case {
    int scancode;
    uint16_t runner, joypad;
  } cases[] = {
      {SDL_SCANCODE_Z, 1u << 0, 1u << 11},       {SDL_SCANCODE_A, 1u << 1, 1u << 10},
      {SDL_SCANCODE_RSHIFT, 1u << 2, 1u << 9},   {SDL_SCANCODE_RETURN, 1u << 3, 1u << 8},
      {SDL_SCANCODE_UP, 1u << 4, 1u << 7},       {SDL_SCANCODE_DOWN, 1u << 5, 1u << 6},
      {SDL_SCANCODE_LEFT, 1u << 6, 1u << 5},     {SDL_SCANCODE_RIGHT, 1u << 7, 1u << 4},
      {SDL_SCANCODE_X, 1u << 8, 1u << 3},        {SDL_SCANCODE_S, 1u << 9, 1u << 2},
      {SDL_SCANCODE_C, 1u << 10, 1u << 1},       {SDL_SCANCODE_V, 1u << 11, 1u << 0},
  };
  for (const Case& c : cases) {
    // The key of the case before is let go first, so that exactly one bit is expected.
    keys.assign(keys.size(), 0);
    keys[size_t(c.scancode)] = 1;
    EXPECT_EQ(keybinds_read_player_runner(keys.data(), 1), c.runner) << SDL_GetScancodeName(SDL_Scancode(c.scancode));
    // Player 2 has the same default keys as player 1, so the same key state serves for both calls.
    EXPECT_EQ(keybinds_read_player(keys.data(), 2), c.joypad) << SDL_GetScancodeName(SDL_Scancode(c.scancode));
    EXPECT_EQ(keybinds_read_player(keys.data(), 3), 0);
  }
  // Up and Down together reach the pad word both; RtlSetPadState clears them.
  keys.assign(keys.size(), 0);
  keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_DOWN] = 1;
  // Up is bit 4 and Down is bit 5: 0x10 + 0x20 = 0x30.
  EXPECT_EQ(keybinds_read_player_runner(keys.data(), 1), 0x30);
}

TEST_F(Keybinds, GameAndLauncherFilesReadTheSameInTheOther) {
  // The game writes, the launcher reads.
  keybinds_init(program.c_str());
  // The three changes differ in kind: a key whose SDL name holds a sign ("Keypad +"), a default
  // button made unbound, and a player who has no section by default.
  keybinds_set_button(1, 4, SDL_SCANCODE_KP_PLUS);
  keybinds_set_button(2, 11, 0);
  keybinds_set_button(4, 8, SDL_SCANCODE_I);
  keybinds_save();
  vantraui_keybinds_init(program.c_str());
  // Players without a section are compared too, as both programs must take them as unbound. The
  // loop stops at the game's twelve buttons; the launcher's four further ones have no counterpart
  // here.
  for (int p = 1; p <= 8; ++p)
    for (int b = 0; b < kKeybindButtons; ++b)
      EXPECT_EQ(vantraui_keybinds_get_button(p, b), keybinds_get_button(p, b)) << "launcher, player " << p << " "
                                                                              << keybinds_button_name(b);
  // The launcher writes (with its larger key set), the game reads.
  vantraui_keybinds_set_button(3, 2, SDL_SCANCODE_J);
  // SDL's name for this key is a single backslash, which must come through the file as plain text
  // and not as an escape.
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_BACKSLASH);
  vantraui_keybinds_save();
  // Without this init the game would still hold its own earlier binds, and the launcher's two
  // changes would not show.
  keybinds_init(program.c_str());
  for (int p = 1; p <= 8; ++p)
    for (int b = 0; b < kKeybindButtons; ++b)
      EXPECT_EQ(keybinds_get_button(p, b), vantraui_keybinds_get_button(p, b)) << "game, player " << p << " "
                                                                              << keybinds_button_name(b);
}

// Runs without the fixture, so it resets the store itself and has to put the environment and the
// working folder back.
TEST(KeybindsPath, BesideTheProgramOrTheAppImage) {
  keybinds_reset_for_test();
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The fallback path is relative, so the working folder is moved into the temporary one to keep
  // that file out of the folder the tests were started from.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string program = dir.file("bin/Brightwick");
  mkdir(dir.file("bin").c_str(), 0755);
  // The program is in bin and the AppImage one folder above, so the path shows which of the two
  // was followed: beside the program it would be bin/Configs/keybinds.ini.
  setenv("APPIMAGE", dir.file("Game.AppImage").c_str(), 1);
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(keybinds_path()), dir.file("Configs/keybinds.ini"));
  unsetenv("APPIMAGE");
  // The path is 1 + 500 + 11 = 512 characters long even before Configs/keybinds.ini is put in
  // place of the program's name.
  std::string deep = "/" + std::string(500, 'd') + "/Brightwick";
  testing::internal::CaptureStdout();
  keybinds_init(deep.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(keybinds_path(), "Configs/keybinds.ini") << "too long for the buffer";
  EXPECT_TRUE(ardenfall_test::file_exists(dir.file("Configs/keybinds.ini")));
  // Goes back before dir is destroyed at the end of the test, so that the process is not left in a
  // removed folder.
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
