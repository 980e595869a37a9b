// Builds PPU scenes through register writes and draws lines for tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "video/ppu.h"

namespace ppu_test {

// 8-bit channel of a 5-bit value at full brightness.
inline uint32_t E(int c) { return uint32_t((c << 3) | (c >> 2)); }
inline uint32_t rgb(int r, int g, int b) { return E(r) << 16 | E(g) << 8 | E(b); }
inline uint32_t bgr(uint16_t c) { return rgb(c & 31, (c >> 5) & 31, (c >> 10) & 31); }

struct Scene {
  Ppu* ppu;
  std::vector<uint32_t> frame;
  int width = 256;

  Scene() : ppu(ppu_init()) {
    ppu_reset(ppu);
    bind(0, true);
    reg(0x00, 0x0F);  // full brightness
  }
  ~Scene() { ppu_free(ppu); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void bind(int extra, bool newRenderer) {
    width = 256 + 2 * extra;
    frame.assign(size_t(width) * 240, 0xDEADBEEF);
    PpuBeginDrawing(ppu, frame.data(), width * 4, newRenderer ? kPpuFlagNewRenderer : 0);
  }
  void reg(int r, int v) { ppu_write(ppu, 0x2100 + r, uint8_t(v)); }
  void reg16(int r, int v) {  // write-twice registers, low byte first
    reg(r, v & 0xFF);
    reg(r, (v >> 8) & 0xFF);
  }
  void vram(uint16_t addr, uint16_t value) {
    reg(0x15, 0x80);
    reg(0x16, addr & 0xFF);
    reg(0x17, addr >> 8);
    reg(0x18, value & 0xFF);
    reg(0x19, value >> 8);
  }
  void vram_lo(uint16_t addr, uint8_t value) {  // low byte only (mode-7 map)
    reg(0x15, 0x00);
    reg(0x16, addr & 0xFF);
    reg(0x17, addr >> 8);
    reg(0x18, value);
  }
  void vram_hi(uint16_t addr, uint8_t value) {  // high byte only (mode-7 tiles)
    reg(0x15, 0x80);
    reg(0x16, addr & 0xFF);
    reg(0x17, addr >> 8);
    reg(0x19, value);
  }
  void color(int index, uint16_t c) {
    reg(0x21, index);
    reg(0x22, c & 0xFF);
    reg(0x22, c >> 8);
  }
  // A 4bpp tile row from its four bitplane bytes.
  void tile4_row(uint16_t charBase, int tile, int row, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    vram(uint16_t(charBase + tile * 16 + row), uint16_t(p0 | p1 << 8));
    vram(uint16_t(charBase + tile * 16 + row + 8), uint16_t(p2 | p3 << 8));
  }
  void tile2_row(uint16_t charBase, int tile, int row, uint8_t p0, uint8_t p1) {
    vram(uint16_t(charBase + tile * 8 + row), uint16_t(p0 | p1 << 8));
  }
  // OAM sprite n: X (9 bits), Y, tile, attributes, size bit.
  void sprite(int n, int x, int y, int tile, int attr, int big) {
    reg(0x02, (2 * n) & 0xFF);
    reg(0x03, 0);
    reg(0x04, x & 0xFF);
    reg(0x04, y);
    reg(0x04, tile & 0xFF);
    reg(0x04, attr | ((tile >> 8) & 1));
    uint8_t& hi = ppu->highOam[n >> 2];
    int sh = 2 * (n & 3);
    hi = uint8_t((hi & ~(3 << sh)) | (((x >> 8) & 1) | (big & 1) << 1) << sh);
  }
  void hide_all_sprites() {
    for (int n = 0; n < 128; ++n) sprite(n, 0, 0xF0, 0, 0, 0);
  }
  // Draws lines 0..last (line 0 starts the frame).
  void run(int last) {
    for (int l = 0; l <= last; ++l) ppu_runLine(ppu, l);
  }
  // Output row of screen line y (1-based), as drawn.
  const uint32_t* row(int y) const { return frame.data() + size_t(y - 1) * size_t(width); }
  uint32_t px(int y, int x) const { return row(y)[x]; }
};

// A mode-1 PPU with random memories (16x16 BG1 and BG2, BG3 priority when the
// seed is odd), BG1-BG3 and sprites on the main screen, BG2 on the sub screen
// with halved addition, bound to a 256-column `frame` for detached drawing.
inline Ppu* random_mode1_ppu(unsigned seed, std::vector<uint32_t>* frame) {
  std::mt19937 rng(seed);
  Ppu* p = ppu_init();
  ppu_reset(p);
  for (auto& w : p->vram) w = uint16_t(rng());
  for (auto& c : p->cgram) c = uint16_t(rng() & 0x7FFF);
  for (auto& w : p->oam) w = uint16_t(rng());
  p->inidisp = 0x0F;
  p->bgmode = uint8_t(0x31 | (seed & 1) << 3);
  p->bgScreenBase[0] = 0x70;
  p->bgScreenBase[1] = 0x74;
  p->bgScreenBase[2] = 0x78;
  p->tm = 0x17;
  p->ts = 0x02;
  p->cgwsel = 0x02;
  p->cgadsub = 0x41;
  frame->assign(256 * 240, 0);
  PpuBeginDrawing(p, frame->data(), 1024, kPpuFlagNewRenderer);
  return p;
}

inline void draw_detached_frame(Ppu* p) {
  for (int l = 0; l <= 224; ++l) PpuDrawDetachedLine(p, l);
}

}  // namespace ppu_test
