// The overlay's ImGui front end in a real OpenGL window on an X server of
// the test's own, read back, written as a PNG and read again.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <vector>

#include "overlay/vantra_runtime_ui.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

int get_value(void*, const VantraRuntimeUiItem*, int* out) {
  *out = 1;
  return 1;
}

TEST(RuntimeUiWindow, TheOverlayIsDrawnInARealWindow) {
  PrivateDisplay display(1280, 720);
  ASSERT_TRUE(display.ok());
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("overlay", 0, 0, 1280, 720, SDL_WINDOW_OPENGL);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  ASSERT_NE(gl, nullptr) << SDL_GetError();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, gl));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

  VantraRuntimeUiItem items[2] = {};
  items[0].id = "display.fullscreen";
  items[0].section = "Display";
  items[0].label = "Fullscreen";
  items[1].id = "audio.enabled";
  items[1].section = "Audio";
  items[1].label = "Audio";
  VantraRuntimeUiDesc d{};
  d.items = items;
  d.item_count = 2;
  d.get_value = get_value;
  d.title = "Settings";
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  vantra_runtime_ui_open_section(ui, "Display");
  vantra_runtime_ui_set_backdrop(ui, 1.0f, 1.0f);
  std::vector<uint8_t> rgba(1280 * 720 * 4);
  for (int frame = 0; frame < 3; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    vantra_runtime_ui_render_imgui(ui);
    ImGui::Render();
    glViewport(0, 0, 1280, 720);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);  // white under a full backdrop
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    SDL_GL_SwapWindow(window);
  }
  // Rows bottom up from GL, top down in the PNG.
  std::vector<uint32_t> argb(1280 * 720);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      const uint8_t* p = &rgba[(size_t(719 - y) * 1280 + x) * 4];
      argb[size_t(y) * 1280 + x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  TempDir dir;
  ASSERT_TRUE(save_png(dir.file("overlay.png"), 1280, 720, argb.data()));
  int w = 0, h = 0;
  std::vector<uint32_t> back;
  ASSERT_TRUE(load_png(dir.file("overlay.png"), &w, &h, &back));
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  // Outside the window: the full backdrop, black.
  EXPECT_EQ(back[size_t(5) * 1280 + 5] & 0xFFFFFF, 0u);
  // Inside the 780 x 672 window, left of its panes: the default theme's
  // window background (0.098 0.196 0.353 at alpha 0.98) over black.
  const uint32_t bg = back[size_t(360) * 1280 + 255];
  const int r = bg >> 16 & 0xFF, g = bg >> 8 & 0xFF, b = bg & 0xFF;
  EXPECT_NEAR(r, 0.098 * 0.98 * 255, 2);
  EXPECT_NEAR(g, 0.196 * 0.98 * 255, 2);
  EXPECT_NEAR(b, 0.353 * 0.98 * 255, 2);
  // The title is drawn in the title colour somewhere in the header.
  int title_pixels = 0;
  for (int y = 40; y < 70; ++y)
    for (int x = 270; x < 400; ++x) {
      const uint32_t p = back[size_t(y) * 1280 + x];
      if ((p >> 16 & 0xFF) > 150 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 230) ++title_pixels;
    }
  EXPECT_GT(title_pixels, 20);
  vantra_runtime_ui_destroy(ui);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
