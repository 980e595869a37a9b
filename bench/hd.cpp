// HD mode 7 and the world-tile shadow: the HD capture's cost on
// bench_ppu_render's mode-7 frame, sealing a perspective frame, the CPU
// reference renderer at scale 4, the GPU's own timings from its statistics
// (printed only, when a display is there), and a widescreen margin line with
// the shadow on and off.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/ppu_scenes.h"
#include "host/hd_gpu.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"
#include "video/ws_shadow.h"

namespace {

using namespace ppu_bench;

// CPU seconds per call of `fn`, over at least `seconds`.
template <typename Fn>
double per_call(double seconds, Fn fn) {
  double start = cpu_seconds(), elapsed = 0;
  long calls = 0;
  do {
    fn();
    ++calls;
    elapsed = cpu_seconds() - start;
  } while (elapsed < seconds);
  return elapsed / double(calls);
}

void frame(Ppu* ppu) {
  for (int l = 0; l <= 224; ++l) ppu_runLine(ppu, l);
}

// The GPU's timings of a frame at scale 4, from a hidden window's context.
void gpu_figures(const SnesHdFrame* frame) {
  if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) {
    printf("GPU: no display, not measured\n");
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_Window* w = SDL_CreateWindow("bench_hd", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext ctx = w ? SDL_GL_CreateContext(w) : nullptr;
  SnesHdGpu* gpu = ctx ? SnesHdGpuCreate() : nullptr;
  if (!gpu) {
    printf("GPU: no HD GPU context\n");
  } else {
    SnesHdGpuOutput out;
    for (int i = 0; i < 20; ++i)
      SnesHdGpuRender(gpu, frame, 4, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out);
    SnesHdGpuStats st;
    SnesHdGpuReadStats(gpu, true, &st);
    if (st.timers_available)
      printf("GPU at scale 4 (statistics): uploads %.3f ms, drawing %.3f ms\n", st.upload_ns * 1e-6, st.draw_ns * 1e-6);
    else
      printf("GPU: no timer queries\n");
    SnesHdGpuDestroy(gpu);
  }
  if (ctx) SDL_GL_DeleteContext(ctx);
  if (w) SDL_DestroyWindow(w);
  SDL_Quit();
}

}  // namespace

int main() {
  // bench_ppu_render's mode-7 frame: its scenes draw from one generator.
  std::mt19937 rng(7);
  std::vector<uint32_t> pixels(800 * 240);
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  PpuBeginDrawing(ppu, pixels.data(), 1024, kPpuFlagNewRenderer);
  mode1_scene(ppu, rng);
  mode7_scene(ppu, rng);
  double bare = per_call(2.0, [&] { frame(ppu); });
  SnesHdCapture* capture = SnesHdCaptureCreate();
  SnesHdCaptureBind(capture, ppu, 224);
  double captured = per_call(2.0, [&] { frame(ppu); });
  printf("HD capture on the mode-7 frame: %.3f ms per frame (%.3f ms without, %.3f ms with)\n",
         (captured - bare) * 1e3, bare * 1e3, captured * 1e3);

  // A perspective floor: the matrix changes line by line.
  SnesHdFrame* floor_frame = SnesHdFrameCreate(256, 224);
  PpuSetHdFrameCapture(ppu, floor_frame);
  for (int l = 0; l <= 224; ++l) {
    if (l) {
      int16_t a = int16_t(std::lround(256.0 * 64 / (l + 16)));
      ppu->m7Matrix[0] = ppu->m7Matrix[3] = a;
    }
    ppu_runLine(ppu, l);
  }
  PpuSetHdFrameCapture(ppu, nullptr);
  SnesHdFrameSeal(floor_frame);
  // Sealing alone, on copies of the frame made outside the timing.
  double sealing = 0;
  int seals = 0;
  while (sealing < 1.0) {
    SnesHdFrame* open = SnesHdFrameCreate(256, 224);
    SnesHdFrameCopyRows(open, 0, floor_frame);
    double t0 = cpu_seconds();
    SnesHdFrameSeal(open);
    sealing += cpu_seconds() - t0;
    ++seals;
    SnesHdFrameDestroy(open);
  }
  printf("sealing a 224-line perspective frame: %.1f us\n", sealing / seals * 1e6);

  std::vector<uint32_t> hd(1024 * 896);
  double reference = per_call(2.0, [&] { SnesHdFrameRenderRegion(floor_frame, 4, 0, 0, 1024, 896, hd.data(), 4096); });
  printf("reference renderer at scale 4: %.1f ms per frame\n", reference * 1e3);
  gpu_figures(floor_frame);
  SnesHdFrameDestroy(floor_frame);
  SnesHdCaptureDestroy(capture);

  // A widescreen mode-1 frame with 64 extra columns a side; the shadow's
  // world knows every margin tile.
  std::mt19937 rng1(7);
  PpuBeginDrawing(ppu, pixels.data(), (256 + 128) * 4, kPpuFlagNewRenderer | 1);
  PpuSetExtraSpace(ppu, 64);
  mode1_scene(ppu, rng1);
  auto margin_line = [&](bool shadow) {
    if (shadow) {
      for (int layer = 0; layer < 2; ++layer) WsShadowSetWorld(layer, 4096 + ppu->bgHScroll[layer], ppu->bgVScroll[layer]);
      WsShadowFrame(ppu);
    }
    frame(ppu);
  };
  for (int layer = 0; layer < 2; ++layer) {
    WsShadowSetWorld(layer, 4096 + ppu->bgHScroll[layer], ppu->bgVScroll[layer]);
    for (int c = 0; c < 4096; ++c)
      for (int r = 0; r < 160; ++r) WsShadowPrefillTile(layer, c, r, uint16_t(rng1() & 0xDCFF));
  }
  WsShadowFrame(ppu);
  // Batches of frames with the shadow off and on in turn; the fastest batch
  // of each counts, which a busy machine disturbs least.
  double off = 1e9, on = 1e9;
  for (int batch = 0; batch < 200; ++batch) {
    double t0 = cpu_seconds();
    for (int i = 0; i < 10; ++i) {
      WsShadowFrame(ppu);  // unarmed: inactive
      frame(ppu);
    }
    double t1 = cpu_seconds();
    for (int i = 0; i < 10; ++i) margin_line(true);
    double t2 = cpu_seconds();
    off = std::fmin(off, (t1 - t0) / 10);
    on = std::fmin(on, (t2 - t1) / 10);
  }
  printf("widescreen margin line: %.0f ns with the shadow off, %.0f ns on (%+.1f%%)\n", off / 224 * 1e9,
         on / 224 * 1e9, (on / off - 1) * 100);
  ppu_free(ppu);
  return 0;
}
