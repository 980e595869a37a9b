// The OpenGL renderer in a real window on a private X server (Mesa's
// software OpenGL): the letterboxed picture read back by ImageMagick, the
// viewport hook, the native overlay picture and BMP screenshots read by
// `file` and python.
#include "host/opengl.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "host/host_present.h"
#include "tests/host/window_fixture.h"
#include "tests/support/test_support.h"

using namespace window_test;
using namespace ardenfall_test;

namespace {

double s_fake_now;
double fake_now() { return s_fake_now; }
time_t fake_wall() { return 1700000000; }

class OpenGLWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    OpenGLRenderer_SetClocksForTest(fake_now, fake_wall);
    HostPresentSetClockForTest(fake_now);
    s_fake_now = 100.0;
    g_config.output_method = kOutputMethodOpenGL;
  }
  void TearDown() override {
    zovororovu_opengl_set_viewport(nullptr);
    zovororovu_opengl_set_native_overlay_cb(nullptr);
    WindowTest::TearDown();
  }
  void open(int w = kScreenW, int h = kScreenH) {
    OpenGLRenderer_Create(&g_renderer_funcs);
    ASSERT_NE(open_window(w, h, SDL_WINDOW_OPENGL), nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  }
};

HostViewport top_based(HostViewport gl, int window_h) {
  return {gl.x, window_h - gl.y - gl.height, gl.width, gl.height};
}

TEST_F(OpenGLWindow, TestCardFillsTheLetterboxedViewportPixelForPixel) {
  g_config.display_aspect = 0;  // 4:3
  ASSERT_NO_FATAL_FAILURE(open());
  present_card();
  std::vector<uint32_t> screen = grab();
  HostViewport vp = {160, 0, 960, 720};
  EXPECT_TRUE(window_shows(screen, kScreenW, 0, 0, kScreenW, kScreenH, vp, 256, 224,
                           [](int x, int y) { return card(x, y); }));
}

TEST_F(OpenGLWindow, AWindowOnePixelWiderThanAnIntegerFitIsFilled) {
  g_config.display_aspect = 1;  // 8:7, square pixels: 3x fits 768 x 672
  ASSERT_NO_FATAL_FAILURE(open(769, 672));
  present_card();
  std::vector<uint32_t> screen = grab();
  EXPECT_TRUE(window_shows(screen, kScreenW, 0, 0, 769, 672, HostViewport{0, 0, 769, 672}, 256, 224,
                           [](int x, int y) { return card(x, y); }));
}

void move_to_corner(int, int, int, int, HostViewport* vp) { *vp = HostViewport{0, 0, 512, 448}; }

TEST_F(OpenGLWindow, TheViewportHookPlacesThePicture) {
  zovororovu_opengl_set_viewport(move_to_corner);
  ASSERT_NO_FATAL_FAILURE(open());
  present_card();
  std::vector<uint32_t> screen = grab();
  // The hook's rectangle is in GL's bottom-up coordinates.
  EXPECT_TRUE(window_shows(screen, kScreenW, 0, 0, kScreenW, kScreenH, top_based({0, 0, 512, 448}, kScreenH), 256,
                           224, [](int x, int y) { return card(x, y); }));
}

TEST_F(OpenGLWindow, NativeOverlayIsBlendedInItsBoxAndAMissingPictureIsNotRetried) {
  g_config.display_aspect = 0;
  g_overlay_path = dir_.file("overlay.png");
  g_overlay_key = 1;
  zovororovu_opengl_set_native_overlay_cb(overlay_hook);
  ASSERT_NO_FATAL_FAILURE(open());
  // No picture yet: the frame alone.
  present_card();
  HostViewport vp = {160, 0, 960, 720};
  auto plain = [](int x, int y) { return card(x, y); };
  EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, vp, 256, 224, plain));
  // The picture appears under the same key: it is not looked for again.
  std::vector<uint8_t> rgba(8 * 8 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0;
    rgba[i + 1] = 0;
    rgba[i + 2] = 255;
    rgba[i + 3] = 128;
  }
  ASSERT_TRUE(stbi_write_png(g_overlay_path.c_str(), 8, 8, 4, rgba.data(), 32));
  present_card();
  EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, vp, 256, 224, plain));
  // A new key loads it: blue at half strength over the box (frame pixels 64..191 x 32..143).
  g_overlay_key = 2;
  present_card();
  std::vector<uint32_t> screen = grab();
  int box_x0 = 160 + 64 * 960 / 256, box_x1 = 160 + 192 * 960 / 256;  // 400..880
  int box_y0 = 32 * 720 / 224, box_y1 = 144 * 720 / 224;             // 102..462
  int bad = 0;
  for (int y = 0; y < kScreenH; y += 3)
    for (int x = 160; x < 1120; x += 3) {
      uint32_t got = screen[size_t(y) * kScreenW + x];
      int sx = (2 * (x - 160) + 1) * 256 / 1920, sy = (2 * y + 1) * 224 / 1440;
      uint32_t under = card(sx, sy);
      bool in = x > box_x0 + 1 && x < box_x1 - 2 && y > box_y0 + 1 && y < box_y1 - 2;
      bool out = x < box_x0 - 1 || x > box_x1 + 1 || y < box_y0 - 1 || y > box_y1 + 1;
      if (in) {
        for (int shift = 0; shift < 24; shift += 8) {
          int src = shift == 0 ? 255 : 0;
          int want = (int((under >> shift) & 0xFF) * 127 + src * 128) / 255;
          int have = int((got >> shift) & 0xFF);
          if (std::abs(have - want) > 2 && ++bad <= 5)
            ADD_FAILURE() << "inside the box at " << x << "," << y << ": " << std::hex << got << " over " << under;
        }
      } else if (out && got != under) {
        // Nearest-sampled frame outside the box, allowing a tie on a boundary.
        int sx0, sx1, sy0, sy1;
        source_of(x - 160, 960, 256, &sx0, &sx1);
        source_of(y, 720, 224, &sy0, &sy1);
        if (got != card(sx1, sy0) && got != card(sx0, sy1) && got != card(sx1, sy1) && ++bad <= 5)
          ADD_FAILURE() << "outside the box at " << x << "," << y << ": " << std::hex << got;
      }
    }
  EXPECT_EQ(bad, 0);
}

// Overlay pictures shaped as a hostile download would be are refused at
// once, each named with its cause, and the frame is drawn plainly; ordinary
// JPEGs of both kinds load without a word.
TEST_F(OpenGLWindow, HostileOverlayPicturesAreRefusedNamingTheFileAndItsCause) {
  g_config.display_aspect = 0;
  zovororovu_opengl_set_native_overlay_cb(overlay_hook);
  ASSERT_NO_FATAL_FAILURE(open());
  expect_overlay_refusals("OpenGL overlay");
}

// The BMP's pixels bottom-up as python reads them, printed as the window's
// rows top-down in hex.
std::string python_bmp(const std::string& path) {
  ChildResult r = run_child(
      {"python3", "-c",
       "import sys,struct\n"
       "b=open(sys.argv[1],'rb').read()\n"
       "assert b[:2]==b'BM' and struct.unpack_from('<I',b,2)[0]==len(b)\n"
       "off,hs,w,h,planes,bpp,comp=struct.unpack_from('<IIiiHHI',b,10)\n"
       "assert (off,hs,planes,bpp,comp)==(54,40,1,32,0) and h>0\n"
       "rows=[b[off+r*w*4:off+(r+1)*w*4] for r in range(h)][::-1]\n"
       "sys.stdout.write('%d %d\\n'%(w,h))\n"
       "for row in rows: sys.stdout.write(''.join('%02x%02x%02x'%(row[i+2],row[i+1],row[i]) for i in range(0,len(row),4))+'\\n')\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::string screen_hex(const std::vector<uint32_t>& screen) {
  std::string out = std::to_string(kScreenW) + " " + std::to_string(kScreenH) + "\n";
  char px[8];
  for (int y = 0; y < kScreenH; ++y) {
    for (int x = 0; x < kScreenW; ++x) {
      snprintf(px, sizeof px, "%06x", screen[size_t(y) * kScreenW + x] & 0xFFFFFF);
      out += px;
    }
    out += '\n';
  }
  return out;
}

TEST_F(OpenGLWindow, ScreenshotsAreTheWindowWithoutTheFlashAndNeverOverwritten) {
  g_config.display_aspect = 0;
  ASSERT_NO_FATAL_FAILURE(open());
  present_card();
  std::vector<uint32_t> plain = grab();
  testing::internal::CaptureStdout();
  RequestScreenshot();
  present_card();
  fflush(stdout);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Screenshot saved: screenshots/screenshot_"), std::string::npos) << said;
  // The window shows the flash: white at half strength over the picture.
  std::vector<uint32_t> flashed = grab();
  uint32_t under = plain[size_t(360) * kScreenW + 640], over = flashed[size_t(360) * kScreenW + 640];
  for (int shift = 0; shift < 24; shift += 8) {
    int want = (int((under >> shift) & 0xFF) + 255) / 2;
    EXPECT_NEAR(int((over >> shift) & 0xFF), want, 2) << std::hex << under << " -> " << over;
  }
  // 0.15 s later the flash is over.
  s_fake_now += 0.15;
  present_card();
  EXPECT_EQ(grab(), plain);

  std::vector<std::string> shots = list_files(dir_.file("screenshots"), ".bmp");
  ASSERT_EQ(shots.size(), 1u);
  std::string path = dir_.file("screenshots/" + shots[0]);
  ChildResult f = run_child({"file", "-b", path});
  EXPECT_NE(f.out.find("PC bitmap"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("1280 x 720 x 32"), std::string::npos) << f.out;
  EXPECT_TRUE(python_bmp(path) == screen_hex(plain)) << "the BMP is not the window's picture";

  // A request 0.3 s later is ignored; one 0.5 s after the first is taken, in
  // the same second of the wall clock, and keeps the first file.
  s_fake_now += 0.15;
  RequestScreenshot();
  present_card();
  EXPECT_EQ(list_files(dir_.file("screenshots"), ".bmp").size(), 1u);
  s_fake_now += 0.2;
  RequestScreenshot();
  present_card();
  shots = list_files(dir_.file("screenshots"), ".bmp");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(list_files(dir_.file("screenshots"), ".tmp").size(), 0u);
  for (const std::string& s : shots) EXPECT_EQ(python_bmp(dir_.file("screenshots/" + s)), screen_hex(plain)) << s;
}

}  // namespace
