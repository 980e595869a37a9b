// A shader preset's build on its worker beside the renderer's thread, for
// ThreadSanitizer: the worker compiles, links and draws the passes once
// (the last one sampling its input as the renderer's filtering says) while
// the renderer's thread draws frames and the runtime overlay's filter
// toggle flips that setting; the worker reads nothing the renderer's
// thread writes.
#include <gtest/gtest.h>

#include <string>

#include "host/glsl_shader_loader.h"
#include "host/host_main.h"
#include "host/opengl.h"
#include "tests/host/shader_bombs.h"
#include "tests/host/window_fixture.h"

using namespace window_test;

// Mesa's software renderer and the LLVM it compiles with are not built for
// ThreadSanitizer: their threads hand work over through atomics the
// sanitizer does not see (LLVM's lazily made statics among them), so the
// locks they take and free through the C library would look unordered.
// What the driver and LLVM do is not checked; every access of ours still
// is.
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\nrace:libLLVM\n"; }

namespace {

TEST_F(WindowTest, APresetsBuildAndWarmUpBesideFilterToggles) {
  g_config.output_method = kOutputMethodOpenGL;
  OpenGLRenderer_Create(&g_renderer_funcs);
  ASSERT_NE(open_window(kScreenW, kScreenH, SDL_WINDOW_OPENGL), nullptr) << SDL_GetError();
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  // Two passes; the last one's input sampling is left to the renderer.
  const std::string invert = shader_bombs::pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)");
  ASSERT_TRUE(ardenfall_test::write_text(dir_.file("invert.glsl"), invert));
  const std::string preset = dir_.file("two.glslp");
  ASSERT_TRUE(ardenfall_test::write_text(preset, "shaders = 2\nshader0 = invert.glsl\nshader1 = invert.glsl\n"));
  for (int build = 0; build < 3; ++build) {
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
    g_config.shader = preset.c_str();
    g_renderer_funcs.Reconfigure();
    // The overlay's toggle, as often as the frames come, until the worker
    // has ended.
    ASSERT_TRUE(poll_until(
        [&] {
          g_config.linear_filtering = !g_config.linear_filtering;
          present_card();
          return HostUnstoppableThreads() == 0;
        },
        120))
        << "build " << build << " did not end";
  }
  g_config.shader = nullptr;
}

}  // namespace
