// Stand-in for the HD mode-7 capture: nothing is captured; a null capture or
// frame is accepted everywhere.
#include "video/ppu_internal.h"

void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line) {}
int SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int column, int overlay_subset) {
  return 0;
}
void SnesHdCaptureReset(SnesHdCapture* capture) {}
int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count) {
  if (!capture) return 0;
  if (ppu) ppu->hdCapture = capture;
  return 1;
}
