// Colour math on every layer selection, clipping to black, the colour window,
// the sub screen as source, brightness and the output binding.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::E;
using ppu_test::rgb;
using ppu_test::Scene;

namespace {

struct C {
  int r, g, b;
};
C split(uint16_t c) { return C{c & 31, (c >> 5) & 31, (c >> 10) & 31}; }

// Hardware colour math of one channel: add or subtract, halve, clamp to 0-31.
int op(int a, int b, bool sub, bool half) {
  int v = sub ? a - b : a + b;
  if (half) v >>= 1;
  return std::clamp(v, 0, 31);
}

// Regions of eight columns: BG1, BG2, BG3, sprite palette 4, sprite palette 0,
// backdrop.
const uint16_t kColour[6] = {0x1CA7, 0x2D43, 0x0C79, 0x5294, 0x318C, 0x2108};
const int kLayerBit[6] = {0, 1, 2, 4, -1, 5};
constexpr uint16_t kFixed = 0x1445;  // r 5, g 2, b 5

struct MathScene : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x01);
    for (int L = 0; L < 3; ++L) {
      s.reg(0x07 + L, 0x04 * (L + 1));
      s.reg16(0x0E + 2 * L, 0x3FF);
    }
    s.reg(0x0B, 0x22);
    s.reg(0x0C, 0x03);  // BG3 characters at $3000
    s.reg(0x01, 0x03);
    s.tile4_row(0x2000, 1, 0, 0xFF, 0, 0, 0);
    s.tile2_row(0x3000, 1, 0, 0xFF, 0);
    s.tile4_row(0x6000, 0, 0, 0xFF, 0, 0, 0);
    s.color(0, kColour[5]);
    s.color(1, kColour[0]);             // BG1 and BG3 pixel 1, palette 0 ...
    s.color(16 + 1, kColour[1]);        // BG2 palette 1
    s.color(4 + 1, kColour[2]);         // BG3 palette 1 (2bpp: index 4 + 1)
    s.color(128 + 64 + 1, kColour[3]);  // sprite palette 4
    s.color(128 + 1, kColour[4]);       // sprite palette 0
    s.vram(0x0400 + 0, 0x0001);
    s.vram(0x0800 + 1, 0x0401);
    s.vram(0x0C00 + 2, 0x0401);
    s.hide_all_sprites();
    s.sprite(0, 24, 0, 0, 4 << 1, 0);
    s.sprite(1, 32, 0, 0, 0, 0);
    s.reg(0x2C, 0x17);
    s.reg(0x32, 0x20 | 5);
    s.reg(0x32, 0x40 | 2);
    s.reg(0x32, 0x80 | 5);
  }
};

TEST_F(MathScene, EveryLayerSelectionAddSubHalf) {
  ASSERT_EQ(s.ppu->fixedColor, kFixed);
  for (int mode = 0; mode < 4; ++mode) {
    bool sub = mode & 1, half = mode & 2;
    for (int sel = 0; sel < 64; ++sel) {
      s.reg(0x30, 0x00);
      s.reg(0x31, sel | (sub ? 0x80 : 0) | (half ? 0x40 : 0));
      s.run(1);
      for (int region = 0; region < 6; ++region) {
        C m = split(kColour[region]), f = split(kFixed);
        bool on = kLayerBit[region] >= 0 && ((sel >> kLayerBit[region]) & 1);
        uint32_t expect = on ? rgb(op(m.r, f.r, sub, half), op(m.g, f.g, sub, half), op(m.b, f.b, sub, half))
                             : bgr(kColour[region]);
        ASSERT_EQ(s.px(1, region * 8 + 3), expect) << "sel " << sel << " mode " << mode << " region " << region;
      }
    }
  }
}

TEST_F(MathScene, SubScreenSourceHalvesOnlyOverASubPixel) {
  s.reg(0x2D, 0x02);  // sub screen: BG2
  s.vram(0x0800 + 0, 0x0401);  // BG2 under BG1 in region 0
  s.reg(0x30, 0x02);
  s.reg(0x31, 0x41 | 0x20);  // half add on BG1 and the backdrop
  s.run(1);
  C m = split(kColour[0]), b = split(kColour[1]), f = split(kFixed), d = split(kColour[5]);
  EXPECT_EQ(s.px(1, 3), rgb((m.r + b.r) / 2, (m.g + b.g) / 2, (m.b + b.b) / 2));
  // Backdrop over an empty sub screen: the fixed colour, not halved.
  EXPECT_EQ(s.px(1, 43), rgb(std::min(d.r + f.r, 31), std::min(d.g + f.g, 31), std::min(d.b + f.b, 31)));
}

TEST_F(MathScene, ClipToBlackAndColourWindow) {
  // Colour window: window 1 over columns 16-23 (the BG3 region).
  s.reg(0x26, 16);
  s.reg(0x27, 23);
  s.reg(0x25, 0x20);
  s.reg(0x31, 0x3F);  // add on everything
  C f = split(kFixed);
  // Clip inside the window, math everywhere: the BG3 region shows 0 + fixed.
  s.reg(0x30, 0x80);
  s.run(1);
  EXPECT_EQ(s.px(1, 19), rgb(f.r, f.g, f.b));
  C m0 = split(kColour[0]);
  EXPECT_EQ(s.px(1, 3), rgb(op(m0.r, f.r, false, false), op(m0.g, f.g, false, false), op(m0.b, f.b, false, false)));
  // Math only inside the window, never clipped.
  s.reg(0x30, 0x10);
  s.run(1);
  EXPECT_EQ(s.px(1, 3), bgr(kColour[0]));
  C m2 = split(kColour[2]);
  EXPECT_EQ(s.px(1, 19), rgb(op(m2.r, f.r, false, false), op(m2.g, f.g, false, false), op(m2.b, f.b, false, false)));
  // Clip always with half: halving never applies to a clipped colour.
  s.reg(0x30, 0xC0);
  s.reg(0x31, 0x7F);
  s.run(1);
  EXPECT_EQ(s.px(1, 3), rgb(f.r, f.g, f.b));
}

TEST(Brightness, Steps) {
  struct Case {
    int level, channel, expect;
  } cases[] = {{15, 31, 255}, {15, 16, 132}, {0, 31, 0}, {8, 31, 140}, {1, 31, 16}};
  for (const Case& c : cases) {
    Scene s;
    s.reg(0x00, c.level);
    s.color(0, uint16_t(c.channel));
    s.run(1);
    EXPECT_EQ(s.px(1, 0) >> 16, uint32_t(c.expect)) << c.level << "/" << c.channel;
    EXPECT_EQ(s.px(1, 0) & 0xFFFF, 0u);
  }
}

TEST(Output, ForcedBlankClearsTheRow) {
  Scene s;
  s.reg(0x00, 0x8F);
  s.run(1);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(s.px(1, x), 0u);
}

TEST(Output, PitchBelowTheLineWidthIsRefused) {
  Scene s;
  s.color(0, 0x7FFF);
  // Widescreen of 32 columns a side needs 320 x 4 bytes a row.
  PpuSetExtraSpace(s.ppu, 32);
  std::vector<uint32_t> small(256 * 4 + 16, 0x12345678u);
  PpuBeginDrawing(s.ppu, small.data(), 1024, kPpuFlagNewRenderer);
  s.run(3);
  for (uint32_t v : small) ASSERT_EQ(v, 0x12345678u);
  PpuBeginDrawing(s.ppu, small.data(), 1024, 0);  // legacy renderer too
  s.run(3);
  for (uint32_t v : small) ASSERT_EQ(v, 0x12345678u);
  PpuBeginDrawing(s.ppu, nullptr, 1280, kPpuFlagNewRenderer);
  s.run(3);  // no binding: nothing drawn, no crash
}

TEST(Output, NoWidescreenWritesOnlyCore) {
  Scene s;
  s.color(0, 0x7FFF);
  // Rows of 300 pixels: only 0-255 of each row may change.
  std::vector<uint32_t> wide(300 * 240, 0xCAFEu);
  PpuBeginDrawing(s.ppu, wide.data(), 1200, kPpuFlagNewRenderer);
  s.run(224);
  for (int y = 0; y < 224; ++y)
    for (int x = 256; x < 300; ++x) ASSERT_EQ(wide[size_t(y) * 300 + x], 0xCAFEu) << y << "," << x;
  EXPECT_EQ(wide[0], bgr(0x7FFF));
}

}  // namespace
