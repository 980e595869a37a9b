// Every presented frame passes through here (main thread): the PPU is told
// where and how wide to draw, the game's hooks run, the picture is composed
// (game draw hook or plain copy, frame blending, on-screen display, HD
// overlay) and handed to the renderer of host/renderer.h; diagnostics
// (screenshots, present log, frame dumps, timing phases) are fed on the way.
// While a modal overlay holds the game, the last composed frame is shown
// enlarged under it instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesHdCapture;
struct VantraFrameBlend;

// Size of the frame being prepared and presented (256 x 224 until the first
// PreparePpuFrame).
extern int g_snes_width, g_snes_height;

// The PPU's output buffer: 800 x 240 pixels. Its rows are the frame width
// apart with a widescreen PPU, else 256 pixels.
constexpr size_t kPpuPixelsBytes = 768000;
extern uint32_t g_my_pixels[kPpuPixelsBytes / 4];

// Composition buffer for frames up to 2,048 x 240; larger frames are composed
// in the renderer's buffer.
constexpr size_t kFrameStageBytes = 1966080;
// The enlarged frame under a modal overlay (twice 2,048 x 240 each way).
constexpr size_t kOverlayStageBytes = 7864320;
// Frames up to this many bytes are blended (800 x 240).
constexpr size_t kFrameBlendMaxBytes = 768000;

// A tight copy (pitch width x 4) of the last composed frame.
extern uint32_t g_frozen_frame[kFrameStageBytes / 4];
extern int g_frozen_w, g_frozen_h;

// Widescreen columns per side of the current frame and whether any are drawn;
// the PPU render flags (bit 0 new renderer, bit 3 no sprite limits).
extern int g_widescreen_extra;
extern bool g_widescreen_active;
extern uint32_t g_ppu_render_flags;

extern SnesHdCapture* g_hd_capture;  // created on first need
extern bool g_custom_frame;          // the game's draw hook drew this frame
extern double g_present_alpha;       // interpolation factor of the frame presented
extern uint32_t g_present_frame;     // advanced by the main loop
extern VantraFrameBlend* g_blend;
extern uint32_t g_blend_frame;  // present frame last blended

// Timing phases shared with the main loop; this module fills 2 (acquire:
// preparation and BeginDraw), 3 (compose) and 4 (present: EndDraw).
struct HostTimingPhase {
  double total_seconds;
  double max_seconds;
  uint32_t count;
  uint32_t max_frame;  // profile frame of the maximum
};
constexpr int kHostTimingPhases = 9;
extern HostTimingPhase g_timings[kHostTimingPhases];
extern bool g_host_profiling;      // phases are measured
extern uint32_t g_profile_frame;   // recorded with a new maximum
// Adds a measured span to a phase.
void HostPhaseAdd(int phase, double seconds);

// The frame-timing log the main loop keeps when FRAME_TIMING is set: each
// present appends an entry while fewer than `capacity` are held.
struct HostFrameTimingEntry {
  uint32_t present_frame;
  double seconds;
  double frame_periods;
  double phase_growth[kHostTimingPhases];
};
struct HostFrameTimingLog {
  HostFrameTimingEntry* entries;
  uint32_t count;
  uint32_t capacity;  // 36,000 in the main loop
  double last_totals[kHostTimingPhases];
};
extern HostFrameTimingLog* g_frame_timing_log;  // null: no log

// The monotonic clock in seconds (SDL's performance counter when it fails).
double HostNowSeconds();
// Test seam: replaces the clock (null restores it).
void HostPresentSetClockForTest(double (*now)());

// Tests: forgets the environment-driven diagnostics (read again on the next
// present), the screenshot request time and frame blending.
void HostPresentResetForTest();

// The size of a frame drawn for a drawable of that size (0 x 0 before the
// window exists): the descriptor's size, its frame-size hook, the limits.
void HostFrameSizeFor(int drawable_width, int drawable_height, int* width, int* height);
// Sizes the next frame (descriptor size, its frame-size hook, limits), binds
// the PPU to g_my_pixels and binds or unbinds the HD capture.
void PreparePpuFrame();
// Prepares, then runs the game's frame hooks around the runtime's PPU draw.
void CaptureSimulationFrame(uint32_t frame);
// Run-ahead's capture callback; `frame_counter` points at the host's frame
// count (uint32_t). A non-zero `capture` captures the frame after it, else
// only the PPU draw hook runs.
void RunaheadCapture(void* frame_counter, int capture);
// Composes and presents one frame through g_renderer_funcs.
void DrawPpuFrameWithPerf();
// Draws the current frame (g_snes_width x g_snes_height) into `dst`: the
// game's draw hook when it draws (g_custom_frame is then set), else the PPU's
// rows. A null dst does nothing.
void RtlDrawPpuFrame(uint8_t* dst, int pitch);
// The save-state menu's compose callback: the game's draw hook into `dst`
// (pitch width x 4, alpha 1); 1 with the size when it drew.
int ComposeStateThumbnail(uint32_t* dst, size_t capacity_pixels, int* out_width, int* out_height);
// The on-screen display over a composed frame (pitch in bytes), its panels
// shrunk by `divisor`; the message panel below the first `top` rows.
void ComposeOsd(uint32_t* frame, int pitch, int width, int height, int divisor, int top = 0);
// A point-sampled image rectangle blended over the HD overlay (only while an
// HD overlay is being built).
void HdOsdRect(const uint32_t* image, int image_width, int image_height, int x, int y, int rect_width,
               int rect_height, int frame_width, int frame_height);
// The frozen frame, doubled, under the save-state browser or the rewind
// filmstrip.
void PresentFrozenWithOverlay();
// Creates or resets frame blending after `frame_blend` changed.
void FrameBlendConfigure();
// A screenshot of the next frame (OpenGL only); requests less than 0.5 s
// after the previous accepted one are ignored.
void RequestScreenshot();
// Frees the HD overlay layer (shutdown).
void HostPresentFreeHdOsd();
// Writes a binary PPM of the pixels (pitch in bytes); `log` adds a breadcrumb
// naming it with `frame`. False when it could not be written.
bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log);
