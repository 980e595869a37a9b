// The status and stack instructions as a test ROM drives them: our guest
// program runs from reset through the frame cycle on the interpreter floor,
// leaves one record per case (A, X, Y, S, D, P, DB as a final PHP sees
// them), and each record must hold what the 65816 rules give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "both_drivers.h"
#include "tests/support/test_support.h"

namespace {

struct Record {
  const char* name;
  uint16_t a, x, y, s, d;
  uint8_t p, db;
};

// Worked out by hand: every case starts native with A=$ABCD, X=$1234,
// Y=$5678, S=$1FEF ($5A above it), D=0, DB=0 and P=$00.
const Record kExpected[] = {
    {"PLP round trip of $27 (8-bit A, 16-bit X)", 0xAB27, 0x0034, 0x0078, 0x1FEE, 0, 0x25, 0},
    {"PLP round trip of $25", 0xAB25, 0x0034, 0x0078, 0x1FEE, 0, 0x25, 0},
    {"PLP round trip of $00 (PLA pulls two bytes)", 0x5A00, 0x0034, 0x0078, 0x1FEF, 0, 0x00, 0},
    {"PLP round trip of $C3", 0x5AC3, 0x0034, 0x0078, 0x1FEF, 0, 0x41, 0},
    {"PLP round trip of $F7", 0xABF7, 0x0034, 0x0078, 0x1FEE, 0, 0xF5, 0},
    {"PLP round trip of $1A", 0x5A1A, 0x0034, 0x0078, 0x1FEF, 0, 0x18, 0},
    {"PLP $00", 0xAB00, 0x1234, 0x5678, 0x1FEE, 0, 0x00, 0},
    {"PLP $10 clears the index high bytes", 0xAB10, 0x0034, 0x0078, 0x1FEE, 0, 0x10, 0},
    {"PLP $20", 0xAB20, 0x1234, 0x5678, 0x1FEE, 0, 0x20, 0},
    {"PLP $FF", 0xABFF, 0x0034, 0x0078, 0x1FEE, 0, 0xFF, 0},
    {"PLP $C7", 0xABC7, 0x1234, 0x5678, 0x1FEE, 0, 0xC7, 0},
    {"SEP #$10 then REP #$10", 0xABCD, 0x0034, 0x0078, 0x1FEE, 0, 0x00, 0},
    {"PLB $80", 0xAB80, 0x1234, 0x5678, 0x1FEE, 0, 0xA0, 0x80},
    {"PLB $00", 0xAB01, 0x1234, 0x5678, 0x1FEE, 0, 0x22, 0},
    {"PHB", 0xAB7F, 0x1234, 0x5678, 0x1FEE, 0, 0x20, 0x7F},
    {"PLD $8001", 0xABCD, 0x1234, 0x5678, 0x1FEE, 0x8001, 0x80, 0},
    {"PLD $0000", 0xABCD, 0x1234, 0x5678, 0x1FEE, 0, 0x02, 0},
    {"PHD", 0x1234, 0x1234, 0x5678, 0x1FEE, 0x1234, 0x00, 0},
    {"PHK in bank $80", 0xAB80, 0x1234, 0x5678, 0x1FEE, 0, 0xA0, 0},
    {"PLP round trip in emulation mode", 0xAB30, 0x0034, 0x0078, 0x01EF, 0, 0x31, 0},
    {"PLP $C3 in emulation mode", 0xABF3, 0x00F0, 0x0078, 0x01EF, 0, 0xF1, 0},
    {"XCE into emulation mode and back", 0xABCD, 0x00EF, 0x0078, 0x01EE, 0, 0x31, 0},
};

std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "$%X", v);
  return b;
}

// Under the generic frame driver and under the game's own (the beam driver).
class CpuStackFlags : public ::testing::TestWithParam<rom_harness::Machine::Driver> {};

TEST_P(CpuStackFlags, EveryCaseLeavesWhatTheRulesGive) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("cpu_stack_flags.sfc"));
  ASSERT_FALSE(image.empty()) << "cpu_stack_flags.sfc was not built";
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "stack flags", GetParam())) << m.error;
  for (int f = 0; f < 10 && g_ram[0x3FF] != 0xA5; f++) m.frame(0);
  ASSERT_EQ(g_ram[0x3FF], 0xA5) << "the program did not reach its end";
  for (size_t c = 0; c < std::size(kExpected); c++) {
    const Record& want = kExpected[c];
    const uint8_t* r = g_ram + 0x400 + 16 * c;
    auto word = [r](int at) { return unsigned(r[at] | r[at + 1] << 8); };
    std::string diff;
    auto check = [&](const char* what, unsigned got, unsigned expected) {
      if (got != expected) diff += std::string(" ") + what + "=" + hex(got) + " want " + hex(expected);
    };
    check("A", word(0), want.a);
    check("X", word(2), want.x);
    check("Y", word(4), want.y);
    check("S", word(6), want.s);
    check("D", word(8), want.d);
    check("P", r[10], want.p);
    check("DB", r[11], want.db);
    EXPECT_TRUE(diff.empty()) << "case " << c << " (" << want.name << "):" << diff;
  }
}

INSTANTIATE_FOR_BOTH_DRIVERS(CpuStackFlags);

}  // namespace
