// Input scripts in this process: parsing, the button and hex words, and the
// frame-by-frame playback (work RAM is the engine's own buffer here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "execution/cpu_state.h"
#include "host/halvard_config.h"
#include "host/host_input.h"
#include "host/host_script.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::TempDir;
using ardenfall_test::write_text;

// The script, the controller input and work RAM are process-wide, so each test here starts from a
// reset of all three and sees nothing an earlier test left.
class Script : public testing::Test {
 protected:
  void SetUp() override {
    ScriptResetForTest();
    HostInputResetForTest();
    // The until and poke tests rely on this: a condition on an address they have not written reads
    // zero.
    std::memset(g_ram, 0, kWramSize);
  }
  void TearDown() override { ScriptResetForTest(); }
  // Loads `text` as a script file; the printed lines in *out.
  bool load(const std::string& text, std::string* out = nullptr) {
    // Each load overwrites the same file, so a test can load several scripts in turn.
    std::string path = dir_.file("script.txt");
    EXPECT_TRUE(write_text(path, text));
    // Only one stdout capture may be open at a time, so load() and ticks() each close their own
    // before returning.
    testing::internal::CaptureStdout();
    bool ok = LoadScript(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return ok;
  }
  // Ticks `n` frames; the buttons of each.
  std::vector<uint32_t> ticks(int n, std::string* out = nullptr) {
    std::vector<uint32_t> got;
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) got.push_back(TickScript());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return got;
  }
  TempDir dir_;
};

TEST(ScriptWords, ButtonMasks) {
  // The p2: prefix covers only the button it stands on: in "p2:a+b" A becomes 0x100 << 12 =
  // 0x100000 and B stays the first player's 0x001. The separators + , and | may be mixed, and a
  // trailing one is accepted. An empty or unknown word elsewhere makes the whole mask 0, even when
  // a valid button came before it.
  const struct {
    const char* text;
    uint32_t mask;
  } cases[] = {
      {"a", 0x100},        {"B", 0x001},        {"p2:a+b", 0x100001}, {"p2:start", 0x8000},
      {"a,b|x", 0x301},    {"up+left", 0x50},   {"a+", 0x100},        {"+a", 0},
      {"a++b", 0},         {"select|r", 0x804}, {"p1:l", 0x400},      {"zz", 0},
      {"a+0123456789012345678901234567890123", 0},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseButtonMask(c.text), c.mask) << c.text;
    testing::internal::GetCapturedStdout();
  }
  testing::internal::CaptureStdout();
  ParseButtonMask("zz");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "script: unknown button 'zz'\n");
}

TEST(ScriptWords, HexBytes) {
  size_t n = 0;
  // Two digits make a byte, so six digits in either case give n = 3. The caller owns the buffer
  // and releases it with free().
  uint8_t* b = ParseHexBytes(0x100, "0A1bFf", &n);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 0x1B);
  EXPECT_EQ(b[2], 0xFF);
  std::free(b);
  // Refused are an odd digit count, non-hex characters (so a 0x prefix too), empty text, and bytes
  // that would pass the end of RAM: 0x1FFFF plus two bytes ends at 0x20001, beyond 0x20000.
  const struct {
    uint32_t offset;
    const char* text;
  } refused[] = {{0, "abc"}, {0, "zz"}, {0, ""}, {0x1FFFF, "0102"}, {0x20000, "01"}, {0, "0x12"}};
  for (const auto& r : refused) EXPECT_EQ(ParseHexBytes(r.offset, r.text, &n), nullptr) << r.text;
  // One byte at the last offset still fits, as it ends exactly at 0x20000.
  b = ParseHexBytes(0x1FFFF, "77", &n);
  EXPECT_NE(b, nullptr);
  std::free(b);
}

TEST_F(Script, PressHoldsForItsFramesAndWaitsAddUp) {
  std::string out;
  ASSERT_TRUE(load("# comment\npress a 3\nwait 10\nwait 10   # two waits\npress p2:a+b\n", &out));
  EXPECT_NE(out.find("script: loaded 2 entries"), std::string::npos) << out;
  // Ticks 0 to 2 hold A, tick 3 moves on, ticks 4 to 23 are the 20 waited frames, and tick 24
  // presses. Tick 25 is back to 0 because a press without a count lasts one frame.
  std::vector<uint32_t> got = ticks(26);
  std::vector<uint32_t> want(26, 0);
  want[0] = want[1] = want[2] = 0x100;  // three frames of A, then the next entry
  want[24] = 0x100001;                 // 20 frames of waiting counted after the move on
  EXPECT_EQ(got, want);
  EXPECT_EQ(ScriptControllerBits(), 3u);
}

TEST_F(Script, InstantEntriesRunInOneFrame) {
  // The toggle is relative, so the check needs the value from before the script ran.
  bool renderer = g_config.new_renderer;
  setenv("ZOVOROROVU_DUMP_DIR", dir_.path().c_str(), 1);
  ASSERT_TRUE(load("turbo on\nrenderer toggle\ndump here\npress b\n"));
  std::string out;
  // Turbo, renderer and dump use up no frame, so the press behind them already shows in the first
  // tick.
  std::vector<uint32_t> got = ticks(1, &out);
  EXPECT_EQ(got[0], 0x001u);
  EXPECT_TRUE(g_turbo);
  EXPECT_NE(g_config.new_renderer, renderer);
  EXPECT_NE(out.find("script f=0 turbo on\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script f=0 renderer="), std::string::npos) << out;
  EXPECT_NE(out.find("script f=0 dump here ok\n"), std::string::npos) << out;
  EXPECT_EQ(ardenfall_test::read_file(dir_.file("here.wram.bin")).size(), 131072u);
  unsetenv("ZOVOROROVU_DUMP_DIR");
}

TEST_F(Script, ConditionTimesOutAfterItsTimeout) {
  std::string out;
  // Addresses are offsets into work RAM, so 7E0100 is out of range. That line is dropped and the
  // load still succeeds with the rest.
  ASSERT_TRUE(load("until 7E0100 == 01\nuntil 100 == 05 120\nquit\n", &out));
  EXPECT_NE(out.find("script: bad until line: until 7E0100 == 01\n"), std::string::npos) << out;
  ticks(120);
  EXPECT_FALSE(ScriptFailed()) << "120 frames of waiting are allowed";
  // The 121st tick is the one that gives up; it marks the script failed and quitting, and the
  // timeout line is all it prints.
  ticks(1, &out);
  EXPECT_TRUE(ScriptFailed());
  EXPECT_TRUE(ScriptQuitting());
  EXPECT_EQ(out, "script f=0 until 00100 timed out after 120 frames\n");
}

TEST_F(Script, ConditionOnAWordHolds) {
  // A word at 1FFFF would need a byte at 0x20000, past the end of RAM, while 1FFFE is the last
  // offset where one fits.
  ASSERT_TRUE(load("until16 1FFFE != 0000 10\nuntil16 1FFFF == 0000\nquit\n"));
  ticks(3);
  // One non-zero byte is enough to make the word differ from 0000. The next tick then passes the
  // condition and reaches quit in the same frame.
  g_ram[0x1FFFE] = 0x34;
  std::string out;
  ticks(1, &out);
  EXPECT_NE(out.find("until 1FFFE ok after 3 frames"), std::string::npos) << out;
  EXPECT_NE(out.find("quit"), std::string::npos) << out;
  EXPECT_TRUE(ScriptQuitting());
  EXPECT_FALSE(ScriptFailed());
}

TEST_F(Script, BadLinesAreReportedOrFailTheScript) {
  const struct {
    const char* text;
    const char* message;
    bool fails;
  } cases[] = {
      {"trubo on\n", "script: unknown command 'trubo'\n", false},
      {"turbo onn\n", "script: expected 'turbo on' or 'turbo off': turbo onn\n", true},
      {"renderer flip\n", "script: expected 'renderer toggle': renderer flip\n", true},
      {"poke 100 ABC\n", "script: bad poke line: poke 100 ABC\n", false},
      {"pokefor 1FFFF 0102 3\n", "script: bad pokefor line: pokefor 1FFFF 0102 3\n", false},
      {"until 100 <> 01\n", "script: bad until line: until 100 <> 01\n", false},
      {"until 100 ==\n", "script: bad until line: until 100 ==\n", false},
  };
  for (const auto& c : cases) {
    // Without this reset the failure set by "turbo onn" would carry over into the later cases that
    // expect none.
    ScriptResetForTest();
    std::string out;
    load(c.text, &out);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.text << " printed " << out;
    EXPECT_EQ(ScriptFailed(), c.fails) << c.text;
  }
  ScriptResetForTest();
  testing::internal::CaptureStdout();
  // Calls LoadScript directly because load() would create the file first.
  EXPECT_FALSE(LoadScript(dir_.file("missing.txt").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("script: cannot open '"), std::string::npos);
  EXPECT_TRUE(ScriptFailed()) << "a script that cannot be opened fails the run";
}

TEST_F(Script, PokesOnceForFramesAndForever) {
  // Each frame-using entry takes its frames, then one more frame to move on.
  ASSERT_TRUE(load("poke 10 AA\npokefor 20 BBCC 2\nforcepoke 30 DD\n"));
  ticks(1);
  EXPECT_EQ(g_ram[0x10], 0xAA);
  ticks(1);
  for (int i = 0; i < 2; ++i) {
    // Cleared before each tick, so finding 0xBB proves a new write and not the previous frame's
    // value.
    g_ram[0x20] = 0;
    ticks(1);
    EXPECT_EQ(g_ram[0x20], 0xBB) << "pokefor writes on each of its frames";
    EXPECT_EQ(g_ram[0x21], 0xCC);
  }
  g_ram[0x20] = 0;
  // The first of these ticks is the move on from pokefor; the forcepoke takes effect within the
  // rest.
  ticks(3);
  EXPECT_EQ(g_ram[0x20], 0) << "and then stops";
  EXPECT_EQ(g_ram[0x30], 0xDD);
  // The forced value is restored by two separate paths, ScriptApplyForcedPokes and the tick
  // itself. RAM is spoiled before each so that neither can hide a failure of the other.
  for (int i = 0; i < 3; ++i) {
    g_ram[0x30] = 0x11;  // the game writes it during a frame
    ScriptApplyForcedPokes();
    EXPECT_EQ(g_ram[0x30], 0xDD);
    g_ram[0x30] = 0x22;
    ticks(1);
    EXPECT_EQ(g_ram[0x30], 0xDD);
  }
}

}  // namespace
