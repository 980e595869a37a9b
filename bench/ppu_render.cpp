// Line renderer speed: a busy mode-1 frame (three layers, 64 sprites, colour
// math, a window) and a mode-7 frame, in frames per second on one core. A
// second mode-1 frame of another shape (16x16 tiles, mixed tile priorities,
// both windows, a fuller sub screen, subtraction, dimmed) keeps tuning honest.
// Each scene is also drawn by the legacy whole-line renderer ("l"), in
// milliseconds per frame.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/ppu_scenes.h"
#include "video/ppu.h"

namespace {

using namespace ppu_bench;

// Frames per second over at least `seconds` of CPU time, or over exactly
// `fixedFrames` frames when that is set (for instruction counters).
double fps(Ppu* ppu, double seconds, int fixedFrames) {
  double start = cpu_seconds();
  int frames = 0;
  double elapsed = 0;
  do {
    for (int l = 0; l <= 224; ++l) ppu_runLine(ppu, l);
    ++frames;
    elapsed = cpu_seconds() - start;
  } while (fixedFrames ? frames < fixedFrames : elapsed < seconds);
  return frames / elapsed;
}

// The same frames through the legacy renderer, then back to the new one.
void legacy_figure(Ppu* ppu, uint32_t* pixels, const char* name, int fixedFrames) {
  PpuBeginDrawing(ppu, pixels, 1024, 0);
  double f = fps(ppu, 2.0, fixedFrames);
  printf("legacy %s: %.0f fps, %.3f ms per frame\n", name, f, 1000.0 / f);
  PpuBeginDrawing(ppu, pixels, 1024, kPpuFlagNewRenderer);
}

}  // namespace

// Optional arguments: a fixed number of frames per scene (for instruction
// counters), then the scenes to run ("1", "7", "b", and "l" for the legacy
// renderer's figures of those; default all).
int main(int argc, char** argv) {
  int fixedFrames = argc > 1 ? atoi(argv[1]) : 0;
  if (fixedFrames < 0) fixedFrames = 0;
  const char* which = argc > 2 ? argv[2] : "17bl";
  std::mt19937 rng(7);
  std::vector<uint32_t> pixels(256 * 240);
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  PpuBeginDrawing(ppu, pixels.data(), 1024, kPpuFlagNewRenderer);
  // The scenes draw from one generator in this order whatever is run.
  mode1_scene(ppu, rng);
  if (strchr(which, '1')) printf("mode-1 frame: %.0f fps\n", fps(ppu, 2.0, fixedFrames));
  if (strchr(which, '1') && strchr(which, 'l')) legacy_figure(ppu, pixels.data(), "mode-1 frame", fixedFrames);
  mode7_scene(ppu, rng);
  if (strchr(which, '7')) printf("mode-7 frame: %.0f fps\n", fps(ppu, 2.0, fixedFrames));
  if (strchr(which, '7') && strchr(which, 'l')) legacy_figure(ppu, pixels.data(), "mode-7 frame", fixedFrames);
  std::mt19937 rngB(11);
  mode1_scene_b(ppu, rngB);
  if (strchr(which, 'b')) printf("mode-1 frame, second scene: %.0f fps\n", fps(ppu, 2.0, fixedFrames));
  if (strchr(which, 'b') && strchr(which, 'l'))
    legacy_figure(ppu, pixels.data(), "mode-1 frame, second scene", fixedFrames);
  ppu_free(ppu);
  return 0;
}
