// The overlay's software front end: drawn straight into the host's 32-bit
// ARGB frame with a built-in 5x7 font, scaled by whole numbers from the
// frame's height. Allocates nothing; every write is clipped to the buffer.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "overlay/vantra_runtime_ui_internal.h"

namespace {

// Glyph rows, top to bottom; bit 4 is the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}}, {'%', {0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11}},
    {'\'', {0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}}, {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}}, {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};
// Font gives every code this glyph first, so no entry of its table is null and a character without
// a drawing still shows as a mark.
const uint8_t kFallback[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};

// Characters 32 to 95 by code; lower case uses upper case; the rest (and
// the characters of the range without a glyph) the fallback.
struct Font {
  // Indexed by character code. draw_text and its measuring helpers pass over bytes of 128 and
  // more, which keeps the index inside the table.
  const uint8_t* glyph[128];
  Font() {
    for (const uint8_t*& g : glyph) g = kFallback;
    for (const Glyph& g : kGlyphs) {
      glyph[uint8_t(g.c)] = g.rows;
      if (g.c >= 'A' && g.c <= 'Z') glyph[uint8_t(g.c - 'A' + 'a')] = g.rows;
    }
  }
};
const Font kFont;

struct Colours {
  uint32_t panel, selection, border, title, text, muted;
};

// Gives 0xRRGGBB with a zero top byte; rect adds the opaque alpha itself. Components must lie in 0
// to 1, as a larger one would spill into the next channel. 0.5 becomes 127, not 128.
uint32_t rgb8(const LauncherColor& c) {
  auto byte = [](float v) { return uint32_t(v * 255.0f); };  // truncated
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The values follow the field order of Colours, so a field moved there must move here too.
Colours colours_for(const char* system_name) {
  const LauncherTheme t = launcher_theme_by_name(system_name);
  return {rgb8(t.panel), rgb8(t.control_hover), rgb8(t.border), rgb8(t.eyebrow), rgb8(t.text), rgb8(t.text_dim)};
}

struct Canvas {
  uint32_t* pixels;
  int width, height;
  int stride;  // bytes
  // Steps by stride in bytes, since rows may carry padding after their pixels. The product is
  // formed in size_t, and y must already be clipped.
  uint32_t* row(int y) const {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(stride));
  }
};

// Clips [x, x + w) to [0, limit): false when nothing is left.
bool clip(int64_t* x, int64_t* w, int limit) {
  // With x = -3, w = 10 and limit 5 the span becomes x = 0, w = 5.
  int64_t x0 = *x < 0 ? 0 : *x, x1 = *x + *w > limit ? limit : *x + *w;
  // A zero or negative width ends here as well, so callers may pass sizes that a tiny frame has
  // driven below zero.
  if (x0 >= x1) return false;
  *x = x0;
  *w = x1 - x0;
  return true;
}

// Every pixel this front end writes goes through here, so this is the one place where bounds
// matter. An alpha of 255 or more overwrites, a smaller one blends, and both leave the pixel's top
// byte at 0xFF.
void rect(const Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t rgb, uint32_t alpha) {
  if (!clip(&x, &w, c.width) || !clip(&y, &h, c.height)) return;
  for (int64_t j = y; j < y + h; ++j) {
    uint32_t* p = c.row(int(j)) + x;
    if (alpha >= 255) {
      for (int64_t i = 0; i < w; ++i) p[i] = 0xFF000000u | rgb;
      continue;
    }
    // (s a + d (255 - a)) / 255 per channel; for sums up to 65,025 the
    // division is (x + 1 + (x >> 8)) >> 8 exactly, which vectorises.
    const uint32_t sb = (rgb & 0xFF) * alpha, sg = (rgb >> 8 & 0xFF) * alpha, sr = (rgb >> 16 & 0xFF) * alpha;
    // The weight of the old pixel. Black at alpha 130 over a white channel gives 255 * 125 =
    // 31,875, and (31,875 + 1 + 124) >> 8 is 125.
    const uint32_t keep = 255 - alpha;
    auto div255 = [](uint32_t x) { return (x + 1 + (x >> 8)) >> 8; };
    int64_t i = 0;
    // Four pixels a step in 16-bit lanes: every sum and the division's
    // terms stay below 65,536.
    const __m128i src = _mm_set_epi16(0, int16_t(sr), int16_t(sg), int16_t(sb), 0, int16_t(sr), int16_t(sg),
                                      int16_t(sb));
    // The casts to int16_t may turn large products negative, but only the bit pattern counts: the
    // low multiply, the adds and the logical shift all work as on unsigned numbers. The largest
    // total is 65,025 + 1 + 254 = 65,280, so no lane wraps.
    const __m128i k = _mm_set1_epi16(int16_t(keep)), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    // The source's alpha lane is zero, so the blended alpha is meaningless and is forced to 0xFF,
    // as in the scalar loop.
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    auto lanes = [&](__m128i d) {
      const __m128i x = _mm_add_epi16(_mm_mullo_epi16(d, k), src);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    // Loads and stores are the unaligned kind because a clipped span can start at any pixel.
    for (; i + 4 <= w; i += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // Widens two pixels from each half to 16 bits, blends them and packs them back. Results
      // never exceed 255, so the saturating pack changes nothing.
      const __m128i out = _mm_packus_epi16(lanes(_mm_unpacklo_epi8(d, zero)), lanes(_mm_unpackhi_epi8(d, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(out, opaque));
    }
    // Takes over at the same i for the last pixels, up to three, with the same rounding, so no
    // seam shows at the end of a row.
    for (; i < w; ++i) {
      const uint32_t d = p[i];
      p[i] = 0xFF000000u | div255(sr + (d >> 16 & 0xFF) * keep) << 16 | div255(sg + (d >> 8 & 0xFF) * keep) << 8 |
             div255(sb + (d & 0xFF) * keep);
    }
  }
}

// The border lies inside the given rectangle. The side bars leave out the corners, and when h is
// below 2 * t their negative height is dropped by clip.
void outline(const Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, uint32_t rgb) {
  rect(c, x, y, w, t, rgb, 255);
  rect(c, x, y + h - t, w, t, rgb, 255);
  rect(c, x, y + t, t, h - 2 * t, rgb, 255);
  rect(c, x + w - t, y + t, t, h - 2 * t, rgb, 255);
}

// Counts six columns a character, the gap after the last one included, so right-aligned text ends
// one unit of s before its edge. Bytes of 128 and more count nothing because draw_text skips them;
// the two must agree or alignment drifts.
int64_t text_width(const char* text, int s) {
  int64_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) n += *p < 128;
  return n * 6 * s;
}

// The first `n` bytes of text (or up to its end), cut at `limit`.
void draw_text(const Canvas& c, int64_t x, int64_t y, int s, uint32_t rgb, const char* text, int64_t limit,
               size_t n = SIZE_MAX) {
  // The count is tested before the byte is read, so a piece of a longer text needs no terminator
  // of its own.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); n-- && *p; ++p) {
    if (*p >= 128) continue;
    // Stops the whole text at the first character that would cross the limit, so no glyph is cut
    // in half. The gap after the character need not fit.
    if (x + 5 * s > limit) return;
    const uint8_t* g = kFont.glyph[*p];
    // Each lit bit becomes a square of s by s pixels. Since rect clips it, text may lie partly
    // outside the frame.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if (g[r] & (0x10 >> col)) rect(c, x + col * s, y + r * s, s, s, rgb, 255);
    x += 6 * s;
  }
}

// The bytes of `text` its first line within `width` takes: all of it when
// it fits, else up to the last blank that fits, else as many characters as
// fit (at least one).
size_t line_bytes(const char* text, int64_t width, int s) {
  // Here w counts pixels and n counts bytes, which differ once the text has bytes of 128 and more.
  // For "GO BACK" with width 30 and s = 1 the C would end at 35, so the line breaks at the blank
  // and the result is 2.
  int64_t w = 0;
  size_t n = 0, blank = 0;
  for (; text[n]; ++n) {
    const unsigned char ch = static_cast<unsigned char>(text[n]);
    if (ch >= 128) continue;
    if (w + 5 * s > width) break;
    if (ch == ' ') blank = n;
    w += 6 * s;
  }
  if (!text[n]) return n;
  // The blank itself is left for the next line, where skip_blanks drops it. A blank at the very
  // start does not count as a break, so the result is never 0 for a text that does not fit.
  if (blank > 0) return blank;
  return n > 0 ? n : 1;
}

const char* skip_blanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// The hint under the footer rule, in one line when it fits, else in two; a
// text that two lines cannot hold ends the second in "..".
void draw_hint(const Canvas& c, int64_t L, int64_t R, int s, uint32_t rgb, const char* hint) {
  const size_t first = line_bytes(hint, R - L, s);
  const char* rest = skip_blanks(hint + first);
  // Also the way out for an empty hint and for one with nothing but blanks after its first line.
  if (!*rest) {
    draw_text(c, L, c.height - 31 * s, s, rgb, hint, R, first);
    return;
  }
  // The two lines sit at 36 and 27 units above the bottom, around the place of the single line at
  // 31, and so stay between the footer rule at 38 and the status line at 18.
  draw_text(c, L, c.height - 36 * s, s, rgb, hint, R, first);
  size_t second = line_bytes(rest, R - L, s);
  const int64_t y = c.height - 27 * s;
  if (!*skip_blanks(rest + second)) {
    draw_text(c, L, y, s, rgb, rest, R, second);
    return;
  }
  // Measures again with two characters less room, so that the dots still fit before R.
  second = line_bytes(rest, R - L - 12 * s, s);
  draw_text(c, L, y, s, rgb, rest, R, second);
  // The dots' position counts only the bytes that draw_text draws. text_width cannot be used,
  // because it would measure rest to its end and not just this line.
  int64_t shown = 0;
  for (size_t i = 0; i < second; ++i) shown += static_cast<unsigned char>(rest[i]) < 128;
  draw_text(c, L + shown * 6 * s, y, s, rgb, "..", R);
}

// Shows at most eight lines, the title first if there is one, then the body split at line feeds.
// Lines are not wrapped; a long one is cut at the box's edge.
void render_toast_argb(const VantraRuntimeUi* ui, const Canvas& c, int s, const Colours& k) {
  const char* lines[8];
  size_t lengths[8];
  int count = 0;
  if (ui->toast_title[0]) {
    lines[count] = ui->toast_title;
    lengths[count++] = std::strlen(ui->toast_title);
  }
  // Two line feeds in a row give an empty line, while one at the very end adds nothing.
  for (const char* p = ui->toast_body; *p && count < 8;) {
    const char* end = std::strchr(p, '\n');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    lines[count] = p;
    lengths[count++] = n;
    if (!end) break;
    p = end + 1;
  }
  // The pieces in lines are not terminated, so each is copied here before measuring and drawing.
  // The size is that of the longest body, which also holds the shorter title.
  char line[kVantraUiToastBodyChars + 1];
  int64_t widest = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(line, lines[i], lengths[i]);
    line[lengths[i]] = '\0';
    const int64_t w = text_width(line, s);
    if (w > widest) widest = w;
  }
  // The box leaves at least one unit of s free on each side of the frame.
  const int64_t bw = widest + 8 * s < int64_t(c.width) - 2 * s ? widest + 8 * s : int64_t(c.width) - 2 * s;
  // Nine units a line and six more give four units of space above the first line and below the
  // last: three lines at s = 2 make a box 66 pixels high.
  const int64_t bx = (c.width - bw) / 2, by = 4 * s, bh = int64_t(count) * 9 * s + 6 * s;
  rect(c, bx, by, bw, bh, k.panel, uint32_t(230.0f * ui->opacity));
  // At s = 1 the half would round to 0 and the border would vanish.
  outline(c, bx, by, bw, bh, s == 1 ? 1 : s / 2, k.title);
  for (int i = 0; i < count; ++i) {
    std::memcpy(line, lines[i], lengths[i]);
    line[lengths[i]] = '\0';
    const bool title = i == 0 && ui->toast_title[0];
    draw_text(c, bx + 4 * s, 8 * s + int64_t(i) * 9 * s, s, title ? k.title : k.text, line, bx + bw - 4 * s);
  }
}

}  // namespace

void vantra_runtime_ui_render_argb8888(VantraRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride) {
  // A stride below the row's own bytes, negative ones included, is refused; the product is 64-bit
  // so a huge width cannot overflow it.
  if (!ui || !pixels || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4) return;
  const Canvas c = {pixels, width, height, stride};
  // Whole steps of 224 lines: 448 gives 2, 1080 gives 4, and anything lower than 448 gives 1.
  const int s = height / 224 > 1 ? height / 224 : 1;
  const Colours k = colours_for(ui->desc.system_name);
  // While closed only a toast touches the frame, and the status countdown stands still.
  if (!ui->open) {
    if (vantra_runtime_ui_toast_visible(ui)) render_toast_argb(ui, c, s, k);
    return;
  }
  // 1. Backdrop: 130 at the default dim of 150/255, 221 at 1.
  rect(c, 0, 0, width, height, 0, uint32_t(ui->dim * 221.0f));
  // 2. Panel.
  const int64_t W = 244 * s < int64_t(width) - 12 * s ? 244 * s : int64_t(width) - 12 * s;
  // L and R bound all text in the panel. A frame 256 wide at s = 1 gives W = 244, X = 6, L = 14
  // and R = 242.
  const int64_t X = (width - W) / 2, L = X + 8 * s, R = X + W - 8 * s;
  rect(c, X, 6 * s, W, height - 12 * s, k.panel, uint32_t(238.0f * ui->opacity));
  outline(c, X, 6 * s, W, height - 12 * s, s, k.title);
  // 3. Header.
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  draw_text(c, L, 14 * s, s, k.title, title, R);
  char second[kVantraUiPageBytes];
  if (ui->in_section && ui->folder[0])
    vantra_runtime_ui_page_title(ui, second, sizeof second);
  else
    vantra_ui::copy_cut(second, sizeof second, ui->desc.subtitle);
  int64_t shift = 0;
  if (second[0]) {
    const int64_t tw = text_width(second, s);
    // A text wider than the panel starts at L and loses its end, not its beginning.
    int64_t x = R - tw < L ? L : R - tw;
    int64_t y = 14 * s;
    // When title, second text and a gap of 4 * s exceed the inner width, the second text gets its
    // own line, and shift moves the rule and the list down with it. At W = 244 the room is 228: 20
    // and 18 characters need 120 + 108 + 4 = 232, so they split.
    if (text_width(title, s) + tw + 4 * s > W - 16 * s) {
      y = 24 * s;
      shift = 10 * s;
    }
    draw_text(c, x, y, s, k.muted, second, R);
  }
  // 4. Header rule.
  rect(c, L, 30 * s + shift, W - 16 * s, s, k.border, 255);
  // 5. The list.
  const size_t rows = vantra_runtime_ui_view_row_count(ui);
  const size_t selected = vantra_runtime_ui_view_selected_row(ui);
  const int64_t first_y = 38 * s + shift, pitch = 15 * s;
  // At 224 lines without shift this is (224 - 34 - 38) / 15 = 10 rows. A very short frame may give
  // 0 or less, hence the minimum of one row.
  int64_t visible = (height - 34 * s - first_y) / pitch;
  if (visible < 1) visible = 1;
  // The scroll position is not stored but follows from the selection: with 10 visible rows and row
  // 12 selected, the list shows rows 3 to 12.
  const size_t first = selected < size_t(visible) ? 0 : selected - size_t(visible) + 1;
  VantraRuntimeUiRow row;
  const char* hint = "UP/DOWN MOVE  LEFT/RIGHT SET  ENTER OK";
  for (size_t r = first; r < rows && int64_t(r - first) < visible; ++r) {
    if (!vantra_runtime_ui_view_row(ui, r, &row)) break;
    const int64_t y = first_y + int64_t(r - first) * pitch;
    const bool on = r == selected;
    if (on) {
      // Painted before the row's texts, which would otherwise disappear under it.
      rect(c, X + 4 * s, y - 3 * s, W - 8 * s, pitch, k.selection, 255);
      if (ui->in_section && !row.item) hint = "ENTER OPEN  ESC BACK";
      // The hint may outlive this pass of the loop because it points at the host's description and
      // not into row, which the next pass overwrites.
      if (ui->in_section && row.item && row.item->description && row.item->description[0])
        hint = row.item->description;
    }
    if (!row.item) {
      draw_text(c, L, y, s, on ? k.text : k.muted, row.label, R - 12 * s);
      draw_text(c, R - 5 * s, y, s, on ? k.title : k.muted, ">", R);
      continue;
    }
    // A disabled item can still be selected; it then has the bar but keeps the muted colours.
    const bool lit = on && row.enabled;
    const int64_t vx = R - text_width(row.value, s);
    draw_text(c, vx, y, s, lit ? k.title : k.muted, row.value, R);
    // The label ends eight units before the value, so a long label gives way to the value.
    draw_text(c, L, y, s, lit ? k.text : k.muted, row.label, vx - 8 * s);
  }
  // 6.-8. Footer rule, hint and status: a status too wide for its line
  // takes the hint's two lines while it shows.
  rect(c, L, height - 38 * s, W - 16 * s, s, k.border, 255);
  // At 256 by 224 the line holds 38 characters (228 pixels); a status of 39 or more replaces the
  // hint.
  const bool wide_status = ui->status_ticks && text_width(ui->status, s) > R - L;
  draw_hint(c, L, R, s, wide_status ? k.title : k.muted, wide_status ? ui->status : hint);
  if (ui->status_ticks) {
    if (!wide_status) draw_text(c, R - text_width(ui->status, s), height - 18 * s, s, k.title, ui->status, R);
    // Counted once per drawn frame, so 180 ticks last three seconds only at 60 frames a second.
    --ui->status_ticks;
  }
  // 9. Toast.
  if (vantra_runtime_ui_toast_visible(ui)) render_toast_argb(ui, c, s, k);
}
