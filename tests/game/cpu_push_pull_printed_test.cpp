// The push and pull instructions run as the public CPU test ROMs run a case
// (start-up, BIT $4210 wait, PHP/PLA read-back, hex and flag prints to VRAM,
// compare): our guest program from reset through the frame cycle under both
// frame drivers and both renderers, plainly and with a snapshot saved and
// loaded back after every frame (frames end all over the cases). Each case's
// result, P and printed line must be the values worked out by hand from the
// 65816 rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "rom_harness.h"
#include "runtime/common_rtl_rollback.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

struct Case {
  const char* name;
  uint16_t result;
  uint8_t p;
};

// See the program for how each is worked out.
const Case kExpected[] = {
    {"PLP round trip of the start-up's P (V from BIT $4210's open bus)", 0x0067, 0x65},
    {"PLP round trip of $E7", 0x00E7, 0xE5},
    {"SEP #$10 inside PHP/PLP clears X's high byte", 0x0034, 0x04},
    {"PHA/PLA 8-bit", 0x007F, 0x24},
    {"PHA/PLA 16-bit", 0x8001, 0x84},
    {"PHX/PLX 8-bit", 0x00FF, 0xB4},
    {"PHY/PLY 16-bit", 0x0000, 0x06},
    {"PHB/PLB", 0x007E, 0x24},
    {"PLB of 0", 0x0000, 0x26},
    {"PLD, PHD", 0x8001, 0x84},
    {"PLD of 0", 0x1234, 0x06},
    {"PHK", 0x0000, 0x26},
    {"PEA", 0xBEEF, 0x84},
    {"PEI", 0xCAFE, 0x84},
    {"PER", 0x0000, 0x07},
    {"two 8-bit pushes, one 16-bit PLA", 0x1234, 0x04},
    {"PLX 16-bit of a PEA", 0x5678, 0x04},
    {"PLP of $30 clears X's high byte", 0x0034, 0x20},
    {"PHP in emulation mode", 0x0034, 0x25},
    {"PLP of 0 in emulation mode", 0x0030, 0x25},
};

constexpr uint16_t kMap = 0x7C00;

// The line the program prints for a case: "$" and four hex digits from
// column 1, then N V Z C from column 8.
std::string expected_line(const Case& c) {
  char b[16];
  std::snprintf(b, sizeof b, "$%04X", unsigned(c.result));
  std::string s = b;
  for (uint8_t bit : {0x80, 0x40, 0x02, 0x01}) s += (c.p & bit) ? '1' : '0';
  return s;
}

std::string printed_line(const Ppu* ppu, int row) {
  std::string s;
  for (int col = 1; col <= 5; col++) s += char(ppu->vram[kMap + row * 32 + col] & 0xFF);
  for (int col = 8; col <= 11; col++) s += char(ppu->vram[kMap + row * 32 + col] & 0xFF);
  return s;
}

using Param = std::tuple<rom_harness::Machine::Driver, bool, bool>;  // driver, legacy renderer, snapshots

class CpuPushPullPrinted : public ::testing::TestWithParam<Param> {};

TEST_P(CpuPushPullPrinted, EveryCaseGivesTheHardwareValues) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("cpu_push_pull_printed.sfc"));
  ASSERT_FALSE(image.empty()) << "cpu_push_pull_printed.sfc was not built";
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "push pull printed", std::get<0>(GetParam()))) << m.error;
  m.render_flags = std::get<1>(GetParam()) ? 0 : kPpuFlagNewRenderer;
  for (int f = 0; f < 40; f++) {
    m.frame(0);
    if (std::get<2>(GetParam())) {
      // A snapshot taken and loaded back between frames changes nothing.
      std::vector<uint8_t> snap(RtlRollbackSnapshotBound());
      snap.resize(RtlRollbackSaveToMemory(snap.data(), snap.size()));
      ASSERT_FALSE(snap.empty());
      ASSERT_TRUE(RtlRollbackLoadFromMemory(snap.data(), snap.size()));
    }
  }
  unsigned passes = g_ram[0x500] | g_ram[0x501] << 8;
  ASSERT_GE(passes, 30u) << "the program did not complete its passes (off the rails?)";
  EXPECT_EQ(g_ram[0x502], 0) << "cases the program compared wrong";
  for (size_t k = 0; k < std::size(kExpected); k++) {
    const Case& c = kExpected[k];
    const uint8_t* r = g_ram + 0x600 + 4 * k;
    EXPECT_EQ(unsigned(r[0] | r[1] << 8), c.result) << "case " << k << " (" << c.name << "): result";
    EXPECT_EQ(r[2], c.p) << "case " << k << " (" << c.name << "): P";
    EXPECT_EQ(r[3], 0x01) << "case " << k << " (" << c.name << "): the program's own compare";
    EXPECT_EQ(printed_line(m.snes->ppu, int(k) + 2), expected_line(c)) << "case " << k << " (" << c.name << ")";
  }
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param) == rom_harness::Machine::Driver::kBeam ? "Beam" : "Generic") +
         (std::get<1>(info.param) ? "Legacy" : "") + (std::get<2>(info.param) ? "Snapshots" : "");
}

INSTANTIATE_TEST_SUITE_P(DriversAndRenderers, CpuPushPullPrinted,
                         ::testing::Combine(::testing::Values(rom_harness::Machine::Driver::kGeneric,
                                                              rom_harness::Machine::Driver::kBeam),
                                            ::testing::Bool(), ::testing::Bool()),
                         param_name);

}  // namespace
