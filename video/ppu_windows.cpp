// Window span records, extended to the widescreen columns.
#include <cstring>

#include "video/ppu.h"
#include "video/ppu_internal.h"

namespace {

bool band_active(uint8_t first, uint8_t end, int y) { return first < end && first <= y && y < end; }

}  // namespace

// A background layer confined to the core on this line.
bool ppu_layer_confined(const Ppu* ppu, int layer, int y, bool withBg3Start) {
  uint8_t bit = uint8_t(1u << layer);
  if ((ppu->wsLayerClamp | ppu->wsLayerMirror | ppu->wsLayerRepeat) & bit) return true;
  if (band_active(ppu->clampBandFirst[layer], ppu->clampBandEnd[layer], y)) return true;
  if (band_active(ppu->repeatBandFirst[layer], ppu->repeatBandEnd[layer], y)) return true;
  if (band_active(ppu->stretchBandFirst[layer], ppu->stretchBandEnd[layer], y)) return true;
  if (withBg3Start && layer == 2 && (ppu->wsBg3Widen == 0 || y < ppu->wsBg3Widen)) return true;
  return false;
}

bool ppu_layer_member(const Ppu* ppu, int layer) {
  return ppu->wsLayerMask == 0 || (ppu->wsLayerMask >> layer) & 1;
}

// Drawable range [*v, *w) of a layer; true when it is the core because of
// the layer's settings.
static bool drawable_range(const Ppu* ppu, int layer, int y, int left, int right, int* v, int* w) {
  if (layer < 4 && (!ppu_layer_member(ppu, layer) || ppu_layer_confined(ppu, layer, y, true))) {
    *v = 0;
    *w = 256;
    return true;
  }
  *v = -left;
  *w = 256 + right;
  return false;
}

void PpuWindows_Clear(PpuWindows* win, const Ppu* ppu, int layer, int y) {
  int v = 0, w = 256;
  // Without extra columns every layer's range is the core.
  if (ppu->wsExtraLeft || ppu->wsExtraRight) drawable_range(ppu, layer, y, ppu->wsExtraLeft, ppu->wsExtraRight, &v, &w);
  win->edges[0] = int16_t(v);
  win->edges[1] = int16_t(w);
  win->count = 1;
  win->mask = 0;
}

void PpuWindows_CalcWithExtra(PpuWindows* win, const Ppu* ppu, int layer, int y, int left, int right) {
  int V = 0, W = 256;
  bool coreOnly = (left == 0 && right == 0) || drawable_range(ppu, layer, y, left, right, &V, &W);
  int L[2] = {ppu->windowPos[0], ppu->windowPos[2]};
  int R[2] = {ppu->windowPos[1], ppu->windowPos[3]};
  if (!coreOnly) {
    for (int i = 0; i < 2; ++i) {
      if (L[i] == 0) L[i] = V;
      if (R[i] == 255) R[i] = W - 1;
    }
  }
  if ((ppu->wsWindowExpansion >> layer) & 1) {
    for (int i = 0; i < 2; ++i) {
      if (!((ppu->wsWindowExpansionMode >> i) & 1) || ppu->windowPos[2 * i + 1] < ppu->windowPos[2 * i]) continue;
      int l = L[i] - left, r = R[i] + right;
      L[i] = l > V ? l : V;
      R[i] = r < W - 1 ? r : W - 1;
    }
  }
  uint32_t sel = uint32_t(ppu->w12sel) | uint32_t(ppu->w34sel) << 8 | uint32_t(ppu->wobjsel) << 16;
  uint32_t nib = (sel >> (4 * layer)) & 0xF;
  int logic = ((ppu->wbglog | ppu->wobjlog << 8) >> (2 * layer)) & 3;
  bool en[2] = {(nib & 2) != 0, (nib & 8) != 0};
  bool inv[2] = {(nib & 1) != 0, (nib & 4) != 0};
  int a[2], b[2];
  bool present[2];
  for (int i = 0; i < 2; ++i) {
    a[i] = L[i] > V ? L[i] : V;
    b[i] = R[i] + 1 < W ? R[i] + 1 : W;
    present[i] = en[i] && L[i] <= R[i] && a[i] < b[i];
  }
  // Edges: V, window boundaries strictly inside, W; ascending, no duplicates.
  int e[6];
  int n = 0;
  e[n++] = V;
  for (int i = 0; i < 2; ++i) {
    if (!present[i]) continue;
    if (a[i] > V && a[i] < W) e[n++] = a[i];
    if (b[i] > V && b[i] < W) e[n++] = b[i];
  }
  e[n++] = W;
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && e[j - 1] > e[j]; --j) {
      int t = e[j];
      e[j] = e[j - 1];
      e[j - 1] = t;
    }
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (m == 0 || e[m - 1] != e[i]) e[m++] = e[i];
  int spans = m - 1;
  uint8_t cov[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (!en[i]) continue;
    for (int s = 0; s < spans; ++s)
      if (present[i] && e[s] >= a[i] && e[s] < b[i]) cov[i] |= uint8_t(1u << s);
    if (inv[i]) cov[i] = uint8_t(~cov[i] & ((1u << spans) - 1));
  }
  uint8_t mask;
  if (en[0] && en[1]) {
    switch (logic) {
      case 0: mask = cov[0] | cov[1]; break;
      case 1: mask = cov[0] & cov[1]; break;
      case 2: mask = cov[0] ^ cov[1]; break;
      default: mask = uint8_t(~(cov[0] ^ cov[1])); break;
    }
  } else {
    mask = cov[0] | cov[1];
  }
  for (int i = 0; i < m; ++i) win->edges[i] = int16_t(e[i]);
  win->count = uint8_t(spans);
  win->mask = uint8_t(mask & ((1u << spans) - 1));
}

void PpuWindowsSplit(PpuWindows* win, int16_t* shifts, int x) {
  if (win->count == 0 || win->count >= 7) return;
  for (int i = 0; i < win->count; ++i) {
    if (win->edges[i] < x && x < win->edges[i + 1]) {
      for (int j = win->count; j > i; --j) win->edges[j + 1] = win->edges[j];
      win->edges[i + 1] = int16_t(x);
      if (shifts)
        for (int j = win->count; j > i; --j) shifts[j] = shifts[j - 1];
      uint8_t low = uint8_t(win->mask & ((1u << (i + 1)) - 1));
      uint8_t high = uint8_t(win->mask >> i);  // span i (inherited) and above move up by one
      win->mask = uint8_t(low | high << (i + 1));
      ++win->count;
      return;
    }
  }
}

bool ppu_elastic_covers(const Ppu* ppu, int layer, int y) {
  for (int s = 0; s < 6; ++s)
    if (ppu->elasticBandCount[s][layer] && ppu->elasticBandFirst[s][layer] <= y && y < ppu->elasticBandEnd[s][layer])
      return true;
  return false;
}

bool PpuWorldClipBounds(const Ppu* ppu, int layer, int y, int32_t* left, int32_t* right) {
  if (!ppu->wsExtraLeft && !ppu->wsExtraRight) return false;
  if (layer < 4) {
    if (!ppu_layer_member(ppu, layer) || ppu_layer_confined(ppu, layer, y, true)) return false;
  }
  int slot = -1;
  for (int s = 0; s < 2 && slot < 0; ++s)
    if (band_active(ppu->worldBandFirst[s][layer], ppu->worldBandEnd[s][layer], y) &&
        ppu->worldBandLeft[s][layer] < ppu->worldBandRight[s][layer])
      slot = s;
  if (slot < 0 || !((ppu->worldClipMask[slot] >> layer) & 1)) return false;
  if (layer < 4) {
    if (ppu_elastic_covers(ppu, layer, y)) return false;
    for (int s = 0; s < 2; ++s)
      if (band_active(ppu->anchorBandFirst[s][layer], ppu->anchorBandEnd[s][layer], y) &&
          ppu->anchorBandColFirst[s][layer] != 0 &&
          ppu->anchorBandColFirst[s][layer] < ppu->anchorBandColEnd[s][layer])
        return false;
  }
  int side = ppu->worldClipSide[slot][layer];
  int scroll = (side >= 1 && side <= 4) ? ppu->bgHScroll[side - 1] : (layer < 4 ? ppu->bgHScroll[layer] : 0);
  int a = int(ppu->worldBandLeft[slot][layer]) - scroll;
  int b = int(ppu->worldBandRight[slot][layer]) - scroll;
  if (a > 256 || b < 0) return false;
  if (left) *left = a < 0 ? a : 0;
  if (right) *right = b > 256 ? b : 256;
  return true;
}

void PpuWindows_ClipWorld(PpuWindows* win, const Ppu* ppu, int layer, int y) {
  if (!(((ppu->worldClipMask[0] | ppu->worldClipMask[1]) >> layer) & 1)) return;
  if (layer < 4) {
    if ((ppu->bgmode & 7) != 1) return;
    if (((ppu->mosaic >> layer) & 1) && (ppu->mosaic >> 4)) return;
  }
  int32_t lo, hi;
  if (!PpuWorldClipBounds(ppu, layer, y, &lo, &hi)) return;
  PpuWindows out{};
  int n = 0;
  for (int i = 0; i < win->count; ++i) {
    int a = win->edges[i] > lo ? win->edges[i] : lo;
    int b = win->edges[i + 1] < hi ? win->edges[i + 1] : hi;
    if (a >= b) continue;
    out.edges[n] = int16_t(a);
    out.edges[n + 1] = int16_t(b);
    if ((win->mask >> i) & 1) out.mask |= uint8_t(1u << n);
    ++n;
  }
  out.count = uint8_t(n);
  *win = out;
}
