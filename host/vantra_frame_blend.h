// Frame blending: each presented 0xAARRGGBB frame is averaged, byte by byte,
// with the previous one, so that objects drawn on alternate frames show as
// half-transparent instead of flickering.
#pragma once

#include <cstdint>

struct VantraFrameBlend {
  uint32_t* pixels;   // the previous frame, rows packed
  uint64_t capacity;  // pixels the buffer holds
  uint32_t width;
  uint32_t height;
  uint32_t valid;  // pixels hold a whole frame of width x height
};

// A new zeroed state, or null.
VantraFrameBlend* vantra_frame_blend_create();
// Frees the state and its buffer; null is ignored.
void vantra_frame_blend_destroy(VantraFrameBlend* state);
// The next frame is stored, not blended (the picture jumped); null is ignored.
void vantra_frame_blend_reset(VantraFrameBlend* state);

// Blends `frame` (rows `pitch` bytes apart) in place with the stored frame and
// stores the unblended frame. True when blending took place; false for bad
// arguments, a first frame, a new size or a failed allocation.
bool vantra_frame_blend_apply(VantraFrameBlend* state, uint32_t* frame, int width, int height, int pitch);
// Blends `frame` in place with the stored frame without replacing it (the same
// simulated frame presented again). True when blending took place.
bool vantra_frame_blend_apply_holding(VantraFrameBlend* state, uint32_t* frame, int width, int height,
                                      int pitch);
