// The HD GPU renderer as the OpenGL renderer calls it: mode-7 planes of an HD
// frame redrawn on the GPU into a texture of its own.
#pragma once

#include <cstdint>

struct SnesHdFrame;
struct SnesHdGpu;

struct SnesHdGpuOutput {
  uint32_t texture;  // GL name of the target texture
  uint32_t width, height;
  uint8_t visible_samples;
};

// A context for the current GL context, or null when it cannot work there.
SnesHdGpu* SnesHdGpuCreate();
void SnesHdGpuDestroy(SnesHdGpu* ctx);
// Draws `frame` at `scale` into the context's target texture; true with *out
// filled on success. `native` and `overlay` (optional, pitches in bytes)
// replace the frame's own native and overlay pixels.
bool SnesHdGpuRender(SnesHdGpu* ctx, const SnesHdFrame* frame, int scale, int view_w, int view_h,
                     bool visible_samples, uint64_t budget, const uint32_t* native, int native_pitch,
                     const uint32_t* overlay, int overlay_pitch, SnesHdGpuOutput* out);
