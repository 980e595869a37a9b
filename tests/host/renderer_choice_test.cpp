// The renderer list and choice, the swap-interval rule and the letterbox fit,
// without a window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/renderer.h"

using testing::HasSubstr;

namespace {

// Gives the tests a zeroed configuration and no game, so an empty renderer name, vsync off and
// aspect 0 are the starting point. g_game is cleared again afterwards because the swap-interval
// test points it at its own descriptor.
class RendererChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_config, 0, sizeof g_config);
    g_game = nullptr;
  }
  void TearDown() override { g_game = nullptr; }
};

// Refills the list before scanning it, so the index fits the current enumeration. An id that is
// not listed gives -1, which RendererApply treats as Auto.
int index_of(const char* id) {
  RendererEnumerate();
  for (int i = 0; i < g_renderer_count; ++i)
    if (!strcmp(g_renderer_id[i], id)) return i;
  return -1;
}

TEST_F(RendererChoiceTest, ListStartsWithAutoAndOpenGLThenSdlDriversWithoutGl) {
  RendererEnumerate();
  ASSERT_GE(g_renderer_count, 3);
  EXPECT_STREQ(g_renderer_id[0], "auto");
  EXPECT_STREQ(g_renderer_label_ptr[0], "Auto");
  EXPECT_STREQ(g_renderer_id[1], "opengl");
  EXPECT_STREQ(g_renderer_label_ptr[1], "OpenGL");
  for (int i = 2; i < g_renderer_count; ++i) {
    EXPECT_STRNE(g_renderer_id[i], "opengl");
    EXPECT_STRNE(g_renderer_id[i], "opengles2");
    EXPECT_STRNE(g_renderer_id[i], "opengles");
  }
  int software = index_of("software");
  // Also catches -1 for a missing driver, and has to stop the test because the value indexes the
  // label array next.
  ASSERT_GT(software, 1);
  EXPECT_STREQ(g_renderer_label_ptr[software], "Software");
}

// An empty renderer name leaves the choice to output_method. A name that is set wins over it, so
// "software" is chosen even with the OpenGL method, and a name that is not in the list ends at
// Auto with a message.
TEST_F(RendererChoiceTest, ChoiceFromTheSettings) {
  struct Case {
    const char* renderer;
    uint8_t output_method;
    const char* want;
    bool message;
  } cases[] = {
      {"", kOutputMethodOpenGL, "opengl", false},   {"", kOutputMethodSdlSoftware, "software", false},
      {"", kOutputMethodSdl, "auto", false},        {"software", kOutputMethodOpenGL, "software", false},
      {"vulkan", kOutputMethodSdl, "auto", true},   {"no-such-driver", kOutputMethodOpenGL, "auto", true},
  };
  for (const Case& c : cases) {
    snprintf(g_config.renderer, sizeof g_config.renderer, "%s", c.renderer);
    g_config.output_method = c.output_method;
    testing::internal::CaptureStdout();
    int got = RendererChoice();
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, index_of(c.want)) << c.renderer << "/" << int(c.output_method);
    if (c.message)
      EXPECT_EQ(said, "[video] Renderer '" + std::string(c.renderer) + "' is not available in this build; using Auto\n");
    else
      EXPECT_EQ(said, "") << c.renderer;
  }
}

TEST_F(RendererChoiceTest, ApplyMakesTheEntryTheConfiguredRenderer) {
  RendererApply(index_of("software"));
  EXPECT_STREQ(g_config.renderer, "software");
  EXPECT_EQ(g_config.output_method, kOutputMethodSdlSoftware);
  RendererApply(1);
  EXPECT_STREQ(g_config.renderer, "opengl");
  EXPECT_EQ(g_config.output_method, kOutputMethodOpenGL);
  // Moves output_method away from OpenGL first, so that the later check proves that falling back
  // to Auto writes the field.
  g_config.output_method = kOutputMethodSdl;
  RendererApply(99);  // out of range: Auto
  EXPECT_STREQ(g_config.renderer, "auto");
  EXPECT_EQ(g_config.output_method, kOutputMethodOpenGL);
  RendererApply(-1);
  EXPECT_STREQ(g_config.renderer, "auto");
}

double s_rate, s_paced;
// Answers two queries with one function: an argument of zero or less returns s_paced, a positive
// display rate returns s_rate. The table below uses a paced value of 0 for a game that leaves
// presentation alone.
double presentation_hook(double display_hz) { return display_hz <= 0 ? s_paced : s_rate; }

TEST_F(RendererChoiceTest, SwapIntervalFollowsVsyncOnlyAtTheDisplaysRate) {
  static DesktopGameDescriptor game = {};
  game.presentation_hz = presentation_hook;
  struct Case {
    bool hook;
    double paced, rate;
    uint8_t vsync;
    bool no_delay;
    int want;
  } cases[] = {
      {false, 0, 0, 1, false, 1},      {false, 0, 0, 2, false, -1},    {false, 0, 0, 0, false, 0},
      {false, 0, 0, 1, true, 0},       {true, 60.1, 50.0, 1, false, 0},  // 50 Hz on a 60 Hz display
      {true, 60.1, 60.0988, 1, false, 1}, {true, 60.1, 61.6, 2, false, 0},  {true, 60.1, 61.4, 2, false, -1},
      {true, 0, 50.0, 1, false, 1},  // the game does not pace presentation
  };
  for (const Case& c : cases) {
    g_game = c.hook ? &game : nullptr;
    s_paced = c.paced;
    s_rate = c.rate;
    g_config.vsync = c.vsync;
    g_config.disable_frame_delay = c.no_delay;
    EXPECT_EQ(VSyncInterval(), c.want) << c.hook << " " << c.rate << " vsync " << int(c.vsync);
  }
}

HostViewport fit(int w, int h, int ow, int oh) { return RendererFitViewport(w, h, ow, oh, nullptr); }

MATCHER_P4(IsViewport, x, y, w, h, "") { return arg.x == x && arg.y == y && arg.width == w && arg.height == h; }

// For 8:7 in 1280x720 the height limits the scale to 720/224 = 3.214, so the width is 822.86,
// rounded to 823, and the 457 spare pixels put x at 228. At 773x672 the scale is 3, the 5 spare
// pixels exceed ceil(773/256) = 4, and x becomes 5/2 = 2.
TEST_F(RendererChoiceTest, LetterboxFitAsATable) {
  struct Case {
    uint8_t aspect;
    bool ignore;
    int ow, oh;
    HostViewport want;
  } cases[] = {
      {0, false, 1280, 720, {160, 0, 960, 720}},  // 4:3: 298.67 wide, scale 3.214
      {1, false, 1280, 720, {228, 0, 823, 720}},  // 8:7
      {2, false, 1280, 720, {280, 0, 720, 720}},  // 1:1
      {7, false, 1280, 720, {160, 0, 960, 720}},  // unknown aspect counts as 4:3
      {0, true, 1280, 720, {0, 0, 1280, 720}},    // ignoring the aspect ratio
      {1, false, 768, 672, {0, 0, 768, 672}},     // exact integer fit
      {1, false, 769, 672, {0, 0, 769, 672}},     // one pixel wider: the gap is closed
      {1, false, 772, 672, {0, 0, 772, 672}},     // four: still less than a source pixel (ceil(772/256))
      {1, false, 773, 672, {2, 0, 768, 672}},     // five: a border
      {1, false, 768, 673, {0, 0, 768, 673}},     // one pixel taller
      {1, false, 0, 0, {0, 0, 1, 1}},             // output unknown
  };
  for (const Case& c : cases) {
    g_config.display_aspect = c.aspect;
    g_config.ignore_aspect_ratio = c.ignore;
    EXPECT_THAT(fit(256, 224, c.ow, c.oh), IsViewport(c.want.x, c.want.y, c.want.width, c.want.height))
        << int(c.aspect) << " " << c.ow << "x" << c.oh;
  }
}

TEST_F(RendererChoiceTest, ViewportHookSeesTheFitAndMayChangeIt) {
  // Static storage lets the lambda write these without captures, so it still converts to a plain
  // function pointer.
  static HostViewport seen;
  static int args[4];
  HostViewport vp = RendererFitViewport(256, 224, 1280, 720, [](int dw, int dh, int ww, int wh, HostViewport* v) {
    seen = *v;
    args[0] = dw, args[1] = dh, args[2] = ww, args[3] = wh;
    v->x = 7;
  });
  EXPECT_THAT(seen, IsViewport(160, 0, 960, 720));
  EXPECT_EQ(args[0], 256);
  EXPECT_EQ(args[3], 720);
  EXPECT_EQ(vp.x, 7);
}

TEST_F(RendererChoiceTest, NativeOverlayBoxAndKeptAspect) {
  GameNativeOverlay ov = {};
  EXPECT_FALSE(RendererNativeOverlayWanted(ov));
  ov = GameNativeOverlay{7, "map.png", 64, 32, 128, 112, 256, 224, 0, 255};
  EXPECT_TRUE(RendererNativeOverlayWanted(ov));
  // Each function blanks one field of a complete overlay, and that alone must make it unwanted.
  // The unary plus turns the lambdas into function pointers, which gives the list a single element
  // type.
  for (auto clear : {+[](GameNativeOverlay* o) { o->key = 0; }, +[](GameNativeOverlay* o) { o->path = ""; },
                     +[](GameNativeOverlay* o) { o->width = 0; }, +[](GameNativeOverlay* o) { o->frame_height = 0; },
                     +[](GameNativeOverlay* o) { o->opacity = 0; }}) {
    GameNativeOverlay off = ov;
    clear(&off);
    EXPECT_FALSE(RendererNativeOverlayWanted(off));
  }
  // The box: x 400, y 102.86, 480 x 360 in a frame shown at (160, 0) 960 x 720.
  RendererOverlayPlace fill = RendererPlaceNativeOverlay(ov, HostViewport{160, 0, 960, 720}, 100, 50);
  // One frame pixel is 960/256 = 3.75 wide and 720/224 = 3.214 high, so x is 160 + 64 * 3.75 = 400
  // and y is 32 * 3.214 = 102.86. The rectangle rounds y to 103, whereas the clip goes outward:
  // 102 at the top, and 463 for a bottom edge at 462.86.
  EXPECT_THAT(fill.rect, IsViewport(400, 103, 480, 360));
  EXPECT_EQ(fill.clip_x0, 400);
  EXPECT_EQ(fill.clip_y0, 102);
  EXPECT_EQ(fill.clip_x1, 880);
  EXPECT_EQ(fill.clip_y1, 463);
  ov.keep_aspect = 1;
  RendererOverlayPlace kept = RendererPlaceNativeOverlay(ov, HostViewport{160, 0, 960, 720}, 100, 50);
  // The 100x50 image is twice as wide as high, so in the 480x360 box it becomes 480x240 and is
  // centred: 102.86 + 60 = 162.86, rounded to 163. The clip still reaches the bottom of the full
  // box.
  EXPECT_THAT(kept.rect, IsViewport(400, 163, 480, 240));
  EXPECT_EQ(kept.clip_y1, 463);
}

}  // namespace
