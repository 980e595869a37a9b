// The launcher's palette and layout metrics, one per system family.
#pragma once

#include "launcher/launcher_ng_capi_exports.h"

struct LauncherColor {
  float r, g, b, a;
};

struct LauncherTheme {
  LauncherColor bg;             // window background, frame clear colour
  LauncherColor bg_glow;        // second background colour
  LauncherColor panel;          // child windows, popups, scrollbar background
  LauncherColor card;           // cards and placeholders
  LauncherColor control;        // frames and buttons
  LauncherColor control_hover;  // hovered and active frames, headers
  LauncherColor border;         // borders, scrollbar grab, separators
  LauncherColor accent;         // check marks, active buttons and headers
  LauncherColor accent_deep;    // call-to-action fills
  LauncherColor accent_text;    // text on accent fills
  LauncherColor eyebrow;        // section eyebrow headings, links
  LauncherColor text;
  LauncherColor text_dim;       // disabled, secondary and help text
  LauncherColor good;           // success, "verified"
  LauncherColor warn;           // attention texts
  LauncherColor focus;          // navigation cursor and focus rings
  LauncherColor scanline;       // CRT lines over the background
  float space_xs;
  float space_sm;               // frame padding y, item spacing y
  float space_md;               // frame padding x, item spacing x, column gap
  float space_lg;               // window padding
  float radius_sm;              // frame and grab rounding
  float radius_lg;              // window and child rounding
  float row_height;
  float font_size;              // base font size in pixels before scaling
  float title_size;
  float small_size;
  float focus_thickness;
  int crt_lines;                // 1 draws CRT lines over the background
};

static_assert(sizeof(LauncherTheme) == 320, "17 colours, 11 metrics and a flag");

// The theme a theme key selects (only its first two or three characters
// count); null or unknown keys give the default theme.
LauncherTheme launcher_theme_by_name(const char* name);
// The theme of a game-info record's theme_name; the default without a record.
LauncherTheme launcher_theme_for_game(const VantraLauncherCGameInfo* gi);
