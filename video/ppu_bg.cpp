// Background layers of modes 0-3 and plain mode 7, drawn into
// priority-encoded line buffers (the larger word is in front).
#include <cstring>

#include <emmintrin.h>

#include "video/ppu.h"
#include "video/ppu_internal.h"
#include "video/ws_shadow_internal.h"

namespace {

constexpr PpuPlaneTables make_planes() {
  PpuPlaneTables t{};
  for (int b = 0; b < 256; ++b) {
    uint64_t f = 0, r = 0;
    for (int i = 0; i < 8; ++i) {
      f |= uint64_t((b >> (7 - i)) & 1) << (8 * i);
      r |= uint64_t((b >> i) & 1) << (8 * i);
    }
    t.fwd[b] = f;
    t.rev[b] = r;
  }
  return t;
}

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }
inline int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

inline uint32_t char_base(const Ppu* ppu, int layer) {
  uint8_t b = layer < 2 ? ppu->bg12TileBase : ppu->bg34TileBase;
  return uint32_t((layer & 1) ? b >> 4 : b & 15) << 12;
}

// VRAM word address of the tilemap entry covering layer pixel (h, v).
inline uint32_t map_addr(uint8_t sb, int h, int v, bool big) {
  uint32_t base = uint32_t(sb & 0xFC) << 8;
  int sh = big ? 4 : 3;
  int col = (h >> sh) & 63;
  int row = (v >> sh) & 63;
  uint32_t a = base + uint32_t(row & 31) * 32 + uint32_t(col & 31);
  if ((col & 32) && (sb & 1)) a += 1024;
  if ((row & 32) && (sb & 2)) a += (sb & 1) ? 2048 : 1024;
  return a & 0x7FFF;
}

// Eight pixels (byte i = pixel i, left to right) of one tile row whose
// first bit-plane word is at VRAM word a; P spreads a plane byte over the
// eight pixel bytes, reversed for a flipped tile.
template <int BPP>
inline uint64_t decode_row(const uint16_t* vram, const uint64_t* P, uint32_t a) {
  uint16_t w0 = vram[a & 0x7FFF];
  uint64_t px = P[w0 & 0xFF] | P[w0 >> 8] << 1;
  if (BPP >= 4) {
    uint16_t w1 = vram[(a + 8) & 0x7FFF];
    px |= P[w1 & 0xFF] << 2 | P[w1 >> 8] << 3;
  }
  if (BPP == 8) {
    uint16_t w2 = vram[(a + 16) & 0x7FFF], w3 = vram[(a + 24) & 0x7FFF];
    px |= P[w2 & 0xFF] << 4 | P[w2 >> 8] << 5 | P[w3 & 0xFF] << 6 | P[w3 >> 8] << 7;
  }
  return px;
}

// Eight pixels (byte i = pixel i, left to right) of the 8-pixel group that
// starts at layer column h (a multiple of 8), for tilemap entry e.
template <int BPP>
inline uint64_t decode_group(const uint16_t* vram, uint32_t charBase, uint16_t e, int h, int v, bool big) {
  int row, t = e & 0x3FF;
  bool hflip = e & 0x4000;
  if (big) {
    int r = v & 15;
    if (e & 0x8000) r = 15 - r;
    int half = ((h >> 3) & 1) ^ (hflip ? 1 : 0);
    t = (t + half + ((r >> 3) << 4)) & 0x3FF;
    row = r & 7;
  } else {
    row = (e & 0x8000) ? 7 - (v & 7) : (v & 7);
  }
  return decode_row<BPP>(vram, hflip ? kPpuPlanes.rev : kPpuPlanes.fwd, charBase + uint32_t(t) * (BPP * 4) + uint32_t(row));
}

constexpr int pal_mul(int bpp) { return bpp == 2 ? 4 : (bpp == 4 ? 16 : 0); }

// Enhancer clip: pixels outside [lo, hi) of the layer's own columns (or of the
// screen) are left to the line enhancer.
struct EnhancerClip {
  bool on;
  bool layerColumns;
  int lo, hi;
};

// Plain tiles of screen span [x0, x1), layer column = x + s, with neither the
// world-tile shadow nor the enhancer clip: whole tiles merge eight lanes at
// once, a partial tile at either end pixel by pixel. Per span, tables give
// each tilemap entry's priority value (bits 10-13) and, by its flip bits,
// the row inside the tile and the bit-plane table.
// With SHADOW, the world-tile shadow answers for the tiles that do not lie
// wholly on screen (for every tile when its provider owns the screen).
template <int BPP, bool BIG, bool SHADOW = false>
void draw_span_plain(const Ppu* ppu, uint16_t* dst, int layer, int v, int x0, int x1, int s, uint16_t zhi,
                     uint16_t zlo) {
  const uint16_t* vram = ppu_vram(ppu);
  const int hs = ppu->bgHScroll[layer];
  const bool owned = SHADOW && WsShadowOwnsScreen(layer);
  const WsShadowRow shadowRow = SHADOW ? ws_shadow_row(layer, v) : WsShadowRow();
  const uint32_t cb = char_base(ppu, layer);
  const uint8_t sb = ppu->bgScreenBase[layer];
  uint16_t* d = dst + kPpuLineOrigin;
  const int h = ppu->bgHScroll[layer] + x0 + s;
  const int delta = (h & ~7) - (x0 - (h & 7));  // layer column of a group minus its screen column
  uint32_t mapRow[2];
  mapRow[0] = map_addr(sb, 0, v, BIG);
  mapRow[1] = (sb & 1) ? ((mapRow[0] + 1024) & 0x7FFF) : mapRow[0];
  constexpr int sh = BIG ? 4 : 3;
  // Priority values by entry bits 10-13, in every lane; the value a 2-bit
  // tile is skipped at leaves out the palette offset.
  __m128i zTab[16];
  for (int i = 0; i < 16; ++i) zTab[i] = _mm_set1_epi16(int16_t(((i & 8) ? zhi : zlo) + (i & 7) * pal_mul(BPP)));
  const __m128i zcTab[2] = {_mm_set1_epi16(int16_t(zlo)), _mm_set1_epi16(int16_t(zhi))};
  // Row inside the tile (plus its 8x8 tile offset for 16x16 tiles) by the
  // entry's flip bits, and the bit-plane table by its horizontal flip.
  uint32_t rowOf[4];
  for (int f = 0; f < 4; ++f) {
    int r = BIG ? ((f & 2) ? 15 - (v & 15) : (v & 15)) : ((f & 2) ? 7 - (v & 7) : (v & 7));
    rowOf[f] = uint32_t(r & 7) | uint32_t((r >> 3) << 4) << 8;
  }
  const uint64_t* const planesOf[2] = {kPpuPlanes.fwd, kPpuPlanes.rev};

  // Tile row of the group at screen column tx: entry, VRAM address.
  auto fetch = [&](int tx, uint32_t* a) -> uint32_t {
    int th = tx + delta;
    int col = (th >> sh) & 63;
    uint32_t ma = mapRow[col >> 5] + uint32_t(col & 31);
    uint32_t e = vram[ma];
    if (SHADOW && (owned || tx < 0 || tx + 8 > 256)) {
      uint16_t w;
      int x = imax(tx, x0);
      e = ws_shadow_row_tile(shadowRow, x, &w) ? w : WsShadowTile(layer, x, v, hs, ma, uint16_t(e));
    }
    uint32_t f = e >> 14, rf = rowOf[f];
    uint32_t t = e & 0x3FF;
    if (BIG) t = (t + (uint32_t((th >> 3) & 1) ^ (f & 1)) + (rf >> 8)) & 0x3FF;
    *a = cb + t * (BPP * 4) + (rf & 7);
    return e;
  };
  auto decode = [&](uint32_t e, uint32_t a) {
    return decode_row<BPP>(vram, planesOf[(e >> 14) & 1], a);
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i laneIdx = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  // Tile whose columns [a0, b0) lie in the span: the whole-tile merge with
  // the lanes outside left as they are.
  auto partial = [&](int tx) {
    uint32_t a, e = fetch(tx, &a);
    int a0 = imax(tx, x0), b0 = imin(tx + 8, x1);
    if (tx + kPpuLineOrigin < 0 || tx + 8 + kPpuLineOrigin > kPpuLineWidth) {
      uint16_t z = uint16_t(_mm_cvtsi128_si32(zTab[(e >> 10) & 15]));
      uint16_t zc = BPP == 2 ? ((e & 0x2000) ? zhi : zlo) : z;
      bool covered = true;
      for (int x = a0; x < b0; ++x) covered &= d[x] >= zc;
      if (covered) return;
      uint64_t px = decode(e, a);
      for (int x = a0; x < b0; ++x) {
        uint16_t p = uint16_t((px >> (8 * (x - tx))) & 0xFF);
        if (p && d[x] < z) d[x] = uint16_t(z + p);
      }
      return;
    }
    __m128i outside = _mm_or_si128(_mm_cmplt_epi16(laneIdx, _mm_set1_epi16(int16_t(a0 - tx))),
                                   _mm_cmpgt_epi16(laneIdx, _mm_set1_epi16(int16_t(b0 - tx - 1))));
    const __m128i zv = zTab[(e >> 10) & 15];
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + tx));
    __m128i ge = _mm_cmpeq_epi16(_mm_subs_epu16(BPP == 2 ? zcTab[(e >> 13) & 1] : zv, dv), zero);
    if (_mm_movemask_epi8(_mm_or_si128(ge, outside)) == 0xFFFF) return;
    uint64_t px = decode(e, a);
    if (BPP == 2) ge = _mm_cmpeq_epi16(_mm_subs_epu16(zv, dv), zero);
    __m128i pv = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(px)), zero);
    __m128i old = _mm_or_si128(_mm_or_si128(ge, outside), _mm_cmpeq_epi16(pv, zero));
    dv = _mm_or_si128(_mm_and_si128(old, dv), _mm_andnot_si128(old, _mm_add_epi16(pv, zv)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + tx), dv);
  };

  int tx = x0 - (h & 7);
  if (tx < x0) {
    partial(tx);
    tx += 8;
  }
  for (; tx + 8 <= x1; tx += 8) {
    uint32_t a, e = fetch(tx, &a);
    const __m128i zv = zTab[(e >> 10) & 15];
    // Unsigned d >= the skip value in every lane: the tile is covered.
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + tx));
    __m128i ge = _mm_cmpeq_epi16(_mm_subs_epu16(BPP == 2 ? zcTab[(e >> 13) & 1] : zv, dv), zero);
    if (_mm_movemask_epi8(ge) == 0xFFFF) continue;
    uint64_t px = decode(e, a);
    if (!px) continue;
    if (BPP == 2) ge = _mm_cmpeq_epi16(_mm_subs_epu16(zv, dv), zero);
    __m128i pv = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(px)), zero);
    __m128i old = _mm_or_si128(ge, _mm_cmpeq_epi16(pv, zero));
    dv = _mm_or_si128(_mm_and_si128(old, dv), _mm_andnot_si128(old, _mm_add_epi16(pv, zv)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + tx), dv);
  }
  if (tx < x1) partial(tx);
}

// Tiles of screen span [x0, x1) one at a time, with the world-tile shadow
// and the enhancer clip.
template <int BPP>
void draw_span_tiles(Ppu* ppu, uint16_t* dst, int layer, int v, int x0, int x1, int s, uint16_t zhi, uint16_t zlo,
                     bool big, bool shadow, const EnhancerClip& clip) {
  const uint16_t* vram = ppu_vram(ppu);
  uint32_t cb = char_base(ppu, layer);
  uint8_t sb = ppu->bgScreenBase[layer];
  uint16_t* d = dst + kPpuLineOrigin;
  int hs = ppu->bgHScroll[layer];
  int h = hs + x0 + s;
  int tx = x0 - (h & 7);
  int th = h & ~7;
  // The map row is fixed for the span: the left and right map of that row.
  uint32_t rowL = map_addr(sb, 0, v, big);
  uint32_t rowR = (sb & 1) ? ((rowL + 1024) & 0x7FFF) : rowL;
  const int sh = big ? 4 : 3;
  for (; tx < x1; tx += 8, th += 8) {
    int col = (th >> sh) & 63;
    uint32_t ma = ((col & 32) ? rowR : rowL) + uint32_t(col & 31);
    uint16_t e = vram[ma];
    int a = imax(tx, x0), b = imin(tx + 8, x1);
    if (shadow) e = WsShadowTile(layer, a, v, hs, ma, e);
    uint16_t zb = (e & 0x2000) ? zhi : zlo;
    uint16_t z = uint16_t(zb + ((e >> 10) & 7) * pal_mul(BPP));
    uint16_t zc = BPP == 2 ? zb : z;
    if (!clip.on && a == tx && b == tx + 8) {
      // Whole tile: eight lanes at once.
      const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
      __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + tx));
      __m128i db = _mm_xor_si128(dv, bias);
      if (!_mm_movemask_epi8(_mm_cmplt_epi16(db, _mm_set1_epi16(int16_t(zc ^ 0x8000))))) continue;
      uint64_t px = decode_group<BPP>(vram, cb, e, th, v, big);
      if (!px) continue;
      __m128i pv = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(px)), _mm_setzero_si128());
      __m128i m = _mm_and_si128(_mm_cmplt_epi16(db, _mm_set1_epi16(int16_t(z ^ 0x8000))),
                                _mm_cmpgt_epi16(pv, _mm_setzero_si128()));
      __m128i nv = _mm_add_epi16(pv, _mm_set1_epi16(int16_t(z)));
      dv = _mm_or_si128(_mm_and_si128(m, nv), _mm_andnot_si128(m, dv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + tx), dv);
      continue;
    }
    bool covered = true;
    for (int x = a; x < b; ++x) covered &= d[x] >= zc;
    if (covered) continue;
    uint64_t px = decode_group<BPP>(vram, cb, e, th, v, big);
    if (!px) continue;
    for (int x = a; x < b; ++x) {
      uint16_t p = uint16_t((px >> (8 * (x - tx))) & 0xFF);
      if (!p || d[x] >= z) continue;
      if (clip.on) {
        if (!ppu->lineEnhancer) continue;
        int c = clip.layerColumns ? x + s : x;
        if (c < clip.lo || c >= clip.hi) continue;
      }
      d[x] = uint16_t(z + p);
    }
  }
}

// Draws the tiles of screen span [x0, x1), layer column = x + s.
template <int BPP>
void draw_span(Ppu* ppu, uint16_t* dst, int layer, int v, int x0, int x1, int s, uint16_t zhi, uint16_t zlo,
               bool big, bool shadow, const EnhancerClip& clip) {
  if (!clip.on) {
    if (big) draw_span_plain<BPP, true>(ppu, dst, layer, v, x0, x1, s, zhi, zlo);
    else if (shadow) draw_span_plain<BPP, false, true>(ppu, dst, layer, v, x0, x1, s, zhi, zlo);
    else draw_span_plain<BPP, false>(ppu, dst, layer, v, x0, x1, s, zhi, zlo);
    return;
  }
  draw_span_tiles<BPP>(ppu, dst, layer, v, x0, x1, s, zhi, zlo, big, shadow, clip);
}

// One pixel of a layer at layer column h, line v: index with palette offset
// (0 transparent) and the entry's priority bit in *prio.
template <int BPP>
inline int fetch_pixel(const Ppu* ppu, int layer, int h, int v, bool big, bool* prio, int* palOff) {
  const uint16_t* vram = ppu_vram(ppu);
  uint16_t e = vram[map_addr(ppu->bgScreenBase[layer], h, v, big)];
  uint64_t px = decode_group<BPP>(vram, char_base(ppu, layer), e, h & ~7, v, big);
  *prio = (e & 0x2000) != 0;
  *palOff = ((e >> 10) & 7) * pal_mul(BPP);
  return int((px >> (8 * (h & 7))) & 0xFF);
}

// Mosaic: runs of the mosaic size aligned on column 0, each showing the pixel
// of its block's first column. This is the hardware's order: mosaic is applied
// to the layer before the window cuts the line, so a span that starts inside
// a block (at a window edge or a margin boundary) still shows the block's
// pixel, not the pixel at the span's own first column.
//
// With the world-tile shadow, 8x8 layers ask it for every run; 16x16 layers
// ask it for margin columns only, and take the position inside the tile from
// world coordinates, as the world's tiles are aligned to the world.
template <int BPP>
void draw_span_mosaic(Ppu* ppu, uint16_t* dst, int layer, int y, int x0, int x1, uint16_t zhi, uint16_t zlo,
                      bool big, bool mosaicOn, bool shadow, const EnhancerClip& clip) {
  uint16_t* d = dst + kPpuLineOrigin;
  const uint16_t* vram = ppu_vram(ppu);
  const uint32_t cb = char_base(ppu, layer);
  const uint8_t sb = ppu->bgScreenBase[layer];
  int size = mosaicOn ? (ppu->mosaic >> 4) + 1 : 1;
  int v = (mosaicOn ? ppu_mosaic_line(ppu, y) : y) + ppu->bgVScroll[layer];
  int hs = ppu->bgHScroll[layer];
  // The world row inside a 16x16 tile, and the last shadow answer.
  int worldRow = -1;
  uint32_t lastMa = ~0u;
  int lastCell = 0, lastSide = 0;
  uint16_t lastEntry = 0;
  if (shadow && big) {
    int wy = WsShadowPresentWorldY(layer) + ((v - WsShadowScrollY(layer)) & 1023);
    worldRow = wy >= 0 ? (wy & 15) : (v & 15);
  }
  int x = x0;
  while (x < x1) {
    int bx = x - floor_mod(x, size);
    int end = imin(bx + size, x1);
    int h = bx + hs, tv = v;
    uint32_t ma = map_addr(sb, h, v, big);
    uint16_t e = vram[ma];
    if (shadow && !big) {
      e = WsShadowTile(layer, bx, v, hs, ma, e);
    } else if (shadow && (bx < 0 || bx >= 256)) {
      int wx = bx + WsShadowWorldX(layer);
      int cell = wx >> 4, side = bx < 0;
      if (ma != lastMa || cell != lastCell || side != lastSide) {
        lastEntry = WsShadowTile(layer, bx, v, hs, ma, e);
        lastMa = ma;
        lastCell = cell;
        lastSide = side;
      }
      e = lastEntry;
      h = wx >= 0 ? (wx & 15) : (h & 15);
      tv = worldRow;
    }
    uint64_t px = decode_group<BPP>(vram, cb, e, h & ~7, tv, big);
    int p = int((px >> (8 * (h & 7))) & 0xFF);
    if (p) {
      uint16_t zb = (e & 0x2000) ? zhi : zlo;
      uint16_t w = uint16_t(zb + ((e >> 10) & 7) * pal_mul(BPP) + p);
      for (int c = x; c < end; ++c) {
        if (d[c] >= zb) continue;
        if (clip.on) {
          if (!ppu->lineEnhancer) continue;
          if (c < clip.lo || c >= clip.hi) continue;
        }
        d[c] = w;
      }
    }
    x = end;
  }
}

bool layer_enabled(const Ppu* ppu, int layer, int sub) {
  uint8_t en = uint8_t((sub ? ppu->ts : ppu->tm) & ppu_layer_mask());
  return (en >> layer) & 1;
}

void layer_spans(const Ppu* ppu, int layer, int y, int sub, PpuWindows* win) {
  if (((sub ? ppu->tsw : ppu->tmw) >> layer) & 1)
    PpuWindows_CalcWithExtra(win, ppu, layer, y, ppu->wsExtraLeft, ppu->wsExtraRight);
  else
    PpuWindows_Clear(win, ppu, layer, y);
}

bool all_masked(const PpuWindows& w) { return w.count == 0 || w.mask == uint8_t((1u << w.count) - 1); }

EnhancerClip enhancer_clip(const Ppu* ppu, int layer) {
  EnhancerClip c{false, false, 0, 256};
  bool inset = layer < 4 && (ppu->viewportInsetLeft[layer] || ppu->viewportInsetRight[layer]);
  if (!((ppu->lineEnhancer && layer == 0) || (layer == 1 && inset))) return c;
  c.on = true;
  if (inset) {
    c.layerColumns = true;
    c.lo = ppu->viewportInsetLeft[layer];
    c.hi = 256 - ppu->viewportInsetRight[layer];
  } else if (layer == 1) {
    c.lo = -100000;
    c.hi = 100000;
  }
  return c;
}

bool shadow_on(int layer) { return s_detached_line_depth == 0 && layer < 2 && WsShadowLayerActive(layer) != 0; }

// BG3 HUD split: five spans that move the status bar to the view edges.
bool apply_hud_split(const Ppu* ppu, int y, PpuWindows* win, int16_t* shifts) {
  int F = ppu->wsHudSplitFirst, E = ppu->wsHudSplitEnd;
  int c = ppu->wsExtraSpace, l = ppu->wsViewLeft, r = ppu->wsViewRight;
  int e[6] = {-l, F - l, F + c - l, E + c - l, E + r, 256 + r};
  for (int i = 0; i < 5; ++i)
    if (e[i] > e[i + 1]) return false;
  for (int i = 0; i < 6; ++i) win->edges[i] = int16_t(e[i]);
  win->count = 5;
  win->mask = 0x0A;
  int16_t sh[5] = {int16_t(l), 0, int16_t(l - c), 0, int16_t(-r)};
  memcpy(shifts, sh, sizeof sh);
  return true;
}

}  // namespace

const PpuPlaneTables kPpuPlanes = make_planes();

// ---- Plain, mosaic and 16x16 members ----

template <int BPP>
static void draw_plain(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_spans(ppu, layer, y, sub, &win);
  PpuWindows_ClipWorld(&win, ppu, layer, y);
  int16_t shifts[8] = {};
  if (BPP == 4) {
    if (!PpuApplyLayerAnchorBand(ppu, layer, y, &win, shifts)) PpuApplyMarginGap(ppu, layer, &win, shifts);
  } else {
    bool intoScreen = dst == ppu->mainLine || dst == ppu->subLine;
    bool split = layer == 2 && intoScreen && y < (ppu->wsHudFlags & 0x7F) && ppu->wsExtraSpace != 0 &&
                 ((ppu->wsHudFlags & 0x80) || (win.count == 1 && win.mask == 0));
    if (!(split && apply_hud_split(ppu, y, &win, shifts))) PpuApplyMarginGap(ppu, layer, &win, shifts);
  }
  if (all_masked(win)) return;
  EnhancerClip clip = BPP == 4 ? enhancer_clip(ppu, layer) : EnhancerClip{false, false, 0, 0};
  bool shadow = BPP == 4 && shadow_on(layer);
  int v = y + ppu->bgVScroll[layer];
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    draw_span<BPP>(ppu, dst, layer, v, win.edges[i], win.edges[i + 1], shifts[i], zhi, zlo, false, shadow, clip);
  }
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  draw_plain<2>(ppu, dst, y, sub, layer, zhi, zlo);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  draw_plain<4>(ppu, dst, y, sub, layer, zhi, zlo);
}

template <int BPP>
static void draw_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo,
                        bool big, bool mosaicOn) {
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_spans(ppu, layer, y, sub, &win);
  if (!mosaicOn) PpuWindows_ClipWorld(&win, ppu, layer, y);
  if (all_masked(win)) return;
  const EnhancerClip none{false, false, 0, 0};
  // The 4-bit mosaic member clips to the enhancer on the screen column.
  EnhancerClip clip = BPP == 4 && !big ? enhancer_clip(ppu, layer) : none;
  bool shadow = shadow_on(layer) && (big || BPP == 4);
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    if (!mosaicOn && big && !shadow) {
      draw_span<BPP>(ppu, dst, layer, y + ppu->bgVScroll[layer], win.edges[i], win.edges[i + 1], 0, zhi, zlo, true,
                     false, none);
    } else {
      draw_span_mosaic<BPP>(ppu, dst, layer, y, win.edges[i], win.edges[i + 1], zhi, zlo, big, mosaicOn, shadow,
                            clip);
    }
  }
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  draw_mosaic<2>(ppu, dst, y, sub, layer, zhi, zlo, false, true);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  draw_mosaic<4>(ppu, dst, y, sub, layer, zhi, zlo, false, true);
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, int bpp, uint16_t zhi, uint16_t zlo,
                          bool mosaic) {
  if (bpp == 2) draw_mosaic<2>(ppu, dst, y, sub, layer, zhi, zlo, true, mosaic);
  else draw_mosaic<4>(ppu, dst, y, sub, layer, zhi, zlo, true, mosaic);
}

// ---- Mode 3 BG1: 8 bits per pixel ----

static void draw_8bpp(Ppu* ppu, uint16_t* dst, int y, int sub) {
  if (!layer_enabled(ppu, 0, sub)) return;
  PpuWindows win;
  layer_spans(ppu, 0, y, sub, &win);
  if (all_masked(win)) return;
  bool big = (ppu->bgmode >> 4) & 1;
  bool mosaic = (ppu->mosaic & 1) && (ppu->mosaic >> 4);
  EnhancerClip none{false, false, 0, 0};
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    if (mosaic)
      draw_span_mosaic<8>(ppu, dst, 0, y, win.edges[i], win.edges[i + 1], 0xC000, 0x4000, big, true, false, none);
    else
      draw_span<8>(ppu, dst, 0, y + ppu->bgVScroll[0], win.edges[i], win.edges[i + 1], 0, 0xC000, 0x4000, big,
                   false, none);
  }
}

// ---- Offset-per-tile (mode 2) ----

// Offset-per-tile as the hardware fetches it: the BG3 map row that holds BG3
// line BG3VOFS gives the horizontal entries and the next one (BG3VOFS + 8) the
// vertical entries; the table does not move with the screen line, and its
// column is counted from BG3HOFS with its fine bits dropped.
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row) {
  bool big = (ppu->bgmode >> 6) & 1;
  int h = column * 8 + (ppu->bgHScroll[2] & ~7);
  int v = ppu->bgVScroll[2] + 8 * row;
  return ppu_vram(ppu)[map_addr(ppu->bgScreenBase[2], h, v, big)];
}

// Scrolls of the tile column that starts at screen column xs (shift included).
// The first tile column of the line keeps the layer's own scrolls; each later
// one reads table column (its index - 1). A valid vertical entry takes the
// place of BGnVOFS as it is, so the line shown is screen line + entry exactly
// as for the register (which already puts BG line VOFS + 1 on the first
// visible line); a valid horizontal entry replaces BGnHOFS above its fine bits.
void ppu_opt_scrolls(const Ppu* ppu, int layer, int xs, int* hs, int* vs) {
  *hs = ppu->bgHScroll[layer];
  *vs = ppu->bgVScroll[layer];
  int fine = *hs & 7;
  if (xs < 8 - fine) return;
  int column = ((xs + fine) >> 3) - 1;
  uint16_t valid = layer == 0 ? 0x2000 : 0x4000;
  uint16_t hv = ppu_read_offset(ppu, column, 0);
  if ((ppu->bgmode & 7) == 4) {
    if (hv & valid) {
      if (hv & 0x8000) *vs = hv & 0x3FF;
      else *hs = ((hv & 0xFFF8) | fine) & 0x3FF;
    }
    return;
  }
  uint16_t vv = ppu_read_offset(ppu, column, 1);
  if (hv & valid) *hs = ((hv & 0xFFF8) | fine) & 0x3FF;
  if (vv & valid) *vs = vv & 0x3FF;
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t zhi, uint16_t zlo) {
  bool capturing = !sub && y >= 1 && y <= 224 && ppu->mode2Capture == layer + 1;
  bool palRow = !sub && y >= 1 && y <= 224 && ppu->mode2Capture && layer == 0;
  if (capturing) memset(ppu->mode2CaptureLayer[y - 1], 0, 256);
  if (palRow) memset(ppu->mode2CaptureBg1Palette[y - 1], 0, 256);
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_spans(ppu, layer, y, sub, &win);
  int16_t shifts[8] = {};
  PpuApplyLayerAnchorBand(ppu, layer, y, &win, shifts);
  if (all_masked(win)) return;
  uint16_t* dst = sub ? ppu->subLine : ppu->mainLine;
  uint16_t* d = dst + kPpuLineOrigin;
  const uint16_t* vram = ppu_vram(ppu);
  uint32_t cb = char_base(ppu, layer);
  uint8_t sb = ppu->bgScreenBase[layer];
  EnhancerClip clip = enhancer_clip(ppu, layer);
  bool shadow = shadow_on(layer);
  int fine = ppu->bgHScroll[layer] & 7;
  bool big = (ppu->bgmode >> (4 + layer)) & 1;
  if (((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4)) {
    // Mosaic: each block (aligned on column 0, before the window cuts the
    // line, as the hardware applies it) shows the pixel of its first column,
    // scrolled by the offsets of the tile column that holds that column.
    int size = (ppu->mosaic >> 4) + 1;
    int my = ppu_mosaic_line(ppu, y);
    for (int i = 0; i < win.count; ++i) {
      if ((win.mask >> i) & 1) continue;
      int s = shifts[i];
      for (int x = win.edges[i]; x < win.edges[i + 1]; ++x) {
        int c = x - floor_mod(x, size);
        int xs = c - floor_mod(c + s + fine, 8);
        int hs, vs;
        ppu_opt_scrolls(ppu, layer, xs + s, &hs, &vs);
        bool prio;
        int palOff;
        int p = fetch_pixel<4>(ppu, layer, c + s + hs, my + vs, big, &prio, &palOff);
        uint16_t zb = prio ? zhi : zlo;
        if (p && d[x] < zb) d[x] = uint16_t(zb + palOff + p);
      }
    }
    return;
  }
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    int x0 = win.edges[i], x1 = win.edges[i + 1], s = shifts[i];
    // Tile columns start where (x + s + fine) is a multiple of 8.
    int tx = x0 - floor_mod(x0 + s + fine, 8);
    for (; tx < x1; tx += 8) {
      int hs, vs;
      ppu_opt_scrolls(ppu, layer, tx + s, &hs, &vs);
      int h = tx + s + hs;
      int v = y + vs;
      uint32_t ma = map_addr(sb, h, v, big);
      uint16_t e = vram[ma];
      int a = imax(tx, x0), b = imin(tx + 8, x1);
      if (shadow && (tx < 0 || tx + 8 > 256))
        e = WsShadowTile(layer, tx < 0 ? tx : imax(tx, 256), y + ppu->bgVScroll[layer] + (vs - ppu->bgVScroll[layer]),
                         hs, ma, e);
      uint16_t z = uint16_t(((e & 0x2000) ? zhi : zlo) + ((e >> 10) & 7) * 16);
      uint64_t px = decode_group<4>(vram, cb, e, h & ~7, v, big);
      for (int x = a; x < b; ++x) {
        uint16_t p = uint16_t((px >> (8 * (x - tx))) & 0xFF);
        if (x >= 0 && x < 256 && (capturing || palRow)) {
          if (palRow) ppu->mode2CaptureBg1Palette[y - 1][x] = uint8_t(((e >> 10) & 7) * 16);
          if (capturing) ppu->mode2CaptureLayer[y - 1][x] = p ? uint8_t(((e >> 10) & 7) * 16 + p) : 0;
        }
        if (!p || d[x] >= z) continue;
        if (clip.on) {
          if (!ppu->lineEnhancer) continue;
          int c = clip.layerColumns ? x + s : x;
          if (c < clip.lo || c >= clip.hi) continue;
        }
        d[x] = uint16_t(z + p);
      }
    }
  }
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer) {
  if (sub || y < 1 || y > 224 || !ppu->mode2Capture) return;
  bool capturing = ppu->mode2Capture == layer + 1;
  bool palRow = layer == 0;
  if (capturing) memset(ppu->mode2CaptureLayer[y - 1], 0, 256);
  if (palRow) memset(ppu->mode2CaptureBg1Palette[y - 1], 0, 256);
  if (!(capturing || palRow) || !layer_enabled(ppu, layer, 0)) return;
  PpuWindows win;
  if ((ppu->tmw >> layer) & 1) PpuWindows_CalcWithExtra(&win, ppu, layer, y, 0, 0);
  else PpuWindows_Clear(&win, ppu, layer, y);
  bool big = (ppu->bgmode >> (4 + layer)) & 1;
  int v = y + ppu->bgVScroll[layer];
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    for (int x = imax(win.edges[i], 0); x < imin(win.edges[i + 1], 256); ++x) {
      bool prio;
      int palOff;
      int p = fetch_pixel<4>(ppu, layer, x + ppu->bgHScroll[layer], v, big, &prio, &palOff);
      if (palRow) ppu->mode2CaptureBg1Palette[y - 1][x] = uint8_t(palOff);
      if (capturing) ppu->mode2CaptureLayer[y - 1][x] = p ? uint8_t(palOff + p) : 0;
    }
  }
}

// ---- Mode 7 ----

void ppu_m7_origin(const Ppu* ppu, int y, int32_t* x0, int32_t* y0) {
  int line = ppu->mosaic & 1 && (ppu->mosaic >> 4) ? ppu_mosaic_line(ppu, y) : y;
  if (ppu->m7sel & 2) line = 255 - line;
  int A = ppu->m7Matrix[0], B = ppu->m7Matrix[1], C = ppu->m7Matrix[2], D = ppu->m7Matrix[3];
  int mx = ppu_sext13(ppu->m7X), my = ppu_sext13(ppu->m7Y);
  int h = ppu_m7_clip(ppu_sext13(ppu->m7HScroll) - mx);
  int v = ppu_m7_clip(ppu_sext13(ppu->m7VScroll) - my);
  *x0 = ((A * h) & ~63) + ((B * v) & ~63) + ((B * line) & ~63) + (mx << 8);
  *y0 = ((C * h) & ~63) + ((D * v) & ~63) + ((D * line) & ~63) + (my << 8);
}

// Colour of mode-7 screen column x (0 = transparent).
int ppu_m7_pixel(const Ppu* ppu, int32_t ox, int32_t oy, int x) {
  int xp = (ppu->m7sel & 1) ? 255 - x : x;
  int32_t X = ox + ppu->m7Matrix[0] * xp;
  int32_t Y = oy + ppu->m7Matrix[2] * xp;
  const uint16_t* vram = ppu_vram(ppu);
  bool outside = (uint32_t(X) | uint32_t(Y)) & ~0x3FFFFu;
  int tile;
  if (outside && (ppu->m7sel & 0x80)) {
    if (!(ppu->m7sel & 0x40)) return 0;
    tile = 0;
  } else {
    tile = vram[((Y >> 11) & 127) * 128 + ((X >> 11) & 127)] & 0xFF;
  }
  return vram[(tile * 64 + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)) & 0x7FFF] >> 8;
}

// Columns [x0, x1) without mosaic: ppu_m7_pixel with the plane position
// stepped column by column, one loop per M7SEL outside rule (0 the plane
// repeats, 1 transparent outside, 2 tile 0 outside). VRAM is read as bytes:
// the map in the low bytes, the pixels in the high ones. Four columns at a
// time work out their map and pixel byte offsets in vector lanes; the two
// look-ups per column stay scalar.
template <int kOutside>
static void draw_mode7_span(const uint8_t* vb, uint16_t* d, int32_t X, int32_t Y, int32_t dX, int32_t dY, int x0,
                            int x1) {
  int x = x0;
  if (x1 - x0 >= 4) {
    __m128i vx = _mm_setr_epi32(X, X + dX, X + 2 * dX, X + 3 * dX);
    __m128i vy = _mm_setr_epi32(Y, Y + dY, Y + 2 * dY, Y + 3 * dY);
    const __m128i stepX = _mm_set1_epi32(4 * dX), stepY = _mm_set1_epi32(4 * dY);
    const __m128i m127 = _mm_set1_epi32(127), m7 = _mm_set1_epi32(7), one = _mm_set1_epi32(1);
    const __m128i outsideBits = _mm_set1_epi32(~0x3FFFF);
    alignas(16) uint32_t mapOff[4], pixOff[4];
    for (; x + 4 <= x1; x += 4) {
      __m128i map = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(vy, 11), m127), 8),
                                 _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(vx, 11), m127), 1));
      __m128i pix = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(vy, 8), m7), 4),
                                              _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(vx, 8), m7), 1)),
                                 one);
      int outside = 0;
      if (kOutside) {
        __m128i in = _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(vx, vy), outsideBits), _mm_setzero_si128());
        outside = ~_mm_movemask_ps(_mm_castsi128_ps(in)) & 15;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(mapOff), map);
      _mm_store_si128(reinterpret_cast<__m128i*>(pixOff), pix);
      vx = _mm_add_epi32(vx, stepX);
      vy = _mm_add_epi32(vy, stepY);
      for (int k = 0; k < 4; ++k) {
        uint32_t tile;
        if (kOutside && ((outside >> k) & 1)) {
          if (kOutside == 1) continue;
          tile = 0;
        } else {
          tile = vb[mapOff[k]];
        }
        uint8_t c = vb[(tile << 7) + pixOff[k]];
        if (c) d[x + k] = uint16_t(0x5000 | c);
      }
    }
    X += (x - x0) * dX;
    Y += (x - x0) * dY;
  }
  for (; x < x1; ++x, X += dX, Y += dY) {
    uint32_t ux = uint32_t(X), uy = uint32_t(Y);
    uint32_t tile;
    if (kOutside && ((ux | uy) & ~0x3FFFFu)) {
      if (kOutside == 1) continue;
      tile = 0;
    } else {
      tile = vb[((uy >> 11) & 127) << 8 | ((ux >> 11) & 127) << 1];
    }
    uint8_t c = vb[(tile << 7 | ((uy >> 8) & 7) << 4 | ((ux >> 8) & 7) << 1) + 1];
    if (c) d[x] = uint16_t(0x5000 | c);
  }
}

void ppu_m7_run(const Ppu* ppu, uint16_t* d, int32_t ox, int32_t oy, int x0, int x1) {
  const uint8_t* vb = reinterpret_cast<const uint8_t*>(ppu_vram(ppu));
  const bool flip = ppu->m7sel & 1;
  const int A = ppu->m7Matrix[0], C = ppu->m7Matrix[2];
  int xp = flip ? 255 - x0 : x0;
  int32_t X = ox + A * xp, Y = oy + C * xp;
  const int32_t dX = flip ? -A : A, dY = flip ? -C : C;
  switch (ppu->m7sel & 0xC0) {
    case 0x80: draw_mode7_span<1>(vb, d, X, Y, dX, dY, x0, x1); break;
    case 0xC0: draw_mode7_span<2>(vb, d, X, Y, dX, dY, x0, x1); break;
    default: draw_mode7_span<0>(vb, d, X, Y, dX, dY, x0, x1); break;
  }
}

static void draw_mode7(Ppu* ppu, uint16_t* dst, int y, int sub) {
  if (!layer_enabled(ppu, 0, sub)) return;
  PpuWindows win;
  layer_spans(ppu, 0, y, sub, &win);
  if (all_masked(win)) return;
  int32_t ox, oy;
  ppu_m7_origin(ppu, y, &ox, &oy);
  ppu->m7StartX = ox;
  ppu->m7StartY = oy;
  uint16_t* d = dst + kPpuLineOrigin;
  int size = ((ppu->mosaic & 1) && (ppu->mosaic >> 4)) ? (ppu->mosaic >> 4) + 1 : 1;
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    int x0 = win.edges[i], x1 = win.edges[i + 1];
    if (size == 1) {
      ppu_m7_run(ppu, d, ox, oy, x0, x1);
      continue;
    }
    // Blocks aligned on column 0 take their first column's pixel even where a
    // window edge cuts them (mosaic comes before the window on the hardware).
    for (int x = x0; x < x1;) {
      int bx = x - floor_mod(x, size);
      int end = imin(bx + size, x1);
      int c = ppu_m7_pixel(ppu, ox, oy, bx);
      if (c)
        for (int k = x; k < end; ++k) d[k] = uint16_t(0x5000 + c);
      x = end;
    }
  }
}

// ---- Policy dispatchers ----

namespace {

bool band_on(uint8_t f, uint8_t e, int y) { return f < e && f <= y && y < e; }

int world_slot(const Ppu* ppu, int layer, int y) {
  if (!(ppu->wsExtraLeft || ppu->wsExtraRight)) return -1;
  if (!ppu_layer_member(ppu, layer) || ppu_layer_confined(ppu, layer, y, true)) return -1;
  for (int s = 0; s < 2; ++s)
    if (band_on(ppu->worldBandFirst[s][layer], ppu->worldBandEnd[s][layer], y) &&
        ppu->worldBandLeft[s][layer] < ppu->worldBandRight[s][layer])
      return s;
  return -1;
}

int elastic_slot(const Ppu* ppu, int layer, int y) {
  int span = imax(ppu->wsExtraLeft, ppu->wsExtraRight);
  if (layer == 2 && (ppu->wsHudFlags & 0x80) && ppu->wsExtraSpace) span = ppu->wsExtraSpace;
  if (!span) return -1;
  if (!ppu_layer_member(ppu, layer) || ppu_layer_confined(ppu, layer, y, true)) return -1;
  for (int s = 0; s < 6; ++s)
    if (ppu->elasticBandCount[s][layer] && band_on(ppu->elasticBandFirst[s][layer], ppu->elasticBandEnd[s][layer], y))
      return s;
  return -1;
}

template <int BPP>
void draw_member(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo, bool mosaic) {
  if ((ppu->bgmode >> (4 + layer)) & 1) PpuDrawBackgroundBig(ppu, dst, y, sub, layer, BPP, zhi, zlo, mosaic);
  else if (mosaic) draw_mosaic<BPP>(ppu, dst, y, sub, layer, zhi, zlo, false, true);
  else draw_plain<BPP>(ppu, dst, y, sub, layer, zhi, zlo);
}

template <int BPP>
void draw_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo, bool mosaic) {
  if (!layer_enabled(ppu, layer, sub)) return;
  uint8_t bit = uint8_t(1u << layer);
  bool repeatBand = band_on(ppu->repeatBandFirst[layer], ppu->repeatBandEnd[layer], y);
  bool stretchBand = band_on(ppu->stretchBandFirst[layer], ppu->stretchBandEnd[layer], y);
  bool scratch = ((ppu->wsLayerMirror | ppu->wsLayerRepeat) & bit) || repeatBand || stretchBand;
  int ws = -1, es = -1;
  if (!scratch) {
    ws = world_slot(ppu, layer, y);
    es = elastic_slot(ppu, layer, y);
    if (ws < 0 && es < 0) {
      draw_member<BPP>(ppu, dst, y, sub, layer, zhi, zlo, mosaic);
      return;
    }
    bool clipBit = ((ppu->worldClipMask[0] | ppu->worldClipMask[1]) >> layer) & 1;
    bool underMosaic = ((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4);
    if (clipBit && (ppu->bgmode & 7) == 1 && !underMosaic && PpuWorldClipBounds(ppu, layer, y, nullptr, nullptr)) {
      draw_member<BPP>(ppu, dst, y, sub, layer, zhi, zlo, mosaic);
      return;
    }
  } else {
    ws = world_slot(ppu, layer, y);
    es = elastic_slot(ppu, layer, y);
  }
  uint16_t tmp[kPpuLineWidth];
  int b = ppu_range_begin(ppu), e = ppu_range_end(ppu);
  for (int i = b; i < e; ++i) tmp[i] = kPpuBackdrop;
  draw_member<BPP>(ppu, tmp, y, sub, layer, zhi, zlo, mosaic);
  if (es >= 0) {
    bool useView = BPP == 2 && layer == 2 && (ppu->wsHudFlags & 0x80) && ppu->wsExtraSpace;
    PpuMergeElasticBackground(ppu, dst, tmp, ppu->elasticSegments[es][layer], ppu->elasticBandCount[es][layer],
                              useView);
  } else if (ws >= 0) {
    int side = ppu->worldClipSide[ws][layer];
    int scroll = (side >= 1 && side <= 4) ? ppu->bgHScroll[side - 1] : ppu->bgHScroll[layer];
    PpuMergeWorldBoundedBackground(ppu, dst, tmp, ppu->worldBandLeft[ws][layer], ppu->worldBandRight[ws][layer],
                                   scroll, (ppu->worldClipMask[ws] >> layer) & 1, ppu->worldRepeatPeriod[ws][layer]);
  } else if (stretchBand) {
    int vl = ppu->wsViewLeft, vr = ppu->wsViewRight;
    uint16_t* d = dst + kPpuLineOrigin;
    const uint16_t* s = tmp + kPpuLineOrigin;
    for (int x = -vl; x < 256 + vr; ++x) {
      int src = ((x + vl) * 256) / (vl + vr + 256);
      if (src > 255) src = 255;
      if (s[src] > d[x]) d[x] = s[src];
    }
  } else if (repeatBand) {
    PpuMergePaddedBackground(ppu, dst, tmp, 1, 1);
  } else {
    PpuMergePaddedBackground(ppu, dst, tmp, (ppu->wsLayerRepeat & bit) ? 1 : 0, 0);
  }
}

}  // namespace

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo,
                                   bool mosaic) {
  draw_policy<2>(ppu, dst, y, sub, layer, zhi, zlo, mosaic);
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t zhi, uint16_t zlo,
                                   bool mosaic) {
  draw_policy<4>(ppu, dst, y, sub, layer, zhi, zlo, mosaic);
}

// ---- Driver ----

namespace {

// Every entry of the view range is at least lim: the layer cannot show.
// Stops at the first group holding a smaller entry.
bool covered_at_least(const Ppu* ppu, const uint16_t* line, uint16_t lim) {
  int b = ppu_range_begin(ppu), e = ppu_range_end(ppu);
  // Unsigned entry < lim exactly where lim - entry (saturating) is non-zero.
  const __m128i limv = _mm_set1_epi16(int16_t(lim)), zero = _mm_setzero_si128();
  int i = b;
  for (; i + 8 <= e; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(limv, v), zero)) != 0xFFFF) return false;
  }
  for (; i < e; ++i)
    if (line[i] < lim) return false;
  return true;
}

using PolicyFn = void (*)(Ppu*, uint16_t*, int, int, int, uint16_t, uint16_t, bool);

void draw_layer(Ppu* ppu, uint16_t* line, int y, int sub, int layer, PolicyFn fn, uint16_t zhi, uint16_t zlo,
                bool mosaic, bool overlayCapable) {
  if (overlayCapable && ppu_overlay_captures(ppu, layer, y)) {
    uint16_t* ov = ppu->overlayLine[layer];
    memset(ov, 0, sizeof ppu->overlayLine[layer]);
    fn(ppu, ov, y, sub, layer, zhi, zlo, mosaic);
    PpuFinishBackgroundOverlay(ppu, y, sub, layer, ov);
    return;
  }
  fn(ppu, line, y, sub, layer, zhi, zlo, mosaic);
}

bool mos(const Ppu* ppu, int layer) { return (ppu->mosaic >> 4) && ((ppu->mosaic >> layer) & 1); }

}  // namespace

void PpuDrawBackgrounds(Ppu* ppu, int y, int sub) {
  uint16_t* line = sub ? ppu->subLine : ppu->mainLine;
  uint8_t enable = uint8_t((sub ? ppu->ts : ppu->tm) & ppu_layer_mask());
  bool sprites = ppu->lineHasObjects && (enable & 0x10);
  int mode = ppu->bgmode & 7;
  switch (mode) {
    case 0:
      if (sprites) PpuDrawSprites(ppu, y, sub, 1);
      draw_layer(ppu, line, y, sub, 0, PpuDrawBackground_2bpp_policy, 0xC000, 0x8000, mos(ppu, 0), true);
      draw_layer(ppu, line, y, sub, 1, PpuDrawBackground_2bpp_policy, 0xB120, 0x7120, mos(ppu, 1), true);
      draw_layer(ppu, line, y, sub, 2, PpuDrawBackground_2bpp_policy, 0x3240, 0x1240, mos(ppu, 2), true);
      draw_layer(ppu, line, y, sub, 3, PpuDrawBackground_2bpp_policy, 0x3160, 0x1160, mos(ppu, 3), true);
      break;
    case 1: {
      if (sprites) PpuDrawSprites(ppu, y, sub, 1);
      if (ppu->mode2Capture) {
        PpuCaptureBackground_4bpp(ppu, y, sub, 0);
        PpuCaptureBackground_4bpp(ppu, y, sub, 1);
      }
      draw_layer(ppu, line, y, sub, 0, PpuDrawBackground_4bpp_policy, 0xC000, 0x8000, mos(ppu, 0), true);
      bool bg2Overlay = ppu_overlay_captures(ppu, 1, y);
      if (bg2Overlay || !covered_at_least(ppu, line, 0xC000))
        draw_layer(ppu, line, y, sub, 1, PpuDrawBackground_4bpp_policy, 0xB100, 0x7100, mos(ppu, 1), true);
      if (!sub && ppu->semiTransparentDialogBg && y <= 197) {
        int b = ppu_range_begin(ppu), e = ppu_range_end(ppu);
        memcpy(ppu->mainLineUnderBg3 + b, ppu->mainLine + b, size_t(e - b) * 2);
      }
      bool prio3 = ppu->bgmode & 8;
      bool bg3Overlay = ppu_overlay_captures(ppu, 2, y);
      bool hudSplit = (ppu->wsHudFlags & 0x7F) && y < (ppu->wsHudFlags & 0x7F);
      if (prio3 || bg3Overlay || hudSplit || !covered_at_least(ppu, line, 0x6000))
        draw_layer(ppu, line, y, sub, 2, PpuDrawBackground_2bpp_policy, prio3 ? 0xF200 : 0x3200, 0x1200,
                   mos(ppu, 2), true);
      break;
    }
    case 2:
      if (sprites) PpuDrawSprites(ppu, y, sub, 1);
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 0, 0xC000, 0x4000);
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 1, 0x8100, 0x1100);
      break;
    case 3:
      if (sprites) PpuDrawSprites(ppu, y, sub, 1);
      draw_8bpp(ppu, line, y, sub);
      if (!covered_at_least(ppu, line, 0xA000)) {
        if (ppu->bgmode & 0x20) PpuDrawBackgroundBig(ppu, line, y, sub, 1, 4, 0x8100, 0x1100, mos(ppu, 1));
        else if (mos(ppu, 1)) PpuDrawBackground_4bpp_mosaic(ppu, line, y, sub, 1, 0x8100, 0x1100);
        else PpuDrawBackground_4bpp(ppu, line, y, sub, 1, 0x8100, 0x1100);
      }
      break;
    default:
      if (ppu_overlay_captures(ppu, 0, y)) {
        uint16_t* ov = ppu->overlayLine[0];
        memset(ov, 0, sizeof ppu->overlayLine[0]);
        draw_mode7(ppu, ov, y, sub);
        PpuFinishBackgroundOverlay(ppu, y, sub, 0, ov);
      } else {
        draw_mode7(ppu, line, y, sub);
      }
      if (sprites) PpuDrawSprites(ppu, y, sub, 0);
      break;
  }
}
