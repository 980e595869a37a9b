// HD mode 7: one video frame described so that its mode-7 plane can be drawn
// again at a multiple of the native resolution (the frame model), the capture
// that fills such a frame while the PPU draws, and the CPU renderer that
// draws a sealed frame the way the GPU renderer does.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;
struct SnesHdCapture;
struct SnesHdFrame;

constexpr int kSnesHdMaxWidth = 1024;
constexpr int kSnesHdMaxLines = 512;
constexpr int kSnesHdMaxPictures = 512;
constexpr int kSnesHdMaxTilemaps = 16;
constexpr int kSnesHdPictureWords = 32768;
constexpr int kSnesHdTilemapCells = 1024 * 512;

// Line kinds.
enum : uint8_t {
  kSnesHdUnset = 0,
  kSnesHdNative = 1,
  kSnesHdFixed = 2,   // fixed-point affine, 1/256 texel
  kSnesHdLinear = 3,  // affine transform linear in the sub-line position
  kSnesHdCamera = 4,  // mode-7 registers; sealing fits the matrix over runs
};

// One line. Arrays hold the frame's width of meaningful entries; pixel i lies
// at screen x origin_x + i.
struct SnesHdLine {
  uint32_t native[1024];        // XRGB8888 as the PPU drew it
  uint32_t overlay[1024];       // premultiplied ARGB8888; 0 = none
  uint16_t object_code[1024];   // sprite pixel word; 0x500 = backdrop
  uint16_t object_color[1024];  // its colour, BGR555
  uint16_t palette[256];        // CGRAM of the line
  uint8_t visibility[1024];     // bits 0/1 BG1 main/sub, 2/3 OBJ, 4 colour window, 5/6 BG2 (EXTBG)
  uint8_t keep_native[1024];    // non-zero: always shown as native
  int32_t fixed_x, fixed_y;     // texel at screen x 0, 1/256 (kind 2)
  int32_t fixed_dx, fixed_dy;   // per screen pixel
  int32_t fixed_row_dx, fixed_row_dy;  // per screen line
  int16_t origin_x;
  int16_t clip_left, clip_right;  // re-rendered pixels outside [left, right) are black
  uint16_t picture;
  uint16_t fixed_color;
  uint8_t kind;
  uint8_t m7sel;
  uint8_t brightness;
  uint8_t cgwsel, cgadsub;
  double affine_base[4];   // kind 3: X, Y, step X, step Y at position 0 (1/256 texel)
  double affine_slope[4];  // change of each per unit of position
  double camera[8];        // kind 4: M7A..M7D, M7X, M7Y, M7HOFS, M7VOFS
  double fit_intercept[4], fit_slope[4];  // reciprocal fit of M7A..M7D
  uint16_t screen_line;  // 1-based
  int16_t camera_group;
  uint8_t fit_mask;
  uint8_t mode_flags;  // bit 0 direct colour, bit 1 EXTBG
  int32_t tilemap_offset_x, tilemap_offset_y;
  uint16_t tilemap;  // 1-based replacement tilemap; 0 = the picture's own
};
static_assert(sizeof(SnesHdLine) == 15104, "SnesHdLine is 15,104 bytes");
static_assert(offsetof(SnesHdLine, overlay) == 4096);
static_assert(offsetof(SnesHdLine, object_code) == 8192);
static_assert(offsetof(SnesHdLine, object_color) == 10240);
static_assert(offsetof(SnesHdLine, palette) == 12288);
static_assert(offsetof(SnesHdLine, visibility) == 12800);
static_assert(offsetof(SnesHdLine, keep_native) == 13824);
static_assert(offsetof(SnesHdLine, fixed_x) == 14848);
static_assert(offsetof(SnesHdLine, origin_x) == 14872);
static_assert(offsetof(SnesHdLine, picture) == 14878);
static_assert(offsetof(SnesHdLine, kind) == 14882);
static_assert(offsetof(SnesHdLine, affine_base) == 14888);
static_assert(offsetof(SnesHdLine, camera) == 14952);
static_assert(offsetof(SnesHdLine, fit_intercept) == 15016);
static_assert(offsetof(SnesHdLine, screen_line) == 15080);
static_assert(offsetof(SnesHdLine, tilemap_offset_x) == 15088);
static_assert(offsetof(SnesHdLine, tilemap) == 15096);

// Bytes of one line record, and where its overlay pixels start in it.
constexpr size_t kSnesHdLineBytes = sizeof(SnesHdLine);
constexpr size_t kSnesHdLineOverlayOffset = offsetof(SnesHdLine, overlay);

// A mode-7 VRAM image: low bytes the 128 x 128 tilemap, high bytes the
// pixels of 256 tiles.
struct SnesHdPicture {
  uint64_t hash;
  uint16_t words[kSnesHdPictureWords];
};

struct SnesHdTilemap {
  uint64_t hash;
  uint32_t width, height;  // powers of two, at most 1024 x 512
  uint8_t cells[kSnesHdTilemapCells];  // width x height used, row by row
};

// One sealed HD frame seen from outside; the frame keeps ownership.
struct SnesHdView {
  uint32_t width;  // pixels, at most 1,024
  uint32_t line_count;
  uint32_t picture_count;
  const SnesHdLine* lines;
  const SnesHdPicture* const* pictures;
  uint64_t total_bytes;
  uint32_t tilemap_count;
  const SnesHdTilemap* const* tilemaps;
  uint32_t sampling;  // 1-4
};
static_assert(sizeof(SnesHdView) == 64, "SnesHdView is 64 bytes");

// ---- Frame model ----
SnesHdFrame* SnesHdFrameCreate(int width, int line_count);
int SnesHdFrameSetSampling(SnesHdFrame* frame, int sampling);
void SnesHdFrameDestroy(SnesHdFrame* frame);
// Index of the image, new or already held; -1 on refusal (overflow marks the frame).
int SnesHdFrameAddPicture(SnesHdFrame* frame, const uint16_t* vram);
int SnesHdFrameAddTilemap(SnesHdFrame* frame, const uint8_t* cells, int width, int height);
int SnesHdFrameSetLine(SnesHdFrame* frame, int index, const SnesHdLine* line);
int SnesHdFrameSeal(SnesHdFrame* frame);
// The affine transform of line `index` at sub-line `position` (0 <= p < 1):
// texel X, Y at screen x 0 and their steps per pixel, in 1/256 texel.
int SnesHdFrameTransform(const SnesHdFrame* frame, int index, double* out, double position);
bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* view);
int SnesHdFrameCopyLine(SnesHdFrame* dst, int dst_index, const SnesHdFrame* src, int src_index, int x_offset);
int SnesHdFrameCopyRows(SnesHdFrame* dst, int start, const SnesHdFrame* src);
int SnesHdFrameSetOverlay(SnesHdFrame* frame, const uint32_t* pixels, int pitch);
int SnesHdFrameSetNative(SnesHdFrame* frame, const uint32_t* pixels, int pitch, const uint8_t* keep, int keep_pitch);
// Read-only access for renderers and tests.
const SnesHdLine* SnesHdFrameLine(const SnesHdFrame* frame, int index);
bool SnesHdFrameSealed(const SnesHdFrame* frame);
bool SnesHdFrameOverflowed(const SnesHdFrame* frame);
int SnesHdFramePictureCount(const SnesHdFrame* frame);
int SnesHdFrameTilemapCount(const SnesHdFrame* frame);

// ---- Capture ----
SnesHdCapture* SnesHdCaptureCreate();
int SnesHdCaptureSetSampling(SnesHdCapture* capture, int sampling);
// Binds the capture to `ppu` for frames of `line_count` lines; a null PPU
// unbinds it. 1 on success, 0 on refusal.
int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count);
// The last completed frame (lent), or null.
const SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture);
void SnesHdCaptureReset(SnesHdCapture* capture);
void SnesHdCaptureDestroy(SnesHdCapture* capture);
// Attaches an unsealed frame of the caller's to the PPU: every line drawn
// for output is captured into it (null detaches).
int PpuSetHdFrameCapture(Ppu* ppu, SnesHdFrame* frame);
void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line);
int SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int column, int overlay_subset);

// ---- Reference renderer ----
// Caches of one frame line for SnesHdSample; cleared when the line changes.
struct SnesHdSampleCache {
  uint32_t colors[128 * 256];
  uint32_t valid[128 * 8];
  uint32_t texel_x, texel_y, texel_index;
  uint8_t texel_valid;
};
void SnesHdSampleCacheClear(SnesHdSampleCache* cache);
// Draws output pixels [x, x + width) x [y, y + height) of the frame at
// `scale` into XRGB8888 rows `pitch` bytes apart. 1 when drawn.
int SnesHdFrameRenderRegion(const SnesHdFrame* frame, int scale, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, uint32_t* pixels, uint64_t pitch);
// The colour of the sample at (sx, sy) in 1/scale native pixels, with the
// transform of its sub-line.
uint32_t SnesHdSample(const SnesHdFrame* frame, int scale, uint32_t sx, uint32_t sy, const double* transform,
                      SnesHdSampleCache* cache);
