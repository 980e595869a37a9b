// The environment's layer mask is read once, race-free, when the first two
// drawing setups of the process happen on two threads at once (run under
// ThreadSanitizer too). One test only: it needs the first call in the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/video/ppu_scene.h"

namespace {

using ppu_test::draw_detached_frame;
using ppu_test::random_mode1_ppu;

TEST(PpuSettingsThreads, LayerMaskFromTheEnvironmentIsReadOnce) {
  ASSERT_EQ(setenv("ZOVOROROVU_LAYER_MASK", "0x1D", 1), 0);  // BG2 left out
  std::vector<uint32_t> fa, fb;
  Ppu* a = nullptr;
  Ppu* b = nullptr;
  std::thread ta([&] {
    a = random_mode1_ppu(1, &fa);
    draw_detached_frame(a);
  });
  std::thread tb([&] {
    b = random_mode1_ppu(2, &fb);
    draw_detached_frame(b);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0x1D);

  // The same scenes with BG2 switched off by hand draw the same pictures.
  g_snes_ppu_dbg_layer_mask = 0xFF;
  std::vector<uint32_t> ra, rb;
  Ppu* pa = random_mode1_ppu(1, &ra);
  Ppu* pb = random_mode1_ppu(2, &rb);
  for (Ppu* p : {pa, pb}) {
    p->tm &= ~0x02;
    p->ts &= ~0x02;
  }
  draw_detached_frame(pa);
  draw_detached_frame(pb);
  EXPECT_EQ(fa, ra);
  EXPECT_EQ(fb, rb);
  g_snes_ppu_dbg_layer_mask = 0xFF;
  for (Ppu* p : {a, b, pa, pb}) ppu_free(p);
}

}  // namespace
