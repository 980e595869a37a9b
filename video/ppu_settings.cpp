// Widescreen geometry, HUD, overlay slots and layer-policy setters.
#include <cstdlib>
#include <cstring>

#include "video/ppu.h"
#include "video/ppu_internal.h"

namespace {

// Stores the widescreen settings of a Ppu: margin widths, HUD split, overlay slots and layer
// policies. The setters ignore a null Ppu and narrow their arguments to the field's size. Most
// band setters turn a band they can't accept into an empty one, which switches it off. Order
// matters: PpuSetExtraSpace sets the total room and clears the layer policies, so it comes first,
// then the side margins, then the policies, since the elastic split works out its columns from the
// margins at the time of the call.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Without the view anchor each side gets at most d columns and the view is d on both sides. With
// it the two sides share 2 * d columns, so one may grow at the other's cost.
void apply_side_space(Ppu* ppu, int left, int right) {
  int d = ppu->wsExtraSpace;
  if (left < 0) left = 0;
  if (right < 0) right = 0;
  if (!ppu->wsViewAnchor) {
    ppu->wsExtraLeft = uint16_t(left < d ? left : d);
    ppu->wsExtraRight = uint16_t(right < d ? right : d);
    ppu->wsViewLeft = ppu->wsViewRight = uint16_t(d);
    return;
  }
  int cap = 2 * d < 544 ? 2 * d : 544;
  int L = left < cap ? left : cap;
  int R = right;
  if (R > cap) R = cap;
  // The left side is served first: with d = 100 and left = 150, the right side gets at most 50.
  if (R > 2 * d - L) R = 2 * d - L;
  // Columns neither side asked for are split evenly. With d = 100, left = 20 and right = 60, 120
  // are spare, so the view is 80 on the left and 120 on the right.
  int V = L + (2 * d - L - R) / 2;
  // The lower bound keeps the right view, 2 * d - V, within 544 as well.
  V = clampi(V, 2 * d - 544, 544);
  ppu->wsExtraLeft = uint16_t(L);
  ppu->wsExtraRight = uint16_t(R);
  ppu->wsViewLeft = uint16_t(V);
  ppu->wsViewRight = uint16_t(2 * d - V);
}

}  // namespace

// ZOVOROROVU_LAYER_MASK is applied once per process, on the first drawing
// setup or draw of any thread: a function-local static's initialisation runs
// once and every later caller sees its effect.
uint8_t ppu_layer_mask() {
  static const bool s_applied = [] {
    const char* v = getenv("ZOVOROROVU_LAYER_MASK");
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Unset or empty leaves the
    // mask as it is.
    if (v && *v) g_snes_ppu_dbg_layer_mask = uint8_t(strtoul(v, nullptr, 0));
    return true;
  }();
  (void)s_applied;
  return g_snes_ppu_dbg_layer_mask;
}

void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, int32_t pitch, uint32_t flags) {
  // Called for its effect only, and before the null check, so the mask is applied even without a
  // Ppu.
  ppu_layer_mask();
  if (!ppu) return;
  ppu->outPixels = pixels;
  ppu->outPitch = pitch;
  ppu->renderFlags = flags;
}

int PpuWsExtraOverride() {
  // Read once per process. -1 means no override; otherwise the value is held to 0..272, and text
  // that is not a number counts as 0.
  static const int s_value = [] {
    const char* v = getenv("ZOVOROROVU_WS_EXTRA");
    if (!v || !*v) return -1;
    long n = strtol(v, nullptr, 10);
    return n < 0 ? 0 : (n > 272 ? 272 : int(n));
  }();
  return s_value;
}

void PpuSetSemiTransparentDialogBg(Ppu* ppu, int on) {
  if (ppu) ppu->semiTransparentDialogBg = on ? 1 : 0;
}

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer fn, void* user) {
  if (!ppu) return;
  ppu->lineEnhancer = fn;
  // Without a function the user pointer is dropped too, so no stale one stays behind.
  ppu->lineEnhancerUser = fn ? user : nullptr;
}

void PpuSetExtraSpace(Ppu* ppu, int d) {
  if (!ppu) return;
  uint16_t v = uint16_t(d);
  if (v > kPpuMaxExtra) v = kPpuMaxExtra;
  ppu->wsExtraSpace = ppu->wsExtraLeft = ppu->wsExtraRight = ppu->wsViewLeft = ppu->wsViewRight = v;
  // Policies set for the old width go, along with the view anchor, which fits the equal widths
  // just stored.
  PpuResetLayerPolicies(ppu);
}

void PpuSetExtraSpaceCentered(Ppu* ppu, int d) {
  if (!ppu) return;
  PpuSetExtraSpace(ppu, d);
  // The room and the view stay at d; only the margins in use start at zero, for
  // PpuSetExtraSideSpace to open later.
  ppu->wsExtraLeft = ppu->wsExtraRight = 0;
}

void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int bias) {
  if (!ppu) return;
  apply_side_space(ppu, left, right);
  ppu->wsSideBias = uint8_t(clampi(bias, 0, 16));
}

void PpuSetWidescreenViewAnchor(Ppu* ppu, int anchor) {
  if (!ppu) return;
  ppu->wsViewAnchor = anchor ? 1 : 0;
  // Fits the current margins to the new mode. Turning the anchor off with d = 100 cuts a left
  // margin of 150 to 100.
  apply_side_space(ppu, ppu->wsExtraLeft, ppu->wsExtraRight);
  if (ppu->wsSideBias > 16) ppu->wsSideBias = 16;
}

void PpuSetWidescreenHudSplit(Ppu* ppu, int line, int first, int end) {
  if (!ppu) return;
  // A first of 0 or an empty range turns the split off. The line keeps 7 bits because bit 7 of
  // wsHudFlags is the always-visible flag.
  int v = (first != 0 && first < end) ? (line & 0x7F) : 0;
  ppu->wsHudOamLine = uint8_t(v);
  ppu->wsHudFlags = uint8_t((ppu->wsHudFlags & 0x80) | v);
  ppu->wsHudSplitFirst = uint8_t(first);
  ppu->wsHudSplitEnd = uint8_t(end);
}

// Unlike PpuSetWidescreenHudSplit this leaves wsHudFlags alone, so the OAM band can differ from
// the split line held there, and the line keeps 8 bits.
void PpuSetWsHudOamBand(Ppu* ppu, int line, int first, int end) {
  if (!ppu) return;
  ppu->wsHudOamLine = uint8_t((first != 0 && first < end) ? line : 0);
  ppu->wsHudSplitFirst = uint8_t(first);
  ppu->wsHudSplitEnd = uint8_t(end);
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
  // Only the lowest bit of on counts; the split line in the other seven bits is kept.
  if (ppu) ppu->wsHudFlags = uint8_t((ppu->wsHudFlags & 0x7F) | ((on & 1) << 7));
}

void PpuSetWsHudOamShift(Ppu* ppu, int count) {
  if (!ppu) return;
  ppu->wsHudOamShiftFirst = 0;
  ppu->wsHudOamShiftCount = uint8_t(clampi(count, 0, 128));
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count) {
  if (!ppu) return;
  if (first < 0 || first >= 128 || count <= 0) {
    ppu->wsHudOamShiftFirst = ppu->wsHudOamShiftCount = 0;
    return;
  }
  ppu->wsHudOamShiftFirst = uint8_t(first);
  // Cut at the end of the 128 OAM entries: first = 120 with count = 20 stores 8.
  ppu->wsHudOamShiftCount = uint8_t(count < 128 - first ? count : 128 - first);
}

// A second range with the same rules, kept apart from the first; the two are not compared, so they
// may overlap.
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count) {
  if (!ppu) return;
  if (first < 0 || first >= 128 || count <= 0) {
    ppu->wsHudOamShiftFirst2 = ppu->wsHudOamShiftCount2 = 0;
    return;
  }
  ppu->wsHudOamShiftFirst2 = uint8_t(first);
  ppu->wsHudOamShiftCount2 = uint8_t(count < 128 - first ? count : 128 - first);
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, int line) {
  if (ppu) ppu->wsBg3Widen = uint8_t(line);
}

// The 16 bytes are copied, so the caller need not keep them. Null clears the bits and switches the
// hints off, which differs from passing 16 zero bytes: those leave the hints on.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask16) {
  if (!ppu) return;
  if (mask16) memcpy(ppu->wsOamLeftHints, mask16, 16);
  else memset(ppu->wsOamLeftHints, 0, 16);
  ppu->wsOamLeftHintsOn = mask16 ? 1 : 0;
}

void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask16) {
  if (!ppu) return;
  if (mask16) memcpy(ppu->wsOamRightHints, mask16, 16);
  else memset(ppu->wsOamRightHints, 0, 16);
  ppu->wsOamRightHintsOn = mask16 ? 1 : 0;
}

bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch) {
  if (!ppu || slot < 0 || slot > 4) return false;
  if (pixels) {
    // The pitch is in bytes of 4-byte pixels: 1024 is the plain 256 columns, and 5376 is 1344
    // columns, 544 + 256 + 544.
    if (pitch < 1024 || pitch > 5376 || (pitch & 3)) return false;
    // Only the pointer is kept, so the surface must outlive the binding. A capture already set for
    // the slot stays.
    ppu->overlayPixels[slot] = pixels;
    ppu->overlayPitch[slot] = pitch;
  } else {
    ppu->overlayPixels[slot] = nullptr;
    ppu->overlayPitch[slot] = 0;
    // Unbinding also forgets the slot's capture rectangle.
    memset(&ppu->overlayCapture[slot], 0, sizeof ppu->overlayCapture[slot]);
  }
  return true;
}

bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int flags) {
  if (!ppu || slot < 0 || slot > 4 || width <= 0 || height <= 0) return false;
  long left = x < -544 ? -544 : x;
  long right = long(x) + width > 800 ? 800 : long(x) + width;
  long top = y < 0 ? 0 : y;
  long bottom = long(y) + height > 240 ? 240 : long(y) + height;
  if (left >= right || top >= bottom) return false;
  PpuOverlayCapture& c = ppu->overlayCapture[slot];
  c.left = int16_t(left);
  c.right = int16_t(right);
  c.top = int16_t(top);
  c.bottom = int16_t(bottom);
  c.flags = uint8_t(flags & 1);
  c.oamFirst = 0;
  // Slot 4 starts with all 128 sprites, so each new capture undoes an earlier
  // PpuSetOverlayOamRange.
  c.oamCount = slot == 4 ? 128 : 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, int first, int count) {
  if (!ppu || first < 0 || first >= 128 || count <= 0 || count > 128 - first) return false;
  PpuOverlayCapture& c = ppu->overlayCapture[4];
  // Needs a rectangle set by PpuSetOverlayCapture first; a cleared one is empty and fails here.
  if (c.left >= c.right || c.top >= c.bottom) return false;
  c.oamFirst = uint8_t(first);
  c.oamCount = uint8_t(count);
  return true;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  if (ppu) memset(ppu->overlayCapture, 0, sizeof ppu->overlayCapture);
}

void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  // Captures go together with the surfaces they would be drawn into.
  PpuClearOverlayCaptures(ppu);
  memset(ppu->overlayPixels, 0, sizeof ppu->overlayPixels);
  memset(ppu->overlayPitch, 0, sizeof ppu->overlayPitch);
}

void PpuSetMode2LayerCapture(Ppu* ppu, int which) {
  // Stored one higher so that 0 can mean off: 0 becomes 1, 1 becomes 2, and other values switch
  // the capture off.
  if (ppu) ppu->mode2Capture = uint8_t((which == 0 || which == 1) ? which + 1 : 0);
}

const uint8_t* PpuGetMode2LayerCapture(Ppu* ppu) {
  // Null while the capture is off, so callers must test the result. It points into the Ppu and is
  // valid only as long as that is.
  return (ppu && ppu->mode2Capture) ? &ppu->mode2CaptureLayer[0][0] : nullptr;
}

const uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu) { return ppu ? &ppu->mode2CaptureBg1Palette[0][0] : nullptr; }

void PpuSetWidescreenLayerMask(Ppu* ppu, int mask) {
  if (ppu) ppu->wsLayerMask = uint8_t(mask & 0xF);
}
void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask) {
  if (ppu) ppu->wsLayerClamp = uint8_t(mask);
}
void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask) {
  if (ppu) ppu->wsLayerMirror = uint8_t(mask);
}
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask) {
  if (ppu) ppu->wsLayerRepeat = uint8_t(mask);
}

// Makes a setter that stores a pair of bytes for one layer. The values are not compared or
// clamped, only cut to 8 bits.
#define PPU_PAIR_SETTER(name, a, b)                          \
  void name(Ppu* ppu, int layer, int first, int second) {   \
    if (!ppu || layer < 0 || layer > 3) return;             \
    ppu->a[layer] = uint8_t(first);                         \
    ppu->b[layer] = uint8_t(second);                        \
  }
PPU_PAIR_SETTER(PpuSetWidescreenLayerClampBand, clampBandFirst, clampBandEnd)
PPU_PAIR_SETTER(PpuSetWidescreenLayerRepeatBand, repeatBandFirst, repeatBandEnd)
PPU_PAIR_SETTER(PpuSetWidescreenLayerStretchBand, stretchBandFirst, stretchBandEnd)
PPU_PAIR_SETTER(PpuSetWidescreenLayerMarginGap, marginGapLeft, marginGapRight)
PPU_PAIR_SETTER(PpuSetWidescreenLayerViewportInset, viewportInsetLeft, viewportInsetRight)
#undef PPU_PAIR_SETTER

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int colFirst,
                                         int colEnd) {
  if (!ppu || slot < 0 || slot > 1 || layer < 0 || layer > 3) return;
  // A band starting at column 0 has nothing to its left to move out, and PpuApplyLayerAnchorBand
  // skips it too. All four values are zeroed so no half of an old band remains.
  bool off = first >= end || colFirst == 0 || colFirst >= colEnd;
  ppu->anchorBandFirst[slot][layer] = uint8_t(off ? 0 : first);
  ppu->anchorBandEnd[slot][layer] = uint8_t(off ? 0 : end);
  ppu->anchorBandColFirst[slot][layer] = uint8_t(off ? 0 : colFirst);
  ppu->anchorBandColEnd[slot][layer] = uint8_t(off ? 0 : colEnd);
}

void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int first, int end, int colFirst, int colEnd) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, first, end, colFirst, colEnd);
}

namespace {

// Mirror, clip and repeat bands share these fields. The marks of the other two kinds are cleared
// here, so a plain store is a mirror band, and the clip and repeat setters must add theirs
// afterwards.
void store_world_band(Ppu* ppu, int slot, int layer, int first, int end, int left, int right) {
  ppu->worldBandFirst[slot][layer] = uint8_t(first);
  ppu->worldBandEnd[slot][layer] = uint8_t(end);
  ppu->worldBandLeft[slot][layer] = uint16_t(left);
  ppu->worldBandRight[slot][layer] = uint16_t(right);
  ppu->worldClipMask[slot] &= uint8_t(~(1u << layer));
  ppu->worldRepeatPeriod[slot][layer] = 0;
  ppu->worldClipSide[slot][layer] = 0;
}

}  // namespace

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int left,
                                              int right) {
  if (!ppu || slot < 0 || slot > 1 || layer < 0 || layer > 3) return;
  // World columns are compared as 16-bit values, as they are stored, so -1 counts as 65535.
  if (first >= end || uint16_t(left) >= uint16_t(right)) first = end = left = right = 0;
  store_world_band(ppu, slot, layer, first, end, left, right);
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int first, int end, int left, int right) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, first, end, left, right);
}

void PpuSetWidescreenLayerWorldClipBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int side, int left,
                                            int right) {
  // Clip bands take layer 4 as well, unlike the mirror and repeat bands.
  if (!ppu || slot < 0 || slot > 1 || layer < 0 || layer > 4) return;
  if (side < 0 || side > 3 || first >= end || uint16_t(left) >= uint16_t(right)) first = end = left = right = 0;
  store_world_band(ppu, slot, layer, first, end, left, right);
  if (first < end) {
    ppu->worldClipMask[slot] |= uint8_t(1u << layer);
    // Stored one higher, so 0 is left to mean that the band does not clip.
    ppu->worldClipSide[slot][layer] = uint8_t(side + 1);
  }
}

void PpuSetWidescreenLayerWorldClipBand(Ppu* ppu, int layer, int first, int end, int side, int left, int right) {
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, 0, layer, first, end, side, left, right);
}

void PpuSetWidescreenLayerWorldRepeatBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int left,
                                              int right, int period) {
  if (!ppu || slot < 0 || slot > 1 || layer < 0 || layer > 3) return;
  if (period == 0 || first >= end || uint16_t(left) >= uint16_t(right)) first = end = left = right = period = 0;
  store_world_band(ppu, slot, layer, first, end, left, right);
  if (first < end) {
    int span = int(uint16_t(right)) - int(uint16_t(left));
    // A period can't exceed the world's width: with left = 0 and right = 512, a period of 1024
    // becomes 512.
    ppu->worldRepeatPeriod[slot][layer] = int16_t(period < span ? period : span);
  }
}

void PpuSetWidescreenLayerWorldRepeatBand(Ppu* ppu, int layer, int first, int end, int left, int right,
                                          int period) {
  PpuSetWidescreenLayerWorldRepeatBandSlot(ppu, 0, layer, first, end, left, right, period);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int first, int end,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || slot < 0 || slot > 5 || layer < 0 || layer > 3) return;
  bool ok = count >= 1 && count <= 8 && segments && first < end;
  // Each segment needs a non-empty source within 0..256 and a non-empty target. Targets must run
  // left to right without overlap, though gaps are allowed. One bad segment rejects the whole
  // band.
  for (int i = 0; ok && i < count; ++i) {
    const PpuElasticSegment& s = segments[i];
    if (!(0 <= s.srcStart && s.srcStart < s.srcEnd && s.srcEnd <= 256 && s.dstStart < s.dstEnd)) ok = false;
    if (i > 0 && s.dstStart < segments[i - 1].dstEnd) ok = false;
  }
  // Cleared before the copy, so segments must not point into this same slot. Entries beyond count
  // stay zero.
  memset(ppu->elasticSegments[slot][layer], 0, sizeof ppu->elasticSegments[slot][layer]);
  if (!ok) {
    ppu->elasticBandFirst[slot][layer] = ppu->elasticBandEnd[slot][layer] = ppu->elasticBandCount[slot][layer] = 0;
    return;
  }
  ppu->elasticBandFirst[slot][layer] = uint8_t(first);
  ppu->elasticBandEnd[slot][layer] = uint8_t(end);
  ppu->elasticBandCount[slot][layer] = uint8_t(count);
  memcpy(ppu->elasticSegments[slot][layer], segments, sizeof(PpuElasticSegment) * size_t(count));
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int first, int end, const PpuElasticSegment* segments,
                                      int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, first, end, segments, count);
}

bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int leftStart,
                                               int leftEnd, int rightStart, int rightEnd) {
  if (!ppu || slot < 0 || slot > 5 || layer < 0 || layer > 3) return false;
  PpuElasticSegment seg[8];
  int n = 0;
  auto add = [&](int a, int b, int c, int d) {
    seg[n++] = PpuElasticSegment{int16_t(a), int16_t(b), int16_t(c), int16_t(d)};
  };
  // With both ranges empty the middle is drawn as it is and the margins get nothing from this
  // layer.
  if (leftStart >= leftEnd && rightStart >= rightEnd) {
    add(0, 256, 0, 256);
  } else if (leftStart < leftEnd && rightStart < rightEnd && rightStart >= leftEnd && rightEnd <= 256) {
    // The margins are read now and built into the segments, so this must be called again after
    // they change.
    int W = ppu->wsExtraLeft, R = ppu->wsExtraRight;
    if (leftStart > 0) add(0, leftStart, -W, leftStart - W);
    add(leftStart, leftEnd, leftStart - W, leftEnd);
    if (leftEnd < rightStart) add(leftEnd, rightStart, leftEnd, rightStart);
    add(rightStart, rightEnd, rightStart, rightEnd + R);
    if (rightEnd < 256) add(rightEnd, 256, rightEnd + R, 256 + R);
  } else {
    // Unusable ranges also switch off the band that was in the slot.
    PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, 0, 0, nullptr, 0);
    return false;
  }
  PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, first, end, seg, n);
  // The slot setter stores a count of 0 when it refuses the band, for example when first >= end.
  return ppu->elasticBandCount[slot][layer] == n;
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int mask, int mode) {
  if (!ppu) return;
  // Six bits of mask and two of mode are kept.
  ppu->wsWindowExpansion = uint8_t(mask & 0x3F);
  ppu->wsWindowExpansionMode = uint8_t(mode & 3);
}

// Zero is off for each of these, so clearing the bytes is enough. The layer mask, side bias, HUD
// settings, sprite hints and overlays are not touched.
void PpuResetLayerPolicies(Ppu* ppu) {
  if (!ppu) return;
  ppu->wsLayerClamp = ppu->wsLayerMirror = ppu->wsLayerRepeat = 0;
  memset(ppu->clampBandFirst, 0, sizeof ppu->clampBandFirst);
  memset(ppu->clampBandEnd, 0, sizeof ppu->clampBandEnd);
  memset(ppu->repeatBandFirst, 0, sizeof ppu->repeatBandFirst);
  memset(ppu->repeatBandEnd, 0, sizeof ppu->repeatBandEnd);
  memset(ppu->stretchBandFirst, 0, sizeof ppu->stretchBandFirst);
  memset(ppu->stretchBandEnd, 0, sizeof ppu->stretchBandEnd);
  memset(ppu->anchorBandFirst, 0, sizeof ppu->anchorBandFirst);
  memset(ppu->anchorBandEnd, 0, sizeof ppu->anchorBandEnd);
  memset(ppu->anchorBandColFirst, 0, sizeof ppu->anchorBandColFirst);
  memset(ppu->anchorBandColEnd, 0, sizeof ppu->anchorBandColEnd);
  memset(ppu->marginGapLeft, 0, sizeof ppu->marginGapLeft);
  memset(ppu->marginGapRight, 0, sizeof ppu->marginGapRight);
  memset(ppu->worldBandFirst, 0, sizeof ppu->worldBandFirst);
  memset(ppu->worldBandEnd, 0, sizeof ppu->worldBandEnd);
  memset(ppu->worldBandLeft, 0, sizeof ppu->worldBandLeft);
  memset(ppu->worldBandRight, 0, sizeof ppu->worldBandRight);
  memset(ppu->worldClipMask, 0, sizeof ppu->worldClipMask);
  memset(ppu->worldRepeatPeriod, 0, sizeof ppu->worldRepeatPeriod);
  memset(ppu->worldClipSide, 0, sizeof ppu->worldClipSide);
  memset(ppu->elasticBandFirst, 0, sizeof ppu->elasticBandFirst);
  memset(ppu->elasticBandEnd, 0, sizeof ppu->elasticBandEnd);
  memset(ppu->elasticBandCount, 0, sizeof ppu->elasticBandCount);
  memset(ppu->elasticSegments, 0, sizeof ppu->elasticSegments);
  memset(ppu->viewportInsetLeft, 0, sizeof ppu->viewportInsetLeft);
  memset(ppu->viewportInsetRight, 0, sizeof ppu->viewportInsetRight);
  ppu->wsWindowExpansion = ppu->wsWindowExpansionMode = 0;
  // Only the flag is cleared; the margin and view widths are not worked out again here.
  ppu->wsViewAnchor = 0;
  ppu->wsOamFullXOn = 0;
}
