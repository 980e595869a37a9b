// The HD mode-7 capture: while the PPU draws a video frame, each line drawn
// for output becomes a line of an HD frame (a camera line for a mode-7 line
// that can be drawn again, a native line otherwise); the frame is sealed at
// the frame's last line.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "video/hd_jobs.h"
#include "video/hd_jobs_internal.h"
#include "video/ppu.h"
#include "video/ppu_internal.h"

// Turns lines the PPU has just drawn into records of an HD frame. SnesHdCaptureBind ties a capture
// to one PPU; SnesHdCaptureLine then expects rising line numbers, starts a frame at the first
// mode-7 line, fills it through SnesHdFrameCaptureLine, and at the bound last line seals it and
// moves it from building to completed. A line that cannot be captured sets failed, which lasts
// until another frame begins or the capture is reset, and such a frame is dropped instead of
// sealed. Dropped frames pass through the spare slot, so two frames of one size can take turns
// without new memory.
struct SnesHdCapture {
  Ppu* ppu;
  SnesHdFrame* building;
  SnesHdFrame* completed;
  uint32_t line_count;
  uint32_t width;
  uint32_t last_line;
  uint32_t sampling;
  uint8_t failed;
  // A dropped frame kept for the next video frame of the same size.
  SnesHdFrame* spare;
};

namespace {

// Clears the slot before handing the frame on, so no frame is owned by two slots. The spare slot
// holds one frame; when it is taken, the dropped frame is destroyed.
void drop(SnesHdCapture* c, SnesHdFrame** slot) {
  SnesHdFrame* f = *slot;
  *slot = nullptr;
  if (!f) return;
  if (!c->spare) {
    c->spare = f;
  } else {
    SnesHdFrameDestroy(f);
  }
}

// The frame being built goes first, so with an empty spare slot it is the one kept.
void drop_all(SnesHdCapture* c) {
  drop(c, &c->building);
  drop(c, &c->completed);
}

SnesHdFrame* new_frame(SnesHdCapture* c, uint32_t width, uint32_t lines) {
  SnesHdFrame* f = c->spare;
  // Both dimensions must match, because recycling keeps the line array as it is.
  if (f && f->width == width && f->line_count == lines) {
    c->spare = nullptr;
    hd_frame_recycle(f);
  } else {
    f = SnesHdFrameCreate(int(width), int(lines));
    if (!f) return nullptr;
  }
  // Lets clear_line take its shorter path on this frame's lines.
  f->capture_owned = 1;
  return f;
}

const uint32_t* output_row(const Ppu* ppu, int line) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(ppu->outPixels) +
                                           size_t(line - 1) * size_t(ppu->outPitch));
}

// Clears the line's record. In frames of the capture's own only this module
// writes lines and entries past the width stay zero, so the written prefix
// is enough.
void clear_line(SnesHdLine* l, uint32_t width, bool owned) {
  // A caller's frame may hold anything past the width, so the whole record is wiped.
  if (!owned) {
    std::memset(l, 0, sizeof *l);
    return;
  }
  // The native pixels are left alone because both callers overwrite that prefix straight
  // afterwards.
  std::memset(l->overlay, 0, size_t(width) * 4);
  std::memset(l->object_code, 0, size_t(width) * 2);
  std::memset(l->object_color, 0, size_t(width) * 2);
  std::memset(l->palette, 0, sizeof l->palette);
  std::memset(l->visibility, 0, width);
  std::memset(l->keep_native, 0, width);
  // Clears everything from fixed_x to the end of the record in one go, which includes kind, the
  // tilemap fields and the fit results of an earlier use.
  std::memset(&l->fixed_x, 0, sizeof *l - offsetof(SnesHdLine, fixed_x));
}

// ORs `bit` into vis over the positions of the spans whose mask bit equals
// `covered`; vis[i] is widened position base + i, n positions.
void mark_spans(uint8_t* vis, int base, int n, const PpuWindows& w, bool covered, uint8_t bit) {
  for (int s = 0; s < w.count; ++s) {
    if ((((w.mask >> s) & 1) != 0) != covered) continue;
    // Edges are screen positions and span s runs from edge s up to, not including, edge s + 1.
    // With an origin of -64, an edge at screen x 0 becomes entry 64. Spans partly or wholly
    // outside the frame are cut by the clamps below.
    int a = kPpuLineOrigin + w.edges[s] - base, b = kPpuLineOrigin + w.edges[s + 1] - base;
    if (a < 0) a = 0;
    if (b > n) b = n;
    for (int i = a; i < b; ++i) vis[i] |= bit;
  }
}

// The layer number is also the bit tested in TSW or TMW, which decides whether the window
// registers apply to that layer on the sub or main screen.
void layer_window(const Ppu* ppu, int layer, int line, bool sub, PpuWindows* w) {
  if ((((sub ? ppu->tsw : ppu->tmw) >> layer) & 1))
    PpuWindows_CalcWithExtra(w, ppu, layer, line, ppu->wsExtraLeft, ppu->wsExtraRight);
  else
    PpuWindows_Clear(w, ppu, layer, line);
}

// Tells whether a line uses something the mode-7 model does not redraw, so that its finished
// pixels are kept: another BG mode, forced blank, interlace or pseudo-hires, an active mosaic, the
// line enhancer, or a layer taken by an overlay.
bool stays_native(const Ppu* ppu, int line, int overlay_subset) {
  if ((ppu->bgmode & 7) != 7) return true;
  if (ppu->inidisp & 0x80) return true;
  if (ppu->setini & 0x09) return true;
  // A mosaic size of zero has no effect. BG2's mosaic bit counts only with EXTBG, since mode 7 has
  // no second background without it.
  if (ppu->mosaic >> 4) {
    if (ppu->mosaic & 1) return true;
    if ((ppu->mosaic & 2) && (ppu->setini & 0x40)) return true;
  }
  if (ppu->lineEnhancer || (ppu->wsHudFlags & 0x80)) return true;
  for (int s = 0; s < 5; ++s) {
    // A caller that passes overlay_subset accepts overlays on layers 1 and 4; SnesHdCaptureLine
    // passes 0, so there every overlay forces a native line.
    if (overlay_subset && (s == 1 || s == 4)) continue;
    if (ppu_overlay_captures(ppu, s, line)) return true;
  }
  return false;
}

}  // namespace

// ---- Capturing one line ----

int SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int column, int overlay_subset) {
  if (!ppu || !frame || frame->sealed || frame->overflowed) return 0;
  if (index < 0 || uint32_t(index) >= frame->line_count || line < 1 || line > 240 || !ppu->outPixels) return 0;
  int W = 256 + 2 * ppu->wsExtraSpace;
  // The frame may be narrower than the output row but has to fit to the right of column. With
  // wsExtraSpace 64 the row is 384 pixels, so a 256-pixel frame allows columns 0 to 128.
  if (column < 0 || column > W || uint32_t(W - column) < frame->width || ppu->outPitch < 4 * W) return 0;
  const uint32_t width = frame->width;
  SnesHdLine* l = &frame->lines[index];
  clear_line(l, width, frame->capture_owned);
  std::memcpy(l->native, output_row(ppu, line) + column, size_t(width) * 4);
  // Set before any test, so the line is already complete as a native one if the function returns
  // early from here on.
  l->kind = kSnesHdNative;
  if (stays_native(ppu, line, overlay_subset)) return 1;

  // Visibility over the frame's pixels: widened positions base .. base + width.
  const int origin = column - int(ppu->wsViewLeft);
  // Index of the frame's pixel 0 in the PPU's widened line arrays; the window spans and the sprite
  // line are both read relative to it.
  const int base = kPpuLineOrigin + origin;
  uint8_t* vis = l->visibility;
  const uint8_t mask = ppu_layer_mask();
  const uint8_t main = ppu->tm & mask, sub = ppu->ts & mask;
  const bool extbg = ppu->setini & 0x40;
  PpuWindows w;
  struct Layer {
    int layer;
    int designation;
    uint8_t main_bit, sub_bit;
  };
  // Each row gives the layer number for the windows, the bit in TM/TS, and the visibility bits for
  // main and sub screen. The BG2 row comes last so that the loop can leave it out without EXTBG.
  const Layer layers[3] = {{0, 0, 1, 2}, {4, 4, 4, 8}, {1, 1, 32, 64}};
  for (int k = 0; k < (extbg ? 3 : 2); ++k) {
    const Layer& L = layers[k];
    if ((main >> L.designation) & 1) {
      // A layer shows where its window does not cover it, hence the uncovered spans; the colour
      // window further down marks the covered ones.
      layer_window(ppu, L.layer, line, false, &w);
      mark_spans(vis, base, int(width), w, false, L.main_bit);
    }
    if ((sub >> L.designation) & 1) {
      layer_window(ppu, L.layer, line, true, &w);
      mark_spans(vis, base, int(width), w, false, L.sub_bit);
    }
  }
  PpuWindows_CalcWithExtra(&w, ppu, 5, line, ppu->wsExtraLeft, ppu->wsExtraRight);
  mark_spans(vis, base, int(width), w, true, 16);

  // Picture: the capture's cache skips hashing while VRAM is unchanged.
  int picture;
  const uint16_t* vram = ppu->vramSource ? ppu->vramSource : ppu->vram;
  // The write counter belongs to the PPU's own VRAM, so a separate vramSource goes through
  // SnesHdFrameAddPicture every time. The picture_count test keeps an index remembered from before
  // a recycle from being used on an empty frame.
  if (!ppu->vramSource && frame->picture_count && frame->last_picture_source == vram &&
      frame->last_picture_vram_writes == ppu->vramWriteCount && frame->last_picture_index >= 0) {
    picture = frame->last_picture_index;
  } else {
    picture = SnesHdFrameAddPicture(frame, vram);
    if (picture < 0) return 0;
  }
  frame->last_picture_source = vram;
  frame->last_picture_vram_writes = ppu->vramWriteCount;
  frame->last_picture_index = picture;

  // Fixed-point start values of the PPU's formula.
  const int A = ppu->m7Matrix[0], B = ppu->m7Matrix[1], C = ppu->m7Matrix[2], D = ppu->m7Matrix[3];
  const int mx = ppu_sext13(ppu->m7X), my = ppu_sext13(ppu->m7Y);
  const int hofs = ppu_sext13(ppu->m7HScroll), vofs = ppu_sext13(ppu->m7VScroll);
  const bool hflip = ppu->m7sel & 1, vflip = ppu->m7sel & 2;
  const int H = ppu_m7_clip(hofs - mx);
  // Vertical flip mirrors the line number, so V falls by one per screen line; the row steps stored
  // below change sign to match.
  const int V = ppu_m7_clip(vofs - my) + (vflip ? 255 - line : line);
  double X0 = (double(A) * H + double(B) * V) / 256.0 + mx;
  double Y0 = (double(C) * H + double(D) * V) / 256.0 + my;
  double dX = A / 256.0, dY = C / 256.0;
  // Horizontal flip starts at the texel of screen x 255 and walks back. With A = 256 the step is
  // one texel, so X0 grows by 255 and dX becomes -1.
  if (hflip) {
    X0 += 255 * dX;
    Y0 += 255 * dY;
    dX = -dX;
    dY = -dY;
  }
  // The divisions above are by 256, so the doubles are exact and the casts drop no fraction: A =
  // 256 gives dX = 1.0 and fixed_dx = 256.
  l->fixed_x = int32_t(256.0 * X0);
  l->fixed_y = int32_t(256.0 * Y0);
  l->fixed_dx = int32_t(256.0 * dX);
  l->fixed_dy = int32_t(256.0 * dY);
  l->fixed_row_dx = vflip ? -B : B;
  l->fixed_row_dy = vflip ? -D : D;

  l->origin_x = int16_t(origin);
  l->clip_left = int16_t(-int(ppu->wsExtraLeft));
  l->clip_right = int16_t(256 + ppu->wsExtraRight);
  l->picture = uint16_t(picture);
  l->fixed_color = ppu->fixedColor;
  l->m7sel = ppu->m7sel;
  l->brightness = ppu->inidisp & 15;
  l->cgwsel = ppu->cgwsel;
  l->cgadsub = ppu->cgadsub;
  // Copied for every line because a game can change CGRAM between lines.
  std::memcpy(l->palette, ppu->cgram, sizeof l->palette);

  if (ppu->lineHasObjects) {
    const uint16_t* obj = ppu->objLine + base;
    const uint16_t* ex = ppu->extraObjColor + base;
    const bool extras = ppu->extraObjectCount != 0;
    for (uint32_t i = 0; i < width; ++i) {
      uint16_t code = obj[i];
      l->object_code[i] = code;
      // The mask ignores bit 9, so sprite words of layer 4 and layer 6 both qualify while the
      // backdrop 0x500 does not. Bit 15 of the extra colour says that it replaces the CGRAM entry.
      l->object_color[i] = extras && (code & 0xD00) == 0x400 && (ex[i] & 0x8000) ? uint16_t(ex[i] & 0x7FFF)
                                                                                   : ppu->cgram[code & 255];
    }
  } else {
    for (uint32_t i = 0; i < width; ++i) {
      // The renderer takes a sprite word only if it is greater than the backdrop, so this value
      // can never win.
      l->object_code[i] = kPpuBackdrop;
      l->object_color[i] = ppu->cgram[0];
    }
  }

  const double camera[8] = {double(A), double(B), double(C), double(D), double(mx), double(my), double(hofs),
                            double(vofs)};
  std::memcpy(l->camera, camera, sizeof camera);
  l->screen_line = uint16_t(line);
  l->mode_flags = uint8_t((ppu->cgwsel & 1) | (extbg ? 2 : 0));
  // Changed last, so a refused picture above leaves a valid native line behind.
  l->kind = kSnesHdCamera;
  return 1;
}

// Stores just the pointer, so the frame has to stay alive while attached. A sealed or overflowed
// frame is refused and the former target stays in place.
int PpuSetHdFrameCapture(Ppu* ppu, SnesHdFrame* frame) {
  if (!ppu) return 0;
  if (frame && (frame->sealed || frame->overflowed)) return 0;
  ppu->hdFrameTarget = frame;
  return 1;
}

// ---- The capture object ----

SnesHdCapture* SnesHdCaptureCreate() { return static_cast<SnesHdCapture*>(std::calloc(1, sizeof(SnesHdCapture))); }

int SnesHdCaptureSetSampling(SnesHdCapture* capture, int sampling) {
  if (!capture || sampling < 1 || sampling > 4) return 0;
  // Read when a frame is started; one already being built keeps its own value.
  capture->sampling = uint32_t(sampling);
  return 1;
}

// Keeps the binding, the sampling and the spare, but a frame lent out by SnesHdCaptureFrame is no
// longer valid afterwards.
void SnesHdCaptureReset(SnesHdCapture* capture) {
  if (!capture) return;
  drop_all(capture);
  capture->last_line = 0;
  capture->failed = 0;
}

int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count) {
  if (!capture) return 0;
  if (!ppu) {
    if (capture->ppu && capture->ppu->hdCapture == capture) capture->ppu->hdCapture = nullptr;
    capture->ppu = nullptr;
    capture->line_count = 0;
    SnesHdCaptureReset(capture);
    return 1;
  }
  if (line_count < 1 || line_count > 240) return 0;
  // A PPU serves one capture at a time; the other one has to be unbound first.
  if (ppu->hdCapture && ppu->hdCapture != capture) return 0;
  // Binding the same pair again keeps the completed frame and the one in progress.
  if (capture->ppu == ppu && capture->line_count == uint32_t(line_count)) {
    ppu->hdCapture = capture;
    return 1;
  }
  if (capture->ppu && capture->ppu->hdCapture == capture) capture->ppu->hdCapture = nullptr;
  SnesHdCaptureReset(capture);
  capture->ppu = ppu;
  capture->line_count = uint32_t(line_count);
  ppu->hdCapture = capture;
  return 1;
}

void SnesHdCaptureDestroy(SnesHdCapture* capture) {
  if (!capture) return;
  // The PPU must let go of the capture before its memory is freed, and only if it still points to
  // this one.
  if (capture->ppu && capture->ppu->hdCapture == capture) capture->ppu->hdCapture = nullptr;
  SnesHdFrameDestroy(capture->building);
  SnesHdFrameDestroy(capture->completed);
  SnesHdFrameDestroy(capture->spare);
  std::free(capture);
}

const SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture) { return capture ? capture->completed : nullptr; }

void SnesHdCaptureLine(SnesHdCapture* c, Ppu* ppu, int line) {
  if (!c || ppu != c->ppu || !ppu || line <= 0 || uint32_t(line) > c->line_count) return;
  uint32_t w = 256 + 2u * ppu->wsExtraSpace;
  if (line == 1 || uint32_t(line) <= c->last_line || w != c->width) {
    drop(c, &c->building);
    c->failed = 0;
    c->width = w;
  }
  c->last_line = uint32_t(line);
  // 384 extra pixels on each side make 256 + 768 = 1024, the widest line a record can hold.
  if (!ppu->outPixels || ppu->wsExtraSpace > 384 || ppu->outPitch < int64_t(4) * w) {
    c->failed = 1;
  } else if (!c->failed) {
    if (c->building) {
      if (!SnesHdFrameCaptureLine(c->building, line - 1, ppu, line, 0, 0)) c->failed = 1;
    } else if ((ppu->bgmode & 7) == 7) {
      SnesHdFrame* f = new_frame(c, w, c->line_count);
      if (!f) {
        c->failed = 1;
      } else {
        f->sampling = c->sampling ? c->sampling : 1;
        c->building = f;
        // Lines drawn before the first mode-7 line of the frame are native.
        for (int i = 0; i + 1 < line; ++i) {
          SnesHdLine* l = &f->lines[i];
          clear_line(l, w, true);
          std::memcpy(l->native, output_row(ppu, i + 1), size_t(w) * 4);
          l->kind = kSnesHdNative;
        }
        if (!SnesHdFrameCaptureLine(f, line - 1, ppu, line, 0, 0)) c->failed = 1;
      }
    }
  }
  if (uint32_t(line) == c->line_count) {
    // The previous result goes first, even if this frame fails, so SnesHdCaptureFrame never
    // returns a stale picture. Its memory can become the spare for the next frame.
    drop(c, &c->completed);
    // A frame without pictures has no line that can be redrawn, so it is not published.
    if (c->building && !c->failed && c->building->picture_count && SnesHdFrameSeal(c->building)) {
      c->completed = c->building;
      c->building = nullptr;
    } else {
      drop(c, &c->building);
    }
  }
}
