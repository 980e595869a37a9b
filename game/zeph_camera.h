// Camera smoothing: after every simulated frame the effective camera and a
// smoothing residual per axis are recorded; at presentation a fractional
// offset is derived from them and the composed picture is shifted by it.
#pragma once

#include <cstdint>

struct Ppu;

// One axis's smoothing history: the last four per-frame deltas (a ring),
// how many are valid, the ring's write position and the residual (pixels).
struct ZephCamAxis {
  int8_t deltas[4];
  uint8_t count;
  uint8_t pos;
  double residual;
};

struct ZephCamCapture {
  bool initialized;
  int16_t x_curr, y_curr;  // camera of the latest simulated frame (X less the left margin)
  int16_t x_prev, y_prev;  // of the frame before
  uint16_t left_curr, left_prev;  // the PPU's left margin (output column of native column 0)
  double res_x_curr, res_y_curr, res_x_prev, res_y_prev;
  ZephCamAxis axis_x, axis_y;
  bool snapped;  // the latest capture snapped (or reset)
  int dx, dy;    // the latest capture's whole-pixel motion (0 after a snap)
};
extern ZephCamCapture g_zeph_cam;

// Advances one axis by a simulated frame whose camera moved `delta` pixels;
// the new residual (the smoothed camera's offset from the true one).
double ZephCamAxisStep(ZephCamAxis* axis, int delta);

// The effective camera on axis 0 (X) or 1 (Y): the game's camera word of the
// layer that carries the world, corrected by that layer's scroll register
// when the two are close.
int16_t ZephGetEffectivePpuCamScroll(const Ppu* ppu, int axis);

// The PPU's left margin as the camera and sprites count it (0 without one).
uint16_t ZephPpuLeftMargin(const Ppu* ppu);

// The camera step of the post-simulation capture; outside gameplay it resets
// the camera and the sprite capture.
void ZephCaptureCamera(Ppu* ppu);

// The presentation offset at interpolation fraction `f` (0 previous frame,
// 1 current); false, with both 0, when no smoothing applies.
bool ZephCameraPresentationOffset(double f, double* dx, double* dy);

// Shifts the top min(height, 192) rows of a 32-bit ARGB picture (rows
// `pitch` pixels apart) by (dx, dy) pixels with bilinear filtering, in place.
// Offsets are clamped to -4..4; the status rows below stay still.
void ApplySubpixelCameraScroll(uint32_t* pixels, int pitch, int width, int height, double dx, double dy);
