// The cover gallery's thread beside the launcher's frame, for
// ThreadSanitizer: the thread reads, weighs and decodes while the frame
// polls, uploads and draws; loads are cancelled and dropped mid-way.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb_image_write.h>

#include <chrono>
#include <string>
#include <vector>

#include "launcher/launcher_gl.h"
#include "tests/launcher/gl_window.h"
#include "tests/support/private_display.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

// Mesa's software renderer and the LLVM it compiles with are not built for
// ThreadSanitizer (their threads hand work over through atomics it does not
// see); every access of ours is still checked.
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\nrace:libLLVM\n"; }

namespace {

class GalleryThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    ASSERT_NO_FATAL_FAILURE(gl_.open());
  }
  void TearDown() override { gl_.close(); }
  PrivateDisplay display_{320, 240};
  TempDir dir_;
  GlWindow gl_;
};

// Six pictures (one of them not a picture at all): whole loads polled frame
// by frame, and loads dropped or cancelled while their thread works.
TEST_F(GalleryThreads, LoadsPolledCancelledAndDroppedWhileTheyWork) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    const int side = 64 + 32 * i;
    std::vector<uint8_t> px(size_t(side) * side * 4);
    for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(k * 7 + i);
    paths.push_back(dir_.file("cover" + std::to_string(i) + ".png"));
    ASSERT_TRUE(stbi_write_png(paths.back().c_str(), side, side, 4, px.data(), side * 4));
  }
  ASSERT_TRUE(write_text(paths[3], "not a picture"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<LauncherTexture> shown;
    {
      LauncherGalleryLoad whole(paths, 1u << 25);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!whole.poll(&shown) && std::chrono::steady_clock::now() < end) {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(gl_.win);
      }
      EXPECT_TRUE(whole.done());
      // Dropped at once, and cancelled then polled until its thread stops.
      LauncherGalleryLoad dropped(paths, 1u << 25);
      LauncherGalleryLoad cancelled(paths, 1u << 25);
      cancelled.cancel();
      std::vector<LauncherTexture> partial;
      while (!cancelled.poll(&partial) && std::chrono::steady_clock::now() < end) SDL_GL_SwapWindow(gl_.win);
      EXPECT_TRUE(cancelled.done());
      EXPECT_LE(partial.size(), 5u);
      for (LauncherTexture& t : partial) launcher_texture_free(&t);
    }
    ASSERT_EQ(shown.size(), 5u) << "the five pictures, the refused file left out";
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_NE(shown[k].id, 0u);
      EXPECT_EQ(shown[k].width, 64 + 32 * int(k < 3 ? k : k + 1));
      launcher_texture_free(&shown[k]);
    }
  }
}

}  // namespace
