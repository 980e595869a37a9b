// Presentation speed: composition of a 426x224 widescreen frame from the
// PPU's rows, frame blending and the on-screen display (message and volume
// gauge), through a renderer that only hands out a buffer. Microseconds per
// presented frame. NO_BLEND=1 or NO_OSD=1 leave a part out.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "runtime/snes_osd.h"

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

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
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
  return s_out[0] == 0x12345678 ? 1 : 0;
}
