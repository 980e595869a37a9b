#include "launcher/keybinds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <SDL.h>

#include "common/settings_lines.h"
#include "common/util.h"
#include "runtime/keybinds.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Each test runs in a fresh temporary working folder.
class Keybinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir("Configs", 0777), 0);
    vantraui_keybinds_reset_for_test();
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  std::string section(const std::string& text, const std::string& name) {
    size_t at = text.find("[" + name + "]\n");
    if (at == std::string::npos) return "";
    size_t end = text.find("\n\n", at);
    return text.substr(at, end - at);
  }
  TempDir dir_;
  char old_[4096] = {};
};

const char* kPlayer1Defaults =
    "[player1]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None";

TEST_F(Keybinds, MissingFileIsCreatedWithHeaderAndTwoPlayers) {
  vantraui_keybinds_init(nullptr);
  EXPECT_STREQ(vantraui_keybinds_path(), "Configs/keybinds.ini");
  std::string text = read_text("Configs/keybinds.ini");
  EXPECT_EQ(text.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
  EXPECT_NE(text.find("# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"),
            std::string::npos);
  EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\n"),
            std::string::npos);
  EXPECT_EQ(section(text, "player1"), kPlayer1Defaults);
  EXPECT_NE(section(text, "player2"), "");
  EXPECT_EQ(text.find("[player3]"), std::string::npos);
  EXPECT_FALSE(file_exists("Configs/keybinds.ini.tmp"));
  // Twelve header lines plus the empty one, then two sections of 16 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13 + 2 * 18);
}

TEST_F(Keybinds, ValuesReadBySdlNameThenAliases) {
  write_text("Configs/keybinds.ini",
             "; comment\n"
             "a = F12\n"  // before any section: ignored
             "[player1]\n"
             "START = enter\n"
             "  b   =   Keypad +  \n"
             "x = None\n"
             "y =\n"
             "l = NoSuchKey\n"
             "r = rctrl\n"
             "select = esc\n"
             "nonsense line\n"
             "bogus = A\n"
             "[Player2]\n"
             "a = Q\n"
             "[player2]\n"
             "a = space\n");
  vantraui_keybinds_init(nullptr);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 0), 27);  // untouched default X
  EXPECT_EQ(vantraui_keybinds_get_button(1, 6), SDL_SCANCODE_RETURN);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 1), SDL_SCANCODE_KP_PLUS);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 2), 0);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 3), 0);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 4), 0);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 5), 228);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 7), 41);
  EXPECT_EQ(vantraui_keybinds_get_button(2, 0), 44);  // [Player2] selected nothing
  // A save with nothing changed leaves the player's lines as written; a
  // change goes into its own line.
  const std::string before = read_text("Configs/keybinds.ini");
  vantraui_keybinds_save();
  EXPECT_EQ(read_text("Configs/keybinds.ini"), before);
  vantraui_keybinds_set_button(1, 6, SDL_SCANCODE_K);
  vantraui_keybinds_save();
  std::string want = before;
  want.replace(want.find("START = enter"), 13, "START = K");
  EXPECT_EQ(read_text("Configs/keybinds.ini"), want);
}

TEST_F(Keybinds, NamedExtraPlayersSurviveSavesOnlyWhenRead) {
  write_text("Configs/keybinds.ini", "[player5]\na = None\n");
  vantraui_keybinds_init(nullptr);
  vantraui_keybinds_save();
  std::string text = read_text("Configs/keybinds.ini");
  EXPECT_NE(section(text, "player5"), "");
  EXPECT_EQ(text.find("[player3]"), std::string::npos);

  // Read again without the section: all unbound, so it is not written.
  write_text("Configs/keybinds.ini", "[player1]\n");
  vantraui_keybinds_init(nullptr);
  vantraui_keybinds_save();
  EXPECT_EQ(read_text("Configs/keybinds.ini").find("[player5]"), std::string::npos);

  // A player with a binding is written whatever the mask says.
  vantraui_keybinds_set_button(4, 6, SDL_SCANCODE_K);
  vantraui_keybinds_save();
  EXPECT_NE(section(read_text("Configs/keybinds.ini"), "player4").find("start   = K\n"), std::string::npos);
  // Reset, the player's section stays in the file with the key unbound.
  vantraui_keybinds_reset_player(4);
  vantraui_keybinds_save();
  EXPECT_NE(section(read_text("Configs/keybinds.ini"), "player4").find("start   = None\n"), std::string::npos);
}

TEST_F(Keybinds, PlayerNumbersAndButtonRanges) {
  struct Case { int player; int row; };
  for (int p : {0, 1, 9, -1}) {
    vantraui_keybinds_set_button(p, 0, 100 + p + 1);
    EXPECT_EQ(vantraui_keybinds_get_button(1, 0), 100 + p + 1) << "player " << p;
  }
  vantraui_keybinds_set_button(1, 16, 5);
  vantraui_keybinds_set_button(1, -1, 5);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 16), 0);
  EXPECT_EQ(vantraui_keybinds_get_button(1, -1), 0);
  EXPECT_EQ(vantraui_keybinds_button_count(), 16);
  EXPECT_STREQ(vantraui_keybinds_button_name(7), "select");
  EXPECT_STREQ(vantraui_keybinds_button_name(16), "?");
  vantraui_keybinds_reset_player(1);
  EXPECT_EQ(vantraui_keybinds_get_button(1, 0), 27);
  vantraui_keybinds_reset_player(3);
  EXPECT_EQ(vantraui_keybinds_get_button(3, 0), 0);
}

TEST_F(Keybinds, ReadPlayerGivesSnesBits) {
  uint8_t state[SDL_NUM_SCANCODES] = {};
  EXPECT_EQ(vantraui_keybinds_read_player(nullptr, 1), 0u);
  state[SDL_SCANCODE_RETURN] = 1;
  EXPECT_EQ(vantraui_keybinds_read_player(state, 1), 0x100u);
  // Every SNES button of player 1 held: all 12 bits; Q (l2) adds nothing.
  for (int b = 0; b < 16; ++b) state[vantraui_keybinds_get_button(1, b)] = 1;
  state[0] = 0;
  EXPECT_EQ(vantraui_keybinds_read_player(state, 1), 0xFFFu);
  uint8_t only[SDL_NUM_SCANCODES] = {};
  struct Case { SDL_Scancode key; uint32_t bit; };
  const Case cases[] = {{SDL_SCANCODE_V, 1u << 0}, {SDL_SCANCODE_C, 1u << 1}, {SDL_SCANCODE_S, 1u << 2},
                        {SDL_SCANCODE_X, 1u << 3}, {SDL_SCANCODE_RIGHT, 1u << 4}, {SDL_SCANCODE_LEFT, 1u << 5},
                        {SDL_SCANCODE_DOWN, 1u << 6}, {SDL_SCANCODE_UP, 1u << 7}, {SDL_SCANCODE_RSHIFT, 1u << 9},
                        {SDL_SCANCODE_A, 1u << 10}, {SDL_SCANCODE_Z, 1u << 11}, {SDL_SCANCODE_Q, 0}};
  for (const Case& c : cases) {
    only[c.key] = 1;
    EXPECT_EQ(vantraui_keybinds_read_player(only, 2), c.bit) << SDL_GetScancodeName(c.key);
    only[c.key] = 0;
  }
  EXPECT_EQ(vantraui_keybinds_read_player(state, 3), 0u);
}

TEST_F(Keybinds, HintFolderAndUnreadableFileKept) {
  ASSERT_EQ(mkdir("game", 0777), 0);
  ASSERT_EQ(mkdir("game/Configs", 0777), 0);
  vantraui_keybinds_init("game/config.ini");
  EXPECT_STREQ(vantraui_keybinds_path(), "game/Configs/keybinds.ini");
  EXPECT_TRUE(file_exists("game/Configs/keybinds.ini"));
  vantraui_keybinds_init("no-separator.ini");
  EXPECT_STREQ(vantraui_keybinds_path(), "Configs/keybinds.ini");

  // Present but not a readable file: left alone, table unchanged.
  ASSERT_EQ(mkdir("other", 0777), 0);
  ASSERT_EQ(mkdir("other/Configs", 0777), 0);
  ASSERT_EQ(mkdir("other/Configs/keybinds.ini", 0777), 0);
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_K);
  vantraui_keybinds_init("other/x.ini");
  EXPECT_EQ(vantraui_keybinds_get_button(1, 0), SDL_SCANCODE_K);
  EXPECT_FALSE(file_exists("other/Configs/keybinds.ini.tmp"));
}

TEST_F(Keybinds, SaveReplacesThroughTemporaryFile) {
  vantraui_keybinds_init(nullptr);
  // A directory in the way of the temporary file makes the write fail: the
  // old file must survive unchanged.
  std::string before = read_text("Configs/keybinds.ini");
  static const char* const kOnly[] = {"AAAAAA"};
  AtomicWriteSetTempSuffixesForTest(kOnly, 1);
  ASSERT_EQ(mkdir((std::string("Configs/keybinds.ini") + kAtomicTempTag + "AAAAAA").c_str(), 0777), 0);
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_K);
  vantraui_keybinds_save();
  AtomicWriteSetTempSuffixesForTest(nullptr, 0);
  EXPECT_EQ(read_text("Configs/keybinds.ini"), before);
  rmdir((std::string("Configs/keybinds.ini") + kAtomicTempTag + "AAAAAA").c_str());
  vantraui_keybinds_save();
  EXPECT_NE(read_text("Configs/keybinds.ini").find("a       = K\n"), std::string::npos);
}

// Two launchers save binds of other players in one keybinds.ini at once,
// 100 each: every save says it was made, and each program's last bind of
// every key is in the file after (python's configparser reads it).
TEST_F(Keybinds, TwoProgramsSavingBindsLoseNone) {
  testing::internal::CaptureStdout();
  vantraui_keybinds_init(nullptr);
  testing::internal::GetCapturedStdout();
  constexpr int kSaves = 100, kSlots = 64;
  // Program w binds players w+1, w+3, w+5, w+7: save i sets slot i % 64 to
  // the letter i % 26.
  auto player_of = [](int w, int slot) { return 2 * (slot / 16) + 1 + w; };
  const std::vector<int> failed = run_at_once(2, [&](int w) {
    if (!std::freopen("/dev/null", "w", stdout)) return 100;
    // A loaded machine may keep one program waiting for all of the other's
    // saves: the wait is not what this test is about.
    SettingsWriteLockSetTriesForTest(60000);
    vantraui_keybinds_reset_for_test();
    vantraui_keybinds_init(nullptr);
    int failures = 0;
    for (int i = 0; i < kSaves; ++i) {
      const int slot = i % kSlots;
      vantraui_keybinds_set_button(player_of(w, slot), slot % 16, SDL_SCANCODE_A + i % 26);
      vantraui_keybinds_save();
      failures += vantraui_keybinds_refusal() != nullptr;
    }
    return failures;
  });
  EXPECT_EQ(failed, std::vector<int>({0, 0})) << "saves that said they failed, per program";
  std::vector<std::string> want = {dir_.file("Configs/keybinds.ini")};
  for (int w = 0; w < 2; ++w)
    for (int slot = 0; slot < kSlots; ++slot) {
      const int last = slot + kSlots < kSaves ? slot + kSlots : slot;
      want.push_back("player" + std::to_string(player_of(w, slot)) + ":" + vantraui_keybinds_button_name(slot % 16) +
                     "=" + char('A' + last % 26));
    }
  // The binds the file does not hold, each with what it holds instead.
  const std::string lost = run_python(
      "import configparser,re,sys\n"
      "c=configparser.ConfigParser(inline_comment_prefixes=('#',),interpolation=None)\n"
      "c.read(sys.argv[1])\n"
      "for a in sys.argv[2:]:\n"
      "  s,k,v=re.match('(.*):(.*)=(.*)',a).groups()\n"
      "  got=c[s].get(k,'missing') if s in c else 'no section'\n"
      "  if got!=v: print(a,'but',got)\n",
      want);
  EXPECT_EQ(lost, "");
}

// A save that cannot be made (another program kept the file busy past the
// wait) is said on the page, and the file stays as it was.
TEST_F(Keybinds, ASaveThatCannotBeMadeIsSaid) {
  testing::internal::CaptureStdout();
  vantraui_keybinds_init(nullptr);
  testing::internal::GetCapturedStdout();
  const std::string before = read_text("Configs/keybinds.ini");
  std::optional<SettingsWriteLock> other;
  other.emplace("Configs/keybinds.ini");
  ASSERT_TRUE(other->held());
  SettingsWriteLockSetTriesForTest(2);
  testing::internal::CaptureStderr();
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_K);
  vantraui_keybinds_save();
  const std::string said = testing::internal::GetCapturedStderr();
  SettingsWriteLockSetTriesForTest(0);
  other.reset();
  ASSERT_NE(vantraui_keybinds_refusal(), nullptr);
  EXPECT_STREQ(vantraui_keybinds_refusal(), "Keys not saved: Configs/keybinds.ini: another program kept it busy.");
  EXPECT_EQ(said, std::string("[Keybinds] ") + vantraui_keybinds_refusal() + "\n");
  EXPECT_EQ(read_text("Configs/keybinds.ini"), before);
  // The next save writes the bind.
  testing::internal::CaptureStdout();
  vantraui_keybinds_save();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(vantraui_keybinds_refusal(), nullptr);
  EXPECT_NE(read_text("Configs/keybinds.ini").find("a       = K\n"), std::string::npos);
}

// A file the store cannot read (too large, not a regular file) stays
// byte-identical through a bind and a save; a readable one keeps its
// comments, other programs' sections and unknown keys, and only the changed
// binding's value changes (checked against python's configparser).
TEST_F(Keybinds, KeepsWhatItDoesNotOwnAndLeavesAnUnreadableFileAlone) {
  std::string big = "# huge\n[player1]\na = K\n";
  big += "# " + std::string(5 * 1024 * 1024, 'x') + "\n";
  ASSERT_TRUE(write_text("Configs/keybinds.ini", big));
  testing::internal::CaptureStderr();
  vantraui_keybinds_init(nullptr);
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_J);
  vantraui_keybinds_save();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot read Configs/keybinds.ini"), std::string::npos) << err;
  EXPECT_TRUE(read_text("Configs/keybinds.ini") == big) << "the unreadable file was replaced";

  const std::string mine =
      "# my keys\n[player1]\n# jump\na   =   K\nturbo = T\nb=Z\n\n[gamepad1]\na = a,b\n[player2]\n# empty\n";
  ASSERT_TRUE(write_text("Configs/keybinds.ini", mine));
  vantraui_keybinds_reset_for_test();
  vantraui_keybinds_init(nullptr);
  ASSERT_EQ(vantraui_keybinds_get_button(1, 0), SDL_SCANCODE_K);
  vantraui_keybinds_set_button(1, 0, SDL_SCANCODE_J);
  vantraui_keybinds_save();
  const std::string out = read_text("Configs/keybinds.ini");
  std::string want = mine;
  want.replace(want.find("a   =   K"), 9, "a   =   J");
  EXPECT_EQ(out, want);
  ChildResult py = run_child(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=[configparser.ConfigParser(inline_comment_prefixes=('#',),interpolation=None) for _ in sys.argv[1:]]\n"
       "for p,x in zip(sys.argv[1:],c): x.read(p)\n"
       "a,b=({s:dict(x.items(s)) for s in x.sections()} for x in c)\n"
       "a['player1']['a']='J'\n"
       "print('same' if a==b else ('differ',a,b))\n",
       dir_.file("mine.ini"), dir_.file("Configs/keybinds.ini")},
      [&] {
        write_text(dir_.file("mine.ini"), mine);
        return ChildOptions();
      }());
  EXPECT_EQ(py.out, "same\n") << py.err;
}

// Every binding of a save goes into the file in one pass over it: 128 binds
// over a file of a quarter million blank lines cost about what one bind
// costs, not 128 times it, and are all read back.
TEST_F(Keybinds, ASaveOfEveryBindIsOnePassOverTheFile) {
  std::string text(1u << 18, '\n');
  for (int p = 1; p <= 8; ++p) {
    text += "[player" + std::to_string(p) + "]\n";
    for (int b = 0; b < 16; ++b) text += std::string(vantraui_keybinds_button_name(b)) + " = None\n";
  }
  auto save = [&](int binds) {
    EXPECT_TRUE(write_text("Configs/keybinds.ini", text));
    vantraui_keybinds_reset_for_test();
    testing::internal::CaptureStdout();
    vantraui_keybinds_init(nullptr);
    for (int i = 0; i < binds; ++i) vantraui_keybinds_set_button(1 + i / 16, i % 16, SDL_SCANCODE_A + i % 26);
    const ProcessCost cost = measure_cost([] { vantraui_keybinds_save(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vantraui_keybinds_refusal(), nullptr);
    return cost;
  };
  const ProcessCost one = save(1), all = save(128);
  EXPECT_LT(all.cpu_seconds, 8 * one.cpu_seconds + 0.1)
      << "one bind took " << one.cpu_seconds << " s, 128 took " << all.cpu_seconds << " s";
  vantraui_keybinds_reset_for_test();
  testing::internal::CaptureStdout();
  vantraui_keybinds_init(nullptr);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(vantraui_keybinds_get_button(1 + i / 16, i % 16), SDL_SCANCODE_A + i % 26) << i;
}

// The writer keeps the player's blanks around '=': a new key name can make
// the line longer than the readers take (they skip such a line whole, and
// the old key would come back at the next start). Writer and readers share
// one limit: a line of exactly kKeybindsMaxLine characters is written and
// read back; a bind that would pass it is refused when it is made, with the
// reason, and the file and the binding stay as they were.
TEST_F(Keybinds, ABindItsLineCannotHoldIsRefusedWhenMade) {
  struct Case {
    int scancode;
    const char* name;
    bool kept;
  } cases[] = {{SDL_SCANCODE_Y, "Y", true},  // 255 characters
               {SDL_SCANCODE_F1, "F1", false},  // one past
               {SDL_SCANCODE_KP_ENTER, "Keypad Enter", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantraui_keybinds_reset_for_test();
    // "a<blanks>= X": exactly the longest line the readers take.
    const std::string line = "a" + std::string(kKeybindsMaxLine - 4, ' ') + "= X";
    ASSERT_EQ(line.size(), kKeybindsMaxLine);
    const std::string text = "[player1]\n" + line + "\nb = Z\n";
    ASSERT_TRUE(write_text("Configs/keybinds.ini", text));
    vantraui_keybinds_init(nullptr);
    ASSERT_EQ(vantraui_keybinds_get_button(1, 0), SDL_SCANCODE_X);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    vantraui_keybinds_set_button(1, 0, c.scancode);
    vantraui_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    const char* refusal = vantraui_keybinds_refusal();
    // What the game's own reader takes from the file.
    const char* const keys[] = {"a", "b"};
    int32_t rows[kKeybindPlayers * 2] = {};
    ASSERT_EQ(keybinds_read_file("Configs/keybinds.ini", keys, 2, rows, 2, nullptr), 1);
    if (c.kept) {
      EXPECT_EQ(refusal, nullptr);
      EXPECT_EQ(said, "");
      EXPECT_EQ(read_text("Configs/keybinds.ini"), "[player1]\n" + line.substr(0, line.size() - 1) + "Y\nb = Z\n");
      EXPECT_EQ(rows[0], SDL_SCANCODE_Y);
    } else {
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(std::string(refusal), std::string(c.name) +
                                          " cannot be kept for player 1 a: its line in keybinds.ini would pass 255 "
                                          "characters.");
      EXPECT_EQ(said, std::string("[Keybinds] ") + refusal + "\n");
      EXPECT_EQ(read_text("Configs/keybinds.ini"), text);
      EXPECT_EQ(vantraui_keybinds_get_button(1, 0), SDL_SCANCODE_X) << "the refused bind is not in use either";
      EXPECT_EQ(rows[0], SDL_SCANCODE_X);
    }
  }
}

}  // namespace
