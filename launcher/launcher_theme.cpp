/*
 * Turns a short theme key into a complete LauncherTheme. The key is reduced to a ThemeId, the id
 * picks one row of a constant colour table, and that row is copied into the result together with
 * the colours and metrics that the systems share. The game-info entry point only fetches the key
 * from the record and takes the same path, so a missing record, a null key and an unknown key all
 * end in the default theme. Nothing is kept between calls, and each theme is returned by value.
 */
#include "launcher/launcher_theme.h"

#include <cctype>

namespace {

// The values are row numbers into kSets, so a new system needs an enumerator before kThemeCount
// and a colour row at the same position. A missing row would still compile and leave a palette of
// zeros, which is transparent black.
enum ThemeId { kDefault, kPs, kGba, kGbc, kGb, kGe, kNds, kN64, kNes, kThemeCount };

// The rows of kSets fill these members by position. They share one type, so reordering them here
// without reordering each row compiles and swaps colours unnoticed.
struct ColourSet {
  LauncherColor bg, bg_glow, panel, card, control, control_hover, border, accent, accent_deep,
      accent_text, eyebrow, text, text_dim;
};

// Alpha defaults to opaque; the default theme's border passes 0.75 to let the background through.
constexpr LauncherColor rgb(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }

// Colours that differ between the systems, in ThemeId order.
const ColourSet kSets[kThemeCount] = {
    // default
    {rgb(0.098f, 0.196f, 0.353f), rgb(0.176f, 0.392f, 0.706f), rgb(0.125f, 0.255f, 0.45f),
     rgb(0.188f, 0.353f, 0.588f), rgb(0.157f, 0.314f, 0.549f), rgb(0.235f, 0.451f, 0.745f),
     rgb(0.471f, 0.784f, 1.0f, 0.75f), rgb(0.471f, 0.784f, 1.0f), rgb(0.275f, 0.549f, 0.863f),
     rgb(1, 1, 1), rgb(0.706f, 0.882f, 1.0f), rgb(1, 1, 1), rgb(0.784f, 0.882f, 0.98f)},
    // PS
    {rgb(0.039f, 0.047f, 0.078f), rgb(0.063f, 0.078f, 0.122f), rgb(0.071f, 0.094f, 0.149f),
     rgb(0.11f, 0.153f, 0.251f), rgb(0.086f, 0.114f, 0.18f), rgb(0.129f, 0.176f, 0.271f),
     rgb(0.157f, 0.196f, 0.282f), rgb(0.18f, 0.49f, 1.0f), rgb(0.102f, 0.353f, 0.839f),
     rgb(1, 1, 1), rgb(0.18f, 0.49f, 1.0f), rgb(0.91f, 0.925f, 0.961f),
     rgb(0.494f, 0.541f, 0.639f)},
    // GBA
    {rgb(0.047f, 0.043f, 0.09f), rgb(0.082f, 0.075f, 0.145f), rgb(0.094f, 0.086f, 0.165f),
     rgb(0.145f, 0.133f, 0.247f), rgb(0.118f, 0.11f, 0.2f), rgb(0.161f, 0.149f, 0.271f),
     rgb(0.204f, 0.188f, 0.325f), rgb(0.463f, 0.427f, 0.945f), rgb(0.325f, 0.29f, 0.741f),
     rgb(1, 1, 1), rgb(0.463f, 0.427f, 0.945f), rgb(0.922f, 0.918f, 0.957f),
     rgb(0.525f, 0.51f, 0.647f)},
    // GBC
    {rgb(0.055f, 0.039f, 0.063f), rgb(0.09f, 0.063f, 0.102f), rgb(0.102f, 0.071f, 0.114f),
     rgb(0.157f, 0.106f, 0.176f), rgb(0.129f, 0.09f, 0.145f), rgb(0.18f, 0.125f, 0.204f),
     rgb(0.235f, 0.161f, 0.263f), rgb(0.859f, 0.239f, 0.616f), rgb(0.643f, 0.157f, 0.451f),
     rgb(1, 1, 1), rgb(0.706f, 0.882f, 1.0f), rgb(0.937f, 0.918f, 0.945f),
     rgb(0.596f, 0.541f, 0.62f)},
    // GB
    {rgb(0.043f, 0.055f, 0.031f), rgb(0.071f, 0.09f, 0.051f), rgb(0.082f, 0.102f, 0.059f),
     rgb(0.122f, 0.153f, 0.086f), rgb(0.098f, 0.125f, 0.071f), rgb(0.141f, 0.176f, 0.098f),
     rgb(0.18f, 0.22f, 0.125f), rgb(0.545f, 0.675f, 0.059f), rgb(0.376f, 0.51f, 0.098f),
     rgb(0.043f, 0.055f, 0.031f), rgb(0.706f, 0.882f, 1.0f), rgb(0.914f, 0.929f, 0.878f),
     rgb(0.545f, 0.573f, 0.475f)},
    // GE
    {rgb(0.035f, 0.047f, 0.075f), rgb(0.059f, 0.082f, 0.129f), rgb(0.067f, 0.094f, 0.149f),
     rgb(0.106f, 0.153f, 0.235f), rgb(0.082f, 0.114f, 0.176f), rgb(0.122f, 0.173f, 0.263f),
     rgb(0.149f, 0.204f, 0.298f), rgb(0.09f, 0.635f, 0.902f), rgb(0.055f, 0.451f, 0.702f),
     rgb(1, 1, 1), rgb(0.09f, 0.635f, 0.902f), rgb(0.914f, 0.929f, 0.961f),
     rgb(0.498f, 0.545f, 0.643f)},
    // NDS
    {rgb(0.035f, 0.043f, 0.055f), rgb(0.059f, 0.071f, 0.086f), rgb(0.075f, 0.086f, 0.102f),
     rgb(0.114f, 0.133f, 0.157f), rgb(0.094f, 0.11f, 0.129f), rgb(0.133f, 0.165f, 0.192f),
     rgb(0.204f, 0.235f, 0.267f), rgb(0.078f, 0.788f, 0.886f), rgb(0.047f, 0.553f, 0.667f),
     rgb(0.02f, 0.043f, 0.055f), rgb(0.329f, 0.573f, 0.929f), rgb(0.925f, 0.941f, 0.957f),
     rgb(0.557f, 0.596f, 0.639f)},
    // N64
    {rgb(0.075f, 0.078f, 0.086f), rgb(0.106f, 0.11f, 0.122f), rgb(0.098f, 0.102f, 0.114f),
     rgb(0.145f, 0.153f, 0.169f), rgb(0.125f, 0.129f, 0.145f), rgb(0.176f, 0.184f, 0.204f),
     rgb(0.204f, 0.212f, 0.235f), rgb(0.878f, 0.227f, 0.184f), rgb(0.686f, 0.145f, 0.114f),
     rgb(1, 1, 1), rgb(0.204f, 0.451f, 0.878f), rgb(0.929f, 0.933f, 0.945f),
     rgb(0.541f, 0.557f, 0.596f)},
    // NES
    {rgb(0.051f, 0.055f, 0.063f), rgb(0.086f, 0.094f, 0.106f), rgb(0.098f, 0.106f, 0.118f),
     rgb(0.149f, 0.161f, 0.18f), rgb(0.125f, 0.137f, 0.153f), rgb(0.173f, 0.188f, 0.212f),
     rgb(0.2f, 0.216f, 0.239f), rgb(0.898f, 0.196f, 0.153f), rgb(0.659f, 0.118f, 0.09f),
     rgb(1, 1, 1), rgb(0.898f, 0.196f, 0.153f), rgb(0.925f, 0.925f, 0.933f),
     rgb(0.541f, 0.557f, 0.588f)},
};

// Matches the start of the key without regard to case and ignores the rest: "ps2" gives kPs, "gbc"
// gives kGbc, while "ND" lacks its third letter and gives kDefault.
ThemeId select_theme(const char* name) {
  if (!name || !name[0]) return kDefault;
  // toupper is undefined for negative values other than EOF, and a plain char above 0x7F may be
  // negative, hence the cast.
  auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  char a = up(name[0]);
  char b = name[1] ? up(name[1]) : '\0';
  // name[1] is tested first so that a one-character key is not read past its terminator.
  char c = (name[1] && name[2]) ? up(name[2]) : '\0';
  if (a == 'P' && b == 'S') return kPs;
  if (a == 'G' && b == 'B') {
    if (c == 'A') return kGba;
    if (c == 'C') return kGbc;
    // Reached with any other third character or none, so "GB" and "gb color" both land here. The A
    // and C tests must stay ahead of it.
    return kGb;
  }
  if (a == 'G' && b == 'E') return kGe;
  if (a == 'N' && b == 'D' && c == 'S') return kNds;
  if (a == 'N' && b == '6' && c == '4') return kN64;
  if (a == 'N' && b == 'E' && c == 'S') return kNes;
  return kDefault;
}

}  // namespace

LauncherTheme launcher_theme_by_name(const char* name) {
  const ThemeId id = select_theme(name);
  // select_theme returns only enumerators below kThemeCount, so the index needs no range check.
  const ColourSet& s = kSets[id];
  // Starts zeroed, so a member added to LauncherTheme but not set below reads as zero rather than
  // as garbage.
  LauncherTheme t{};
  t.bg = s.bg;
  t.bg_glow = s.bg_glow;
  t.panel = s.panel;
  t.card = s.card;
  t.control = s.control;
  t.control_hover = s.control_hover;
  t.border = s.border;
  t.accent = s.accent;
  t.accent_deep = s.accent_deep;
  t.accent_text = s.accent_text;
  t.eyebrow = s.eyebrow;
  t.text = s.text;
  t.text_dim = s.text_dim;
  // Shared by every system.
  t.good = rgb(0.376f, 0.941f, 0.69f);
  t.warn = rgb(1.0f, 0.824f, 0.376f);
  t.focus = rgb(0.588f, 0.863f, 1.0f);
  // The low alpha keeps the lines a faint tint over the background.
  t.scanline = rgb(0.0f, 0.04f, 0.1f, 0.12f);
  t.space_xs = 4;
  t.space_sm = 8;
  t.space_md = 16;
  t.space_lg = 24;
  t.radius_sm = 6;
  t.radius_lg = 12;
  t.row_height = 44;
  t.font_size = 18;
  t.title_size = 34;
  t.small_size = 13;
  t.focus_thickness = 2.5f;
  // The lines depend on the id and not on the colour row, so a new system has them off until it is
  // added here.
  t.crt_lines = (id == kDefault || id == kGe || id == kNes) ? 1 : 0;
  return t;
}

// A record whose theme_name is null behaves like no record at all, because the null is passed on
// and handled by select_theme.
LauncherTheme launcher_theme_for_game(const VantraLauncherCGameInfo* gi) {
  return launcher_theme_by_name(gi ? gi->theme_name : nullptr);
}
