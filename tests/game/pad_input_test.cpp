// Pads reach a program of ours end to end: players 1 and 2 through the word
// RtlRunFrame takes, the others through RtlSetPadState, and the program reads
// them as a game does, through the auto-read registers and the serial ports
// (with the multitap's select lines), under each SNES_MULTITAP setting. The
// expected bits are the published SNES joypad layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "rom_harness.h"
#include "tests/support/test_support.h"

namespace {

// Bit of each button in the 16-bit word the hardware reports: $4219:$4218,
// and a serial read assembled first bit highest. Bits 0-3 are the pad's
// identification (0 for a standard pad). `input` is the button in the
// runtime's 12-bit pad word.
struct Button {
  const char* name;
  uint16_t input;
  uint16_t hw;
};
constexpr Button kButtons[12] = {
    {"B", 1u << 0, 0x8000},     {"Y", 1u << 1, 0x4000},     {"Select", 1u << 2, 0x2000},
    {"Start", 1u << 3, 0x1000}, {"Up", 1u << 4, 0x0800},    {"Down", 1u << 5, 0x0400},
    {"Left", 1u << 6, 0x0200},  {"Right", 1u << 7, 0x0100}, {"A", 1u << 8, 0x0080},
    {"X", 1u << 9, 0x0040},     {"L", 1u << 10, 0x0020},    {"R", 1u << 11, 0x0010},
};
enum : int { B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R };

// What a data line shows: a player's pad (0-7), nothing (0) or no pad behind
// a plain port once its 16 bits are out (all ones).
constexpr int kZero = -1;
constexpr int kOnes = -2;

struct Wiring {
  const char* env;  // SNES_MULTITAP
  int auto_src[4];  // $4218, $421A, $421C, $421E
  int serial[2][2][2];  // [port][select high, low][data 1, data 2]
  uint8_t latch_bit1[2];  // bit 1 of $4016/$4017 while latched high: 2 = a multitap
  uint8_t after16[2];     // the 17th read of each port
};

// Player numbering of the taps: port 1's tap carries players 1-4 and port 2
// the next; with port 2's tap alone player 1 keeps port 1.
const Wiring kWirings[] = {
    {"off", {0, 1, kZero, kZero}, {{{0, kZero}, {kOnes, kZero}}, {{1, kZero}, {kOnes, kZero}}}, {0, 0}, {1, 1}},
    {"port1", {0, 4, 1, kZero}, {{{0, 1}, {2, 3}}, {{4, kZero}, {kOnes, kZero}}}, {2, 0}, {3, 1}},
    {"port2", {0, 1, kZero, 2}, {{{0, kZero}, {kOnes, kZero}}, {{1, 2}, {3, 4}}}, {0, 2}, {1, 3}},
    {"both", {0, 4, 1, 5}, {{{0, 1}, {2, 3}}, {{4, 5}, {6, 7}}}, {2, 2}, {3, 3}},
};

void PrintTo(const Wiring& w, std::ostream* os) { *os << "SNES_MULTITAP=" << w.env; }

uint16_t hw_word(std::initializer_list<int> buttons) {
  uint16_t w = 0;
  for (int b : buttons) w |= kButtons[b].hw;
  return w;
}

class PadInput : public ::testing::TestWithParam<Wiring> {
 protected:
  rom_harness::Machine m;

  // Sets all eight players, runs two frames (the auto read of a tap is taken
  // at the previous vertical blank), and checks every place the program
  // recorded against `expect` (the hardware word of each player).
  void step(const std::string& what, const uint16_t (&pads)[8], const uint16_t (&expect)[8]) {
    for (int p = 2; p < 8; ++p) RtlSetPadState(p, pads[p]);
    uint32_t input = uint32_t(pads[0]) | uint32_t(pads[1]) << 12;
    m.frame(input);
    ASSERT_EQ(RtlGetMultitap(0) * 2, GetParam().latch_bit1[0])
        << "SNES_MULTITAP is read once per process: run each case in its own (ctest does)";
    ASSERT_EQ(RtlGetMultitap(1) * 2, GetParam().latch_bit1[1]);
    m.frame(input);
    check(what, 0x200, expect);
  }

  uint16_t want(int src, const uint16_t (&expect)[8]) {
    return src == kZero ? 0 : src == kOnes ? 0xFFFF : expect[src];
  }

  void check(const std::string& what, int auto_at, const uint16_t (&expect)[8]) {
    const Wiring& w = GetParam();
    const uint8_t* ram = m.snes->ram;
    auto word = [&](int at) { return uint16_t(ram[at] | ram[at + 1] << 8); };
    static const char* kAuto[4] = {"$4218", "$421A", "$421C", "$421E"};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(word(auto_at + 2 * i), want(w.auto_src[i], expect))
          << what << ": " << kAuto[i];
    if (auto_at != 0x200) return;
    for (int port = 0; port < 2; ++port) {
      EXPECT_EQ(ram[0x208 + port] & 2, w.latch_bit1[port]) << what << ": $401" << 6 + port << " latched high";
      for (int pair = 0; pair < 2; ++pair) {
        int at = 0x210 + 0x10 * pair + 8 * port;
        const char* sel = pair ? "select low" : "select high";
        for (int line = 0; line < 2; ++line)
          EXPECT_EQ(word(at + 2 * line), want(w.serial[port][pair][line], expect))
              << what << ": $401" << 6 + port << " data " << line + 1 << ", " << sel;
        EXPECT_EQ(ram[at + 4], w.after16[port]) << what << ": $401" << 6 + port << " 17th read, " << sel;
      }
    }
  }
};

TEST_P(PadInput, EveryButtonOfEveryPlayerReachesTheProgram) {
  ardenfall_test::in_fresh_process([&] {
    // Read once, on the first frame: set before anything runs.
    setenv("SNES_MULTITAP", GetParam().env, 1);
    std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("pad_reader.sfc"));
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(m.load(image, "pad_reader")) << m.error;

    // Step i: player p holds button (i + p) mod 12, so every player shows every
    // button once and no two players of a port show the same one.
    for (int i = 0; i < 12; ++i) {
      uint16_t pads[8], expect[8];
      for (int p = 0; p < 8; ++p) {
        const Button& b = kButtons[(i + p) % 12];
        pads[p] = b.input;
        expect[p] = b.hw;
      }
      ASSERT_NO_FATAL_FAILURE(step(std::string("step ") + std::to_string(i) + " (player 1 " + kButtons[i].name + ")", pads, expect));
      if (i == 0) {
        // The first auto read happens before the program touches $4201: the
        // select lines come out of reset high, so it reads the first pairs.
        check("first auto read", 0x230, expect);
      }
    }

    // Opposite directions held together are both cleared; one of each pair
    // held alone stays.
    auto in = [](std::initializer_list<int> buttons) {
      uint16_t w = 0;
      for (int b : buttons) w |= kButtons[b].input;
      return w;
    };
    uint16_t pads[8], expect[8];
    pads[0] = in({Up, Down, Left, A});
    expect[0] = hw_word({Left, A});
    pads[1] = in({Left, Right, Up, B});
    expect[1] = hw_word({Up, B});
    for (int p = 2; p < 8; ++p) {
      pads[p] = in({Up, Down, Left, Right, p & 1 ? L : R});
      expect[p] = hw_word({p & 1 ? L : R});
    }
    ASSERT_NO_FATAL_FAILURE(step("opposite directions", pads, expect));
    EXPECT_GT(m.snes->ram[0x23F], 20) << "the program stopped reading";
  });
}

INSTANTIATE_TEST_SUITE_P(Multitap, PadInput, ::testing::ValuesIn(kWirings),
                         [](const ::testing::TestParamInfo<Wiring>& info) { return std::string(info.param.env); });

}  // namespace
