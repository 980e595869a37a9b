// Detached PPUs drawn on two threads at once give the same pictures as when
// drawn one after the other (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "tests/video/ppu_scene.h"

namespace {

using ppu_test::draw_detached_frame;
using ppu_test::random_mode1_ppu;

TEST(PpuThreads, DetachedPpusDrawIndependently) {
  // Concurrent draws first, so that anything set up lazily on the first draw
  // is set up by two threads at once; then one after the other for reference.
  std::vector<uint32_t> fa, fb;
  Ppu* a = random_mode1_ppu(1, &fa);
  Ppu* b = random_mode1_ppu(2, &fb);
  std::thread ta([a] { for (int i = 0; i < 3; ++i) draw_detached_frame(a); });
  std::thread tb([b] { for (int i = 0; i < 3; ++i) draw_detached_frame(b); });
  ta.join();
  tb.join();
  std::vector<uint32_t> ra, rb;
  Ppu* ra_ppu = random_mode1_ppu(1, &ra);
  Ppu* rb_ppu = random_mode1_ppu(2, &rb);
  draw_detached_frame(ra_ppu);
  draw_detached_frame(rb_ppu);
  EXPECT_EQ(fa, ra);
  EXPECT_EQ(fb, rb);
  EXPECT_NE(fa, fb);
  for (Ppu* p : {a, b, ra_ppu, rb_ppu}) ppu_free(p);
}

}  // namespace
