#include "overlay/vantra_flash_guard.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

inline const uint32_t* row_of(const uint32_t* pixels, uint64_t stride, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + uint64_t(y) * stride);
}

// Mean blue, green and red over every fourth pixel of every second row, in
// 64-bit sums (a frame of any size).
void frame_means(const uint32_t* pixels, int width, int height, uint64_t stride, int32_t* out) {
  uint64_t b = 0, g = 0, r = 0;
  for (int y = 0; y < height; y += 2) {
    const uint32_t* row = row_of(pixels, stride, y);
    for (int x = 0; x < width; x += 4) {
      const uint32_t p = row[x];
      b += p & 0xFF;
      g += p >> 8 & 0xFF;
      r += p >> 16 & 0xFF;
    }
  }
  const uint64_t count = (uint64_t(height) + 1) / 2 * ((uint64_t(width) - 1) / 4 + 1);
  out[0] = int32_t(b / count);
  out[1] = int32_t(g / count);
  out[2] = int32_t(r / count);
}

void copy_frame(VantraFlashGuard* g, const uint32_t* pixels, uint64_t stride) {
  for (int y = 0; y < g->height; ++y)
    std::memcpy(g->previous + uint64_t(y) * uint64_t(g->width), row_of(pixels, stride, y), size_t(g->width) * 4);
}

// prev + (((cur - prev) * p) >> 8) per blue, green and red byte (a signed
// product shifted arithmetically); alpha from the current pixel.
inline uint32_t blend_pixel(uint32_t cur, uint32_t prev, int p) {
  uint32_t out = cur & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int c = int(cur >> shift & 0xFF), q = int(prev >> shift & 0xFF);
    out |= uint32_t(q + (((c - q) * p) >> 8)) << shift;
  }
  return out;
}

void blend_row(uint32_t* cur, uint32_t* prev, int width, int p) {
  int x = 0;
  // Four pixels a step: the 32-bit products in two 16-bit halves, shifted
  // down by 8 as one (exact, rounding toward minus infinity).
  const __m128i zero = _mm_setzero_si128(), factor = _mm_set1_epi16(int16_t(p));
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  auto half = [&](__m128i c, __m128i q) {
    const __m128i d = _mm_sub_epi16(c, q);
    const __m128i lo = _mm_mullo_epi16(d, factor), hi = _mm_mulhi_epi16(d, factor);
    return _mm_add_epi16(q, _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)));
  };
  for (; x + 4 <= width; x += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
    const __m128i lo = half(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(q, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(q, zero));
    __m128i out = _mm_packus_epi16(lo, hi);
    out = _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + x), out);
  }
  for (; x < width; ++x) cur[x] = prev[x] = blend_pixel(cur[x], prev[x], p);
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

VantraFlashGuard* vantra_flash_guard_create() {
  auto* g = static_cast<VantraFlashGuard*>(std::calloc(1, sizeof(VantraFlashGuard)));
  if (g) g->limit = kVantraFlashGuardDefaultLimit;
  return g;
}

void vantra_flash_guard_destroy(VantraFlashGuard* g) {
  if (!g) return;
  std::free(g->previous);
  std::free(g);
}

void vantra_flash_guard_set_limit(VantraFlashGuard* g, int limit) {
  if (g) g->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int vantra_flash_guard_get_limit(const VantraFlashGuard* g) { return g ? g->limit : 0; }

void vantra_flash_guard_reset(VantraFlashGuard* g) {
  if (!g) return;
  g->has_previous = 0;
  g->consecutive_blended = 0;
  g->last_direction = 0;
  g->hold = 0;
}

int vantra_flash_guard_apply(VantraFlashGuard* g, uint32_t* pixels, int width, int height, uint64_t stride) {
  if (!g || !pixels || width <= 0 || height <= 0 || stride < uint64_t(width) * 4 || g->limit == 0) return 0;
  // The frame's bytes and the buffer's must be countable: sizes in 64 bits,
  // and a size whose byte count does not fit is refused.
  uint64_t pixels_needed = 0, span = 0;
  if (__builtin_mul_overflow(uint64_t(width), uint64_t(height), &pixels_needed) ||
      pixels_needed > SIZE_MAX / 4 || __builtin_mul_overflow(stride, uint64_t(height - 1), &span) ||
      span > SIZE_MAX - uint64_t(width) * 4)
    return 0;
  if (!g->previous || g->width != width || g->height != height) {
    if (g->capacity < pixels_needed) {
      void* grown = std::realloc(g->previous, size_t(pixels_needed) * 4);
      if (!grown) return 0;
      g->previous = static_cast<uint32_t*>(grown);
      g->capacity = pixels_needed;
    }
    g->width = width;
    g->height = height;
    vantra_flash_guard_reset(g);
  }
  ++g->frames;
  int32_t means[3];
  frame_means(pixels, width, height, stride, means);
  if (!g->has_previous) {
    std::memcpy(g->previous_input, means, sizeof means);
    std::memcpy(g->previous_output, means, sizeof means);
    copy_frame(g, pixels, stride);
    g->has_previous = 1;
    g->consecutive_blended = 0;
    return 0;
  }
  const int32_t hold_on_entry = g->hold;
  int32_t sum = 0, change = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t d = means[k] - g->previous_input[k];
    sum += d;
    if (magnitude(d) > change) change = magnitude(d);
  }
  if (change > g->max_change) g->max_change = change;
  const int32_t direction = sum > 0 ? 1 : sum < 0 ? -1 : 0;
  if (direction == 0 || change < g->limit) {
    if (hold_on_entry > 0) g->hold = hold_on_entry - 1;
  } else if (g->last_direction != 0 && g->last_direction != direction) {
    if (hold_on_entry <= 0) ++g->reversals;
    g->last_direction = direction;
    g->hold = kVantraFlashGuardHold;
  } else {
    g->last_direction = direction;
    if (hold_on_entry > 0) g->hold = hold_on_entry - 1;
  }
  std::memcpy(g->previous_input, means, sizeof means);
  int32_t output_change = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t d = magnitude(means[k] - g->previous_output[k]);
    if (d > output_change) output_change = d;
  }
  if (output_change > g->limit && (g->consecutive_blended <= 1 || g->hold != 0)) {
    int32_t p = g->limit * 256 / output_change;
    p = p < 1 ? 1 : p > 255 ? 255 : p;
    for (int y = 0; y < height; ++y)
      blend_row(const_cast<uint32_t*>(row_of(pixels, stride, y)), g->previous + uint64_t(y) * uint64_t(width), width,
                p);
    ++g->consecutive_blended;
    ++g->blended_frames;
    frame_means(pixels, width, height, stride, g->previous_output);
    return 1;
  }
  g->consecutive_blended = 0;
  copy_frame(g, pixels, stride);
  std::memcpy(g->previous_output, means, sizeof means);
  return 0;
}

void vantra_flash_guard_get_stats(const VantraFlashGuard* g, VantraFlashGuardStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!g) return;
  out->frames = g->frames;
  out->blended_frames = g->blended_frames;
  out->reversals = g->reversals;
  out->max_change = g->max_change;
  out->hold_active = g->hold > 0 ? 1 : 0;
}
