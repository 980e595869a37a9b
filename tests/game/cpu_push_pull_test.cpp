// Push and pull instructions in a test ROM's main loop with the NMI and a
// V-IRQ on: our guest program runs from reset through the frame cycle on the
// interpreter floor, each pass checks its own results against values worked
// out by hand, and the interrupts fall on every instruction over the passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "both_drivers.h"
#include "tests/support/test_support.h"

namespace {

// The last pass's results, as the hardware gives them (see the program).
const uint8_t kExpected[] = {
    0x7F, 0x20,                    // PHA/PLA 8-bit: A, P
    0x01, 0x80, 0x80,              // PHA/PLA 16-bit: A, P
    0xFF, 0xB0,                    // PHX/PLX 8-bit: X, P
    0x00, 0x00, 0x02,              // PHY/PLY 16-bit: Y, P
    0x27, 0x25, 0x34, 0x00,        // PHP, REP #$C3, SEP #$20, SEP #$10, PLP of $27; PHP/PLA; P after; X
    0xE3, 0xE1,                    // the same of $E3
    0x34, 0x78, 0x34, 0x00, 0x31,  // PLP of $31: X, Y, X after REP #$10, P
    0x7E, 0x32,                    // PHB/PLB, P after PLB of 0
    0x01, 0x80, 0x01, 0x80, 0x02,  // PLD of $8001, PHD, P after PLD of 0
    0x80,                          // PHK in bank $80
    0xEF, 0xBE, 0xFE, 0xCA, 0x00, 0x00,  // PEA, PEI, PER
    0x34, 0x12,                    // PLA (16-bit) of two pushed bytes
    0x78, 0x56,                    // PLX (16-bit) of a PEA
};

class CpuPushPull : public ::testing::TestWithParam<rom_harness::Machine::Driver> {};

TEST_P(CpuPushPull, EveryPassAmidInterruptsGivesTheHardwareValues) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("cpu_push_pull.sfc"));
  ASSERT_FALSE(image.empty()) << "cpu_push_pull.sfc was not built";
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "push pull", GetParam())) << m.error;
  for (int f = 0; f < 120; f++) m.frame(0);
  auto word = [](int at) { return unsigned(g_ram[at] | g_ram[at + 1] << 8); };
  EXPECT_GE(word(0x10), 1000u) << "passes";
  EXPECT_GE(word(0x14), 100u) << "NMIs taken";
  EXPECT_GE(word(0x16), 100u) << "IRQs taken";
  EXPECT_EQ(g_ram[0x12], 0) << "passes with a wrong result; the first wrong byte is " << int(g_ram[0x13]);
  for (size_t k = 0; k < sizeof kExpected; k++)
    EXPECT_EQ(g_ram[0x600 + k], kExpected[k]) << "result byte " << k;
}

INSTANTIATE_FOR_BOTH_DRIVERS(CpuPushPull);

}  // namespace
