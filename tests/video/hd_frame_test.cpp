// The HD frame model: limits, picture and tilemap deduplication, line
// validation, sealing with the reciprocal fit, sub-line transforms against
// the SNES mode-7 formula, copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "video/hd_jobs.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a refused creation can be held in a Frame
// and tested against nullptr.
struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using Frame = std::unique_ptr<SnesHdFrame, FrameDeleter>;

Frame make(int w, int lines) { return Frame(SnesHdFrameCreate(w, lines)); }

// One whole VRAM image, 32768 words or 64 KB. The seed is added to each word, so images of
// different seeds differ everywhere, while the same seed gives equal content at another address.
std::vector<uint16_t> picture(uint16_t seed) {
  std::vector<uint16_t> v(32768);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 2654435761u + seed);
  return v;
}

// Everything but the kind is zero. For the indices that means picture 0, the first one, and no
// tilemap: tilemap counts from 1, so a line using the first tilemap holds 1.
std::unique_ptr<SnesHdLine> line_of(uint8_t kind) {
  std::unique_ptr<SnesHdLine> l(new SnesHdLine());
  std::memset(l.get(), 0, sizeof(SnesHdLine));
  l->kind = kind;
  return l;
}

// A camera line of the given matrix; the other registers fixed.
std::unique_ptr<SnesHdLine> camera_line(int screen_line, double a, double b, double c, double d, double mx = 0) {
  auto l = line_of(kSnesHdCamera);
  const double cam[8] = {a, b, c, d, mx, 0, 0, 0};
  std::memcpy(l->camera, cam, sizeof cam);
  l->screen_line = uint16_t(screen_line);
  return l;
}

// A sealed-ready frame of native lines.
void fill_native(SnesHdFrame* f, int lines) {
  auto l = line_of(kSnesHdNative);
  for (int i = 0; i < lines; ++i) ASSERT_EQ(SnesHdFrameSetLine(f, i, l.get()), 1);
}

TEST(HdFrameModel, CreationLimits) {
  // Width runs from 1 to 1024 and lines from 1 to 512; the table has both ends and the values just
  // outside them.
  struct Case {
    int w, lines;
    bool ok;
  } cases[] = {{1025, 1, false}, {1, 513, false}, {0, 1, false}, {1, 0, false}, {-5, 10, false},
               {1024, 512, true}, {1, 1, true},   {256, 224, true}};
  for (const Case& c : cases) {
    Frame f = make(c.w, c.lines);
    EXPECT_EQ(f != nullptr, c.ok) << c.w << "x" << c.lines;
  }
  Frame f = make(8, 2);
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), 0), 0);
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), 5), 0);
  EXPECT_EQ(SnesHdFrameSetSampling(f.get(), 4), 1);
}

TEST(HdFrameModel, PicturesAreDeduplicatedAndTheFiveHundredThirteenthOverflows) {
  Frame f = make(8, 1);
  std::vector<uint16_t> a = picture(1), b = picture(2);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), a.data()), 0);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), a.data()), 0);
  EXPECT_EQ(SnesHdFramePictureCount(f.get()), 1);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), b.data()), 1);
  // Images 2 to 511 differ from one another in word 0. For i = 2 word 0 keeps its value, and the
  // change of word 1 from 0x79B3 to 0 makes the image new.
  for (int i = 2; i < 512; ++i) {
    b[0] = uint16_t(i);
    b[1] = uint16_t(i >> 16);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), b.data()), i);
  }
  // A held picture is still found when the table is full.
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), a.data()), 0);
  // A new image with all 512 slots taken returns -1 and marks the frame as overflowed; setting a
  // line, sealing and viewing are then refused.
  b[0] = 0xFFFF;
  b[1] = 0xFFFF;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), b.data()), -1);
  EXPECT_TRUE(SnesHdFrameOverflowed(f.get()));
  fill_native(f.get(), 0);
  auto l = line_of(kSnesHdNative);
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 0) << "an overflowed frame takes no lines";
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0);
  SnesHdView view;
  EXPECT_FALSE(SnesHdFrameView(f.get(), &view));
}

TEST(HdFrameModel, SameContentUnderAHashCollisionIsStillCompared) {
  // Two images whose FNV-1a hashes are equal only if the hash were weak: the
  // comparison of contents decides, so distinct images get distinct indices.
  Frame f = make(8, 1);
  std::vector<uint16_t> a = picture(7), b = a;
  // One bit in the last word differs, so a comparison that stopped early would merge the two
  // images.
  b[32767] ^= 1;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), a.data()), 0);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), b.data()), 1);
}

TEST(HdFrameModel, TilemapLimits) {
  Frame f = make(8, 1);
  std::vector<uint8_t> cells(1024 * 512, 3);
  // want is the index returned. The refused sizes take no slot, so the two good ones get 0 and 1.
  // 48 is inside the limits but not a power of two.
  struct Case {
    int w, h, want;
  } cases[] = {{48, 16, -1}, {16, 48, -1}, {2048, 1, -1}, {1, 1024, -1}, {0, 1, -1}, {1024, 512, 0}, {1, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), c.w, c.h), c.want) << c.w << "x" << c.h;
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 1024, 512), 0) << "same tilemap, same index";
  // Changing one cell makes each map new; with the two above, these fill the 16 slots.
  for (int i = 2; i < 16; ++i) {
    cells[0] = uint8_t(i);
    ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 4, 4), i);
  }
  cells[0] = 200;
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 4, 4), -1) << "the 17th";
  // A full tilemap table only refuses the new map. It does not spoil the frame as a 513th picture
  // does.
  EXPECT_FALSE(SnesHdFrameOverflowed(f.get()));
  EXPECT_EQ(SnesHdFrameTilemapCount(f.get()), 16);
}

TEST(HdFrameModel, LineValidation) {
  Frame f = make(256, 2);
  std::vector<uint16_t> p = picture(3);
  // One picture makes index 0 valid and 1 the first index out of range; no tilemap is added, so
  // tilemap 1 is out of range as well.
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  struct Case {
    const char* what;
    void (*edit)(SnesHdLine*);
    bool ok;
  } cases[] = {
      {"native", [](SnesHdLine* l) { l->kind = 1; }, true},
      {"kind 0", [](SnesHdLine* l) { l->kind = 0; }, false},
      {"kind 5", [](SnesHdLine* l) { l->kind = 5; }, false},
      {"brightness 16", [](SnesHdLine* l) { l->kind = 1, l->brightness = 16; }, false},
      {"tilemap beyond the table", [](SnesHdLine* l) { l->kind = 1, l->tilemap = 1; }, false},
      {"picture beyond the table", [](SnesHdLine* l) { l->kind = 2, l->picture = 1; }, false},
      {"native ignores the picture", [](SnesHdLine* l) { l->kind = 1, l->picture = 9; }, true},
      {"fixed point", [](SnesHdLine* l) { l->kind = 2, l->fixed_dx = 256; }, true},
      // 256 pixels of 2^24 (1/256 texel) reach 2^32 at the line's end.
      {"fixed point past 32 bits", [](SnesHdLine* l) { l->kind = 2, l->fixed_dx = 1 << 24; }, false},
      {"fixed point past 32 bits left", [](SnesHdLine* l) { l->kind = 2, l->origin_x = -200, l->fixed_dy = -(1 << 24); }, false},
      {"linear", [](SnesHdLine* l) { l->kind = 3, l->affine_base[2] = 256; }, true},
      {"linear at the limit", [](SnesHdLine* l) { l->kind = 3, l->affine_base[2] = 1e6; }, true},
      {"linear NaN", [](SnesHdLine* l) { l->kind = 3, l->affine_slope[1] = NAN; }, false},
      {"linear too far", [](SnesHdLine* l) { l->kind = 3, l->affine_base[2] = 1.001e6; }, false},
      {"linear too far at position 1", [](SnesHdLine* l) { l->kind = 3, l->affine_slope[0] = 3e8; }, false},
      {"camera", [](SnesHdLine* l) { l->kind = 4, l->camera[0] = 32768, l->screen_line = 512; }, true},
      {"camera register too large", [](SnesHdLine* l) { l->kind = 4, l->camera[6] = -32769; }, false},
      {"camera infinite", [](SnesHdLine* l) { l->kind = 4, l->camera[3] = INFINITY; }, false},
      {"camera line 513", [](SnesHdLine* l) { l->kind = 4, l->screen_line = 513; }, false},
  };
  for (const Case& c : cases) {
    auto l = line_of(0);
    c.edit(l.get());
    // A nonzero fit_mask from the caller must not reach the stored line, because the fit is made
    // when the frame is sealed.
    l->fit_mask = 5;
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), 1, l.get()), c.ok ? 1 : 0) << c.what;
    if (c.ok) {
      EXPECT_EQ(SnesHdFrameLine(f.get(), 1)->fit_mask, 0) << c.what;
    }
  }
  auto l = line_of(1);
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), 2, l.get()), 0) << "index past the lines";
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), -1, l.get()), 0);
}

TEST(HdFrameModel, SealingAFrameWithAnUnsetLineLeavesItOpen) {
  Frame f = make(16, 3);
  auto l = line_of(kSnesHdNative);
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 1);
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 2, l.get()), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0);
  EXPECT_FALSE(SnesHdFrameSealed(f.get()));
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 1, l.get()), 1) << "still open";
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0) << "sealed once";
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), 1, l.get()), 0) << "read-only once sealed";
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(f.get(), &view));
  EXPECT_EQ(view.width, 16u);
  EXPECT_EQ(view.line_count, 3u);
  EXPECT_EQ(view.sampling, 1u);
}

// Lines 60..200 of a perspective floor: M7A = round(4096 / (line - 40)).
Frame perspective_frame(int first, int last, double (*a_of)(int)) {
  // Camera lines from first to last inclusive get A = D = a_of(line) and B = C = 0; the rest are
  // native. The helper returns a value, so it uses EXPECT, since ASSERT needs a void function.
  Frame f = make(256, 224);
  std::vector<uint16_t> p = picture(5);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  for (int i = 0; i < 224; ++i) {
    int line = i + 1;
    std::unique_ptr<SnesHdLine> l;
    if (line >= first && line <= last) {
      double a = a_of(line);
      l = camera_line(line, a, 0, 0, a);
    } else {
      l = line_of(kSnesHdNative);
    }
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), i, l.get()), 1) << line;
  }
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  return f;
}

double perspective(int line) { return std::round(4096.0 / (line - 40)); }

TEST(HdFrameModel, APerspectiveRunGetsTheTwoPointFitOnAllItsLines) {
  Frame f = perspective_frame(60, 200, perspective);
  // The run is 141 lines: an eighth (17) is trimmed at each end, so the two
  // points are lines 77 and 183.
  double slope = (1 / perspective(183) - 1 / perspective(77)) / (183 - 77);
  double intercept = 1 / perspective(77) - 77 * slope;
  for (int line = 60; line <= 200; ++line) {
    const SnesHdLine* l = SnesHdFrameLine(f.get(), line - 1);
    ASSERT_EQ(l->fit_mask, 0x9) << line << ": A and D vary, B and C are constant";
    EXPECT_DOUBLE_EQ(l->fit_slope[0], slope) << line;
    EXPECT_DOUBLE_EQ(l->fit_intercept[0], intercept) << line;
    EXPECT_EQ(l->fit_slope[1], 0);
    // The fitted matrix at the line's centre stays within the fit's bound.
    double out[4];
    ASSERT_EQ(SnesHdFrameTransform(f.get(), line - 1, out, 0.5), 1);
    EXPECT_NEAR(out[2], perspective(line), std::fmax(0.025 * perspective(line), 2.0)) << line;
  }
  EXPECT_EQ(SnesHdFrameLine(f.get(), 58)->fit_mask, 0) << "native line 59";
}

double sign_change(int line) { return 40.0 - (line - 60); }  // 40 .. -100

TEST(HdFrameModel, ARunWhoseMatrixChangesSignGetsNoFit) {
  Frame f = perspective_frame(60, 200, sign_change);
  for (int line = 60; line <= 200; ++line) ASSERT_EQ(SnesHdFrameLine(f.get(), line - 1)->fit_mask, 0) << line;
}

TEST(HdFrameModel, RunsOfFiveAreFittedAndRunsOfThreeAreNot) {
  struct Case {
    int length;
    bool fitted;
  } cases[] = {{3, false}, {4, true}, {5, true}, {31, true}};
  for (const Case& c : cases) {
    Frame f = make(64, c.length + 2);
    std::vector<uint16_t> p = picture(1);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
    // A different M7X on the lines around the run keeps them out of it.
    for (int i = 0; i < c.length + 2; ++i) {
      int line = 100 + i;
      // The run is entries 1 to length, with one extra line before and after it. Only A varies, D
      // staying at 256, so a fitted line has just bit 0 set.
      bool in = i >= 1 && i <= c.length;
      auto l = camera_line(line, perspective(line), 0, 0, 256, in ? 0 : 8 * i + 1);
      ASSERT_EQ(SnesHdFrameSetLine(f.get(), i, l.get()), 1);
    }
    ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
    for (int i = 1; i <= c.length; ++i)
      EXPECT_EQ(SnesHdFrameLine(f.get(), i)->fit_mask, c.fitted ? 1 : 0) << "run of " << c.length << " line " << i;
    EXPECT_EQ(SnesHdFrameLine(f.get(), 0)->fit_mask, 0);
  }
}

TEST(HdFrameModel, TransformPositionsAndNeighbours) {
  Frame f = make(32, 3);
  std::vector<uint16_t> p = picture(1);
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  // Three lines of one camera whose matrix is constant except line 2's A:
  // too short a run to fit, so sub-lines interpolate toward the neighbour.
  double as[3] = {256, 320, 256};
  for (int i = 0; i < 3; ++i) {
    auto l = camera_line(10 + i, as[i], 0, 0, 256);
    ASSERT_EQ(SnesHdFrameSetLine(f.get(), i, l.get()), 1);
  }
  double out[4];
  EXPECT_EQ(SnesHdFrameTransform(f.get(), 1, out, 0.5), 0) << "not sealed";
  ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
  // Positions run from 0, included, to 1, excluded: 1.0 would be the top edge of the next line.
  // NaN must be refused too, though it fails every ordering comparison.
  for (double bad : {1.0, -0.25, double(NAN), double(INFINITY)}) EXPECT_EQ(SnesHdFrameTransform(f.get(), 1, out, bad), 0) << bad;
  EXPECT_EQ(SnesHdFrameTransform(f.get(), 3, out, 0.5), 0);
  EXPECT_EQ(SnesHdFrameTransform(f.get(), 1, nullptr, 0.5), 0);
  ASSERT_EQ(SnesHdFrameTransform(f.get(), 1, out, 0.5), 1);
  EXPECT_EQ(out[2], 320) << "the line's own matrix at its centre";
  // The centre is 0.5, so 0.0 lies half a line up: 320 + 0.5 x (256 - 320) = 288.
  ASSERT_EQ(SnesHdFrameTransform(f.get(), 1, out, 0.0), 1);
  EXPECT_EQ(out[2], 288) << "halfway toward the line above at the top edge";
  ASSERT_EQ(SnesHdFrameTransform(f.get(), 1, out, 0.75), 1);
  EXPECT_EQ(out[2], 304);
  // Without a line above, the first line keeps its own 256; continuing the slope it has toward the
  // next line would have given 224.
  ASSERT_EQ(SnesHdFrameTransform(f.get(), 0, out, 0.0), 1);
  EXPECT_EQ(out[2], 256) << "no neighbour above the first line";
}

// The SNES mode-7 formula (without the hardware's truncation of products) in
// 1/256 texel at screen column x of screen line y.
void ppu_formula(const double* cam, int m7sel, int y, int x, double* X, double* Y) {
  // The difference keeps its low 10 bits and takes its sign from bit 13. With the registers of the
  // test below, -1500 - 131 = -1631 becomes -607 and 4000 + 240 = 4240 becomes 144.
  auto clip = [](int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); };
  int h = clip(int(cam[6]) - int(cam[4])), v = clip(int(cam[7]) - int(cam[5]));
  int line = (m7sel & 2) ? 255 - y : y;
  int xp = (m7sel & 1) ? 255 - x : x;
  *X = 256 * cam[4] + cam[0] * h + cam[1] * (v + line) + cam[0] * xp;
  *Y = 256 * cam[5] + cam[2] * h + cam[3] * (v + line) + cam[2] * xp;
}

TEST(HdFrameModel, TransformAtTheLineCentreIsTheSnesFormulaUnderEveryFlip) {
  const double cam[8] = {300, -77, 45, 190, 131, -240, -1500, 4000};
  for (int m7sel : {0, 1, 2, 3}) {
    // A single line has no neighbours and is too short a run to fit, so the transform uses the
    // registers as given.
    Frame f = make(256, 1);
    std::vector<uint16_t> p = picture(1);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
    auto l = line_of(kSnesHdCamera);
    std::memcpy(l->camera, cam, sizeof cam);
    l->screen_line = 77;
    l->m7sel = uint8_t(m7sel);
    ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 1);
    ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
    double t[4];
    ASSERT_EQ(SnesHdFrameTransform(f.get(), 0, t, 0.5), 1);
    // Without flips, X at column 0 is 256 x 131 + 300 x -607 - 77 x 221 = -165581, and t[0] is
    // half a step less, -165731, since it belongs to the line's left edge.
    for (int x : {0, 1, 100, 255}) {
      double X, Y;
      ppu_formula(cam, m7sel, 77, x, &X, &Y);
      // Pixel x's centre lies at continuous x + 0.5.
      EXPECT_DOUBLE_EQ(t[0] + (x + 0.5) * t[2], X) << "m7sel " << m7sel << " x " << x;
      EXPECT_DOUBLE_EQ(t[1] + (x + 0.5) * t[3], Y) << "m7sel " << m7sel << " x " << x;
    }
  }
}

TEST(HdFrameModel, KindThreeTransformsAreLinearInThePosition) {
  Frame f = make(16, 1);
  std::vector<uint16_t> p = picture(1);
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  auto l = line_of(kSnesHdLinear);
  const double base[4] = {100, 200, 256, -3}, slope[4] = {512, -256, 8, 4};
  std::memcpy(l->affine_base, base, sizeof base);
  std::memcpy(l->affine_slope, slope, sizeof slope);
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, l.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(f.get()), 1);
  double out[4];
  // At 0.25 this is 228, 136, 258 and -2: all four numbers move with the position, the step per
  // pixel included.
  ASSERT_EQ(SnesHdFrameTransform(f.get(), 0, out, 0.25), 1);
  for (int n = 0; n < 4; ++n) EXPECT_DOUBLE_EQ(out[n], base[n] + 0.25 * slope[n]);
}

TEST(HdFrameModel, AFailedCopyWritesNoLine) {
  // The source line uses a replacement tilemap; the destination's tilemap
  // table is full, so the copy is refused after its picture was added.
  Frame src = make(8, 1);
  std::vector<uint16_t> p = picture(1);
  std::vector<uint8_t> cells(16, 0);
  ASSERT_EQ(SnesHdFrameAddPicture(src.get(), p.data()), 0);
  ASSERT_EQ(SnesHdFrameAddTilemap(src.get(), cells.data(), 4, 4), 0);
  auto l = line_of(kSnesHdFixed);
  l->tilemap = 1;
  ASSERT_EQ(SnesHdFrameSetLine(src.get(), 0, l.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(src.get()), 1);

  Frame dst = make(8, 1);
  // First cells 1 to 16 differ from the source's all-zero map, so the copy finds no equal map to
  // reuse and no free slot.
  for (int i = 0; i < 16; ++i) {
    cells[0] = uint8_t(i + 1);
    ASSERT_EQ(SnesHdFrameAddTilemap(dst.get(), cells.data(), 4, 4), i);
  }
  EXPECT_EQ(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 0), 0);
  EXPECT_EQ(SnesHdFrameLine(dst.get(), 0)->kind, kSnesHdUnset) << "no half-copied line";
  EXPECT_EQ(SnesHdFrameSeal(dst.get()), 0) << "the line is still unset";
  // The refused copy leaves dst usable: a line set now still completes it.
  fill_native(dst.get(), 1);
  EXPECT_EQ(SnesHdFrameSeal(dst.get()), 1);
}

TEST(HdFrameModel, CopiesRemapPicturesAndTilemapsAndShiftWindows) {
  Frame src = make(16, 2);
  std::vector<uint16_t> p1 = picture(1), p2 = picture(2);
  std::vector<uint8_t> cells(64, 9);
  ASSERT_EQ(SnesHdFrameAddPicture(src.get(), p1.data()), 0);
  ASSERT_EQ(SnesHdFrameAddPicture(src.get(), p2.data()), 1);
  ASSERT_EQ(SnesHdFrameAddTilemap(src.get(), cells.data(), 8, 8), 0);
  auto l = line_of(kSnesHdFixed);
  l->picture = 1;
  l->tilemap = 1;
  l->origin_x = -4;
  // Numbering the pixels shows which source column each copied one came from.
  for (int i = 0; i < 16; ++i) l->native[i] = uint32_t(i), l->visibility[i] = uint8_t(i);
  ASSERT_EQ(SnesHdFrameSetLine(src.get(), 0, l.get()), 1);
  auto n = line_of(kSnesHdNative);
  ASSERT_EQ(SnesHdFrameSetLine(src.get(), 1, n.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(src.get()), 1);

  Frame dst = make(8, 1);
  // The last argument is the source column where the copy starts. The 8 columns of dst must lie
  // inside the 16 of src, so 8 is the largest start; 17 is already past the source's width.
  EXPECT_EQ(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 9), 0) << "16 - 9 < 8";
  EXPECT_EQ(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 17), 0);
  ASSERT_EQ(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 8), 1);
  const SnesHdLine* d = SnesHdFrameLine(dst.get(), 0);
  EXPECT_EQ(d->picture, 0) << "picture 1 of the source is the first of the copy";
  EXPECT_EQ(d->tilemap, 1);
  EXPECT_EQ(d->origin_x, 4);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d->native[i], uint32_t(8 + i));
  EXPECT_EQ(d->visibility[7], 15);

  Frame rows = make(16, 4);
  EXPECT_EQ(SnesHdFrameCopyRows(rows.get(), 3, src.get()), 0) << "two lines do not fit from line 3";
  ASSERT_EQ(SnesHdFrameCopyRows(rows.get(), 1, src.get()), 1);
  // Copying rows brings both pictures, although only picture 1 is drawn from, so the index stays
  // 1; the single-line copy adds only what its line needs.
  EXPECT_EQ(SnesHdFramePictureCount(rows.get()), 2);
  EXPECT_EQ(SnesHdFrameLine(rows.get(), 1)->picture, 1);
  EXPECT_EQ(SnesHdFrameLine(rows.get(), 2)->kind, kSnesHdNative);
  Frame narrow = make(8, 4);
  EXPECT_EQ(SnesHdFrameCopyRows(narrow.get(), 0, src.get()), 0) << "widths differ";
}

TEST(HdFrameModel, OverlayAndNativeImages) {
  Frame f = make(4, 2);
  // Rows are 5 pixels, 20 bytes, apart for a frame 4 wide; 99 is padding. If the pitch were taken
  // as 16 bytes, row 1 would start at the 99 and native[3] would read 7, not 8.
  uint32_t px[2][5] = {{1, 2, 3, 4, 99}, {5, 6, 7, 8, 99}};
  uint8_t keep[2][4] = {{0, 1, 0, 0}, {1, 1, 0, 0}};
  EXPECT_EQ(SnesHdFrameSetNative(f.get(), &px[0][0], 12, nullptr, 0), 0) << "pitch below the width";
  EXPECT_EQ(SnesHdFrameSetNative(f.get(), &px[0][0], 20, &keep[0][0], 3), 0);
  ASSERT_EQ(SnesHdFrameSetNative(f.get(), &px[0][0], 20, &keep[0][0], 4), 1);
  ASSERT_EQ(SnesHdFrameSetOverlay(f.get(), &px[0][0], 20), 1);
  EXPECT_EQ(SnesHdFrameLine(f.get(), 1)->native[3], 8u);
  EXPECT_EQ(SnesHdFrameLine(f.get(), 1)->keep_native[1], 1);
  EXPECT_EQ(SnesHdFrameLine(f.get(), 0)->overlay[0], 1u);
}

}  // namespace
