/*
 * Scales 32-bit pictures by nearest neighbour, picking the same source pixels as SDL's software
 * renderer. Prepare has SDL scale a picture whose pixels hold their own coordinates and reads back
 * which source column and row each output pixel came from; SetTables takes such tables from the
 * caller instead. Both then derive the groups of eight used by the AVX2 path. Scale needs one of
 * them to have succeeded and does nothing otherwise.
 */
#include "host/sdl_frame_scale.h"

#include <SDL.h>
#include <immintrin.h>

#include <cstring>

namespace {

// Index pictures carry a column and a row in 12 bits each.
constexpr int kMaxSide = 4096;

// The init call must come first, because this runs during static initialisation, possibly before
// the runtime has filled in the CPU data.
const bool s_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// One output row from groups of eight: eight source pixels loaded from the
// group's base, then placed by the group's lanes.
__attribute__((target("avx2"))) int scale_row_avx2(const uint32_t* in, uint32_t* out, const int32_t* base,
                                                   const uint64_t* lanes, int groups) {
  for (int g = 0; g < groups; ++g) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + base[g]));
    // Widens eight packed byte indexes to the 32-bit ones that the permute takes.
    const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes + g)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), _mm256_permutevar8x32_epi32(pixels, order));
  }
  return groups * 8;
}

}  // namespace

bool SdlNearestScale::Prepare(uint32_t format, int src_w, int src_h, int dst_w, int dst_h) {
  // A failure is remembered as well, so repeated calls with unsupported arguments don't repeat the
  // trial drawing.
  if (format == format_ && src_w == src_w_ && src_h == src_h_ && dst_w == dst_w_ && dst_h == dst_h_) return ok_;
  format_ = format;
  src_w_ = src_w;
  src_h_ = src_h;
  dst_w_ = dst_w;
  dst_h_ = dst_h;
  ok_ = false;
  cols_.clear();
  rows_.clear();
  group_base_.clear();
  group_lanes_.clear();
  if (src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1 || src_w >= kMaxSide || src_h >= kMaxSide ||
      dst_w > 4 * kMaxSide || dst_h > 4 * kMaxSide || SDL_BYTESPERPIXEL(format) != 4 || SDL_ISPIXELFORMAT_FOURCC(format))
    return false;
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, dst_w, dst_h, 32, format);
  SDL_Renderer* renderer = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, src_w, src_h) : nullptr;
  bool drawn = false;
  void* pixels = nullptr;
  int pitch = 0;
  // Blending or filtering would mix neighbouring values, and a mixed value is no longer a
  // coordinate.
  if (texture && SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE) == 0 &&
      SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest) == 0 &&
      SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
    for (int y = 0; y < src_h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
      // Row 3, column 5 becomes 0x3005. Sides below 4096 keep each part within its 12 bits, and
      // the top byte stays free.
      for (int x = 0; x < src_w; ++x) row[x] = uint32_t(y) << 12 | uint32_t(x);
    }
    SDL_UnlockTexture(texture);
    SDL_Rect to = {0, 0, dst_w, dst_h};
    // SDL may queue the copy, so the flush has to run before the target's pixels are read.
    drawn = SDL_RenderCopy(renderer, texture, nullptr, &to) == 0 && SDL_RenderFlush(renderer) == 0;
  }
  if (drawn && SDL_LockSurface(target) == 0) {
    auto at = [&](int x, int y) {
      return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(target->pixels) +
                                               size_t(y) * size_t(target->pitch))[x] &
             0xFFFFFFu;
    };
    cols_.resize(size_t(dst_w));
    rows_.resize(size_t(dst_h));
    // The top row gives the columns and the left column gives the rows; the full comparison below
    // proves that these two lists describe the whole picture.
    for (int x = 0; x < dst_w; ++x) cols_[x] = int32_t(at(x, 0) & 0xFFF);
    for (int y = 0; y < dst_h; ++y) rows_[y] = int32_t(at(0, y) >> 12);
    // Every output pixel must be its row's and column's source pixel.
    bool same = true;
    for (int y = 0; y < dst_h && same; ++y) {
      // The range checks on rows and columns also keep Scale from reading outside the source.
      same = rows_[y] < src_h;
      for (int x = 0; x < dst_w && same; ++x)
        same = cols_[x] < src_w && at(x, y) == (uint32_t(rows_[y]) << 12 | uint32_t(cols_[x]));
    }
    SDL_UnlockSurface(target);
    ok_ = same;
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (target) SDL_FreeSurface(target);
  if (!ok_) {
    cols_.clear();
    rows_.clear();
    return false;
  }
  BuildGroups();
  return true;
}

// The tables are taken as they are: every entry must be a valid column or row of the source.
void SdlNearestScale::SetTables(int src_w, int src_h, std::vector<int32_t> cols, std::vector<int32_t> rows) {
  // Zero is SDL's unknown format, so a later Prepare with a real format does not mistake these
  // tables for its own.
  format_ = 0;
  src_w_ = src_w;
  src_h_ = src_h;
  // The sizes must be read before the vectors are moved from.
  dst_w_ = int(cols.size());
  dst_h_ = int(rows.size());
  cols_ = std::move(cols);
  rows_ = std::move(rows);
  ok_ = true;
  BuildGroups();
}

// The groups are all or nothing: if one can't be served, both lists end empty and Scale copies
// pixel by pixel. A source narrower than eight pixels can't fill a load.
void SdlNearestScale::BuildGroups() {
  group_base_.clear();
  group_lanes_.clear();
  if (!s_avx2 || src_w_ < 8) return;
  const int groups = dst_w_ / 8;
  for (int g = 0; g < groups; ++g) {
    int lo = cols_[8 * g], hi = lo;
    for (int k = 1; k < 8; ++k) {
      lo = cols_[8 * g + k] < lo ? cols_[8 * g + k] : lo;
      hi = cols_[8 * g + k] > hi ? cols_[8 * g + k] : hi;
    }
    // The eight loaded pixels stay inside the row.
    const int base = lo < src_w_ - 8 ? lo : src_w_ - 8;
    // One load reaches base + 7. Doubling gives columns such as 4 4 5 5 6 6 7 7, which fit;
    // halving gives 0 2 4 up to 14, which do not. Near the right edge the base moves left: in a
    // 256-pixel row, a lowest column of 250 gives base 248.
    if (hi - base > 7) {
      group_base_.clear();
      group_lanes_.clear();
      return;
    }
    uint64_t lanes = 0;
    // One byte per output pixel, the first lowest: 4 4 5 5 6 6 7 7 with base 4 packs to
    // 0x0303020201010000.
    for (int k = 0; k < 8; ++k) lanes |= uint64_t(cols_[8 * g + k] - base) << (8 * k);
    group_base_.push_back(base);
    group_lanes_.push_back(lanes);
  }
}

// Both pitches are in bytes. The destination must hold the output size of the last successful
// setup, and the source its input size.
void SdlNearestScale::Scale(const uint32_t* src, int src_pitch, uint32_t* dst, int dst_pitch) const {
  if (!ok_) return;
  const int groups = int(group_base_.size());
  const uint32_t* previous = nullptr;
  for (int y = 0; y < dst_h_; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(y) * size_t(dst_pitch));
    // A row that shows the same source row as the one above is its copy.
    if (previous && rows_[y] == rows_[y - 1]) {
      // The null test on previous keeps the first row from looking at the row before the table.
      std::memcpy(out, previous, size_t(dst_w_) * 4);
      previous = out;
      continue;
    }
    const uint32_t* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                           size_t(rows_[y]) * size_t(src_pitch));
    int x = groups ? scale_row_avx2(in, out, group_base_.data(), group_lanes_.data(), groups) : 0;
    // Finishes what the groups leave over: at a width of 20, two groups cover 16 pixels and this
    // loop the last 4. Without groups it does the whole row.
    for (; x < dst_w_; ++x) out[x] = in[cols_[x]];
    previous = out;
  }
}
