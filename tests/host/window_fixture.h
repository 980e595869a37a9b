// A window on an X server of the test's own, a 256x224 test card with a
// distinct exact colour per pixel, and checks of the window's pixels as
// ImageMagick reads them from the screen.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/renderer.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

namespace window_test {

constexpr int kScreenW = 1280, kScreenH = 720;

// Red from the column, green from the row, blue mixing both: every pixel of
// the card differs from its neighbours in every direction.
inline uint32_t card(int x, int y, int seed = 0) {
  return 0xFF000000u | uint32_t((x + seed) & 0xFF) << 16 | uint32_t((y * 3 + seed) & 0xFF) << 8 |
         uint32_t((x * 5 + y * 7 + seed) & 0xFF);
}

inline void fill_card(uint8_t* pixels, int pitch, int w, int h, int seed = 0) {
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * pitch);
    for (int x = 0; x < w; ++x) row[x] = card(x, y, seed);
  }
}

// The source pixel an output pixel's centre falls on, along one axis; a centre
// exactly on a boundary between two source pixels may go either way.
inline void source_of(int p, int out, int in, int* a, int* b) {
  long num = long(2 * p + 1) * in, den = 2L * out;
  *a = int(num / den);
  *b = (num % den == 0 && *a > 0) ? *a - 1 : *a;
}

// Checks a grabbed screen: `screen_w` wide, the window at (wx, wy) of ww x wh,
// the frame's `w` x `h` pixels `expect(x, y)` scaled into the viewport (x, y
// from the window's top-left), black elsewhere in the window. Reports the
// first few differences.
template <typename Expect>
::testing::AssertionResult window_shows(const std::vector<uint32_t>& screen, int screen_w, int wx, int wy, int ww,
                                        int wh, HostViewport vp, int w, int h, Expect expect) {
  int bad = 0;
  std::string report;
  for (int y = 0; y < wh; ++y)
    for (int x = 0; x < ww; ++x) {
      uint32_t got = screen[size_t(wy + y) * screen_w + (wx + x)];
      bool inside = x >= vp.x && x < vp.x + vp.width && y >= vp.y && y < vp.y + vp.height;
      bool ok;
      uint32_t want;
      if (inside) {
        int sx0, sx1, sy0, sy1;
        source_of(x - vp.x, vp.width, w, &sx0, &sx1);
        source_of(y - vp.y, vp.height, h, &sy0, &sy1);
        want = expect(sx0, sy0);
        ok = got == want || got == expect(sx1, sy0) || got == expect(sx0, sy1) || got == expect(sx1, sy1);
      } else {
        want = 0xFF000000u;
        ok = got == want;
      }
      if (!ok && ++bad <= 5) {
        char line[160];
        snprintf(line, sizeof line, "\n  window pixel (%d,%d) is %08x, want %08x%s", x, y, got, want,
                 inside ? "" : " (outside the viewport)");
        report += line;
      }
    }
  if (bad) return ::testing::AssertionFailure() << bad << " pixels differ:" << report;
  return ::testing::AssertionSuccess();
}

// The native overlay the renderer tests ask for: the picture at
// g_overlay_path under g_overlay_key, in the box 64,32 of 128 x 112 frame
// pixels (of 256 x 224), stretched to it, fully opaque.
inline std::string g_overlay_path;
inline uint64_t g_overlay_key = 1;
inline int overlay_hook(GameNativeOverlay* o) {
  o->key = g_overlay_key;
  o->path = g_overlay_path.c_str();
  o->x = 64;
  o->y = 32;
  o->width = 128;
  o->height = 112;
  o->frame_width = 256;
  o->frame_height = 224;
  o->keep_aspect = 0;
  o->opacity = 255;
  return 1;
}

// Calls `ready` every 10 ms until it holds or `seconds` of wall time have
// passed (however long each call takes); the last call's result.
template <class Ready>
bool poll_until(Ready ready, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return ready();
    usleep(10000);
  }
  return true;
}

// SDL video on a private X server, run from a fresh folder.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::memset(&g_config, 0, sizeof g_config);
    g_config.vsync = 0;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override {
    if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
    g_renderer_funcs = RendererFuncs{};
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  // A window at the screen's top-left corner.
  SDL_Window* open_window(int w, int h, uint32_t flags, const char* title = "ardenfall window test") {
    g_window = SDL_CreateWindow(title, 0, 0, w, h, flags);
    return g_window;
  }
  // Lets the X server settle, then reads the screen.
  std::vector<uint32_t> grab() {
    SDL_PumpEvents();
    std::vector<uint32_t> px;
    std::string error;
    EXPECT_TRUE(display_.grab(&px, &error)) << error;
    if (px.empty()) px.assign(size_t(kScreenW) * kScreenH, 0);
    return px;
  }
  // One frame of the card through the installed renderer.
  void present_card(int w = 256, int h = 224, int seed = 0) {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    g_renderer_funcs.BeginDraw(w, h, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    ASSERT_GE(pitch, w * 4);
    fill_card(pixels, pitch, w, h, seed);
    g_renderer_funcs.EndDraw();
  }

  // The installed renderer's native overlay (overlay_hook's) tried with
  // every hostile picture: each refused at once and named with its cause;
  // the frame is then drawn plainly (at 4:3).
  void expect_overlay_refusals(const std::string& what) {
    hostile_pictures::expect_each_refusal_named(dir_, what, [this](const std::string& picture) {
      g_overlay_path = picture;
      ++g_overlay_key;
      testing::internal::CaptureStderr();
      present_card();
      return testing::internal::GetCapturedStderr();
    });
    g_overlay_path = dir_.file("cut_64m.png");
    ++g_overlay_key;
    present_card();
    EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, HostViewport{160, 0, 960, 720}, 256, 224,
                             [](int x, int y) { return card(x, y); }));
  }

  ardenfall_test::PrivateDisplay display_{kScreenW, kScreenH};
  ardenfall_test::TempDir dir_;
  char old_cwd_[4096];
};

}  // namespace window_test
