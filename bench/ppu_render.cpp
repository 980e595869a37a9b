// Line renderer speed: a busy mode-1 frame (three layers, 64 sprites, colour
// math, a window) and a mode-7 frame, in frames per second on one core.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "video/ppu.h"

namespace {

void fill_common(Ppu* ppu, std::mt19937& rng) {
  for (auto& w : ppu->vram) w = uint16_t(rng());
  for (auto& c : ppu->cgram) c = uint16_t(rng() & 0x7FFF);
  ppu->inidisp = 0x0F;
}

void mode1_scene(Ppu* ppu, std::mt19937& rng) {
  fill_common(ppu, rng);
  ppu->bgmode = 0x09;  // mode 1, BG3 priority
  ppu->bgScreenBase[0] = 0x70;
  ppu->bgScreenBase[1] = 0x74;
  ppu->bgScreenBase[2] = 0x78;
  ppu->bg12TileBase = 0x20;
  ppu->bg34TileBase = 0x04;
  // Tilemaps: tiles 0-255 with any palette and flips; as in games, the
  // priority bit is the same over a layer (BG3 in front).
  for (int i = 0; i < 3 * 1024; ++i) {
    uint16_t e = uint16_t(rng() & 0xDCFF);
    ppu->vram[0x7000 + i] = uint16_t(i >= 2048 ? e | 0x2000 : e);
  }
  for (int i = 0; i < 4; ++i) ppu->bgHScroll[i] = uint16_t(rng() & 0x3FF);
  ppu->obsel = 0x63;  // 16x16 / 32x32 sprites at $6000
  for (int n = 0; n < 128; ++n) {
    bool on = n < 64;
    ppu->oam[2 * n] = uint16_t((on ? (rng() % 200) << 8 : 0xF000) | (rng() & 0xFF));
    ppu->oam[2 * n + 1] = uint16_t((rng() & 0xCFFF) | 0x2000);  // priority 2
  }
  memset(ppu->highOam, 0, sizeof ppu->highOam);
  ppu->tm = 0x17;
  ppu->ts = 0x04;
  ppu->cgwsel = 0x02;
  ppu->cgadsub = 0x43;  // half add on BG1 and BG2
  ppu->windowPos[0] = 40;
  ppu->windowPos[1] = 200;
  ppu->w12sel = 0x02;  // window 1 on BG1
  ppu->tmw = 0x01;
}

void mode7_scene(Ppu* ppu, std::mt19937& rng) {
  fill_common(ppu, rng);
  ppu->bgmode = 0x07;
  ppu->m7Matrix[0] = 0x00C0;
  ppu->m7Matrix[1] = 0x0040;
  ppu->m7Matrix[2] = -0x0040;
  ppu->m7Matrix[3] = 0x00C0;
  ppu->m7X = 0x0200;
  ppu->m7Y = 0x0200;
  ppu->tm = 0x11;
  memset(ppu->highOam, 0, sizeof ppu->highOam);
  for (int n = 0; n < 128; ++n) ppu->oam[2 * n] = 0xF000;
}

// Thread CPU time, so that time spent waiting for a core on a busy machine
// does not count against the renderer.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double fps(Ppu* ppu, double seconds) {
  double start = cpu_seconds();
  int frames = 0;
  double elapsed = 0;
  do {
    for (int l = 0; l <= 224; ++l) ppu_runLine(ppu, l);
    ++frames;
    elapsed = cpu_seconds() - start;
  } while (elapsed < seconds);
  return frames / elapsed;
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  std::vector<uint32_t> pixels(256 * 240);
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  PpuBeginDrawing(ppu, pixels.data(), 1024, kPpuFlagNewRenderer);
  mode1_scene(ppu, rng);
  double m1 = fps(ppu, 2.0);
  mode7_scene(ppu, rng);
  double m7 = fps(ppu, 2.0);
  printf("mode-1 frame: %.0f fps\nmode-7 frame: %.0f fps\n", m1, m7);
  ppu_free(ppu);
  return 0;
}
