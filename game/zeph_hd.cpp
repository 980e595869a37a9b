/*
 * Keeps one HD capture, created on first need and bound to the PPU while the settings allow it,
 * and hands out its frame only if the last composition was made for it.
 */
#include "game/zeph_hd.h"

#include "host/halvard_config.h"
#include "host/hd_speed_guard.h"
#include "video/hd_jobs.h"

namespace {

SnesHdCapture* s_capture;
bool s_bound;
bool s_for_hd;

bool hd_wanted() {
  return g_config.mode7_enabled && g_config.output_method == kOutputMethodOpenGL && !g_config.frame_blend &&
         HdSpeedGuardAllows(g_config.mode7_scale, g_config.mode7_supersample);
}

}  // namespace

void ZephHdPrepare(Ppu* ppu, int lines) {
  if (ppu && lines > 0 && hd_wanted()) {
    if (!s_capture) s_capture = SnesHdCaptureCreate();
    if (s_capture) {
      SnesHdCaptureSetSampling(s_capture, g_config.mode7_supersample);
      s_bound = SnesHdCaptureBind(s_capture, ppu, lines) != 0;
    }
  } else if (s_capture && s_bound) {
    SnesHdCaptureBind(s_capture, nullptr, 0);
    s_bound = false;
  }
}

// Asks for the settings again, as they can change between binding and presenting.
bool ZephHdFrameReady() { return s_capture && s_bound && hd_wanted() && SnesHdCaptureFrame(s_capture); }

void ZephHdNoteComposition(bool for_hd) { s_for_hd = for_hd; }

const SnesHdFrame* ZephHdFrame() { return s_for_hd && ZephHdFrameReady() ? SnesHdCaptureFrame(s_capture) : nullptr; }

void ZephHdReset() {
  if (s_capture) {
    // Unbinding comes first, so the PPU is not left with a freed capture.
    SnesHdCaptureBind(s_capture, nullptr, 0);
    SnesHdCaptureDestroy(s_capture);
  }
  s_capture = nullptr;
  s_bound = false;
  s_for_hd = false;
}
