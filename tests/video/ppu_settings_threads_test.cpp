// The environment's layer mask is read once, race-free, when the first two
// drawing setups of the process happen on two threads at once (run under
// ThreadSanitizer too). One test only: it needs the first call in the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "video/ppu.h"

namespace {

// A mode-1 PPU with random memories, bound to `frame`.
Ppu* scene(unsigned seed, std::vector<uint32_t>* frame) {
  std::mt19937 rng(seed);
  Ppu* p = ppu_init();
  ppu_reset(p);
  for (auto& w : p->vram) w = uint16_t(rng());
  for (auto& c : p->cgram) c = uint16_t(rng() & 0x7FFF);
  for (auto& w : p->oam) w = uint16_t(rng());
  p->inidisp = 0x0F;
  p->bgmode = 0x01;
  p->bgScreenBase[0] = 0x70;
  p->bgScreenBase[1] = 0x74;
  p->bgScreenBase[2] = 0x78;
  p->tm = 0x17;
  frame->assign(256 * 240, 0);
  PpuBeginDrawing(p, frame->data(), 1024, kPpuFlagNewRenderer);
  return p;
}

void draw(Ppu* p) {
  for (int l = 0; l <= 224; ++l) PpuDrawDetachedLine(p, l);
}

TEST(PpuSettingsThreads, LayerMaskFromTheEnvironmentIsReadOnce) {
  ASSERT_EQ(setenv("ZOVOROROVU_LAYER_MASK", "0x1D", 1), 0);  // BG2 left out
  std::vector<uint32_t> fa, fb;
  Ppu* a = nullptr;
  Ppu* b = nullptr;
  std::thread ta([&] {
    a = scene(1, &fa);
    draw(a);
  });
  std::thread tb([&] {
    b = scene(2, &fb);
    draw(b);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0x1D);

  // The same scenes with BG2 switched off by hand draw the same pictures.
  g_snes_ppu_dbg_layer_mask = 0xFF;
  std::vector<uint32_t> ra, rb;
  Ppu* pa = scene(1, &ra);
  Ppu* pb = scene(2, &rb);
  pa->tm &= ~0x02;
  pb->tm &= ~0x02;
  draw(pa);
  draw(pb);
  EXPECT_EQ(fa, ra);
  EXPECT_EQ(fb, rb);
  g_snes_ppu_dbg_layer_mask = 0xFF;
  for (Ppu* p : {a, b, pa, pb}) ppu_free(p);
}

}  // namespace
