// Widescreen layer policies (margin fills from a scratch line), anchor bands
// and margin gaps (span rewrites).
#include "video/ppu.h"
#include "video/ppu_internal.h"

namespace {

// Fills the widescreen margins in two ways. The merge functions copy a layer from a scratch line
// to the output line, taking margin pixels from other columns by repeating, mirroring or
// stretching; the larger 16-bit value wins and a tie keeps what is there. The Apply functions move
// no pixels: they rewrite a layer's window spans and the column shift of each span. Column 0 lies
// at kPpuLineOrigin in both buffers, so negative columns are the left margin.
inline void merge(uint16_t* d, const uint16_t* s, int x, int src) {
  uint16_t v = s[src];
  if (v > d[x]) d[x] = v;
}

// The % operator keeps the dividend's sign: -1 % 8 is -1, while this gives 7.
inline int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int repeat, int useView) {
  int left = useView ? ppu->wsViewLeft : ppu->wsExtraLeft;
  int right = useView ? ppu->wsViewRight : ppu->wsExtraRight;
  if (left > 544) left = 544;
  if (right > 544) right = 544;
  uint16_t* d = dst + kPpuLineOrigin;
  const uint16_t* s = src + kPpuLineOrigin;
  for (int x = 0; x < 256; ++x) merge(d, s, x, x);
  for (int x = -left; x < 0; ++x) {
    // Column -1 takes 255 when repeating and 1 when mirroring, so column 0 is not doubled. Margin
    // columns with no source in 0..255 are left as they are.
    int c = repeat ? x + 256 : -x;
    if (c >= 0 && c < 256) merge(d, s, x, c);
  }
  for (int x = 256; x < 256 + right; ++x) {
    int c = repeat ? x - 256 : 510 - x;
    if (c >= 0 && c < 256) merge(d, s, x, c);
  }
}

void PpuMergeWorldBoundedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int worldLeft,
                                    int worldRight, int scroll, int clip, int period) {
  int a = worldLeft - scroll, b = worldRight - scroll;
  int lo = -int(ppu->wsExtraLeft < 544 ? ppu->wsExtraLeft : 544);
  int hi = 256 + (ppu->wsExtraRight < 544 ? ppu->wsExtraRight : 544);
  uint16_t* d = dst + kPpuLineOrigin;
  const uint16_t* s = src + kPpuLineOrigin;
  for (int x = lo; x < hi; ++x) {
    int c;
    if (clip) {
      // The middle 256 columns are merged even outside the world; only the margins are clipped.
      if ((x >= 0 && x <= 255) || (x >= a && x < b)) merge(d, s, x, x);
      continue;
    }
    if (period) {
      if ((x >= 0 && x <= 255) || (x >= a && x < b)) c = x;
      else if (x < a) c = a + period - 1 - floor_mod(a - x - 1, period);
      else c = b - period + floor_mod(x - b, period);
      if (c >= lo && c < hi) merge(d, s, x, c);
      continue;
    }
    if (x < a) {
      // The edge column is doubled here: with a = 10, x = 9 takes 10. Only one reflection is made.
      c = 2 * a - 1 - x;
      if (!(c >= a && c < b)) continue;
    } else if (x >= b) {
      c = 2 * b - 1 - x;
      if (!(c >= a && c < b)) continue;
    } else {
      c = x;
    }
    if (c >= lo && c < hi) merge(d, s, x, c);
  }
}

void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src,
                               const PpuElasticSegment* segments, int count, int useView) {
  int lo = -int(useView ? ppu->wsViewLeft : ppu->wsExtraLeft);
  int hi = 256 + int(useView ? ppu->wsViewRight : ppu->wsExtraRight);
  if (lo < -544) lo = -544;
  if (hi > 800) hi = 800;
  uint16_t* d = dst + kPpuLineOrigin;
  const uint16_t* s = src + kPpuLineOrigin;
  for (int i = 0; i < count; ++i) {
    const PpuElasticSegment& g = segments[i];
    if (g.srcStart >= g.srcEnd || g.dstStart >= g.dstEnd) continue;
    int from = g.dstStart > lo ? g.dstStart : lo;
    int to = g.dstEnd < hi ? g.dstEnd : hi;
    int sw = g.srcEnd - g.srcStart, dw = g.dstEnd - g.dstStart;
    for (int x = from; x < to; ++x) {
      // Samples at pixel centres: 256 columns stretched to 512 give 0, 0, 1 for the first three.
      // The unclipped dstStart keeps the mapping independent of the margins.
      int c = g.srcStart + ((2 * (x - g.dstStart) + 1) * sw) / (2 * dw);
      if (c >= 0 && c < 256) merge(d, s, x, c);
    }
  }
}

int PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int y, PpuWindows* win, int16_t* shifts) {
  if (win->count != 1 || win->mask != 0 || layer > 3) return 0;
  if ((ppu->wsExtraLeft || ppu->wsExtraRight) && ppu_layer_member(ppu, layer) &&
      !ppu_layer_confined(ppu, layer, y, false) && ppu_elastic_covers(ppu, layer, y))
    return 0;
  int slot = -1;
  for (int s = 0; s < 2 && slot < 0; ++s)
    if (ppu->anchorBandFirst[s][layer] <= y && y < ppu->anchorBandEnd[s][layer]) slot = s;
  if (slot < 0) return 0;
  int F = ppu->anchorBandColFirst[slot][layer], E = ppu->anchorBandColEnd[slot][layer];
  if (F == 0 || F >= E) return 0;
  int left, right;
  if ((ppu->wsHudFlags & 0x80) && ppu->wsExtraSpace) {
    left = ppu->wsViewLeft;
    right = ppu->wsViewRight;
  } else {
    left = ppu->wsExtraLeft;
    right = ppu->wsExtraRight;
  }
  if (!left && !right) return 0;
  // With margins of 40, F = 64 and E = 192 the edges are -40, 24, 64, 192, 232, 296. Shift 40 maps
  // -40..24 to columns 0..64, and mask 0x0A marks spans 1 and 3, the gaps left behind.
  const int e[6] = {-left, F - left, F, E, E + right, 256 + right};
  for (int i = 0; i < 6; ++i) win->edges[i] = int16_t(e[i]);
  win->count = 5;
  win->mask = 0x0A;
  shifts[0] = int16_t(left);
  shifts[1] = 0;
  shifts[2] = 0;
  shifts[3] = 0;
  shifts[4] = int16_t(-right);
  return 1;
}

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* win, int16_t* shifts) {
  if (layer > 3) return;
  int g = ppu->marginGapLeft[layer], h = ppu->marginGapRight[layer];
  if ((!g && !h) || (!ppu->wsExtraLeft && !ppu->wsExtraRight)) return;
  // Split at both screen edges first, so that no span lies partly in a margin.
  PpuWindowsSplit(win, shifts, 0);
  PpuWindowsSplit(win, shifts, 256);
  for (int i = 0; i < win->count; ++i) {
    if (win->edges[i + 1] <= 0) shifts[i] = int16_t(shifts[i] - g);
    else if (win->edges[i] >= 256) shifts[i] = int16_t(shifts[i] + h);
  }
}
