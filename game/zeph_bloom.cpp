// Bloom: a soft-knee bright pass with an optional tint, a separable box blur
// and a composite by one of three blend modes, in integer arithmetic. The
// blurs and the composite run on one byte plane per channel, eight pixels at
// a time in SSE2 lanes of 16 bits; every value fits its lane exactly, so the
// result is the same as one pixel at a time.
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/zeph_effects.h"

namespace {

uint32_t* s_bright_buf = nullptr;  // bright pass: red, green and blue byte planes
uint32_t* s_temp_buf = nullptr;    // horizontal blur: red, green and blue byte planes
size_t s_buf_capacity = 0;         // pixels each buffer holds
uint16_t s_scale_lut[256];         // soft-knee gain per luminance
int s_scale_lut_thresh = -1;       // threshold the table was built for

std::vector<uint8_t> s_row_bright;  // per row: a pixel passed the threshold
std::vector<uint16_t> s_sums;       // vertical running sums: red, green, blue rows
std::vector<uint16_t> s_pad;        // one row of a channel with its edges repeated

constexpr int kMaxHalf = 4;  // radius 3: the window reaches 4 pixels each way
const int kTints[4][3] = {{256, 256, 256}, {280, 230, 150}, {150, 240, 280}, {270, 160, 240}};

int clamp_index(int value, int last) { return value < 0 ? 0 : value > last ? last : value; }

bool grow_buffers(size_t pixels) {
  if (pixels <= s_buf_capacity && s_bright_buf && s_temp_buf) return true;
  std::free(s_bright_buf);
  std::free(s_temp_buf);
  s_bright_buf = static_cast<uint32_t*>(std::malloc(pixels * sizeof(uint32_t)));
  s_temp_buf = static_cast<uint32_t*>(std::malloc(pixels * sizeof(uint32_t)));
  if (!s_bright_buf || !s_temp_buf) {
    std::free(s_bright_buf);
    std::free(s_temp_buf);
    s_bright_buf = s_temp_buf = nullptr;
    s_buf_capacity = 0;
    return false;
  }
  s_buf_capacity = pixels;
  return true;
}

void build_lut(int t) {
  for (int v = 0; v < 256; ++v) {
    if (v <= t) {
      s_scale_lut[v] = 0;
      continue;
    }
    int gain = ((v - t) * (v - t) * 256) / (v * (255 - t));
    s_scale_lut[v] = static_cast<uint16_t>(std::min(gain, 256));
  }
  s_scale_lut_thresh = t;
}

// floor(sum / n) for sums up to 9 x 255: the high half of sum x
// ceil(65536 / n), which is exact for every such sum.
inline uint32_t divide(uint32_t sum, uint32_t inverse) { return (sum * inverse) >> 16; }

// One channel (the byte at bit kShift) of eight packed pixels as 16-bit lanes.
template <int kShift>
inline __m128i channel_lanes(__m128i p0, __m128i p1) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, kShift), byte),
                         _mm_and_si128(_mm_srli_epi32(p1, kShift), byte));
}

// (a x b) >> 8 in 16-bit lanes for products up to 2^17 - 1.
inline __m128i mul_shift8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(a, b), 8), _mm_srli_epi16(_mm_mullo_epi16(a, b), 8));
}

// The soft-knee gains of eight luminances, lane by lane.
template <int kLane = 0>
inline __m128i gains_of(__m128i lum, __m128i gains = _mm_setzero_si128()) {
  gains = _mm_insert_epi16(gains, s_scale_lut[_mm_extract_epi16(lum, kLane)], kLane);
  if constexpr (kLane < 7)
    return gains_of<kLane + 1>(lum, gains);
  else
    return gains;
}

// Horizontal box blur of one channel row into a byte plane row; positions
// past either end repeat the end pixels.
void blur_channel(const uint8_t* src, uint8_t* dst, int width, int half, uint32_t inverse) {
  const int n = 2 * half + 1;
  // The row with `half` repeats of each end, and room for a last vector.
  uint16_t* pad = s_pad.data();
  for (int i = 0; i < half; ++i) pad[i] = src[0];
  int c = 0;
  for (; c + 8 <= width; c += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pad + half + c),
                     _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + c)), _mm_setzero_si128()));
  for (; c < width; ++c) pad[half + c] = src[c];
  for (int i = 0; i < half + 8; ++i) pad[half + width + i] = src[width - 1];
  const __m128i inv = _mm_set1_epi16(static_cast<short>(inverse));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pad + x));
    for (int k = 1; k < n; ++k) sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pad + x + k)));
    const __m128i v = _mm_mulhi_epu16(sum, inv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(v, v));
  }
  for (; x < width; ++x) {
    uint32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += pad[x + k];
    dst[x] = static_cast<uint8_t>(divide(sum, inverse));
  }
}

template <int kMode>
inline uint32_t blend_channel(uint32_t p, uint32_t b) {
  if (kMode == 0) return 255 - (((255 - p) * (255 - std::min<uint32_t>(b, 255))) >> 8);
  if (kMode == 2) return std::min<uint32_t>(255, p + ((p * b) >> 8));
  return std::min<uint32_t>(255, p + b);
}

template <int kMode>
inline __m128i blend_lanes(__m128i p, __m128i b) {
  const __m128i full = _mm_set1_epi16(255);
  if (kMode == 0) {
    const __m128i dim = _mm_mullo_epi16(_mm_sub_epi16(full, p), _mm_sub_epi16(full, _mm_min_epi16(b, full)));
    return _mm_sub_epi16(full, _mm_srli_epi16(dim, 8));
  }
  if (kMode == 2) return _mm_min_epi16(_mm_add_epi16(p, mul_shift8(p, b)), full);
  return _mm_min_epi16(_mm_add_epi16(p, b), full);
}

// One output row: the bloom of each pixel from the column sums, scaled by
// the strength k and blended onto the frame; the alpha byte is kept.
template <int kMode>
void composite_row(uint32_t* out, const uint16_t* sr, const uint16_t* sg, const uint16_t* sb, int width, uint32_t k,
                   uint32_t inverse) {
  const __m128i inv = _mm_set1_epi16(static_cast<short>(inverse));
  const __m128i strength = _mm_set1_epi16(static_cast<short>(k));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  auto bloom = [&](const uint16_t* sums) {
    return mul_shift8(_mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums)), inv), strength);
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x + 4));
    const __m128i r = blend_lanes<kMode>(channel_lanes<16>(p0, p1), bloom(sr + x));
    const __m128i g = blend_lanes<kMode>(channel_lanes<8>(p0, p1), bloom(sg + x));
    const __m128i b = blend_lanes<kMode>(channel_lanes<0>(p0, p1), bloom(sb + x));
    const __m128i lo = _mm_or_si128(_mm_slli_epi32(_mm_unpacklo_epi16(r, zero), 16),
                                    _mm_or_si128(_mm_slli_epi32(_mm_unpacklo_epi16(g, zero), 8),
                                                 _mm_unpacklo_epi16(b, zero)));
    const __m128i hi = _mm_or_si128(_mm_slli_epi32(_mm_unpackhi_epi16(r, zero), 16),
                                    _mm_or_si128(_mm_slli_epi32(_mm_unpackhi_epi16(g, zero), 8),
                                                 _mm_unpackhi_epi16(b, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_and_si128(p0, alpha), lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_or_si128(_mm_and_si128(p1, alpha), hi));
  }
  for (; x < width; ++x) {
    const uint32_t br = (divide(sr[x], inverse) * k) >> 8;
    const uint32_t bg = (divide(sg[x], inverse) * k) >> 8;
    const uint32_t bb = (divide(sb[x], inverse) * k) >> 8;
    const uint32_t p = out[x];
    out[x] = (p & 0xFF000000u) | blend_channel<kMode>(p >> 16 & 0xFF, br) << 16 |
             blend_channel<kMode>(p >> 8 & 0xFF, bg) << 8 | blend_channel<kMode>(p & 0xFF, bb);
  }
}

// sums += row (or -= row) for one channel, in 16-bit lanes.
void add_plane_row(uint16_t* sums, const uint8_t* row, int width, bool subtract) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)), zero);
    __m128i* s = reinterpret_cast<__m128i*>(sums + x);
    const __m128i cur = _mm_loadu_si128(s);
    _mm_storeu_si128(s, subtract ? _mm_sub_epi16(cur, v) : _mm_add_epi16(cur, v));
  }
  for (; x < width; ++x) sums[x] = static_cast<uint16_t>(subtract ? sums[x] - row[x] : sums[x] + row[x]);
}

}  // namespace

void ApplyBloomFilter(uint32_t* pixels, int pitch, int width, int height, int preset, int intensity,
                      int threshold, int radius, int blend, int tint) {
  if (!pixels || preset == 0 || width < 1 || height < 1 || pitch < width * 4) return;
  intensity = clamp_index(intensity, 6);
  if (intensity == 0) return;
  const uint32_t k = static_cast<uint32_t>(kBloomIntensityFactors[intensity]);
  const int t = kBloomThresholdValues[clamp_index(threshold, 3)];
  const int half = clamp_index(radius, 3) + 1;
  const int mode = blend == 0 ? 0 : blend == 2 ? 2 : 1;
  tint = clamp_index(tint, 3);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!grow_buffers(plane)) return;
  if (t != s_scale_lut_thresh) build_lut(t);
  auto frame_row = [&](int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
  };
  uint8_t* bright = reinterpret_cast<uint8_t*>(s_bright_buf);
  uint8_t* blurred = reinterpret_cast<uint8_t*>(s_temp_buf);

  // Bright pass into byte planes; a row's flag says whether any of its
  // pixels passed the threshold (the gain is 0 at or below it).
  s_row_bright.assign(static_cast<size_t>(height), 0);
  bool any = false;
  const uint32_t tr = uint32_t(kTints[tint][0]), tg = uint32_t(kTints[tint][1]), tb = uint32_t(kTints[tint][2]);
  const __m128i full = _mm_set1_epi16(255);
  const __m128i w_red = _mm_set1_epi16(54), w_green = _mm_set1_epi16(183), w_blue = _mm_set1_epi16(19);
  const __m128i tint_red = _mm_set1_epi16(short(tr)), tint_green = _mm_set1_epi16(short(tg)),
                tint_blue = _mm_set1_epi16(short(tb));
  const __m128i threshold_lanes = _mm_set1_epi16(short(t));
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = frame_row(y);
    const size_t at = size_t(y) * size_t(width);
    uint8_t* dr = bright + at;
    uint8_t* dg = bright + plane + at;
    uint8_t* db = bright + 2 * plane + at;
    uint32_t passed = 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4));
      __m128i r = channel_lanes<16>(p0, p1), g = channel_lanes<8>(p0, p1), b = channel_lanes<0>(p0, p1);
      // 54 + 183 + 19 = 256: the weighted sum stays below 65536.
      const __m128i lum = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, w_red), _mm_mullo_epi16(g, w_green)),
                        _mm_mullo_epi16(b, w_blue)),
          8);
      const __m128i gain = gains_of(lum);
      r = _mm_srli_epi16(_mm_mullo_epi16(r, gain), 8);
      g = _mm_srli_epi16(_mm_mullo_epi16(g, gain), 8);
      b = _mm_srli_epi16(_mm_mullo_epi16(b, gain), 8);
      if (tint) {
        r = _mm_min_epi16(mul_shift8(r, tint_red), full);
        g = _mm_min_epi16(mul_shift8(g, tint_green), full);
        b = _mm_min_epi16(mul_shift8(b, tint_blue), full);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dr + x), _mm_packus_epi16(r, r));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dg + x), _mm_packus_epi16(g, g));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(db + x), _mm_packus_epi16(b, b));
      passed |= uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi16(lum, threshold_lanes)));
    }
    for (; x < width; ++x) {
      const uint32_t p = src[x];
      uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      const uint32_t lum = (54 * r + 183 * g + 19 * b) >> 8;
      const uint32_t gain = s_scale_lut[lum];
      r = (r * gain) >> 8;
      g = (g * gain) >> 8;
      b = (b * gain) >> 8;
      if (tint) {
        r = std::min<uint32_t>(255, (r * tr) >> 8);
        g = std::min<uint32_t>(255, (g * tg) >> 8);
        b = std::min<uint32_t>(255, (b * tb) >> 8);
      }
      dr[x] = static_cast<uint8_t>(r);
      dg[x] = static_cast<uint8_t>(g);
      db[x] = static_cast<uint8_t>(b);
      passed |= lum > uint32_t(t);
    }
    s_row_bright[size_t(y)] = passed != 0;
    any |= passed != 0;
  }
  if (!any && mode != 0) return;

  const int n = 2 * half + 1;
  const uint32_t inverse = (65536u + uint32_t(n) - 1) / uint32_t(n);
  s_pad.resize(size_t(width) + 2 * kMaxHalf + 8);
  for (int y = 0; y < height; ++y) {
    if (!s_row_bright[size_t(y)]) continue;  // a dark row blurs to nothing; never read
    const size_t at = size_t(y) * size_t(width);
    for (int c = 0; c < 3; ++c) blur_channel(bright + c * plane + at, blurred + c * plane + at, width, half, inverse);
  }

  // Vertical blur with running column sums, then the composite. A dark row
  // adds nothing to the sums; rows whose whole window is dark change nothing
  // in additive and soft light.
  const size_t stride = size_t(width);
  s_sums.assign(3 * stride, 0);
  uint16_t* sums = s_sums.data();
  auto add = [&](int y, bool subtract) {
    const int row = clamp_index(y, height - 1);
    if (!s_row_bright[size_t(row)]) return;
    const size_t at = size_t(row) * stride;
    for (int c = 0; c < 3; ++c) add_plane_row(sums + c * stride, blurred + c * plane + at, width, subtract);
  };
  int window_bright = 0;
  for (int j = -half; j <= half; ++j) {
    add(j, false);
    window_bright += s_row_bright[size_t(clamp_index(j, height - 1))];
  }
  for (int y = 0; y < height; ++y) {
    if (mode == 0 || window_bright) {
      uint32_t* out = frame_row(y);
      const uint16_t *sr = sums, *sg = sums + stride, *sb = sums + 2 * stride;
      if (mode == 0)
        composite_row<0>(out, sr, sg, sb, width, k, inverse);
      else if (mode == 2)
        composite_row<2>(out, sr, sg, sb, width, k, inverse);
      else
        composite_row<1>(out, sr, sg, sb, width, k, inverse);
    }
    const int leaving = clamp_index(y - half, height - 1), entering = clamp_index(y + half + 1, height - 1);
    add(y - half, true);
    add(y + half + 1, false);
    window_bright += s_row_bright[size_t(entering)] - s_row_bright[size_t(leaving)];
  }
}
