// Glass over the game's own windows: the dialog boxes found in the captured
// BG3 layer, and the window-style options screen's preview with its label.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game/slide_menu_ui.h"
#include "game/zeph_data.h"
#include "game/zeph_frame.h"
#include "machine/snes.h"
#include "video/ppu.h"

namespace {

// 224 rows are 28 tile rows of 8. The window search stops once 16 boxes are stored. Windows after
// that get no glass, and their own fill pixels are put back instead.
constexpr int kRows = 224, kTileCols = 32, kTileRows = 28, kMaxBoxes = 16;

// Per-pixel marks for the captured layer: any visible pixel, window fill, and border. They are
// static scratch, cleared for the rows in use at the start of each dialog pass, so two passes must
// not overlap.
uint8_t s_bg_col[kRows][256];
uint8_t s_bg_fill[kRows][256];
uint8_t s_bg_border[kRows][256];
// The first two count fill and border pixels per 8x8 tile. The next two hold the interior flags
// derived from those counts and the flood fill's visited flags.
uint8_t s_tile_fill[kTileRows][kTileCols];
uint8_t s_tile_border[kTileRows][kTileCols];
uint8_t s_tile_interior[kTileRows][kTileCols];
uint8_t s_tile_visited[kTileRows][kTileCols];
// A tile is marked visited when it is queued, so it enters at most once per pass. One slot per
// tile is therefore enough, even though each window restarts the queue at 0.
uint16_t s_tile_bfs_q[kTileRows * kTileCols];
uint8_t s_wp_border_mask[kRows * 256];

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  // A default Rect is empty, so the first add() replaces it. Otherwise every box would stretch
  // back to (0, 0).
  bool empty() const { return right <= left || bottom <= top; }
  void add(int x, int y) {
    if (empty()) {
      *this = Rect{x, y, x + 1, y + 1};
      return;
    }
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
  }
};

// A 2bpp layer's pixel at picture (x, y): its colour index and palette, as
// the PPU fetches it with the layer's map, characters and scroll.
struct LayerPixel {
  int index, palette, tile;
};
LayerPixel fetch_2bpp(const Ppu* ppu, int layer, int char_base_nibble, int x, int y) {
  const uint32_t vy = uint16_t(y + ppu->bgVScroll[layer] + 1), vx = uint16_t(x + ppu->bgHScroll[layer]);
  const uint8_t sc = ppu->bgScreenBase[layer];
  uint32_t addr = uint32_t(sc & 0xFC) << 8;
  addr += ((vy / 8) % 32) * 32 + (vx / 8) % 32;
  // The second screen across starts 1024 words further on. The second screen down follows both
  // upper screens when the map is also wide (2048), or the single one when it is not (1024).
  if ((vx & 0x100) && (sc & 1)) addr += 1024;
  if ((vy & 0x100) && (sc & 2)) addr += (sc & 1) ? 2048 : 1024;
  const uint16_t entry = ppu->vram[addr & 0x7FFF];
  const uint32_t tile = entry & 0x3FF;
  // The map entry's top bit flips the tile vertically, so the row is counted from the bottom.
  const uint32_t fine_y = (entry & 0x8000) ? 7 - vy % 8 : vy % 8;
  // A 2bpp tile takes 8 words, one per row, with plane 0 in the low byte and plane 1 in the high
  // byte.
  const uint16_t w = ppu->vram[(uint32_t(char_base_nibble) * 4096 + tile * 8 + fine_y) & 0x7FFF];
  // The leftmost pixel is bit 7 of each byte, unless the entry's horizontal flip reverses the
  // order.
  const int bit = (entry & 0x4000) ? int(vx % 8) : 7 - int(vx % 8);
  // Example: w = 0x8080 with bit 7 gives 1 | 1 << 1 = colour index 3.
  return {(w >> bit & 1) | (w >> (bit + 8) & 1) << 1, entry >> 10 & 7, int(tile)};
}

// Themes outside 0 to 7 fall back to the first palette with alpha 184, so the table is never
// indexed out of range. Theme 8 would land there too, but both callers leave before asking for it.
const GlassPalette* theme_palette(int theme, int* alpha) {
  const bool known = theme >= 0 && theme <= 7;
  *alpha = known ? kGlassPalettes[theme].alpha : 184;
  return &kGlassPalettes[known ? theme : 0];
}

// The frame column of picture column 0.
int picture_origin(const Ppu* ppu) { return ppu->wsViewLeft; }

}  // namespace

// Finds the windows from the layer's tiles, paints glass over each, then writes the captured
// pixels back on top. The capture says where the layer showed, while VRAM says which colour index
// and palette each pixel came from.
void ZephRenderProgrammaticDialogs(uint32_t* frame, int stride, int W, int H) {
  const ZephMenuState& m = g_zeph_menu;
  const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  // The tile lookup below assumes a 2bpp BG3, so it needs mode 1, the screen not force-blanked,
  // and BG3 enabled on the main screen.
  if (!frame || m.original_mode || m.dialog_theme == 8 || !g_zeph_frame.dialog_capture_active || !ppu ||
      (ppu->bgmode & 7) != 1 || (ppu->inidisp & 0x80) || !(ppu->tm & 4))
    return;
  const int rows = std::min({g_zeph_frame.dialog_capture_h, H, kRows});
  if (rows < 1) return;
  const uint32_t* capture = ZephDialogCaptureBuffer();
  std::memset(s_bg_col, 0, size_t(rows) * 256);
  std::memset(s_bg_fill, 0, size_t(rows) * 256);
  std::memset(s_bg_border, 0, size_t(rows) * 256);
  std::memset(s_tile_fill, 0, sizeof s_tile_fill);
  std::memset(s_tile_border, 0, sizeof s_tile_border);
  std::memset(s_tile_interior, 0, sizeof s_tile_interior);
  // 3. Classification.
  const int bg3_chars = ppu->bg34TileBase & 0xF;
  bool found = false;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 256; ++x) {
      // A zero in the capture means the layer left nothing here, so the tile data is not
      // consulted.
      if (!capture[size_t(y) * 256 + size_t(x)]) continue;
      const LayerPixel p = fetch_2bpp(ppu, 2, bg3_chars, x, y);
      if (!p.index) continue;
      // Set for each non-transparent pixel, including palette 0 indices 1 and 2. Those count as
      // neither fill nor border and are later drawn back over the glass.
      s_bg_col[y][x] = 1;
      uint8_t* count = nullptr;
      // Palette 0, index 3 is a window's fill. Any visible pixel from another palette counts as
      // border.
      if (p.palette == 0 && p.index == 3) {
        s_bg_fill[y][x] = 1;
        count = &s_tile_fill[y / 8][x / 8];
      } else if (p.palette != 0) {
        s_bg_border[y][x] = 1;
        count = &s_tile_border[y / 8][x / 8];
      }
      if (count) {
        found = true;
        if (*count < 255) ++*count;
      }
    }
  }
  struct Box {
    Rect fill, border;
  };
  Box boxes[kMaxBoxes];
  int box_count = 0;
  if (found) {
    // 5. Interior tiles.
    const int tile_rows = (rows + 7) / 8;
    bool any = false;
    for (int ty = 0; ty < tile_rows; ++ty)
      for (int tx = 0; tx < kTileCols; ++tx) {
        // A tile is interior with at least 4 fill pixels and no fewer fill than border pixels. For
        // example, 30 fill and 30 border passes, but 20 fill and 24 border does not.
        const bool interior = s_tile_fill[ty][tx] > 3 && s_tile_fill[ty][tx] >= s_tile_border[ty][tx];
        s_tile_interior[ty][tx] = interior;
        any |= interior;
      }
    // 6-7. Windows: 4-connected interior tiles.
    if (any) {
      std::memset(s_tile_visited, 0, sizeof s_tile_visited);
      for (int ty = 0; ty < tile_rows && box_count < kMaxBoxes; ++ty) {
        for (int tx = 0; tx < kTileCols && box_count < kMaxBoxes; ++tx) {
          if (!s_tile_interior[ty][tx] || s_tile_visited[ty][tx]) continue;
          // Flood fill from this tile, widening the tile bounds c0..c1 and r0..r1. Tiles that
          // touch only at a corner become separate windows.
          int head = 0, tail = 0;
          s_tile_bfs_q[tail++] = uint16_t(ty * kTileCols + tx);
          s_tile_visited[ty][tx] = 1;
          int c0 = tx, c1 = tx, r0 = ty, r1 = ty;
          while (head < tail) {
            const int t = s_tile_bfs_q[head++];
            const int cy = t / kTileCols, cx = t % kTileCols;
            c0 = std::min(c0, cx);
            c1 = std::max(c1, cx);
            r0 = std::min(r0, cy);
            r1 = std::max(r1, cy);
            const int nb[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
            for (const auto& n : nb) {
              if (n[0] < 0 || n[0] >= kTileCols || n[1] < 0 || n[1] >= tile_rows) continue;
              if (!s_tile_interior[n[1]][n[0]] || s_tile_visited[n[1]][n[0]]) continue;
              s_tile_visited[n[1]][n[0]] = 1;
              s_tile_bfs_q[tail++] = uint16_t(n[1] * kTileCols + n[0]);
            }
          }
          // Tile bounds become pixel bounds with exclusive ends: columns 2 to 5 give 16 to 48. The
          // bottom is cut to rows because the last tile row may be partial.
          const int left = 8 * c0, right = 8 * c1 + 8, top = 8 * r0, bottom = std::min(rows, 8 * r1 + 8);
          // Shrinks the tile rectangle to the fill pixels actually in it, since a window's edge
          // need not fall on a tile boundary.
          Rect fill;
          for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
              if (s_bg_fill[y][x]) fill.add(x, y);
          // Anything under 16 pixels wide or 8 high is dropped. It takes no box slot and keeps its
          // original look.
          if (fill.empty() || fill.right - fill.left < 16 || fill.bottom - fill.top < 8) continue;
          // Each side starts at the fill's own edge and moves outward only if a border pixel is
          // found there.
          Rect border = fill;
          auto column_has = [&](int x) {
            for (int y = fill.top; y < fill.bottom; ++y)
              if (s_bg_border[y][x]) return true;
            return false;
          };
          auto row_has = [&](int y) {
            for (int x = fill.left; x < fill.right; ++x)
              if (s_bg_border[y][x]) return true;
            return false;
          };
          // Scans from 8 pixels out towards the fill, so the first hit is the outermost border
          // column in reach. The other three sides work the same way, clipped to the picture.
          for (int x = std::max(fill.left - 8, 0); x < fill.left; ++x)
            if (column_has(x)) {
              border.left = x;
              break;
            }
          for (int x = std::min(fill.right + 8, 256) - 1; x >= fill.right; --x)
            if (column_has(x)) {
              border.right = x + 1;
              break;
            }
          for (int y = std::max(fill.top - 8, 0); y < fill.top; ++y)
            if (row_has(y)) {
              border.top = y;
              break;
            }
          for (int y = std::min(fill.bottom + 8, rows) - 1; y >= fill.bottom; --y)
            if (row_has(y)) {
              border.bottom = y + 1;
              break;
            }
          boxes[box_count++] = Box{fill, border};
        }
      }
    }
  }
  // 8. Glass.
  const int ox = picture_origin(ppu);
  int alpha = 0;
  const GlassPalette* palette = theme_palette(m.dialog_theme, &alpha);
  for (int i = 0; i < box_count; ++i) {
    const Rect& f = boxes[i].fill;
    const Rect& b = boxes[i].border;
    // The glass reaches to 4 pixels inside the border's outer edge but never cuts into the fill.
    // With the fill at 24 and the border at 16 it starts at 20; with the border at 22 it starts at
    // 24.
    DrawGlassGradientBox(frame, stride, W, H, ox + std::min(f.left, b.left + 4), std::min(f.top, b.top + 4),
                         ox + std::min(std::max(b.right - 4, f.right), 256), std::max(b.bottom - 4, f.bottom),
                         ox + f.left, f.top, ox + f.right, f.bottom, alpha, palette, 0, nullptr);
  }
  // 9. The layer put back (text always; fill only outside the glass).
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 256; ++x) {
      const uint32_t p = capture[size_t(y) * 256 + size_t(x)];
      if (!p || !s_bg_col[y][x] || ox + x >= W || ox + x < 0) continue;
      // Only fill pixels can be hidden by glass. Text and border pixels go back at full strength,
      // because the gradient box has just been drawn over them.
      bool under_glass = false;
      if (s_bg_fill[y][x])
        for (int i = 0; i < box_count && !under_glass; ++i) {
          const Rect& f = boxes[i].fill;
          under_glass = x >= f.left && x < f.right && y >= f.top && y < f.bottom;
        }
      if (!under_glass) frame[size_t(y) * size_t(stride) + size_t(ox + x)] = p;
    }
  }
}

// Sets the pattern tile of the preview: ROM graphics for theme 8, blank for the rest. Word offset
// 8056 is 0x3EF * 8, the tile ZephRenderWindowPrefsOverlay searches for, so the two numbers must
// change together.
void UploadWindowPrefsPreviewTile(Ppu* ppu, uint16_t value, int theme) {
  if (!ppu) return;
  const uint32_t base = uint32_t(ppu->bg12TileBase >> 4) * 4096 + 8056;
  if (theme == 8) {
    uint32_t size = 0;
    const uint8_t* rom = ZephRomImage(&size);
    if (!rom || size <= 268723) return;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t at = 0x40000 + uint32_t(value) + 2 * k;
      // The bounds check runs per word, so words copied before it fails stay in VRAM.
      if (at + 1 >= size) return;
      ppu->vram[(base + k) & 0x7FFF] = uint16_t(rom[at] | rom[at + 1] << 8);
    }
    return;
  }
  // Blank pixels let the glass show alone. The overlay still finds the area, since it matches the
  // tile number and not the colour.
  for (uint32_t k = 0; k < 8; ++k) ppu->vram[(base + k) & 0x7FFF] = 0;
}

// Locates the preview in BG2's tile map, lays the chosen glass over it, and then draws the name
// label, which appears for classic styles and in original mode too.
void ZephRenderWindowPrefsOverlay(uint32_t* frame, int stride, int W, int H) {
  const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  if (!frame || !ZephWindowPrefsScreenShown(ppu)) return;
  const ZephMenuState& m = g_zeph_menu;
  std::memset(s_wp_border_mask, 0, sizeof s_wp_border_mask);
  Rect preview, border;
  if (H >= 49) {
    const int bg2_chars = ppu->bg12TileBase >> 4;
    for (int y = 48; y <= 83 && y < H; ++y)
      for (int x = 16; x <= 239; ++x) {
        const LayerPixel p = fetch_2bpp(ppu, 1, bg2_chars, x, y);
        // The preview area is recognised by tile number alone. Other non-zero tiles with a visible
        // pixel count as its border and go into the mask given to the glass drawing.
        if (p.tile == 0x3EF) {
          preview.add(x, y);
        } else if (p.tile != 0 && p.index) {
          s_wp_border_mask[size_t(y) * 256 + size_t(x)] = 1;
          border.add(x, y);
        }
      }
  }
  const int ox = picture_origin(ppu);
  if (!m.original_mode && !preview.empty() && m.dialog_theme != 8) {
    // With no border found, using the preview for both makes the 4-pixel insets cancel out, so the
    // glass covers exactly the preview.
    if (border.empty()) border = preview;
    int alpha = 0;
    const GlassPalette* palette = theme_palette(m.dialog_theme, &alpha);
    DrawGlassGradientBox(frame, stride, W, H, ox + std::min(preview.left, border.left + 4),
                         std::min(preview.top, border.top + 4),
                         ox + std::min(std::max(border.right - 4, preview.right), 256),
                         std::max(border.bottom - 4, preview.bottom), ox + preview.left, preview.top,
                         ox + preview.right, preview.bottom, alpha, palette, ox, s_wp_border_mask);
  }
  // Clamped so that a stale or negative index still picks one of entries 0 to 16.
  const int idx = std::clamp(g_zeph_frame.winprefs_idx, 0, 16);
  const ZephWinPrefsEntry& e = kWinPrefsEntries[idx];
  const bool classic = e.theme == 8;
  const char* name = classic ? WindowPatternName(e.value) : kGlassPalettes[e.theme & 7].name;
  char label[48];
  std::snprintf(label, sizeof label, classic ? "< Classic: %s >" : "< Glass: %s >", name ? name : "");
  const int tw = MeasureSmallText(label);
  const int top = border.empty() ? 224 : border.top;
  // The 11-row label sits two rows above the border: a top of 50 puts it on rows 37 to 47. Tops
  // outside 46 to 59, including the 224 used when no border exists, fall back to row 35.
  const int r = top >= 46 && top <= 59 ? top - 13 : 35;
  if (W <= 0 || H <= 0) return;
  // Centred on the 256-pixel picture, not the frame. A 60-pixel text starts at ox + 98, and its
  // backing extends 5 pixels past each end.
  const int lx = ox + 128 - tw / 2;
  DrawSemiTransparentRect(frame, W, H, lx - 5, r, tw + 10, 11, 10, 16, 32, 185);
  DrawSmallText(frame, W, H, lx, r + 2, label, classic ? 0xFFFFFFFFu : 0xFFAEE2FFu);
}
