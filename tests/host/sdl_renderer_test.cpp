// SDL's renderer (its default driver and the software one) on a private X
// server shows the test card where the OpenGL renderer does; the window
// scale grows and shrinks within the screen, as xwininfo sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_main.h"
#include "host/host_present.h"
#include "tests/host/window_fixture.h"
#include "tests/support/test_support.h"

using namespace window_test;
using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

class SdlWindow : public WindowTest {};

TEST_F(SdlWindow, DefaultAndSoftwareDriversShowTheLetterboxedCard) {
  for (uint8_t method : {uint8_t(kOutputMethodSdl), uint8_t(kOutputMethodSdlSoftware)}) {
    g_config.output_method = method;
    g_config.display_aspect = 0;
    RendererUseSdl();
    ASSERT_NE(open_window(kScreenW, kScreenH, 0), nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window)) << int(method);
    present_card();
    EXPECT_TRUE(window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, HostViewport{160, 0, 960, 720}, 256, 224,
                             [](int x, int y) { return card(x, y); }))
        << "output method " << int(method);
    g_renderer_funcs.Destroy();
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
  }
}

// Width and height of the named window, as the X server has it.
std::string xwininfo_size(const std::string& title) {
  ChildOptions o;
  o.headless = false;
  ChildResult r = run_child({"xwininfo", "-name", title}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string w, h;
  for (const char* key : {"  Width: ", "  Height: "}) {
    size_t at = r.out.find(key);
    if (at == std::string::npos) return "?";
    size_t end = r.out.find('\n', at);
    (key[2] == 'W' ? w : h) = r.out.substr(at + std::strlen(key), end - at - std::strlen(key));
  }
  return w + "x" + h;
}

TEST_F(SdlWindow, WindowScaleChangesBothWaysWithinTheScreen) {
  const char* title = "ardenfall scale test";
  ASSERT_NE(open_window(640, 480, SDL_WINDOW_RESIZABLE, title), nullptr);
  SDL_ShowWindow(g_window);
  g_current_window_scale = 2;
  g_config_dirty = false;
  // Base 320 x 240 for a 256-wide frame; the 1280 x 720 screen holds scale 3
  // (border sizes unknown without a window manager count as 31/1/1/1).
  struct Step {
    int delta;
    int scale;
    const char* size;
  } steps[] = {{0, 2, "640x480"}, {1, 3, "960x720"}, {1, 3, "960x720"}, {-5, 1, "320x240"}, {2, 3, "960x720"}};
  for (const Step& s : steps) {
    ChangeWindowScale(s.delta);
    SDL_PumpEvents();
    SDL_Delay(0);
    EXPECT_EQ(g_current_window_scale, s.scale) << s.delta;
    EXPECT_EQ(g_config.window_scale, s.scale);
    EXPECT_EQ(xwininfo_size(title), s.size) << "after " << s.delta;
  }
  EXPECT_TRUE(g_config_dirty);
  // Not while maximised.
  SDL_MaximizeWindow(g_window);
  SDL_PumpEvents();
  if (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MAXIMIZED) {
    ChangeWindowScale(-1);
    EXPECT_EQ(g_current_window_scale, 3);
  }
}

}  // namespace
