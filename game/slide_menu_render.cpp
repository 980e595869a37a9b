// The slide menu drawn over the composed frame: the sliding glass panel, its
// title, tab bar, rows, description or toast, confirmation and footer, and
// the hint badges of the first seconds of play.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_frame.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kToastColour = 0xFF90FFB8u;

struct Ctx {
  uint32_t* frame;
  int W, H;
  int X, P;             // the panel's left edge and width
  int content_x, content_w;
  bool full;
  UiThemeColors c;
};

void text(const Ctx& k, int x, int y, const char* t, uint32_t colour) { DrawSmallText(k.frame, k.W, k.H, x, y, t, colour); }
void centred(const Ctx& k, int x, int w, int y, const char* t, uint32_t colour) {
  text(k, x + (w - MeasureSmallText(t)) / 2, y, t, colour);
}
void line(const Ctx& k, int x, int y, int w, const int* col, int a) {
  DrawSemiTransparentRect(k.frame, k.W, k.H, x, y, w, 1, col[0], col[1], col[2], a);
}

bool is_button(int tab, int row) {
  switch (tab) {
    case 0: return row >= 9;
    case 1: return row == 12;
    case 2: return row == 4 || row == 7;
    case 4: return row == 1 || row == 8;
    case 5: return row == 6;
    default: return false;
  }
}

uint32_t button_colour(const Ctx& k, int tab, int row, bool selected) {
  if (tab == 2 && row == 4) return selected ? 0xFF90FFB8u : 0xFF60E0A0u;
  if (tab == 4 && row == 1) return selected ? kWhite : k.c.text_main;
  if (tab == 0 && row == 10) return selected ? 0xFF70B8FFu : 0xFF4C94E8u;
  if (tab == 0 && row == 11) return selected ? 0xFFFF7878u : 0xFFE85454u;
  return selected ? 0xFFFFB454u : 0xFFE89838u;
}

// `text` cut to `width`, ending in ".." when cut.
std::string fitted(std::string text, int width) {
  if (MeasureSmallText(text.c_str()) <= width) return text;
  while (!text.empty() && (text.back() == ' ' || MeasureSmallText((text + "..").c_str()) > width)) text.pop_back();
  return text + "..";
}

// What comes before the " (" of "Name (detail)"; all of a text without one.
std::string before_detail(const std::string& text) {
  const size_t paren = text.find(" (");
  return paren != std::string::npos && paren > 0 ? text.substr(0, paren) : text;
}

// `text` in `width`: whole when it fits, else without its detail when that
// fits, else cut; "" when not even a character and ".." fit.
std::string shortened(const std::string& text, int width) {
  if (MeasureSmallText(text.c_str()) <= width) return text;
  if (MeasureSmallText(before_detail(text).c_str()) <= width) return before_detail(text);
  const std::string cut = fitted(text, width);
  return cut.size() > 2 && MeasureSmallText(cut.c_str()) <= width ? cut : "";
}

// One row with its text at y: highlight, marker, label and value. A label
// and value too wide for the row together: the selected row keeps its whole
// value and the others show it without its detail; the label takes what is
// left.
void draw_row(const Ctx& k, int tab, int row, int y) {
  const bool selected = g_zeph_menu.tab_selected_row[tab] == row;
  int hl_y = 0, hl_h = 0;
  GetTabRowHighlight(tab, y, &hl_y, &hl_h);
  if (selected) DrawThemedHighlightRect(k.frame, k.W, k.H, k.content_x, hl_y, k.content_w, hl_h, k.c, true);
  if (selected && tab != 2) text(k, k.X + (tab == 0 ? 13 : 12), y, ">", kWhite);
  char label[64], value[64];
  ZephTabRowText(tab, row, label, sizeof label, value, sizeof value);
  if (is_button(tab, row)) {
    // Centred, clear of the marker.
    centred(k, k.content_x, k.content_w, y, ZephButtonText(label, k.content_w - 20),
            button_colour(k, tab, row, selected));
    return;
  }
  const int x = k.X + 20, right = k.content_x + k.content_w - 8, gap = 6;
  std::string l = shortened(label, right - x), v = value;
  if (!v.empty() && MeasureSmallText(label) + gap + MeasureSmallText(value) > right - x) {
    v = shortened(selected ? v : before_detail(v), right - x);
    l = shortened(label, right - x - MeasureSmallText(v.c_str()) - gap);
  }
  const bool bright_labels = tab <= 3;
  if (!l.empty()) text(k, x, y, l.c_str(), bright_labels && selected ? k.c.text_bright : kWhite);
  if (!v.empty()) text(k, right - MeasureSmallText(v.c_str()), y, v.c_str(), selected ? kWhite : k.c.text_main);
}

void header(const Ctx& k, int y, const char* t) {
  text(k, k.X + 12, y, t, k.c.text_main);
  const int from = k.X + 12 + MeasureSmallText(t) + 6, to = k.content_x + k.content_w - 4;
  if (to - from >= 1) line(k, from, y + 4, to - from, k.c.accent, 185);
}

// `t` in at most `lines` lines of the description's width from y down,
// from x or centred in the content; a text that needs more lines ends the
// last in "..". The number of lines drawn.
int lines_of(const Ctx& k, const char* t, int x, int y, int pitch, int lines, bool centre, uint32_t colour) {
  constexpr int kMost = 8;
  const int width = ZephDescriptionWidth(k.P);
  SmallTextLine at[kMost];
  const int need = WrapSmallText(t, width, at, kMost);
  const int shown = std::min({need, lines, kMost});
  for (int i = 0; i < shown; ++i) {
    std::string line(t + at[i].start, at[i].length);
    if (i == shown - 1 && need > shown) line = fitted(t + at[i].start, width);
    if (centre)
      centred(k, k.content_x, k.content_w, y + i * pitch, line.c_str(), colour);
    else
      text(k, x, y + i * pitch, line.c_str(), colour);
  }
  return shown;
}

// The selected row's description, or the toast in its place on the tabs
// that show one (the Bloom tab's toast ends at 185); the lines drawn.
int description(const Ctx& k, int tab) {
  ZephMenuState& m = g_zeph_menu;
  const ZephDescriptionBlock b = ZephTabDescriptionBlock(tab, k.P);
  const bool toasts = tab == 0 || tab == 1 || tab == 2 || tab == 4 || tab == 5;
  if (toasts && m.toast_timer > 0) {
    --m.toast_timer;
    int y = b.y;
    if (tab == 5) {
      const int need = std::min(WrapSmallText(m.toast, ZephDescriptionWidth(k.P), nullptr, 0), b.lines);
      y = 185 - (std::max(need, 1) - 1) * b.pitch;
    }
    return lines_of(k, m.toast, 0, y, b.pitch, b.lines, true, kToastColour);
  }
  return lines_of(k, ZephTabRowDescription(tab, m.tab_selected_row[tab]), k.X + 20, b.y, b.pitch, b.lines, false,
                  k.c.text_main);
}

void game_tab(const Ctx& k) {
  ZephMenuState& m = g_zeph_menu;
  const int h = k.full ? 13 : 9;
  const int band_top = k.full ? 47 : 46, bottom = GetGameTabRowsBottom(k.P);
  static const int kHeaderFull[4] = {48, 102, 156, 184}, kHeaderCompact[4] = {46, 81, 116, 134};
  const int* headers = k.full ? kHeaderFull : kHeaderCompact;
  const int selected = m.tab_selected_row[0];
  if (selected != m.game_last_sel_row && selected <= 11) {
    m.game_last_sel_row = selected;
    const int row_y = GetGameTabRowY(selected);
    int top = row_y;
    if (selected == 0) top = headers[0];
    if (selected == 3) top = headers[1];
    if (selected == 6) top = headers[2];
    if (selected == 7) top = headers[3];
    if (top - m.game_scroll_y < band_top) m.game_scroll_y = top - band_top;
    if (row_y + h - m.game_scroll_y > bottom - 1) m.game_scroll_y = row_y + h - (bottom - 1);
  }
  ScrollbarMetrics sb{};
  GetGameTabScrollbarMetrics(k.X, k.P, &sb);
  m.game_scroll_y = std::clamp(m.game_scroll_y, 0, sb.max_scroll);
  const int scroll = m.game_scroll_y;
  static const char* const kHeaders[4] = {"SAVE STATE", "LOAD STATE", "GAME SETTINGS", "MENU SETTINGS"};
  for (int i = 0; i < 4; ++i) {
    const int y = headers[i] - scroll;
    if (y >= band_top && y + h <= bottom) header(k, y, kHeaders[i]);
  }
  for (int row = 0; row <= 9; ++row) {
    const int top = GetGameTabRowY(row) - scroll;
    if (top < band_top || top + h > bottom) continue;
    draw_row(k, 0, row, top + (k.full ? 2 : 1));
  }
  const int exit_top = (k.full ? 242 : 173) - scroll;
  if (exit_top >= band_top && exit_top + h <= bottom) {
    const char *a = nullptr, *b = nullptr;
    ZephExitButtonTexts(k.P, &a, &b);
    const int w1 = MeasureSmallText(a), w2 = MeasureSmallText(b);
    const int x1 = k.X + (k.P - (w1 + 12 + w2)) / 2, x2 = x1 + w1 + 12;
    const int ty = exit_top + (k.full ? 2 : 1);
    if (selected == 10) DrawThemedHighlightRect(k.frame, k.W, k.H, x1 - 3, exit_top, w1 + 6, h - 1, k.c, true);
    if (selected == 11) DrawThemedHighlightRect(k.frame, k.W, k.H, x2 - 3, exit_top, w2 + 6, h - 1, k.c, true);
    text(k, x1, ty, a, button_colour(k, 0, 10, selected == 10));
    text(k, x2, ty, b, button_colour(k, 0, 11, selected == 11));
  }
  description(k, 0);
}

void video_tab(const Ctx& k) {
  ZephMenuState& m = g_zeph_menu;
  const int visible = GetVideoTabVisibleRows(k.P);
  const int selected = m.tab_selected_row[1];
  if (selected != m.av_last_sel_row) {
    m.av_last_sel_row = selected;
    if (selected < m.av_scroll) m.av_scroll = selected;
    if (selected >= m.av_scroll + visible) m.av_scroll = selected - visible + 1;
  }
  m.av_scroll = std::clamp(m.av_scroll, 0, kTabRowCounts[1] - visible);
  int first = 0, pitch = 0;
  GetTabRowLayout(1, &first, &pitch);
  for (int i = 0; i < visible && m.av_scroll + i < kTabRowCounts[1]; ++i)
    draw_row(k, 1, m.av_scroll + i, first + 2 + i * pitch);
  description(k, 1);
}

void plain_tab(const Ctx& k, int tab) {
  int first = 0, pitch = 0;
  GetTabRowLayout(tab, &first, &pitch);
  for (int row = 0; row < kTabRowCounts[tab]; ++row) draw_row(k, tab, row, first + 2 + row * pitch);
  if (tab != 6) description(k, tab);
}

// A help line: where it starts after the text column's left edge, and its text.
struct HelpLine {
  int indent;
  std::string text;
};

// An entry in lines of at most `width` pixels: "Label: item | item",
// broken between items, continuation lines under the first item; an item
// too long for a line of its own is broken at its blanks.
std::vector<HelpLine> help_lines(const ZephHelpEntry& e, int width) {
  std::vector<HelpLine> out;
  const std::string head = e.label + ": ";
  const int indent = std::min(MeasureSmallText(head.c_str()), width / 2);
  HelpLine line{0, head};
  bool empty = true;  // no item on the line yet
  auto fits = [&](const std::string& t) { return MeasureSmallText(t.c_str()) <= width - line.indent; };
  auto push = [&] {
    out.push_back(line);
    line = HelpLine{indent, ""};
    empty = true;
  };
  for (const std::string& item : e.items) {
    const std::string joined = line.text + (empty ? "" : " | ") + item;
    if (fits(joined)) {
      line.text = joined;
      empty = false;
      continue;
    }
    if (!empty) push();
    // The item from the start of a line (or after the label), a word at a time.
    for (size_t at = 0; at < item.size();) {
      size_t end = item.find(' ', at);
      if (end == std::string::npos) end = item.size();
      const std::string word = item.substr(at, end - at);
      const std::string grown = line.text + (empty ? "" : " ") + word;
      if (fits(grown)) {
        line.text = grown;
      } else {
        if (!line.text.empty()) push();
        line.text = fitted(word, width - line.indent);
      }
      empty = false;
      at = end + 1;
    }
  }
  if (!empty) out.push_back(line);
  return out;
}

// Under the rows, the description and a box of the keys and pad buttons
// that play the game's actions; entries that would pass the footer are
// left out (the last ones say the least).
void input_tab(const Ctx& k) {
  plain_tab(k, 6);
  const ZephDescriptionBlock d = ZephTabDescriptionBlock(6, k.P);
  const int shown = description(k, 6);
  const int pitch = k.full ? 12 : 11, top = d.y + (shown - 1) * d.pitch + (k.full ? 14 : 12);
  const int room = ((k.full ? 200 : 198) - 2 - top - 6) / pitch;
  const int x = k.X + 16, width = k.content_x + k.content_w - 2 - x;
  std::vector<std::pair<HelpLine, uint32_t>> lines;
  for (const ZephHelpEntry& e : ZephInputKeyEntries()) {
    const std::vector<HelpLine> more = help_lines(e, width);
    if (int(lines.size() + more.size()) > room) break;
    for (const HelpLine& l : more) lines.push_back({l, e.label == "Keys" ? kWhite : k.c.text_main});
  }
  if (lines.empty()) return;
  DrawThemedHighlightRect(k.frame, k.W, k.H, k.content_x, top, k.content_w, 6 + int(lines.size()) * pitch, k.c, false);
  for (size_t i = 0; i < lines.size(); ++i)
    text(k, x + lines[i].first.indent, top + 4 + int(i) * pitch, lines[i].first.text.c_str(), lines[i].second);
}

void help_tab(const Ctx& k) {
  const int top = k.full ? 47 : 48, bottom = k.full ? 196 : 200, pitch = k.full ? 12 : 11;
  DrawThemedHighlightRect(k.frame, k.W, k.H, k.content_x, top, k.content_w, bottom - top, k.c, false);
  // Text from x + 16 to a pixel short of the box's right edge.
  const int x = k.X + 16, width = k.content_x + k.content_w - 2 - x;
  const char* title = "Ardenfall PC Native Recompilation (Brightwick)";
  if (k.full || MeasureSmallText(title) > width) title = "Ardenfall (Brightwick)";
  text(k, x, top + 4, fitted(title, width).c_str(), kWhite);
  int y = top + 4 + pitch;
  if (!k.full) {
    line(k, x, y + 3, width, k.c.accent, 150);
    y += pitch - 1;
  }
  // Entries whose lines would pass the box's bottom are left out (the last
  // ones say the least).
  const int glyph_h = k.full ? 12 : 10;
  for (const ZephHelpEntry& e : ZephHelpEntries()) {
    const std::vector<HelpLine> lines = help_lines(e, width);
    if (y + (int(lines.size()) - 1) * pitch + glyph_h > bottom) break;
    for (const HelpLine& l : lines) {
      text(k, x + l.indent, y, l.text.c_str(), k.c.text_main);
      y += pitch;
    }
  }
}

void confirmation(const Ctx& k) {
  const ZephMenuState& m = g_zeph_menu;
  static const char* const kQuestions[7] = {"Reset settings to default?", "Reset ALL settings to default?",
                                            "Reset Video settings to default?", "Reset CRT settings to default?",
                                            "Reset Bloom settings to default?", "Exit to Launcher?",
                                            "Exit to Desktop?"};
  const char* q = m.reset_confirm >= 1 && m.reset_confirm <= 6 ? kQuestions[m.reset_confirm] : kQuestions[0];
  const int qw = MeasureSmallText(q);
  const int pw = std::min(qw < 164 ? 188 : qw + 24, k.P - 28);
  int first = 0;
  GetTabRowLayout(std::clamp(m.active_tab, 0, 7), &first, nullptr);
  const int top = first + 42, h = k.full ? 60 : 54;
  const int px = k.content_x + (k.content_w - pw) / 2;
  DrawThemedWindowPanelFor(m.original_mode ? 8 : m.dialog_theme, k.frame, k.W, k.W, k.H, px, top, pw, h, 30, 0,
                           true);
  centred(k, px, pw, top + 8, "ARE YOU SURE?", 0xFFFFB040u);
  centred(k, px, pw, top + (k.full ? 22 : 20), q, kWhite);
  const int by = top + (k.full ? 37 : 33), bh = k.full ? 15 : 14;
  const int xs[2] = {px + 30, px + pw - 84};
  static const char* const kLabels[2] = {"YES", "NO"};
  for (int i = 0; i < 2; ++i) {
    const bool chosen = m.reset_confirm_choice == i;
    DrawThemedHighlightRect(k.frame, k.W, k.H, xs[i], by, 54, bh, k.c, chosen);
    centred(k, xs[i], 54, by + (bh - 8) / 2, kLabels[i], chosen ? kWhite : k.c.text_dim);
  }
}

// The two badges of the first seconds of play (rows 7-19), each as wide as
// its text needs (at least its usual width), sliding out over frames
// 600-659.
constexpr uint32_t kBadgeFrames = 660;
constexpr int kBadgeTop = 7, kBadgeHeight = 13;
bool menu_hidden() { return !(g_zeph_menu.anim_x > -float(ZephMenuPanelWidth())); }

void hint_badges(uint32_t* frame, int W, int H, const UiThemeColors& c) {
  const uint32_t f = g_zeph_frame.frame_counter;
  if (f >= kBadgeFrames) return;
  static const char* const kMenu = "Menu [LT/F1]";
  static const char* const kDebug = "Debug [Hold RT/F2]";
  // Text 4 (left) or 5 (right) in from the edge with the 2-pixel bar, and 3 clear.
  const int lw = std::max(86, MeasureSmallText(kMenu) + 9), rw = std::max(104, MeasureSmallText(kDebug) + 10);
  int left = 0, right = W - rw;
  if (f >= 600) {
    left = -int((f - 600) * uint32_t(lw) / 60);
    right = W - rw + int((f - 600) * uint32_t(rw) / 60);
  }
  const int y = kBadgeTop, h = kBadgeHeight;
  DrawSemiTransparentRect(frame, W, H, left, y, lw, h, c.fill[0], c.fill[1], c.fill[2], 210);
  DrawSemiTransparentRect(frame, W, H, left + lw - 2, y, 2, h, c.accent2[0], c.accent2[1], c.accent2[2], 210);
  DrawSmallText(frame, W, H, left + 4, y + 3, kMenu, kWhite);
  DrawSemiTransparentRect(frame, W, H, right, y, rw, h, c.fill[0], c.fill[1], c.fill[2], 210);
  DrawSemiTransparentRect(frame, W, H, right, y, 2, h, c.accent2[0], c.accent2[1], c.accent2[2], 210);
  DrawSmallText(frame, W, H, right + 5, y + 3, kDebug, kWhite);
}

}  // namespace

void ZephMenuThemeColors(UiThemeColors* out) {
  const ZephMenuState& m = g_zeph_menu;
  GetUiThemeColorsFor(m.original_mode || m.dialog_theme == 8 ? 8 : m.dialog_theme, out);
}

int32_t ZephHintRows() {
  return menu_hidden() && g_zeph_frame.frame_counter < kBadgeFrames ? kBadgeTop + kBadgeHeight : 0;
}

void ZephRenderSlideMenu(uint32_t* frame, int W, int H) {
  ZephMenuState& m = g_zeph_menu;
  const int P = ZephMenuPanelWidth();
  const float target = m.menu_open ? 0.0f : -float(P);
  if (m.anim_x < target)
    m.anim_x = std::min(m.anim_x + 20.0f, target);
  else if (m.anim_x > target)
    m.anim_x = std::max(m.anim_x - 20.0f, target);
  Ctx k{};
  k.frame = frame;
  k.W = W;
  k.H = H;
  ZephMenuThemeColors(&k.c);
  if (menu_hidden()) {
    hint_badges(frame, W, H, k.c);
    return;
  }
  k.X = int(m.anim_x);
  k.P = P;
  k.full = m.menu_full_font;
  g_draw_full_font = k.full;
  const int tab = std::clamp(m.active_tab, 0, 7);
  // Glass, the bright right edge, the title.
  const int left = std::max(k.X, 0), right = std::min(k.X + P, W);
  if (right > left) {
    const int theme = m.dialog_theme >= 0 && m.dialog_theme <= 7 ? m.dialog_theme : 0;
    RenderSlideMenuFrostedGlassHD(frame, W, W, H, left, right, k.X + P, &kGlassPalettes[theme]);
  }
  DrawSemiTransparentRect(frame, W, H, k.X + P - 2, 0, 2, H, k.c.accent2[0], k.c.accent2[1], k.c.accent2[2], 240);
  const int title_y = k.full ? 3 : 5;
  text(k, k.X + 10, title_y, "SETTINGS", kWhite);
  text(k, k.X + P - 10 - MeasureSmallText("LB/RB: Tab"), title_y, "LB/RB: Tab", k.c.text_main);
  // The tab bar.
  const int bar_w = P - 12, cell = bar_w / 4;
  const int cell_y = k.full ? 16 : 17, cell_h = k.full ? 12 : 11, second = k.full ? 14 : 13;
  for (int i = 0; i < 8; ++i) {
    const int col = i % 4;
    const int x = k.X + 6 + cell * col, w = col == 3 ? bar_w - 3 * cell : cell - 2;
    const int y = cell_y + (i >= 4 ? second : 0);
    DrawThemedHighlightRect(frame, W, H, x, y, w, cell_h, k.c, i == tab);
    centred(k, x, w, y + 2, kTabNames[i], i == tab ? kWhite : k.c.text_main);
  }
  line(k, k.X + 6, k.full ? 14 : 15, bar_w, k.c.accent, 190);
  line(k, k.X + 6, k.full ? 45 : 43, bar_w, k.c.accent, 190);
  // Content.
  ScrollbarMetrics sb{};
  bool scrollable = false;
  if (tab == 0 || tab == 1) {
    if (tab == 0)
      GetGameTabScrollbarMetrics(k.X, P, &sb);
    else
      GetVideoTabScrollbarMetrics(k.X, P, &sb);
    scrollable = sb.max_scroll > 0;
  }
  k.content_x = k.X + 10;
  k.content_w = scrollable ? P - 26 : P - 20;
  switch (tab) {
    case 0: game_tab(k); break;
    case 1: video_tab(k); break;
    case 3:
      header(k, k.full ? 48 : 46, "GAMEPLAY BUGFIXES");
      plain_tab(k, 3);
      break;
    case 6: input_tab(k); break;
    case 7: help_tab(k); break;
    default: plain_tab(k, tab); break;
  }
  if (scrollable) {
    // The metrics again: the tab's drawing may have moved the scroll.
    if (tab == 0)
      GetGameTabScrollbarMetrics(k.X, P, &sb);
    else
      GetVideoTabScrollbarMetrics(k.X, P, &sb);
    DrawThemedScrollbar(frame, W, H, sb, k.c, m.sb_dragging && m.sb_drag_tab == tab);
  }
  if (m.reset_confirm) confirmation(k);
  // The footer.
  line(k, k.X + 6, H - (k.full ? 24 : 26), bar_w, k.c.accent, 190);
  static const char* const kFooters[3] = {"LB/RB: Tab | D-Pad: Move | A: Toggle | B/LT/Esc: Close",
                                          "LB/RB:Tab  D-Pad:Move  A:Set  B/Esc:Close", "LB/RB:Tab  A:Set  B/Esc:Close"};
  const char* footer = kFooters[2];
  for (const char* f : kFooters)
    if (MeasureSmallText(f) < P - 11) {
      footer = f;
      break;
    }
  const int fw = MeasureSmallText(footer);
  text(k, P < fw + 12 ? k.X + 6 : k.X + (P - fw) / 2, H - (k.full ? 19 : 20), footer, k.c.text_main);
  g_draw_full_font = false;
}
