// Golden lines of the whole-line renderer (modes 4-6, mode-7 EXTBG and
// direct colour) and of colour-math rules both renderers must share: small
// scenes built by register writes, expected colours worked out by hand from
// the SNES rules.
#include <gtest/gtest.h>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::rgb;
using ppu_test::Scene;

namespace {

constexpr uint16_t kBackdrop = 0x7C00;  // blue 31
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kWhite = 0x7FFF;

// Pixels of a 4bpp tile row with planes F0, CC, AA, 00: pixel i takes bit
// 7 - i of each plane.
constexpr int kRowPixels[8] = {7, 3, 5, 1, 6, 2, 4, 0};

// An 8bpp tile row at VRAM word a: pixel i gets colour index 1 << i.
void tile8_row_powers(Scene& s, uint16_t a) {
  s.vram(a + 0, 0x4080);
  s.vram(uint16_t(a + 8), 0x1020);
  s.vram(uint16_t(a + 16), 0x0408);
  s.vram(uint16_t(a + 24), 0x0102);
}

// ---- Mode 4: BG1 8bpp, BG2 2bpp, one offset-per-tile entry per column ----

struct Mode4 : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x04);
    s.reg(0x07, 0x04);  // BG1 map $0400
    s.reg(0x08, 0x08);  // BG2 map $0800
    s.reg(0x09, 0x0C);  // BG3 map $0C00: the offset table
    s.reg(0x0B, 0x21);  // BG1 characters $1000, BG2 $2000
    s.reg16(0x0E, 0x3FF);
    s.reg16(0x10, 0x3FF);
    s.reg(0x2C, 0x03);
    s.color(0, kBackdrop);
    for (int i = 0; i < 8; ++i) s.color(1 << i, uint16_t(i + 1));  // red i + 1
    s.color(3, kGreen);
    s.color(2 * 4 + 3, kBlue);  // BG2 palette 2, pixel 3
    tile8_row_powers(s, 0x1000 + 32);
    s.vram(0x1000 + 64, 0xFFFF);                // BG1 tile 2: index 3 everywhere
    s.tile2_row(0x2000, 1, 0, 0xFF, 0xFF);      // BG2 tile 1: pixel 3
    for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x0400 + c), c == 5 ? 2 : 1);
    s.vram(0x0400 + 32 + 2, 2);                 // BG1 map row 1, column 2
    s.vram(0x0800 + 6, 0x2801);                 // BG2 high priority, palette 2
    s.vram(0x0800 + 7, 0x2801);
    s.vram(0x0C00 + 0, 0x2000 | 32);            // tile column 1: BG1 H offset 32
    s.vram(0x0C00 + 1, 0x8000 | 0x2000 | 7);    // tile column 2: BG1 V offset 7
    s.vram(0x0C00 + 2, 0x4000 | 32);            // tile column 3: BG2 H offset 32
  }
};

TEST_F(Mode4, EightBitTilesTwoBitLayerAndOffsets) {
  s.run(1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.px(1, i), rgb(i + 1, 0, 0)) << i;    // first column: own scrolls
    EXPECT_EQ(s.px(1, 8 + i), bgr(kGreen)) << i;     // layer column 40: map column 5
    EXPECT_EQ(s.px(1, 16 + i), bgr(kGreen)) << i;    // BG line 8: map row 1, column 2
    EXPECT_EQ(s.px(1, 24 + i), bgr(kBlue)) << i;     // BG2 moved: its map column 7, high over BG1 low
    EXPECT_EQ(s.px(1, 32 + i), rgb(i + 1, 0, 0)) << i;
    EXPECT_EQ(s.px(1, 48 + i), bgr(kBlue)) << i;     // BG2 column 6 at its own scroll
  }
}

TEST_F(Mode4, DirectColourOnTheEightBitLayer) {
  // c = BBGGGRRR with palette bits 0: red = RRR << 2, green = GGG << 2,
  // blue = BB << 3. The 2bpp layer keeps its palette.
  s.reg(0x30, 0x01);
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(4, 0, 0));     // index 1
  EXPECT_EQ(s.px(1, 3), rgb(0, 4, 0));     // index 8
  EXPECT_EQ(s.px(1, 7), rgb(0, 0, 16));    // index 128
  EXPECT_EQ(s.px(1, 8), rgb(12, 0, 0));    // index 3
  EXPECT_EQ(s.px(1, 24), bgr(kBlue));
}

// ---- Modes 5 and 6: 16-pixel-wide tiles, the main screen shows the odd
// half-pixel of each output column ----

struct Hires : ::testing::Test {
  Scene s;
  void build(int mode) {
    s.reg(0x05, mode);
    s.reg(0x07, 0x04);
    s.reg(0x09, 0x0C);  // offset table (mode 6)
    s.reg(0x0B, 0x01);
    s.reg16(0x0E, 0x3FF);
    s.reg(0x2C, 0x01);
    s.color(0, kBackdrop);
    for (int k = 0; k < 16; ++k) s.color(32 + k, uint16_t(2 * k));  // palette 2: red 2k
    s.tile4_row(0x1000, 2, 0, 0xF0, 0xCC, 0xAA, 0x00);  // left half of the wide tile
    s.tile4_row(0x1000, 3, 0, 0xFF, 0x00, 0x00, 0x00);  // right half: pixel 1
  }
  uint32_t pal2(int px) { return px ? rgb(2 * px, 0, 0) : bgr(kBackdrop); }
};

TEST_F(Hires, Mode5ShowsOddHalfPixels) {
  build(5);
  s.vram(0x0400, 0x0802);
  s.run(1);
  // Output column x shows layer pixel 2x + 1.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(s.px(1, x), pal2(kRowPixels[2 * x + 1])) << x;
  for (int x = 4; x < 8; ++x) EXPECT_EQ(s.px(1, x), pal2(1)) << x;
  EXPECT_EQ(s.px(1, 8), bgr(kBackdrop));
  // One column of scroll moves the picture by two half-pixels.
  s.reg16(0x0D, 1);
  s.run(1);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(s.px(1, x), pal2(kRowPixels[2 * x + 3])) << x;
  EXPECT_EQ(s.px(1, 3), pal2(1));
}

TEST_F(Hires, Mode6OffsetPerTile) {
  build(6);
  s.vram(0x0400 + 0, 0x0802);
  s.vram(0x0400 + 3, 0x0802);           // map column 3 (half-pixels 48-63)
  s.vram(0x0C00 + 0, 0x2000 | 16);      // tile column 1: H offset 16
  s.run(1);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(s.px(1, x), pal2(kRowPixels[2 * x + 1])) << x;
    EXPECT_EQ(s.px(1, 8 + x), pal2(kRowPixels[2 * x + 1])) << x;  // 2 (8 + x + 16) + 1 = 49 + 2x
    EXPECT_EQ(s.px(1, 12 + x), pal2(1)) << x;
  }
  EXPECT_EQ(s.px(1, 16), bgr(kBackdrop));
}

// ---- Mode 7 with EXTBG and direct colour ----

struct Mode7Legacy : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x07);
    s.reg16(0x1B, 0x0100);
    s.reg16(0x1C, 0);
    s.reg16(0x1D, 0);
    s.reg16(0x1E, 0x0100);
    s.color(0, kBackdrop);
    s.vram_lo(0, 1);  // map (0, 0) = tile 1; line 1 samples its row 1
    const uint8_t row[8] = {0x85, 0x05, 0x80, 0x00, 0xFF, 0x49, 0x00, 0x00};
    for (int x = 0; x < 8; ++x) s.vram_hi(uint16_t(64 + 8 + x), row[x]);
    s.color(0x05, kRed);
    s.color(0x85, kGreen);
    s.color(0x80, kBlue);
    s.color(0xFF, kWhite);
    s.color(0x49, 0x0123);
    s.color(0x7F, 0x0C63);
  }
};

TEST_F(Mode7Legacy, ExtbgSecondLayerUsesBit7AsPriority) {
  s.reg(0x33, 0x40);
  s.reg(0x2C, 0x02);  // BG2 alone: seven colour bits
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(kRed));       // $85 -> colour 5
  EXPECT_EQ(s.px(1, 1), bgr(kRed));
  EXPECT_EQ(s.px(1, 2), bgr(kBackdrop));  // $80: colour 0 is transparent
  EXPECT_EQ(s.px(1, 3), bgr(kBackdrop));
  s.reg(0x2C, 0x03);  // BG1 too: BG2 with bit 7 is in front of BG1
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(kRed));
  EXPECT_EQ(s.px(1, 2), bgr(kBlue));      // BG1 shows $80
  EXPECT_EQ(s.px(1, 4), bgr(0x0C63));     // BG2 colour $7F over BG1 $FF
}

TEST_F(Mode7Legacy, ExtbgOrderAroundSprites) {
  // Front to back: S3, S2, BG2 high, S1, BG1, S0, BG2 low.
  s.reg(0x33, 0x40);
  s.reg(0x2C, 0x13);
  s.reg(0x01, 0x03);  // sprite names at $6000
  s.tile4_row(0x6000, 4, 0, 0xFF, 0x00, 0x00, 0x00);
  s.color(129, 0x1234);
  s.hide_all_sprites();
  s.sprite(0, 0, 0, 4, 0x10, 0);  // priority 1, palette 0
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(kRed));     // BG2 high over S1
  EXPECT_EQ(s.px(1, 1), bgr(0x1234));   // S1 over BG1
  EXPECT_EQ(s.px(1, 3), bgr(0x1234));
}

TEST_F(Mode7Legacy, DirectColour) {
  s.reg(0x2C, 0x01);
  s.run(1);
  EXPECT_EQ(s.px(1, 4), bgr(kWhite));  // palette colours first
  s.reg(0x30, 0x01);
  s.run(1);
  // c = BBGGGRRR: $FF gives red 28, green 28, blue 24; $49 = 01 001 001
  // gives red 4, green 4, blue 8.
  EXPECT_EQ(s.px(1, 4), rgb(28, 28, 24));
  EXPECT_EQ(s.px(1, 5), rgb(4, 4, 8));
  EXPECT_EQ(s.px(1, 0), rgb(20, 0, 16));  // $85 = 10 000 101
}

// ---- Colour-math rules both renderers follow ----

class BothRenderers : public ::testing::TestWithParam<bool> {
 protected:
  Scene s;
  void SetUp() override { s.bind(0, GetParam()); }
};

TEST_P(BothRenderers, Mode0Bg4UsesItsOwnColourMathBit) {
  s.reg(0x05, 0x00);
  s.reg(0x08, 0x08);  // BG2 map $0800
  s.reg(0x0A, 0x10);  // BG4 map $1000
  s.reg(0x0B, 0x20);  // BG2 characters $2000
  s.reg(0x0C, 0x20);  // BG4 characters $2000
  s.reg16(0x10, 0x3FF);
  s.reg16(0x14, 0x3FF);
  s.reg(0x2C, 0x0A);
  s.color(0, kBackdrop);
  s.tile2_row(0x2000, 1, 0, 0xFF, 0x00);  // pixel 1
  s.vram(0x1000 + 0, 0x0001);             // BG4 at columns 0-7: colour 96 + 1
  s.vram(0x0800 + 1, 0x0001);             // BG2 at columns 8-15: colour 32 + 1
  s.color(97, 20);
  s.color(33, 20);
  s.reg(0x32, 0x20 | 10);  // fixed colour: red 10
  s.reg(0x31, 0x08);       // add, BG4 only
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(30, 0, 0));
  EXPECT_EQ(s.px(1, 8), rgb(20, 0, 0));
  s.reg(0x31, 0x02);  // add, BG2 only
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(20, 0, 0));
  EXPECT_EQ(s.px(1, 8), rgb(30, 0, 0));
}

TEST_P(BothRenderers, PseudoHiresTakesTheFixedColourAsOperand) {
  s.reg(0x05, 0x01);
  s.reg(0x07, 0x04);
  s.reg(0x08, 0x08);
  s.reg(0x0B, 0x11);  // BG1 and BG2 characters $1000
  s.reg16(0x0E, 0x3FF);
  s.reg16(0x10, 0x3FF);
  s.reg(0x2C, 0x01);  // main: BG1
  s.reg(0x2D, 0x02);  // sub: BG2
  s.color(0, kBackdrop);
  s.tile4_row(0x1000, 1, 0, 0xFF, 0x00, 0x00, 0x00);  // pixel 1
  s.tile4_row(0x1000, 2, 0, 0x00, 0xFF, 0x00, 0x00);  // pixel 2
  s.vram(0x0400, 0x0001);
  s.vram(0x0800, 0x0002);
  s.color(1, 10);
  s.color(2, 20);
  s.reg(0x32, 0x20 | 4);  // fixed colour: red 4
  s.reg(0x30, 0x02);      // sub screen as the operand
  s.reg(0x31, 0x41);      // add, halve, BG1
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(15, 0, 0));  // (10 + 20) / 2
  s.reg(0x33, 0x08);
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(14, 0, 0));  // 10 + 4, not halved
}

TEST_P(BothRenderers, MosaicBlockCutByAWindowKeepsItsFirstPixel) {
  s.reg(0x05, 0x01);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  s.color(0, kBackdrop);
  for (int k = 1; k < 16; ++k) s.color(k, uint16_t(2 * k));
  s.tile4_row(0x1000, 1, 0, 0xF0, 0xCC, 0xAA, 0x00);
  s.vram(0x0400, 0x0001);
  s.reg(0x06, 0x31);  // BG1 mosaic, size 4
  s.reg(0x23, 0x02);  // BG1 window 1 ...
  s.reg(0x26, 0);
  s.reg(0x27, 1);     // ... over columns 0-1
  s.reg(0x2E, 0x01);
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 1), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 2), rgb(2 * kRowPixels[0], 0, 0));
  EXPECT_EQ(s.px(1, 3), rgb(2 * kRowPixels[0], 0, 0));
  EXPECT_EQ(s.px(1, 4), rgb(2 * kRowPixels[4], 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Renderers, BothRenderers, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LineRenderer" : "WholeLineRenderer";
                         });

}  // namespace
