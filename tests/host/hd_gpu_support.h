// A GL context on an X server of the test's own (Mesa's software OpenGL),
// HD GPU draws read back with glReadPixels, and their comparison with the CPU
// reference renderer, reporting each difference with its line, kind,
// position and both colours.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/hd_gpu.h"
#include "host/ogl_loader.h"
#include "tests/support/private_display.h"
#include "video/hd_jobs.h"

namespace hd_gpu_test {

// Gives tests an owned frame, a GL context, and a check of one GPU picture against the CPU
// renderer. A GlContext has to be opened first, because the GPU calls and read() need a current
// context. gpu_equals_reference then draws the frame twice, once into a texture that read()
// fetches and once into plain memory, and compares the two as 0x00RRGGBB words. The verdict comes
// back as an AssertionResult, so the caller picks EXPECT or ASSERT.
struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using Frame = std::unique_ptr<SnesHdFrame, FrameDeleter>;

class GlContext {
 public:
  // A hidden window with a core context, 4.5 asked for (Mesa may be told to
  // offer less with MESA_GL_VERSION_OVERRIDE).
  bool open(std::string* error) {
    if (!display_.ok()) return fail(error, "Xvfb did not start");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(error, SDL_GetError());
    sdl_ = true;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The window is made anew on each pass because SDL applies the GL attributes when a window is
    // created. A window whose context failed is destroyed and nulled, so the destructor does not
    // destroy it again.
    const int versions[2][2] = {{4, 5}, {3, 3}};
    for (const auto& v : versions) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, v[0]);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, v[1]);
      window_ = SDL_CreateWindow("hd gpu test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!window_) return fail(error, SDL_GetError());
      context_ = SDL_GL_CreateContext(window_);
      if (context_) break;
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (!context_) return fail(error, SDL_GetError());
    SDL_GL_MakeCurrent(window_, context_);
    // Function pointers can only be looked up once a context is current, hence after
    // SDL_GL_MakeCurrent.
    if (ogl_LoadFunctions() != ogl_LOAD_SUCCEEDED) return fail(error, "GL functions missing");
    return true;
  }
  // The framebuffer goes first, while its context still exists. The guards let an open() that
  // stopped halfway be undone. The members are destroyed after this body, so the X server outlives
  // SDL's use of it.
  ~GlContext() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
  }
  // A texture's pixels as 0x00RRGGBB, row 0 first.
  std::vector<uint32_t> read(GLuint texture, uint32_t w, uint32_t h) {
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    // The query gives the draw binding; the later bind puts it back on both the draw and read
    // targets.
    GLint old = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // Alignment 1 rules out row padding, which the tightly sized buffer has no room for; an
    // alignment of 8 would pad rows of odd width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(old));
    std::vector<uint32_t> out(size_t(w) * h);
    // Bytes 12 34 56 FF become 0x00123456. Alpha is dropped, so it cannot cause a difference.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
    return out;
  }

 private:
  static bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }
  ardenfall_test::PrivateDisplay display_{320, 240};
  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint fbo_ = 0;
};

// The GPU's full-target picture of `frame` at `scale` against the reference.
inline ::testing::AssertionResult gpu_equals_reference(GlContext& gl, SnesHdGpu* gpu, const SnesHdFrame* frame,
                                                       int scale, const std::string& what,
                                                       std::vector<uint32_t>* picture = nullptr) {
  SnesHdView view;
  if (!SnesHdFrameView(frame, &view)) return ::testing::AssertionFailure() << what << ": no view";
  // A 48 x 24 frame at scale 4 gives a raster of 192 x 96.
  const uint32_t w = view.width * uint32_t(scale), h = view.line_count * uint32_t(scale);
  SnesHdGpuOutput out{};
  if (!SnesHdGpuRender(gpu, frame, scale, 0, 0, false, uint64_t(1) << 31, nullptr, 0, nullptr, 0, &out))
    return ::testing::AssertionFailure() << what << ": the GPU refused the frame at scale " << scale;
  if (out.width != w || out.height != h)
    return ::testing::AssertionFailure() << what << ": target " << out.width << "x" << out.height << ", raster " << w
                                         << "x" << h;
  std::vector<uint32_t> got = gl.read(out.texture, w, h), want(size_t(w) * h);
  if (!SnesHdFrameRenderRegion(frame, scale, 0, 0, w, h, want.data(), uint64_t(w) * 4))
    return ::testing::AssertionFailure() << what << ": the reference refused";
  // Copied before the comparison, so the caller has the picture even when it differs.
  if (picture) *picture = got;
  int bad = 0;
  std::string report;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t g = got[size_t(y) * w + x], r = want[size_t(y) * w + x];
      // The count rises only on a difference, because || stops at equal pixels. All differences
      // are counted, but only the first six are described.
      if (g == r || ++bad > 6) continue;
      char line[200];
      // Division finds the source pixel and the remainder finds the place within it: at scale 4, x
      // = 10 is pixel 2, sample 2.
      snprintf(line, sizeof line, "\n  line %u (kind %d) sub-row %u, pixel %u sample %u: GPU %06x, reference %06x",
               y / scale, view.lines[y / scale].kind, y % scale, x / scale, x % scale, g, r);
      report += line;
    }
  if (bad)
    return ::testing::AssertionFailure() << what << " at scale " << scale << " sampling " << view.sampling << ": " << bad
                                         << " pixels differ" << report;
  return ::testing::AssertionSuccess();
}

}  // namespace hd_gpu_test
