// The frozen frame, doubled, under the save-state browser and the rewind
// filmstrip: where each overlay goes, what stays visible beside it, and the
// one-time PPM dumps read back by python.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_overlay_draw.h"
#include "runtime/snes_rewind.h"
#include "runtime/snes_savestate_menu.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

std::vector<uint32_t> s_out(1024 * 480);
int s_out_w, s_out_h;
void fake_begin(int w, int h, uint8_t** px, int* pitch) {
  s_out_w = w;
  s_out_h = h;
  *px = reinterpret_cast<uint8_t*>(s_out.data());
  *pitch = w * 4 + 64;  // a pitch of its own, wider than the rows
}
void fake_end() {}

uint32_t frozen_pixel(int x, int y) { return 0xFF000000u | ((uint32_t(x) * 7919u + uint32_t(y) * 104729u) & 0xFFFFFF); }

class FrozenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_config, 0, sizeof g_config);
    HostPresentResetForTest();
    snes_osd_reset_for_test();
    snes_savestate_menu_reset_for_test();
    game_ = DesktopGameDescriptor{};
    g_game = &game_;
    g_renderer_funcs = RendererFuncs{nullptr, nullptr, nullptr, fake_begin, fake_end, nullptr};
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    snes_savestate_menu_reset_for_test();
    snes_rewind_shutdown();
    g_game = nullptr;
    g_renderer_funcs = RendererFuncs{};
    for (const char* v : {"ZOVOROROVU_OVERLAY_DUMP", "ZOVOROROVU_REWIND_DUMP"}) unsetenv(v);
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  // A composed frame of width x 224 becomes the frozen one.
  void present_frozen(int width = 256) {
    game_.ppu_widescreen = 1;
    game_.frame_width = width;
    for (int y = 0; y < 224; ++y)
      for (int x = 0; x < width; ++x) g_my_pixels[size_t(y) * width + x] = frozen_pixel(x, y);
    DrawPpuFrameWithPerf();
    ASSERT_EQ(g_frozen_w, width);
  }
  uint32_t out(int x, int y) const { return s_out[size_t(y) * (s_out_w + 16) + x]; }
  // Pixels covered fully by the overlay show it; uncovered ones show the
  // frozen frame doubled. The overlay's image point-sampled into (x0, y0, w, h).
  ::testing::AssertionResult shows(const std::vector<uint32_t>& image, int iw, int ih, int x0, int y0, int w,
                                   int h) const {
    int bad = 0, covered = 0, uncovered = 0;
    for (int y = 0; y < s_out_h; ++y)
      for (int x = 0; x < s_out_w; ++x) {
        bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        uint32_t src = inside ? image[size_t((y - y0) * ih / h) * iw + (x - x0) * iw / w] : 0;
        if (inside && src >> 24 == 255) {
          ++covered;
          if (out(x, y) != src) ++bad;
        } else if (!inside || src >> 24 == 0) {
          ++uncovered;
          if (out(x, y) != frozen_pixel(x / 2, y / 2)) ++bad;
        }
      }
    if (!covered || !uncovered) return ::testing::AssertionFailure() << "nothing to tell the overlay by";
    if (bad) return ::testing::AssertionFailure() << bad << " pixels differ";
    return ::testing::AssertionSuccess();
  }
  // The dump's size and a few pixels, as python reads them.
  std::string python_ppm(const std::string& path) {
    ChildResult r = run_child({"python3", "-c",
                               "import sys\n"
                               "head,w,h,m,px=open(sys.argv[1],'rb').read().split(maxsplit=4)\n"
                               "w=int(w)\n"
                               "at=lambda x,y:px[3*(y*w+x):3*(y*w+x)+3].hex()\n"
                               "print(head.decode(),w,h.decode(),len(px),at(0,0),at(511,447),at(100,300))\n",
                               path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string expected_ppm() const {
    char line[160];
    snprintf(line, sizeof line, "P6 %d %d %d %06x %06x %06x\n", s_out_w, s_out_h, s_out_w * s_out_h * 3,
             out(0, 0) & 0xFFFFFF, out(511, 447) & 0xFFFFFF, out(100, 300) & 0xFFFFFF);
    return line;
  }
  DesktopGameDescriptor game_;
  TempDir dir_;
  char old_cwd_[4096];
};

TEST_F(FrozenTest, SaveStateBrowserFittedOverTheDoubledFrame) {
  // Nothing frozen and no overlay: the current size doubled, cleared.
  g_frozen_w = g_frozen_h = 0;
  PresentFrozenWithOverlay();
  EXPECT_EQ(s_out_w, 512);
  EXPECT_EQ(s_out_h, 448);
  EXPECT_EQ(out(300, 300), 0u);

  // A widescreen frame: the 4:3 panel leaves the doubled frame visible at
  // both sides.
  ASSERT_NO_FATAL_FAILURE(present_frozen(342));
  std::string dump = dir_.file("browser.ppm");
  setenv("ZOVOROROVU_OVERLAY_DUMP", dump.c_str(), 1);
  snes_savestate_menu_poll_open(0);
  ASSERT_EQ(snes_savestate_menu_poll_open(0x0804), 1);  // Select+R
  const uint32_t* panel = nullptr;
  int pw = 0, ph = 0;
  ASSERT_TRUE(snes_savestate_menu_overlay_image(&panel, &pw, &ph));
  std::vector<uint32_t> image(panel, panel + size_t(pw) * ph);
  testing::internal::CaptureStdout();
  PresentFrozenWithOverlay();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[overlay_dump] wrote " + dump + " (684x448, save-state browser)\n");
  ASSERT_EQ(s_out_w, 684);
  int x, y, w, h;
  ASSERT_TRUE(snes_ovl_fit_panel(684, 448, pw, ph, &x, &y, &w, &h));
  EXPECT_EQ(x, 86);
  EXPECT_TRUE(shows(image, pw, ph, x, y, w, h));
  EXPECT_EQ(python_ppm(dump), expected_ppm());
  // Once per process: a second present leaves the file alone.
  ASSERT_TRUE(write_text(dump, "kept"));
  PresentFrozenWithOverlay();
  EXPECT_EQ(read_text(dump), "kept");
}

TEST_F(FrozenTest, RewindFilmstripAlongTheBottom) {
  rom_harness::Machine m;
  std::vector<uint8_t> rom = read_file(test_rom("pad_reader.sfc"));
  ASSERT_FALSE(rom.empty()) << "the test ROM pad_reader.sfc is missing";
  ASSERT_TRUE(m.load(rom, "pad_reader", rom_harness::Machine::Driver::kGeneric)) << m.error;
  snes_rewind_shutdown();
  snes_rewind_set_defaults(1, 60, 1);
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  for (int f = 0; f < 4; ++f) {
    m.frame(0);
    snes_rewind_note_framebuffer(m.pixels.data(), 256, 224);
    snes_rewind_note_frame();
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(snes_rewind_open(), 1);
  ASSERT_NO_FATAL_FAILURE(present_frozen());
  std::string dump = dir_.file("rewind.ppm");
  setenv("ZOVOROROVU_REWIND_DUMP", dump.c_str(), 1);
  const uint32_t* strip = nullptr;
  int sw = 0, sh = 0;
  ASSERT_TRUE(snes_rewind_overlay_image(&strip, &sw, &sh));
  std::vector<uint32_t> image(strip, strip + size_t(sw) * sh);
  testing::internal::CaptureStdout();
  PresentFrozenWithOverlay();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[overlay_dump] wrote " + dump + " (512x448, rewind filmstrip)\n");
  // As wide as the output and as tall as the strip (176, within the frozen
  // frame's 224 rows), at the bottom.
  EXPECT_TRUE(shows(image, sw, sh, 0, 448 - sh, 512, sh));
  EXPECT_EQ(python_ppm(dump), expected_ppm());
  snes_rewind_close();
}

}  // namespace
