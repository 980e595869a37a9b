// The HD GPU renderer under Mesa's software OpenGL: frames of every kind
// drawn full-target at scales 1, 2, 4 and 8 with sampling 1, 2 and 4 equal
// the CPU reference renderer pixel for pixel; visible-samples mode; the GL
// state kept across every entry point; a 3.3 context; uploads and admission.
#include "host/hd_gpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/host/hd_gpu_support.h"
#include "tests/support/test_support.h"
#include "tests/video/hd_scenes.h"
#include "video/ppu.h"

using namespace hd_gpu_test;
using ppu_test::Scene;

namespace {

// Each fixture test gets its own GL context and GPU object, builds frames, and checks what the
// renderer makes of them. capture() runs a scenario through the PPU, crop() cuts a window out of a
// frame at a chosen sampling, and built_frame() and native_frame() fill lines from fixed seeds;
// all four seal the frame before returning it. Pixel tests compare with the reference renderer or
// the native pixels, while the others compare GL state snapshots, upload counts and admitted
// sizes. The 3.3 test stands outside the fixture and opens its own context in a fresh process.
struct HdGpu : ::testing::Test {
  GlContext gl;
  SnesHdGpu* gpu = nullptr;
  void SetUp() override {
    std::string error;
    // A failure here is fatal, so the test body does not run without a context.
    ASSERT_TRUE(gl.open(&error)) << error;
    gpu = SnesHdGpuCreate();
    ASSERT_NE(gpu, nullptr);
  }
  // TearDown runs before the fixture's members are destroyed, so the GPU object goes while its
  // context is still there.
  void TearDown() override { SnesHdGpuDestroy(gpu); }
};

// ---- Frames ----

// A captured mode-7 frame of a scenario; with `perspective` the matrix
// changes line by line as an HDMA floor does, so sealing fits the runs.
Frame capture(const hd_test::Scenario& sc, bool perspective = false) {
  Scene s;
  s.bind(sc.extra, true);
  if (sc.extra) PpuSetExtraSpace(s.ppu, sc.extra);
  hd_test::random_mode7(s, 7);
  sc.setup(s);
  // The extra columns count on both sides, hence twice.
  SnesHdFrame* f = SnesHdFrameCreate(256 + 2 * sc.extra, 224);
  EXPECT_EQ(PpuSetHdFrameCapture(s.ppu, f), 1);
  for (int l = 0; l <= 224; ++l) {
    if (perspective && l >= 1) {
      int a = int(std::lround(256.0 * 64 / (l + 16)));
      s.reg16(0x1B, a);
      s.reg16(0x1E, a);
      s.reg16(0x1C, 0);
      s.reg16(0x1D, 0);
    }
    ppu_runLine(s.ppu, l);
  }
  // The PPU lets go of the frame before it is sealed and handed to the caller, who outlives this
  // scene.
  PpuSetHdFrameCapture(s.ppu, nullptr);
  EXPECT_EQ(SnesHdFrameSeal(f), 1);
  return Frame(f);
}

// A window of `src` (w x lines from column x0, line y0) as a frame of its
// own with the given sampling.
Frame crop(const SnesHdFrame* src, int x0, int y0, int w, int lines, int sampling) {
  Frame f(SnesHdFrameCreate(w, lines));
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), sampling), 1);
  // Line l of the crop is line y0 + l of the source, starting at column x0. Several callers pass a
  // temporary source that is gone once the crop is made, so the result has to stand without it.
  for (int l = 0; l < lines; ++l) EXPECT_EQ(SnesHdFrameCopyLine(f.get(), l, src, y0 + l, x0), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  return f;
}

// Fills the 32768 words of a mode-7 picture. In SNES mode-7 memory the high byte is the pixel, and
// colour 0 is transparent, so about a quarter of the words get a zero pixel: 0x3C7F has a high
// byte of 60, a multiple of 4, and becomes 0x007F, while 0x3D7F stays.
std::vector<uint16_t> random_picture(std::mt19937& rng) {
  std::vector<uint16_t> p(32768);
  for (auto& w : p) {
    w = uint16_t(rng());
    if ((w >> 8) % 4 == 0) w &= 0xFF;
  }
  return p;
}

SnesHdLine random_line(std::mt19937& rng, uint8_t kind) {
  SnesHdLine l;
  // Fields not set below, such as the tilemap, overlay and keep_native, stay zero unless the
  // caller fills them.
  std::memset(&l, 0, sizeof l);
  l.kind = kind;
  for (auto& c : l.palette) c = uint16_t(rng() & 0x7FFF);
  for (int i = 0; i < 1024; ++i) {
    l.native[i] = rng() & 0xFFFFFF;
    l.visibility[i] = uint8_t(rng() & 0x7F);
    bool sprite = rng() % 5 == 0;
    // About one column in five takes this branch. The top four bits come out as 2, 6, 10 or 14: a
    // draw of 3, an odd draw and a low byte of 0x21 give 0xE000 | 0x400 | 0x21 = 0xE421. The other
    // columns all get 0x500.
    l.object_code[i] = sprite ? uint16_t(((rng() % 4) * 4 + 2) << 12 | ((rng() & 1) ? 0x400 : 0x600) | (rng() & 0xFF))
                              : uint16_t(0x500);
    l.object_color[i] = uint16_t(rng() & 0x7FFF);
  }
  l.brightness = uint8_t(rng() % 16);
  l.cgwsel = uint8_t(rng() & 0xF3);
  l.cgadsub = uint8_t(rng());
  l.fixed_color = uint16_t(rng() & 0x7FFF);
  l.origin_x = -8;
  l.clip_left = -4;
  l.clip_right = 200;
  return l;
}

// Lines of kinds 2 and 3 with random transforms, replacement tilemaps with
// offsets, every screen-over mode, EXTBG and direct colour, overlay pixels of
// alpha 0, 255 and between, and a native line.
Frame built_frame(int sampling, unsigned seed) {
  // The seed fixes the random sequence, so the same seed at another sampling gives the same lines.
  std::mt19937 rng(seed);
  const int W = 48, L = 24;
  Frame f(SnesHdFrameCreate(W, L));
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), sampling), 1);
  std::vector<uint16_t> p0 = random_picture(rng), p1 = random_picture(rng);
  // The returned index matters: lines below select their picture by 0 or 1.
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), p0.data()), 0);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), p1.data()), 1);
  std::vector<uint8_t> cells(1024 * 512);
  for (auto& c : cells) c = uint8_t(rng());
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 16, 8), 0);
  // Starts 100 bytes into the same buffer, so the two tilemaps do not begin with the same cells.
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data() + 100, 256, 512), 1);
  for (int i = 0; i < L; ++i) {
    uint8_t kind = i == 5 ? kSnesHdNative : (i % 2 ? kSnesHdLinear : kSnesHdFixed);
    SnesHdLine l = random_line(rng, kind);
    l.picture = uint16_t(i % 2);
    l.m7sel = uint8_t((i % 3) << 6 | (i & 1 ? 0x80 : 0));  // 00, 40 (wraps), 80, C0
    l.mode_flags = uint8_t(i % 4);
    if (i % 3 == 1) {
      l.tilemap = uint16_t(1 + i % 2);
      l.tilemap_offset_x = int32_t(rng() % 4096) - 2048;
      // Takes any 32-bit value, negative ones included, whereas the x offset stays within -2048 to
      // 2047.
      l.tilemap_offset_y = int32_t(rng());
    }
    // Texels around and beyond the plane's edges at several densities.
    double sx = (double(rng() % 2048) - 1024) / 2, sy = (double(rng() % 2048) - 1024) / 2;
    // The origins span -300000 to 299999, and the steps above span -512 to 511.5 in halves, so
    // lines run in both directions.
    double ox = double(rng() % 600000) - 300000, oy = double(rng() % 600000) - 300000;
    if (kind == kSnesHdFixed) {
      l.fixed_x = int32_t(ox);
      l.fixed_y = int32_t(oy);
      // The cast cuts a half off towards zero, so 511.5 becomes 511; the linear branch keeps the
      // half.
      l.fixed_dx = int32_t(sx);
      l.fixed_dy = int32_t(sy);
      l.fixed_row_dx = int32_t(rng() % 1024) - 512;
      l.fixed_row_dy = int32_t(rng() % 1024) - 512;
    } else {
      // The order is x, y, x step, y step, for the base as for the slope. Both arrays are copied
      // bytewise, so it has to match the layout of the line's fields.
      const double base[4] = {ox, oy, sx, sy};
      const double slope[4] = {double(rng() % 4096) - 2048, double(rng() % 4096) - 2048, double(rng() % 64) - 32, 3};
      std::memcpy(l.affine_base, base, sizeof base);
      std::memcpy(l.affine_slope, slope, sizeof slope);
    }
    // Replaces the random visibility and the flags 7 % 4 = 3 set above, so this has to come after
    // them.
    if (i == 7) {  // index 0x85 under EXTBG on the main screen
      for (int x = 0; x < W; ++x) l.visibility[x] = 0x21;
      l.mode_flags = 2;
    }
    for (int x = 0; x < W; ++x) {
      uint32_t r = rng() % 6;
      // A sixth of the pixels are white with alpha 0, so a renderer that ignored alpha would show
      // them. A sixth are opaque, a sixth have alpha 0x80, and the rest are all zero.
      l.overlay[x] = r == 0 ? 0x00FFFFFFu : r == 1 ? (0xFF000000u | (rng() & 0xFFFFFF)) : r == 2 ? 0x80402010u : 0;
      l.keep_native[x] = rng() % 17 == 0;
    }
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), i, &l), 1) << i;
  }
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  return f;
}

// The seed is fixed, so every call gives the same 40 x 20 lines whatever the sampling.
Frame native_frame(int sampling) {
  std::mt19937 rng(99);
  Frame f(SnesHdFrameCreate(40, 20));
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), sampling), 1);
  for (int i = 0; i < 20; ++i) {
    SnesHdLine l = random_line(rng, kSnesHdNative);
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), i, &l), 1);
  }
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  return f;
}

TEST_F(HdGpu, FramesEqualTheReferenceAtEveryScaleAndSampling) {
  // Without affine support the camera frames below would be refused, as the 3.3 test shows, so
  // there is no point in going on.
  ASSERT_TRUE(SnesHdGpuSupportsAffine(gpu)) << "Mesa offers OpenGL 4.5";
  // Captured frames: a window of each (the full frames are drawn at scale 2).
  std::vector<std::pair<std::string, Frame>> captured;
  for (int i : {0, 2, 4, 5, 6, 7, 8, 9, 10, 11}) captured.emplace_back(hd_test::kScenarios[i].name, capture(hd_test::kScenarios[i]));
  captured.emplace_back("perspective floor", capture(hd_test::kScenarios[0], true));
  captured.emplace_back("widescreen", capture(hd_test::kScenarios[12]));
  // EXPECT lets every whole frame be tried and reported; the windows below use ASSERT and stop at
  // the first that differs.
  for (auto& [name, f] : captured) EXPECT_TRUE(gpu_equals_reference(gl, gpu, f.get(), 2, name + ", whole frame"));
  for (int s : {1, 2, 4})
    for (auto& [name, f] : captured) {
      // The perspective floor's window spans lines whose fit varies.
      Frame part = crop(f.get(), 100, name == "perspective floor" ? 150 : 40, 40, 20, s);
      for (int scale : {1, 2, 4, 8}) ASSERT_TRUE(gpu_equals_reference(gl, gpu, part.get(), scale, name));
    }
  for (int s : {1, 2, 4}) {
    Frame built = built_frame(s, 5);
    Frame native = native_frame(s);
    for (int scale : {1, 2, 4, 8}) {
      ASSERT_TRUE(gpu_equals_reference(gl, gpu, built.get(), scale, "kinds 2 and 3, tilemaps, screen-over modes"));
      ASSERT_TRUE(gpu_equals_reference(gl, gpu, native.get(), scale, "all native"));
    }
  }
}

TEST_F(HdGpu, AnAllNativeFrameIsTheNativePictureScaledByPointSampling) {
  Frame f = native_frame(1);
  SnesHdGpuOutput out{};
  // Scale 3 is not a power of two, unlike the scales tried above. 40 x 20 becomes 120 x 60, and
  // each native pixel must fill a 3 x 3 block, hence the divisions by 3 below.
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 3, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_EQ(out.width, 120u);
  ASSERT_EQ(out.height, 60u);
  EXPECT_EQ(out.visible_samples, 0);
  std::vector<uint32_t> px = gl.read(out.texture, 120, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x)
      ASSERT_EQ(px[size_t(y) * 120 + x], SnesHdFrameLine(f.get(), y / 3)->native[x / 3]) << x << "," << y;
}

TEST_F(HdGpu, VisibleSamplesAtAnOddViewSize) {
  Frame f = capture(hd_test::kScenarios[0], true);
  for (int s : {1, 2}) {
    Frame part = crop(f.get(), 60, 120, 64, 40, s);
    // The raster is 64 * 4 = 256 by 40 * 4 = 160, so neither side of the view is a whole multiple
    // of it and the choice of sample for each pixel is put to the test.
    const int vw = 301, vh = 187, scale = 4;
    SnesHdGpuOutput out{};
    ASSERT_TRUE(SnesHdGpuRender(gpu, part.get(), scale, vw, vh, true, 134217728, nullptr, 0, nullptr, 0, &out));
    ASSERT_EQ(out.width, uint32_t(vw));
    ASSERT_EQ(out.height, uint32_t(vh));
    EXPECT_EQ(out.visible_samples, 1);
    std::vector<uint32_t> px = gl.read(out.texture, vw, vh);
    int bad = 0;
    for (int y = 0; y < vh; ++y)
      for (int x = 0; x < vw; ++x) {
        // The raster position of the pixel's centre.
        uint32_t rx = uint32_t((2 * x + 1) * (64 * scale) / (2 * vw));
        // Doubling keeps the half of the centre in whole numbers. Row 0 gives 160 / 374 = 0, and
        // row 186 gives 373 * 160 / 374 = 159, the last raster row, so the result stays in range.
        uint32_t ry = uint32_t((2 * y + 1) * (40 * scale) / (2 * vh));
        uint32_t want = 0;
        // The reference is asked for a single sample, so the pitch is just the four bytes of one
        // pixel.
        ASSERT_EQ(SnesHdFrameRenderRegion(part.get(), scale, rx, ry, 1, 1, &want, 4), 1);
        if (px[size_t(y) * vw + x] != want && ++bad <= 5)
          ADD_FAILURE() << "sampling " << s << " pixel " << x << "," << y << ": " << std::hex << px[size_t(y) * vw + x]
                        << " want " << want;
      }
  }
}

// ---- GL state ----

struct Snapshot {
  GLint program, vao, active, viewport[4], scissor[4], align, row, unpack, draw_fbo;
  GLboolean mask[4], blend, depth, cull, scissor_test, srgb;
  GLint tex2d[9], arrays[9];
  // Compares raw bytes, padding included. The nine GLbooleans leave a gap before the next GLint,
  // so this only works because snapshot() zeroes the whole struct first.
  bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

Snapshot snapshot() {
  Snapshot s;
  std::memset(&s, 0, sizeof s);
  glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.align);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.row);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpack);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fbo);
  glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
  s.blend = glIsEnabled(GL_BLEND);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.cull = glIsEnabled(GL_CULL_FACE);
  s.scissor_test = glIsEnabled(GL_SCISSOR_TEST);
  s.srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  // Reading the bindings of units 0 to 8 means switching units. The active one is put back
  // afterwards, or taking a snapshot would itself change the state being compared.
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int u = 0; u < 9; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex2d[u]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s.arrays[u]);
  }
  glActiveTexture(GLenum(active));
  return s;
}

TEST_F(HdGpu, EveryEntryPointKeepsTheCallersGlState) {
  // A caller's state far from the defaults.
  GLuint tex[4], fbo, buffer, vao, prog = glCreateProgram();
  glGenTextures(4, tex);
  glGenFramebuffers(1, &fbo);
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vao);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  glBindTexture(GL_TEXTURE_2D_ARRAY, tex[1]);
  glActiveTexture(GL_TEXTURE8);
  glBindTexture(GL_TEXTURE_2D, tex[2]);
  // Has to come before the unpack buffer is bound: with a buffer bound, GL takes the null pointer
  // as an offset into that buffer instead of as no data.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Leaves unit 5 active, which has no texture bound, so a call that ends on another unit or
  // leaves a texture on this one shows up.
  glActiveTexture(GL_TEXTURE5);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[2], 0);
  // From here any upload from client memory has to unbind this buffer first and bind it again
  // afterwards.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  glBindVertexArray(vao);
  glViewport(3, 4, 50, 60);
  glScissor(1, 2, 30, 40);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glEnable(GL_CULL_FACE);
  // With the scissor, blending, culling and this mask on, a draw that relied on the defaults would
  // lose pixels or channels; the renderer has to set its own state and then put this back.
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);
  const Snapshot before = snapshot();

  Frame camera = crop(capture(hd_test::kScenarios[4]).get(), 0, 0, 32, 16, 2);
  Frame native = native_frame(1);
  SnesHdGpuOutput out{};
  SnesHdGpuStats stats{};
  uint32_t w, h;
  struct Step {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. Each returns true
    // when the call did what the step expects, so the two refusals are negated.
    bool (*run)(SnesHdGpu*, const SnesHdFrame*, const SnesHdFrame*, SnesHdGpuOutput*, SnesHdGpuStats*);
  } steps[] = {
      {"render", [](SnesHdGpu* g, const SnesHdFrame* c, const SnesHdFrame*, SnesHdGpuOutput* o, SnesHdGpuStats*) {
         return SnesHdGpuRender(g, c, 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, o);
       }},
      {"render, visible samples",
       [](SnesHdGpu* g, const SnesHdFrame* c, const SnesHdFrame*, SnesHdGpuOutput* o, SnesHdGpuStats*) {
         return SnesHdGpuRender(g, c, 4, 77, 33, true, 134217728, nullptr, 0, nullptr, 0, o);
       }},
      {"render refused", [](SnesHdGpu* g, const SnesHdFrame* c, const SnesHdFrame*, SnesHdGpuOutput* o, SnesHdGpuStats*) {
         // A budget of 3 bytes cannot hold even one 4-byte pixel. A refused call has to restore
         // the state as well.
         return !SnesHdGpuRender(g, c, 2, 0, 0, false, 3, nullptr, 0, nullptr, 0, o);
       }},
      {"render with a native pitch too small",
       [](SnesHdGpu* g, const SnesHdFrame*, const SnesHdFrame* n, SnesHdGpuOutput* o, SnesHdGpuStats*) {
         static uint32_t px[40 * 20];
         // A native row is 40 * 4 = 160 bytes, so a pitch of 8 has to be refused.
         return !SnesHdGpuRender(g, n, 2, 0, 0, false, 134217728, px, 8, nullptr, 0, o);
       }},
      {"draw layers", [](SnesHdGpu* g, const SnesHdFrame*, const SnesHdFrame* n, SnesHdGpuOutput*, SnesHdGpuStats*) {
         return SnesHdGpuDrawLayers(g, n, 1, 40, 20, nullptr, 0, nullptr, 0);
       }},
      {"statistics", [](SnesHdGpu* g, const SnesHdFrame*, const SnesHdFrame*, SnesHdGpuOutput*, SnesHdGpuStats* s) {
         return SnesHdGpuReadStats(g, true, s);
       }},
      {"reset", [](SnesHdGpu* g, const SnesHdFrame*, const SnesHdFrame*, SnesHdGpuOutput*, SnesHdGpuStats*) {
         SnesHdGpuReset(g);
         return true;
       }},
  };
  // The steps share one GPU object, so order counts: the statistics follow the draws and the reset
  // comes last. `before` is not taken again, so a state change left by one step also shows in
  // those after it.
  for (const Step& st : steps) {
    EXPECT_TRUE(st.run(gpu, camera.get(), native.get(), &out, &stats)) << st.what;
    EXPECT_TRUE(snapshot() == before) << "GL state changed by " << st.what;
  }
  EXPECT_TRUE(SnesHdGpuAdmit(gpu, 256, 224, 4, 134217728, &w, &h));
  // Made while the first object is alive, with the caller's unusual state still set. The snapshot
  // after it also covers the admission call above.
  SnesHdGpu* second = SnesHdGpuCreate();
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(snapshot() == before) << "GL state changed by creation";
  SnesHdGpuDestroy(second);
  EXPECT_TRUE(snapshot() == before) << "GL state changed by destruction";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteProgram(prog);
}

// ---- Uploads, statistics, admission ----

TEST_F(HdGpu, PicturesAreUploadedOnlyWhenTheirContentsOrIdentifiersChange) {
  Frame f = crop(capture(hd_test::kScenarios[0]).get(), 0, 0, 64, 32, 1);
  SnesHdGpuOutput out{};
  SnesHdGpuStats st{};
  // 32768 + 19456 + 2048 = 54272 bytes. A draw that also uploads the picture adds its 32768 words,
  // 65536 bytes, for 119808 in all.
  const uint64_t planes = 16ull * 64 * 32 + 608ull * 32 + 32ull * 64;  // scale 2
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &st));
  EXPECT_EQ(st.upload_bytes, planes + 65536) << "the first draw uploads the picture";
  EXPECT_EQ(st.frames, 1u);
  EXPECT_EQ(st.raster_width, 128u);
  EXPECT_EQ(st.target_height, 64u);
  EXPECT_EQ(st.resident_bytes % 65536, 0u);
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &st));
  // Shows that the figure belongs to the latest draw and is not a sum over both.
  EXPECT_EQ(st.upload_bytes, planes) << "a second draw uploads no picture";
  // Timer queries may not be available, so the timings are checked only where they are.
  if (st.timers_available) {
    EXPECT_GT(st.draw_ns, 0);
    EXPECT_GE(st.timed_frame, 1u);
  }
  // The same identifier with other contents, then the same contents under
  // another identifier (both edited in place, as nothing of ours would).
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(f.get(), &view));
  SnesHdPicture* pic = const_cast<SnesHdPicture*>(view.pictures[0]);
  // Flips one bit and leaves the hash alone, so a renderer that went by the hash only would draw
  // the old picture.
  pic->words[5] ^= 0x0100;
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &st));
  EXPECT_EQ(st.upload_bytes, planes + 65536) << "changed contents under the same identifier";
  // The opposite case: the words stay as they are and only the hash changes, which also has to
  // cause an upload.
  pic->hash ^= 1;
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &st));
  EXPECT_EQ(st.upload_bytes, planes + 65536) << "the same contents under a new identifier";
  // A reset forgets the uploaded picture, so an unchanged frame pays for it again.
  SnesHdGpuReset(gpu);
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &st));
  EXPECT_EQ(st.upload_bytes, planes + 65536) << "after a reset";
}

TEST_F(HdGpu, Admission) {
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(SnesHdGpuAdmit(gpu, 256, 224, 8, 134217728, &w, &h));
  EXPECT_EQ(w, 2048u);
  EXPECT_EQ(h, 1792u);
  // The cost is 4 bytes for each row times the width plus 4 * 257 = 1028: 4 * 1792 * 3076 =
  // 22048768, well within the budget, so the full scale is granted.
  EXPECT_LE(4ull * 1792 * (2048 + 1028), 134217728ull);
  GLint max = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  // The full raster would be 65536 x 32768. Halving reaches 8192 x 4096, which costs 201392128
  // bytes and is still too much, then 4096 x 2048, which costs 67141632 and fits.
  ASSERT_TRUE(SnesHdGpuAdmit(gpu, 1024, 512, 64, 134217728, &w, &h));
  EXPECT_LE(w, uint32_t(max));
  EXPECT_LE(4ull * h * (w + 4 * 1025), 134217728ull);
  // Cross-multiplied, so the 1024 to 512 ratio is checked without a rounding division.
  EXPECT_EQ(uint64_t(w) * 512, uint64_t(h) * 1024) << "both halved alike";
  // Doubling both sides has to break the texture limit or the budget; otherwise the size was
  // halved once too often.
  EXPECT_TRUE(2 * w > uint32_t(max) || 4ull * 2 * h * (2 * w + 4 * 1025) > 134217728ull) << "the largest that fits";
  // Each row breaks one limit: a width outside 1 to 1024, more than 512 lines, a scale outside 1
  // to 64, or a budget of 3 bytes.
  struct Bad {
    int width, lines, scale;
    uint64_t budget;
  } bad[] = {{0, 224, 1, 1 << 20}, {1025, 224, 1, 1 << 20}, {256, 513, 1, 1 << 20}, {256, 224, 65, 1 << 20},
             {256, 224, 0, 1 << 20}, {256, 224, 1, 3}};
  for (const Bad& b : bad) EXPECT_FALSE(SnesHdGpuAdmit(gpu, b.width, b.lines, b.scale, b.budget, &w, &h)) << b.width;
  // By the formula above, a single pixel of a 256-wide frame already costs 4 * 1 * (1 + 1028) =
  // 4116 bytes.
  EXPECT_FALSE(SnesHdGpuAdmit(gpu, 256, 224, 1, 100, &w, &h)) << "not even 1 x 1 fits";
  EXPECT_FALSE(SnesHdGpuAdmit(nullptr, 256, 224, 1, 1 << 20, &w, &h));
}

TEST(HdGpuOld, AnOpenGl33ContextDrawsNativeFramesOnly) {
  // The override is an environment variable of the whole process, so a process of its own keeps it
  // away from the other tests.
  ardenfall_test::in_fresh_process([] {
    // Set before open(), so that Mesa sees it when the context is created; the request for 4.5
    // then fails and the one for 3.3 is taken.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    GlContext gl;
    std::string error;
    ASSERT_TRUE(gl.open(&error)) << error;
    SnesHdGpu* gpu = SnesHdGpuCreate();
    ASSERT_NE(gpu, nullptr);
    EXPECT_FALSE(SnesHdGpuSupportsAffine(gpu));
    Frame camera = crop(capture(hd_test::kScenarios[0]).get(), 0, 0, 32, 16, 1);
    Frame native = native_frame(1);
    SnesHdGpuOutput out{};
    // The camera frame holds lines that need affine support, so it is refused whole, while the
    // native frame after it has to match the reference.
    EXPECT_FALSE(SnesHdGpuRender(gpu, camera.get(), 2, 0, 0, false, 134217728, nullptr, 0, nullptr, 0, &out));
    EXPECT_TRUE(gpu_equals_reference(gl, gpu, native.get(), 2, "all native on 3.3"));
    // There is no fixture here, so the object is destroyed by hand, before `gl` goes out of scope
    // and takes the context with it.
    SnesHdGpuDestroy(gpu);
  });
}

}  // namespace
