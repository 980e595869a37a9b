#include "overlay/vantra_flash_guard.h"
#include "overlay/vantra_flash_guard_detail.h"

#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

inline const uint32_t* row_of(const uint32_t* pixels, uint64_t stride, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + uint64_t(y) * stride);
}

inline uint32_t* row_at(uint32_t* pixels, uint64_t stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + uint64_t(y) * stride);
}

// The samples are pixels 0, 4, 8, ... of rows 0, 2, 4, ...; their blue,
// green and red add up in 64-bit sums (a frame of any size).
struct Sums {
  uint64_t b = 0, g = 0, r = 0;
  void add(uint32_t p) {
    b += p & 0xFF;
    g += p >> 8 & 0xFF;
    r += p >> 16 & 0xFF;
  }
  void means(int width, int height, int32_t* out) const {
    const uint64_t count = (uint64_t(height) + 1) / 2 * ((uint64_t(width) - 1) / 4 + 1);
    out[0] = int32_t(b / count);
    out[1] = int32_t(g / count);
    out[2] = int32_t(r / count);
  }
};

// Vectors of samples add up in 16-bit lanes, blue and red in one register
// and green and alpha in another; 257 additions of at most 255 reach 65535
// at most, so the lanes are emptied into the 64-bit sums by then.
constexpr int kLaneAdds = 257;

void add_lanes(const uint32_t* even, const uint32_t* odd, int lanes, Sums* s) {
  for (int i = 0; i < lanes; ++i) {
    s->b += even[i] & 0xFFFF;
    s->r += even[i] >> 16;
    s->g += odd[i] & 0xFFFF;
  }
}

void copy_frame(VantraFlashGuard* g, const uint32_t* pixels, uint64_t stride) {
  for (int y = 0; y < g->height; ++y)
    std::memcpy(g->previous + uint64_t(y) * uint64_t(g->width), row_of(pixels, stride, y), size_t(g->width) * 4);
}

// prev + (((cur - prev) * p) >> 8) per blue, green and red byte (a signed
// product shifted arithmetically); alpha from the current pixel. The same is
// (cur * p + prev * (256 - p)) >> 8, whose products and sum stay below
// 65536: the vector forms compute that in 16-bit lanes, exactly.
inline uint32_t blend_pixel(uint32_t cur, uint32_t prev, int p) {
  uint32_t out = cur & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int c = int(cur >> shift & 0xFF), q = int(prev >> shift & 0xFF);
    out |= uint32_t(q + (((c - q) * p) >> 8)) << shift;
  }
  return out;
}

// The pixels from `x` on, one at a time; on a sampled row the samples among them.
void blend_tail(uint32_t* cur, uint32_t* prev, int x, int width, int p, bool sampled, Sums* sums) {
  for (int i = x; i < width; ++i) {
    cur[i] = prev[i] = blend_pixel(cur[i], prev[i], p);
    if (sampled && i % 4 == 0) sums->add(cur[i]);
  }
}

// SSE2: four pixels a step.
struct Sse2Sums {
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
  int adds = 0;
  // Four samples, one in each 32-bit lane (or zero lanes).
  void add(__m128i four, Sums* s) {
    even = _mm_add_epi16(even, _mm_and_si128(four, _mm_set1_epi32(0x00FF00FF)));
    odd = _mm_add_epi16(odd, _mm_srli_epi16(four, 8));
    if (++adds == kLaneAdds) flush(s);
  }
  void flush(Sums* s) {
    alignas(16) uint32_t e[4], o[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(e), even);
    _mm_store_si128(reinterpret_cast<__m128i*>(o), odd);
    add_lanes(e, o, 4, s);
    even = odd = _mm_setzero_si128();
    adds = 0;
  }
};

// Asks for the line `bytes` past `p` ahead of use: the blend's frame and
// buffer rows are two streams the hardware alone fetches too late for large
// frames. The next row's pixels at the same place are far enough ahead.
inline void prefetch_at(const uint32_t* p, uint64_t bytes) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + bytes), _MM_HINT_T0);
}

inline __m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Lane 0 of each of four vectors.
inline __m128i firsts4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
}

void sums_sse2(const uint32_t* pixels, int width, int height, uint64_t stride, Sums* sums) {
  Sse2Sums lanes;
  for (int y = 0; y < height; y += 2) {
    const uint32_t* row = row_of(pixels, stride, y);
    int x = 0;
    for (; x + 16 <= width; x += 16)
      lanes.add(firsts4(load4(row + x), load4(row + x + 4), load4(row + x + 8), load4(row + x + 12)), sums);
    for (; x < width; x += 4) sums->add(row[x]);
  }
  lanes.flush(sums);
}

// Blue and red in the even bytes, green and alpha in the odd ones, each
// widened to 16 bits in place.
inline __m128i blend4(__m128i cur, __m128i prev, __m128i p, __m128i q) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  const __m128i even =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(cur, low), p), _mm_mullo_epi16(_mm_and_si128(prev, low), q));
  const __m128i odd = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(cur, 8), p), _mm_mullo_epi16(_mm_srli_epi16(prev, 8), q));
  const __m128i green = _mm_and_si128(odd, _mm_set1_epi32(0x0000FF00));
  const __m128i alpha = _mm_and_si128(cur, _mm_set1_epi32(int32_t(0xFF000000u)));
  return _mm_or_si128(_mm_or_si128(_mm_srli_epi16(even, 8), green), alpha);
}

inline __m128i blend_store4(uint32_t* cur, uint32_t* prev, __m128i p, __m128i q) {
  const __m128i out = blend4(load4(cur), load4(prev), p, q);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cur), out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(prev), out);
  return out;
}

// Blends the frame into itself and the buffer, and sums the blended samples
// in the same pass.
void blend_sse2(uint32_t* pixels, uint64_t stride, uint32_t* kept, int width, int height, int factor, Sums* sums) {
  const __m128i p = _mm_set1_epi16(int16_t(factor)), q = _mm_set1_epi16(int16_t(256 - factor));
  Sse2Sums lanes;
  for (int y = 0; y < height; ++y) {
    uint32_t* cur = row_at(pixels, stride, y);
    uint32_t* prev = kept + uint64_t(y) * uint64_t(width);
    const bool sampled = y % 2 == 0;
    int x = 0;
    if (sampled)
      for (; x + 16 <= width; x += 16) {
        prefetch_at(cur + x, stride);
        prefetch_at(prev + x, uint64_t(width) * 4);
        const __m128i a = blend_store4(cur + x, prev + x, p, q), b = blend_store4(cur + x + 4, prev + x + 4, p, q);
        const __m128i c = blend_store4(cur + x + 8, prev + x + 8, p, q), d = blend_store4(cur + x + 12, prev + x + 12, p, q);
        lanes.add(firsts4(a, b, c, d), sums);
      }
    for (; x + 4 <= width; x += 4) {
      if (x % 16 == 0) {
        prefetch_at(cur + x, stride);
        prefetch_at(prev + x, uint64_t(width) * 4);
      }
      const __m128i a = blend_store4(cur + x, prev + x, p, q);
      if (sampled) sums->add(uint32_t(_mm_cvtsi128_si32(a)));
    }
    blend_tail(cur, prev, x, width, factor, sampled, sums);
  }
  lanes.flush(sums);
}

// AVX2: eight pixels a step, where the processor has it.
#define GUARD_AVX2 __attribute__((target("avx2")))

GUARD_AVX2 inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Lanes 0 and 4 of each of four vectors.
GUARD_AVX2 inline __m256i firsts8(__m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(a, b), _mm256_unpacklo_epi32(c, d));
}

GUARD_AVX2 inline void flush8(__m256i* even, __m256i* odd, int* adds, Sums* s) {
  alignas(32) uint32_t e[8], o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(e), *even);
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), *odd);
  add_lanes(e, o, 8, s);
  *even = *odd = _mm256_setzero_si256();
  *adds = 0;
}

GUARD_AVX2 inline void add8(__m256i eight, __m256i* even, __m256i* odd, int* adds, Sums* s) {
  *even = _mm256_add_epi16(*even, _mm256_and_si256(eight, _mm256_set1_epi32(0x00FF00FF)));
  *odd = _mm256_add_epi16(*odd, _mm256_srli_epi16(eight, 8));
  if (++*adds == kLaneAdds) flush8(even, odd, adds, s);
}

GUARD_AVX2 void sums_avx2(const uint32_t* pixels, int width, int height, uint64_t stride, Sums* sums) {
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  int adds = 0;
  for (int y = 0; y < height; y += 2) {
    const uint32_t* row = row_of(pixels, stride, y);
    int x = 0;
    for (; x + 32 <= width; x += 32)
      add8(firsts8(load8(row + x), load8(row + x + 8), load8(row + x + 16), load8(row + x + 24)), &even, &odd, &adds,
           sums);
    for (; x < width; x += 4) sums->add(row[x]);
  }
  flush8(&even, &odd, &adds, sums);
}

GUARD_AVX2 inline __m256i blend_store8(uint32_t* cur, uint32_t* prev, __m256i p, __m256i q) {
  const __m256i c = load8(cur), k = load8(prev), low = _mm256_set1_epi32(0x00FF00FF);
  const __m256i even = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(c, low), p),
                                        _mm256_mullo_epi16(_mm256_and_si256(k, low), q));
  const __m256i odd = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(c, 8), p),
                                       _mm256_mullo_epi16(_mm256_srli_epi16(k, 8), q));
  const __m256i green = _mm256_and_si256(odd, _mm256_set1_epi32(0x0000FF00));
  const __m256i alpha = _mm256_and_si256(c, _mm256_set1_epi32(int32_t(0xFF000000u)));
  const __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi16(even, 8), green), alpha);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur), out);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(prev), out);
  return out;
}

GUARD_AVX2 void blend_avx2(uint32_t* pixels, uint64_t stride, uint32_t* kept, int width, int height, int factor,
                           Sums* sums) {
  const __m256i p = _mm256_set1_epi16(int16_t(factor)), q = _mm256_set1_epi16(int16_t(256 - factor));
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  int adds = 0;
  for (int y = 0; y < height; ++y) {
    uint32_t* cur = row_at(pixels, stride, y);
    uint32_t* prev = kept + uint64_t(y) * uint64_t(width);
    const bool sampled = y % 2 == 0;
    int x = 0;
    if (sampled)
      for (; x + 32 <= width; x += 32) {
        for (int k = 0; k < 32; k += 16) {
          prefetch_at(cur + x + k, stride);
          prefetch_at(prev + x + k, uint64_t(width) * 4);
        }
        const __m256i a = blend_store8(cur + x, prev + x, p, q), b = blend_store8(cur + x + 8, prev + x + 8, p, q);
        const __m256i c = blend_store8(cur + x + 16, prev + x + 16, p, q);
        const __m256i d = blend_store8(cur + x + 24, prev + x + 24, p, q);
        add8(firsts8(a, b, c, d), &even, &odd, &adds, sums);
      }
    for (; x + 8 <= width; x += 8) {
      if (x % 16 == 0) {
        prefetch_at(cur + x, stride);
        prefetch_at(prev + x, uint64_t(width) * 4);
      }
      const __m256i a = blend_store8(cur + x, prev + x, p, q);
      if (sampled) {
        sums->add(uint32_t(_mm256_extract_epi32(a, 0)));
        sums->add(uint32_t(_mm256_extract_epi32(a, 4)));
      }
    }
    blend_tail(cur, prev, x, width, factor, sampled, sums);
  }
  flush8(&even, &odd, &adds, sums);
}

const bool s_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
std::atomic<int> s_forced{int(VantraFlashGuardPath::kProcessor)};

bool use_avx2() {
  switch (VantraFlashGuardPath(s_forced.load(std::memory_order_relaxed))) {
    case VantraFlashGuardPath::kSse2:
      return false;
    case VantraFlashGuardPath::kAvx2:
      return true;  // only forced where the processor has it
    default:
      return s_avx2;
  }
}

// Mean blue, green and red over every fourth pixel of every second row.
void frame_means(const uint32_t* pixels, int width, int height, uint64_t stride, int32_t* out) {
  Sums sums;
  if (use_avx2())
    sums_avx2(pixels, width, height, stride, &sums);
  else
    sums_sse2(pixels, width, height, stride, &sums);
  sums.means(width, height, out);
}

// Blends every pixel toward the buffer by `factor`, into the frame and the
// buffer, and stores the means of the result.
void blend_frame(VantraFlashGuard* g, uint32_t* pixels, uint64_t stride, int factor) {
  Sums sums;
  if (use_avx2())
    blend_avx2(pixels, stride, g->previous, g->width, g->height, factor, &sums);
  else
    blend_sse2(pixels, stride, g->previous, g->width, g->height, factor, &sums);
  sums.means(g->width, g->height, g->previous_output);
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

bool vantra_flash_guard_detail_force_path(VantraFlashGuardPath path) {
  if (path != VantraFlashGuardPath::kProcessor && path != VantraFlashGuardPath::kSse2 &&
      path != VantraFlashGuardPath::kAvx2)
    return false;
  if (path == VantraFlashGuardPath::kAvx2 && !s_avx2) return false;
  s_forced.store(int(path), std::memory_order_relaxed);
  return true;
}

VantraFlashGuardPath vantra_flash_guard_detail_path() {
  return use_avx2() ? VantraFlashGuardPath::kAvx2 : VantraFlashGuardPath::kSse2;
}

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
    blend_frame(g, pixels, stride, p);
    ++g->consecutive_blended;
    ++g->blended_frames;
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
