// Sprite X decoding, range and time limits, scan order, sizes and extra objects.
#include <gtest/gtest.h>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::Scene;

namespace {

constexpr uint16_t kBackdrop = 0x7C00;

struct SpriteScene : ::testing::Test {
  Scene s;
  void SetUp() override {
    s.reg(0x05, 0x01);
    s.reg(0x01, 0x03);  // 8x8 / 16x16, names at $6000
    s.reg(0x2C, 0x10);
    s.color(0, kBackdrop);
    for (int p = 0; p < 8; ++p) s.color(128 + 16 * p + 1, uint16_t(p + 1));  // pixel 1 of palette p: red p+1
    for (int t = 0; t < 256; ++t)
      for (int r = 0; r < 8; ++r) s.tile4_row(0x6000, t, r, 0xFF, 0, 0, 0);  // solid pixel 1
    s.hide_all_sprites();
  }
  uint32_t pal(int p) { return ppu_test::rgb(p + 1, 0, 0); }
};

TEST_F(SpriteScene, DecodeOamX) {
  struct Case {
    int extraRight;
    bool hints;
    int x9;
    int expect;
  } cases[] = {{0, false, 300, -212}, {64, false, 300, 300}, {64, false, 320, -192}, {64, true, 300, -212},
               {0, false, 255, 255},  {0, false, 256, -256}};
  for (const Case& c : cases) {
    PpuSetExtraSpace(s.ppu, c.extraRight);
    uint8_t none[16] = {};
    PpuWsSetOamRightHints(s.ppu, c.hints ? none : nullptr);
    s.sprite(3, c.x9, 0, 0, 0, 0);
    EXPECT_EQ(PpuDecodeOamX(s.ppu, 6), c.expect) << c.x9 << " extra " << c.extraRight;
  }
  // Full X: trusted while OAM still agrees with its low nine bits.
  PpuSetExtraSpace(s.ppu, 0);
  PpuWsSetOamRightHints(s.ppu, nullptr);
  PpuWsEnableOamFullX(s.ppu, 1);
  PpuWsSetOamFullX(s.ppu, 3, -300);
  s.ppu->oam[6] = uint16_t((s.ppu->oam[6] & 0xFF00) | 212);
  s.ppu->highOam[0] &= uint8_t(~(1 << 6));
  EXPECT_EQ(PpuDecodeOamX(s.ppu, 6), -300);
  s.ppu->oam[6] = uint16_t((s.ppu->oam[6] & 0xFF00) | 213);
  EXPECT_EQ(PpuDecodeOamX(s.ppu, 6), 213);
}

TEST_F(SpriteScene, ThirtyThirdSpriteOnALineIsDropped) {
  for (int n = 0; n < 32; ++n) s.sprite(n, 0, 0, 0, 0, 0);
  s.sprite(32, 100, 0, 0, 2 << 1, 0);
  s.run(1);
  EXPECT_EQ(s.ppu->rangeOver, 1);
  EXPECT_EQ(s.px(1, 100), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 0), pal(0));
  // With no sprite limits the 33rd is drawn and no flag is set.
  PpuBeginDrawing(s.ppu, s.frame.data(), 1024, kPpuFlagNewRenderer | kPpuFlagNoSpriteLimits);
  s.run(1);
  EXPECT_EQ(s.ppu->rangeOver, 0);
  EXPECT_EQ(s.px(1, 100), pal(2));
}

TEST_F(SpriteScene, ThirtyFifthSliverStopsDrawing) {
  // 18 sprites of 16x16 = 36 slivers; drawing runs from the last sprite in
  // the scan list, so the first sprite loses its slivers.
  s.sprite(0, 200, 0, 0, 3 << 1, 1);
  for (int n = 1; n < 18; ++n) s.sprite(n, 0, 0, 0, 0, 1);
  s.run(1);
  EXPECT_EQ(s.ppu->timeOver, 1);
  EXPECT_EQ(s.ppu->rangeOver, 0);
  EXPECT_EQ(s.px(1, 200), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 0), pal(0));
  s.sprite(17, 0, 0xF0, 0, 0, 1);  // 34 slivers: all drawn
  s.run(1);
  EXPECT_EQ(s.ppu->timeOver, 0);
  EXPECT_EQ(s.px(1, 200), pal(3));
}

TEST_F(SpriteScene, SpriteAtMinus256CountsForBothLimits) {
  // X = -256 (nine-bit 256) is taken for a sprite on the line: it is the
  // 33rd that drops sprite 32 here, and its two slivers are fetched first
  // (drawing runs from the end of the list), so sprite 0 loses its own.
  s.sprite(0, 256, 0, 0, 0, 0);
  for (int n = 1; n < 32; ++n) s.sprite(n, 0, 0, 0, 0, 0);
  s.sprite(32, 100, 0, 0, 2 << 1, 0);
  s.run(1);
  EXPECT_EQ(s.ppu->rangeOver, 1);
  EXPECT_EQ(s.px(1, 100), bgr(kBackdrop));
  s.hide_all_sprites();
  s.sprite(0, 200, 0, 0, 3 << 1, 1);
  for (int n = 1; n < 17; ++n) s.sprite(n, 0, 0, 0, 0, 1);
  s.sprite(17, 256, 0, 0, 0, 1);
  s.run(1);
  EXPECT_EQ(s.ppu->timeOver, 1);
  EXPECT_EQ(s.ppu->rangeOver, 0);
  EXPECT_EQ(s.px(1, 200), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 0), pal(0));
  EXPECT_EQ(s.px(1, 255), bgr(kBackdrop));  // never drawn, not even wrapped
}

TEST_F(SpriteScene, ScanOrderAndPriorityRotation) {
  s.sprite(0, 10, 0, 0, 1 << 1, 0);
  s.sprite(5, 14, 0, 0, 2 << 1, 0);
  s.run(1);
  EXPECT_EQ(s.px(1, 14), pal(1));  // sprite 0 first in the scan: in front
  s.reg(0x02, 10);
  s.reg(0x03, 0x80);  // rotation: the scan starts at sprite 5
  s.run(1);
  EXPECT_EQ(s.px(1, 14), pal(2));
  EXPECT_EQ(s.px(1, 10), pal(1));
}

TEST_F(SpriteScene, SizesFromObsel) {
  // Sizes 6 and 7 are rectangles: 16x32 small, 32x64 or 32x32 large.
  struct Case {
    int obsel;
    int smallW, smallH, bigW, bigH;
  } cases[] = {{0x03, 8, 8, 16, 16},   {0x23, 8, 8, 32, 32},   {0x43, 8, 8, 64, 64},
               {0x63, 16, 16, 32, 32}, {0x83, 16, 16, 64, 64}, {0xA3, 32, 32, 64, 64},
               {0xC3, 16, 32, 32, 64}, {0xE3, 16, 32, 32, 32}};
  for (const Case& c : cases) {
    s.reg(0x01, c.obsel);
    s.sprite(0, 0, 0, 0, 0, 0);
    s.sprite(1, 100, 0, 0, 1 << 1, 1);
    s.run(c.bigH + 1);
    EXPECT_EQ(s.px(1, c.smallW - 1), pal(0)) << c.obsel;
    EXPECT_EQ(s.px(1, c.smallW), bgr(kBackdrop)) << c.obsel;
    EXPECT_EQ(s.px(c.smallH, 0), pal(0)) << c.obsel;
    EXPECT_EQ(s.px(c.smallH + 1, 0), bgr(kBackdrop)) << c.obsel;
    EXPECT_EQ(s.px(c.bigH, 100 + c.bigW - 1), pal(1)) << c.obsel;
    EXPECT_EQ(s.px(c.bigH + 1, 100), bgr(kBackdrop)) << c.obsel;
    EXPECT_EQ(s.px(1, 100 + c.bigW), bgr(kBackdrop)) << c.obsel;
  }
}

TEST_F(SpriteScene, VerticalFlipOfRectanglesFlipsEachSquare) {
  // A 16x32 sprite (OBSEL size 6, small) is two 16x16 squares; flipped
  // vertically each square turns over in place. Tile rows are told apart by
  // colour: pixel 1 of palette 0 on tile row 0 (tiles 0-1), pixel 2 on tile
  // row 1 (tiles $10-$11), pixel 3 on row 2 ($20-$21), pixel 4 on row 3.
  s.reg(0x01, 0xC3);
  for (int t = 0; t < 64; ++t)
    for (int r = 0; r < 8; ++r) {
      int p = (t >> 4) + 1;
      s.tile4_row(0x6000, t, r, (p & 1) ? 0xFF : 0, (p & 2) ? 0xFF : 0, (p & 4) ? 0xFF : 0, 0);
    }
  for (int p = 1; p <= 4; ++p) s.color(128 + p, uint16_t(p << 5));
  auto green = [](int p) { return ppu_test::rgb(0, p, 0); };
  // Sprites parked at Y 240 would wrap onto the top lines at this height.
  for (int n = 1; n < 128; ++n) s.sprite(n, 0, 224, 0, 0, 0);
  s.sprite(0, 0, 0, 0, 0x80, 0);  // vertical flip
  s.run(32);
  // Unflipped order 1,2,3,4 by eight-line band; flipped as squares: 2,1,4,3.
  const int expect[4] = {2, 1, 4, 3};
  for (int band = 0; band < 4; ++band)
    for (int y = 8 * band + 1; y <= 8 * band + 8; ++y) EXPECT_EQ(s.px(y, 5), green(expect[band])) << "line " << y;
}

TEST_F(SpriteScene, PriorityAgainstBackgroundsInMode1) {
  // Mode 1, front to back: S3, BG1 high, BG2 high, S2, BG1 low, BG2 low, S1,
  // BG3 high, S0, BG3 low; with BGMODE bit 3, BG3 high before everything.
  // BG1 is opaque on the whole line (high-priority tiles on columns 0-127),
  // BG3 has one high-priority tile on columns 200-207. Among sprites the
  // lower OAM index wins first, then its priority meets the backgrounds: a
  // low-priority sprite over a high-priority one lets BG1 show through both.
  const uint16_t kBg1 = 0x03E0, kBg3 = 0x03FF;
  s.reg(0x07, 0x10);  // BG1 map at $1000
  s.reg(0x09, 0x14);  // BG3 map at $1400
  s.reg(0x0B, 0x00);
  s.reg(0x0C, 0x02);  // BG3 characters at $2000
  s.reg(0x2C, 0x15);
  s.color(1, kBg1);
  s.color(5, kBg3);
  for (int r = 0; r < 8; ++r) {
    s.tile4_row(0x0000, 1, r, 0xFF, 0, 0, 0);
    s.tile2_row(0x2000, 1, r, 0xFF, 0);
  }
  for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x1000 + c), uint16_t(1 | (c < 16 ? 0x2000 : 0)));
  s.vram(0x1400 + 25, 0x2000 | 1 << 10 | 1);  // palette 1: index 5
  struct Spr {
    int x, prio, pal;
  } sprites[] = {{16, 2, 0}, {144, 2, 1}, {24, 3, 2}, {152, 1, 3}, {176, 0, 4}, {176, 3, 5}, {200, 3, 6}};
  for (int n = 0; n < 7; ++n) s.sprite(n, sprites[n].x, 0, 0, sprites[n].prio << 4 | sprites[n].pal << 1, 0);
  for (bool newRenderer : {true, false}) {
    for (int bg3First : {0, 1}) {
      PpuBeginDrawing(s.ppu, s.frame.data(), 1024, newRenderer ? kPpuFlagNewRenderer : 0);
      s.reg(0x05, bg3First ? 0x09 : 0x01);
      s.run(1);
      const char* what = newRenderer ? "line renderer" : "legacy renderer";
      EXPECT_EQ(s.px(1, 16), bgr(kBg1)) << what;
      EXPECT_EQ(s.px(1, 24), pal(2)) << what;
      EXPECT_EQ(s.px(1, 144), pal(1)) << what;
      EXPECT_EQ(s.px(1, 152), bgr(kBg1)) << what;
      EXPECT_EQ(s.px(1, 176), bgr(kBg1)) << what;
      EXPECT_EQ(s.px(1, 200), bg3First ? bgr(kBg3) : pal(6)) << what << ", BG3 first " << bg3First;
      EXPECT_EQ(s.px(1, 100), bgr(kBg1)) << what;
    }
  }
}

TEST_F(SpriteScene, SignedXAtTheLeftEdge) {
  s.sprite(0, 0x1FC, 0, 0, 0, 0);  // X = -4: columns 0-3
  s.run(1);
  EXPECT_EQ(s.px(1, 3), pal(0));
  EXPECT_EQ(s.px(1, 4), bgr(kBackdrop));
  EXPECT_EQ(s.px(1, 255), bgr(kBackdrop));
}

TEST_F(SpriteScene, GameMaskedSpriteCountsForRangeOnly) {
  for (int n = 0; n < 33; ++n) s.sprite(n, 0, 0, 0, 0, 0);
  for (int n = 0; n < 32; ++n) s.ppu->wsOamGameMask[n >> 3] |= uint8_t(1 << (n & 7));
  s.run(1);
  EXPECT_EQ(s.ppu->rangeOver, 1);
  EXPECT_EQ(s.px(1, 0), bgr(kBackdrop));  // masked sprites draw nothing; the 33rd is dropped
}

TEST_F(SpriteScene, ExtraObjectsSortByOrder) {
  s.sprite(0, 10, 0, 0, 1 << 1, 0);
  s.sprite(1, 10, 0, 0, 2 << 1, 0);
  uint16_t bmp[8];
  for (auto& p : bmp) p = 0x8000 | 0x03E0;  // opaque green
  PpuExtraObject obj{};
  obj.x = 6;
  obj.y = 0;
  obj.width = 8;
  obj.height = 1;
  obj.stride = 8;
  obj.priority = 3;
  obj.order = 0;
  obj.subOrder = 1;
  obj.pixels = bmp;
  PpuSetExtraObjects(s.ppu, &obj, 1);
  s.run(1);
  EXPECT_EQ(s.px(1, 10), pal(1));        // behind sprite 0
  EXPECT_EQ(s.px(1, 6), bgr(0x03E0));    // alone: shown
  obj.order = 1;                          // behind sprites 0 and 1
  s.run(1);
  EXPECT_EQ(s.px(1, 10), pal(1));
  obj.order = -1;                         // disabled
  s.run(1);
  EXPECT_EQ(s.px(1, 6), bgr(kBackdrop));
  PpuSetExtraObjects(s.ppu, nullptr, 5);
  EXPECT_EQ(s.ppu->extraObjectCount, 0u);
}

TEST_F(SpriteScene, RunLineStateDrawsNothing) {
  for (int n = 0; n < 33; ++n) s.sprite(n, 0, 0, 0, 0, 0);
  uint32_t before = s.px(1, 0);
  ppu_runLineState(s.ppu, 0);
  ppu_runLineState(s.ppu, 1);
  EXPECT_EQ(s.ppu->rangeOver, 1);
  EXPECT_EQ(s.ppu->lineHasObjects, 1);
  EXPECT_EQ(s.px(1, 0), before);
}

}  // namespace
