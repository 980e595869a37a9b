// The HD frame model: lines, deduplicated pictures and tilemaps, sealing
// with the reciprocal fit of perspective runs, and sub-line transforms.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "video/hd_jobs.h"
#include "video/hd_jobs_internal.h"

namespace {

// Collects the lines of one HD frame with the VRAM pictures and tilemaps they refer to, then
// freezes them for drawing. A frame is created, filled with pictures and tilemaps, given lines
// that point at them by index, and sealed; sealing joins neighbouring camera lines into runs and
// fits their perspective. Filling calls need an open frame, while views and copies need a sealed
// one as their source, so no frame can be both ends of a copy. Recycling reopens a frame for the
// next round, and the frame owns everything it stores until it is destroyed.
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// FNV-1a steps applied to whole 16-bit words instead of bytes. The hash only narrows the search,
// as the caller still compares the contents.
uint64_t picture_hash(const uint16_t* vram) {
  uint64_t h = kFnvBasis;
  for (int i = 0; i < kSnesHdPictureWords; ++i) {
    h ^= vram[i];
    h *= kFnvPrime;
  }
  return h;
}

uint64_t tilemap_hash(const uint8_t* cells, uint32_t width, uint32_t height) {
  // The size is mixed into the start value, so the same cells laid out as 64 x 32 and 32 x 64 hash
  // differently.
  uint64_t h = kFnvBasis ^ (uint64_t(height) << 32 | width);
  size_t n = size_t(width) * height;
  for (size_t i = 0; i < n; ++i) {
    h ^= cells[i];
    h *= kFnvPrime;
  }
  return h;
}

// v & (v - 1) clears the lowest set bit: 64 gives 0 and passes, 96 gives 64 and fails.
bool power_of_two_upto(int v, int limit) { return v >= 1 && v <= limit && (v & (v - 1)) == 0; }

bool open_frame(const SnesHdFrame* f) { return f && !f->sealed && !f->overflowed; }
bool readable(const SnesHdFrame* f) { return f && f->sealed && !f->overflowed; }

// Index and kind checks shared by SetLine and sealing.
bool indices_valid(const SnesHdFrame* f, const SnesHdLine& l) {
  if (l.kind == kSnesHdUnset || l.kind > kSnesHdCamera) return false;
  // A line's tilemap is stored as index + 1 with 0 for none, so it may equal the count; the
  // picture below is a plain index and must stay under it.
  if (l.tilemap > f->tilemap_count || l.brightness > 15) return false;
  if (l.kind != kSnesHdNative && l.picture >= f->picture_count) return false;
  return true;
}

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Runs before a line is stored. The positions are linear in x, so testing both ends of the line
// covers every pixel between them.
bool line_valid(const SnesHdFrame* f, const SnesHdLine& l) {
  if (!indices_valid(f, l)) return false;
  const double x_ends[2] = {double(l.origin_x), double(l.origin_x) + double(f->width)};
  switch (l.kind) {
    case kSnesHdFixed:
      // Texel positions at both ends must fit 32 bits, so that the GPU's
      // integer path computes the same texels.
      for (int64_t x : {int64_t(l.origin_x), int64_t(l.origin_x) + int64_t(f->width)})
        if (!fits_i32(int64_t(l.fixed_x) + x * l.fixed_dx) || !fits_i32(int64_t(l.fixed_y) + x * l.fixed_dy))
          return false;
      return true;
    case kSnesHdLinear:
      for (int n = 0; n < 4; ++n)
        if (!std::isfinite(l.affine_base[n]) || !std::isfinite(l.affine_slope[n])) return false;
      // The value is linear in x for a fixed position and linear in position for a fixed x, so its
      // extremes lie at the four corners tested here.
      for (double pos : {0.0, 1.0})
        for (double x : x_ends)
          for (int axis = 0; axis < 2; ++axis) {
            double start = l.affine_base[axis] + pos * l.affine_slope[axis];
            double step = l.affine_base[axis + 2] + pos * l.affine_slope[axis + 2];
            double v = start + x * step;
            if (!std::isfinite(v) || std::fabs(v) > 2.56e8) return false;
          }
      return true;
    case kSnesHdCamera:
      for (double v : l.camera)
        if (!std::isfinite(v) || std::fabs(v) > 32768.0) return false;
      return l.screen_line <= 512;
    default:
      return true;
  }
}

// Compares representations, not values: 0.0 and -0.0 count as different.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Two consecutive lines show one mode-7 camera.
static bool hd_same_camera(const SnesHdLine& upper, const SnesHdLine& lower) {
  if (upper.kind != kSnesHdCamera || lower.kind != kSnesHdCamera) return false;
  if (upper.camera_group != lower.camera_group || upper.m7sel != lower.m7sel || upper.mode_flags != lower.mode_flags)
    return false;
  if (int(lower.screen_line) != int(upper.screen_line) + 1) return false;
  for (int k = 0; k < 4; ++k) {
    double a = upper.camera[k], b = lower.camera[k];
    // Matrix terms may differ by half of the larger magnitude, or by 64 if that is more: 256 and
    // 400 pass (144 against 200), 256 and 600 do not (344 against 300). Terms 4 to 7, the centre
    // and scroll, must be identical.
    double tol = 0.5 * std::fmax(std::fabs(a), std::fabs(b));
    if (std::fabs(a - b) > std::fmax(tol, 64.0)) return false;
  }
  for (int k = 4; k < 8; ++k)
    if (!same_bits(upper.camera[k], lower.camera[k])) return false;
  return true;
}

SnesHdFrame* SnesHdFrameCreate(int width, int line_count) {
  if (width < 1 || width > kSnesHdMaxWidth || line_count < 1 || line_count > kSnesHdMaxLines) return nullptr;
  SnesHdFrame* f = static_cast<SnesHdFrame*>(std::calloc(1, sizeof(SnesHdFrame)));
  if (!f) return nullptr;
  f->lines = static_cast<SnesHdLine*>(std::calloc(size_t(line_count), sizeof(SnesHdLine)));
  if (!f->lines) {
    std::free(f);
    return nullptr;
  }
  f->width = uint32_t(width);
  f->line_count = uint32_t(line_count);
  f->sampling = 1;
  // No picture yet; 0 would be a valid index.
  f->last_picture_index = -1;
  return f;
}

int SnesHdFrameSetSampling(SnesHdFrame* frame, int sampling) {
  if (!frame || frame->sealed || sampling < 1 || sampling > 4) return 0;
  frame->sampling = uint32_t(sampling);
  return 1;
}

void SnesHdFrameDestroy(SnesHdFrame* frame) {
  if (!frame) return;
  // Slots past picture_count can still own buffers after a recycle. With 5 spares and 2 pictures
  // added since, all 5 must be freed.
  uint32_t held = frame->picture_count > frame->spare_pictures ? frame->picture_count : frame->spare_pictures;
  for (uint32_t i = 0; i < held; ++i) std::free(frame->pictures[i]);
  for (uint32_t i = 0; i < frame->tilemap_count; ++i) std::free(frame->tilemaps[i]);
  std::free(frame->lines);
  std::free(frame);
}

// Empties a frame without giving up its picture buffers, which stay in their slots for
// SnesHdFrameAddPicture to refill; tilemaps are freed. Width, line count and the old line contents
// remain. The frame must not be null.
void hd_frame_recycle(SnesHdFrame* frame) {
  if (frame->picture_count > frame->spare_pictures) frame->spare_pictures = frame->picture_count;
  frame->picture_count = 0;
  for (uint32_t i = 0; i < frame->tilemap_count; ++i) {
    std::free(frame->tilemaps[i]);
    frame->tilemaps[i] = nullptr;
  }
  frame->tilemap_count = 0;
  // An unset kind makes sealing refuse until every line has been written again.
  for (uint32_t i = 0; i < frame->line_count; ++i) frame->lines[i].kind = kSnesHdUnset;
  frame->sealed = 0;
  frame->overflowed = 0;
  frame->sampling = 1;
  frame->last_picture_source = nullptr;
  frame->last_picture_vram_writes = 0;
  frame->last_picture_index = -1;
}

// Returns the index of an identical picture if there is one, otherwise stores a copy. Running out
// of slots or memory marks the frame overflowed, which closes it to all further filling and to
// sealing until it is recycled.
int SnesHdFrameAddPicture(SnesHdFrame* frame, const uint16_t* vram) {
  if (!open_frame(frame) || !vram) return -1;
  uint64_t h = picture_hash(vram);
  for (uint32_t i = 0; i < frame->picture_count; ++i) {
    const SnesHdPicture* p = frame->pictures[i];
    if (p->hash == h && std::memcmp(p->words, vram, sizeof p->words) == 0) return int(i);
  }
  if (frame->picture_count >= uint32_t(kSnesHdMaxPictures)) {
    frame->overflowed = 1;
    return -1;
  }
  uint32_t n = frame->picture_count;
  // A slot below spare_pictures still holds a buffer from an earlier round; allocating over it
  // would leak that buffer.
  SnesHdPicture* p = n < frame->spare_pictures ? frame->pictures[n]
                                               : static_cast<SnesHdPicture*>(std::malloc(sizeof(SnesHdPicture)));
  if (!p) {
    frame->overflowed = 1;
    return -1;
  }
  p->hash = h;
  std::memcpy(p->words, vram, sizeof p->words);
  frame->pictures[n] = p;
  frame->picture_count = n + 1;
  return int(n);
}

int SnesHdFrameAddTilemap(SnesHdFrame* frame, const uint8_t* cells, int width, int height) {
  if (!open_frame(frame) || !cells || !power_of_two_upto(width, 1024) || !power_of_two_upto(height, 512)) return -1;
  uint64_t h = tilemap_hash(cells, uint32_t(width), uint32_t(height));
  size_t n = size_t(width) * size_t(height);
  for (uint32_t i = 0; i < frame->tilemap_count; ++i) {
    const SnesHdTilemap* t = frame->tilemaps[i];
    if (t->hash == h && t->width == uint32_t(width) && t->height == uint32_t(height) &&
        std::memcmp(t->cells, cells, n) == 0)
      return int(i);
  }
  // Unlike a full picture table, this refuses just the one tilemap and leaves the frame open.
  if (frame->tilemap_count >= uint32_t(kSnesHdMaxTilemaps)) return -1;
  SnesHdTilemap* t = static_cast<SnesHdTilemap*>(std::calloc(1, sizeof(SnesHdTilemap)));
  if (!t) return -1;
  t->hash = h;
  t->width = uint32_t(width);
  t->height = uint32_t(height);
  std::memcpy(t->cells, cells, n);
  frame->tilemaps[frame->tilemap_count] = t;
  return int(frame->tilemap_count++);
}

// Pictures and tilemaps must be added before a line that names them. The whole line is replaced,
// pixels and overlay included, and a refused line leaves the old one as it was.
int SnesHdFrameSetLine(SnesHdFrame* frame, int index, const SnesHdLine* line) {
  if (!open_frame(frame) || !line || index < 0 || uint32_t(index) >= frame->line_count) return 0;
  if (!line_valid(frame, *line)) return 0;
  SnesHdLine& dst = frame->lines[index];
  // The caller may pass the frame's own line back, and memcpy must not be given overlapping
  // memory.
  if (&dst != line) std::memcpy(&dst, line, sizeof dst);
  dst.fit_mask = 0;
  return 1;
}

// ---- Sealing ----

namespace {

// For a set mask bit k, 1 / camera[k] is slope * screen line + intercept; for a clear bit the
// intercept holds the constant value itself.
struct Fit {
  double intercept[4], slope[4];
  uint8_t mask;
};

// Checks the fit of component k over the whole run [i, j) and, inside the
// fit range [f, h), its closeness to the registers.
bool fit_holds(const SnesHdLine* lines, int i, int j, int f, int h, int k, double slope, double intercept) {
  const double kMinRecip = 1.0 / 65536.0;
  for (int l = i; l < j; ++l) {
    double value = lines[l].camera[k];
    double r = double(lines[l].screen_line) * slope + intercept;
    if (!std::isfinite(r) || !(r * value > 0)) return false;
    // Half a slope either way gives the reciprocal at the upper and lower edge of the line, the
    // span SnesHdFrameTransform evaluates. Both edges need the sign of the register value, so the
    // fit cannot cross zero and blow up inside a line.
    double lo = r - slope / 2, hi = r + slope / 2;
    if (!(value * lo > 0) || !(value * hi > 0)) return false;
    if (std::fabs(lo) < kMinRecip || std::fabs(hi) < kMinRecip) return false;
    // Allowed error is 2.5 percent but at least 2: a value of 400 may be off by 10, a value of 40
    // by 2. Lines outside the fit range are checked for sign and size alone.
    if (l >= f && l < h && std::fabs(1.0 / r - value) > std::fmax(0.025 * std::fabs(value), 2.0)) return false;
  }
  return true;
}

// Fits 1/camera[k] of lines [f, h) as a line over the screen line, term by
// term; a term that stays constant keeps its value and is not fitted.
// `line_fit(k, &slope, &intercept)` is the rule that draws the line.
template <class LineFit>
bool fit_terms(const SnesHdLine* lines, int i, int j, int f, int h, Fit* fit, LineFit line_fit) {
  fit->mask = 0;
  for (int k = 0; k < 4; ++k) {
    double mn = lines[f].camera[k], mx = mn;
    for (int l = f; l < h; ++l) {
      mn = std::fmin(mn, lines[l].camera[k]);
      mx = std::fmax(mx, lines[l].camera[k]);
    }
    if (mn == mx) {
      fit->intercept[k] = mn;
      fit->slope[k] = 0;
      continue;
    }
    // A term that touches or crosses zero has no usable reciprocal, so the whole fit is given up.
    if (mn <= 0 && 0 <= mx) return false;
    fit->mask |= uint8_t(1u << k);
    double slope, intercept;
    line_fit(k, &slope, &intercept);
    if (!fit_holds(lines, i, j, f, h, k, slope, intercept)) return false;
    fit->slope[k] = slope;
    fit->intercept[k] = intercept;
  }
  // A run whose terms are all constant needs no fit and reports failure.
  return fit->mask != 0;
}

// The line through the run's first and last lines.
bool two_point_fit(const SnesHdLine* lines, int i, int j, int f, int h, Fit* fit) {
  return fit_terms(lines, i, j, f, h, fit, [&](int k, double* slope, double* intercept) {
    const SnesHdLine& first = lines[f];
    const SnesHdLine& last = lines[h - 1];
    *slope = (1.0 / last.camera[k] - 1.0 / first.camera[k]) / (double(last.screen_line) - first.screen_line);
    *intercept = 1.0 / first.camera[k] - double(first.screen_line) * *slope;
  });
}

// The least-squares line over every line of the run.
bool regression_fit(const SnesHdLine* lines, int i, int j, int f, int h, Fit* fit) {
  return fit_terms(lines, i, j, f, h, fit, [&](int k, double* slope, double* intercept) {
    // Screen lines in a run are consecutive, so the mean is the midpoint of the first and last.
    // Distances from it sum to zero, which lets the slope be sxy / sxx.
    double m = (double(lines[f].screen_line) + double(lines[h - 1].screen_line)) / 2;
    double sxy = 0, sxx = 0, sy = 0;
    for (int l = f; l < h; ++l) {
      double d = double(lines[l].screen_line) - m;
      double inv = 1.0 / lines[l].camera[k];
      sxy += d * inv;
      sxx += d * d;
      sy += inv;
    }
    *slope = sxy / sxx;
    *intercept = sy / double(h - f) - m * *slope;
  });
}

}  // namespace

// Refuses, leaving the frame open, if any line is unset or has a bad index. On success the frame
// accepts no more changes until it is recycled.
int SnesHdFrameSeal(SnesHdFrame* frame) {
  if (!open_frame(frame)) return 0;
  int n = int(frame->line_count);
  SnesHdLine* lines = frame->lines;
  for (int l = 0; l < n; ++l)
    if (!indices_valid(frame, lines[l])) return 0;
  for (int l = 0; l < n; ++l) lines[l].fit_mask = 0;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && hd_same_camera(lines[j - 1], lines[j])) ++j;
    int len = j - i;
    if (len > 1) {
      // An eighth of the run is trimmed from each end before fitting: 40 lines are fitted over the
      // middle 30. Runs of fewer than four lines get no fit.
      int d = len / 8;
      int f = i + d, h = j - d;
      Fit fit;
      // Regression is tried only when the two-point line fails. Either may leave fit half filled
      // on failure, so it is read only after success.
      if (h - f >= 4 && (two_point_fit(lines, i, j, f, h, &fit) || regression_fit(lines, i, j, f, h, &fit))) {
        // The trimmed ends receive the fit as well; fit_holds has already checked its sign and
        // size there.
        for (int l = i; l < j; ++l) {
          std::memcpy(lines[l].fit_intercept, fit.intercept, sizeof fit.intercept);
          std::memcpy(lines[l].fit_slope, fit.slope, sizeof fit.slope);
          lines[l].fit_mask = fit.mask;
        }
      }
    }
    i = j;
  }
  frame->sealed = 1;
  return 1;
}

// ---- Transforms ----

namespace {

// A mode-7 scroll difference: the integer part clipped to -1024..1023 as the
// PPU does, the fraction kept.
double m7_clip_fraction(double v) {
  double whole = std::floor(v);
  int64_t i = int64_t(whole);
  // Bit 13 serves as the sign. 1030.5 becomes 6.5, while -3.25 splits into -4 and 0.75, keeps its
  // high bits and comes back as -3.25.
  int64_t c = (i & 0x2000) ? (i | ~int64_t(1023)) : (i & 1023);
  return double(c) + (v - whole);
}

}  // namespace

// Writes start x, start y, step x and step y for a height inside the line, where 0 is its top edge
// and 0.5 its centre. Needs a sealed frame; native and fixed lines return 0, as they have no such
// transform.
int SnesHdFrameTransform(const SnesHdFrame* frame, int index, double* out, double position) {
  if (!frame || !frame->sealed || index < 0 || uint32_t(index) >= frame->line_count || !out) return 0;
  if (!std::isfinite(position) || position < 0 || position >= 1) return 0;
  const SnesHdLine& l = frame->lines[index];
  if (l.kind == kSnesHdLinear) {
    for (int n = 0; n < 4; ++n) out[n] = l.affine_base[n] + position * l.affine_slope[n];
    return 1;
  }
  if (l.kind != kSnesHdCamera) return 0;
  // At the centre this equals the line's own number, and the top edge of one line meets the bottom
  // edge of the line above.
  double c = double(l.screen_line) + position - 0.5;
  double t = std::fabs(position - 0.5);
  double m[4];
  if (l.fit_mask) {
    for (int k = 0; k < 4; ++k)
      m[k] = ((l.fit_mask >> k) & 1) ? 1.0 / (c * l.fit_slope[k] + l.fit_intercept[k]) : l.camera[k];
  } else {
    // Without a fit, the terms blend towards the nearer neighbour of the same camera, reaching
    // halfway at the shared edge so both lines agree there. With 400 here and 440 above, position
    // 0.25 gives 410. With no such neighbour the terms stay constant.
    const SnesHdLine* nb = nullptr;
    if (position < 0.5) {
      if (index > 0 && hd_same_camera(frame->lines[index - 1], l)) nb = &frame->lines[index - 1];
    } else if (uint32_t(index) + 1 < frame->line_count && hd_same_camera(l, frame->lines[index + 1])) {
      nb = &frame->lines[index + 1];
    }
    for (int k = 0; k < 4; ++k) {
      double v = l.camera[k];
      m[k] = nb ? v + (nb->camera[k] - v) * t : v;
    }
  }
  double x0 = l.camera[4], y0 = l.camera[5];
  // The mode-7 formula: the clipped distance of scroll from centre goes through the matrix and the
  // centre is added back. Matrix terms carry 8 fraction bits, hence the factor 256. Bit 1 of m7sel
  // flips the screen vertically.
  double o = m7_clip_fraction(l.camera[6] - x0);
  double v = m7_clip_fraction(l.camera[7] - y0) + ((l.m7sel & 2) ? 255.0 - c : c);
  double X = 256.0 * x0 + m[0] * o + m[1] * v;
  double Y = 256.0 * y0 + m[2] * o + m[3] * v;
  double sx = m[0], sy = m[2];
  // Horizontal flip: start at pixel 255 and step backwards.
  if (l.m7sel & 1) {
    X += 255.0 * m[0];
    Y += 255.0 * m[2];
    sx = -sx;
    sy = -sy;
  }
  // Half a step back moves the start from the centre of pixel 0 to its left edge, so x + 0.5 lands
  // on the position the PPU samples for pixel x.
  out[0] = X - sx / 2;
  out[1] = Y - sy / 2;
  out[2] = sx;
  out[3] = sy;
  return 1;
}

// The view borrows the frame's arrays and owns nothing, so it must not be used after the frame is
// recycled or destroyed.
bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* view) {
  if (!readable(frame) || !view) return false;
  view->width = frame->width;
  view->line_count = frame->line_count;
  view->picture_count = frame->picture_count;
  view->lines = frame->lines;
  view->pictures = frame->pictures;
  view->total_bytes = uint64_t(sizeof(SnesHdFrame)) + uint64_t(frame->line_count) * sizeof(SnesHdLine) +
                      uint64_t(frame->picture_count) * (8 + 65536) +
                      uint64_t(frame->tilemap_count) * (16 + uint64_t(kSnesHdTilemapCells));
  view->tilemap_count = frame->tilemap_count;
  view->tilemaps = frame->tilemaps;
  view->sampling = frame->sampling;
  return true;
}

const SnesHdLine* SnesHdFrameLine(const SnesHdFrame* frame, int index) {
  if (!frame || index < 0 || uint32_t(index) >= frame->line_count) return nullptr;
  return &frame->lines[index];
}
bool SnesHdFrameSealed(const SnesHdFrame* frame) { return frame && frame->sealed; }
bool SnesHdFrameOverflowed(const SnesHdFrame* frame) { return frame && frame->overflowed; }
int SnesHdFramePictureCount(const SnesHdFrame* frame) { return frame ? int(frame->picture_count) : 0; }
int SnesHdFrameTilemapCount(const SnesHdFrame* frame) { return frame ? int(frame->tilemap_count) : 0; }

// ---- Copies and images ----

namespace {

// The picture and tilemap of a sealed frame's line added to dst; false
// when an add failed.
bool readd(SnesHdFrame* dst, const SnesHdFrame* src, const SnesHdLine& from, SnesHdLine* to) {
  if (from.kind != kSnesHdNative) {
    int p = SnesHdFrameAddPicture(dst, src->pictures[from.picture]->words);
    if (p < 0) return false;
    to->picture = uint16_t(p);
  }
  if (from.tilemap) {
    const SnesHdTilemap* t = src->tilemaps[from.tilemap - 1];
    int m = SnesHdFrameAddTilemap(dst, t->cells, int(t->width), int(t->height));
    if (m < 0) return false;
    to->tilemap = uint16_t(m + 1);
  }
  return true;
}

template <typename T>
void shift_left(T* a, uint32_t by, uint32_t keep) {
  std::memmove(a, a + by, size_t(keep) * sizeof(T));
}

}  // namespace

int SnesHdFrameCopyLine(SnesHdFrame* dst, int dst_index, const SnesHdFrame* src, int src_index, int x_offset) {
  if (!open_frame(dst) || !readable(src)) return 0;
  if (dst_index < 0 || uint32_t(dst_index) >= dst->line_count || src_index < 0 ||
      uint32_t(src_index) >= src->line_count)
    return 0;
  // The part of the source from x_offset on must cover the full destination width, so stale
  // elements behind the shifted ones never reach the visible pixels.
  if (x_offset < 0 || uint32_t(x_offset) > src->width || src->width - uint32_t(x_offset) < dst->width) return 0;
  const SnesHdLine& from = src->lines[src_index];
  // Built aside and written only once every add has succeeded, so a refusal
  // never leaves indices of the source frame behind.
  SnesHdLine* line = static_cast<SnesHdLine*>(std::malloc(sizeof(SnesHdLine)));
  if (!line) return 0;
  std::memcpy(line, &from, sizeof *line);
  uint32_t by = uint32_t(x_offset), keep = kSnesHdMaxWidth - by;
  if (by) {
    shift_left(line->native, by, keep);
    shift_left(line->overlay, by, keep);
    shift_left(line->object_code, by, keep);
    shift_left(line->object_color, by, keep);
    shift_left(line->visibility, by, keep);
    shift_left(line->keep_native, by, keep);
    // Pixel 0 of the copy is source pixel x_offset, so the origin moves along and the line's
    // formulas still give the same texels.
    line->origin_x = int16_t(line->origin_x + x_offset);
  }
  bool ok = readd(dst, src, from, line);
  if (ok) dst->lines[dst_index] = *line;
  std::free(line);
  return ok ? 1 : 0;
}

int SnesHdFrameCopyRows(SnesHdFrame* dst, int start, const SnesHdFrame* src) {
  if (!open_frame(dst) || !readable(src) || src->width != dst->width || start < 0 ||
      uint64_t(start) + src->line_count > dst->line_count)
    return 0;
  // Source index to destination index. Identical contents are shared, so source picture 0 may map
  // to picture 3 already in dst.
  int picture_map[kSnesHdMaxPictures];
  int tilemap_map[kSnesHdMaxTilemaps];
  for (uint32_t i = 0; i < src->picture_count; ++i)
    if ((picture_map[i] = SnesHdFrameAddPicture(dst, src->pictures[i]->words)) < 0) return 0;
  for (uint32_t i = 0; i < src->tilemap_count; ++i) {
    const SnesHdTilemap* t = src->tilemaps[i];
    if ((tilemap_map[i] = SnesHdFrameAddTilemap(dst, t->cells, int(t->width), int(t->height))) < 0) return 0;
  }
  for (uint32_t n = 0; n < src->line_count; ++n) {
    // Lines are written only after every picture and tilemap has been placed, so a failure above
    // leaves all rows of dst unchanged.
    SnesHdLine& to = dst->lines[uint32_t(start) + n];
    to = src->lines[n];
    if (to.kind != kSnesHdNative) to.picture = uint16_t(picture_map[to.picture]);
    if (to.tilemap) to.tilemap = uint16_t(tilemap_map[to.tilemap - 1] + 1);
  }
  return 1;
}

// Pitch is in bytes and pixels must supply line_count rows. Call it after the lines are set,
// because SnesHdFrameSetLine replaces the overlay with the one in its line.
int SnesHdFrameSetOverlay(SnesHdFrame* frame, const uint32_t* pixels, int pitch) {
  if (!open_frame(frame) || !pixels || pitch < 0 || uint64_t(pitch) < 4ull * frame->width) return 0;
  for (uint32_t n = 0; n < frame->line_count; ++n)
    std::memcpy(frame->lines[n].overlay, reinterpret_cast<const uint8_t*>(pixels) + size_t(n) * size_t(pitch),
                size_t(frame->width) * 4);
  return 1;
}

// Same order and pitch rules as for the overlay. The keep mask has one byte per pixel and its own
// pitch; a null mask leaves the stored keep_native bytes as they are.
int SnesHdFrameSetNative(SnesHdFrame* frame, const uint32_t* pixels, int pitch, const uint8_t* keep, int keep_pitch) {
  if (!open_frame(frame) || !pixels || pitch < 0 || uint64_t(pitch) < 4ull * frame->width) return 0;
  if (keep && (keep_pitch < 0 || uint32_t(keep_pitch) < frame->width)) return 0;
  for (uint32_t n = 0; n < frame->line_count; ++n) {
    std::memcpy(frame->lines[n].native, reinterpret_cast<const uint8_t*>(pixels) + size_t(n) * size_t(pitch),
                size_t(frame->width) * 4);
    if (keep) std::memcpy(frame->lines[n].keep_native, keep + size_t(n) * size_t(keep_pitch), frame->width);
  }
  return 1;
}
