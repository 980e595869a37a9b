// Sprite X decoding, the sprite line, its range/time limits and extra objects.
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "video/ppu.h"
#include "video/ppu_internal.h"

void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (!ppu) return;
  ppu->wsOamMotionOn = 1;
  ppu->wsOamHistoryLine = -1;
  memset(ppu->wsOamLastX, 0, sizeof ppu->wsOamLastX);
  memset(ppu->wsOamLastKey, 0, sizeof ppu->wsOamLastKey);
  memset(ppu->wsOamHistoryValid, 0, sizeof ppu->wsOamHistoryValid);
  memset(ppu->wsOamMotion, 0, sizeof ppu->wsOamMotion);
}

void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, size_t count) {
  if (!ppu) return;
  ppu->extraObjects = objects;
  ppu->extraObjectCount = objects ? count : 0;
}

void PpuWsEnableOamFullX(Ppu* ppu, int on) {
  if (ppu) ppu->wsOamFullXOn = on ? 1 : 0;
}

void PpuWsSetOamFullX(Ppu* ppu, int sprite, int x) {
  if (!ppu || sprite < 0 || sprite > 127) return;
  ppu->wsOamFullX[sprite] = int16_t(x);
  ppu_mask_set(ppu->wsOamFullXValid, sprite);
}

namespace {

// Small and large sprite width and height by OBSEL bits 5-7; sizes 6 and 7
// are the undocumented rectangles (16x32 / 32x64 and 16x32 / 32x32).
constexpr uint8_t kSpriteWidths[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
constexpr uint8_t kSpriteHeights[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};

// Read once; a function-local static is initialised once even when detached
// PPUs draw on several threads.
bool edge_clip_on() {
  static const bool s_on = [] {
    const char* v = getenv("ZOVOROROVU_WS_OBJ_EDGE_CLIP");
    return !(v && v[0] == '0');
  }();
  return s_on;
}

inline int oam_x9(const Ppu* ppu, int n) {
  int hi = (ppu->highOam[n >> 2] >> (2 * (n & 3))) & 1;
  return (ppu->oam[2 * n] & 0xFF) | hi << 8;
}
inline int oam_big(const Ppu* ppu, int n) { return (ppu->highOam[n >> 2] >> (2 * (n & 3) + 1)) & 1; }

struct SpriteGeo {
  bool hud, inShift;
  int le, re;    // extents
  int x, right;  // effective position
  bool splitEnd;
};

bool in_shift(const Ppu* ppu, int n) {
  return (ppu->wsHudOamShiftCount && n >= ppu->wsHudOamShiftFirst &&
          n < ppu->wsHudOamShiftFirst + ppu->wsHudOamShiftCount) ||
         (ppu->wsHudOamShiftCount2 && n >= ppu->wsHudOamShiftFirst2 &&
          n < ppu->wsHudOamShiftFirst2 + ppu->wsHudOamShiftCount2);
}

SpriteGeo sprite_geo(const Ppu* ppu, int n, int x, int size) {
  SpriteGeo g{};
  int y = ppu->oam[2 * n] >> 8;
  g.hud = ppu->wsHudOamLine && (y < ppu->wsHudOamLine || y > 223);
  g.inShift = g.hud && in_shift(ppu, n);
  bool always = ppu->wsHudFlags & 0x80;
  if (g.inShift && always) {
    g.le = ppu->wsViewLeft;
    g.re = ppu->wsViewRight;
  } else {
    g.le = ppu->wsExtraLeft;
    g.re = ppu->wsExtraRight;
  }
  g.x = x;
  if (g.inShift && x >= 0) {
    int sl = always ? ppu->wsViewLeft : ppu->wsExtraLeft;
    int sr = always ? ppu->wsViewRight : ppu->wsExtraRight;
    if (x < ppu->wsHudSplitFirst) {
      g.x = x - sl;
    } else if (x >= ppu->wsHudSplitEnd) {
      g.x = x > 255 ? x : x + sr;
      g.splitEnd = true;
    } else {
      g.x = x + ppu->wsExtraSpace - ppu->wsViewLeft;
    }
  }
  g.right = g.x + size;
  return g;
}

bool left_guard(const Ppu* ppu, int n, int x, int right, int le) {
  return x < 0 && ppu->wsOamLeftHintsOn && -le < right && right <= 0 && !ppu_mask_bit(ppu->wsOamLeftHints, n) &&
         !(ppu->wsOamMotionOn && ppu->wsOamMotion[n]);
}

// Lane j: the size bit of sprite j of a group of eight in its two high-table bytes.
const __m128i kSizeBitLanes = _mm_setr_epi16(0x2, 0x8, 0x20, 0x80, 0x200, 0x800, 0x2000, int16_t(0x8000));

struct LineSprite {
  uint8_t index;
  uint8_t size;    // width
  uint8_t height;
  bool at256;  // X = -256: counted by both limits, never drawn
  int16_t x;  // decoded X
  SpriteGeo g;
};

}  // namespace

int PpuDecodeOamX(const Ppu* ppu, int entry) {
  int n = (entry >> 1) & 127;
  int x9 = oam_x9(ppu, n);
  if (ppu->wsOamFullXOn && ppu_mask_bit(ppu->wsOamFullXValid, n) && (ppu->wsOamFullX[n] & 0x1FF) == x9)
    return ppu->wsOamFullX[n];
  if (x9 > ppu->wsExtraRight + 255) return x9 - 512;
  if (x9 <= 255) return x9;
  if (ppu->wsOamRightHintsOn) return ppu_mask_bit(ppu->wsOamRightHints, n) ? x9 : x9 - 512;
  return x9;
}

void PpuSampleOamHistory(Ppu* ppu, int line) {
  if (ppu->wsOamHistoryLine < 0 || line < ppu->wsOamHistoryLine) {
    for (int i = 0; i < 128; ++i) {
      int x9 = oam_x9(ppu, i);
      int x = x9;
      if (ppu->wsOamFullXOn && ppu_mask_bit(ppu->wsOamFullXValid, i) && (ppu->wsOamFullX[i] & 0x1FF) == x9)
        x = ppu->wsOamFullX[i];
      else if (x9 > 255 + ppu->wsExtraRight ||
               ((x9 & 0x100) && ppu->wsOamRightHintsOn && !ppu_mask_bit(ppu->wsOamRightHints, i)))
        x = x9 - 512;
      uint32_t key = uint32_t(ppu->oam[2 * i + 1]) << 8 | (ppu->oam[2 * i] >> 8) | uint32_t(oam_big(ppu, i)) << 24;
      if (ppu_mask_bit(ppu->wsOamHistoryValid, i) && ppu->wsOamLastKey[i] == key) {
        int d = x - ppu->wsOamLastX[i];
        if (d < 0) d = -d;
        if (d >= 1 && d <= 31) ppu->wsOamMotion[i] = 4;
        else if (ppu->wsOamMotion[i]) --ppu->wsOamMotion[i];
      } else {
        ppu->wsOamMotion[i] = 0;
        ppu_mask_set(ppu->wsOamHistoryValid, i);
      }
      ppu->wsOamLastX[i] = int16_t(x);
      ppu->wsOamLastKey[i] = key;
    }
  }
  ppu->wsOamHistoryLine = int16_t(line);
}

void PpuEvaluateSpriteLine(Ppu* ppu, int line) {
  int row = line - 1;
  bool noLimits = ppu->renderFlags & kPpuFlagNoSpriteLimits;
  bool wide = ppu->wsExtraSpace != 0;
  int first = (ppu->oamAddrHigh & 0x80) ? (ppu->oamAddrLow >> 1) & 127 : 0;
  const uint8_t* sizes = kSpriteWidths[ppu->obsel >> 5];
  const uint8_t* heights = kSpriteHeights[ppu->obsel >> 5];
  bool objInterlace = ppu->setini & 2;
  LineSprite list[128];
  int count = 0, inRange = 0;
  // Sprites whose Y could put them on this row, eight at a time, then taken
  // in scan order from the first sprite.
  unsigned __int128 near = 0;
  {
    int hSmall = objInterlace ? heights[0] / 2 : heights[0], hBig = objInterlace ? heights[1] / 2 : heights[1];
    const __m128i rowv = _mm_set1_epi16(int16_t(row));
    const __m128i limSmall = _mm_set1_epi16(int16_t(hSmall)), limBig = _mm_set1_epi16(int16_t(hBig));
    const __m128i ff32 = _mm_set1_epi32(0xFF), ff16 = _mm_set1_epi16(0xFF);
    // Two groups of eight a mask of sixteen bits, in the halves of the
    // 128-bit set.
    uint64_t half[2] = {0, 0};
    for (int g = 0; g < 16; g += 2) {
      __m128i lt[2];
      for (int k = 0; k < 2; ++k) {
        const uint16_t* o = ppu->oam + 16 * (g + k);
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 8));
        __m128i y = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), ff32), _mm_and_si128(_mm_srli_epi32(b, 8), ff32));
        __m128i d = _mm_and_si128(_mm_sub_epi16(rowv, y), ff16);
        // Lanes of big sprites compare against the big height: their size
        // bits (odd bits of the two high-table bytes) spread to whole lanes.
        uint32_t sz = (ppu->highOam[2 * (g + k)] | uint32_t(ppu->highOam[2 * (g + k) + 1]) << 8);
        __m128i szv = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(sz)), kSizeBitLanes), kSizeBitLanes);
        __m128i lim = _mm_or_si128(_mm_and_si128(szv, limBig), _mm_andnot_si128(szv, limSmall));
        lt[k] = _mm_cmplt_epi16(d, lim);
      }
      uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lt[0], lt[1])));
      half[g >> 3] |= uint64_t(bits) << (8 * (g & 7));
    }
    near = static_cast<unsigned __int128>(half[1]) << 64 | half[0];
    if (first) near = (near >> first) | (near << (128 - first));
  }
  for (; near; near &= near - 1) {
    uint64_t lo = uint64_t(near);
    int k = lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(uint64_t(near >> 64));
    int n = (first + k) & 127;
    int y = ppu->oam[2 * n] >> 8;
    int size = sizes[oam_big(ppu, n)];
    int height = heights[oam_big(ppu, n)];
    int h = objInterlace ? height / 2 : height;
    if (((row - y) & 0xFF) >= h) continue;
    int x = PpuDecodeOamX(ppu, 2 * n);
    SpriteGeo g = sprite_geo(ppu, n, x, size);
    if (left_guard(ppu, n, x, x + size, g.le)) continue;
    // The hardware takes a sprite at X = -256 for one on the line.
    bool at256 = x == -256 && !wide;
    if (!g.splitEnd && g.right <= -g.le && !at256) continue;
    if ((x <= 255 && x + size >= 1) || at256) {
      if (++inRange > 32 && !noLimits) {
        ppu->rangeOver = 1;
        if (!wide) break;
        continue;
      }
    }
    if (g.x > g.re + 255) continue;
    list[count++] = LineSprite{uint8_t(n), uint8_t(size), uint8_t(height), at256, int16_t(x), g};
  }

  bool extras = ppu->extraObjects && ppu->extraObjectCount;
  int b = ppu_range_begin(ppu), e = ppu_range_end(ppu);
  bool any = false;
  if (count || extras) {
    for (int i = b; i < e; ++i) ppu->objLine[i] = kPpuBackdrop;
    if (extras) {
      memset(ppu->extraObjColor + b, 0, size_t(e - b) * 2);
      memset(ppu->extraObjDepth + b, 0xFF, size_t(e - b) * 8);
    }
  }
  const uint16_t* vram = ppu_vram(ppu);
  uint32_t nameBase = uint32_t(ppu->obsel & 7) << 13;
  uint32_t gap = uint32_t(((ppu->obsel >> 3) & 3) + 1) << 12;
  bool capture = ppu_overlay_captures(ppu, 4, line) && ppu->overlayCapture[4].oamCount;
  const PpuOverlayCapture& oc = ppu->overlayCapture[4];
  int32_t wl = 0, wr = 0;
  bool worldClip = PpuWorldClipBounds(ppu, 4, line, &wl, &wr);
  int slivers = 0;
  uint16_t* obj = ppu->objLine + kPpuLineOrigin;
  uint16_t* ov = ppu->overlayLine[4] + kPpuLineOrigin;
  uint64_t* depth = ppu->extraObjDepth + kPpuLineOrigin;
  const bool edgeClip = edge_clip_on() && ppu->wsOamLeftHintsOn;
  const uint64_t* planes[2] = {kPpuPlanes.fwd, kPpuPlanes.rev};
  for (int k = count - 1; k >= 0; --k) {
    int n = list[k].index;
    any = true;
    if (list[k].at256) {
      // All its tiles are fetched (and count), none is shown.
      slivers += list[k].size / 8;
      if (slivers > 34 && !noLimits) {
        ppu->timeOver = 1;
        goto done;
      }
      continue;
    }
    if (ppu_mask_bit(ppu->wsOamGameMask, n)) continue;
    int size = list[k].size;
    int x = list[k].x;
    const SpriteGeo& g = list[k].g;
    int clipLo, clipHi;
    if (g.inShift) {
      clipLo = -g.le;
      clipHi = 256 + g.re;
    } else {
      clipLo = -ppu->wsExtraLeft;
      clipHi = 256 + ppu->wsExtraRight;
      if (worldClip) {
        if (wl > clipLo) clipLo = wl;
        if (wr < clipHi) clipHi = wr;
      }
    }
    if (edgeClip && !ppu_mask_bit(ppu->wsOamLeftHints, n) &&
        !(ppu->wsOamMotionOn && ppu->wsOamMotion[n]) && clipLo < 0)
      clipLo = 0;
    int y = ppu->oam[2 * n] >> 8;
    uint16_t attr = ppu->oam[2 * n + 1];
    int r = (row - y) & 0xFF;
    if (objInterlace) r = 2 * r + (1 - ppu->interlaceField);
    if (attr & 0x8000) {
      // A rectangular sprite flips as two squares, each in place.
      int height = list[k].height;
      if (height == size) r = size - 1 - r;
      else r = r < size ? size - 1 - r : size + (2 * size - 1 - r);
    }
    int tile = attr & 0x1FF;
    int pal = (attr >> 9) & 7;
    int prio = (attr >> 12) & 3;
    bool hflip = attr & 0x4000;
    uint16_t word = uint16_t(((4 * prio + 2) << 12) | ((pal >= 4 ? 4 : 6) << 8) | (pal * 16 + 128));
    bool inOverlay = capture && n >= oc.oamFirst && n < oc.oamFirst + oc.oamCount;
    uint64_t key = uint64_t((n - first) & 127) << 32;
    int nsl = size / 8;
    // Row of the sprite's tiles; slivers differ only in the tile column.
    uint32_t rowBase = nameBase + ((tile & 0x100) ? gap : 0) + (uint32_t(((tile >> 4) + (r >> 3)) & 0xF) << 8) +
                       uint32_t(r & 7);
    const uint64_t* P = planes[hflip];
    bool direct = !inOverlay && !extras;
    const __m128i wordv = _mm_set1_epi16(int16_t(word));
    for (int c = 0; c < nsl; ++c) {
      int sx = g.x + 8 * c;      // drawn position
      int ux = x + 8 * c;        // unshifted position
      if (sx + 8 <= clipLo || sx >= clipHi) continue;
      if (ux >= -7 && ux <= 255) {
        if (++slivers > 34 && !noLimits) {
          ppu->timeOver = 1;
          if (!ppu->wsExtraSpace) goto done;
          continue;
        }
      }
      int tc = hflip ? nsl - 1 - c : c;
      uint32_t a = rowBase + (uint32_t((tile + tc) & 0xF) << 4);
      uint16_t w0 = vram[a & 0x7FFF], w1 = vram[(a + 8) & 0x7FFF];
      uint64_t px = P[w0 & 0xFF] | P[w0 >> 8] << 1 | P[w1 & 0xFF] << 2 | P[w1 >> 8] << 3;
      if (!px) continue;
      int lo = sx > clipLo ? sx : clipLo;
      int hi = sx + 8 < clipHi ? sx + 8 : clipHi;
      if (direct && lo == sx && hi == sx + 8) {
        // Whole sliver: opaque pixels overwrite, eight lanes at once.
        __m128i pv = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(px)), _mm_setzero_si128());
        __m128i opaque = _mm_cmpgt_epi16(pv, _mm_setzero_si128());
        __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(obj + sx));
        __m128i nv = _mm_add_epi16(pv, wordv);
        cur = _mm_or_si128(_mm_and_si128(opaque, nv), _mm_andnot_si128(opaque, cur));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(obj + sx), cur);
        continue;
      }
      for (int xx = lo; xx < hi; ++xx) {
        int p = int((px >> (8 * (xx - sx))) & 0xFF);
        if (!p) continue;
        uint16_t v = uint16_t(word + p);
        bool inRect = inOverlay && xx >= oc.left && xx < oc.right;
        if (inRect) ov[xx] = v;
        if (!(inRect && (oc.flags & 1))) {
          obj[xx] = v;
          if (extras) depth[xx] = key;
        }
      }
    }
  }
done:
  if (extras && PpuComposeExtraObjects(ppu->extraObjects, ppu->extraObjectCount, row, -kPpuLineOrigin, kPpuLineWidth,
                                       first, ppu->objLine, ppu->extraObjColor, ppu->extraObjDepth))
    any = true;
  ppu->lineHasObjects = any ? 1 : 0;
}

bool PpuComposeExtraObjects(const PpuExtraObject* objects, size_t count, int row, int origin, int width,
                            int firstSprite, uint16_t* objLine, uint16_t* colours, uint64_t* depths) {
  bool wrote = false;
  for (size_t i = 0; i < count; ++i) {
    const PpuExtraObject& o = objects[i];
    if (o.priority > 3 || o.order < 0 || o.subOrder == 0 || !o.pixels || o.stride < o.width) continue;
    if (row < o.y || row >= o.y + int(o.height)) continue;
    uint64_t key = uint64_t((o.order - firstSprite) & 127) << 32 | o.subOrder;
    uint16_t word = uint16_t(((4 * o.priority + 2) << 12) | (o.colorMath ? 0x4C0 : 0x680));
    const uint16_t* src = o.pixels + size_t(row - o.y) * o.stride;
    for (int c = 0; c < o.width; ++c) {
      int idx = o.x + c - origin;
      if (idx < 0 || idx >= width) continue;
      uint16_t px = src[c];
      if (!(px & 0x8000) || key >= depths[idx]) continue;
      objLine[idx] = word;
      colours[idx] = px;
      depths[idx] = key;
      wrote = true;
    }
  }
  return wrote;
}

void PpuDrawSprites(Ppu* ppu, int y, int sub, int copy) {
  PpuWindows win;
  if (((sub ? ppu->tsw : ppu->tmw) >> 4) & 1) {
    PpuWindows_CalcWithExtra(&win, ppu, 4, y, ppu->wsExtraLeft, ppu->wsExtraRight);
  } else {
    win.edges[0] = int16_t(-ppu->wsExtraLeft);
    win.edges[1] = int16_t(256 + ppu->wsExtraRight);
    win.count = 1;
    win.mask = 0;
  }
  if ((ppu->wsHudFlags & 0x80) && ppu->wsHudOamLine && (y < ppu->wsHudOamLine || y > 223) &&
      (ppu->wsHudOamShiftCount || ppu->wsHudOamShiftCount2) && ppu->wsExtraSpace && win.count == 1 && !win.mask) {
    win.edges[0] = int16_t(-ppu->wsViewLeft);
    win.edges[1] = int16_t(256 + ppu->wsViewRight);
  }
  uint16_t* dst = (sub ? ppu->subLine : ppu->mainLine) + kPpuLineOrigin;
  const uint16_t* src = ppu->objLine + kPpuLineOrigin;
  for (int i = 0; i < win.count; ++i) {
    if ((win.mask >> i) & 1) continue;
    int a = win.edges[i], b = win.edges[i + 1];
    if (copy) {
      memcpy(dst + a, src + a, size_t(b - a) * 2);
    } else {
      for (int x = a; x < b; ++x)
        if (src[x] > dst[x]) dst[x] = src[x];
    }
  }
}
