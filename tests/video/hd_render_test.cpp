// The HD frame reference renderer. Its outside truth is the PPU itself: at
// scale 2 with sampling 1, output pixel (2p + 1, 2L + 1) of a camera line
// samples the plane where the PPU did, so the recomposed colour must equal
// the PPU's own pixel, for scenes with sprites above and below the plane,
// windows, colour math, brightness, EXTBG, direct colour and overlay slots.
// (The PPU truncates its mode-7 products to multiples of 64 and the HD
// transform does not: the scenes use matrix elements that are multiples of
// 64, and constant matrices, so no line is fitted.) Then the renderer's own
// rules on frames built line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/video/hd_scenes.h"
#include "tests/video/ppu_scene.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"

using hd_test::kScenarios;
using hd_test::random_mode7;
using ppu_test::Scene;

namespace {

struct CaptureRun {
  SnesHdCapture* c = SnesHdCaptureCreate();
  ~CaptureRun() { SnesHdCaptureDestroy(c); }
};

// Renders the captured frame at scale 2 and compares its centre samples of
// camera lines (and every sample of native lines) with the PPU's pixels.
void expect_recomposed(Scene& s, const SnesHdFrame* f, const std::string& what) {
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(f, &view)) << what;
  const int w = int(view.width), lines = int(view.line_count);
  std::vector<uint32_t> hd(size_t(4) * w * lines);
  ASSERT_EQ(SnesHdFrameRenderRegion(f, 2, 0, 0, 2 * w, 2 * lines, hd.data(), uint64_t(8) * w), 1) << what;
  int bad = 0, camera = 0;
  for (int L = 0; L < lines && bad < 8; ++L) {
    const uint32_t* row = s.row(L + 1);
    bool cam = view.lines[L].kind == kSnesHdCamera;
    camera += cam;
    for (int p = 0; p < w; ++p) {
      for (int k = cam ? 1 : 0; k < 2; ++k)
        for (int i = cam ? 1 : 0; i < 2; ++i) {
          uint32_t got = hd[size_t(2 * L + k) * 2 * w + 2 * p + i], want = row[p] & 0xFFFFFF;
          if (got != want && ++bad <= 8)
            ADD_FAILURE() << what << ": line " << L + 1 << " (kind " << int(view.lines[L].kind) << ") pixel " << p
                          << " visibility " << int(view.lines[L].visibility[p]) << " object "
                          << view.lines[L].object_code[p] << ": " << std::hex << got << " want " << want;
        }
    }
  }
  EXPECT_GT(camera, 100) << what << ": the scene should be mostly camera lines";
  // Scale 1 is the native frame.
  std::vector<uint32_t> native(size_t(w) * lines);
  ASSERT_EQ(SnesHdFrameRenderRegion(f, 1, 0, 0, w, lines, native.data(), uint64_t(4) * w), 1);
  for (int L = 0; L < lines; ++L)
    ASSERT_EQ(std::memcmp(native.data() + size_t(L) * w, view.lines[L].native, size_t(w) * 4), 0) << what << " " << L;
}

TEST(HdReference, CentreSamplesAtScaleTwoRecomposeThePpuPixels) {
  for (const hd_test::Scenario& sc : kScenarios) {
    Scene s;
    s.bind(sc.extra, true);
    if (sc.extra) PpuSetExtraSpace(s.ppu, sc.extra);
    random_mode7(s, 11);
    sc.setup(s);
    if (testing::Test::HasFatalFailure()) return;
    CaptureRun cap;
    ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
    s.run(224);
    const SnesHdFrame* f = SnesHdCaptureFrame(cap.c);
    ASSERT_NE(f, nullptr) << sc.name;
    expect_recomposed(s, f, sc.name);
  }
}

TEST(HdReference, OverlayLinesAreNative) {
  Scene s;
  random_mode7(s, 3);
  kScenarios[11].setup(s);
  CaptureRun cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  s.run(224);
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &view));
  for (int L = 0; L < 224; ++L) EXPECT_EQ(view.lines[L].kind, L >= 50 && L < 70 ? kSnesHdNative : kSnesHdCamera) << L;
}

// ---- Frames built line by line ----

struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using Frame = std::unique_ptr<SnesHdFrame, FrameDeleter>;

// A picture whose texel (x, y) has colour index 1 + (x & 7) + 8 * (y & 7)
// in tile 1, which fills the map; tile 0's pixels are all 100.
std::vector<uint16_t> checker_picture() {
  std::vector<uint16_t> v(32768, 0);
  for (int i = 0; i < 16384; ++i) v[i] = 1;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      v[64 + r * 8 + c] |= uint16_t((1 + c + 8 * r) << 8);
      v[r * 8 + c] |= uint16_t(100 << 8);
    }
  return v;
}

std::unique_ptr<SnesHdLine> blank_line(uint8_t kind) {
  std::unique_ptr<SnesHdLine> l(new SnesHdLine());
  std::memset(l.get(), 0, sizeof(SnesHdLine));
  l->kind = kind;
  l->brightness = 15;
  l->clip_left = -1000;
  l->clip_right = 1000;
  for (int i = 0; i < 256; ++i) l->palette[i] = uint16_t(i);  // red = i & 31
  for (int i = 0; i < 1024; ++i) l->visibility[i] = 1, l->object_code[i] = 0x500;
  return l;
}

// Colour of palette entry i at full brightness.
uint32_t pal(int i) {
  auto e = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
  return e(i & 31) << 16 | e((i >> 5) & 31) << 8 | e((i >> 10) & 31);
}

Frame one_line_frame(const SnesHdLine& l, int width = 16, int sampling = 1) {
  Frame f(SnesHdFrameCreate(width, 1));
  std::vector<uint16_t> p = checker_picture();
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), sampling), 1);
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), 0, &l), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  return f;
}

TEST(HdReference, ScreenOverModes) {
  // Kind 2 at one texel per pixel starting 4 texels left of the plane.
  auto l = blank_line(kSnesHdFixed);
  l->fixed_x = -4 * 256;
  l->fixed_y = 9 * 256;
  l->fixed_dx = 256;
  l->object_code[1] = 0xE460;  // a priority-3 sprite over the plane at pixel 1
  l->object_color[1] = 0x1F;
  l->visibility[1] = 5;
  std::vector<uint8_t> cells(4, 1);
  struct Case {
    uint8_t m7sel;
    bool tilemap;
    uint32_t want0, want1, want4;
  } cases[] = {
      // Wrap: texel -4 is texel 1020 (& 7 = 4); pixel 4 is texel 0.
      {0x00, false, pal(1 + 4 + 8), 0xFFFFFF & pal(31), pal(1 + 0 + 8)},
      // Transparent: the backdrop (palette 0) or the sprite shows.
      {0x80, false, pal(0), pal(31), pal(1 + 8)},
      // Tile 0 outside, also with a replacement tilemap whose cells say tile 1.
      {0xC0, false, pal(100), pal(31), pal(1 + 8)},
      {0xC0, true, pal(100), pal(31), pal(1 + 8)},
  };
  for (const Case& c : cases) {
    l->m7sel = c.m7sel;
    Frame f(SnesHdFrameCreate(16, 1));
    std::vector<uint16_t> p = checker_picture();
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
    l->tilemap = 0;
    if (c.tilemap) {
      ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 2, 2), 0);
      l->tilemap = 1;
    }
    ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 1);
    ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
    uint32_t px[32];
    ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), 2, 0, 0, 16, 1, px, sizeof px), 1);
    EXPECT_EQ(px[0], c.want0) << int(c.m7sel) << " tilemap " << c.tilemap;
    EXPECT_EQ(px[2], c.want1) << int(c.m7sel);
    EXPECT_EQ(px[8], c.want4) << int(c.m7sel);
  }
}

TEST(HdReference, ReplacementTilemapsAndOffsets) {
  // Kind 2 at one texel per pixel on texel row 3; tile 2's row 3 is all 200.
  auto l = blank_line(kSnesHdFixed);
  l->fixed_dx = 256;
  l->fixed_y = 3 * 256;
  std::vector<uint16_t> p = checker_picture();
  for (int i = 0; i < 8; ++i) p[2 * 64 + 3 * 8 + i] = uint16_t(200 << 8);
  std::vector<uint8_t> cells = {1, 2, 2, 1};  // 2 x 2: row 0 is tiles 1, 2
  Frame f(SnesHdFrameCreate(16, 1));
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 2, 2), 0);
  l->tilemap = 1;
  l->tilemap_offset_x = -8;  // texel x looks up cell column ((x - 8) >> 3) & 1, as unsigned
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
  uint32_t px[32];
  ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), 2, 0, 1, 32, 1, px, sizeof px), 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px[2 * x + 1], pal(200)) << "texel " << x << ": cell column 1, tile 2";
  for (int x = 8; x < 16; ++x) EXPECT_EQ(px[2 * x + 1], pal(1 + (x & 7) + 8 * 3)) << "texel " << x << ": tile 1";
}

TEST(HdReference, KeepNativeAndScaleOneShowNative) {
  auto l = blank_line(kSnesHdFixed);
  l->fixed_dx = 256;
  for (int i = 0; i < 16; ++i) l->native[i] = 0xABC000u + uint32_t(i);
  l->keep_native[3] = 1;
  Frame f = one_line_frame(*l);
  uint32_t px[64];
  for (int scale : {1, 2, 4}) {
    ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), scale, 0, 0, 16 * scale, 1, px, sizeof px), 1);
    for (int i = 0; i < scale; ++i) EXPECT_EQ(px[3 * scale + i], 0xABC003u) << scale;
    if (scale == 1)
      for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], 0xABC000u + uint32_t(i));
    else
      EXPECT_NE(px[0], 0xABC000u);
  }
}

TEST(HdReference, SamplingAveragesWithRounding) {
  // Kind 3 with two texels per pixel and one texel row per half line: with
  // sampling 2 the four samples of output pixel 0 at scale 1 are texels
  // (0, 0), (1, 0), (0, 1) and (1, 1), indices 1, 2, 9 and 10, whose
  // palette entries are red 1, 1, 1 and 2 (8-bit 8, 8, 8, 16):
  // (40 + 2) / 4 = 10.
  auto l = blank_line(kSnesHdLinear);
  const double base[4] = {0, 0, 512, 0}, slope[4] = {0, 512, 0, 0};
  std::memcpy(l->affine_base, base, sizeof base);
  std::memcpy(l->affine_slope, slope, sizeof slope);
  l->palette[1] = 1, l->palette[2] = 1, l->palette[9] = 1, l->palette[10] = 2;
  Frame f = one_line_frame(*l, 16, 2);
  uint32_t px[1];
  ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), 1, 0, 0, 1, 1, px, sizeof px), 1);
  EXPECT_EQ(px[0], uint32_t(10) << 16);
}

TEST(HdReference, OverlayIsPremultipliedAndAlphaZeroLeavesTheColour) {
  auto l = blank_line(kSnesHdFixed);
  l->fixed_dx = 256;
  l->fixed_y = 256;
  l->overlay[0] = 0x00FFFFFFu;  // alpha 0, colour bytes set
  l->overlay[1] = 0xFF102030u;
  l->overlay[2] = 0x80400000u;
  Frame f = one_line_frame(*l);
  uint32_t px[8];
  ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), 2, 0, 1, 8, 1, px, sizeof px), 1);
  EXPECT_EQ(px[0], pal(9));
  EXPECT_EQ(px[2], 0x102030u);
  uint32_t base = pal(11);
  uint32_t r = ((base >> 16) * 127 + 0x40 * 255 + 127) / 255, g = (((base >> 8) & 255) * 127 + 127) / 255,
           b = ((base & 255) * 127 + 127) / 255;
  EXPECT_EQ(px[4], r << 16 | g << 8 | b);
}

TEST(HdReference, ColumnsOutsideTheClipAreBlack) {
  auto l = blank_line(kSnesHdFixed);
  l->fixed_dx = 256;
  l->origin_x = -4;
  l->clip_left = -2;
  l->clip_right = 8;
  l->overlay[0] = 0xFFFFFFFFu;
  Frame f = one_line_frame(*l);
  uint32_t px[32];
  ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), 2, 0, 0, 32, 1, px, sizeof px), 1);
  EXPECT_EQ(px[0], 0u) << "black, the overlay too";
  EXPECT_EQ(px[3], 0u);
  EXPECT_NE(px[4], 0u);
  EXPECT_NE(px[23], 0u);
  EXPECT_EQ(px[24], 0u);
}

TEST(HdReference, RegionRefusals) {
  auto l = blank_line(kSnesHdNative);
  Frame f = one_line_frame(*l, 16);
  std::vector<uint32_t> px(64 * 64);
  struct Case {
    int scale;
    uint32_t x, y, w, h;
    uint64_t pitch;
    bool ok;
  } cases[] = {
      {2, 0, 0, 32, 2, 128, true},   {2, 1, 0, 31, 2, 128, true},  {2, 1, 0, 32, 2, 128, false},
      {2, 0, 1, 32, 1, 128, true},   {2, 0, 1, 32, 2, 128, false}, {2, 0, 0, 32, 2, 124, false},
      {0, 0, 0, 1, 1, 4, false},     {65, 0, 0, 1, 1, 4, false},   {2, 0, 0, 0, 1, 4, false},
      {2, 33, 0, 1, 1, 4, false},    {64, 0, 0, 1, 1, 4, true},    {2, 0, 0, 1, 2, UINT64_MAX / 2 + 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnesHdFrameRenderRegion(f.get(), c.scale, c.x, c.y, c.w, c.h, px.data(), c.pitch), c.ok ? 1 : 0)
        << c.scale << " " << c.x << "," << c.y << " " << c.w << "x" << c.h << " pitch " << c.pitch;
  EXPECT_EQ(SnesHdFrameRenderRegion(f.get(), 1, 0, 0, 1, 1, nullptr, 4), 0);
  Frame open(SnesHdFrameCreate(16, 1));
  EXPECT_EQ(SnesHdFrameRenderRegion(open.get(), 1, 0, 0, 1, 1, px.data(), 4), 0) << "unsealed";
}

TEST(HdReference, FixedPointTexelsUse64BitArithmetic) {
  // A kind-2 line whose step is 2^22 (1/256 texel) per pixel: its positions
  // fit 32 bits, but scale x position does not.
  auto l = blank_line(kSnesHdFixed);
  l->fixed_dx = 1 << 22;
  l->fixed_x = 1000;
  l->fixed_row_dx = -777777;
  Frame f = one_line_frame(*l, 256);
  for (int scale : {16, 64}) {
    std::vector<uint32_t> px(size_t(scale) * 256);
    ASSERT_EQ(SnesHdFrameRenderRegion(f.get(), scale, 0, uint32_t(scale - 1), uint32_t(256 * scale), 1, px.data(),
                                      px.size() * 4),
              1);
    for (int p : {3, 200, 255})
      for (int i : {0, scale - 1}) {
        // floor((k (h d + x0) + i d + (k - 1) e) / (256 k)) wrapped into the plane.
        __int128 k = scale, n = k * (__int128(p) * (1 << 22) + 1000) + __int128(i) * (1 << 22) + (k - 1) * -777777;
        __int128 den = 256 * k;
        __int128 X = n / den - ((n % den != 0) && (n < 0) ? 1 : 0);
        int x = int(X & 1023);
        EXPECT_EQ(px[size_t(p) * scale + i], pal(1 + (x & 7))) << "scale " << scale << " pixel " << p << " sample " << i;
      }
  }
}

}  // namespace
