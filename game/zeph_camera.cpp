// Camera smoothing and the subpixel shift of the presented picture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_frame.h"
#include "game/zeph_lanes.h"
#include "game/zeph_sprites.h"
#include "game/zeph_widescreen.h"
#include "video/ppu.h"

// Turns whole-pixel camera motion into a fractional picture shift. ZephCaptureCamera records the
// camera of each simulated frame in g_zeph_cam, moving the former position and residual into the
// previous slots and stepping both axes through ZephCamAxisStep. ZephCameraPresentationOffset only
// reads that state and interpolates between the two captures, so it can run several times per
// capture. ApplySubpixelCameraScroll is independent of the capture state: it resamples the picture
// in place by a given offset, through a scratch buffer that is kept between calls.
ZephCamCapture g_zeph_cam;

namespace {

uint32_t* s_subpix_tmp = nullptr;  // scratch rows of the subpixel shift
size_t s_subpix_tmp_cap = 0;       // its capacity in pixels
constexpr double kMaxResidual = 0.85;
}  // namespace

// The smoothed camera moves by d plus the change in residual, so a residual of r - d + a makes it
// move by the average a. Deltas 1, 2, 1 from rest give residuals 0, -0.5 and 0: the last two
// frames both move 1.5 pixels.
double ZephCamAxisStep(ZephCamAxis* s, int d) {
  // A standstill or a step beyond 2 pixels drops the history, and the smoothed camera lands on the
  // true one at once.
  if (d == 0 || d > 2 || d < -2) {
    std::memset(s, 0, sizeof *s);
    return 0.0;
  }
  double r, a;
  // pos is the next slot to write, so pos + 3 (mod 4) is the newest delta.
  int8_t last = s->deltas[(s->pos + 3) & 3];
  if (s->count > 0 && last != 0 && (last < 0) != (d < 0)) {
    // Reversal: the history starts again from this delta.
    std::memset(s->deltas, 0, sizeof s->deltas);
    s->deltas[0] = static_cast<int8_t>(d);
    s->count = 1;
    s->pos = 1;
    r = 0.0;
    a = d;
  } else {
    r = s->residual;
    s->deltas[s->pos] = static_cast<int8_t>(d);
    s->pos = (s->pos + 1) & 3;
    if (s->count < 4) s->count++;
    if (s->count == 1) {
      a = d;
    } else if (s->count < 4) {
      // With two or three deltas only the newest two are averaged; pos has already advanced here.
      a = (s->deltas[(s->pos + 3) & 3] + s->deltas[(s->pos + 2) & 3]) / 2.0;
    } else {
      a = (s->deltas[0] + s->deltas[1] + s->deltas[2] + s->deltas[3]) / 4.0;
    }
  }
  double c = r - d + a;
  double result;
  if (d < 0) {
    // Moving negative, the residual stays at 0 or above, so the smoothed camera trails the true
    // one by at most kMaxResidual; the other branch mirrors this.
    c = std::clamp(c, 0.0, kMaxResidual);
    result = c - r + d > 0 ? r - d : c;
  } else {
    c = c > 0 ? 0.0 : std::max(c, -kMaxResidual);
    result = c - r + d < 0 ? r - d : c;
  }
  s->residual = result;
  return result;
}

int16_t ZephGetEffectivePpuCamScroll(const Ppu* ppu, int axis) {
  uint32_t word = axis ? 0x0110 : 0x010E;
  if (!ppu) return static_cast<int16_t>(ZephWram16(word));
  int layer = ZephWorldLayerOnAxis(ppu, axis);
  // The second pair of camera words lies 4 bytes on, at 0x0112 and 0x0114.
  int16_t w = static_cast<int16_t>(ZephWram16(word + (layer ? 4 : 0)));
  int s = axis ? ppu->bgVScroll[layer] : ppu->bgHScroll[layer];
  // Only the low 10 bits are compared, and the difference is wrapped the short way round. With w =
  // 1024 and a register of 1022, h goes from 1022 to -2 and the result is 1022.
  int h = (s & 0x3FF) - (w & 0x3FF);
  if (h < -512) h += 1024;
  if (h > 512) h -= 1024;
  // A register more than 32 pixels away is not taken as the same camera, and the game's word
  // stands.
  return h >= -32 && h <= 32 ? static_cast<int16_t>(w + h) : w;
}

uint16_t ZephPpuLeftMargin(const Ppu* ppu) { return ppu ? ppu->wsViewLeft : 0; }

void ZephCaptureCamera(Ppu* ppu) {
  ZephCamCapture& c = g_zeph_cam;
  if (!ZephInGameplay()) {
    // This also clears initialized, so the first capture back in gameplay snaps instead of gliding
    // from an old position.
    std::memset(&c, 0, sizeof c);
    c.snapped = true;
    ZephSpriteCaptureReset(ppu);
    return;
  }
  int16_t x = static_cast<int16_t>(ZephGetEffectivePpuCamScroll(ppu, 0) - ZephPpuLeftMargin(ppu));
  int16_t y = ZephGetEffectivePpuCamScroll(ppu, 1);
  uint16_t left = ZephPpuLeftMargin(ppu);
  std::memset(g_zeph_oam.suppressed, 0, sizeof g_zeph_oam.suppressed);
  // A jump of more than 16 pixels on either axis snaps both. Setting previous equal to current and
  // zeroing the residuals leaves nothing to interpolate.
  if (!c.initialized || std::abs(x - c.x_curr) > 16 || std::abs(y - c.y_curr) > 16) {
    c.x_prev = c.x_curr = x;
    c.y_prev = c.y_curr = y;
    c.left_prev = c.left_curr = left;
    std::memset(&c.axis_x, 0, sizeof c.axis_x);
    std::memset(&c.axis_y, 0, sizeof c.axis_y);
    c.res_x_curr = c.res_y_curr = c.res_x_prev = c.res_y_prev = 0.0;
    c.initialized = true;
    c.snapped = true;
    c.dx = c.dy = 0;
    return;
  }
  int dx = x - c.x_curr, dy = y - c.y_curr;
  // The current values must move to the previous slots before they are overwritten below.
  c.x_prev = c.x_curr;
  c.y_prev = c.y_curr;
  c.left_prev = c.left_curr;
  c.res_x_prev = c.res_x_curr;
  c.res_y_prev = c.res_y_curr;
  c.x_curr = x;
  c.y_curr = y;
  c.left_curr = left;
  c.res_x_curr = ZephCamAxisStep(&c.axis_x, dx);
  c.res_y_curr = ZephCamAxisStep(&c.axis_y, dy);
  c.snapped = false;
  c.dx = dx;
  c.dy = dy;
}

bool ZephCameraPresentationOffset(double f, double* dx, double* dy) {
  const ZephCamCapture& c = g_zeph_cam;
  *dx = *dy = 0.0;
  if (!ZephInGameplay() || g_zeph_menu.lock_60fps || g_zeph_frame.active_pres_hz <= 65.0) return false;
  // Written as a negated range test so that a NaN fraction is refused too.
  if (!(f >= 0.0 && f <= 1.0) || !c.initialized) return false;
  if (std::abs(c.x_curr - c.x_prev) > 16 || std::abs(c.y_curr - c.y_prev) > 16) return false;
  // Interpolates between smoothed positions, then subtracts the true current camera, at which the
  // picture was drawn. From 100 to 102 with zero residuals, f = 0.5 gives 101 - 102 = -1.
  double px = c.x_prev + c.res_x_prev, cx = c.x_curr + c.res_x_curr;
  double py = c.y_prev + c.res_y_prev, cy = c.y_curr + c.res_y_curr;
  *dx = (cx - px) * f + px - c.x_curr;
  *dy = (cy - py) * f + py - c.y_curr;
  return true;
}

void ApplySubpixelCameraScroll(uint32_t* pixels, int pitch, int width, int height, double dx, double dy) {
  // pitch counts pixels here, not bytes.
  if (!pixels || width < 3 || height < 3 || pitch < width) return;
  bool move_x = std::fabs(dx) >= 0.001, move_y = std::fabs(dy) >= 0.001;
  if (!move_x && !move_y) return;
  dx = move_x ? std::clamp(dx, -4.0, 4.0) : 0.0;
  dy = move_y ? std::clamp(dy, -4.0, 4.0) : 0.0;
  const int rows = std::min(height, 192);
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(rows);
  if (s_subpix_tmp_cap < need) {
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(s_subpix_tmp, need * sizeof(uint32_t)));
    // A failed realloc leaves the old buffer and its capacity valid; the picture stays unshifted.
    if (!grown) return;
    s_subpix_tmp = grown;
    s_subpix_tmp_cap = need;
  }
  // Output rows overwrite rows that later ones still sample, so all reads come from this copy.
  uint32_t* src = s_subpix_tmp;
  for (int y = 0; y < rows; ++y)
    std::memcpy(src + static_cast<size_t>(y) * width, pixels + static_cast<size_t>(y) * pitch,
                static_cast<size_t>(width) * sizeof(uint32_t));

  // floor keeps the fraction non-negative for negative offsets: dx = -0.25 gives ex = -1 and fx =
  // 192, a quarter of pixel x - 1 and three quarters of pixel x.
  const double fex = std::floor(dx), fey = std::floor(dy);
  const int ex = static_cast<int>(fex), ey = static_cast<int>(fey);
  const uint32_t fx = static_cast<uint32_t>(std::clamp(static_cast<int>((dx - fex) * 256.0), 0, 256));
  const uint32_t fy = static_cast<uint32_t>(std::clamp(static_cast<int>((dy - fey) * 256.0), 0, 256));
  const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;

  auto mix = [&](uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11) {
    uint32_t out = c00 & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      uint32_t v = (w00 * (c00 >> shift & 0xFF) + w10 * (c10 >> shift & 0xFF) + w01 * (c01 >> shift & 0xFF) +
                    w11 * (c11 >> shift & 0xFF)) >>
                   16;
      out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
  };
  // Columns whose two source columns both lie inside the row.
  const int inner_first = std::max(0, -ex), inner_end = std::min(width, width - 1 - ex);
  for (int y = 0; y < rows; ++y) {
    // Clamping to the copied rows repeats the top and bottom ones and keeps the status rows from
    // bleeding in.
    const uint32_t* r0 = src + static_cast<size_t>(std::clamp(y + ey, 0, rows - 1)) * width;
    const uint32_t* r1 = src + static_cast<size_t>(std::clamp(y + ey + 1, 0, rows - 1)) * width;
    uint32_t* out = pixels + static_cast<size_t>(y) * pitch;
    auto edge = [&](int x) {
      int s0 = std::clamp(x + ex, 0, width - 1), s1 = std::clamp(x + ex + 1, 0, width - 1);
      out[x] = mix(r0[s0], r0[s1], r1[s0], r1[s1]);
    };
    int x = 0;
    // The min matters for tiny pictures: at width 3 and ex = -4, inner_first is 4, past the row's
    // end.
    for (; x < std::min(inner_first, width); ++x) edge(x);
    // Both source columns inside the row, four pixels at a time.
    for (; x + 4 <= inner_end; x += 4) {
      const int s = x + ex;
      auto load = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      const __m128i a = load(r0 + s);
      const __m128i mixed = zeph_lanes::bilinear4<false>(a, load(r0 + s + 1), load(r1 + s), load(r1 + s + 1), fx, fy);
      // The alpha byte is the first source pixel's.
      const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_or_si128(_mm_andnot_si128(alpha, mixed), _mm_and_si128(a, alpha)));
    }
    // The rest one by one: the weights sum to 65536, so no channel can pass
    // 255 and the loop needs no clamps.
    for (; x < inner_end; ++x) {
      const int s = x + ex;
      const uint32_t a = r0[s], b = r0[s + 1], c = r1[s], d = r1[s + 1];
      const uint32_t red = (w00 * (a >> 16 & 0xFF) + w10 * (b >> 16 & 0xFF) + w01 * (c >> 16 & 0xFF) +
                            w11 * (d >> 16 & 0xFF)) >> 16;
      const uint32_t green = (w00 * (a >> 8 & 0xFF) + w10 * (b >> 8 & 0xFF) + w01 * (c >> 8 & 0xFF) +
                              w11 * (d >> 8 & 0xFF)) >> 16;
      const uint32_t blue = (w00 * (a & 0xFF) + w10 * (b & 0xFF) + w01 * (c & 0xFF) + w11 * (d & 0xFF)) >> 16;
      out[x] = (a & 0xFF000000u) | red << 16 | green << 8 | blue;
    }
    for (; x < width; ++x) edge(x);
  }
}
