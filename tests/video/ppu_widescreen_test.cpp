// Widescreen: setters, layer policies, anchor bands, HUD split, margin gaps
// and overlay capture lines. Expected margin columns follow the policy tables:
// margin column x shows what the plain picture shows at the table's source
// column, taken from a render of the same layer with a shifted scroll.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/video/ppu_scene.h"

using ppu_test::bgr;
using ppu_test::Scene;

namespace {

constexpr uint16_t kBackdrop = 0x0000;

// Mode 1, BG1 (or BG3) over random tiles; every column differs from its
// neighbours often enough to catch a wrong source column. `math`: the layer
// and the backdrop add half the fixed colour.
void random_layer(Scene& s, int layer, unsigned seed, bool math = false) {
  std::mt19937 rng(seed);
  s.reg(0x05, 0x01);
  s.reg(0x07 + layer, 0x04);  // map $0400, 32x32
  s.reg(0x0B, 0x11);
  s.reg(0x0C, 0x11);          // characters at $1000
  s.reg16(0x0E + 2 * layer, 0x3FF);
  s.reg(0x2C, uint8_t(1 << layer));
  s.color(0, kBackdrop);
  for (int i = 1; i < 256; ++i) s.color(i, uint16_t(rng() & 0x7FFF) | 1);
  for (int i = 0; i < 32 * 16; ++i) s.ppu->vram[0x1000 + i] = uint16_t(rng());
  for (int c = 0; c < 32; ++c) s.ppu->vram[0x0400 + c] = uint16_t((rng() % 32) | (rng() % 8) << 10);
  if (math) {
    s.reg(0x30, 0x00);
    s.reg(0x31, 0x60 | (1 << layer));
    for (int v : {0x2F, 0x4A, 0x85}) s.reg(0x32, v);  // red 15, green 10, blue 5
  }
}

// Core columns of line 1 of the same layer with the horizontal scroll moved.
std::vector<uint32_t> core_with_scroll(int layer, unsigned seed, int hscroll, bool math = false) {
  Scene s;
  random_layer(s, layer, seed, math);
  s.ppu->bgHScroll[layer] = uint16_t(hscroll & 0x3FF);
  s.run(1);
  return std::vector<uint32_t>(s.row(1), s.row(1) + 256);
}

// What the plain layer shows at screen column c (any column, margins too).
uint32_t native(int layer, unsigned seed, int c) {
  int shift = c < 0 ? -((-c + 255) / 256) * 256 : (c / 256) * 256;
  return core_with_scroll(layer, seed, shift)[c - shift];
}

struct Wide : ::testing::Test {
  Scene s;
  unsigned seed = 11;
  void setup(int extra) {
    random_layer(s, 0, seed);
    s.bind(extra, true);
    PpuSetExtraSpace(s.ppu, extra);
  }
  uint32_t at(int x) { return s.px(1, s.ppu->wsViewLeft + x); }
};

TEST_F(Wide, NativeMarginsContinueTheTilemap) {
  setup(32);
  s.run(1);
  for (int x : {-32, -1, 0, 255, 256, 287}) EXPECT_EQ(at(x), native(0, seed, x)) << x;
}

TEST_F(Wide, LegacyMarginsContinueTheTilemap) {
  // The legacy renderer draws the extra columns from the same tilemap, every
  // column of both margins and of the core; with colour math too, and on a
  // line whose width is no multiple of eight.
  for (int extra : {32, 29})
    for (bool math : {false, true}) {
      Scene w;
      random_layer(w, 0, seed, math);
      w.bind(extra, true);
      PpuSetExtraSpace(w.ppu, extra);
      PpuBeginDrawing(w.ppu, w.frame.data(), w.width * 4, 0);
      w.run(1);
      std::vector<uint32_t> left = core_with_scroll(0, seed, -256, math), core = core_with_scroll(0, seed, 0, math),
                            right = core_with_scroll(0, seed, 256, math);
      auto wide = [&](int x) { return w.px(1, w.ppu->wsViewLeft + x); };
      std::string where = "extra " + std::to_string(extra) + (math ? " with math" : "") + ", column ";
      for (int x = -extra; x < 0; ++x) EXPECT_EQ(wide(x), left[x + 256]) << where << x;
      for (int x = 0; x < 256; ++x) EXPECT_EQ(wide(x), core[x]) << where << x;
      for (int x = 256; x < 256 + extra; ++x) EXPECT_EQ(wide(x), right[x - 256]) << where << x;
    }
}

TEST_F(Wide, ClampKeepsTheLayerInTheCore) {
  setup(32);
  PpuSetWidescreenLayerClamp(s.ppu, 1);
  s.run(1);
  for (int x : {-32, -1, 256, 287}) EXPECT_EQ(at(x), bgr(kBackdrop)) << x;
  EXPECT_EQ(at(0), native(0, seed, 0));
}

TEST_F(Wide, MirrorAndRepeat) {
  setup(16);
  PpuSetWidescreenLayerMirror(s.ppu, 1);
  s.run(1);
  const int mirror[][2] = {{-1, 1}, {-16, 16}, {256, 254}, {271, 239}};
  for (auto& m : mirror) EXPECT_EQ(at(m[0]), native(0, seed, m[1])) << m[0];
  PpuSetWidescreenLayerMirror(s.ppu, 0);
  PpuSetWidescreenLayerRepeat(s.ppu, 1);
  s.run(1);
  const int repeat[][2] = {{-1, 255}, {-16, 240}, {256, 0}, {271, 15}};
  for (auto& m : repeat) EXPECT_EQ(at(m[0]), native(0, seed, m[1])) << m[0];
}

TEST_F(Wide, StretchBandOverTheView) {
  setup(48);
  PpuSetWidescreenLayerStretchBand(s.ppu, 0, 0, 224);
  s.run(1);
  const int cases[][2] = {{-48, 0}, {303, 255}, {0, 34}, {100, (148 * 256) / 352}};
  for (auto& c : cases) EXPECT_EQ(at(c[0]), native(0, seed, c[1])) << c[0];
}

TEST_F(Wide, WorldRepeatAndMirrorBands) {
  setup(64);
  s.ppu->bgHScroll[0] = 100;
  // World [80, 500) at scroll 100: a = -20, b = 400; period 8.
  PpuSetWidescreenLayerWorldRepeatBand(s.ppu, 0, 0, 224, 80, 500, 8);
  s.run(1);
  auto src = [&](int c) {  // plain picture at scroll 100
    int shift = c < 0 ? -256 : 0;
    return core_with_scroll(0, seed, 100 + shift)[c - shift];
  };
  EXPECT_EQ(at(-21), src(-13));
  EXPECT_EQ(at(-28), src(-20));
  EXPECT_EQ(at(-29), src(-13));
  EXPECT_EQ(at(-20), src(-20));
  // World mirror with the left edge inside the core: a = 100.
  PpuSetExtraSpace(s.ppu, 64);
  s.ppu->bgHScroll[0] = 0;
  PpuSetWidescreenLayerWorldMirrorBand(s.ppu, 0, 0, 224, 100, 1000);
  s.run(1);
  EXPECT_EQ(at(99), native(0, seed, 100));
  EXPECT_EQ(at(50), native(0, seed, 149));
}

TEST_F(Wide, ElasticSegment) {
  setup(32);
  PpuElasticSegment seg{0, 256, -32, 288};
  PpuSetWidescreenLayerElasticBand(s.ppu, 0, 0, 224, &seg, 1);
  ASSERT_EQ(s.ppu->elasticBandCount[0][0], 1);
  s.run(1);
  EXPECT_EQ(at(-32), native(0, seed, 0));
  EXPECT_EQ(at(287), native(0, seed, 255));
  // Column x samples the source at its centre: (2(x + 32) + 1) x 256 / 640.
  EXPECT_EQ(at(100), native(0, seed, ((2 * 132 + 1) * 256) / 640));
}

TEST_F(Wide, AnchorBandMovesTheEdges) {
  setup(48);
  PpuSetWidescreenLayerAnchorBand(s.ppu, 0, 0, 224, 64, 192);
  s.run(1);
  EXPECT_EQ(at(-48), native(0, seed, 0));
  EXPECT_EQ(at(15), native(0, seed, 63));
  for (int x : {16, 63, 192, 239}) EXPECT_EQ(at(x), bgr(kBackdrop)) << x;
  EXPECT_EQ(at(64), native(0, seed, 64));
  EXPECT_EQ(at(191), native(0, seed, 191));
  EXPECT_EQ(at(240), native(0, seed, 192));
  EXPECT_EQ(at(303), native(0, seed, 255));
}

TEST_F(Wide, LegacyAnchorBand) {
  // The legacy renderer's mapping: W = R = 64, c1 = 32, c2 = 224.
  setup(64);
  PpuBeginDrawing(s.ppu, s.frame.data(), s.width * 4, 0);
  PpuSetWidescreenLayerAnchorBand(s.ppu, 0, 0, 224, 32, 224);
  s.run(1);
  EXPECT_EQ(at(-64), native(0, seed, 0));
  EXPECT_EQ(at(0), bgr(kBackdrop));
  EXPECT_EQ(at(40), native(0, seed, 40));
  EXPECT_EQ(at(300), native(0, seed, 236));
}

TEST_F(Wide, MarginGap) {
  setup(32);
  PpuSetWidescreenLayerMarginGap(s.ppu, 0, 8, 4);
  s.run(1);
  EXPECT_EQ(at(-1), native(0, seed, -9));
  EXPECT_EQ(at(256), native(0, seed, 260));
  EXPECT_EQ(at(0), native(0, seed, 0));
}

TEST(WideHud, Bg3SplitToTheViewEdges) {
  Scene s;
  unsigned seed = 5;
  random_layer(s, 2, seed);
  s.bind(64, true);
  PpuSetExtraSpaceCentered(s.ppu, 64);  // margins, but no world columns
  PpuSetWidescreenHudSplit(s.ppu, 20, 80, 176);
  PpuSetWidescreenHudAlwaysVisible(s.ppu, 1);
  s.run(1);
  auto at = [&](int x) { return s.px(1, 64 + x); };
  EXPECT_EQ(at(-64), native(2, seed, 0));
  EXPECT_EQ(at(15), native(2, seed, 79));
  EXPECT_EQ(at(16), bgr(kBackdrop));
  EXPECT_EQ(at(79), bgr(kBackdrop));
  EXPECT_EQ(at(80), native(2, seed, 80));
  EXPECT_EQ(at(175), native(2, seed, 175));
  EXPECT_EQ(at(239), bgr(kBackdrop));
  EXPECT_EQ(at(240), native(2, seed, 176));
  EXPECT_EQ(at(319), native(2, seed, 255));
}

TEST(WideSetters, GeometryAndValidation) {
  Ppu* p = ppu_init();
  PpuSetExtraSpace(p, 300);
  EXPECT_EQ(p->wsExtraSpace, 272);
  EXPECT_EQ(p->wsViewRight, 272);
  PpuSetExtraSpace(p, 100);
  PpuSetWidescreenViewAnchor(p, 1);
  PpuSetExtraSideSpace(p, 180, 0, 0);
  EXPECT_EQ(p->wsExtraLeft, 180);
  EXPECT_EQ(p->wsExtraRight, 0);
  EXPECT_EQ(p->wsViewLeft, 190);
  EXPECT_EQ(p->wsViewRight, 10);
  PpuSetWidescreenViewAnchor(p, 0);
  PpuSetExtraSideSpace(p, 180, 0, 40);
  EXPECT_EQ(p->wsExtraLeft, 100);
  EXPECT_EQ(p->wsViewLeft, 100);
  EXPECT_EQ(p->wsViewRight, 100);
  EXPECT_EQ(p->wsSideBias, 16);
  PpuSetWsHudOamShiftRange(p, 120, 20);
  EXPECT_EQ(p->wsHudOamShiftFirst, 120);
  EXPECT_EQ(p->wsHudOamShiftCount, 8);
  PpuSetWsHudOamShiftRange(p, 128, 5);
  EXPECT_EQ(p->wsHudOamShiftCount, 0);
  uint32_t surf[4];
  EXPECT_TRUE(PpuBindOverlaySurface(p, 0, surf, 5376));
  EXPECT_FALSE(PpuBindOverlaySurface(p, 0, surf, 5380));
  EXPECT_FALSE(PpuBindOverlaySurface(p, 0, surf, 1022));
  EXPECT_FALSE(PpuBindOverlaySurface(p, 5, surf, 4096));
  EXPECT_TRUE(PpuSetOverlayCapture(p, 4, -600, 230, 1500, 40, 1));
  EXPECT_EQ(p->overlayCapture[4].left, -544);
  EXPECT_EQ(p->overlayCapture[4].right, 800);
  EXPECT_EQ(p->overlayCapture[4].top, 230);
  EXPECT_EQ(p->overlayCapture[4].bottom, 240);
  EXPECT_EQ(p->overlayCapture[4].oamCount, 128);
  EXPECT_FALSE(PpuSetOverlayCapture(p, 1, 0, 300, 10, 10, 0));
  PpuElasticSegment bad[2] = {{0, 128, -32, 100}, {128, 256, 90, 288}};
  PpuSetWidescreenLayerElasticBand(p, 1, 0, 100, bad, 2);
  EXPECT_EQ(p->elasticBandCount[0][1], 0);
  PpuSetWidescreenLayerClampBand(p, 0, 1, 2);
  PpuSetExtraSpace(p, 40);  // a new extra space removes every band
  EXPECT_EQ(p->clampBandEnd[0], 0);
  EXPECT_EQ(p->wsViewAnchor, 0);
  ppu_free(p);
}

TEST(Overlay, BackgroundSlotCapturesLines) {
  Scene s;
  unsigned seed = 3;
  random_layer(s, 0, seed);
  std::vector<uint32_t> surf(1024 * 240, 0x11111111u);
  ASSERT_TRUE(PpuBindOverlaySurface(s.ppu, 0, surf.data(), 4096));
  ASSERT_TRUE(PpuSetOverlayCapture(s.ppu, 0, 0, 10, 256, 10, 1));  // lines 11-20, exclusive
  s.run(21);
  Scene ref;
  random_layer(ref, 0, seed);
  ref.run(11);
  std::vector<uint32_t> plain(ref.row(11), ref.row(11) + 256);
  // Line 11 is surface row 10; screen column x is surface column 384 + x.
  for (int x = 0; x < 256; ++x) {
    uint32_t v = surf[10 * 1024 + 384 + x];
    if (plain[x] == bgr(kBackdrop)) EXPECT_EQ(v, 0u) << x;
    else EXPECT_EQ(v, 0xFF000000u | plain[x]) << x;
    EXPECT_EQ(s.px(11, x), bgr(kBackdrop)) << x;  // cut out of the picture
  }
  EXPECT_EQ(surf[9 * 1024 + 384], 0u);  // rows of other lines are cleared, not drawn
  EXPECT_EQ(surf[10 * 1024 + 383], 0u);  // outside the rectangle
  // Line 21 draws normally; line 1 too.
  EXPECT_EQ(std::vector<uint32_t>(s.row(1), s.row(1) + 256), std::vector<uint32_t>(ref.row(1), ref.row(1) + 256));
}

TEST(WideSprites, MarginSpritesDrawAndAreNotCounted) {
  Scene s;
  s.bind(32, true);
  PpuSetExtraSpace(s.ppu, 32);
  s.reg(0x05, 0x01);
  s.reg(0x01, 0x03);
  s.reg(0x2C, 0x10);
  s.color(0, kBackdrop);
  s.color(129, 0x001F);
  s.color(129 + 16, 0x03E0);
  for (int r = 0; r < 16; ++r) {
    s.tile4_row(0x6000, 0, r & 7, 0xFF, 0, 0, 0);
    s.tile4_row(0x6000, 1, r & 7, 0xFF, 0, 0, 0);
    s.tile4_row(0x6000, 16, r & 7, 0xFF, 0, 0, 0);
    s.tile4_row(0x6000, 17, r & 7, 0xFF, 0, 0, 0);
  }
  s.hide_all_sprites();
  s.sprite(0, 512 - 20, 0, 0, 0, 1);  // X = -20, 16 wide: wholly in the left margin
  for (int n = 1; n <= 32; ++n) s.sprite(n, 100, 0, 0, 1 << 1, 0);
  s.sprite(33, 300, 0, 0, 1 << 1, 0);  // X9 = 300 is beyond a 32-column margin: X = -212
  s.run(1);
  auto at = [&](int x) { return s.px(1, 32 + x); };
  EXPECT_EQ(at(-20), bgr(0x001F));
  EXPECT_EQ(at(-5), bgr(0x001F));
  EXPECT_EQ(at(-4), bgr(kBackdrop));
  EXPECT_EQ(s.ppu->rangeOver, 0);  // 32 in the core; the margin sprites do not count
  EXPECT_EQ(at(100), bgr(0x03E0));
  EXPECT_EQ(at(280), bgr(kBackdrop));
  s.sprite(34, 110, 0, 0, 1 << 1, 0);  // a 33rd core sprite: flagged, dropped, scan goes on
  s.run(1);
  EXPECT_EQ(s.ppu->rangeOver, 1);
  EXPECT_EQ(at(-20), bgr(0x001F));
}

TEST(Overlay, SpriteSlotCapturesItsOamRange) {
  Scene s;
  s.reg(0x05, 0x01);
  s.reg(0x01, 0x03);
  s.reg(0x2C, 0x10);
  s.color(0, kBackdrop);
  s.color(129, 0x001F);
  s.tile4_row(0x6000, 0, 0, 0xFF, 0, 0, 0);
  s.hide_all_sprites();
  s.sprite(0, 10, 0, 0, 0, 0);
  s.sprite(1, 40, 0, 0, 0, 0);
  std::vector<uint32_t> surf(256 * 240, 0x11111111u);
  ASSERT_TRUE(PpuBindOverlaySurface(s.ppu, 4, surf.data(), 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(s.ppu, 4, 0, 0, 256, 240, 1));
  ASSERT_TRUE(PpuSetOverlayOamRange(s.ppu, 1, 1));  // sprite 1 only
  s.run(1);
  EXPECT_EQ(surf[40], 0xFF000000u | bgr(0x001F));
  EXPECT_EQ(surf[10], 0u);
  EXPECT_EQ(s.px(1, 40), bgr(kBackdrop));  // exclusive: left the picture
  EXPECT_EQ(s.px(1, 10), bgr(0x001F));
}

}  // namespace
