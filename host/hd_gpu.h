// The HD GPU renderer: the mode-7 plane of an HD frame drawn again on the
// GPU at a multiple of the native resolution, composed with the frame's
// sprites, windows, colour math, brightness and overlay as the PPU does, into
// a texture of the renderer's own. Called on the thread that owns the GL
// context; every entry point leaves the caller's GL state as it found it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesHdFrame;
struct SnesHdGpu;

struct SnesHdGpuOutput {
  uint32_t texture;  // GL name of the target texture
  uint32_t width, height;
  uint8_t visible_samples;
};

struct SnesHdGpuStats {
  uint64_t frames;
  uint64_t upload_bytes;     // of the last frame
  int64_t upload_ns;         // GPU time of the uploads of the last timed frame
  int64_t draw_ns;           // and of its drawing
  uint32_t raster_width, raster_height;  // frame size x scale
  uint32_t target_width, target_height;
  uint64_t resident_bytes;   // picture and tilemap arrays
  uint64_t target_bytes;
  uint8_t timers_available;
  uint64_t timed_frame;      // the frame the times belong to
};
static_assert(sizeof(SnesHdGpuStats) == 80, "SnesHdGpuStats is 80 bytes");
static_assert(offsetof(SnesHdGpuStats, raster_width) == 32);
static_assert(offsetof(SnesHdGpuStats, resident_bytes) == 48);
static_assert(offsetof(SnesHdGpuStats, timers_available) == 64);
static_assert(offsetof(SnesHdGpuStats, timed_frame) == 72);

// A context for the current GL context, or null when it cannot work there.
SnesHdGpu* SnesHdGpuCreate();
void SnesHdGpuDestroy(SnesHdGpu* ctx);
// Forgets the cached pictures and tilemaps: the next draw uploads them again.
void SnesHdGpuReset(SnesHdGpu* ctx);
// The affine (double precision) program exists: frames with lines of kinds 3
// and 4 can be drawn.
bool SnesHdGpuSupportsAffine(const SnesHdGpu* ctx);
// The largest raster for a frame of width x lines at `scale` that fits the
// context's texture limit and `budget` bytes.
bool SnesHdGpuAdmit(const SnesHdGpu* ctx, int width, int lines, int scale, uint64_t budget, uint32_t* out_w,
                    uint32_t* out_h);
// Draws `frame` at `scale` into the context's target texture; true with *out
// filled on success. In visible-samples mode the target is the view size
// (each pixel samples the HD raster at its centre), else the raster itself.
// `native` and `overlay` (optional, pitches in bytes) replace the frame's own
// native and overlay pixels.
bool SnesHdGpuRender(SnesHdGpu* ctx, const SnesHdFrame* frame, int scale, int view_w, int view_h,
                     bool visible_samples, uint64_t budget, const uint32_t* native, int native_pitch,
                     const uint32_t* overlay, int overlay_pitch, SnesHdGpuOutput* out);
// Draws the frame at `scale` into the bound frame buffer at width x height
// (through a supersampled texture when the frame samples more than once).
bool SnesHdGpuDrawLayers(SnesHdGpu* ctx, const SnesHdFrame* frame, int scale, int width, int height,
                         const uint32_t* native, int native_pitch, const uint32_t* overlay, int overlay_pitch);
// Collects finished timer results (waiting for them when `wait`) and copies
// the statistics. False for a null context or out.
bool SnesHdGpuReadStats(SnesHdGpu* ctx, bool wait, SnesHdGpuStats* out);
