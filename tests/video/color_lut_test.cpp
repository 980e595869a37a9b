// Screen colour look-up table: matrices against the published sRGB matrix,
// kinds, names and mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "video/color_lut.h"

namespace {

TEST(ColorLut, SrgbMatrixMatchesPublished) {
  // IEC 61966-2-1 linear sRGB -> XYZ (D65), to four decimals.
  const double published[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505};
  const double srgb[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
  double m[9];
  snes_color_lut_rgb_to_xyz(srgb, m);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], published[i], 0.00015) << i;
}

TEST(ColorLut, ScreenTransformsMapWhiteToWhite) {
  // All kinds share the sRGB white point, so each row of T sums to 1.
  for (int kind = 1; kind <= 3; ++kind) {
    double t[9];
    ASSERT_TRUE(snes_color_lut_transform(kind, t));
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(t[r * 3] + t[r * 3 + 1] + t[r * 3 + 2], 1.0, 1e-4) << kind;
  }
  double t[9];
  EXPECT_FALSE(snes_color_lut_transform(0, t));
  EXPECT_FALSE(snes_color_lut_transform(4, t));
}

TEST(ColorLut, SmpteCToSrgbMatrix) {
  // SMPTE C (D65) -> sRGB, from the published SMPTE-C and sRGB matrices.
  const double expected[9] = {0.9395, 0.0502, 0.0103, 0.0178, 0.9658, 0.0164, -0.0016, -0.0044, 1.0060};
  double t[9];
  ASSERT_TRUE(snes_color_lut_transform(1, t));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t[i], expected[i], 0.0005) << i;
}

TEST(ColorLut, NamesAndKinds) {
  int k = -1;
  EXPECT_TRUE(snes_color_lut_kind_from_name("trinitron", &k));
  EXPECT_EQ(k, 3);
  EXPECT_FALSE(snes_color_lut_kind_from_name("CRT", &k));
  EXPECT_FALSE(snes_color_lut_kind_from_name(nullptr, &k));
  EXPECT_STREQ(snes_color_lut_kind_name(2), "Composite");
  EXPECT_STREQ(snes_color_lut_kind_name(9), "Raw");
  EXPECT_EQ(snes_color_lut_setup_kind(7), -1);
  EXPECT_FALSE(snes_color_lut_active());
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_FALSE(snes_color_lut_active());
}

TEST(ColorLut, CrtBlackIsGreyAndTopByteKept) {
  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_TRUE(snes_color_lut_active());
  uint32_t px[2] = {0xAB000000u, 0x00FFFFFFu};
  snes_color_lut_map(px, px, 2);
  EXPECT_EQ(px[0] >> 24, 0xABu);
  // Black level 0.004 through the sRGB curve: 12.92 x 0.004 x 255 = 13.2 -> 13.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x0D0D0Du);
  // White: level 0.92 -> 0.92032 after the black lift -> sRGB 0.9645 -> 246.
  int expect = int(std::floor((1.055 * std::pow(0.004 + 0.996 * 0.92, 1 / 2.4) - 0.055) * 255 + 0.5));
  EXPECT_EQ(int(px[1] & 0xFF), expect);
  EXPECT_EQ(int((px[1] >> 8) & 0xFF), expect);
}

TEST(ColorLut, OffCopies) {
  snes_color_lut_setup_kind(0);
  uint32_t src[3] = {1, 2, 3}, dst[3] = {};
  snes_color_lut_map(src, dst, 3);
  EXPECT_EQ(dst[2], 3u);
}

TEST(ColorLut, EnvironmentKindUpperCaseLeavesOff) {
  // The table is process state: start from off whatever ran before.
  ASSERT_EQ(snes_color_lut_setup_kind(0), 0);
  setenv("ZOVOROROVU_SCREEN", "CRT", 1);
  EXPECT_FALSE(snes_color_lut_setup());
  EXPECT_FALSE(snes_color_lut_active());
  setenv("ZOVOROROVU_SCREEN", "composite", 1);
  EXPECT_TRUE(snes_color_lut_setup());
  EXPECT_TRUE(snes_color_lut_active());
  unsetenv("ZOVOROROVU_SCREEN");
  snes_color_lut_setup_kind(0);
}

}  // namespace
