// Stand-in for the HD mode-7 capture: nothing is captured and no HD frame is
// ever completed; a null capture or frame is accepted everywhere.
#include "video/hd_jobs.h"
#include "video/ppu_internal.h"

struct SnesHdCapture {
  Ppu* ppu;
  int samples;
};

void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line) {}
int SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int column, int overlay_subset) {
  return 0;
}
void SnesHdCaptureReset(SnesHdCapture* capture) {}

SnesHdCapture* SnesHdCaptureCreate() { return new SnesHdCapture{nullptr, 1}; }

void SnesHdCaptureSetSampling(SnesHdCapture* capture, int samples) {
  if (capture) capture->samples = samples < 1 ? 1 : samples > 4 ? 4 : samples;
}

int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count) {
  if (!capture) return 0;
  if (capture->ppu && capture->ppu != ppu && capture->ppu->hdCapture == capture) capture->ppu->hdCapture = nullptr;
  capture->ppu = ppu;
  if (ppu) ppu->hdCapture = capture;
  return 1;
}

const SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture) { return nullptr; }

void SnesHdCaptureDestroy(SnesHdCapture* capture) {
  if (!capture) return;
  SnesHdCaptureBind(capture, nullptr, 0);
  delete capture;
}

bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* view) { return false; }
