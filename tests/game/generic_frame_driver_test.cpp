// The generic frame driver with programs of ours (tests/roms/frame_driver.s):
// the boot policy, SimpleHdma's repeat, indirect and idle channels, the
// 64-slice end of a frame and the order of IRQ, HDMA and drawing, seen in
// WRAM and in the drawn picture.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "rom_harness.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/snapshot.h"
#include "tests/support/test_support.h"

namespace {

uint32_t E(int c) { return uint32_t((c << 3) | (c >> 2)); }
uint32_t rgb(int r, int g, int b) { return E(r) << 16 | E(g) << 8 | E(b); }
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;

enum Program { kOrder, kHdmaDirect, kHdmaIndirect, kHdmaIdle, kSlices, kMarker };

class GenericFrameDriver : public ::testing::Test {
 protected:
  rom_harness::Machine m;
  std::vector<uint8_t> image;

  void SetUp() override {
    image = ardenfall_test::read_file(ardenfall_test::test_rom("frame_driver.sfc"));
    ASSERT_GE(image.size(), 32768u) << ardenfall_test::test_rom("frame_driver.sfc");
    snes_generic_frame_driver_set_boot_policy(nullptr);
    ASSERT_TRUE(m.load(image, "frame-driver-test")) << m.error;
  }
  void TearDown() override { snes_generic_frame_driver_set_boot_policy(nullptr); }

  // Entry point of a program, from the table at $8000.
  uint32_t entry(Program p) { return uint32_t(image[2 * p] | image[2 * p + 1] << 8); }
  void boot(Program p) {
    FrameDriverBootPolicy policy{};
    policy.entry_pc = entry(p);
    snes_generic_frame_driver_set_boot_policy(&policy);
  }
  uint32_t px(int line, int x) const { return m.pixels[size_t(line - 1) * 256 + size_t(x)] & 0xFFFFFF; }
  // The line shows black exactly over [left, right] of the colour window.
  void expect_window(int line, int left, int right) {
    for (int x : {left - 1, left, right, right + 1}) {
      if (x < 0 || x > 255) continue;
      EXPECT_EQ(px(line, x), x >= left && x <= right ? kBlack : kWhite) << "line " << line << " column " << x;
    }
  }
};

TEST_F(GenericFrameDriver, BootPolicyPokesAndEntry) {
  FrameDriverBootPolicy policy{};
  for (uint32_t i = 0; i < 8; ++i) policy.pokes[i] = {0x7E0400 + i, uint8_t(0x11 * (i + 1))};
  policy.pokes[1].address = 0x000401;  // the low-RAM mirror reaches the same WRAM
  policy.poke_count = 9;
  policy.entry_pc = 0xFF000000u | entry(kMarker);  // masked to 24 bits
  snes_generic_frame_driver_set_boot_policy(&policy);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 8u);
  testing::internal::CaptureStdout();
  m.frame(0);
  m.frame(0);
  std::string out = testing::internal::GetCapturedStdout();
  char line[80];
  std::snprintf(line, sizeof line, "[frame-driver] boot policy: 8 poke(s), entry $%06X\n", entry(kMarker));
  EXPECT_EQ(out, line);  // once, on the frame that started from reset
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_ram[0x400 + i], 0x11 * (i + 1)) << i;
  EXPECT_EQ(g_ram[0x300], 0xA5);
}

TEST_F(GenericFrameDriver, WithoutPolicyTheResetVectorRuns) {
  testing::internal::CaptureStdout();
  m.frame(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_ram[0x300], 0x5A);
}

// Lines of a channel's colour window: from each line on (until the next row)
// the window is [left, right].
struct HdmaCase {
  const char* name;
  Program program;
  std::vector<std::array<int, 3>> rows;  // line, left, right
};

const HdmaCase kHdmaCases[] = {
    // $85: a pair on each of five lines; $02: one pair held for two lines;
    // $81: one pair; $00 ends the channel. Entry k is seen from line k + 1.
    {"RepeatAndPlainEntries", kHdmaDirect,
     {{1, 10, 20}, {2, 30, 40}, {3, 50, 60}, {4, 70, 80}, {5, 90, 100}, {6, 110, 120}, {8, 130, 140}}},
    // $83 reads three pairs from its data address, $01 one from the next.
    {"Indirect", kHdmaIndirect, {{1, 10, 20}, {2, 30, 40}, {3, 50, 60}, {4, 70, 80}}},
    // The pair at $7F:FFFE ends the WRAM; the entry at $7F:0000 is never read.
    {"TableLeavingWramIdles", kHdmaIdle, {{1, 10, 20}}},
};

class GenericFrameDriverHdma : public GenericFrameDriver, public ::testing::WithParamInterface<HdmaCase> {};

TEST_P(GenericFrameDriverHdma, WindowFollowsTheTable) {
  const HdmaCase& c = GetParam();
  boot(c.program);
  m.frame(0);
  m.frame(0);
  size_t row = 0;
  for (int line = 1; line <= 224; ++line) {
    if (row + 1 < c.rows.size() && c.rows[row + 1][0] == line) ++row;
    expect_window(line, c.rows[row][1], c.rows[row][2]);
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, GenericFrameDriverHdma, ::testing::ValuesIn(kHdmaCases),
                         [](const ::testing::TestParamInfo<HdmaCase>& info) { return std::string(info.param.name); });

TEST_F(GenericFrameDriver, FrameEndsAfter64Slices) {
  // The H-IRQ is never acknowledged: every slice stops at once for it and
  // enters the handler, and the frame ends long before its deadline.
  boot(kSlices);
  m.frame(0);
  uint8_t before = g_ram[0x310];
  uint64_t clock = g_cpu.master_clock;
  m.frame(0);
  EXPECT_EQ(uint8_t(g_ram[0x310] - before), 64);
  EXPECT_LT(g_cpu.master_clock - clock, kGenericFrameMasterClocks);
}

TEST_F(GenericFrameDriver, IrqHdmaAndDrawOrder) {
  // Line y shows its own table colour (red = y & 31, green = y >> 5); the
  // V-IRQ of line 100 is entered during the draw although I is set, after
  // the HDMA that line shows and before the line is drawn: blue from line
  // 100 on. The NMI handler at the frame's start takes it off again.
  boot(kOrder);
  for (int frame = 0; frame < 3; ++frame) {
    m.frame(0);
    if (frame == 0) continue;
    SCOPED_TRACE(frame);
    for (int y = 1; y <= 224; ++y) {
      ASSERT_EQ(px(y, 0), rgb(y & 31, y >> 5, y >= 100 ? 31 : 0)) << "line " << y;
      ASSERT_EQ(px(y, 255), px(y, 0)) << "line " << y;
    }
  }
  EXPECT_TRUE(g_cpu.flag_i);
}

// WAI with I set sleeps until the V-IRQ request of line 230 wakes it, once a
// frame: the program never goes on at a frame's start without one, and the
// sleep travels in a snapshot taken while it lasts.
TEST(GenericFrameDriverWai, SleepsUntilAnInterruptRequest) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("wai_sleep.sfc"));
  ASSERT_FALSE(image.empty()) << "wai_sleep.sfc was not built";
  snes_generic_frame_driver_set_boot_policy(nullptr);
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "wai-sleep")) << m.error;
  for (int f = 0; f < 4; ++f) m.frame(0);
  uint8_t wakes = g_ram[0x10];
  EXPECT_GE(wakes, 2);
  for (int f = 1; f <= 5; ++f) {
    m.frame(0);
    EXPECT_EQ(g_ram[0x10], uint8_t(wakes + f)) << "frame " << f;
  }
  EXPECT_EQ(g_ram[0x11], 0) << "the IRQ handler ran with I set";

  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> saved(n);
  ASSERT_EQ(RtlSaveSnapshotToMemory(saved.data(), n), n);
  uint8_t at_save = g_ram[0x10];
  for (int f = 0; f < 3; ++f) m.frame(0);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
  EXPECT_EQ(g_ram[0x10], at_save);
  m.frame(0);
  EXPECT_EQ(g_ram[0x10], uint8_t(at_save + 1)) << "the loaded program woke without a request";
}

}  // namespace
