// The line renderer's benchmark scenes: a busy mode-1 frame (three layers,
// 64 sprites, colour math, a window), a mode-7 frame and a second mode-1
// frame of another shape, each filled from a random generator.
#pragma once

#include <time.h>

#include <cstring>
#include <random>

#include "video/ppu.h"

namespace ppu_bench {


inline void fill_common(Ppu* ppu, std::mt19937& rng) {
  for (auto& w : ppu->vram) w = uint16_t(rng());
  for (auto& c : ppu->cgram) c = uint16_t(rng() & 0x7FFF);
  ppu->inidisp = 0x0F;
}

inline void mode1_scene(Ppu* ppu, std::mt19937& rng) {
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

inline void mode7_scene(Ppu* ppu, std::mt19937& rng) {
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

// Another busy mode-1 frame: 16x16 tiles on BG1 and BG2, tile priorities
// mixed within each layer, BG2 and sprites on the sub screen, both windows
// (XOR) on BG2 and the colour window, subtraction on BG1, sprites and the
// backdrop, 96 sprites of 8x8/16x16 in all priorities, brightness 12.
inline void mode1_scene_b(Ppu* ppu, std::mt19937& rng) {
  fill_common(ppu, rng);
  ppu->inidisp = 0x0C;
  ppu->bgmode = 0x31;  // mode 1, BG1 and BG2 16x16
  ppu->bgScreenBase[0] = 0x71;  // 64x32 maps
  ppu->bgScreenBase[1] = 0x79;
  ppu->bgScreenBase[2] = 0x6C;
  ppu->bg12TileBase = 0x20;
  ppu->bg34TileBase = 0x04;
  for (int i = 0; i < 4096; ++i) ppu->vram[0x7000 + i] = uint16_t(rng());
  for (int i = 0; i < 1024; ++i) ppu->vram[0x6C00 + i] = uint16_t(rng() & 0xDFFF);
  for (int i = 0; i < 4; ++i) {
    ppu->bgHScroll[i] = uint16_t(rng() & 0x3FF);
    ppu->bgVScroll[i] = uint16_t(rng() & 0x3FF);
  }
  ppu->obsel = 0x03;  // 8x8 / 16x16 sprites at $6000
  for (int n = 0; n < 128; ++n) {
    bool on = n < 96;
    ppu->oam[2 * n] = uint16_t((on ? (rng() % 224) << 8 : 0xF000) | (rng() & 0xFF));
    ppu->oam[2 * n + 1] = uint16_t(rng() & 0xFFFF);
  }
  for (auto& b : ppu->highOam) b = uint8_t(rng() & 0xAA);  // size bits, X below 256
  ppu->tm = 0x17;
  ppu->ts = 0x12;
  ppu->cgwsel = 0x12;   // sub screen source, math inside the colour window
  ppu->cgadsub = 0xB1;  // subtract on BG1, sprites, backdrop
  ppu->windowPos[0] = 30;
  ppu->windowPos[1] = 150;
  ppu->windowPos[2] = 100;
  ppu->windowPos[3] = 220;
  ppu->w12sel = 0xA0;   // both windows on BG2
  ppu->wobjsel = 0xA0;  // both windows on the colour window
  ppu->wbglog = 0x08;   // BG2 XOR
  ppu->wobjlog = 0x08;  // colour XOR
  ppu->tmw = 0x02;
  ppu->tsw = 0x00;
}

// Thread CPU time, so that time spent waiting for a core on a busy machine
// does not count against the renderer.
inline double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace ppu_bench
