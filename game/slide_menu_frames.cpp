// The game's window frames drawn from the ROM image's tiles and colours, and
// the themed panels behind menu boxes (glass, or the game's own window
// pattern tinted dark).
#include <algorithm>

#include "game/slide_menu_kit.h"
#include "game/zeph_data.h"

namespace {

// The table's eleven two-byte entries end at 0xCAC74, where the palette table starts, so both can
// be indexed with the same frame number.
constexpr uint32_t kFrameTable = 0xCAC5E;     // eleven tile pointers
constexpr uint32_t kFramePalettes = 0xCAC74;  // eleven palette pointers
constexpr uint32_t kWindowBank = 0x40000;     // the bank those point into
constexpr uint32_t kFrameImageMin = 896144;   // images this long or longer hold the frames
// The end of the last pattern: 0x40000 + 0x19A4 + 16 = 268724.
constexpr uint32_t kPatternImageMin = 268724;

// The value is the offset of a 16-byte tile inside kWindowBank, which is why the entries lie 0x10
// apart.
struct Pattern {
  uint16_t value;
  const char* name;
};
constexpr Pattern kPatterns[9] = {
    {0x1924, "Clear"},    {0x1934, "Fine Stripes"}, {0x1944, "Checkerboard"},
    {0x1954, "2x2 Grid"}, {0x1964, "Starfield"},    {0x1974, "Diamonds"},
    {0x1984, "Diagonal"}, {0x1994, "Solid Classic"}, {0x19A4, "Pinstripe"},
};

// Red sits in the low five bits. Scaling by 255 / 31 maps 31 to exactly 255 and 16 to 131, and the
// result is opaque.
uint32_t bgr555_to_argb(uint16_t c) {
  const uint32_t r = (c & 0x1F) * 255u / 31u, g = (c >> 5 & 0x1F) * 255u / 31u, b = (c >> 10 & 0x1F) * 255u / 31u;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// One 2bpp tile at (px, py); mirror left-right and/or upside down.
void put_tile(uint32_t* frame, int stride, int W, int H, int px, int py, const uint8_t* tile, bool mirror, bool flip,
              const uint32_t* colours) {
  for (int r = 0; r < 8; ++r) {
    const int y = py + r;
    if (y < 0 || y >= H) continue;
    const int src = flip ? 7 - r : r;
    // Each tile row is two bytes, one bit plane each; a pixel's index takes its low bit from the
    // first and its high bit from the second.
    const uint8_t p0 = tile[2 * src], p1 = tile[2 * src + 1];
    for (int c = 0; c < 8; ++c) {
      const int x = px + c;
      if (x < 0 || x >= W) continue;
      const int bit = mirror ? c : 7 - c;
      const int index = (p0 >> bit & 1) | (p1 >> bit & 1) << 1;
      // Index 0 is transparent, so the colour array holds only indices 1 to 3.
      if (index) frame[size_t(y) * size_t(stride) + size_t(x)] = colours[index - 1];
    }
  }
}

}  // namespace

// Null means the value is not in the table; the panel code below uses that as its validity test.
const char* WindowPatternName(uint16_t value) {
  for (const Pattern& p : kPatterns)
    if (p.value == value) return p.name;
  return nullptr;
}

// Draws only the border, leaving the inside untouched. At least 4 by 4 tiles are needed, so that
// corners and their neighbours do not overlap.
void DrawRomDialogFrameForIndex(uint32_t* frame, int stride, int W, int H, int x, int y, int cols, int rows,
                                int style) {
  uint32_t size = 0;
  const uint8_t* rom = ZephRomImage(&size);
  if (cols <= 3 || rows <= 3 || !frame || !rom || size < kFrameImageMin) return;
  // Bits 1 to 4 of style choose the frame: style 6 gives frame 3, while 11 to 15 fall back to
  // frame 0.
  int number = (style >> 1) & 0xF;
  if (number > 10) number = 0;
  const uint32_t tile_ptr = rom[kFrameTable + 2 * number] | uint32_t(rom[kFrameTable + 2 * number + 1]) << 8;
  const uint32_t pal_ptr = rom[kFramePalettes + 2 * number] | uint32_t(rom[kFramePalettes + 2 * number + 1]) << 8;
  // Pointers are offsets in a 64 KB bank, so a frame whose tiles or palette would run past its end
  // is not drawn.
  if (tile_ptr + 112 > 0x10000 || pal_ptr + 8 > 0x10000) return;
  uint32_t colours[3];
  for (int i = 0; i < 3; ++i) {
    // The extra 2 skips the palette's first colour, which belongs to the transparent index.
    const uint32_t at = kWindowBank + 2 + 2 * uint32_t(i) + pal_ptr;
    colours[i] = bgr555_to_argb(uint16_t(rom[at] | rom[at + 1] << 8));
  }
  const uint8_t* tiles = rom + kWindowBank + tile_ptr;
  auto tile = [&](int k) { return tiles + 16 * k; };
  // The right half mirrors the left, and an odd width gets tile 3 in the middle: 7 columns use
  // tiles 0 1 2 3 2 1 0.
  auto edge_row = [&](int r, bool flip) {
    for (int c = 0; c < cols; ++c) {
      int k = 2;
      bool mirror = c >= cols / 2;
      if (c == 0 || c == cols - 1) {
        k = 0;
        mirror = c == cols - 1;
      } else if (c == 1 || c == cols - 2) {
        k = 1;
        mirror = c == cols - 2;
      } else if ((cols & 1) && c == cols / 2) {
        k = 3;
        mirror = false;
      }
      put_tile(frame, stride, W, H, x + 8 * c, y + 8 * r, tile(k), mirror, flip, colours);
    }
  };
  edge_row(0, false);
  edge_row(rows - 1, true);
  for (int r = 1; r <= rows - 2; ++r) {
    const int k = (r == 1 || r == rows - 2) ? 4 : 5;
    // The lower side joint is the upper one turned upside down.
    const bool flip = r == rows - 2 && k == 4 && r != 1;
    put_tile(frame, stride, W, H, x, y + 8 * r, tile(k), false, flip, colours);
    put_tile(frame, stride, W, H, x + 8 * (cols - 1), y + 8 * r, tile(k), true, flip, colours);
  }
}

// Theme 8 takes the pattern path, which ignores alpha_add and glints; every other value draws
// glass, unknown ones with palette 0 and a base alpha of 184.
void DrawThemedWindowPanelFor(int theme, uint32_t* frame, int stride, int W, int H, int x, int y, int w, int h,
                              int alpha_add, int inset, bool glints) {
  const int left = x + inset, top = y + inset, right = x + w - inset, bottom = y + h - inset;
  if (theme != 8) {
    const bool known = theme >= 0 && theme <= 7;
    const GlassPalette* p = &kGlassPalettes[known ? theme : 0];
    const int alpha = std::min((known ? p->alpha : 184) + alpha_add, 234);
    DrawGlassGradientBox(frame, stride, W, H, left, top, right, bottom, left, top, right, bottom, alpha, p, 0, nullptr,
                         true, glints);
    return;
  }
  if (!frame || right <= left || bottom <= top) return;
  uint16_t value = ZephWram16(0x0B15);
  // Falling back to a listed value also keeps the 16-byte copy below within kPatternImageMin.
  if (!WindowPatternName(value)) value = 0x1944;
  uint8_t pattern[16];
  uint32_t size = 0;
  const uint8_t* rom = ZephRomImage(&size);
  if (rom && size >= kPatternImageMin)
    std::copy(rom + kWindowBank + value, rom + kWindowBank + value + 16, pattern);
  else
    std::fill(pattern, pattern + 16, uint8_t(0x55));
  const int a = value == 0x1924 ? 86 : 108;
  for (int py = std::max(top, 0); py < std::min(bottom, H); ++py) {
    // Counted from the panel's own corner, so clipping at the screen edge does not shift the
    // pattern.
    const int pr = (py - top) % 8;
    uint32_t* row = frame + size_t(py) * size_t(stride);
    for (int px = std::max(left, 0); px < std::min(right, W); ++px) {
      const int bit = 7 - (px - left) % 8;
      // Any nonzero colour index counts as set.
      const bool set = ((pattern[2 * pr] | pattern[2 * pr + 1]) >> bit) & 1;
      const uint32_t old = row[px];
      int ch[3] = {int(old >> 16 & 0xFF), int(old >> 8 & 0xFF), int(old & 0xFF)};
      static const int kSet[3] = {20, 28, 56}, kUnset[3] = {10, 14, 28};
      // On white, a set pixel's red becomes (255 * 32 + 224 * 20) / 256 = 49, and an unset one
      // with a = 108 becomes 113.
      for (int c = 0; c < 3; ++c)
        ch[c] = set ? (ch[c] * 32 + 224 * kSet[c]) / 256 : (ch[c] * a + (256 - a) * kUnset[c]) / 256;
      row[px] = (old & 0xFF000000u) | uint32_t(ch[0]) << 16 | uint32_t(ch[1]) << 8 | uint32_t(ch[2]);
    }
  }
}
