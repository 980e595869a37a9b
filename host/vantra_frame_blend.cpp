/*
 * Averages each frame in place with a stored earlier one of the same size.
 * vantra_frame_blend_apply also replaces the stored frame with the unblended input, while
 * vantra_frame_blend_apply_holding leaves it as it is and so depends on an earlier apply. The
 * valid flag says whether the store holds a usable picture; a size change or reset clears it.
 */
#include "host/vantra_frame_blend.h"

#include <cstdlib>
#include <cstring>

namespace {

// The average of each of the four bytes, rounded down, without carries
// between bytes.
inline uint32_t blend(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// The comparison is in 64 bits because width * 4 could overflow an int; a negative pitch fails it
// too.
bool args_ok(const VantraFrameBlend* state, const uint32_t* frame, int width, int height, int pitch) {
  return state && frame && width >= 1 && height >= 1 && int64_t(pitch) >= int64_t(width) * 4;
}

// Makes room for a frame of the new size; false (state untouched) when the
// buffer cannot grow.
bool take_size(VantraFrameBlend* state, int width, int height) {
  uint64_t need = uint64_t(width) * uint64_t(height);
  // Capacity counts pixels, so a smaller frame, or another shape of equal area, reuses the buffer.
  if (!state->pixels || state->capacity < need) {
    void* grown = std::realloc(state->pixels, size_t(need) * sizeof(uint32_t));
    if (!grown) return false;
    state->pixels = static_cast<uint32_t*>(grown);
    state->capacity = need;
  }
  state->width = uint32_t(width);
  state->height = uint32_t(height);
  // The old pixels may be laid out for another width, so they must not be blended with the new
  // size.
  state->valid = 0;
  return true;
}

inline uint32_t* row_of(uint32_t* frame, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(frame) + size_t(y) * size_t(pitch));
}

}  // namespace

VantraFrameBlend* vantra_frame_blend_create() {
  return static_cast<VantraFrameBlend*>(std::calloc(1, sizeof(VantraFrameBlend)));
}

void vantra_frame_blend_destroy(VantraFrameBlend* state) {
  if (!state) return;
  std::free(state->pixels);
  std::free(state);
}

void vantra_frame_blend_reset(VantraFrameBlend* state) {
  if (state) state->valid = 0;
}

bool vantra_frame_blend_apply(VantraFrameBlend* state, uint32_t* frame, int width, int height, int pitch) {
  if (!args_ok(state, frame, width, height, pitch)) return false;
  if (!state->pixels || state->width != uint32_t(width) || state->height != uint32_t(height))
    if (!take_size(state, width, height)) return false;
  bool blended = state->valid != 0;
  for (int y = 0; y < height; ++y) {
    uint32_t* __restrict row = row_of(frame, pitch, y);
    uint32_t* __restrict store = state->pixels + size_t(y) * size_t(width);
    if (blended) {
      for (int x = 0; x < width; ++x) {
        // The input is saved before blending so that older frames don't build up: bytes of 100
        // then 200 show 150 but store 200.
        uint32_t p = row[x];
        row[x] = blend(p, store[x]);
        store[x] = p;
      }
    } else {
      std::memcpy(store, row, size_t(width) * 4);
    }
  }
  state->valid = 1;
  return blended;
}

bool vantra_frame_blend_apply_holding(VantraFrameBlend* state, uint32_t* frame, int width, int height,
                                      int pitch) {
  if (!args_ok(state, frame, width, height, pitch)) return false;
  if (!state->pixels || state->width != uint32_t(width) || state->height != uint32_t(height)) {
    // Either outcome returns false with the frame unchanged, as nothing is stored to blend with
    // until the next apply.
    take_size(state, width, height);
    return false;
  }
  if (!state->valid) return false;
  for (int y = 0; y < height; ++y) {
    uint32_t* __restrict row = row_of(frame, pitch, y);
    const uint32_t* __restrict store = state->pixels + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) row[x] = blend(store[x], row[x]);
  }
  return true;
}
