// Bilinear mixing of four ARGB pixels at a time in SSE2 lanes of 16 bits,
// exactly as the one-pixel formula: per channel
//   (w00 c00 + w10 c10 + w01 c01 + w11 c11 [+ 0x8000]) >> 16
// with w00 = (256 - fx)(256 - fy), w10 = fx (256 - fy), w01 = (256 - fx) fy,
// w11 = fx fy, worked out as ((256 - fy) h0 + fy h1) >> 16 where
// h = (256 - fx) left + fx right, which is the same sum. fx and fy are 0-256.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zeph_lanes {

// (a b + c d [+ 0x8000]) >> 16 for 16-bit lanes and products below 2^24: the
// high halves plus the carry out of the low halves.
template <bool kRound>
inline __m128i sum_of_products_shift16(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i lo_ab = _mm_mullo_epi16(a, b), lo_cd = _mm_mullo_epi16(c, d);
  // floor((lo_ab + lo_cd) / 2), which fits a lane.
  const __m128i half = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(lo_ab, 1), _mm_srli_epi16(lo_cd, 1)),
                                     _mm_and_si128(_mm_and_si128(lo_ab, lo_cd), _mm_set1_epi16(1)));
  // Without rounding the carry is half >> 15; with it, floor((lo + 0x8000) /
  // 65536) = floor((floor(half / 2) + 0x2000) / 0x4000).
  const __m128i carry = kRound ? _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(half, 1), _mm_set1_epi16(0x2000)), 14)
                               : _mm_srli_epi16(half, 15);
  return _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(a, b), _mm_mulhi_epu16(c, d)), carry);
}

// The four bytes of each of four pixels mixed; the alpha byte is mixed like
// the colours (callers replace it).
template <bool kRound>
inline __m128i bilinear4(__m128i c00, __m128i c10, __m128i c01, __m128i c11, uint32_t fx, uint32_t fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lx = _mm_set1_epi16(short(256 - fx)), rx = _mm_set1_epi16(short(fx));
  const __m128i ty = _mm_set1_epi16(short(256 - fy)), by = _mm_set1_epi16(short(fy));
  auto h = [&](__m128i left, __m128i right, bool high) {
    const __m128i l = high ? _mm_unpackhi_epi8(left, zero) : _mm_unpacklo_epi8(left, zero);
    const __m128i r = high ? _mm_unpackhi_epi8(right, zero) : _mm_unpacklo_epi8(right, zero);
    return _mm_add_epi16(_mm_mullo_epi16(l, lx), _mm_mullo_epi16(r, rx));
  };
  const __m128i lo = sum_of_products_shift16<kRound>(h(c00, c10, false), ty, h(c01, c11, false), by);
  const __m128i hi = sum_of_products_shift16<kRound>(h(c00, c10, true), ty, h(c01, c11, true), by);
  return _mm_packus_epi16(lo, hi);
}

}  // namespace zeph_lanes
