// The launcher theme per system family.
#include <gtest/gtest.h>

#include "launcher/launcher_theme.h"

namespace {

// Pins the colours and metrics of the launcher themes to literal values, looked up by key or
// through a game's info. One test tells the themes apart by the red of their accent, one lists the
// default theme's colours, and one walks a table of themes to show what differs and what they
// share. Colours go through this helper, which compares each channel with a tolerance of a few
// float steps and expects full opacity unless an alpha is given.
void expect_colour(const LauncherColor& c, float r, float g, float b, float a = 1.0f) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

TEST(LauncherTheme, SelectionByKey) {
  struct Row {
    const char* key;
    float accent_r;  // the accent's red tells the themes apart
  };
  // Keys match from their start and without regard to case. Two letters are enough for PS, GB and
  // GE, so "GBx" gives the GB theme, but "gbc" and "GBA" must be tried before GB. N64, NDS and NES
  // need all three letters: "N6", "nd" and "NE" fall back to the default. "snes" does too, since
  // "nes" is not at its start.
  const Row rows[] = {
      {nullptr, 0.471f}, {"", 0.471f},   {"P", 0.471f},   {"psx", 0.18f},   {"PSX", 0.18f},
      {"ps2", 0.18f},    {"gb", 0.545f}, {"GBx", 0.545f}, {"GB", 0.545f},   {"gbc", 0.859f},
      {"GBA", 0.463f},   {"GEN", 0.09f}, {"ge", 0.09f},   {"n64", 0.878f},  {"N6", 0.471f},
      {"nd", 0.471f},    {"NDS", 0.078f}, {"nes", 0.898f}, {"NE", 0.471f},  {"snes", 0.471f},
      {"SUPER NINTENDO", 0.471f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key ? r.key : "(null)");
    EXPECT_FLOAT_EQ(launcher_theme_by_name(r.key).accent.r, r.accent_r);
  }
  VantraLauncherCGameInfo gi{};
  gi.theme_name = "NES";
  EXPECT_FLOAT_EQ(launcher_theme_for_game(&gi).accent.r, 0.898f);
  // No game at all gives the default theme, as a null key does.
  EXPECT_FLOAT_EQ(launcher_theme_for_game(nullptr).accent.r, 0.471f);
}

TEST(LauncherTheme, DefaultColoursAndMetrics) {
  const LauncherTheme t = launcher_theme_by_name(nullptr);
  expect_colour(t.bg, 0.098f, 0.196f, 0.353f);
  expect_colour(t.bg_glow, 0.176f, 0.392f, 0.706f);
  expect_colour(t.panel, 0.125f, 0.255f, 0.45f);
  expect_colour(t.card, 0.188f, 0.353f, 0.588f);
  expect_colour(t.control, 0.157f, 0.314f, 0.549f);
  expect_colour(t.control_hover, 0.235f, 0.451f, 0.745f);
  // The border is the accent colour at three quarters opacity.
  expect_colour(t.border, 0.471f, 0.784f, 1.0f, 0.75f);
  expect_colour(t.accent, 0.471f, 0.784f, 1.0f);
  expect_colour(t.accent_deep, 0.275f, 0.549f, 0.863f);
  expect_colour(t.accent_text, 1, 1, 1);
  expect_colour(t.eyebrow, 0.706f, 0.882f, 1.0f);
  expect_colour(t.text, 1, 1, 1);
  expect_colour(t.text_dim, 0.784f, 0.882f, 0.98f);
  EXPECT_EQ(t.crt_lines, 1);
}

TEST(LauncherTheme, EveryThemeSharesMetricsAndStatusColours) {
  struct Row {
    const char* key;
    float bg[3];
    float text_dim[3];
    // The red channel is enough to tell dark text on the accent (GB, NDS) from white text on the
    // others.
    float accent_text_r;
    int crt;
  };
  const Row rows[] = {
      {nullptr, {0.098f, 0.196f, 0.353f}, {0.784f, 0.882f, 0.98f}, 1.0f, 1},
      {"PS", {0.039f, 0.047f, 0.078f}, {0.494f, 0.541f, 0.639f}, 1.0f, 0},
      {"GBA", {0.047f, 0.043f, 0.09f}, {0.525f, 0.51f, 0.647f}, 1.0f, 0},
      {"GBC", {0.055f, 0.039f, 0.063f}, {0.596f, 0.541f, 0.62f}, 1.0f, 0},
      {"GB", {0.043f, 0.055f, 0.031f}, {0.545f, 0.573f, 0.475f}, 0.043f, 0},
      {"GE", {0.035f, 0.047f, 0.075f}, {0.498f, 0.545f, 0.643f}, 1.0f, 1},
      {"NDS", {0.035f, 0.043f, 0.055f}, {0.557f, 0.596f, 0.639f}, 0.02f, 0},
      {"N64", {0.075f, 0.078f, 0.086f}, {0.541f, 0.557f, 0.596f}, 1.0f, 0},
      {"NES", {0.051f, 0.055f, 0.063f}, {0.541f, 0.557f, 0.588f}, 1.0f, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key ? r.key : "default");
    const LauncherTheme t = launcher_theme_by_name(r.key);
    expect_colour(t.bg, r.bg[0], r.bg[1], r.bg[2]);
    expect_colour(t.text_dim, r.text_dim[0], r.text_dim[1], r.text_dim[2]);
    EXPECT_FLOAT_EQ(t.accent_text.r, r.accent_text_r);
    EXPECT_EQ(t.crt_lines, r.crt);
    // From here on the expected values are the same for each row, so a theme that overrides a
    // status colour or a metric by itself fails here.
    expect_colour(t.good, 0.376f, 0.941f, 0.69f);
    expect_colour(t.warn, 1.0f, 0.824f, 0.376f);
    expect_colour(t.focus, 0.588f, 0.863f, 1.0f);
    expect_colour(t.scanline, 0.0f, 0.04f, 0.1f, 0.12f);
    EXPECT_FLOAT_EQ(t.space_xs, 4);
    EXPECT_FLOAT_EQ(t.space_sm, 8);
    EXPECT_FLOAT_EQ(t.space_md, 16);
    EXPECT_FLOAT_EQ(t.space_lg, 24);
    EXPECT_FLOAT_EQ(t.radius_sm, 6);
    EXPECT_FLOAT_EQ(t.radius_lg, 12);
    EXPECT_FLOAT_EQ(t.row_height, 44);
    EXPECT_FLOAT_EQ(t.font_size, 18);
    EXPECT_FLOAT_EQ(t.title_size, 34);
    EXPECT_FLOAT_EQ(t.small_size, 13);
    EXPECT_FLOAT_EQ(t.focus_thickness, 2.5f);
  }
  // Spot checks of the other colour roles.
  expect_colour(launcher_theme_by_name("PS").border, 0.157f, 0.196f, 0.282f);
  // GBC has the same eyebrow colour as the default theme, while NDS on the next line brings its
  // own.
  expect_colour(launcher_theme_by_name("GBC").eyebrow, 0.706f, 0.882f, 1.0f);
  expect_colour(launcher_theme_by_name("NDS").eyebrow, 0.329f, 0.573f, 0.929f);
  expect_colour(launcher_theme_by_name("N64").accent_deep, 0.686f, 0.145f, 0.114f);
  expect_colour(launcher_theme_by_name("GE").card, 0.106f, 0.153f, 0.235f);
  expect_colour(launcher_theme_by_name("NES").control_hover, 0.173f, 0.188f, 0.212f);
  expect_colour(launcher_theme_by_name("GB").panel, 0.082f, 0.102f, 0.059f);
  expect_colour(launcher_theme_by_name("GBA").control, 0.118f, 0.11f, 0.2f);
}

}  // namespace
