// SDL's renderer (its default driver and the software one) on a private X
// server shows the test card where the OpenGL renderer does; the software
// renderer's own scaling shows exactly what SDL's stretch shows; the window
// scale grows and shrinks within the screen, as xwininfo sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_main.h"
#include "host/host_input.h"
#include "host/host_present.h"
#include "runtime/snes_osd.h"
#include "tests/host/window_fixture.h"
#include "tests/support/test_support.h"

using namespace window_test;
using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

class SdlWindow : public WindowTest {};

// The SDL renderer's overlay pictures shaped as a hostile download would be
// are refused at once, each named with its cause, and the frame is drawn
// plainly; ordinary JPEGs of both kinds load without a word.
TEST_F(SdlWindow, HostileOverlayPicturesAreRefusedNamingTheFileAndItsCause) {
  DesktopGameDescriptor game{};
  game.native_overlay = overlay_hook;
  g_game = &game;
  g_config.output_method = kOutputMethodSdl;
  g_config.display_aspect = 0;
  RendererUseSdl();
  ASSERT_NE(open_window(kScreenW, kScreenH, 0), nullptr) << SDL_GetError();
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  expect_overlay_refusals("SDL overlay");
  g_renderer_funcs.Destroy();
  g_game = nullptr;
}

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

// The window's pixels (at the screen's top-left corner) from a grab.
std::vector<uint32_t> window_pixels(const std::vector<uint32_t>& screen, int w, int h) {
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y)
    out.insert(out.end(), screen.begin() + size_t(y) * kScreenW, screen.begin() + size_t(y) * kScreenW + w);
  return out;
}

// Under the software renderer the frame is scaled by the renderer itself
// into a texture SDL only copies; the window must show what SDL's own
// stretch shows, pixel for pixel, both when the caller draws into the
// renderer's buffer and when it hands over its own frame.
TEST_F(SdlWindow, SoftwareRendererScalesExactlyAsSdlStretches) {
  struct Case {
    int frame_w, frame_h, window_w, window_h;
  } cases[] = {{256, 224, 320, 240}, {256, 224, 333, 257}, {256, 224, 1280, 720},
               {512, 448, 1000, 700}, {256, 239, 640, 480}, {256, 224, 200, 150}};
  g_config.output_method = kOutputMethodSdlSoftware;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame_w) + "x" + std::to_string(c.frame_h) + " in " + std::to_string(c.window_w) +
                 "x" + std::to_string(c.window_h));
    RendererUseSdl();
    ASSERT_NE(open_window(c.window_w, c.window_h, 0), nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
    auto shown = [&] { return window_pixels(grab(), c.window_w, c.window_h); };
    // SDL's stretch of card 1, then card 2 handed over whole, SDL's stretch
    // of card 2, and card 1 drawn into the renderer's buffer: each grab
    // differs from the one before, so none is a stale screen.
    SdlRendererAllowOwnScaleForTest(false);
    present_card(c.frame_w, c.frame_h, 1);
    std::vector<uint32_t> sdl1 = shown();
    SdlRendererAllowOwnScaleForTest(true);
    std::vector<uint32_t> card2(size_t(c.frame_w) * c.frame_h);
    fill_card(reinterpret_cast<uint8_t*>(card2.data()), c.frame_w * 4, c.frame_w, c.frame_h, 2);
    uint8_t* pixels = nullptr;
    int pitch = 0;
    g_renderer_funcs.BeginDraw(c.frame_w, c.frame_h, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    ASSERT_TRUE(g_renderer_funcs.TakeFrame(card2.data(), c.frame_w * 4)) << "the renderer did not scale itself";
    g_renderer_funcs.EndDraw();
    std::vector<uint32_t> own2 = shown();
    SdlRendererAllowOwnScaleForTest(false);
    present_card(c.frame_w, c.frame_h, 2);
    std::vector<uint32_t> sdl2 = shown();
    SdlRendererAllowOwnScaleForTest(true);
    present_card(c.frame_w, c.frame_h, 1);
    std::vector<uint32_t> own1 = shown();
    EXPECT_NE(sdl1, sdl2);
    EXPECT_TRUE(own2 == sdl2) << "handed-over frame differs from SDL's stretch";
    EXPECT_TRUE(own1 == sdl1) << "frame drawn into the buffer differs from SDL's stretch";
    g_renderer_funcs.Destroy();
    g_renderer_funcs = RendererFuncs{};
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

// Waits (a few seconds at most) until the X server shows the window at
// `size`; the size it shows then.
std::string wait_for_size(const char* title, const std::string& size) {
  std::string shown;
  for (int i = 0; i < 200 && (shown = xwininfo_size(title)) != size; ++i) {
    SDL_PumpEvents();
    usleep(20000);
  }
  return shown;
}

uint32_t fixed_ticks() { return 5000; }

// From a window opened at twice another frame's base size (640x480) with a
// 426-wide frame (base 533x240), on a screen whose usable area holds twice
// the base but not three times: Window bigger leaves the window as it is
// and says so, every time; smaller and bigger again keep to the base's shape.
TEST_F(SdlWindow, WindowBiggerThatDoesNotFitKeepsTheWindowAndSaysSo) {
  struct Restore {
    Restore() {
      setenv("ZEV_FORCE_USABLE_BOUNDS", "1100x700", 1);
      snes_osd_set_clock(fixed_ticks, nullptr, nullptr);
    }
    ~Restore() {
      g_game = nullptr;
      snes_osd_set_clock(nullptr, nullptr, nullptr);
      unsetenv("ZEV_FORCE_USABLE_BOUNDS");
    }
  } restore;
  const char* title = "ardenfall bigger test";
  ASSERT_NE(open_window(640, 480, SDL_WINDOW_RESIZABLE, title), nullptr);
  SDL_ShowWindow(g_window);
  ASSERT_EQ(wait_for_size(title, "640x480"), "640x480");
  g_current_window_scale = 2;
  // A game whose frame is 426 pixels wide: 533 x 240 a step.
  DesktopGameDescriptor game{};
  game.frame_width = 426;
  g_game = &game;
  for (int press = 1; press <= 2; ++press) {
    snes_osd_reset_for_test();
    HandleCommand(kCmdWindowBigger, true);
    EXPECT_STREQ(snes_osd_message(), "Window 3x does not fit") << "press " << press;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "640x480") << "press " << press;
    EXPECT_EQ(xwininfo_size(title), "640x480") << "press " << press;
    EXPECT_EQ(g_current_window_scale, 2);
  }
  snes_osd_reset_for_test();
  HandleCommand(kCmdWindowSmaller, true);
  EXPECT_EQ(wait_for_size(title, "533x240"), "533x240");
  HandleCommand(kCmdWindowBigger, true);
  EXPECT_EQ(wait_for_size(title, "1066x480"), "1066x480");
  EXPECT_STREQ(snes_osd_message(), "") << "a step that fits says nothing";
}

}  // namespace
