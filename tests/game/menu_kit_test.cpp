// The menu's drawing kit, glass, window frames and mouse mapping, with
// pixels worked out by hand from the formulas: every (colour, old, opacity)
// of the blend, texts in our own fonts placed at the ROM offsets of our
// image, theme colours, scrollbars, glass boxes, the frosted panel, frames
// from our own tiles, and the letterbox mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/slide_menu_kit.h"
#include "game/zeph_frame.h"
#include "tests/game/game_fixture.h"

namespace {

uint32_t px(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
int R(uint32_t p) { return p >> 16 & 0xFF; }
int G(uint32_t p) { return p >> 8 & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }
// The blend of the kit, from its formula.
uint32_t blend(uint32_t old, int r, int g, int b, int a) {
  auto ch = [&](int c, int o) { return (c * a + o * (255 - a)) / 255; };
  return px(ch(r, R(old)), ch(g, G(old)), ch(b, B(old)));
}

struct Frame {
  int W, H;
  std::vector<uint32_t> p;
  Frame(int w, int h, uint32_t fill = px(0, 0, 0)) : W(w), H(h), p(size_t(w) * h, fill) {}
  uint32_t& at(int x, int y) { return p[size_t(y) * W + x]; }
  uint32_t* data() { return p.data(); }
};

// A machine without a ROM font: the 5x7 font.
struct NoMachine : ::testing::Test {
  void SetUp() override {
    ZephGameLayerResetForTest();
    ASSERT_EQ(g_snes, nullptr);
  }
  void TearDown() override { g_draw_full_font = false; }
};

TEST(Kit, BlendEqualsTheFormulaForEveryColourOldAndOpacity) {
  std::vector<uint32_t> row(256), expected(256);
  int wrong = 0;
  for (int a = 0; a < 256 && wrong < 5; ++a)
    for (int c = 0; c < 256 && wrong < 5; ++c) {
      for (int x = 0; x < 256; ++x) row[x] = uint32_t(0x12) << 24 | uint32_t(x) << 16 | uint32_t(255 - x) << 8 | ((x * 7) & 255);
      for (int x = 0; x < 256; ++x) expected[x] = blend(row[x], c, 255 - c, c ^ 0x55, a);
      DrawSemiTransparentRect(row.data(), 256, 1, 0, 0, 256, 1, c, 255 - c, c ^ 0x55, a);
      for (int x = 0; x < 256; ++x)
        if (row[x] != expected[x]) {
          ADD_FAILURE() << "colour " << c << " opacity " << a << " old " << x << ": " << std::hex << row[x]
                        << " not " << expected[x];
          ++wrong;
        }
    }
}

TEST(Kit, RectanglesClipAndOutlineCornersBlendTwice) {
  const struct {
    int x, y, w, h;
    int changed;  // pixels changed in an 8x6 frame
  } kCases[] = {{2, 2, 0, 3, 0}, {2, 2, 3, -1, 0}, {8, 0, 4, 4, 0}, {-10, -10, 5, 5, 0}, {-2, -1, 4, 3, 4},
                {6, 4, 5, 5, 4},  {0, 0, 8, 6, 48}};
  for (const auto& c : kCases) {
    Frame f(8, 6, px(10, 20, 30));
    DrawSemiTransparentRect(f.data(), 8, 6, c.x, c.y, c.w, c.h, 200, 100, 50, 128);
    EXPECT_EQ(std::count_if(f.p.begin(), f.p.end(), [](uint32_t v) { return v != px(10, 20, 30); }), c.changed)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // Opacity 0 keeps the colour but sets alpha; 255 writes the colour.
  Frame z(2, 1, 0x00112233u);
  DrawSemiTransparentRect(z.data(), 2, 1, 0, 0, 1, 1, 255, 255, 255, 0);
  DrawSemiTransparentRect(z.data(), 2, 1, 1, 0, 1, 1, 1, 2, 3, 255);
  EXPECT_EQ(z.p[0], 0xFF112233u);
  EXPECT_EQ(z.p[1], px(1, 2, 3));
  // Outline: sides once, corners twice.
  Frame o(6, 5, px(0, 0, 0));
  DrawRectOutline(o.data(), 6, 5, 1, 1, 4, 3, 200, 200, 200, 128);
  const uint32_t once = blend(px(0, 0, 0), 200, 200, 200, 128);
  EXPECT_EQ(o.at(2, 1), once);
  EXPECT_EQ(o.at(1, 2), once);
  EXPECT_EQ(o.at(1, 1), blend(once, 200, 200, 200, 128));
  EXPECT_EQ(o.at(4, 3), blend(once, 200, 200, 200, 128));
  EXPECT_EQ(o.at(2, 2), px(0, 0, 0));
}

TEST_F(NoMachine, FiveBySevenFontDrawsUpperCaseAndQuestionMarks) {
  // "A" rows 0E 11 11 1F 11 11 11, "?" rows 0E 11 01 06 04 00 04.
  const uint8_t kA[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  const uint8_t kQ[7] = {0x0E, 0x11, 0x01, 0x06, 0x04, 0x00, 0x04};
  const char* text = "Aa?\x7F\x1F\x9F\xC8";
  Frame f(60, 10);
  DrawSmallText(f.data(), 60, 10, 1, 2, text, px(255, 0, 0));
  const uint8_t* glyphs[7] = {kA, kA, kQ, kQ, kQ, kQ, kQ};
  for (int i = 0; i < 7; ++i)
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 6; ++c) {
        const bool lit = c < 5 && (glyphs[i][r] >> (4 - c) & 1);
        EXPECT_EQ(f.at(1 + 6 * i + c, 2 + r), lit ? px(255, 0, 0) : px(0, 0, 0))
            << "character " << i << " row " << r << " column " << c;
      }
  EXPECT_EQ(MeasureSmallText(text), 42);
  g_draw_full_font = true;
  EXPECT_EQ(MeasureSmallText(text), 49) << "7 a character with the full-font switch";
  EXPECT_EQ(MeasureSmallText(nullptr), 0);
}

TEST_F(NoMachine, TextsWrapAtBlanksAndAWordWiderThanALineWhereItMust) {
  // 6 pixels a character: 30 pixels hold 5.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } kCases[] = {
      {"", {}},
      {"   ", {}},
      {"ab cd", {"ab cd"}},
      {"  a  b cd ef  ", {"a  b", "cd ef"}},
      {"abc defg hi", {"abc", "defg", "hi"}},
      {"abcdefghijkl mn", {"abcde", "fghij", "kl mn"}},
  };
  for (const auto& c : kCases) {
    SmallTextLine at[8];
    const int n = WrapSmallText(c.text, 30, at, 8);
    std::vector<std::string> got;
    for (int i = 0; i < std::min(n, 8); ++i) got.emplace_back(c.text + at[i].start, at[i].length);
    EXPECT_EQ(got, c.lines) << "'" << c.text << "'";
    EXPECT_EQ(WrapSmallText(c.text, 30, nullptr, 0), n) << "counted without lines to fill";
  }
  EXPECT_EQ(MeasureSmallText("abcdef", 4), 24);
}

TEST(Kit, ThemeColours) {
  UiThemeColors c;
  GetUiThemeColorsFor(0, &c);
  const int expected[6][3] = {{67, 142, 255}, {151, 201, 255}, {10, 32, 98},
                              {76, 126, 232}, {131, 181, 255}, {121, 171, 255}};
  const int* got[6] = {c.selected_fill, c.selected_outline, c.fill, c.outline, c.accent, c.accent2};
  for (int i = 0; i < 6; ++i)
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[i][ch], expected[i][ch]) << "colour " << i;
  EXPECT_EQ(c.text_main, 0xFFC4F6FFu);
  EXPECT_EQ(c.text_dim, 0xFFABDDFFu);
  EXPECT_EQ(c.text_bright, 0xFFC9FBFFu);
  for (int theme : {9, -1, 100}) {
    UiThemeColors o;
    GetUiThemeColorsFor(theme, &o);
    EXPECT_EQ(std::memcmp(&o, &c, sizeof c), 0) << "theme " << theme << " is theme 0";
  }
  GetUiThemeColorsFor(8, &c);
  EXPECT_EQ(c.selected_fill[0], 56);
  EXPECT_EQ(c.selected_fill[2], 140);
  EXPECT_EQ(c.accent2[1], 200);
  EXPECT_EQ(c.text_main, 0xFFD8E4F8u);
  EXPECT_EQ(c.text_dim, 0xFFBCCCE8u);
  EXPECT_EQ(c.text_bright, 0xFFD8EEFFu);
}

TEST(Kit, ScrollbarArrowsDimAtTheEnds) {
  UiThemeColors c;
  GetUiThemeColorsFor(0, &c);
  ScrollbarMetrics m{};
  m.x = 2;
  m.y = 1;
  m.w = 7;
  m.h = 40;
  m.arrow_h = 7;
  m.thumb_y = 15;
  m.thumb_h = 10;
  m.max_scroll = 0;
  Frame none(12, 44);
  DrawThemedScrollbar(none.data(), 12, 44, m, c, false);
  EXPECT_TRUE(std::all_of(none.p.begin(), none.p.end(), [](uint32_t v) { return v == px(0, 0, 0); }))
      << "nothing without a scroll";
  m.max_scroll = 4;
  // The up arrow's tip (x + w / 2, y + 2) over the track fill and the box.
  const uint32_t track = blend(px(0, 0, 0), c.fill[0] * 3 / 4, c.fill[1] * 3 / 4, c.fill[2] * 3 / 4, 195);
  const uint32_t box = blend(track, c.fill[0], c.fill[1], c.fill[2], 215);
  for (int scroll : {0, 2, 4}) {
    m.scroll = scroll;
    Frame f(12, 44);
    DrawThemedScrollbar(f.data(), 12, 44, m, c, false);
    const uint32_t up = scroll > 0 ? blend(box, c.selected_outline[0], c.selected_outline[1], c.selected_outline[2], 240)
                                   : blend(box, c.outline[0], c.outline[1], c.outline[2], 110);
    EXPECT_EQ(f.at(5, 3), up) << "scroll " << scroll;
    const int by = m.y + m.h - m.arrow_h;
    const uint32_t down = scroll < 4 ? blend(box, c.selected_outline[0], c.selected_outline[1], c.selected_outline[2], 240)
                                     : blend(box, c.outline[0], c.outline[1], c.outline[2], 110);
    EXPECT_EQ(f.at(5, by + 4), down) << "scroll " << scroll;
  }
}

// Our image with fonts of our own at 0x40000 (large) and 0x40C82 (small).
struct RomKit : GameImage {
  static constexpr uint32_t kLarge = 0x40000, kSmall = 0x40C82;
  void TearDown() override { g_draw_full_font = false; }
  void header(uint32_t font, bool ok) {
    rom()[font] = ok ? 12 : 0;
    rom()[font + 1] = 2;
  }
  // Glyph rows as 16-bit masks (bit 15 the leftmost column).
  void glyph(uint32_t font, uint8_t code, uint8_t width, const std::vector<uint16_t>& rows) {
    uint8_t* g = rom() + font + 2 + (code - 32) * 24;
    std::memset(g, 0, 24);
    for (size_t r = 0; r < rows.size() && r < 12; ++r) {
      g[r] = uint8_t(rows[r] >> 8);
      g[12 + r] = uint8_t(rows[r]);
    }
    rom()[font + 3074 + (code - 32)] = width;
  }
};

TEST_F(RomKit, SmallFontGlyphWithItsShadow) {
  header(kLarge, false);
  header(kSmall, true);
  // "A": 10 columns wide, rows 1 and 2 lit (the small font draws rows 1-10).
  glyph(kSmall, 'A', 10, {0xFFFF, 0x8040, 0x4000});
  Frame f(40, 12, px(1, 1, 1));
  DrawSmallText(f.data(), 40, 12, 5, 0, "A", px(255, 255, 255));
  // Row 1 of the glyph stands at y - 1 (outside); its shadow at y 0,
  // columns 6 and 15. Row 2's pixel at (6, 0) covers that shadow; its own
  // shadow is at (7, 1).
  EXPECT_EQ(f.at(15, 0), 0xFF040C24u);
  EXPECT_EQ(f.at(6, 0), px(255, 255, 255));
  EXPECT_EQ(f.at(7, 1), 0xFF040C24u);
  EXPECT_EQ(f.at(6, 1), px(1, 1, 1));
  int white = 0, shadow = 0;
  for (uint32_t v : f.p) {
    white += v == px(255, 255, 255);
    shadow += v == 0xFF040C24u;
  }
  EXPECT_EQ(white, 1);
  EXPECT_EQ(shadow, 2);
  EXPECT_EQ(MeasureSmallText("A A"), 11 + 3 + 11);
  // Width bytes 0 and 13 take the default; codes outside 33-126 are "?".
  glyph(kSmall, 'B', 0, {});
  glyph(kSmall, 'C', 13, {});
  glyph(kSmall, '?', 7, {});
  glyph(kSmall, '~', 0, {});
  EXPECT_EQ(MeasureSmallText("BC"), 10);
  EXPECT_EQ(MeasureSmallText("\x7F\xC8~"), 8 + 8 + 5);
}

TEST_F(RomKit, FontChoiceByHeaderSwitchAndImageSize) {
  header(kLarge, true);
  header(kSmall, true);
  glyph(kLarge, 'W', 11, {});
  glyph(kSmall, 'W', 7, {});
  EXPECT_EQ(MeasureSmallText("W "), 8 + 3) << "small font";
  g_draw_full_font = true;
  EXPECT_EQ(MeasureSmallText("W "), 12 + 4) << "large font";
  header(kLarge, false);
  EXPECT_EQ(MeasureSmallText("W "), 8 + 3) << "no large font: the small one";
  const uint32_t size = m.snes->cart->rom_size;
  m.snes->cart->rom_size = 268547;
  EXPECT_EQ(MeasureSmallText("W "), 14) << "too short for the fonts: 5x7 (7 a character with the switch)";
  m.snes->cart->rom_size = 268548;
  EXPECT_EQ(MeasureSmallText("W "), 11);
  m.snes->cart->rom_size = size;
}

// ------------------------------------------------------------------ glass

TEST(Glass, RoundedThreeByThreeTintsFivePixels) {
  g_zeph_frame = ZephFrameState{};
  Frame f(16, 16, px(100, 100, 100));
  DrawGlassGradientBox(f.data(), 16, 16, 16, 10, 10, 13, 13, -100, -100, -100, -100, 184, &kGlassPalettes[0], 0,
                       nullptr, true, false);
  int changed = 0;
  for (uint32_t v : f.p) changed += v != px(100, 100, 100);
  EXPECT_EQ(changed, 5);
  for (int corner : {0, 2, 6, 8}) EXPECT_EQ(f.at(10 + corner % 3, 10 + corner / 3), px(100, 100, 100));
  // The centre: gradient (18, 54, 140) at f = 0.5, sheen +(6, 9, 17), over
  // grey 100 at 184/256.
  EXPECT_EQ(f.at(11, 11), px(45, 73, 140));
  // Two rows tall: nothing, not even the blur.
  Frame g(16, 16);
  for (size_t i = 0; i < g.p.size(); ++i) g.p[i] = px(int(i * 13 % 256), 0, 0);
  const std::vector<uint32_t> before = g.p;
  DrawGlassGradientBox(g.data(), 16, 16, 16, 2, 2, 12, 4, 2, 2, 12, 4, 184, &kGlassPalettes[0], 0, nullptr, true,
                       true);
  EXPECT_EQ(g.p, before);
}

TEST(Glass, MaskedPixelsAreBlurredButNotTinted) {
  g_zeph_frame = ZephFrameState{};
  Frame f(20, 12), blurred(20, 12);
  for (size_t i = 0; i < f.p.size(); ++i) f.p[i] = blurred.p[i] = px(int(i * 37 % 256), int(i * 11 % 256), 60);
  for (int i = 0; i < 3; ++i) BlurRegionGaussian(blurred.data(), 20, 20, 12, 2, 2, 18, 10);
  std::vector<uint8_t> mask(256 * 224, 0);
  mask[5 * 256 + 3] = 1;  // picture (3, 5), at frame column 3 + 4
  DrawGlassGradientBox(f.data(), 20, 20, 12, 2, 2, 18, 10, 2, 2, 18, 10, 184, &kGlassPalettes[2], 4, mask.data(),
                       false, false);
  EXPECT_EQ(f.at(7, 5), blurred.at(7, 5));
  EXPECT_NE(f.at(8, 5), blurred.at(8, 5));
}

TEST(Glass, GlintsSwellInTurn) {
  // glint one: 35 + phase * 70 / 45 up to phase 45, down to 35 at 90, 35 on;
  // glint two the same half a cycle later from 30 by 65.
  const struct {
    uint32_t frame;
    int one, two;
  } kPhases[] = {{0, 35, 30}, {45, 105, 30}, {90, 35, 30}, {135, 35, 95}, {180 + 22, 35 + 22 * 70 / 45, 30}};
  for (const auto& c : kPhases) {
    g_zeph_frame = ZephFrameState{};
    g_zeph_frame.frame_counter = c.frame;
    Frame with(80, 20, px(20, 20, 20)), without(80, 20, px(20, 20, 20));
    DrawGlassGradientBox(with.data(), 80, 80, 20, 4, 4, 70, 16, 4, 4, 70, 16, 184, &kGlassPalettes[0], 0, nullptr,
                         false, true);
    DrawGlassGradientBox(without.data(), 80, 80, 20, 4, 4, 70, 16, 4, 4, 70, 16, 184, &kGlassPalettes[0], 0, nullptr,
                         false, false);
    // Glint tint of theme 0 is (7, 9, 10) tenths.
    EXPECT_EQ(B(with.at(7, 6)) - B(without.at(7, 6)), c.one * 10 / 10) << "frame " << c.frame;
    EXPECT_EQ(R(with.at(7, 6)) - R(without.at(7, 6)), c.one * 7 / 10) << "frame " << c.frame;
    EXPECT_EQ(B(with.at(8, 6)) - B(without.at(8, 6)), (c.one / 2) * 10 / 10) << "frame " << c.frame;
    EXPECT_EQ(B(with.at(66, 6)) - B(without.at(66, 6)), c.two) << "frame " << c.frame;
  }
  // A bevel narrower than 48: one glint.
  g_zeph_frame.frame_counter = 135;
  Frame with(80, 20, px(20, 20, 20)), without(80, 20, px(20, 20, 20));
  DrawGlassGradientBox(with.data(), 80, 80, 20, 4, 4, 40, 16, 4, 4, 40, 16, 184, &kGlassPalettes[0], 0, nullptr,
                       false, true);
  DrawGlassGradientBox(without.data(), 80, 80, 20, 4, 4, 40, 16, 4, 4, 40, 16, 184, &kGlassPalettes[0], 0, nullptr,
                       false, false);
  EXPECT_EQ(with.at(36, 6), without.at(36, 6));
}

TEST(Glass, FrostedPanelEdgesAndShadow) {
  const GlassPalette& p = kGlassPalettes[0];
  const uint32_t grey = px(80, 80, 80);
  // Too narrow or too short: unchanged.
  for (auto [w, rows] : {std::pair{2, 10}, std::pair{10, 2}}) {
    Frame f(20, 10, grey);
    RenderSlideMenuFrostedGlassHD(f.data(), 20, 20, rows, 0, w, w, &p);
    EXPECT_TRUE(std::all_of(f.p.begin(), f.p.end(), [&](uint32_t v) { return v == grey; })) << w << "x" << rows;
  }
  // A uniform grey stays grey under the blur and the saturation; the tint
  // of row j and column i from the Part's formula.
  Frame f(40, 60, grey);
  RenderSlideMenuFrostedGlassHD(f.data(), 40, 40, 60, 0, 37, 37, &p);
  auto expect = [&](int i, int j, int c) {
    const float t = float(j) / 59.0f, s = (3.0f - 2.0f * t) * t * t;
    const float m = 0.88f + 0.04f * s, k = 1.0f - m;
    const float g = j < 44 ? 20.0f * (1.0f - float(j) / 44.0f) * (1.0f - float(j) / 44.0f) : 0.0f;
    const float l = j == 0 ? 0.65f : j == 1 ? 0.25f : 0.0f;
    const float tint = (float(p.top[c]) + float(p.bottom[c] - p.top[c]) * s + g + l * float(p.highlight[c])) * m;
    const float e = i == 34 ? 0.45f : i == 33 ? 0.16f : 0.0f;
    return std::clamp(int(80.0f * k + tint + e * float(p.highlight[c]) + 0.5f), 0, 255);
  };
  for (int j : {0, 1, 2, 43, 44, 59})
    for (int i : {5, 33, 34})
      EXPECT_EQ(f.at(i, j), px(expect(i, j, 0), expect(i, j, 1), expect(i, j, 2))) << "column " << i << " row " << j;
  EXPECT_GT(R(f.at(5, 0)), R(f.at(5, 2))) << "the top line";
  // Three shadow columns right of the panel, the last column untouched.
  EXPECT_EQ(f.at(37, 10), px(80 * 144 / 256, 80 * 144 / 256, 80 * 144 / 256));
  EXPECT_EQ(f.at(39, 10), px(80 * 200 / 256, 80 * 200 / 256, 80 * 200 / 256));
}

TEST(Glass, GlassBoxFollowsThePictureUnderIt) {
  // As the panel: again over the same picture, the same box; over another
  // picture or with other arguments, what a first drawing gives.
  g_zeph_frame.frame_counter = 30;
  auto picture = [](uint32_t seed) {
    Frame f(60, 40, 0);
    for (size_t i = 0; i < f.p.size(); ++i) f.p[i] = 0xFF000000u | uint32_t((i + seed) * 2654435761u >> 8);
    return f;
  };
  auto box = [](Frame f, int alpha = 200, bool rounded = true, const GlassPalette* pal = &kGlassPalettes[1]) {
    DrawGlassGradientBox(f.data(), 60, 60, 40, 10, 8, 50, 32, 10, 8, 50, 32, alpha, pal, 0, nullptr, rounded, true);
    return f.p;
  };
  // Column 7, three left of the box, is read by the blur: the box over a
  // picture that differs only there differs inside.
  Frame beside = picture(1);
  for (int y = 8; y < 32; ++y) beside.at(7, y) ^= 0x00FFFFFFu;
  const std::vector<uint32_t> d = box(picture(1), 40), c = box(beside, 40);
  auto inside = [](const std::vector<uint32_t>& f) {
    std::vector<uint32_t> out;
    for (int y = 8; y < 32; ++y) out.insert(out.end(), f.begin() + y * 60 + 10, f.begin() + y * 60 + 50);
    return out;
  };
  EXPECT_NE(inside(c), inside(d));
  const std::vector<uint32_t> a = box(picture(1)), b = box(picture(2));
  EXPECT_NE(a, b);
  EXPECT_EQ(box(picture(1)), a);
  EXPECT_EQ(box(picture(1)), a);
  EXPECT_EQ(box(picture(2)), b);
  EXPECT_EQ(box(picture(1), 40), box(picture(1), 40));
  EXPECT_EQ(box(beside, 40), c);
  EXPECT_EQ(box(picture(1)), a);
  EXPECT_NE(box(picture(1), 150), a) << "another opacity";
  EXPECT_EQ(box(picture(1)), a);
  EXPECT_NE(box(picture(1), 200, false), a) << "square corners";
  EXPECT_EQ(box(picture(1)), a);
  EXPECT_NE(box(picture(1), 200, true, &kGlassPalettes[5]), a) << "another theme";
  EXPECT_EQ(box(picture(1)), a);
  // The glints still follow the frame number.
  g_zeph_frame.frame_counter = 75;
  EXPECT_NE(box(picture(1)), a);
  g_zeph_frame.frame_counter = 30;
  EXPECT_EQ(box(picture(1)), a);
}

TEST(Glass, FrostedPanelFollowsThePictureUnderIt) {
  // Drawn again over the same picture, over another one, then over the
  // first again: each time what a first drawing over that picture gives.
  const GlassPalette* p = &kGlassPalettes[3];
  auto picture = [](uint32_t seed) {
    Frame f(48, 30, 0);
    for (size_t i = 0; i < f.p.size(); ++i) f.p[i] = 0xFF000000u | uint32_t((i + seed) * 2654435761u >> 8);
    return f;
  };
  auto panel = [&](Frame f, int right, const GlassPalette* pal, int edge = 40) {
    RenderSlideMenuFrostedGlassHD(f.data(), 48, 48, 30, 0, right, edge, pal);
    return f.p;
  };
  const std::vector<uint32_t> a = panel(picture(1), 40, p), b = panel(picture(2), 40, p);
  EXPECT_NE(a, b);
  EXPECT_EQ(panel(picture(1), 40, p), a);
  EXPECT_EQ(panel(picture(1), 40, p), a);
  EXPECT_EQ(panel(picture(2), 40, p), b);
  Frame one_pixel = picture(1);
  one_pixel.p[size_t(29) * 48 + 39] ^= 0x00010000u;
  EXPECT_NE(panel(one_pixel, 40, p), a) << "one pixel changed in the last row";
  EXPECT_EQ(panel(picture(1), 40, p), a);
  EXPECT_NE(panel(picture(1), 40, &kGlassPalettes[4]), a) << "another theme";
  EXPECT_EQ(panel(picture(1), 40, p), a);
  EXPECT_NE(panel(picture(1), 40, p, 38), a) << "another edge";
  EXPECT_EQ(panel(picture(1), 40, p), a);
}

// ------------------------------------------------------------------ frames

struct Frames : RomKit {
  // Style 4 (arguments 8 and 9) at bank offsets 0x2000 / 0x2100, style 0 at
  // 0x3000 / 0x2100: tile k lights column k of row 1 in colour (k % 3) + 1,
  // so mirroring and flipping show.
  void SetUp() override {
    RomKit::SetUp();
    auto word = [&](uint32_t at, uint16_t v) {
      rom()[at] = uint8_t(v);
      rom()[at + 1] = uint8_t(v >> 8);
    };
    word(0xCAC5E + 2 * 4, 0x2000);
    word(0xCAC74 + 2 * 4, 0x2100);
    word(0xCAC5E + 0, 0x3000);
    word(0xCAC74 + 0, 0x2100);
    for (uint32_t base : {0x42000u, 0x43000u})
      for (int k = 0; k < 6; ++k) {
        uint8_t* t = rom() + base + 16 * k;
        std::memset(t, 0, 16);
        const int index = base == 0x43000u ? 3 : k % 3 + 1;
        t[2] = uint8_t((index & 1) << (7 - k));
        t[3] = uint8_t((index >> 1) << (7 - k));
      }
    word(0x42102, 0x001F);  // colour 1: red 31
    word(0x42104, 0x0200);  // colour 2: green 16
    word(0x42106, 0x7C00);  // colour 3: blue 31
  }
  static uint32_t colour(int index) {
    return index == 1 ? px(255, 0, 0) : index == 2 ? px(0, 16 * 255 / 31, 0) : px(0, 0, 255);
  }
  // The lit pixel of tile k at tile cell (c, r), mirrored and/or flipped.
  static void expect_tile(Frame& f, int c, int r, int k, bool mirror, bool flip, int index = 0) {
    const int x = 8 * c + (mirror ? 7 - k : k), y = 8 * r + (flip ? 6 : 1);
    EXPECT_EQ(f.at(x, y), colour(index ? index : k % 3 + 1)) << "cell " << c << "," << r << " tile " << k;
  }
};

TEST_F(Frames, FourByFourAndFiveWide) {
  Frame f(40, 32);
  DrawRomDialogFrameForIndex(f.data(), 40, 40, 32, 0, 0, 4, 4, 9);
  expect_tile(f, 0, 0, 0, false, false);
  expect_tile(f, 1, 0, 1, false, false);
  expect_tile(f, 2, 0, 1, true, false);
  expect_tile(f, 3, 0, 0, true, false);
  expect_tile(f, 0, 3, 0, false, true);
  expect_tile(f, 3, 3, 0, true, true);
  expect_tile(f, 0, 1, 4, false, false);
  expect_tile(f, 3, 1, 4, true, false);
  expect_tile(f, 0, 2, 4, false, true);
  int lit = 0;
  for (uint32_t v : f.p) lit += v != px(0, 0, 0);
  EXPECT_EQ(lit, 12) << "corners and their neighbours only";
  Frame g(40, 32);
  DrawRomDialogFrameForIndex(g.data(), 40, 40, 32, 0, 0, 5, 4, 8);
  expect_tile(g, 2, 0, 3, false, false);
  expect_tile(g, 2, 3, 3, false, true);
  Frame six(48, 48);
  DrawRomDialogFrameForIndex(six.data(), 48, 48, 48, 0, 0, 6, 6, 9);
  expect_tile(six, 2, 0, 2, false, false);
  expect_tile(six, 3, 0, 2, true, false);
  expect_tile(six, 0, 2, 5, false, false);
  expect_tile(six, 5, 3, 5, true, false);
}

TEST_F(Frames, StylesSizesAndClipping) {
  const struct {
    int style, cols;
    uint32_t size;
    bool drawn;
    bool style0;
  } kCases[] = {{9, 4, 0, true, false},      {22, 4, 0, true, true},   {1, 4, 0, true, true},
                {9, 3, 0, false, false},     {9, 4, 896143, false, false}, {9, 4, 896144, true, false}};
  const uint32_t full = m.snes->cart->rom_size;
  for (const auto& c : kCases) {
    m.snes->cart->rom_size = c.size ? c.size : full;
    Frame f(40, 32);
    DrawRomDialogFrameForIndex(f.data(), 40, 40, 32, 0, 0, c.cols, 4, c.style);
    const bool drawn = std::any_of(f.p.begin(), f.p.end(), [](uint32_t v) { return v != px(0, 0, 0); });
    EXPECT_EQ(drawn, c.drawn) << "style " << c.style << " size " << c.size;
    if (drawn) {
      EXPECT_EQ(f.at(0, 1) == colour(3), c.style0) << "style " << c.style;
    }
  }
  m.snes->cart->rom_size = full;
  // Partly outside: clipped, nothing written beyond the frame.
  std::vector<uint32_t> big(20 * 20 + 20, 0x5A5A5A5Au);
  DrawRomDialogFrameForIndex(big.data(), 20, 20, 20, -4, 12, 4, 4, 9);
  for (size_t i = 400; i < big.size(); ++i) EXPECT_EQ(big[i], 0x5A5A5A5Au);
}

TEST_F(Frames, ClassicPanelTintsThePattern) {
  // Pattern 0x1944: plane 0 = 0x80 (leftmost column set) in every row.
  for (int r = 0; r < 8; ++r) {
    rom()[0x41944 + 2 * r] = 0x80;
    rom()[0x41944 + 2 * r + 1] = 0;
  }
  ZephWramWrite16(0x0B15, 0x1944);
  Frame f(20, 12, px(100, 100, 100));
  DrawThemedWindowPanelFor(8, f.data(), 20, 20, 12, 2, 2, 16, 8, 0, 1, false);
  // Set: (c * 32 + 224 * k) / 256 with k (20, 28, 56); unset: opacity 108
  // toward (10, 14, 28).
  const uint32_t set = px((100 * 32 + 224 * 20) / 256, (100 * 32 + 224 * 28) / 256, (100 * 32 + 224 * 56) / 256);
  const uint32_t unset =
      px((100 * 108 + 148 * 10) / 256, (100 * 108 + 148 * 14) / 256, (100 * 108 + 148 * 28) / 256);
  EXPECT_EQ(f.at(3, 3), set) << "aligned to the inset corner";
  EXPECT_EQ(f.at(4, 3), unset);
  EXPECT_EQ(f.at(11, 3), set);
  EXPECT_EQ(f.at(2, 2), px(100, 100, 100)) << "the inset";
  ZephWramWrite16(0x0B15, 0x1924);
  std::fill(f.p.begin(), f.p.end(), px(100, 100, 100));
  for (int r = 0; r < 16; ++r) rom()[0x41924 + r] = 0;
  DrawThemedWindowPanelFor(8, f.data(), 20, 20, 12, 2, 2, 16, 8, 0, 1, false);
  EXPECT_EQ(f.at(4, 3), px((100 * 86 + 170 * 10) / 256, (100 * 86 + 170 * 14) / 256, (100 * 86 + 170 * 28) / 256));
  // A short image: stripes of alternate columns (planes 0x55).
  const uint32_t size = m.snes->cart->rom_size;
  m.snes->cart->rom_size = 268723;
  std::fill(f.p.begin(), f.p.end(), px(100, 100, 100));
  DrawThemedWindowPanelFor(8, f.data(), 20, 20, 12, 2, 2, 16, 8, 0, 1, false);
  m.snes->cart->rom_size = size;
  EXPECT_EQ(f.at(3, 3), f.at(3, 4)) << "columns, not rows";
  EXPECT_NE(f.at(3, 3), f.at(4, 3));
  EXPECT_EQ(f.at(4, 3), f.at(6, 3));
}

TEST(Panels, GlassOpacityIsCappedAt234) {
  g_zeph_frame = ZephFrameState{};
  Frame a(30, 20, px(50, 60, 70)), b(30, 20, px(50, 60, 70));
  DrawThemedWindowPanelFor(1, a.data(), 30, 30, 20, 2, 2, 24, 14, 100, 2, false);
  DrawGlassGradientBox(b.data(), 30, 30, 20, 4, 4, 24, 14, 4, 4, 24, 14, 234, &kGlassPalettes[1], 0, nullptr, true,
                       false);
  EXPECT_EQ(a.p, b.p);
}

// ------------------------------------------------------------------ mouse

TEST(Mouse, WindowToFrameByTheLetterboxRule) {
  const struct {
    int ww, wh, fw, fh;
    bool ignore;
    int aspect;
    float x, y;
    int fx, fy;
  } kCases[] = {
      {256, 224, 256, 224, false, 1, 100.5f, 50.2f, 100, 50},    // 8:7 at the frame's size: itself
      {640, 480, 256, 224, false, 0, 320.0f, 240.0f, 128, 112},  // 4:3, no spare
      {641, 480, 256, 224, false, 0, 640.0f, 479.0f, 255, 223},  // one spare pixel is absorbed
      {1280, 480, 256, 224, false, 1, 365.0f, 10.0f, 0, 4},      // bars of 365 pixels
      {1280, 480, 256, 224, false, 1, 300.0f, 10.0f, -30, 4},    // on the left bar
      {1280, 480, 256, 224, false, 1, 1000.0f, 10.0f, 296, 4},   // on the right bar
      {1280, 480, 256, 224, true, 1, 640.0f, 240.0f, 128, 112},  // stretched
      {640, 480, 256, 224, false, 3, 320.0f, 240.0f, 128, 112},  // 3 is 4:3
      {0, 480, 256, 224, false, 1, 10.0f, 10.0f, -1, -1},        // minimised
      {640, 480, 0, 224, false, 1, 320.0f, 240.0f, 0, 112},      // no frame width: plain
  };
  for (const auto& c : kCases) {
    int x = 7, y = 7;
    MapWindowToFrame(c.ww, c.wh, c.fw, c.fh, c.ignore, c.aspect, c.x, c.y, &x, &y);
    EXPECT_EQ(x, c.fx) << c.ww << "x" << c.wh << " aspect " << c.aspect << " at " << c.x;
    EXPECT_EQ(y, c.fy) << c.ww << "x" << c.wh << " aspect " << c.aspect << " at " << c.y;
  }
}

}  // namespace
