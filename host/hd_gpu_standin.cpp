// Stand-in for the HD GPU renderer: it cannot be created, so the OpenGL
// renderer always presents the native frame.
#include "host/hd_gpu.h"

SnesHdGpu* SnesHdGpuCreate() { return nullptr; }
void SnesHdGpuDestroy(SnesHdGpu* ctx) {}
bool SnesHdGpuRender(SnesHdGpu* ctx, const SnesHdFrame* frame, int scale, int view_w, int view_h,
                     bool visible_samples, uint64_t budget, const uint32_t* native, int native_pitch,
                     const uint32_t* overlay, int overlay_pitch, SnesHdGpuOutput* out) {
  return false;
}
