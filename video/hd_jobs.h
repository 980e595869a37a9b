// The HD mode-7 capture as the host uses it: a capture object bound to the
// PPU for a frame, the last completed HD frame, and the frame's read-only view.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;
struct SnesHdCapture;
struct SnesHdFrame;

// One sealed HD frame seen from outside; the frame keeps ownership.
struct SnesHdView {
  uint32_t width;  // pixels, at most 1,024
  uint32_t line_count;
  uint32_t picture_count;
  const uint8_t* lines;  // line r starts r * 15,104 bytes in
  const void* pictures;
  uint64_t total_bytes;
  uint32_t tilemap_count;
  const void* tilemaps;
  uint32_t sampling;  // 1-4
};
static_assert(sizeof(SnesHdView) == 64, "SnesHdView is 64 bytes");

// Bytes of one line record, and where its overlay pixels start in it.
constexpr size_t kSnesHdLineBytes = 15104;
constexpr size_t kSnesHdLineOverlayOffset = 4096;

SnesHdCapture* SnesHdCaptureCreate();
void SnesHdCaptureSetSampling(SnesHdCapture* capture, int samples);
// Binds the capture to `ppu` for frames of `line_count` lines; a null PPU
// unbinds it. Nonzero on success.
int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count);
// The last completed frame, or null.
const SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture);
void SnesHdCaptureReset(SnesHdCapture* capture);
void SnesHdCaptureDestroy(SnesHdCapture* capture);
// True, with *view filled, for an existing sealed frame.
bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* view);
