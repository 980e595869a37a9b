// The overlay drawing kit: clipping, glyphs, the button, point-sampled
// scaling, the alpha panel blit and the fitted panel.
#include "runtime/snes_overlay_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Checks the drawing kit on small pixel buffers held in memory. Most tests draw onto a fresh
// Canvas and then count pixels of one colour, take their bounding box or compare single pixels
// with a value worked out in the test. Glyphs drawn alone by glyph_of serve as the reference for
// the text and button tests. The scaling and blending tests recompute each result with plain
// integer arithmetic, so truncation is part of what they fix.
constexpr uint32_t kBg = 0xFF000000u;
constexpr uint32_t kInk = 0xFF12ABCDu;

// Pixels are stored row by row without padding, so the pitch handed to the kit is w * 4 bytes.
// at() does not check its coordinates.
struct Canvas {
  int w, h;
  std::vector<uint32_t> px;
  Canvas(int width, int height, uint32_t fill = kBg) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  int count(uint32_t c) const {
    int n = 0;
    for (uint32_t p : px) n += p == c;
    return n;
  }
  // Bounding box of pixels of colour c: x0, y0, x1 (exclusive), y1.
  std::vector<int> box(uint32_t c) const {
    // If the colour is absent these starting values come back unchanged, which cannot match a real
    // box.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) == c) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    return {x0, y0, x1, y1};
  }
};

TEST(OverlayKit, RectanglesAreClippedPixelByPixel) {
  struct Case {
    int x, y, w, h, pixels;
  } cases[] = {
      {-4, -4, 10, 10, 36},  // top-left quarter outside
      {14, 14, 10, 10, 4},   // only 2x2 inside a 16x16 target
      {2, 2, 0, 5, 0},       // width 0
      {2, 2, 5, -1, 0},      // negative height
      {20, 0, 4, 4, 0},      // wholly outside
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0},
  };
  // The first case keeps 6 by 6 of its 10 by 10 pixels. The last ends at INT_MIN + INT_MAX = -1,
  // so it lies wholly outside even with extreme values.
  for (const Case& c : cases) {
    Canvas cv(16, 16);
    snes_ovl_fill_rect(cv.px.data(), 16, 16, c.x, c.y, c.w, c.h, kInk);
    EXPECT_EQ(cv.count(kInk), c.pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  Canvas cv(16, 16);
  snes_ovl_stroke_rect(cv.px.data(), 16, 16, 2, 3, 5, 4, kInk);
  // Two full rows of 5, plus the two side pixels on each of the 2 rows between them: 14.
  EXPECT_EQ(cv.count(kInk), 2 * 5 + 2 * 2);
  EXPECT_EQ(cv.at(2, 3), kInk);
  EXPECT_EQ(cv.at(6, 6), kInk);
  EXPECT_EQ(cv.at(4, 4), kBg);
}

TEST(OverlayKit, Discs) {
  struct Case {
    // The counts are the whole-number offsets with dx * dx + dy * dy <= r * r. For r = 1 that is
    // the centre and its four neighbours.
    int r, pixels;
  } cases[] = {{-1, 0}, {0, 1}, {1, 5}, {2, 13}, {9, 253}};
  for (const Case& c : cases) {
    Canvas cv(32, 32);
    snes_ovl_fill_disc(cv.px.data(), 32, 32, 15, 15, c.r, kInk);
    EXPECT_EQ(cv.count(kInk), c.pixels) << "r=" << c.r;
  }
  Canvas cv(8, 8);
  // The radius squared is 10^12, which does not fit in 32 bits.
  snes_ovl_fill_disc(cv.px.data(), 8, 8, 0, 0, 1000000, kInk);  // far larger than the target
  EXPECT_EQ(cv.count(kInk), 64);
}

// The canvas is exactly one glyph in size, so comparing two px vectors compares two glyph shapes.
Canvas glyph_of(char ch, int scale = 1) {
  Canvas cv(8 * scale, 8 * scale);
  snes_ovl_draw_char(cv.px.data(), cv.w, cv.h, 0, 0, ch, kInk, scale);
  return cv;
}

TEST(OverlayKit, GlyphsOfTheCapitalsFont) {
  EXPECT_EQ(glyph_of('a').px, glyph_of('A').px);
  EXPECT_EQ(glyph_of('z').px, glyph_of('Z').px);
  // Characters without a glyph in this font fall back to "?". Where char is signed, 0xC3 is
  // negative, so it also tests the lookup's lower bound.
  for (char ch : {'{', '~', '\x01', '\x7F', char(0xC3)}) EXPECT_EQ(glyph_of(ch).px, glyph_of('?').px) << int(ch);
  EXPECT_NE(glyph_of('A').px, glyph_of('?').px);
  EXPECT_EQ(glyph_of(' ').count(kInk), 0);
  // Every glyph from '!' to 'Z' shows something, and no two are alike.
  for (char a = '!'; a <= 'Z'; ++a) {
    EXPECT_GT(glyph_of(a).count(kInk), 0) << a;
    // Starting b just after a compares each pair once.
    for (char b = char(a + 1); b <= 'Z'; ++b) EXPECT_NE(glyph_of(a).px, glyph_of(b).px) << a << " " << b;
  }
  // The full font keeps its own lower case.
  EXPECT_NE(0, std::memcmp(snes_ovl_font8x8_glyph('a'), snes_ovl_font8x8_glyph('A'), 8));
  // This compares addresses, not shapes: a code outside the table must yield the very entry used
  // for "?".
  EXPECT_EQ(snes_ovl_font8x8_glyph(200), snes_ovl_font8x8_glyph('?'));
  // The table begins at the blank, code 32.
  EXPECT_EQ(snes_ovl_font8x8_glyph('{'), kSnesOvlFont8x8['{' - 32]);
}

TEST(OverlayKit, TextAdvancesEightPixelsPerScale) {
  Canvas cv(64, 16);
  snes_ovl_draw_text(cv.px.data(), 64, 16, 0, 0, "AB", kInk, 2);
  Canvas a = glyph_of('A', 2), b = glyph_of('B', 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(cv.at(x, y), a.at(x, y));
      EXPECT_EQ(cv.at(16 + x, y), b.at(x, y));
    }
  // The totals match only if nothing was drawn to the right of the second glyph.
  EXPECT_EQ(cv.count(kInk), a.count(kInk) + b.count(kInk));
  Canvas none(8, 8);
  // A null text and a scale of 0 both draw nothing.
  snes_ovl_draw_text(none.px.data(), 8, 8, 0, 0, nullptr, kInk, 1);
  snes_ovl_draw_text(none.px.data(), 8, 8, 0, 0, "A", kInk, 0);
  EXPECT_EQ(none.count(kInk), 0);
}

TEST(OverlayKit, ButtonIsARingAroundTheFaceWithTheGlyph) {
  Canvas cv(40, 40);
  snes_ovl_draw_button(cv.px.data(), 40, 40, 10, 10, 'B', kInk);
  // The position is the top left corner of a 19-pixel square, here columns and rows 10 to 28,
  // which puts the centre at (19, 19).
  EXPECT_EQ(cv.box(kInk), (std::vector<int>{10, 10, 29, 29}));
  EXPECT_EQ(cv.at(19, 10), kInk);                 // top of the ring
  EXPECT_EQ(cv.at(19, 11), kSnesOvlButtonFace);  // inside the ring, above the glyph
  Canvas g = glyph_of('B');
  // The 8 by 8 glyph starts 5 pixels in from that corner, and its unlit pixels must show the
  // button's face.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(cv.at(15 + x, 15 + y), g.at(x, y) == kInk ? kInk : kSnesOvlButtonFace) << x << "," << y;
}

TEST(OverlayKit, UpscaleSamplesPointsWithBytePitches) {
  // A 3x2 source with a padded pitch onto 6x5 with a padded pitch.
  std::vector<uint32_t> src = {1, 2, 3, 0xDEAD, 4, 5, 6, 0xDEAD};
  // The seventh column is padding and must stay 0, just as the 0xDEAD padding of the source must
  // never be sampled.
  std::vector<uint32_t> dst(7 * 5, 0);
  snes_ovl_upscale_frame(dst.data(), 7 * 4, 6, 5, src.data(), 4 * 4, 3, 2);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 7; ++j) {
      // Target rows 0 to 4 read source rows 0, 0, 0, 1, 1, and columns 0 to 5 read 0, 0, 1, 1, 2,
      // 2.
      uint32_t want = j < 6 ? src[(i * 2 / 5) * 4 + j * 3 / 6] : 0;
      EXPECT_EQ(dst[i * 7 + j], want) << i << "," << j;
    }
  std::vector<uint32_t> untouched(4, 7);
  // A zero pitch or a null source leaves the target as it was.
  snes_ovl_upscale_frame(untouched.data(), 0, 2, 2, src.data(), 16, 3, 2);
  snes_ovl_upscale_frame(untouched.data(), 8, 2, 2, nullptr, 16, 3, 2);
  EXPECT_EQ(untouched, std::vector<uint32_t>(4, 7));
}

TEST(OverlayKit, PanelBlendsByAlpha) {
  struct Case {
    // Alpha 0 keeps what is underneath and alpha 255 replaces it. At 0x80, white over black gives
    // 255 * 128 / 255 = 128.
    uint32_t panel, under, want;
  } cases[] = {
      {0x80FFFFFFu, 0xFF000000u, 0xFF808080u},
      {0x00FFFFFFu, 0xFF123456u, 0xFF123456u},
      {0xFF0A0B0Cu, 0x00FFFFFFu, 0xFF0A0B0Cu},
      {0x40FF0000u, 0xFF0000FFu, 0xFF4000BFu},  // (255*64)/255 = 64, (255*191)/255 = 191
  };
  for (const Case& c : cases) {
    uint32_t dst = c.under;
    snes_ovl_blit_panel_rect(&dst, 4, 1, 1, &c.panel, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst, c.want) << std::hex << c.panel << " over " << c.under;
  }
  // Every alpha over channel pairs from both ends and the middle, one row a
  // blit: each channel is (s * a + d * (255 - a)) / 255, truncated.
  const uint32_t levels[] = {0, 1, 2, 127, 128, 129, 200, 253, 254, 255};
  // Alphas 0 and 255 are left to the table above.
  for (uint32_t a = 1; a < 255; ++a) {
    std::vector<uint32_t> panel, row;
    for (uint32_t s : levels)
      for (uint32_t d : levels) {
        // Red blends s over d, green d over s, and blue a third mix, so a swapped channel would
        // show.
        panel.push_back(a << 24 | s << 16 | d << 8 | (s ^ d));
        row.push_back(0xFF000000u | d << 16 | s << 8 | (255 - d));
      }
    // The blit overwrites row, so the old pixels are kept for the formula.
    const std::vector<uint32_t> under = row;
    const int n = int(panel.size());
    snes_ovl_blit_panel_rect(row.data(), n * 4, n, 1, panel.data(), n, 1, 0, 0, n, 1);
    for (int i = 0; i < n; ++i) {
      // The result is opaque.
      uint32_t want = 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8)
        want |= (((panel[i] >> sh) & 0xFF) * a + ((under[i] >> sh) & 0xFF) * (255 - a)) / 255 << sh;
      ASSERT_EQ(row[i], want) << std::hex << panel[i] << " over " << under[i];
    }
  }
}

TEST(OverlayKit, PanelRectIsPointSampledAndClipped) {
  // Panels grown and shrunk by whole and uneven ratios into rectangles that
  // hang off the left edge.
  struct Case {
    int pw, ph, x, y, w, h;
  } cases[] = {{2, 2, -1, 1, 4, 4}, {7, 3, -2, 0, 5, 2}, {11, 4, -3, 1, 4, 3}};
  for (const Case& c : cases) {
    std::vector<uint32_t> panel(size_t(c.pw) * c.ph);
    // Each panel pixel has its own value, so a wrong sample is noticed. All are opaque, so
    // blending leaves them unchanged.
    for (size_t i = 0; i < panel.size(); ++i) panel[i] = 0xFF000001u + uint32_t(i);
    Canvas cv(6, 6);
    snes_ovl_blit_panel_rect(cv.px.data(), 6 * 4, 6, 6, panel.data(), c.pw, c.ph, c.x, c.y, c.w, c.h);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        // Each case has a negative x, so k is at least 1 and needs no lower check. Sampling counts
        // from the hidden left edge: for 7 pixels onto 5 at x = -2, canvas column 0 has k = 2 and
        // reads panel column 2 * 7 / 5 = 2.
        int i = y - c.y, k = x - c.x;
        uint32_t want = (i >= 0 && i < c.h && k < c.w) ? panel[(i * c.ph / c.h) * c.pw + k * c.pw / c.w] : kBg;
        EXPECT_EQ(cv.at(x, y), want) << c.pw << "x" << c.ph << " at " << x << "," << y;
      }
  }
}

TEST(OverlayKit, FittedPanel) {
  struct Case {
    int dw, dh, pw, ph, x, y, w, h;
  } cases[] = {
      {1280, 720, 512, 448, 229, 0, 822, 720},
      {512, 448, 512, 448, 0, 0, 512, 448},
      {512, 1000, 512, 448, 0, 276, 512, 448},
      {300, 300, 512, 176, 0, 98, 300, 103},
  };
  for (const Case& c : cases) {
    int x, y, w, h;
    // The panel keeps its shape and is centred, rounding down. For 1280 by 720 the height limits:
    // 512 * 720 / 448 = 822 wide, leaving (1280 - 822) / 2 = 229 on the left.
    ASSERT_TRUE(snes_ovl_fit_panel(c.dw, c.dh, c.pw, c.ph, &x, &y, &w, &h));
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.x, c.y, c.w, c.h})) << c.dw << "x" << c.dh;
    std::vector<uint32_t> panel(size_t(c.pw) * c.ph, kInk);
    Canvas cv(c.dw, c.dh);
    snes_ovl_blit_panel(cv.px.data(), c.dw * 4, c.dw, c.dh, panel.data(), c.pw, c.ph);
    EXPECT_EQ(cv.box(kInk), (std::vector<int>{c.x, c.y, c.x + c.w, c.y + c.h}));
    // Together with the box, the count shows that the rectangle has no holes.
    EXPECT_EQ(cv.count(kInk), c.w * c.h);
  }
  int x, y, w, h;
  // An empty target or a negative panel size is refused.
  EXPECT_FALSE(snes_ovl_fit_panel(0, 10, 10, 10, &x, &y, &w, &h));
  EXPECT_FALSE(snes_ovl_fit_panel(10, 10, 10, -1, &x, &y, &w, &h));
}

}  // namespace
