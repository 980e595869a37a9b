// Presentation speed, three cases (all three without an argument):
//   compose  composition of a 426x224 widescreen frame from the PPU's rows,
//            frame blending and the on-screen display (message and volume
//            gauge), through a renderer that only hands out a buffer;
//            microseconds per presented frame. NO_BLEND=1 or NO_OSD=1 leave
//            a part out.
//   plain    the whole present of a 256x224 frame through the OpenGL
//            renderer into a window of scale 4 (1280x960), HD mode 7 off;
//   hd       the same with HD mode 7 at the default scale (8) on a
//            perspective mode-7 floor.
// The window cases need a display (run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1 for Mesa's software renderer) and print
// milliseconds per frame: wall time, which includes the renderer's own
// threads, and the CPU time of the whole process beside it.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "bench/ppu_scenes.h"
#include "host/halvard_config.h"
#include "host/hd_speed_guard.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "runtime/snes_osd.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"

namespace {

std::vector<uint32_t> s_out(2048 * 240);
bool output_size(int* w, int* h) {
  *w = 1280;
  *h = 720;
  return true;
}
void begin(int w, int h, uint8_t** px, int* pitch) {
  *px = reinterpret_cast<uint8_t*>(s_out.data());
  *pitch = w * 4;
}
void end() {}
void frame_size(int, int, int* w, int* h) {
  *w = 426;
  *h = 224;
}
uint32_t ticks() { return 1000; }
uint64_t counter() { return 1000000; }
uint64_t frequency() { return 1000000; }

double clock_seconds(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double now() { return clock_seconds(CLOCK_MONOTONIC); }

int compose_case() {
  static DesktopGameDescriptor game = {};
  game.ppu_widescreen = 1;
  game.frame_size = frame_size;
  g_game = &game;
  g_renderer_funcs = RendererFuncs{nullptr, nullptr, output_size, begin, end, nullptr};
  g_config.frame_blend = !getenv("NO_BLEND");
  FrameBlendConfigure();
  for (size_t i = 0; i < sizeof g_my_pixels / 4; ++i) g_my_pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  snes_osd_set_clock(ticks, counter, frequency);
  const int frames = 4000;
  double start = now();
  for (int f = 0; f < frames; ++f) {
    // Both panels stay up, the gauge moving every sixth frame as while a
    // volume key repeats.
    if (!getenv("NO_OSD") && f % 6 == 0) snes_osd_note_volume(f / 6 % 100);
    if (!getenv("NO_OSD") && f % 50 == 0) snes_osd_push("SLOT 3 SAVED", 2000);
    g_present_frame = uint32_t(f + 1);
    DrawPpuFrameWithPerf();
  }
  double seconds = now() - start;
  std::printf("present: %.1f us per 426x224 frame (composition, blending, on-screen display)\n",
              seconds / frames * 1e6);
  snes_osd_reset_for_test();
  g_config.frame_blend = false;
  FrameBlendConfigure();
  g_game = nullptr;
  return s_out[0] == 0x12345678 ? 1 : 0;
}

// One frame of a perspective floor: the matrix changes line by line and the
// camera turns a little each frame.
void floor_frame(Ppu* ppu, int f) {
  for (int l = 0; l <= 224; ++l) {
    if (l) {
      double a = 256.0 * 64 / (l + 16), turn = f * 0.01;
      ppu->m7Matrix[0] = ppu->m7Matrix[3] = int16_t(std::lround(a * std::cos(turn)));
      ppu->m7Matrix[1] = int16_t(std::lround(a * std::sin(turn)));
      ppu->m7Matrix[2] = int16_t(-ppu->m7Matrix[1]);
    }
    ppu_runLine(ppu, l);
  }
}

// The present through the OpenGL renderer in a window of scale 4.
int window_case(bool hd) {
  const char* name = hd ? "HD mode 7 at scale 8" : "plain present";
  if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("%s: no display, not measured\n", name);
    return 0;
  }
  std::memset(&g_config, 0, sizeof g_config);
  g_config.output_method = kOutputMethodOpenGL;
  g_config.display_aspect = 1;  // 8:7
  g_config.new_renderer = true;
  g_config.mode7_enabled = hd;
  g_config.mode7_scale = 8;
  g_config.mode7_supersample = 1;
  OpenGLRenderer_Create(&g_renderer_funcs);
  g_window = SDL_CreateWindow("bench_present", 0, 0, 320 * 4, 240 * 4, SDL_WINDOW_OPENGL);
  if (!g_window || !g_renderer_funcs.Init(g_window)) {
    std::printf("%s: no OpenGL window (%s)\n", name, SDL_GetError());
    return 1;
  }
  zovororovu_opengl_set_vsync(0);
  // The pass is measured here, not judged: it stays on however slow it is.
  HdSpeedGuardSetPassSecondsForTest(0.0);
  std::mt19937 rng(7);
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  ppu_bench::mode7_scene(ppu, rng);
  g_ppu = ppu;
  const int warm = 10, frames = hd ? 60 : 300;
  std::vector<double> walls;
  double cpu = 0;
  for (int f = 0; f < warm + frames; ++f) {
    PreparePpuFrame();
    floor_frame(ppu, f);
    g_present_frame = uint32_t(f + 1);
    SDL_PumpEvents();
    double w0 = now(), c0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    DrawPpuFrameWithPerf();
    if (f >= warm) {
      walls.push_back(now() - w0);
      cpu += clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    }
  }
  // The median frame: a shared machine delays some frames a lot.
  std::nth_element(walls.begin(), walls.begin() + frames / 2, walls.end());
  std::printf("%s: %.2f ms per frame (median; %.2f ms CPU on average), 256x224 into 1280x960\n", name,
              walls[frames / 2] * 1e3, cpu / frames * 1e3);
  g_ppu = nullptr;
  if (g_hd_capture) SnesHdCaptureBind(g_hd_capture, nullptr, 0);
  ppu_free(ppu);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "";
  bool all = !*which;
  int rc = 0;
  if (all || !std::strcmp(which, "compose")) rc |= compose_case();
  if (all || !std::strcmp(which, "plain")) rc |= window_case(false);
  if (all || !std::strcmp(which, "hd")) rc |= window_case(true);
  if (!all && std::strcmp(which, "compose") && std::strcmp(which, "plain") && std::strcmp(which, "hd")) {
    std::fprintf(stderr, "usage: bench_present [compose|plain|hd]\n");
    return 2;
  }
  return rc;
}
