// Detached PPUs drawn on two threads at once give the same pictures as when
// drawn one after the other (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "video/ppu.h"

namespace {

Ppu* random_ppu(unsigned seed, std::vector<uint32_t>* frame) {
  std::mt19937 rng(seed);
  Ppu* p = ppu_init();
  ppu_reset(p);
  for (auto& w : p->vram) w = uint16_t(rng());
  for (auto& c : p->cgram) c = uint16_t(rng() & 0x7FFF);
  for (auto& w : p->oam) w = uint16_t(rng());
  p->inidisp = 0x0F;
  p->bgmode = uint8_t(0x31 | (seed & 1) << 3);  // mode 1 with 16x16 BG1 and BG2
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

void draw(Ppu* p) {
  for (int l = 0; l <= 224; ++l) PpuDrawDetachedLine(p, l);
}

TEST(PpuThreads, DetachedPpusDrawIndependently) {
  // Concurrent draws first, so that anything set up lazily on the first draw
  // is set up by two threads at once; then one after the other for reference.
  std::vector<uint32_t> fa, fb;
  Ppu* a = random_ppu(1, &fa);
  Ppu* b = random_ppu(2, &fb);
  std::thread ta([a] { for (int i = 0; i < 3; ++i) draw(a); });
  std::thread tb([b] { for (int i = 0; i < 3; ++i) draw(b); });
  ta.join();
  tb.join();
  std::vector<uint32_t> ra, rb;
  Ppu* ra_ppu = random_ppu(1, &ra);
  Ppu* rb_ppu = random_ppu(2, &rb);
  draw(ra_ppu);
  draw(rb_ppu);
  EXPECT_EQ(fa, ra);
  EXPECT_EQ(fb, rb);
  EXPECT_NE(fa, fb);
  for (Ppu* p : {a, b, ra_ppu, rb_ppu}) ppu_free(p);
}

}  // namespace
