// Frame-level picture behaviour of programs of ours (tests/roms/ppu_frame.s)
// under every frame configuration: the generic frame driver with the line
// renderer and with the legacy renderer, and the beam frame driver. Expected
// pixels and status bytes are worked out by hand from the hardware's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rom_harness.h"
#include "runtime/generic_frame_driver.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;

enum Program { kOamReload, kHdmaVblank, kMosaicOrigin, kStatusFlags };
enum Config { kGeneric, kGenericLegacy, kBeam };

class PpuFrame : public ::testing::TestWithParam<Config> {
 protected:
  rom_harness::Machine m;

  void start(Program p) {
    std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("ppu_frame.sfc"));
    ASSERT_GE(image.size(), 32768u) << ardenfall_test::test_rom("ppu_frame.sfc");
    snes_generic_frame_driver_set_boot_policy(nullptr);
    ASSERT_TRUE(m.load(image, "ppu-frame-test",
                       GetParam() == kBeam ? rom_harness::Machine::Driver::kBeam
                                           : rom_harness::Machine::Driver::kGeneric))
        << m.error;
    // The hardware's sprite limits, and the legacy renderer when asked for.
    m.render_flags = GetParam() == kGenericLegacy ? 0 : kPpuFlagNewRenderer;
    m.snes->ram[0x1FF0] = uint8_t(p);
  }
  void run(int frames) {
    for (int f = 0; f < frames; ++f) m.frame(0);
  }
  uint32_t px(int line, int x) const { return m.pixels[size_t(line - 1) * 256 + size_t(x)] & 0xFFFFFF; }
};

TEST_P(PpuFrame, OamPortReturnsToItsAddressEveryVblank) {
  // Sprite 0 alone, at X = 2 x the NMI count: the NMI's four $2104 writes
  // land on sprite 0 each frame, so no trail of earlier positions is left.
  start(kOamReload);
  run(20);
  int x = 2 * m.snes->ram[0x0310];
  ASSERT_GT(x, 16);
  ASSERT_LT(x, 248);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(px(17, c), c >= x && c < x + 8 ? kWhite : kBlack) << "column " << c << ", sprite at " << x;
  EXPECT_EQ(px(16, x), kBlack);
  EXPECT_EQ(px(25, x), kBlack);
}

TEST_P(PpuFrame, HdmaOfTheFirstLineFollowsVblankWrites) {
  // Line 1 is drawn with the first HDMA entry (BG1HOFS 4), not with the
  // value the NMI wrote before the frame began; line 2 with the second (0).
  start(kHdmaVblank);
  run(4);
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(px(1, c), c % 8 == 4 ? kWhite : kBlack) << "line 1, column " << c;
    EXPECT_EQ(px(2, c), c % 8 == 0 ? kWhite : kBlack) << "line 2, column " << c;
    EXPECT_EQ(px(100, c), c % 8 == 0 ? kWhite : kBlack) << "line 100, column " << c;
  }
}

TEST_P(PpuFrame, VerticalMosaicBlocksStartOnTheFirstLine) {
  // Blocks of two lines from line 1: lines 1-2 show BG line 1, 3-4 line 3 ...
  // all odd, all white; blocks from line 0 would show only even (black) lines.
  start(kMosaicOrigin);
  run(4);
  for (int line = 1; line <= 224; ++line) {
    EXPECT_EQ(px(line, 0), kWhite) << "line " << line;
    EXPECT_EQ(px(line, 255), kWhite) << "line " << line;
  }
}

TEST_P(PpuFrame, StatusFlagsBelongToTheLastFrame) {
  // Range over ($40) while 128 sprites share lines 1-8; in forced blank (from
  // the fourth NMI on) nothing is evaluated and the flag is clear again.
  // STAT78's field bit changes every frame; PPU versions 1 and 2 (NTSC) read
  // in the low bits.
  start(kStatusFlags);
  run(10);
  const uint8_t* ram = m.snes->ram;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(ram[0x320 + n], 0x41) << "NMI " << n;
  for (int n = 6; n <= 8; ++n) EXPECT_EQ(ram[0x320 + n], 0x01) << "NMI " << n;
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(ram[0x340 + n] & 0x7F, 0x03) << "NMI " << n;
    EXPECT_NE(ram[0x340 + n] & 0x80, ram[0x341 + n] & 0x80) << "NMI " << n;
  }
}

std::string config_name(const ::testing::TestParamInfo<Config>& info) {
  static const char* const kNames[] = {"Generic", "GenericLegacy", "Beam"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Drivers, PpuFrame, ::testing::Values(kGeneric, kGenericLegacy, kBeam), config_name);

}  // namespace
