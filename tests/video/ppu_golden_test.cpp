// Golden lines: scenes built by register writes, expected colours worked out
// by hand from the SNES rules (tile planes, palettes, scroll, priorities).
#include <gtest/gtest.h>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::E;
using ppu_test::rgb;
using ppu_test::Scene;

namespace {

constexpr uint16_t kBackdrop = 0x7C00;  // blue 31

// Pixels of a 4bpp tile row with planes F0, CC, AA, 00 (worked out by hand:
// pixel i takes bit 7-i of each plane).
constexpr int kRowPixels[8] = {7, 3, 5, 1, 6, 2, 4, 0};

struct Mode1 : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x01);       // mode 1
    s.reg(0x07, 0x04);       // BG1 map at word $0400, 32x32
    s.reg(0x0B, 0x01);       // BG1 characters at word $1000
    s.reg16(0x0E, 0x3FF);    // V scroll -1: screen line 1 shows BG line 0
    s.reg(0x2C, 0x01);       // TM: BG1
    s.color(0, kBackdrop);
    for (int k = 0; k < 16; ++k) s.color(32 + k, uint16_t(2 * k));  // palette 2: red 2k
    s.tile4_row(0x1000, 1, 0, 0xF0, 0xCC, 0xAA, 0x00);
    s.tile4_row(0x1000, 1, 7, 0xFF, 0x00, 0x00, 0x00);  // row 7: pixel 1
  }
  uint32_t pal2(int px) { return px ? rgb(2 * px, 0, 0) : bgr(kBackdrop); }
};

TEST_F(Mode1, TileRowsFlipsAndPalette) {
  s.vram(0x0400, 0x0801);  // tile 1, palette 2
  s.vram(0x0401, 0x4801);  // horizontal flip
  s.vram(0x0402, 0x8801);  // vertical flip: row 7
  s.run(1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.px(1, i), pal2(kRowPixels[i])) << i;
    EXPECT_EQ(s.px(1, 8 + i), pal2(kRowPixels[7 - i])) << i;
    EXPECT_EQ(s.px(1, 16 + i), pal2(1)) << i;
  }
  for (int x = 24; x < 256; ++x) ASSERT_EQ(s.px(1, x), bgr(kBackdrop)) << x;
}

TEST_F(Mode1, HorizontalScroll) {
  s.vram(0x0400, 0x0801);
  s.reg16(0x0D, 3);
  s.run(1);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(s.px(1, x), pal2(kRowPixels[x + 3])) << x;
  // Column 255 + 3 wraps to layer column 2 of the 256-wide map.
  EXPECT_EQ(s.px(1, 253), pal2(kRowPixels[0]));
}

TEST_F(Mode1, SixteenBySixteenTilesWithFlip) {
  s.reg(0x05, 0x11);                                   // BG1 16x16
  s.tile4_row(0x1000, 2, 0, 0xFF, 0x00, 0x00, 0x00);   // tile 2: pixel 1
  s.tile4_row(0x1000, 3, 0, 0xF0, 0xFF, 0x00, 0x00);   // tile 3: 3,3,3,3,2,2,2,2
  s.vram(0x0400, 0x0802);
  s.vram(0x0401, 0x4802);  // flipped: right tile mirrored in the left half
  s.run(1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.px(1, i), pal2(1)) << i;
    EXPECT_EQ(s.px(1, 8 + i), pal2(i < 4 ? 3 : 2)) << i;
    EXPECT_EQ(s.px(1, 16 + i), pal2(i < 4 ? 2 : 3)) << i;
    EXPECT_EQ(s.px(1, 24 + i), pal2(1)) << i;
  }
}

TEST_F(Mode1, MosaicBlocksStartAtFirstLineAndColumn) {
  s.reg(0x06, 0x11);  // size 2, BG1
  // Rows 0-3 of tile 1: row r is solid pixel r + 1; row 0 keeps its pattern.
  s.tile4_row(0x1000, 1, 1, 0x00, 0xFF, 0x00, 0x00);
  s.tile4_row(0x1000, 1, 2, 0xFF, 0xFF, 0x00, 0x00);
  s.tile4_row(0x1000, 1, 3, 0x00, 0x00, 0xFF, 0x00);
  for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x0400 + c), 0x0801);
  s.run(4);
  // Line 1 and 2 show BG line 0, columns in pairs from column 0.
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(s.px(1, x), pal2(kRowPixels[x & ~1])) << x;
    EXPECT_EQ(s.px(2, x), pal2(kRowPixels[x & ~1])) << x;
    EXPECT_EQ(s.px(3, x), pal2(3)) << x;  // BG line 2
    EXPECT_EQ(s.px(4, x), pal2(3)) << x;
  }
}

TEST(Mode0, FourLayersPalettesAndPriorities) {
  Scene s;
  s.reg(0x05, 0x00);
  for (int L = 0; L < 4; ++L) {
    s.reg(0x07 + L, 0x04 * (L + 1));  // maps at $0400, $0800, $0C00, $1000
    s.reg16(0x0E + 2 * L, 0x3FF);
  }
  s.reg(0x0B, 0x22);
  s.reg(0x0C, 0x22);  // characters at $2000
  s.reg(0x2C, 0x0F);
  s.color(0, kBackdrop);
  s.tile2_row(0x2000, 1, 0, 0xFF, 0x00);  // pixel 1
  s.tile2_row(0x2000, 2, 0, 0x00, 0xFF);  // pixel 2
  // Colour index = layer base (0, 32, 64, 96) + palette x 4 + pixel.
  s.color(1, 0x001F);       // BG1 pal 0 px 1: red
  s.color(32 + 4 + 2, 0x03E0);  // BG2 pal 1 px 2: green
  s.color(64 + 1, 0x7C00 | 1);  // BG3 pal 0 px 1
  s.color(96 + 1, 0x03FF);      // BG4 pal 0 px 1
  s.vram(0x0400 + 0, 0x0001);       // col 0: BG1 low
  s.vram(0x0800 + 1, 0x2402);       // col 1: BG2 high, palette 1, tile 2
  s.vram(0x0C00 + 2, 0x2001);       // col 2: BG3 high over BG4 high
  s.vram(0x1000 + 2, 0x2001);
  s.vram(0x0C00 + 3, 0x0001);       // col 3: BG4 high over BG3 low
  s.vram(0x1000 + 3, 0x2001);
  s.vram(0x0400 + 4, 0x0001);       // col 4: BG2 high over BG1 low
  s.vram(0x0800 + 4, 0x2402);
  s.vram(0x0C00 + 5, 0x2001);       // col 5: BG1 low over BG3 high
  s.vram(0x0400 + 5, 0x0001);
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(0x001F));
  EXPECT_EQ(s.px(1, 8), bgr(0x03E0));
  EXPECT_EQ(s.px(1, 16), bgr(0x7C01));
  EXPECT_EQ(s.px(1, 24), bgr(0x03FF));
  EXPECT_EQ(s.px(1, 32), bgr(0x03E0));
  EXPECT_EQ(s.px(1, 40), bgr(0x001F));
  EXPECT_EQ(s.px(1, 48), bgr(kBackdrop));
}

TEST(Mode2, OffsetPerTile) {
  Scene s;
  s.reg(0x05, 0x02);
  s.reg(0x07, 0x04);   // BG1 map $0400
  s.reg(0x09, 0x0C);   // BG3 (offset table) map $0C00
  s.reg(0x0B, 0x01);   // BG1 characters $1000
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  s.color(0, kBackdrop);
  s.color(1, 0x001F);
  s.color(2, 0x03E0);
  s.tile4_row(0x1000, 1, 0, 0xFF, 0x00, 0x00, 0x00);  // pixel 1 (red)
  s.tile4_row(0x1000, 2, 0, 0x00, 0xFF, 0x00, 0x00);  // pixel 2 (green)
  for (int c = 0; c < 32; ++c) {
    s.vram(uint16_t(0x0400 + c), c == 5 ? 2 : 1);
    s.vram(uint16_t(0x0400 + 32 + c), c == 2 ? 2 : 1);  // map row 1
  }
  // Screen tile column 1 reads offset column 0: H offset 32 for BG1.
  s.vram(0x0C00 + 0, 0x2000 | 32);
  // Screen tile column 2 reads offset column 1 of the V row: V scroll 7.
  s.vram(0x0C00 + 32 + 1, 0x2000 | 7);
  // An entry without BG1's valid bit changes nothing (column 3).
  s.vram(0x0C00 + 2, 0x4000 | 32);
  s.run(1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.px(1, i), bgr(0x001F)) << i;       // first column: own scroll
    EXPECT_EQ(s.px(1, 8 + i), bgr(0x03E0)) << i;   // layer column 40: tile col 5
    EXPECT_EQ(s.px(1, 16 + i), bgr(0x03E0)) << i;  // BG line 8: map row 1 col 2
    EXPECT_EQ(s.px(1, 24 + i), bgr(0x001F)) << i;
  }
}

TEST(Mode3, EightBitTiles) {
  Scene s;
  s.reg(0x05, 0x03);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  // Pixel i has only plane i set: colour index 1 << i.
  s.vram(0x1000 + 32 + 0, 0x4080);
  s.vram(0x1000 + 32 + 8, 0x1020);
  s.vram(0x1000 + 32 + 16, 0x0408);
  s.vram(0x1000 + 32 + 24, 0x0102);
  for (int i = 0; i < 8; ++i) s.color(1 << i, uint16_t(i + 1));
  s.vram(0x0400, 0x0001);
  s.run(1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.px(1, i), rgb(i + 1, 0, 0)) << i;
}

TEST(Mode3, DirectColour) {
  // c = BBGGGRRR, palette bits p2 p1 p0: red = RRR << 2 | p0 << 1,
  // green = GGG << 2 | p1 << 1, blue = BB << 3 | p2 << 2.
  Scene s;
  s.reg(0x05, 0x03);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  s.reg16(0x0E, 0x3FF);
  s.reg(0x2C, 0x01);
  s.reg(0x30, 0x01);
  // Tile 1 row 0: pixel 0 = $FF (all planes), pixel 1 = $49 (planes 0, 3, 6).
  s.vram(0x1000 + 32 + 0, 0x80C0);
  s.vram(0x1000 + 32 + 8, 0xC080);
  s.vram(0x1000 + 32 + 16, 0x8080);
  s.vram(0x1000 + 32 + 24, 0x80C0);
  s.vram(0x0400, 0x1C01);  // palette bits 7
  s.vram(0x0401, 0x0001);  // palette bits 0
  s.run(1);
  EXPECT_EQ(s.px(1, 0), rgb(30, 30, 28));
  EXPECT_EQ(s.px(1, 1), rgb(6, 6, 12));
  EXPECT_EQ(s.px(1, 9), rgb(4, 4, 8));
  EXPECT_EQ(s.px(1, 8), rgb(28, 28, 24));
}

struct Mode7 : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x07);
    s.reg16(0x1B, 0x0100);  // A = 1.0
    s.reg16(0x1C, 0);
    s.reg16(0x1D, 0);
    s.reg16(0x1E, 0x0100);  // D = 1.0
    s.reg(0x2C, 0x01);
    s.color(0, kBackdrop);
    s.vram_lo(0, 1);  // map (0, 0) = tile 1
    for (int x = 0; x < 8; ++x) {
      s.vram_hi(uint16_t(64 + 8 + x), uint8_t(10 + x));  // tile 1 row 1
      s.vram_hi(uint16_t(8 + x), uint8_t(50 + x));       // tile 0 row 1
      s.color(10 + x, uint16_t(10 + x));
      s.color(50 + x, uint16_t((10 + x) << 5));
    }
  }
};

TEST_F(Mode7, IdentityPlane) {
  s.run(1);  // line 1 samples plane row 1
  for (int x = 0; x < 8; ++x) EXPECT_EQ(s.px(1, x), rgb(10 + x, 0, 0)) << x;
  EXPECT_EQ(s.px(1, 8), rgb(0, 10, 0));  // map (1, 0) is tile 0
}

TEST_F(Mode7, HorizontalFlip) {
  s.reg(0x1A, 0x01);
  s.run(1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(s.px(1, 255 - x), rgb(10 + x, 0, 0)) << x;
}

TEST_F(Mode7, OutsideThePlane) {
  s.reg16(0x0D, 0x1FF8);  // H scroll -8: columns 0-7 lie left of the plane
  s.reg(0x1A, 0x80);
  s.run(1);
  EXPECT_EQ(s.px(1, 0), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 8), rgb(10, 0, 0));
  s.reg(0x1A, 0xC0);  // tile 0 repeated outside
  s.run(1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(s.px(1, x), rgb(0, 10 + x, 0)) << x;
}

TEST_F(Mode7, MosaicRuns) {
  s.reg(0x06, 0x11);
  s.run(1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(s.px(1, x), rgb(10 + (x & ~1), 0, 0)) << x;
}

TEST(Sprites, TileRowAndFlip) {
  Scene s;
  s.reg(0x05, 0x01);
  s.reg(0x01, 0x03);  // 8x8 / 16x16, names at $6000
  s.reg(0x2C, 0x10);
  s.color(0, kBackdrop);
  for (int k = 0; k < 16; ++k) s.color(128 + 16 * 5 + k, uint16_t(k << 10));  // palette 5
  s.tile4_row(0x6000, 4, 0, 0xF0, 0xCC, 0xAA, 0x00);
  s.hide_all_sprites();
  s.sprite(0, 10, 0, 4, 5 << 1, 0);              // row 0 of the sprite on line 1
  s.sprite(1, 30, 0, 4, (5 << 1) | 0x40, 0);     // horizontal flip
  s.sprite(2, 0x1FC, 0, 4, 5 << 1, 0);           // X = -4
  s.run(1);
  auto col = [](int px) { return px ? rgb(0, 0, px) : bgr(kBackdrop); };
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.px(1, 10 + i), col(kRowPixels[i])) << i;
    EXPECT_EQ(s.px(1, 30 + i), col(kRowPixels[7 - i])) << i;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.px(1, i), col(kRowPixels[4 + i])) << i;
}

}  // namespace
