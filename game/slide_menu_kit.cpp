// The drawing kit: blends, outlines, themed highlights and scrollbars, texts
// and theme colours.
#include <algorithm>
#include <cstring>

#include "game/slide_menu_kit.h"
#include "game/zeph_data.h"

// Asks for the large ROM font. current_font reads it on each call, so texts must be measured and
// drawn under the same setting.
bool g_draw_full_font = false;

namespace {
// Called with the text, its position and its measured width; null when nobody listens.
void (*s_text_observer)(const char*, int, int, int) = nullptr;
}

// The index is the theme number, so the order matters and must match kDialogThemeNames. Theme 8
// has no palette; GetUiThemeColorsFor holds its colours.
const GlassPalette kGlassPalettes[8] = {
    {"Harbor", {26, 76, 182}, {10, 32, 98}, {20, 34, 50}, {12, 22, 36}, {7, 9, 10}, {6, 10, 24}, 184},
    {"Emberfall", {196, 56, 14}, {98, 18, 6}, {56, 22, 8}, {38, 14, 6}, {10, 6, 2}, {26, 6, 2}, 192},
    {"Mossvale", {28, 98, 56}, {12, 44, 24}, {18, 38, 24}, {12, 26, 16}, {6, 10, 7}, {6, 16, 10}, 186},
    {"Sunreach", {128, 92, 32}, {58, 38, 12}, {36, 28, 14}, {24, 18, 10}, {10, 8, 5}, {16, 12, 6}, 188},
    {"Duskmere", {88, 42, 134}, {36, 16, 62}, {30, 18, 46}, {20, 12, 32}, {8, 6, 10}, {12, 6, 20}, 186},
    {"Tidewell", {20, 102, 126}, {8, 44, 60}, {16, 36, 44}, {10, 24, 30}, {5, 9, 10}, {6, 14, 20}, 186},
    {"Redcliff", {124, 32, 46}, {54, 12, 20}, {40, 16, 20}, {26, 10, 14}, {10, 6, 7}, {18, 6, 8}, 188},
    {"Stonegate", {68, 84, 114}, {28, 36, 56}, {28, 34, 46}, {18, 22, 30}, {8, 9, 10}, {8, 10, 18}, 188},
};

const char* const kDialogThemeNames[9] = {
    "Harbor (Blue)",    "Emberfall (Orange)", "Mossvale (Green)", "Sunreach (Gold)", "Duskmere (Purple)",
    "Tidewell (Teal)",  "Redcliff (Red)",     "Stonegate (Slate)", "Original (SNES)",
};

// Seven rows a glyph, top first, with bit 4 the leftmost of five columns. Codes 32-96 sit at code
// - 32 and 123-126 at 65-68; lower case has no entries, as DrawSmallText folds it to capitals.
const uint8_t kFont5x7[69][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // space !
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // " #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // $ %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // & '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // ( )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // * +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // , -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // . /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 0 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 2 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 4 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 6 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 8 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // : ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // < =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x06, 0x04, 0x00, 0x04},  // > ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // @ A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // B C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // D E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // F G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // H I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // J K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // L M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // N O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // P Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // R S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // T U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // V W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // X Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // Z [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // \ ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // ^ _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // ` {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // | }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},                                              // ~
};

namespace {

// Offsets in the ROM image. A font is 2 header bytes, 128 glyphs of 24 bytes and 128 widths, 3202
// bytes or 0xC82 in all, so the small font starts right where the large one ends.
constexpr uint32_t kLargeFont = 0x40000, kSmallFont = 0x40C82;
constexpr uint32_t kFontImageMin = 0x41904;  // the end of the small font's widths
constexpr uint32_t kTextShadow = 0xFF040C24;

// x / 255 for x up to 255 * 255.
inline uint32_t div255(uint32_t x) { return (x * 0x8081u) >> 23; }

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The font the texts use now: a ROM font's start, or null for the 5x7 font.
struct FontChoice {
  // Points into the ROM image and is not owned. Null selects kFont5x7.
  const uint8_t* font;
  bool large;
};

// Tries the large font if asked for, then the small one, then the built-in one. It runs anew for
// each text, so a ROM that appears later is picked up.
FontChoice current_font() {
  uint32_t size = 0;
  const uint8_t* rom = ZephRomImage(&size);
  // This one size check covers both fonts, which is why the glyph and width reads elsewhere have
  // no bounds checks.
  if (!rom || size < kFontImageMin) return {nullptr, false};
  // Both header bytes must match, so an image with other data at this place falls through to the
  // next choice.
  auto header_ok = [&](uint32_t at) { return rom[at] == 12 && rom[at + 1] == 2; };
  if (g_draw_full_font && header_ok(kLargeFont)) return {rom + kLargeFont, true};
  if (header_ok(kSmallFont)) return {rom + kSmallFont, false};
  return {nullptr, false};
}

// A ROM font character's code (outside 33-126: "?"), glyph width and advance.
void rom_glyph_metrics(const FontChoice& f, uint8_t code, int* width, int* advance) {
  if (code < 33 || code > 126) code = '?';
  // The widths follow the header and glyphs, at 2 + 128 * 24 = 3074. For 'A', code 65, the byte is
  // at 3074 + 33.
  const int w = f.font[3074 + (code - 32)];
  // A width a 12-column glyph can't have is replaced by a fixed one. The advance is one more than
  // the width, which leaves room for the shadow's extra column.
  if (w >= 1 && w <= 12) {
    *width = w;
    *advance = w + 1;
  } else {
    *width = f.large ? 5 : 4;
    *advance = f.large ? 6 : 5;
  }
}

// The weights a and 255 - a add up to 255, so each sum stays within the range div255 is exact for.
// Both a and the colours must be 0-255.
void blend_span(uint32_t* p, int n, uint32_t cr, uint32_t cg, uint32_t cb, uint32_t a) {
  const uint32_t ia = 255 - a;
  // The new colour's share is the same for the whole span, so it is worked out once.
  const uint32_t r = cr * a, g = cg * a, b = cb * a;
  for (int i = 0; i < n; ++i) {
    const uint32_t old = p[i];
    // The result is always opaque. Colour 200 at alpha 128 over 100 gives (25600 + 12700) / 255 =
    // 150.
    p[i] = 0xFF000000u | div255(r + ((old >> 16) & 0xFF) * ia) << 16 | div255(g + ((old >> 8) & 0xFF) * ia) << 8 |
           div255(b + (old & 0xFF) * ia);
  }
}

}  // namespace

// Clips to the frame and blends row by row. The other shapes in this kit are built from it, so
// they may lie partly or wholly outside the frame.
void DrawSemiTransparentRect(uint32_t* frame, int W, int H, int x, int y, int w, int h, int r, int g, int b, int a) {
  if (!frame || W <= 0 || H <= 0) return;
  const long x0 = std::max<long>(x, 0), x1 = std::min<long>(long(x) + w, W);
  const long y0 = std::max<long>(y, 0), y1 = std::min<long>(long(y) + h, H);
  // Also ends the call for a zero or negative width or height.
  if (x0 >= x1 || y0 >= y1) return;
  // Only the low 8 bits count, here and for the colours: 256 acts as 0, so callers clamp first.
  const uint32_t alpha = uint32_t(a) & 0xFF;
  for (long row = y0; row < y1; ++row)
    blend_span(frame + size_t(row) * size_t(W) + size_t(x0), int(x1 - x0), uint32_t(r) & 0xFF, uint32_t(g) & 0xFF,
               uint32_t(b) & 0xFF, alpha);
}

// Four one-pixel bars. The corners belong to two bars each, so below full alpha they are blended
// twice and come out stronger.
void DrawRectOutline(uint32_t* frame, int W, int H, int x, int y, int w, int h, int r, int g, int b, int a) {
  if (!frame || W <= 0 || H <= 0) return;
  DrawSemiTransparentRect(frame, W, H, x, y, w, 1, r, g, b, a);
  DrawSemiTransparentRect(frame, W, H, x, y + h - 1, w, 1, r, g, b, a);
  DrawSemiTransparentRect(frame, W, H, x, y, 1, h, r, g, b, a);
  DrawSemiTransparentRect(frame, W, H, x + w - 1, y, 1, h, r, g, b, a);
}

void DrawThemedHighlightRect(uint32_t* frame, int W, int H, int x, int y, int w, int h, const UiThemeColors& c,
                             bool selected) {
  const int* fill = selected ? c.selected_fill : c.fill;
  const int* line = selected ? c.selected_outline : c.outline;
  // The fill goes first, so that the outline blends over its edge.
  DrawSemiTransparentRect(frame, W, H, x, y, w, h, fill[0], fill[1], fill[2], selected ? 232 : 185);
  DrawRectOutline(frame, W, H, x, y, w, h, line[0], line[1], line[2], selected ? 220 : 165);
}

void DrawThemedScrollbar(uint32_t* frame, int W, int H, const ScrollbarMetrics& m, const UiThemeColors& c,
                         bool dragging) {
  // Draws nothing when all content fits or when the bar is too small for its parts.
  if (!frame || m.max_scroll <= 0 || m.w < 5 || m.h < 12) return;
  auto fill = [&](int x, int y, int w, int h, const int* col, int a) {
    if (W > 0 && H > 0) DrawSemiTransparentRect(frame, W, H, x, y, w, h, col[0], col[1], col[2], a);
  };
  // Three quarters of the fill colour, so the track is darker than the arrows and the thumb.
  const int dim[3] = {c.fill[0] * 3 / 4, c.fill[1] * 3 / 4, c.fill[2] * 3 / 4};
  fill(m.x, m.y, m.w, m.h, dim, 195);
  DrawRectOutline(frame, W, H, m.x, m.y, m.w, m.h, c.outline[0], c.outline[1], c.outline[2], 180);
  // The arrowheads take rows 2 to 4 of their box and the divider its last row, so a smaller box
  // gets none.
  if (m.arrow_h > 6) {
    const int cx = m.x + m.w / 2;
    fill(m.x + 1, m.y + 1, m.w - 2, m.arrow_h - 1, c.fill, 215);
    fill(m.x + 1, m.y + m.arrow_h - 1, m.w - 2, 1, c.outline, 180);
    // An arrow is bright only while there is something left to scroll its way.
    const bool up_lit = m.scroll > 0;
    const int* up = up_lit ? c.selected_outline : c.outline;
    const int up_a = up_lit ? 240 : 110;
    // Three rows of 1, 3 and 5 pixels make the upward arrowhead; the lower one runs 5, 3, 1.
    fill(cx, m.y + 2, 1, 1, up, up_a);
    fill(cx - 1, m.y + 3, 3, 1, up, up_a);
    fill(cx - 2, m.y + 4, 5, 1, up, up_a);
    const int by = m.y + m.h - m.arrow_h;
    fill(m.x + 1, by, m.w - 2, m.arrow_h - 1, c.fill, 215);
    fill(m.x + 1, by, m.w - 2, 1, c.outline, 180);
    const bool down_lit = m.scroll < m.max_scroll;
    const int* down = down_lit ? c.selected_outline : c.outline;
    const int down_a = down_lit ? 240 : 110;
    fill(cx - 2, by + 2, 5, 1, down, down_a);
    fill(cx - 1, by + 3, 3, 1, down, down_a);
    fill(cx, by + 4, 1, 1, down, down_a);
  }
  if (m.thumb_h > 0) {
    if (dragging) {
      // Brightens the dragged thumb, capped at 255 because a larger value would lose its high bits
      // in the blend: 240 + 24 gives 255, not 8.
      const int lit[3] = {std::min(c.selected_fill[0] + 24, 255), std::min(c.selected_fill[1] + 24, 255),
                          std::min(c.selected_fill[2] + 24, 255)};
      fill(m.x + 1, m.thumb_y, m.w - 2, m.thumb_h, lit, 250);
    } else {
      fill(m.x + 1, m.thumb_y, m.w - 2, m.thumb_h, c.selected_fill, 232);
    }
    DrawRectOutline(frame, W, H, m.x + 1, m.thumb_y, m.w - 2, m.thumb_h, c.selected_outline[0],
                    c.selected_outline[1], c.selected_outline[2], dragging ? 255 : 225);
  }
  if (m.w - 2 > 4) {
    const int gx = m.x + 2, gw = m.w - 4, mid = m.thumb_y + m.thumb_h / 2;
    // Grip lines by thumb height: three from 12 pixels, one from 8, none below.
    if (m.thumb_h >= 12) {
      for (int row : {mid - 2, mid, mid + 2}) fill(gx, row, gw, 1, c.selected_outline, 170);
    } else if (m.thumb_h >= 8) {
      fill(gx, mid, gw, 1, c.selected_outline, 170);
    }
  }
}

// x is the left edge and y the top, except that ROM glyphs start one row above y with their shadow
// on y. Pixels are written unblended and clipped to the frame.
void DrawSmallText(uint32_t* frame, int W, int H, int x, int y, const char* text, uint32_t colour) {
  if (!frame || W <= 0 || H <= 0 || !text) return;
  // Told before any clipping, so it also hears of text that lies off the frame.
  if (s_text_observer) s_text_observer(text, x, y, MeasureSmallText(text));
  const FontChoice f = current_font();
  if (!f.font) {
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s, x += 6) {
      int code = *s;
      if (code >= 'a' && code <= 'z') code -= 32;
      if (code < 32 || (code > 96 && code < 123) || code > 126) code = '?';
      if (x >= W || x + 5 <= 0) continue;
      // 'A' is 65 - 32 = 33, and '{' is 123 - 123 + 65 = 65.
      const uint8_t* glyph = kFont5x7[code <= 96 ? code - 32 : code - 123 + 65];
      // Only the columns inside the frame are drawn: at x -2 they run from 2 to 4.
      const int c0 = std::max(0, -x), c1 = std::min(5, W - x);
      for (int r = 0; r < 7; ++r) {
        const int row = y + r;
        if (row < 0 || row >= H || !glyph[r]) continue;
        uint32_t* out = frame + size_t(row) * size_t(W) + x;
        for (int c = c0; c < c1; ++c)
          if (glyph[r] >> (4 - c) & 1) out[c] = colour;
      }
    }
    return;
  }
  // The small font uses only glyph rows 1 to 10 of its 12.
  const int first = f.large ? 0 : 1, last = f.large ? 11 : 10;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
    if (*s == ' ') {
      x += f.large ? 4 : 3;
      continue;
    }
    const uint8_t code = (*s < 33 || *s > 126) ? uint8_t('?') : *s;
    int gw = 0, advance = 0;
    rom_glyph_metrics(f, code, &gw, &advance);
    // The 24 bytes are 12 for the left eight columns, then 12 for the right. 'A' starts at 2 + 33
    // * 24 = 794.
    const uint8_t* glyph = f.font + 2 + (code - 32) * 24;
    // Columns of the glyph (and of its shadow, one to the right) in the frame.
    const int c_lo = std::max(0, -(x + 1)), c_hi = std::min(gw, W - x);
    if (c_lo < c_hi) {
      for (int r = first; r <= last; ++r) {
        // Joins both halves into 16 bits, with column 0 at bit 15.
        const unsigned mask = unsigned(glyph[r]) << 8 | glyph[12 + r];
        if (!mask) continue;
        // The glyph lies one row above its shadow and one column to the left. Rows must run top
        // down, so that each glyph row covers the shadow of the row before it.
        const int shadow_row = y + (r - first), glyph_row = shadow_row - 1;
        for (int c = c_lo; c < c_hi; ++c) {
          if (!(mask >> (15 - c) & 1)) continue;
          // The column range allows for glyph and shadow together, so either can still fall one
          // pixel outside; hence the tests on sx here and on gx below.
          const int sx = x + 1 + c;
          if (shadow_row >= 0 && shadow_row < H && sx < W) frame[size_t(shadow_row) * W + sx] = kTextShadow;
        }
        for (int c = c_lo; c < c_hi; ++c) {
          if (!(mask >> (15 - c) & 1)) continue;
          const int gx = x + c;
          if (glyph_row >= 0 && glyph_row < H && gx >= 0) frame[size_t(glyph_row) * W + gx] = colour;
        }
      }
    }
    x += advance;
  }
}

int MeasureSmallText(const char* text) { return text ? MeasureSmallText(text, std::strlen(text)) : 0; }

// Measures exactly length characters and doesn't stop at a terminator, so the text must hold that
// many. WrapSmallText uses it on parts of a string.
int MeasureSmallText(const char* text, size_t length) {
  if (!text) return 0;
  const FontChoice f = current_font();
  if (!f.font) return int(length) * (g_draw_full_font ? 7 : 6);
  int width = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); length--; ++s) {
    // Spaces and advances must match those in DrawSmallText, or centred and wrapped texts would
    // drift.
    if (*s == ' ') {
      width += f.large ? 4 : 3;
      continue;
    }
    int gw = 0, advance = 0;
    rom_glyph_metrics(f, *s, &gw, &advance);
    width += advance;
  }
  return width;
}

// Returns the number of lines the text needs, which may exceed max; only the first max are stored.
// Lines are offsets and lengths into text, so text must outlive their use.
int WrapSmallText(const char* text, int width, SmallTextLine* lines, int max) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  int count = 0;
  size_t at = 0;
  while (at < n && text[at] == ' ') ++at;
  while (at < n) {
    // The most whole words that fit; else as many characters of the first
    // word as fit, at least one.
    size_t end = at;
    for (size_t i = at + 1; i <= n; ++i) {
      // Considers i only where a word has just ended, so a line ends neither inside a word nor on
      // a space.
      if ((i < n && text[i] != ' ') || text[i - 1] == ' ') continue;
      // At 6 pixels a character and width 30, "ab cd ef" fits up to "ab cd", so the lines are {0,
      // 5} and {6, 2}.
      if (MeasureSmallText(text + at, i - at) > width) break;
      end = i;
    }
    // Not even the first word fits, so it is split. Taking at least one character keeps the loop
    // moving even at width 0. At 6 pixels a character, "abcdef" in width 18 gives "abc".
    if (end == at) {
      end = at + 1;
      while (end < n && text[end] != ' ' && MeasureSmallText(text + at, end + 1 - at) <= width) ++end;
    }
    if (count < max) lines[count] = {at, end - at};
    ++count;
    at = end;
    while (at < n && text[at] == ' ') ++at;
  }
  return count;
}

void SetSmallTextObserver(void (*observer)(const char* text, int x, int y, int width)) { s_text_observer = observer; }

void GetUiThemeColorsFor(int theme, UiThemeColors* out) {
  if (!out) return;
  // Theme 8 has no palette to derive from, so its colours are fixed here.
  if (theme == 8) {
    *out = UiThemeColors{{56, 84, 140}, {210, 224, 248}, {24, 34, 62}, {100, 120, 160},
                         {150, 175, 215}, {175, 200, 240}, 0xFFD8E4F8, 0xFFBCCCE8, 0xFFD8EEFF};
    return;
  }
  // Any other number outside 0-7 falls back to the first palette.
  const GlassPalette& p = kGlassPalettes[theme >= 0 && theme <= 7 ? theme : 0];
  // Adds the same amount to each channel of the top colour, so the text keeps a tint of the theme
  // while getting much lighter.
  auto grey = [&](int add) {
    return 0xFF000000u | uint32_t(clamp255(p.top[0] + add)) << 16 | uint32_t(clamp255(p.top[1] + add)) << 8 |
           uint32_t(clamp255(p.top[2] + add));
  };
  for (int c = 0; c < 3; ++c) {
    const int t = p.top[c];
    // Clamping matters for bright themes: 100 gives 178, but 196 gives 322 and is held at 255.
    out->selected_fill[c] = clamp255(t * 3 / 2 + 28);
    out->selected_outline[c] = clamp255(t + 125);
    out->fill[c] = p.bottom[c];
    out->outline[c] = clamp255(t + 50);
    out->accent[c] = clamp255(t + 105);
    out->accent2[c] = clamp255(t + 95);
  }
  out->text_main = grey(170);
  out->text_dim = grey(145);
  out->text_bright = grey(175);
}
