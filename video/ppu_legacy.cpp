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

const uint8_t kDepth[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
                               {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0}};

inline int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

// Columns [xlo, xhi) as window 1 and 2 see them: bit 0 inside window 1,
// bit 1 inside window 2.
void window_codes(const Ppu* ppu, int xlo, int xhi, uint8_t* dst) {
  int l1 = ppu->windowPos[0], r1 = ppu->windowPos[1], l2 = ppu->windowPos[2], r2 = ppu->windowPos[3];
  for (int x = xlo; x < xhi; ++x) dst[x] = uint8_t((x >= l1 && x <= r1) | (x >= l2 && x <= r2) << 1);
}

// Hardware window coverage of window layer n (0-5) over the line, one byte
// per column, from the columns' window codes.
void window_line(const Ppu* ppu, int n, int xlo, int xhi, const uint8_t* codes, uint8_t* dst) {
  uint32_t sel = uint32_t(ppu->w12sel) | uint32_t(ppu->w34sel) << 8 | uint32_t(ppu->wobjsel) << 16;
  uint32_t nib = (sel >> (4 * n)) & 0xF;
  bool en1 = nib & 2, en2 = nib & 8;
  int logic = ((ppu->wbglog | ppu->wobjlog << 8) >> (2 * n)) & 3;
  uint8_t table[4];
  for (int code = 0; code < 4; ++code) {
    bool in1 = bool(code & 1) != bool(nib & 1), in2 = bool(code & 2) != bool(nib & 4);
    bool v;
    if (!en1 && !en2) v = false;
    else if (!en2) v = in1;
    else if (!en1) v = in2;
    else if (logic == 0) v = in1 || in2;
    else if (logic == 1) v = in1 && in2;
    else if (logic == 2) v = in1 != in2;
    else v = in1 == in2;
    table[code] = v;
  }
  for (int x = xlo; x < xhi; ++x) dst[x] = table[codes[x]];
}

uint16_t direct_colour(int c, int p) {
  int r = ((c & 7) << 2) | ((p & 1) << 1);
  int g = (((c >> 3) & 7) << 2) | (((p >> 1) & 1) << 1);
  int b = (((c >> 6) & 3) << 3) | (((p >> 2) & 1) << 2);
  return uint16_t(r | g << 5 | b << 10);
}

// A background pixel as a cell: 0 when transparent, else bit 17 set, the
// priority in bit 16 and the colour below.
inline uint32_t make_cell(int prio, uint16_t colour) { return 1u << 17 | uint32_t(prio) << 16 | colour; }

// Per-thread scratch of one line, indexed by column + kPpuLineOrigin: the
// cells of each background as seen without (0) or with (1) its window when
// that makes a difference, sprite cells, each window layer's coverage and
// the two screens' resolved pixels.
struct LineScratch {
  uint32_t cells[2][4][kPpuLineWidth + 16];  // 8 spare each side: whole tile rows are written
  uint32_t obj[kPpuLineWidth];
  uint8_t codes[kPpuLineWidth];
  uint16_t texels[kPpuLineWidth];
  uint8_t cover[6][kPpuLineWidth];
  uint32_t screen[2][kPpuLineWidth];
};
const uint8_t kNoCover[kPpuLineWidth] = {};
thread_local LineScratch t_line;

// What decoding one background's tile rows reads, fixed over a line.
struct BgSource {
  const uint16_t* vram;
  const uint16_t* cgram;
  uint32_t mapBase, mapRight, mapDown;  // map words; the second and third 32x32 screens' offsets
  uint32_t charBase;
  int sx, sy;      // log2 of the tile width and height
  bool w16, h16;
  int bpp;         // read when the decoder is not made for one depth
  int palLayer;    // 2bpp in mode 0: the layer's own 32 colours
  bool direct;     // 8bpp in direct colour
};

BgSource bg_source(const Ppu* ppu, int layer, int bpp, int mode, bool w16, bool h16) {
  BgSource s;
  s.vram = ppu_vram(ppu);
  s.cgram = ppu->cgram;
  uint8_t sb = ppu->bgScreenBase[layer];
  s.mapBase = uint32_t(sb & 0xFC) << 8;
  s.mapRight = (sb & 1) ? 1024 : 0;
  s.mapDown = (sb & 2) ? ((sb & 1) ? 2048 : 1024) : 0;
  uint8_t tb = layer < 2 ? ppu->bg12TileBase : ppu->bg34TileBase;
  s.charBase = uint32_t((layer & 1) ? tb >> 4 : tb & 15) << 12;
  s.w16 = w16;
  s.h16 = h16;
  s.sx = w16 ? 4 : 3;
  s.sy = h16 ? 4 : 3;
  s.bpp = bpp;
  s.palLayer = bpp == 2 && mode == 0 ? layer * 32 : 0;
  s.direct = bpp == 8 && (ppu->cgwsel & 1);
  return s;
}

// The map entry of column h on line v (in tilemap space).
inline uint16_t map_entry(const BgSource& s, int h, int v) {
  int col = (h >> s.sx) & 63, row = (v >> s.sy) & 63;
  uint32_t a = s.mapBase + uint32_t(row & 31) * 32 + uint32_t(col & 31);
  if (col & 32) a += s.mapRight;
  if (row & 32) a += s.mapDown;
  return s.vram[a & 0x7FFF];
}

// The eight cells of one tile row: every column h with the same h >> 3 on
// line v (in tilemap space) shares the map entry e, the tile and the row.
// Returns bit `priority` when any of them shows. kBpp 0: the source's depth.
template <int kBpp>
inline uint32_t decode_row(const BgSource& s, uint16_t e, int h, int v, uint32_t* group) {
  const int bpp = kBpp ? kBpp : s.bpp;
  const uint16_t* vram = s.vram;
  bool flipX = e & 0x4000;
  int rowMask = s.h16 ? 15 : 7;
  int r = v & rowMask;
  if (e & 0x8000) r = rowMask - r;
  int half = s.w16 ? (h >> 3) & 1 : 0;  // which 8-column half of a 16-wide tile
  if (flipX && s.w16) half ^= 1;
  int t = ((e & 0x3FF) + half + ((r >> 3) << 4)) & 0x3FF;
  uint32_t base = s.charBase + uint32_t(t) * uint32_t(bpp * 4) + uint32_t(r & 7);
  // Byte k: the colour index of the column with h & 7 == k.
  uint64_t px = 0;
  for (int p = 0; p < bpp / 2; ++p) {
    uint16_t w = vram[(base + 8 * p) & 0x7FFF];
    px |= kPpuPlanes.fwd[w & 0xFF] << (2 * p) | kPpuPlanes.fwd[w >> 8] << (2 * p + 1);
  }
  if (!px) {
    for (int k = 0; k < 8; ++k) group[k] = 0;
    return 0;
  }
  if (flipX) px = __builtin_bswap64(px);
  int prio = (e >> 13) & 1, pal = (e >> 10) & 7;
  if ((kBpp == 0 || kBpp == 8) && s.direct) {
    for (int k = 0; k < 8; ++k) {
      int c = int(px >> (8 * k)) & 0xFF;
      group[k] = c ? make_cell(prio, direct_colour(c, pal)) : 0;
    }
    return 1u << prio;
  }
  int palBase = bpp == 2 ? s.palLayer + pal * 4 : (bpp == 4 ? pal * 16 : 0);
  uint32_t top = make_cell(prio, 0);
  for (int k = 0; k < 8; ++k) {
    int c = int(px >> (8 * k)) & 0xFF;
    uint32_t cell = top | s.cgram[(palBase + c) & 0xFF];
    group[k] = c ? cell : 0;
  }
  return 1u << prio;
}

template <int kBpp>
inline uint32_t decode_group(const BgSource& s, int h, int v, uint32_t* group) {
  return decode_row<kBpp>(s, map_entry(s, h, v), h, v, group);
}

struct LineState {
  int row;  // kRows index
  int line;
  int mode;
  bool hires;
  int xlo, xhi;
};

// Cells of a non-mode-7 background over the line, at dst[x]. `windowed`:
// the list masks the layer with its window, so widescreen anchor bands do
// not apply. Returns a bit per priority that may show (at least those that
// do).
template <int kBpp>
uint32_t fill_bg_at(const Ppu* ppu, const LineState& ls, int layer, bool windowed, uint32_t* dst) {
  int mode = ls.mode;
  int bpp = kDepth[ls.row][layer];
  bool mosaicOn = ((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4);
  int size = (ppu->mosaic >> 4) + 1;
  bool band = false;
  int c1 = 0, c2 = 0, W = ppu->wsExtraLeft, R = ppu->wsExtraRight;
  if ((W || R) && !windowed) {
    for (int s = 0; s < 2; ++s) {
      if (!(ppu->anchorBandFirst[s][layer] <= ls.line && ls.line < ppu->anchorBandEnd[s][layer])) continue;
      c1 = ppu->anchorBandColFirst[s][layer];
      c2 = ppu->anchorBandColEnd[s][layer];
      band = 0 < c1 && c1 < c2;
      break;
    }
  }
  int y = mosaicOn ? ppu_mosaic_line(ppu, ls.line) : ls.line;
  bool big = (ppu->bgmode >> (4 + layer)) & 1;
  bool w16 = big, h16 = big;
  int hs0 = ppu->bgHScroll[layer], vs0 = ppu->bgVScroll[layer];
  bool opt = mode == 2 || mode == 4 || mode == 6;
  int half = 0;
  if (ls.hires) {
    // The main screen shows the odd half-columns; mosaic repeats the even.
    w16 = true;
    half = mosaicOn ? 0 : 1;
    if (ppu->setini & 1) y = mosaicOn ? 2 * y : 2 * y + 1 - ppu->interlaceField;
  }
  const BgSource src = bg_source(ppu, layer, bpp, mode, w16, h16);
  if (!band && !mosaicOn && !opt && !ls.hires) {
    // One scroll for the whole line: whole tile rows at a time, straight
    // into place (up to 7 spare cells each side).
    // On one line the cells of a tile row follow from its map entry (and
    // the half of a 16-wide tile): a run of the same entry, as blank map
    // areas are, copies the previous group.
    int v = y + vs0;
    uint32_t prios = 0;
    uint32_t lastKey = ~0u;
    const uint32_t* last = nullptr;
    for (int x = ls.xlo; x < ls.xhi;) {
      int h = x + hs0;
      int k = h & 7;
      uint16_t e = map_entry(src, h, v);
      uint32_t key = e | uint32_t(w16 ? (h >> 3) & 1 : 0) << 16;
      uint32_t* group = dst + x - k;
      if (key == lastKey) std::memcpy(group, last, 8 * sizeof *group);
      else prios |= decode_row<kBpp>(src, e, h, v, group);
      lastKey = key;
      last = group;
      x += 8 - k;
    }
    return prios;
  }
  int fine = hs0 & 7;
  int hs = hs0, vs = vs0, lastXs = 0;
  bool haveXs = false;
  int lastKey = 0, lastV = 0;
  bool haveGroup = false;
  uint32_t group[8];
  uint32_t prios = 0;
  for (int x = ls.xlo; x < ls.xhi; ++x) {
    int col = x;
    if (band) {
      if (x < c1 - W) col = x + W;
      else if (x < c1 || (x >= c2 && x < c2 + R)) {
        dst[x] = 0;
        continue;
      } else if (x >= c2) col = x - R;
    }
    // Mosaic blocks are aligned on column 0 and show their first column's
    // pixel, windows or not: the hardware applies mosaic before the window.
    if (mosaicOn) col -= floor_mod(col, size);
    if (opt) {
      // Offset-per-tile, per tile column: in mode 6 a column is one 16-pixel
      // hires tile, eight output columns as in the other modes.
      int xs = col - ((col + fine) & 7);
      if (!haveXs || xs != lastXs) {
        ppu_opt_scrolls(ppu, layer, xs, &hs, &vs);
        lastXs = xs;
        haveXs = true;
      }
    }
    int h = ls.hires ? 2 * col + half + 2 * hs : col + hs;
    int v = y + vs;
    if (!haveGroup || (h >> 3) != lastKey || v != lastV) {
      prios |= decode_group<kBpp>(src, h, v, group);
      lastKey = h >> 3;
      lastV = v;
      haveGroup = true;
    }
    dst[x] = group[h & 7];
  }
  return prios;
}

// fill_bg_at made for the layer's depth.
uint32_t fill_bg(const Ppu* ppu, const LineState& ls, int layer, bool windowed, uint32_t* dst) {
  switch (kDepth[ls.row][layer]) {
    case 2: return fill_bg_at<2>(ppu, ls, layer, windowed, dst);
    case 4: return fill_bg_at<4>(ppu, ls, layer, windowed, dst);
    case 8: return fill_bg_at<8>(ppu, ls, layer, windowed, dst);
    default: return fill_bg_at<0>(ppu, ls, layer, windowed, dst);
  }
}

// Cells of mode-7 BG1 (layer 0, any priority) or EXTBG BG2 (layer 1, bit 7
// the priority) over the line, from the line's texels when without mosaic.
// Returns a bit per priority that shows.
uint32_t fill_m7(const Ppu* ppu, const LineState& ls, int layer, const uint16_t* texels, uint32_t* dst) {
  bool mosaicOn = ((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4);
  int size = (ppu->mosaic >> 4) + 1;
  bool direct = layer == 0 && (ppu->cgwsel & 1);
  int lastCol = 0;
  uint32_t cell = 0, prios = 0;
  for (int x = ls.xlo; x < ls.xhi; ++x) {
    int col = mosaicOn ? x - floor_mod(x, size) : x;
    if (x == ls.xlo || col != lastCol) {
      lastCol = col;
      int c = mosaicOn ? ppu_m7_pixel(ppu, ppu->m7StartX, ppu->m7StartY, col) : texels[x] & 0xFF;
      int prio = 0;
      if (layer == 1) {
        prio = (c >> 7) & 1;
        c &= 0x7F;
      }
      cell = !c ? 0 : make_cell(prio, direct ? direct_colour(c, 0) : ppu->cgram[c]);
      prios |= c ? 1u << prio : 0;
    }
    dst[x] = cell;
  }
  return prios;
}

// A resolved pixel: 0 while no list entry has taken it, else kTaken, the
// layer (0-3 BG, 4/6 sprites, 5 backdrop) in bits 16-18 and the colour.
constexpr uint32_t kTaken = 1u << 19;

// The priority list is walked front to back one entry at a time over the
// whole line: a column keeps the first entry that shows there.
// Each pass returns the number of columns it took.
int take_bg(uint32_t* res, const uint32_t* cells, const uint8_t* cover, int layer, int prio, int xlo, int xhi) {
  uint32_t tag = kTaken | uint32_t(layer) << 16;
  int n = 0;
  if (prio < 0) {
    for (int x = xlo; x < xhi; ++x) {
      uint32_t c = cells[x];
      uint32_t take = uint32_t(res[x] == 0) & uint32_t(cover[x] == 0) & uint32_t(c != 0);
      res[x] |= (tag | (c & 0xFFFF)) & (0u - take);
      n += int(take);
    }
    return n;
  }
  uint32_t want = 2u | uint32_t(prio);
  for (int x = xlo; x < xhi; ++x) {
    uint32_t c = cells[x];
    uint32_t take = uint32_t(res[x] == 0) & uint32_t(cover[x] == 0) & uint32_t((c >> 16) == want);
    res[x] |= (tag | (c & 0xFFFF)) & (0u - take);
    n += int(take);
  }
  return n;
}

// Sprite cells: the sprite line's priority key (4 * priority + 2 where a
// sprite shows) in bits 20-23 above the resolved pixel it gives. Returns the
// keys present, one bit each, so that absent priorities cost nothing.
uint32_t fill_obj(const Ppu* ppu, int xlo, int xhi, uint32_t* dst) {
  bool extra = ppu->extraObjects && ppu->extraObjectCount;
  uint32_t keys = 0;
  for (int x = xlo; x < xhi; ++x) {
    uint16_t w = ppu->objLine[kPpuLineOrigin + x];
    int idx = w & 0xFF;
    uint16_t ec = ppu->extraObjColor[kPpuLineOrigin + x];
    uint16_t colour = (extra && (ec & 0x8000)) ? uint16_t(ec & 0x7FFF) : ppu->cgram[idx];
    dst[x] = uint32_t(w >> 12) << 20 | kTaken | uint32_t(idx < 192 ? 6 : 4) << 16 | colour;
    keys |= 1u << (w >> 12);
  }
  return keys;
}

int take_obj(uint32_t* res, const uint32_t* obj, const uint8_t* cover, int prio, int xlo, int xhi) {
  uint32_t want = uint32_t(4 * prio + 2);
  int n = 0;
  for (int x = xlo; x < xhi; ++x) {
    uint32_t c = obj[x];
    uint32_t take = uint32_t(res[x] == 0) & uint32_t(cover[x] == 0) & uint32_t((c >> 20) == want);
    res[x] |= (c & 0xFFFFF) & (0u - take);
    n += int(take);
  }
  return n;
}

// Output words of the 15-bit colours at the line's brightness: red and
// green by one table, blue by another, made from the brightness table's 32
// steps and kept per thread until those steps change. `level` is the
// brightness whose steps they are (-1 for none): eight columns at a time
// can then compute the words instead.
struct BrightLut {
  uint8_t steps[32];
  bool valid = false;
  int level = -1;
  uint32_t rg[1024];
  uint32_t b[32];
  // Bits 0-14 of w are the colour.
  uint32_t word(uint32_t w) const { return rg[w & 0x3FF] | b[(w >> 10) & 31]; }
};
thread_local BrightLut t_bright_lut;

const BrightLut& bright_lut(const uint8_t* bt) {
  BrightLut& L = t_bright_lut;
  if (L.valid && std::memcmp(L.steps, bt, 32) == 0) return L;
  std::memcpy(L.steps, bt, 32);
  for (int c = 0; c < 1024; ++c) L.rg[c] = uint32_t(bt[c & 31]) << 16 | uint32_t(bt[c >> 5]) << 8;
  for (int c = 0; c < 32; ++c) L.b[c] = bt[c];
  L.level = -1;
  for (int level = 15; level >= 0 && L.level < 0; --level) {
    bool same = true;
    for (int c = 0; c < 32 && same; ++c) same = bt[c] == ppu_brightness_step(c, level);
    if (same) L.level = level;
  }
  L.valid = true;
  return L;
}

// Output words of the resolved pixels of columns [x, xhi), columns nobody
// took showing the backdrop, at brightness `level`, eight at a time.
// Returns the first column left.
template <bool kFull>
int plain_words8(const uint32_t* res, uint32_t backdrop, int level, int x, int xhi, uint32_t* o) {
  const __m128i bd = _mm_set1_epi32(int(backdrop)), zero = _mm_setzero_si128();
  const __m128i colour = _mm_set1_epi32(0x7FFF), c31 = _mm_set1_epi16(31), twoB = _mm_set1_epi16(int16_t(2 * level));
  for (; x + 8 <= xhi; x += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + x + 4));
    a = _mm_and_si128(_mm_or_si128(a, _mm_and_si128(bd, _mm_cmpeq_epi32(a, zero))), colour);
    b = _mm_and_si128(_mm_or_si128(b, _mm_and_si128(bd, _mm_cmpeq_epi32(b, zero))), colour);
    __m128i c = _mm_packs_epi32(a, b);
    ppu_store8<kFull>(o + x, _mm_and_si128(c, c31), _mm_and_si128(_mm_srli_epi16(c, 5), c31),
                      _mm_and_si128(_mm_srli_epi16(c, 10), c31), twoB);
  }
  return x;
}

// What colour math on the line reads besides the two screens.
struct MathRules {
  uint32_t backdrop;
  uint16_t fixed;
  bool clipT[2], allowT[2];  // by the colour window's answer
  uint32_t mathLayers;
  bool standInAlways, halve;
  int level;
};

// Output words of columns [x, xhi) through clip and colour math, eight at a
// time by the steps of the column loop in ppu_draw_whole_line_legacy.
// Returns the first column left.
template <bool kFull, bool kSubtract, bool kSubLine>
int math_words8(const MathRules& k, const uint32_t* mainRes, const uint32_t* subRes, const uint8_t* inside, int x,
                int xhi, uint32_t* o) {
  const __m128i zero = _mm_setzero_si128(), bd = _mm_set1_epi32(int(k.backdrop));
  const __m128i colour = _mm_set1_epi32(0x7FFF), seven = _mm_set1_epi32(7), c31 = _mm_set1_epi16(31);
  const __m128i twoB = _mm_set1_epi16(int16_t(2 * k.level)), fixed = _mm_set1_epi16(int16_t(k.fixed));
  auto all = [](bool b) { return _mm_set1_epi16(int16_t(b ? -1 : 0)); };
  const __m128i clip0 = all(k.clipT[0]), clip1 = all(k.clipT[1]);
  const __m128i allow0 = all(k.allowT[0]), allow1 = all(k.allowT[1]);
  const __m128i halve = all(k.halve), standInAlways = all(k.standInAlways);
  __m128i ids[6];  // layer ids that take math; 0x7F stands for none
  for (int i = 0; i < 6; ++i) ids[i] = _mm_set1_epi16(int16_t(((k.mathLayers >> i) & 1) ? i : 0x7F));
  auto pick = [](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  for (; x + 8 <= xhi; x += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mainRes + x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mainRes + x + 4));
    a = _mm_or_si128(a, _mm_and_si128(bd, _mm_cmpeq_epi32(a, zero)));
    b = _mm_or_si128(b, _mm_and_si128(bd, _mm_cmpeq_epi32(b, zero)));
    __m128i c = _mm_packs_epi32(_mm_and_si128(a, colour), _mm_and_si128(b, colour));
    __m128i layer =
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), seven), _mm_and_si128(_mm_srli_epi32(b, 16), seven));
    __m128i in8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(inside + x));
    __m128i in = _mm_cmpgt_epi16(_mm_unpacklo_epi8(in8, zero), zero);  // inside the colour window
    __m128i clip = pick(in, clip1, clip0);
    __m128i math = _mm_cmpeq_epi16(layer, ids[0]);
    for (int i = 1; i < 6; ++i) math = _mm_or_si128(math, _mm_cmpeq_epi16(layer, ids[i]));
    math = _mm_and_si128(math, pick(in, allow1, allow0));
    __m128i op = fixed, standIn = standInAlways;
    if (kSubLine) {
      __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subRes + x));
      __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subRes + x + 4));
      standIn = _mm_packs_epi32(_mm_cmpeq_epi32(s0, zero), _mm_cmpeq_epi32(s1, zero));  // the sub screen's backdrop
      op = pick(standIn, fixed, _mm_packs_epi32(_mm_and_si128(s0, colour), _mm_and_si128(s1, colour)));
    }
    __m128i hm = _mm_andnot_si128(standIn, _mm_andnot_si128(clip, halve));
    auto channel = [&](int shift) {
      __m128i m = _mm_andnot_si128(clip, _mm_and_si128(_mm_srli_epi16(c, shift), c31));
      __m128i p = _mm_and_si128(_mm_srli_epi16(op, shift), c31);
      __m128i d = kSubtract ? _mm_sub_epi16(m, p) : _mm_add_epi16(m, p);
      d = pick(hm, _mm_srai_epi16(d, 1), d);
      d = _mm_min_epi16(_mm_max_epi16(d, zero), c31);
      return pick(math, d, m);
    };
    ppu_store8<kFull>(o + x, channel(0), channel(5), channel(10), twoB);
  }
  return x;
}

// math_words8 made for the line's operation and operand.
template <bool kFull>
int math_words8_for(const MathRules& k, bool subtract, bool subLine, const uint32_t* mainRes,
                    const uint32_t* subRes, const uint8_t* inside, int x, int xhi, uint32_t* o) {
  if (subtract) {
    return subLine ? math_words8<kFull, true, true>(k, mainRes, subRes, inside, x, xhi, o)
                   : math_words8<kFull, true, false>(k, mainRes, subRes, inside, x, xhi, o);
  }
  return subLine ? math_words8<kFull, false, true>(k, mainRes, subRes, inside, x, xhi, o)
                 : math_words8<kFull, false, false>(k, mainRes, subRes, inside, x, xhi, o);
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
  if (xhi < xlo) xhi = xlo;  // nothing to draw (the scratch fills take a length)
  if (ppu->inidisp & 0x80) {
    for (int x = xlo; x < xhi; ++x) out[origin + x] = 0;
    return;
  }
  LineState ls{};
  ls.line = line;
  ls.mode = ppu->bgmode & 7;
  ls.xlo = xlo;
  ls.xhi = xhi;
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
  uint8_t cgwsel = ppu->cgwsel, cgadsub = ppu->cgadsub;
  int clipSel = (cgwsel >> 6) & 3, mathSel = (cgwsel >> 4) & 3;
  // The sub screen is only looked at for colour math on a non-hires line.
  bool subUsed = (cgwsel & 2) && !ls.hires && !(ppu->setini & 8) && (cgadsub & 0x3F);
  bool colourWindow = clipSel == 1 || clipSel == 2 || mathSel == 1 || mathSel == 2;
  // Math permission by the colour window's answer, and the layers that take
  // it: BG1-4, sprites of palettes 4-7, backdrop.
  const bool allowT[2] = {mathSel == 0 || mathSel == 2, mathSel == 0 || mathSel == 1};
  const uint32_t mathLayers = cgadsub & 0x3F;
  const uint32_t backdrop = kTaken | 5u << 16 | ppu->cgram[0];
  // Whether resolved pixel m (the backdrop for a column no entry took) takes
  // colour math, by the colour window's answer `in` at its column.
  auto takesMath = [&](uint32_t m, int in) { return allowT[in] && ((mathLayers >> ((m >> 16) & 7)) & 1); };

  // Columns shifted so that index x is column x.
  LineScratch& sc = t_line;
  const uint8_t* noCover = kNoCover + kPpuLineOrigin;
  uint8_t* codes = sc.codes + kPpuLineOrigin;
  bool codesDone = false;
  uint8_t* cover[6];
  for (int n = 0; n < 6; ++n) cover[n] = sc.cover[n] + kPpuLineOrigin;
  bool coverDone[6] = {};
  auto covered = [&](int n) -> const uint8_t* {
    if (!coverDone[n]) {
      if (!codesDone) window_codes(ppu, xlo, xhi, codes);
      codesDone = true;
      window_line(ppu, n, xlo, xhi, codes, cover[n]);
      coverDone[n] = true;
    }
    return cover[n];
  };
  // Outside widescreen anchor bands a layer looks the same to both lists:
  // its cells are filled once per line.
  uint16_t* texels = sc.texels + kPpuLineOrigin;
  bool texelsDone = false;
  bool cellsDone[2][4] = {};
  uint32_t cellPrios[2][4] = {};
  auto cells = [&](int layer, bool windowed, uint32_t* prios) -> const uint32_t* {
    int k = (ppu->wsExtraLeft || ppu->wsExtraRight) ? int(windowed) : 0;
    uint32_t* dst = sc.cells[k][layer] + 8 + kPpuLineOrigin;
    if (!cellsDone[k][layer]) {
      if (ls.mode == 7 && !texelsDone) {
        // The line renderer's mode-7 span, transparent columns left at 0.
        std::memset(texels + xlo, 0, size_t(xhi - xlo) * sizeof *texels);
        ppu_m7_run(ppu, texels, ppu->m7StartX, ppu->m7StartY, xlo, xhi);
      }
      texelsDone = ls.mode == 7;
      cellPrios[k][layer] =
          ls.mode == 7 ? fill_m7(ppu, ls, layer, texels, dst) : fill_bg(ppu, ls, layer, windowed, dst);
      cellsDone[k][layer] = true;
    }
    *prios = cellPrios[k][layer];
    return dst;
  };
  uint32_t* obj = sc.obj + kPpuLineOrigin;
  bool objDone = false;
  uint32_t objKeys = 0;

  uint32_t* res[2] = {sc.screen[0] + kPpuLineOrigin, sc.screen[1] + kPpuLineOrigin};
  const Row& row = kRows[ls.row];
  bool noMathColumn = false;
  for (int s = 0; s < (subUsed ? 2 : 1); ++s) {
    if (s == 1) {
      // The sub screen is read only by columns of the main one that take
      // colour math: without any it is not drawn.
      const uint8_t* in = colourWindow ? covered(5) : noCover;
      bool need = false;
      for (int x = xlo; x < xhi && !need; ++x) need = takesMath(res[0][x] ? res[0][x] : backdrop, in[x]);
      if (!need) {
        subUsed = false;
        noMathColumn = true;
        break;
      }
    }
    std::memset(res[s] + xlo, 0, size_t(xhi - xlo) * 4);
    int left = xhi - xlo;  // columns no entry has taken yet
    uint8_t on = (s ? ppu->ts : ppu->tm) & ppu_layer_mask(), win = s ? ppu->tsw : ppu->tmw;
    for (int i = 0; i < row.n && left > 0; ++i) {
      const Entry& e = row.e[i];
      if (e.layer == 4 && !ppu->lineHasObjects) continue;
      uint8_t bit = uint8_t(1u << e.layer);
      if (!(on & bit)) continue;
      bool windowed = win & bit;
      const uint8_t* cv = windowed ? covered(e.layer) : noCover;
      if (e.layer == 4) {
        if (!objDone) objKeys = fill_obj(ppu, xlo, xhi, obj);
        objDone = true;
        if (objKeys & (1u << (4 * e.prio + 2))) left -= take_obj(res[s], obj, cv, e.prio, xlo, xhi);
      } else {
        uint32_t prios;
        const uint32_t* c = cells(e.layer, windowed, &prios);
        if (e.prio < 0 ? prios != 0 : (prios >> e.prio) & 1) left -= take_bg(res[s], c, cv, e.layer, e.prio, xlo, xhi);
      }
    }
  }
  const uint8_t* inside = colourWindow ? covered(5) : noCover;

  // Per column only the colour window's answer varies: clip and math
  // permission are looked up by it.
  const BrightLut& lut = bright_lut(ppu->brightnessTable);
  const bool clipT[2] = {clipSel == 3 || clipSel == 1, clipSel == 3 || clipSel == 2};
  const uint16_t fixed = ppu->fixedColor;
  const bool standInAlways = !subUsed && (cgwsel & 2), subtract = cgadsub & 0x80, halve = cgadsub & 0x40;
  const uint32_t* mainRes = res[0];
  const uint32_t* subRes = res[1];
  uint32_t* o = out + origin;
  // Without a colour window every column sees the answer of "outside".
  const bool anyClip = clipT[0] || (colourWindow && clipT[1]);
  const bool anyMath = !noMathColumn && mathLayers && (allowT[0] || (colourWindow && allowT[1]));
  if (!anyClip && !anyMath) {
    int x = xlo;
    if (lut.level == 15) x = plain_words8<true>(mainRes, backdrop, 15, x, xhi, o);
    else if (lut.level >= 0) x = plain_words8<false>(mainRes, backdrop, lut.level, x, xhi, o);
    // Without a branch: text over the backdrop would mispredict it often.
    for (; x < xhi; ++x) {
      uint32_t m = mainRes[x];
      o[x] = lut.word(m | (backdrop & (0u - uint32_t(m == 0))));
    }
    return;
  }
  int x = xlo;
  if (lut.level >= 0) {
    const MathRules k{backdrop, fixed, {clipT[0], clipT[1]}, {allowT[0], allowT[1]}, mathLayers, standInAlways, halve,
                      lut.level};
    x = lut.level == 15 ? math_words8_for<true>(k, subtract, subUsed, mainRes, subRes, inside, x, xhi, o)
                        : math_words8_for<false>(k, subtract, subUsed, mainRes, subRes, inside, x, xhi, o);
  }
  for (; x < xhi; ++x) {
    uint32_t m = mainRes[x] ? mainRes[x] : backdrop;
    int in = inside[x];
    bool clipped = clipT[in];
    if (!takesMath(m, in)) {
      o[x] = clipped ? lut.word(0) : lut.word(m);
      continue;
    }
    int r = m & 31, g = (m >> 5) & 31, b = (m >> 10) & 31;
    if (clipped) r = g = b = 0;
    uint16_t op = fixed;
    bool standIn = standInAlways;
    if (subUsed) {
      uint32_t s = subRes[x];
      if (!s) standIn = true;  // the sub screen's backdrop
      else op = uint16_t(s);
    }
    int orr = op & 31, og = (op >> 5) & 31, ob = (op >> 10) & 31;
    if (subtract) {
      r -= orr;
      g -= og;
      b -= ob;
    } else {
      r += orr;
      g += og;
      b += ob;
    }
    if (halve && !clipped && !standIn) {
      r >>= 1;
      g >>= 1;
      b >>= 1;
    }
    r = r < 0 ? 0 : (r > 31 ? 31 : r);
    g = g < 0 ? 0 : (g > 31 ? 31 : g);
    b = b < 0 ? 0 : (b > 31 ? 31 : b);
    o[x] = lut.word(uint32_t(r | g << 5 | b << 10));
  }
}
