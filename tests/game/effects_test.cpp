// Post effects and camera smoothing with pixels worked out by hand: the CRT
// and bloom presets, the bloom filter, the subpixel shift and the camera's
// axis smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
// v must stay within 0 to 255; a larger value would carry bits into the next channel.
uint32_t grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }
uint32_t argb(uint32_t a, uint32_t v) { return a << 24 | v << 16 | v << 8 | v; }

// Presets write g_zeph_menu and the capture writes g_zeph_cam, both global, so the game layer is
// reset before each test; otherwise a test would start from the values left by the one before it.
struct Effects : ::testing::Test {
  void SetUp() override { ZephGameLayerResetForTest(); }
};

// ---------------------------------------------------------------------------
// Presets.

TEST_F(Effects, CrtPresetsSetTheirTable) {
  // density, opacity, thickness, mask, bloom, vignette
  const int kExpected[10][6] = {{7, 7, 7, 7, 7, 7}, {1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 4, 0, 0, 0, 0},
                                {1, 1, 0, 0, 0, 0}, {1, 3, 0, 0, 1, 1}, {1, 6, 0, 0, 3, 0}, {0, 2, 0, 1, 2, 1},
                                {1, 2, 0, 2, 2, 1}, {1, 3, 1, 3, 2, 1}};
  for (unsigned preset = 0; preset < 10; ++preset) {
    ZephMenuState& m = g_zeph_menu;
    // 7 occurs in no row but the first, so a field still reading 7 was not written. Row 0 expects
    // 7 throughout: preset 0 stores its number and leaves the six settings alone.
    m.crt_density = m.crt_opacity = m.crt_thickness = m.crt_mask = m.crt_bloom = m.crt_vignette = 7;
    ZephApplyCrtPreset(preset);
    const int got[6] = {m.crt_density, m.crt_opacity, m.crt_thickness, m.crt_mask, m.crt_bloom, m.crt_vignette};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], kExpected[preset][k]) << "preset " << preset << " value " << k;
    EXPECT_EQ(m.crt_preset, int(preset));
  }
}

TEST_F(Effects, CrtPresetZeroThenCustomKeepsTheEarlierValues) {
  ZephApplyCrtPreset(9);
  ZephApplyCrtPreset(0);
  ZephApplyCrtPreset(10);
  const ZephMenuState& m = g_zeph_menu;
  EXPECT_EQ(m.crt_preset, 10);
  EXPECT_EQ(m.crt_density, 1);
  EXPECT_EQ(m.crt_opacity, 3);
  EXPECT_EQ(m.crt_thickness, 1);
  EXPECT_EQ(m.crt_mask, 3);
  // Past the last label the preset is stored as custom.
  ZephApplyCrtPreset(11);
  EXPECT_EQ(m.crt_preset, 10);
  // 4,000,000,000 does not fit in an int; compared as a signed number it would be negative and
  // slip under the upper bound.
  ZephApplyCrtPreset(4000000000u);
  EXPECT_EQ(m.crt_preset, 10);
}

TEST_F(Effects, BloomPresetsSetTheirTable) {
  // intensity, threshold, radius, blend, tint
  const int kExpected[9][5] = {{0, 9, 9, 9, 9}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 2, 0, 1}, {4, 2, 2, 0, 2},
                               {5, 0, 1, 1, 0}, {6, 3, 3, 1, 0}, {9, 9, 9, 9, 9}, {2, 3, 3, 1, 0}};
  for (unsigned preset = 0; preset < 9; ++preset) {
    ZephMenuState& m = g_zeph_menu;
    // Here 9 marks an untouched field. Preset 0 writes only the intensity, preset 7 writes none of
    // the five, and the other rows fill them all.
    m.bloom_intensity = m.bloom_threshold = m.bloom_radius = m.bloom_blend = m.bloom_tint = 9;
    ZephApplyBloomPreset(preset);
    const int got[5] = {m.bloom_intensity, m.bloom_threshold, m.bloom_radius, m.bloom_blend, m.bloom_tint};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], kExpected[preset][k]) << "preset " << preset << " value " << k;
    EXPECT_EQ(m.bloom_preset, int(preset));
  }
}

TEST_F(Effects, BloomOffThenCustomIsACustomBloomWithoutIntensity) {
  const ZephMenuState& m = g_zeph_menu;
  EXPECT_EQ(m.bloom_preset, 8);  // the start values are preset 8's
  EXPECT_EQ(m.bloom_intensity, 2);
  ZephApplyBloomPreset(5);
  ZephApplyBloomPreset(0);
  // Preset 0 cleared the intensity, while threshold 0, radius 1 and blend 1 still come from preset
  // 5. Switching to custom restores nothing.
  ZephApplyBloomPreset(7);
  EXPECT_EQ(m.bloom_preset, 7);
  EXPECT_EQ(m.bloom_intensity, 0);
  EXPECT_EQ(m.bloom_threshold, 0);
  EXPECT_EQ(m.bloom_radius, 1);
  EXPECT_EQ(m.bloom_blend, 1);
  // Custom is 7 here, although the last label is 8. A number past the end falls back to 7;
  // clamping it to 8 would load that preset's table and set the intensity to 2.
  ZephApplyBloomPreset(9);
  EXPECT_EQ(m.bloom_preset, 7);
  EXPECT_EQ(m.bloom_intensity, 0);
}

TEST_F(Effects, PresetLabelsAndFactors) {
  EXPECT_STREQ(kCrtPresetNames[10], "Custom");
  EXPECT_STREQ(kCrtPresetNames[7], "Trinitron PVM (Vertical Mask)");
  EXPECT_STREQ(kBloomPresetNames[8], "Default Glow");
  EXPECT_STREQ(kBloomThreshNames[3], "80 (Broad Luminous Wash)");
  EXPECT_STREQ(kBloomTintNames[3], "Twilight Rose");
  EXPECT_EQ(kCrtOpacityFactors[6], 0);
  EXPECT_EQ(kCrtBloomMultipliers[3], 333);
  // Intensity factors count in 256ths, so 435 is about 1.7 times. The threshold values are
  // luminances, so index 0, at 210, lets the fewest pixels through.
  EXPECT_EQ(kBloomIntensityFactors[6], 435);
  EXPECT_EQ(kBloomThresholdValues[0], 210);
}

// ---------------------------------------------------------------------------
// Bloom.

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int width, int height, uint32_t fill) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t& at(int x, int y) { return px[size_t(y) * w + x]; }
  // The filter works in place and takes its pitch in bytes, hence w * 4. ApplySubpixelCameraScroll
  // is given its pitch in pixels, so the two calls must not be written alike.
  void bloom(int preset, int intensity, int threshold, int radius, int blend, int tint) {
    ApplyBloomFilter(px.data(), w * 4, w, h, preset, intensity, threshold, radius, blend, tint);
  }
};

TEST_F(Effects, BloomOffLeavesTheFrame) {
  Frame f(8, 8, kBlack);
  f.at(3, 3) = kWhite;
  const auto before = f.px;
  f.bloom(0, 4, 3, 0, 1, 0);
  EXPECT_EQ(f.px, before);
  f.bloom(8, 0, 3, 0, 1, 0);
  EXPECT_EQ(f.px, before);
  f.bloom(8, -3, 3, 0, 1, 0);  // clamped to 0: off
  EXPECT_EQ(f.px, before);
  // Nothing is compared here: the null buffer passes if the call returns.
  ApplyBloomFilter(nullptr, 32, 8, 8, 8, 4, 3, 0, 1, 0);
}

TEST_F(Effects, BloomWithNothingBrightChangesOnlyScreen) {
  Frame f(6, 4, grey(40));
  f.at(0, 0) = 0x80FF00FFu;  // luminance 72: below every threshold
  const auto before = f.px;
  f.bloom(8, 4, 3, 0, 1, 0);
  EXPECT_EQ(f.px, before) << "additive";
  f.bloom(8, 4, 3, 0, 2, 0);
  EXPECT_EQ(f.px, before) << "soft light";
  // Screen with a bloom of zero still changes pixels because the product is shifted by 8, not
  // divided by 255. For 40: 215 x 255 >> 8 = 214, and 255 - 214 = 41.
  f.bloom(8, 4, 3, 0, 0, 0);
  EXPECT_EQ(f.at(3, 2), grey(41)) << "screen lifts every channel below 255 by one";
  EXPECT_EQ(f.at(0, 0), 0x80FF01FFu) << "255 stays, alpha stays";
}

TEST_F(Effects, SingleWhitePixelGivesNineteenAround) {
  Frame f(21, 21, kBlack);
  f.at(10, 10) = kWhite;
  // Threshold index 3 is 80. White has luminance 255, so its gain is 175 x 175 x 256 / (255 x 175)
  // = 175 and its bright value 255 x 175 >> 8 = 174. Radius 0 averages three pixels along the row,
  // 174 / 3 = 58, then three down the column, 58 / 3 = 19. Intensity 4 is a factor of 256, which
  // leaves 19 as it is.
  f.bloom(8, 4, 3, 0, 1, 0);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      uint32_t want = kBlack;
      if (x == 10 && y == 10)
        want = kWhite;
      else if (std::abs(x - 10) <= 1 && std::abs(y - 10) <= 1)
        want = grey(19);
      ASSERT_EQ(f.at(x, y), want) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(Effects, BloomTintScalesTheBrightPass) {
  Frame f(9, 9, kBlack);
  f.at(4, 4) = kWhite;
  // Red goes 174 x 280 >> 8 = 190, then 63, then 21. The tint acts before the blur; scaling the
  // finished 19 instead would give 20.
  f.bloom(8, 4, 3, 0, 1, 1);  // golden: 280, 230, 150
  EXPECT_EQ(f.at(5, 5), 0xFF000000u | 21u << 16 | 17u << 8 | 11u);
  EXPECT_EQ(f.at(6, 4), kBlack);
}

TEST_F(Effects, BloomStrengthAboveFullScale) {
  // A dark pixel amid white: its bloom is floor((174 + 116 + 174) / 3) =
  // 154, and at intensity 6 b = 154 x 435 >> 8 = 261.
  const int kBlends[3] = {0, 1, 2};
  // Soft light shows that b is not capped there: 10 + (10 x 261 >> 8) = 20, while a b held at 255
  // would give 19. Screen has to cap it, since 255 - 261 is negative.
  const uint32_t kWant[3] = {255, 255, 20};
  for (int i = 0; i < 3; ++i) {
    Frame f(3, 3, kWhite);
    f.at(1, 1) = grey(10);
    f.bloom(6, 6, 3, 0, kBlends[i], 0);
    EXPECT_EQ(f.at(1, 1), grey(kWant[i])) << "blend " << kBlends[i];
  }
  // Stripes: each dark column between two white ones gets 116, so b = 197.
  const uint32_t kStripe[3] = {200, 207, 17};
  for (int i = 0; i < 3; ++i) {
    Frame f(9, 5, kWhite);
    for (int y = 0; y < 5; ++y)
      for (int x = 1; x < 9; x += 2) f.at(x, y) = grey(10);
    f.bloom(6, 6, 3, 0, kBlends[i], 0);
    // With b = 197, screen gives 255 - (245 x 58 >> 8) = 200, additive 10 + 197 = 207 and soft
    // light 10 + (1970 >> 8) = 17.
    EXPECT_EQ(f.at(3, 2), grey(kStripe[i])) << "blend " << kBlends[i];
  }
}

TEST_F(Effects, BloomAtTheLeftEdgeCountsTheEdgePixelAgain) {
  Frame f(7, 7, kBlack);
  f.at(0, 3) = kWhite;
  // The window at x = 0 reaches x = -1, which is clamped back to 0, so the white pixel counts
  // twice: (174 + 174 + 0) / 3 = 116 instead of 58.
  f.bloom(8, 4, 3, 0, 1, 0);
  EXPECT_EQ(f.at(0, 2), grey(38));  // floor(floor(348 / 3) / 3)
  EXPECT_EQ(f.at(0, 4), grey(38));
  EXPECT_EQ(f.at(1, 3), grey(19));
  EXPECT_EQ(f.at(2, 3), kBlack);
  EXPECT_EQ(f.at(0, 5), kBlack);
}

TEST_F(Effects, BloomClampsOutOfRangeIndices) {
  Frame a(9, 9, kBlack), b(9, 9, kBlack);
  a.at(4, 4) = b.at(4, 4) = kWhite;
  // The indices select table entries, so they are pulled to the nearest end of their range: 40 to
  // 6, 17 to 3, and the negative ones to 0.
  a.bloom(8, 40, 17, -6, 1, -2);
  b.bloom(8, 6, 3, 0, 1, 0);
  EXPECT_EQ(a.px, b.px);
  a.bloom(8, 4, -1, 99, 1, 9);  // threshold 0, radius 3, tint 3: no crash
}

TEST_F(Effects, BloomRadiusSpreadsOverItsWindow) {
  Frame f(21, 21, kBlack);
  f.at(10, 10) = kWhite;
  // Radius 3 reaches four pixels to each side, so an offset of 4 is lit and an offset of 5 stays
  // black.
  f.bloom(8, 4, 3, 3, 1, 0);  // window of 9: floor(floor(174 / 9) / 9) = 2
  EXPECT_EQ(f.at(14, 14), grey(2));
  EXPECT_EQ(f.at(15, 10), kBlack);
  EXPECT_EQ(f.at(6, 6), grey(2));
}

TEST_F(Effects, BloomOnATallFrame) {
  // With 4 columns and 600 rows, mixing up width and height would miss the pixel at row 550.
  Frame f(4, 600, kBlack);
  f.at(2, 550) = kWhite;
  f.bloom(8, 4, 3, 0, 1, 0);
  EXPECT_EQ(f.at(1, 549), grey(19));
  EXPECT_EQ(f.at(2, 551), grey(19));
  EXPECT_EQ(f.at(2, 548), kBlack);
}

// The filter's rules one pixel at a time, as plainly as they read, for
// frames where working the pixels out by hand is too long.
void reference_bloom(std::vector<uint32_t>* px, int w, int h, int intensity, int threshold, int radius, int blend,
                     int tint) {
  const int kK[7] = {0, 64, 128, 192, 256, 333, 435}, kT[4] = {210, 160, 120, 80};
  const int kTint[4][3] = {{256, 256, 256}, {280, 230, 150}, {150, 240, 280}, {270, 160, 240}};
  const int k = kK[intensity], t = kT[threshold], half = radius + 1, n = 2 * half + 1;
  std::vector<int> bright(size_t(w) * h * 3, 0), horiz(bright.size(), 0);
  for (int i = 0; i < w * h; ++i) {
    const uint32_t p = (*px)[size_t(i)];
    const int c[3] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    // The weights add up to 256, so a grey pixel's luminance is its own value.
    const int y = (54 * c[0] + 183 * c[1] + 19 * c[2]) >> 8;
    // Pixels at or below the threshold stay 0 in bright. The test also keeps the divisor below
    // above zero, since y then exceeds t, which is at least 80.
    if (y <= t) continue;
    // The gain starts near 0 just above the threshold, so bloom fades in instead of jumping. With
    // y = 100 and t = 80 it is 400 x 256 / (100 x 175) = 5 out of 256.
    const int gain = std::min(256, ((y - t) * (y - t) * 256) / (y * (255 - t)));
    for (int ch = 0; ch < 3; ++ch) {
      int v = (c[ch] * gain) >> 8;
      if (tint) v = std::min(255, (v * kTint[tint][ch]) >> 8);
      bright[size_t(i) * 3 + ch] = v;
    }
  }
  // Clamping the coordinates repeats the border pixels outwards. The result is the index of the
  // pixel's first channel, to which ch is added.
  auto at = [&](int x, int y) { return (size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 3; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        for (int d = -half; d <= half; ++d) sum += bright[at(x + d, y) + ch];
        // The row averages need an array of their own: written back into bright, they would feed
        // into the next window.
        horiz[at(x, y) + ch] = sum / n;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& p = (*px)[size_t(y) * w + x];
      uint32_t out = p & 0xFF000000u;
      for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        for (int d = -half; d <= half; ++d) sum += horiz[at(x, y + d) + ch];
        // The division comes before the factor, and the order matters: a sum of 464 gives 154 x
        // 435 >> 8 = 261, but multiplying first would give 262.
        const int b = (sum / n * k) >> 8, c = int(p >> (16 - 8 * ch) & 255);
        int v;
        if (blend == 0)
          v = 255 - (((255 - c) * (255 - std::min(b, 255))) >> 8);
        else if (blend == 2)
          v = std::min(255, c + ((c * b) >> 8));
        else
          v = std::min(255, c + b);
        out |= uint32_t(v) << (16 - 8 * ch);
      }
      p = out;
    }
}

TEST_F(Effects, BloomMatchesItsRulesOnRandomFrames) {
  uint32_t seed = 12345;
  auto next = [&] {
    // The seed is fixed and unsigned arithmetic wraps, so the frames are the same on each run and
    // a failure can be repeated.
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // No 9-pixel window of radius 3 fits into the 8 x 8 frame, so clamping is at work at all of its
  // pixels.
  const int kSizes[4][2] = {{37, 23}, {64, 9}, {8, 8}, {130, 41}};
  for (const auto& size : kSizes) {
    for (int trial = 0; trial < 24; ++trial) {
      const int w = size[0], h = size[1];
      Frame f(w, h, 0);
      // The pixels that are not opaque get a top byte of 0x00 or 0x40, which the filter must carry
      // through unchanged.
      for (uint32_t& p : f.px) p = next() % 3 ? next() | 0xFF000000u : next() & 0x40FFFFFFu;
      // The settings step at different rates, so 24 trials mix them without running all 1,152
      // combinations. Trial 23 has intensity 6, threshold 3, radius 1, blend 2 and tint 3.
      const int intensity = 1 + trial % 6, threshold = trial % 4, radius = (trial / 4) % 4, blend = trial % 3,
                tint = (trial / 3) % 4;
      std::vector<uint32_t> want = f.px;
      reference_bloom(&want, w, h, intensity, threshold, radius, blend, tint);
      f.bloom(8, intensity, threshold, radius, blend, tint);
      ASSERT_EQ(f.px, want) << w << "x" << h << " intensity " << intensity << " threshold " << threshold
                            << " radius " << radius << " blend " << blend << " tint " << tint;
    }
  }
}

// ---------------------------------------------------------------------------
// Subpixel shift.

TEST_F(Effects, HalfPixelShiftAveragesRightNeighbours) {
  Frame f(5, 4, 0);
  const uint32_t row[5] = {argb(0x11, 0), argb(0x22, 10), argb(0xFF, 21), argb(0xFF, 100), argb(0xFF, 201)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) f.at(x, y) = row[x];
  // Half a pixel weighs both neighbours equally and rounds down: (10 + 21) / 2 gives 15.
  ApplySubpixelCameraScroll(f.px.data(), 5, 5, 4, 0.5, 0.0);
  EXPECT_EQ(f.at(0, 2), argb(0x11, 5)) << "the top byte comes from the first source pixel";
  EXPECT_EQ(f.at(1, 0), argb(0x22, 15));
  EXPECT_EQ(f.at(2, 3), grey(60));
  EXPECT_EQ(f.at(3, 1), grey(150));
  EXPECT_EQ(f.at(4, 1), grey(201)) << "the last column repeats itself";
}

TEST_F(Effects, ShiftLeavesTheStatusRowsAndClampsRows) {
  Frame f(4, 200, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 4; ++x) f.at(x, y) = grey(uint32_t(y));
  // Row y holds the grey y, so a result tells which rows were mixed into it.
  ApplySubpixelCameraScroll(f.px.data(), 4, 4, 200, 0.0, 0.5);
  EXPECT_EQ(f.at(1, 10), grey(10));  // floor((10 + 11) / 2)
  EXPECT_EQ(f.at(1, 191), grey(191)) << "row 191 is the last one processed";
  for (int y = 192; y < 200; ++y) EXPECT_EQ(f.at(2, y), grey(uint32_t(y))) << "status row " << y;
}

TEST_F(Effects, ShiftClampsOffsetsAndRefusesBadFrames) {
  Frame f(10, 4, 0);
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 4; ++y) f.at(x, y) = grey(uint32_t(10 * x));
  Frame g = f;
  // Pixel 0 reads column 4, which holds 40; pixel 7 would read column 11 and gets the last one,
  // 90.
  ApplySubpixelCameraScroll(f.px.data(), 10, 10, 4, 25.0, 0.0);  // as 4
  EXPECT_EQ(f.at(0, 0), grey(40));
  EXPECT_EQ(f.at(7, 3), grey(90));
  // -0.5 floors to -1 with a fraction of one half, so x = 3 averages columns 2 and 3: (20 + 30) /
  // 2 = 25.
  ApplySubpixelCameraScroll(g.px.data(), 10, 10, 4, -0.5, 0.0);
  EXPECT_EQ(g.at(0, 0), grey(0));
  EXPECT_EQ(g.at(3, 0), grey(25));
  Frame h(10, 4, grey(7));
  const auto before = h.px;
  ApplySubpixelCameraScroll(h.px.data(), 9, 10, 4, 0.5, 0.5);  // pitch below the width
  ApplySubpixelCameraScroll(h.px.data(), 10, 2, 4, 0.5, 0.5);  // too narrow
  ApplySubpixelCameraScroll(h.px.data(), 10, 10, 4, 0.0009, -0.0009);
  EXPECT_EQ(h.px, before);
}

// The shift's rules one pixel at a time, as plainly as they read.
std::vector<uint32_t> reference_shift(const std::vector<uint32_t>& in, int w, int h, double dx, double dy) {
  // Starting from a copy keeps the rows from 192 on, and reading from in while writing to out
  // keeps shifted pixels from being sampled again.
  std::vector<uint32_t> out = in;
  const int rows = std::min(h, 192);
  // Floor, not truncation, keeps the fraction positive for negative offsets: -0.21 becomes -1 and
  // 0.79, a weight of 202 out of 256.
  const int ex = int(std::floor(dx)), ey = int(std::floor(dy));
  const int fx = std::clamp(int((dx - ex) * 256), 0, 256), fy = std::clamp(int((dy - ey) * 256), 0, 256);
  // The four weights add up to 65,536, which the shift by 16 below divides out; with both
  // fractions 0 the source pixel comes back exactly.
  const int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx0 = std::clamp(x + ex, 0, w - 1), sx1 = std::clamp(x + ex + 1, 0, w - 1);
      // Source rows are clamped to the processed ones, so the status rows do not bleed into the
      // picture.
      const int sy0 = std::clamp(y + ey, 0, rows - 1), sy1 = std::clamp(y + ey + 1, 0, rows - 1);
      const uint32_t c00 = in[size_t(sy0) * w + sx0], c10 = in[size_t(sy0) * w + sx1];
      const uint32_t c01 = in[size_t(sy1) * w + sx0], c11 = in[size_t(sy1) * w + sx1];
      uint32_t p = c00 & 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const long v = (long(w00) * (c00 >> shift & 255) + long(w10) * (c10 >> shift & 255) +
                        long(w01) * (c01 >> shift & 255) + long(w11) * (c11 >> shift & 255)) >>
                       16;
        p |= uint32_t(std::min(v, 255L)) << shift;
      }
      out[size_t(y) * w + x] = p;
    }
  return out;
}

TEST_F(Effects, ShiftMatchesItsRulesOnRandomFrames) {
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // An offset of -0.001 still has an effect: it floors to -1 with a weight of 255, which mixes
  // 1/256 of the row above into each row.
  const double kOffsets[][2] = {{0.37, -0.21}, {-3.9, 0.5}, {2.25, 3.999}, {0.001, -0.001}, {-0.75, -4.0},
                                {1.0, 0.0},    {0.0, 0.62}, {3.5, -2.5}};
  // Only the first size has rows beyond 192; the 5 x 3 frame is smaller than some of the shifts.
  for (const auto& size : {std::pair<int, int>{426, 200}, {37, 9}, {5, 3}}) {
    for (const auto& d : kOffsets) {
      Frame f(size.first, size.second, 0);
      for (uint32_t& p : f.px) p = next();
      const std::vector<uint32_t> want = reference_shift(f.px, f.w, f.h, d[0], d[1]);
      ApplySubpixelCameraScroll(f.px.data(), f.w, f.w, f.h, d[0], d[1]);
      ASSERT_EQ(f.px, want) << size.first << "x" << size.second << " by " << d[0] << ", " << d[1];
    }
  }
}

// ---------------------------------------------------------------------------
// Camera smoothing.

TEST_F(Effects, AxisStepOneTwoRhythmBecomesOneAndAHalf) {
  ZephCamAxis axis = {};
  const int kDeltas[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  const double kResidual[8] = {0, -0.5, 0, -0.5, 0, -0.5, 0, -0.5};
  int camera = 0;
  double last = 0;
  for (int i = 0; i < 8; ++i) {
    camera += kDeltas[i];
    EXPECT_DOUBLE_EQ(ZephCamAxisStep(&axis, kDeltas[i]), kResidual[i]) << "step " << i;
    // The residual is added to the whole-pixel camera. Steps of 1 and 2 put the camera at 1, 3, 4,
    // 6, and the residuals turn that into 1, 2.5, 4, 5.5.
    const double smooth = camera + axis.residual;
    // The first step has no earlier position to measure from; last is still 0 there.
    if (i > 0) {
      EXPECT_DOUBLE_EQ(smooth - last, 1.5) << "step " << i;
    }
    last = smooth;
  }
}

TEST_F(Effects, AxisStepResetsAndReverses) {
  struct Case {
    const char* name;
    std::vector<int> deltas;
    double residual;
    int count;
  } kCases[] = {
      {"three pixels reset", {1, 2, 3}, 0.0, 0},
      {"a still frame resets", {2, 1, 0}, 0.0, 0},
      {"minus three resets", {-1, -2, -3}, 0.0, 0},
      {"reversal starts again", {1, 2, -1}, 0.0, 1},
      {"moving left", {-1, -2}, 0.5, 2},
      {"steady two", {2, 2, 2}, 0.0, 3},
  };
  for (const Case& c : kCases) {
    // A fresh axis for each case, because the step keeps its history in it.
    ZephCamAxis axis = {};
    double r = 0;
    for (int d : c.deltas) r = ZephCamAxisStep(&axis, d);
    EXPECT_DOUBLE_EQ(r, c.residual) << c.name;
    EXPECT_EQ(axis.count, c.count) << c.name;
    EXPECT_DOUBLE_EQ(axis.residual, c.residual) << c.name;
  }
  ZephCamAxis axis = {};
  ZephCamAxisStep(&axis, 1);
  ZephCamAxisStep(&axis, 2);
  ZephCamAxisStep(&axis, -1);
  // The reversal clears the old history before storing -1: the 2 in the second slot is gone, and
  // pos points to that slot as the next to fill.
  EXPECT_EQ(axis.deltas[0], -1);
  EXPECT_EQ(axis.deltas[1], 0);
  EXPECT_EQ(axis.pos, 1);
}

TEST_F(Effects, CameraCaptureSnapsOnALargeJump) {
  ZephWramWrite8(0x0B29, 3);
  ZephWramWrite16(0x0110, 50);
  const int kX[5] = {100, 101, 103, 123, 124};
  // The steps are 1, 2, 20 and 1. The 2 leaves a residual of -0.5, the 20 must wipe it, and the
  // last 1 then counts as the first step of a new run.
  for (int x : kX) {
    ZephWramWrite16(0x010E, uint16_t(x));
    ZephCaptureCamera(nullptr);
  }
  const ZephCamCapture& c = g_zeph_cam;
  EXPECT_TRUE(c.initialized);
  EXPECT_EQ(c.x_prev, 123);
  EXPECT_EQ(c.x_curr, 124);
  EXPECT_DOUBLE_EQ(c.res_x_prev, 0.0) << "the 20-pixel jump snapped both axes";
  EXPECT_DOUBLE_EQ(c.res_x_curr, 0.0);
  EXPECT_EQ(c.axis_x.count, 1);
  ZephWramWrite8(0x0B29, 1);  // out of gameplay: everything goes
  ZephCaptureCamera(nullptr);
  EXPECT_FALSE(g_zeph_cam.initialized);
  EXPECT_EQ(g_zeph_cam.x_curr, 0);
}

TEST_F(Effects, PresentationOffsetFollowsTheSmoothedCamera) {
  ZephWramWrite8(0x0B29, 3);
  for (int x : {100, 101, 103}) {  // residuals 0, then -0.5
    ZephWramWrite16(0x010E, uint16_t(x));
    ZephCaptureCamera(nullptr);
  }
  double dx, dy;
  EXPECT_FALSE(ZephCameraPresentationOffset(0.5, &dx, &dy)) << "a 60 Hz display needs no offset";
  // The display rate decides whether an offset is given, so it is set between two otherwise equal
  // calls.
  ZephPresentationHz(144.0);
  ASSERT_TRUE(ZephCameraPresentationOffset(0.5, &dx, &dy));
  EXPECT_DOUBLE_EQ(dx, -1.25);  // ((103 - 0.5) - 101) x 0.5 + 101 - 103
  EXPECT_DOUBLE_EQ(dy, 0.0);
  // At 1.0 the offset is simply the current residual, 102.5 - 103.
  ASSERT_TRUE(ZephCameraPresentationOffset(1.0, &dx, &dy));
  EXPECT_DOUBLE_EQ(dx, -0.5);
  EXPECT_FALSE(ZephCameraPresentationOffset(std::numeric_limits<double>::quiet_NaN(), &dx, &dy));
  EXPECT_FALSE(ZephCameraPresentationOffset(1.5, &dx, &dy));
  // The lock wins although the display rate is still 144 Hz.
  g_zeph_menu.lock_60fps = 1;
  EXPECT_FALSE(ZephCameraPresentationOffset(0.5, &dx, &dy));
}

}  // namespace
