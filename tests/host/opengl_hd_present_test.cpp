// HD mode 7 through the OpenGL renderer in a real window (Mesa's software
// OpenGL on a private X server), the pass times given to the speed guard
// instead of measured: with a renderer fast enough the window shows exactly
// what the HD GPU renderer draws for the view, frame after frame; with one
// too slow the window turns to the native picture after a run of missed
// frames, while the setting stays on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/halvard_config.h"
#include "host/hd_gpu.h"
#include "host/hd_speed_guard.h"
#include "host/ogl_loader.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "tests/host/window_fixture.h"
#include "tests/video/hd_scenes.h"
#include "video/hd_jobs.h"

using namespace window_test;

namespace {

constexpr int kWindowW = 768, kWindowH = 672;  // 8:7 at three times the frame

struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};

// A perspective mode-7 floor: its HD frame and the PPU's native pixels.
struct Floor {
  std::unique_ptr<SnesHdFrame, FrameDeleter> hd;
  std::vector<uint32_t> native;  // 256 x 224
};

Floor perspective_floor() {
  hd_test::Scene s;
  hd_test::random_mode7(s, 11);
  Floor f;
  f.hd.reset(SnesHdFrameCreate(256, 224));
  EXPECT_EQ(PpuSetHdFrameCapture(s.ppu, f.hd.get()), 1);
  for (int l = 0; l <= 224; ++l) {
    if (l >= 1) {
      int a = int(std::lround(256.0 * 64 / (l + 16)));
      s.reg16(0x1B, a);
      s.reg16(0x1E, a);
      s.reg16(0x1C, 0);
      s.reg16(0x1D, 0);
    }
    ppu_runLine(s.ppu, l);
  }
  PpuSetHdFrameCapture(s.ppu, nullptr);
  EXPECT_EQ(SnesHdFrameSeal(f.hd.get()), 1);
  f.native.assign(s.frame.begin(), s.frame.begin() + 256 * 224);
  return f;
}

class OpenGLHdWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    HdSpeedGuardResetForTest();
    g_config.output_method = kOutputMethodOpenGL;
    g_config.display_aspect = 1;  // square pixels
    g_config.mode7_enabled = true;
    g_config.mode7_scale = 8;
    g_config.mode7_supersample = 1;
    OpenGLRenderer_Create(&g_renderer_funcs);
    ASSERT_NE(open_window(kWindowW, kWindowH, SDL_WINDOW_OPENGL), nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
    floor_ = perspective_floor();
  }
  void TearDown() override {
    HdSpeedGuardResetForTest();
    WindowTest::TearDown();
  }
  // One frame of the floor: its native pixels, with its HD frame.
  void present_floor() {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    g_renderer_funcs.BeginDraw(256, 224, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < 224; ++y) std::memcpy(pixels + size_t(y) * pitch, &floor_.native[size_t(y) * 256], 1024);
    zovororovu_opengl_set_hd(floor_.hd.get(), nullptr, 0);
    g_renderer_funcs.EndDraw();
  }
  uint32_t native(int x, int y) const { return floor_.native[size_t(y) * 256 + x] | 0xFF000000u; }

  Floor floor_;
};

// What the HD GPU renderer draws for a view of the window's size, from a
// context of its own on the renderer's GL context, top row first.
std::vector<uint32_t> hd_for_view(const Floor& f) {
  std::vector<uint32_t> out;
  SnesHdGpu* gpu = SnesHdGpuCreate();
  EXPECT_NE(gpu, nullptr);
  if (!gpu) return out;
  SnesHdGpuOutput target{};
  bool drawn = SnesHdGpuRender(gpu, f.hd.get(), 8, kWindowW, kWindowH, true, 134217728, f.native.data(), 1024,
                               nullptr, 0, &target);
  EXPECT_TRUE(drawn);
  if (drawn && target.width == uint32_t(kWindowW) && target.height == uint32_t(kWindowH)) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    std::vector<uint8_t> bgra(size_t(kWindowW) * kWindowH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kWindowW, kWindowH, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    out.resize(size_t(kWindowW) * kWindowH);
    std::memcpy(out.data(), bgra.data(), bgra.size());
    for (uint32_t& p : out) p |= 0xFF000000u;
  }
  SnesHdGpuDestroy(gpu);
  return out;
}

TEST_F(OpenGLHdWindow, AFastEnoughRendererKeepsTheHdPictureExactly) {
  HdSpeedGuardSetPassSecondsForTest(0.001);
  for (int i = 0; i < 3 * kHdSpeedGuardMisses; ++i) ASSERT_NO_FATAL_FAILURE(present_floor());
  EXPECT_TRUE(HdSpeedGuardAllows(8, 1));
  std::vector<uint32_t> screen = grab();
  std::vector<uint32_t> want = hd_for_view(floor_);
  ASSERT_EQ(want.size(), size_t(kWindowW) * kWindowH);
  int differ = 0, blown_up = 0;
  for (int y = 0; y < kWindowH; ++y)
    for (int x = 0; x < kWindowW; ++x) {
      uint32_t got = screen[size_t(y) * kScreenW + x];
      if (got != want[size_t(y) * kWindowW + x] && ++differ <= 5)
        ADD_FAILURE() << "window pixel (" << x << "," << y << ") is " << std::hex << got << ", the HD renderer drew "
                      << want[size_t(y) * kWindowW + x];
      blown_up += got == native(x / 3, y / 3);
    }
  EXPECT_EQ(differ, 0);
  // And it is the HD plane, not the native picture made larger.
  EXPECT_LT(blown_up, kWindowW * kWindowH * 9 / 10);
}

TEST_F(OpenGLHdWindow, ARendererTooSlowTurnsToTheNativePictureAndKeepsTheSetting) {
  HdSpeedGuardSetPassSecondsForTest(0.1);
  for (int i = 0; i < kHdSpeedGuardMisses; ++i) {
    EXPECT_TRUE(HdSpeedGuardAllows(8, 1)) << "after " << i << " slow frames";
    ASSERT_NO_FATAL_FAILURE(present_floor());
  }
  EXPECT_FALSE(HdSpeedGuardAllows(8, 1));
  EXPECT_TRUE(g_config.mode7_enabled);
  // The HD frame is still handed over, and the native picture is shown.
  ASSERT_NO_FATAL_FAILURE(present_floor());
  EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kWindowW, kWindowH, HostViewport{0, 0, kWindowW, kWindowH}, 256,
                           224, [this](int x, int y) { return native(x, y); }));
  ASSERT_NO_FATAL_FAILURE(present_card());
  EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kWindowW, kWindowH, HostViewport{0, 0, kWindowW, kWindowH}, 256,
                           224, [](int x, int y) { return card(x, y); }));
}

}  // namespace
