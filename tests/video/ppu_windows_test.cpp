// Window spans against a brute-force per-column evaluation of the window
// formula, and the widescreen range rules.
#include <gtest/gtest.h>

#include <random>

#include "video/ppu.h"

namespace {

// Each test gets its own freshly reset PPU and frees it afterwards, so widescreen settings and
// window registers never carry over from one test to the next.
struct Win : ::testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    ppu_reset(ppu);
  }
  void TearDown() override { ppu_free(ppu); }
};

// The SNES rule for one column: each enabled window covers [left, right]
// (inclusive, empty when left > right), optionally inverted; two enabled
// windows combine by OR, AND, XOR or XNOR.
bool brute(const Ppu* p, int layer, int x, int V, int W) {
  // Layers 0-5 share three select registers, two layers to each: even layers use the low nibble,
  // odd ones the high. Layer 3 thus reads w34sel >> 4, and its logic bits are wbglog >> 6.
  uint8_t sel = layer < 2 ? p->w12sel : layer < 4 ? p->w34sel : p->wobjsel;
  int nib = (sel >> (4 * (layer & 1))) & 15;
  int logic = layer < 4 ? (p->wbglog >> (2 * layer)) & 3 : (p->wobjlog >> (2 * (layer - 4))) & 3;
  bool wide = V < 0 || W > 256;
  // Only in a range wider than the core do positions 0 and 255 stand for the outer limits. For V =
  // -32, W = 304 a window 0-100 covers -32 to 100, and 200-255 covers 200 to 303.
  auto inside = [&](int l, int r) {
    if (wide && l == 0) l = V;
    if (wide && r == 255) r = W - 1;
    return x >= l && x <= r;
  };
  // Bits 1 and 3 of the nibble enable windows 1 and 2; bits 0 and 2 invert them, which the !=
  // below applies as an XOR.
  bool e1 = nib & 2, e2 = nib & 8;
  bool a = inside(p->windowPos[0], p->windowPos[1]) != bool(nib & 1);
  bool b = inside(p->windowPos[2], p->windowPos[3]) != bool(nib & 4);
  if (e1 && e2) {
    switch (logic) {
      case 0: return a || b;
      case 1: return a && b;
      case 2: return a != b;
      default: return a == b;
    }
  }
  // With fewer than two windows enabled the logic bits have no effect, and with none enabled no
  // column is masked.
  return (e1 && a) || (e2 && b);
}

// Spans are half open and bit i of the mask belongs to span i. Fixed outer edges and strictly
// rising inner ones mean the spans fill [V, W) without gaps or empty spans. Two windows add at
// most four inner edges, hence at most five spans.
void check_record(const Ppu* p, const PpuWindows& w, int layer, int V, int W, int trial) {
  ASSERT_GE(w.count, 1) << trial;
  ASSERT_LE(w.count, 5) << trial;
  ASSERT_EQ(w.edges[0], V) << trial;
  ASSERT_EQ(w.edges[w.count], W) << trial;
  for (int i = 0; i < w.count; ++i) {
    ASSERT_LT(w.edges[i], w.edges[i + 1]) << trial;
    for (int x = w.edges[i]; x < w.edges[i + 1]; ++x)
      ASSERT_EQ(bool((w.mask >> i) & 1), brute(p, layer, x, V, W))
          << "trial " << trial << " layer " << layer << " column " << x;
  }
}

void randomise(Ppu* p, std::mt19937& rng) {
  // 0 and 255 are drawn about a quarter of the time each, because they are the positions that
  // reach into the margins; uniform bytes would seldom hit them.
  auto edge = [&rng]() {
    switch (rng() % 4) {
      case 0: return uint8_t(0);
      case 1: return uint8_t(255);
      default: return uint8_t(rng());
    }
  };
  for (int i = 0; i < 4; ++i) p->windowPos[i] = edge();
  p->w12sel = uint8_t(rng());
  p->w34sel = uint8_t(rng());
  p->wobjsel = uint8_t(rng());
  p->wbglog = uint8_t(rng());
  p->wobjlog = uint8_t(rng());
}

TEST_F(Win, CoreSpansMatchBruteForce) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 3000; ++trial) {
    randomise(ppu, rng);
    for (int layer = 0; layer < 6; ++layer) {
      PpuWindows w;
      PpuWindows_CalcWithExtra(&w, ppu, layer, 10, 0, 0);
      check_record(ppu, w, layer, 0, 256, trial);
    }
  }
}

TEST_F(Win, WidescreenSpansMatchBruteForce) {
  std::mt19937 rng(7);
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  ppu->wsBg3Widen = 1;
  for (int trial = 0; trial < 2000; ++trial) {
    randomise(ppu, rng);
    for (int layer = 0; layer < 6; ++layer) {
      PpuWindows w;
      PpuWindows_CalcWithExtra(&w, ppu, layer, 10, ppu->wsExtraLeft, ppu->wsExtraRight);
      check_record(ppu, w, layer, -32, 304, trial);
    }
  }
}

TEST_F(Win, DrawableRanges) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  PpuWindows w;
  PpuWindows_Clear(&w, ppu, 0, 10);
  EXPECT_EQ(w.edges[0], -32);
  EXPECT_EQ(w.edges[1], 304);
  PpuSetWidescreenLayerClamp(ppu, 1);
  PpuWindows_Clear(&w, ppu, 0, 10);
  EXPECT_EQ(w.edges[0], 0);
  EXPECT_EQ(w.edges[1], 256);
  // BG3 joins only from its start line.
  PpuWindows_Clear(&w, ppu, 2, 10);
  EXPECT_EQ(w.edges[1], 256);
  PpuSetWidescreenBg3Widen(ppu, 40);
  PpuWindows_Clear(&w, ppu, 2, 39);
  EXPECT_EQ(w.edges[1], 256);
  PpuWindows_Clear(&w, ppu, 2, 40);
  EXPECT_EQ(w.edges[1], 304);
  // A window touching the screen edge reaches into the margin.
  ppu->w12sel = 0x20;  // window 1 on BG2
  ppu->windowPos[0] = 0;
  ppu->windowPos[1] = 100;
  PpuWindows_CalcWithExtra(&w, ppu, 1, 10, 32, 48);
  ASSERT_EQ(w.count, 2);
  EXPECT_EQ(w.edges[0], -32);
  EXPECT_EQ(w.edges[1], 101);
  // Span 0 is [-32, 101): the inclusive right position 100 becomes the exclusive edge 101.
  EXPECT_EQ(w.mask, 1);
  ppu->windowPos[0] = 1;
  PpuWindows_CalcWithExtra(&w, ppu, 1, 10, 32, 48);
  ASSERT_EQ(w.count, 3);
  EXPECT_EQ(w.edges[1], 1);
  // A left position of 1 no longer touches the screen edge, so [-32, 1) stays open and the masked
  // span [1, 101) moves to bit 1.
  EXPECT_EQ(w.mask, 2);
}

TEST_F(Win, AbsentWindowInvertedMasksAll) {
  ppu->windowPos[0] = 200;
  ppu->windowPos[1] = 100;
  ppu->w12sel = 0x03;  // window 1 on BG1, inverted
  PpuWindows w;
  PpuWindows_CalcWithExtra(&w, ppu, 0, 5, 0, 0);
  EXPECT_EQ(w.count, 1);
  EXPECT_EQ(w.mask, 1);
}

TEST_F(Win, SplitAndWorldClip) {
  PpuWindows w{{-40, 300}, 1, 0};
  // Entry i belongs to span i, so a split has to give both halves the old value; the 5 ends up in
  // span 2 after two splits.
  int16_t shifts[8] = {5};
  PpuWindowsSplit(&w, shifts, 0);
  PpuWindowsSplit(&w, shifts, 256);
  PpuWindowsSplit(&w, shifts, 256);  // an edge already: no change
  ASSERT_EQ(w.count, 3);
  EXPECT_EQ(w.edges[1], 0);
  EXPECT_EQ(w.edges[2], 256);
  EXPECT_EQ(shifts[2], 5);
  // World band left 100, right 900 at scroll 200: bounds [-100, 700).
  PpuSetExtraSpace(ppu, 200);
  ppu->bgmode = 1;
  ppu->bgHScroll[0] = 200;
  PpuSetWidescreenLayerWorldClipBand(ppu, 0, 0, 224, 0, 100, 900);
  int32_t lo = 0, hi = 0;
  ASSERT_TRUE(PpuWorldClipBounds(ppu, 0, 10, &lo, &hi));
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, 700);
  PpuWindows c;
  PpuWindows_Clear(&c, ppu, 0, 10);
  PpuWindows_ClipWorld(&c, ppu, 0, 10);
  EXPECT_EQ(c.edges[0], -100);
  // The world's right bound 700 lies past the view, so the edge stays at 256 + 200 = 456.
  EXPECT_EQ(c.edges[1], 456);
  PpuSetWidescreenLayerWorldClipBand(ppu, 0, 0, 224, 0, 500, 900);
  ppu->bgHScroll[0] = 100;
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 10, &lo, &hi));
}

}  // namespace
