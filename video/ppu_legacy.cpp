// Whole-line renderer that resolves every pixel by walking the hardware's
// layer priority list; used for modes 4-6, mode-7 EXTBG/direct colour and
// whenever the new renderer is switched off.
#include <cstring>

#include "video/ppu.h"
#include "video/ppu_internal.h"

namespace {

// Layer/priority entries, front to back: layer 0-3 BG, 4 sprites; prio -1 =
// any (mode 7 BG1).
struct Entry {
  int8_t layer, prio;
};

struct Row {
  int n;
  Entry e[12];
};

const Row kRows[10] = {
    {12, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}}},
    {10, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {6, {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}},
    {5, {{4, 3}, {4, 2}, {4, 1}, {0, -1}, {4, 0}}},
    {10, {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}}},
    {7, {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, -1}, {4, 0}, {1, 0}}},
};

const uint8_t kBpp[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
                             {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0}};

inline int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

// Hardware window test of one column for window layer n (0-5).
bool window_covers(const Ppu* ppu, int n, int x) {
  uint32_t sel = uint32_t(ppu->w12sel) | uint32_t(ppu->w34sel) << 8 | uint32_t(ppu->wobjsel) << 16;
  uint32_t nib = (sel >> (4 * n)) & 0xF;
  bool en1 = nib & 2, en2 = nib & 8;
  if (!en1 && !en2) return false;
  bool in1 = x >= ppu->windowPos[0] && x <= ppu->windowPos[1];
  bool in2 = x >= ppu->windowPos[2] && x <= ppu->windowPos[3];
  if (nib & 1) in1 = !in1;
  if (nib & 4) in2 = !in2;
  if (!en2) return in1;
  if (!en1) return in2;
  switch (((ppu->wbglog | ppu->wobjlog << 8) >> (2 * n)) & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

struct Pixel {
  int layer;  // 0-3, 4, 5 backdrop, 6
  uint16_t colour;
};

struct LineState {
  int row;  // kRows index
  int line;
  int mode;
  Entry main[12], sub[12];
  bool mainWin[12], subWin[12];
  int nMain, nSub;
  bool hires;
};

uint16_t direct_colour(int c, int p) {
  int r = ((c & 7) << 2) | ((p & 1) << 1);
  int g = (((c >> 3) & 7) << 2) | (((p >> 1) & 1) << 1);
  int b = (((c >> 6) & 3) << 3) | (((p >> 2) & 1) << 2);
  return uint16_t(r | g << 5 | b << 10);
}

// One background pixel: colour index (0 = transparent), priority and palette.
int bg_pixel(const Ppu* ppu, int layer, int bpp, int h, int v, bool w16, bool h16, bool* prio, int* pal) {
  const uint16_t* vram = ppu_vram(ppu);
  uint8_t sb = ppu->bgScreenBase[layer];
  int sx = w16 ? 4 : 3, sy = h16 ? 4 : 3;
  int col = (h >> sx) & 63, row = (v >> sy) & 63;
  uint32_t a = (uint32_t(sb & 0xFC) << 8) + uint32_t(row & 31) * 32 + uint32_t(col & 31);
  if ((col & 32) && (sb & 1)) a += 1024;
  if ((row & 32) && (sb & 2)) a += (sb & 1) ? 2048 : 1024;
  uint16_t e = vram[a & 0x7FFF];
  int c = h & (w16 ? 15 : 7), r = v & (h16 ? 15 : 7);
  if (e & 0x4000) c = (w16 ? 15 : 7) - c;
  if (e & 0x8000) r = (h16 ? 15 : 7) - r;
  int t = ((e & 0x3FF) + (c >> 3) + ((r >> 3) << 4)) & 0x3FF;
  uint8_t tb = layer < 2 ? ppu->bg12TileBase : ppu->bg34TileBase;
  uint32_t cb = uint32_t((layer & 1) ? tb >> 4 : tb & 15) << 12;
  int words = bpp * 4;
  uint32_t base = cb + uint32_t(t) * uint32_t(words) + uint32_t(r & 7);
  int bit = 7 - (c & 7);
  int px = 0;
  for (int p = 0; p < bpp / 2; ++p) {
    uint16_t w = vram[(base + 8 * p) & 0x7FFF];
    px |= ((w >> bit) & 1) << (2 * p);
    px |= ((w >> (8 + bit)) & 1) << (2 * p + 1);
  }
  *prio = e & 0x2000;
  *pal = (e >> 10) & 7;
  return px;
}

// One background pixel of a non-mode-7 line as bg_cell packs it: 0 when
// transparent, else bit 17 set, the priority in bit 16 and the colour below.
uint32_t bg_cell_compute(const Ppu* ppu, const LineState& ls, int layer, int x, int sub, bool windowed);

// Each background pixel is looked up once per line and screen: the priority
// list asks every layer twice (once per priority).
struct BgCellCache {
  uint32_t gen = 0;
  uint32_t stamp[2][4][kPpuLineWidth];
  uint32_t val[2][4][kPpuLineWidth];
  void next_line() {
    if (++gen == 0) {
      std::memset(stamp, 0, sizeof stamp);
      gen = 1;
    }
  }
};
thread_local BgCellCache t_cells;

inline uint32_t bg_cell(const Ppu* ppu, const LineState& ls, int layer, int x, int sub, bool windowed) {
  int i = x + kPpuLineOrigin;
  uint32_t& st = t_cells.stamp[sub][layer][i];
  uint32_t& v = t_cells.val[sub][layer][i];
  if (st != t_cells.gen) {
    v = bg_cell_compute(ppu, ls, layer, x, sub, windowed);
    st = t_cells.gen;
  }
  return v;
}

bool resolve_bg(const Ppu* ppu, const LineState& ls, int layer, int prioWanted, int x, int sub, bool windowed,
                Pixel* out) {
  if (ls.mode != 7) {
    uint32_t v = bg_cell(ppu, ls, layer, x, sub, windowed);
    if (!v || int((v >> 16) & 1) != prioWanted) return false;
    out->layer = layer;
    out->colour = uint16_t(v);
    return true;
  }
  bool mosaicOn = ((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4);
  int size = (ppu->mosaic >> 4) + 1;
  int col = x;
  if (mosaicOn) col = x - floor_mod(x, size);
  int c = ppu_m7_pixel(ppu, ppu->m7StartX, ppu->m7StartY, col);
  if (layer == 1) {  // EXTBG: bit 7 is the priority
    if (((c >> 7) & 1) != prioWanted) return false;
    c &= 0x7F;
  }
  if (!c) return false;
  out->layer = layer;
  out->colour = (layer == 0 && (ppu->cgwsel & 1)) ? direct_colour(c, 0) : ppu->cgram[c];
  return true;
}

uint32_t bg_cell_compute(const Ppu* ppu, const LineState& ls, int layer, int x, int sub, bool windowed) {
  int mode = ls.mode;
  int bpp = kBpp[ls.row][layer];
  bool mosaicOn = ((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4);
  int size = (ppu->mosaic >> 4) + 1;
  int col = x;
  if ((ppu->wsExtraLeft || ppu->wsExtraRight) && !windowed) {
    int W = ppu->wsExtraLeft, R = ppu->wsExtraRight;
    for (int s = 0; s < 2; ++s) {
      if (!(ppu->anchorBandFirst[s][layer] <= ls.line && ls.line < ppu->anchorBandEnd[s][layer])) continue;
      int c1 = ppu->anchorBandColFirst[s][layer], c2 = ppu->anchorBandColEnd[s][layer];
      if (0 < c1 && c1 < c2) {
        if (x < c1 - W) col = x + W;
        else if (x < c1) return 0;
        else if (x < c2) col = x;
        else if (x < c2 + R) return 0;
        else col = x - R;
      }
      break;
    }
  }
  // Mosaic blocks are aligned on column 0 and show their first column's
  // pixel, windows or not: the hardware applies mosaic before the window.
  if (mosaicOn) col -= floor_mod(col, size);
  int y = mosaicOn ? ppu_mosaic_line(ppu, ls.line) : ls.line;
  bool big = (ppu->bgmode >> (4 + layer)) & 1;
  int hs = ppu->bgHScroll[layer], vs = ppu->bgVScroll[layer];
  bool w16 = big, h16 = big;
  if (mode == 2 || mode == 4 || mode == 6) {
    // Offset-per-tile, per tile column: in mode 6 a column is one 16-pixel
    // hires tile, eight output columns as in the other modes.
    int fine = hs & 7;
    int xs = col - ((col + fine) & 7);
    ppu_opt_scrolls(ppu, layer, xs, &hs, &vs);
  }
  int h;
  if (ls.hires) {
    w16 = true;
    int half = sub ? 0 : 1;
    if (mosaicOn) half = 0;
    if (ppu->setini & 1) y = mosaicOn ? 2 * y : 2 * y + 1 - ppu->interlaceField;
    h = 2 * col + half + 2 * hs;
  } else {
    h = col + hs;
  }
  bool prio;
  int pal;
  int c = bg_pixel(ppu, layer, bpp, h, y + vs, w16, h16, &prio, &pal);
  if (!c) return 0;
  uint16_t colour;
  if (bpp == 8 && (ppu->cgwsel & 1)) {
    colour = direct_colour(c, pal);
  } else {
    int idx = bpp == 2 ? (mode == 0 ? layer * 32 : 0) + pal * 4 + c : (bpp == 4 ? pal * 16 + c : c);
    colour = ppu->cgram[idx & 0xFF];
  }
  return 1u << 17 | uint32_t(prio) << 16 | colour;
}

Pixel resolve(const Ppu* ppu, const LineState& ls, int x, int sub) {
  const Entry* list = sub ? ls.sub : ls.main;
  const bool* win = sub ? ls.subWin : ls.mainWin;
  int n = sub ? ls.nSub : ls.nMain;
  for (int i = 0; i < n; ++i) {
    int layer = list[i].layer;
    if (win[i] && window_covers(ppu, layer, x)) continue;
    Pixel p;
    if (layer == 4) {
      uint16_t w = ppu->objLine[kPpuLineOrigin + x];
      if ((w >> 12) != 4 * list[i].prio + 2) continue;
      int idx = w & 0xFF;
      uint16_t ec = ppu->extraObjColor[kPpuLineOrigin + x];
      p.colour = (ppu->extraObjects && ppu->extraObjectCount && (ec & 0x8000)) ? uint16_t(ec & 0x7FFF)
                                                                               : ppu->cgram[idx];
      p.layer = idx < 192 ? 6 : 4;
      return p;
    }
    if (resolve_bg(ppu, ls, layer, list[i].prio < 0 ? 0 : list[i].prio, x, sub, win[i], &p)) return p;
    if (list[i].prio < 0 && resolve_bg(ppu, ls, layer, 1, x, sub, win[i], &p)) return p;
  }
  return Pixel{5, ppu->cgram[0]};
}

}  // namespace

void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
  int width = 256 + 2 * ppu->wsExtraSpace;
  if (!ppu->outPixels || line < 1 || line > 240 || ppu->outPitch < width * 4) return;
  uint32_t* out =
      reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->outPixels) + size_t(line - 1) * size_t(ppu->outPitch));
  int xlo = -int(ppu->wsExtraLeft), xhi = 256 + ppu->wsExtraRight;
  int origin = ppu->wsViewLeft;
  if (xlo < -origin) xlo = -origin;
  if (xhi > width - origin) xhi = width - origin;
  if (ppu->inidisp & 0x80) {
    for (int x = xlo; x < xhi; ++x) out[origin + x] = 0;
    return;
  }
  LineState ls{};
  t_cells.next_line();
  ls.line = line;
  ls.mode = ppu->bgmode & 7;
  if (ls.mode == 7) {
    int32_t ox, oy;
    ppu_m7_origin(ppu, line, &ox, &oy);
    ppu->m7StartX = ox;
    ppu->m7StartY = oy;
    ls.row = (ppu->setini & 0x40) ? 9 : 7;
  } else {
    ls.row = (ls.mode == 1 && (ppu->bgmode & 8)) ? 8 : ls.mode;
  }
  ls.hires = ls.mode == 5 || ls.mode == 6;
  const Row& row = kRows[ls.row];
  for (int i = 0; i < row.n; ++i) {
    const Entry& e = row.e[i];
    if (e.layer == 4 && !ppu->lineHasObjects) continue;
    uint8_t bit = uint8_t(1u << e.layer);
    if (ppu->tm & ppu_layer_mask() & bit) {
      ls.mainWin[ls.nMain] = ppu->tmw & bit;
      ls.main[ls.nMain++] = e;
    }
    if (ppu->ts & ppu_layer_mask() & bit) {
      ls.subWin[ls.nSub] = ppu->tsw & bit;
      ls.sub[ls.nSub++] = e;
    }
  }
  const uint8_t* bt = ppu->brightnessTable;
  uint8_t cgwsel = ppu->cgwsel, cgadsub = ppu->cgadsub;
  static const uint8_t kMathBit[8] = {1, 2, 4, 8, 16, 32, 0, 0};
  for (int x = xlo; x < xhi; ++x) {
    Pixel m = resolve(ppu, ls, x, 0);
    bool inside = window_covers(ppu, 5, x);
    int clipSel = (cgwsel >> 6) & 3, mathSel = (cgwsel >> 4) & 3;
    bool clipped = clipSel == 3 || (clipSel == 1 && !inside) || (clipSel == 2 && inside);
    bool allowed = mathSel == 0 || (mathSel == 1 && inside) || (mathSel == 2 && !inside);
    int r = m.colour & 31, g = (m.colour >> 5) & 31, b = (m.colour >> 10) & 31;
    if (clipped) r = g = b = 0;
    if (allowed && (kMathBit[m.layer] & cgadsub)) {
      uint16_t op = ppu->fixedColor;
      bool standIn = false;
      if ((cgwsel & 2) && !ls.hires && !(ppu->setini & 8)) {
        Pixel s = resolve(ppu, ls, x, 1);
        if (s.layer == 5) standIn = true;
        else op = s.colour;
      } else if (cgwsel & 2) {
        standIn = true;
      }
      int orr = op & 31, og = (op >> 5) & 31, ob = (op >> 10) & 31;
      if (cgadsub & 0x80) {
        r -= orr;
        g -= og;
        b -= ob;
      } else {
        r += orr;
        g += og;
        b += ob;
      }
      if ((cgadsub & 0x40) && !clipped && !standIn) {
        r >>= 1;
        g >>= 1;
        b >>= 1;
      }
      r = r < 0 ? 0 : (r > 31 ? 31 : r);
      g = g < 0 ? 0 : (g > 31 ? 31 : g);
      b = b < 0 ? 0 : (b > 31 ? 31 : b);
    }
    out[origin + x] = uint32_t(bt[r]) << 16 | uint32_t(bt[g]) << 8 | uint32_t(bt[b]);
  }
}
