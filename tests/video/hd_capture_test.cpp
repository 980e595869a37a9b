// The HD mode-7 capture through the real line renderer, scenes built by
// register writes: which video frames produce an HD frame, native lines,
// widescreen width changes, window visibility bytes against a per-pixel
// evaluation of the SNES window rules, start values, binding rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/video/ppu_scene.h"
#include "video/hd_jobs.h"
#include "video/ppu.h"

using ppu_test::Scene;

namespace {

// Owns one capture for the length of a test scope. Tests declare it after the Scene, so it is
// destroyed first, while the PPU it is bound to still exists. Copying one would destroy the same
// capture twice.
struct Capture {
  SnesHdCapture* c = SnesHdCaptureCreate();
  ~Capture() { SnesHdCaptureDestroy(c); }
};

// A mode-7 plane: tile n's pixels are colour n + row + column (0 left
// transparent at tile 0's corner), the map holds tiles by position.
void mode7_plane(Scene& s) {
  // With VMAIN 0x00 the word address steps after each write to 0x18, so this loop fills only the
  // low bytes of words 0 to 16383, the 128 x 128 map.
  s.reg(0x15, 0x00);
  s.reg(0x16, 0);
  s.reg(0x17, 0);
  for (int i = 0; i < 16384; ++i) s.reg(0x18, uint8_t((i * 7 + (i >> 7)) & 0xFF));
  // VMAIN 0x80 steps after the write to 0x19 instead, and the address goes back to 0, so the high
  // bytes are filled without touching the map. Word i is pixel i & 63 of tile i / 64: word 70 is
  // pixel 6 of tile 1 and gets colour 7.
  s.reg(0x15, 0x80);
  s.reg(0x16, 0);
  s.reg(0x17, 0);
  for (int i = 0; i < 16384; ++i) s.reg(0x19, uint8_t((i / 64 + (i & 63)) & 0xFF));
  for (int c = 0; c < 256; ++c) s.color(c, uint16_t((c * 131) & 0x7FFF));
  s.reg(0x05, 0x07);
  // The matrix is in 1/256 units: A and D are 0.75, B is 0.25 and C is -0.25, about centre 512,
  // 512. Nonzero B and C make both texel coordinates change along a line and from line to line.
  s.reg16(0x1B, 0x00C0);
  s.reg16(0x1C, 0x0040);
  s.reg16(0x1D, 0xFFC0);
  s.reg16(0x1E, 0x00C0);
  s.reg16(0x1F, 0x0200);
  s.reg16(0x20, 0x0200);
  s.reg(0x2C, 0x11);
  s.hide_all_sprites();
}

// Sets up BG1 with its map at word 0x400 and its tiles at word 0x1000. VRAM is not cleared, so
// after mode7_plane these writes land inside the mode-7 words, and only another mode7_plane call
// restores the plane.
void mode1_plane(Scene& s) {
  s.reg(0x05, 0x01);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  s.reg(0x2C, 0x01);
  for (int i = 0; i < 32; ++i) s.vram(uint16_t(0x400 + i), uint16_t(i & 3));
  s.tile4_row(0x1000, 1, 0, 0xF0, 0xCC, 0xAA, 0x00);
  s.tile4_row(0x1000, 2, 1, 0x0F, 0x33, 0x55, 0xFF);
}

TEST(HdCapture, AFrameWithoutModeSevenLinesLeavesNoFrame) {
  Scene s;
  mode1_plane(s);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  s.run(224);
  EXPECT_EQ(SnesHdCaptureFrame(cap.c), nullptr);
  // A mode-7 frame completes one; the next frame without mode 7 clears it.
  mode7_plane(s);
  s.run(224);
  EXPECT_NE(SnesHdCaptureFrame(cap.c), nullptr);
  mode1_plane(s);
  s.run(224);
  EXPECT_EQ(SnesHdCaptureFrame(cap.c), nullptr);
}

TEST(HdCapture, ModeSevenFromLineHundredKeepsTheEarlierRowsAsNativeLines) {
  Scene s;
  mode7_plane(s);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureSetSampling(cap.c, 3), 1);
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  ppu_runLine(s.ppu, 0);
  s.reg(0x05, 0x01);
  s.reg(0x07, 0x04);
  s.reg(0x0B, 0x01);
  for (int i = 0; i < 32; ++i) s.vram(uint16_t(0x400 + i), 0x0001);
  s.tile4_row(0x1000, 1, 0, 0xF0, 0xCC, 0xAA, 0x00);
  for (int l = 1; l <= 224; ++l) {
    if (l == 100) s.reg(0x05, 0x07);
    ppu_runLine(s.ppu, l);
    if (l == 99) {
      EXPECT_EQ(SnesHdCaptureFrame(cap.c), nullptr);
    }
  }
  const SnesHdFrame* f = SnesHdCaptureFrame(cap.c);
  ASSERT_NE(f, nullptr);
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(f, &view));
  EXPECT_EQ(view.width, 256u);
  EXPECT_EQ(view.line_count, 224u);
  EXPECT_EQ(view.sampling, 3u);
  EXPECT_EQ(view.picture_count, 1u) << "one VRAM image for the whole frame";
  for (int l = 1; l <= 224; ++l) {
    const SnesHdLine& line = view.lines[l - 1];
    ASSERT_EQ(line.kind, l < 100 ? kSnesHdNative : kSnesHdCamera) << l;
    ASSERT_EQ(std::memcmp(line.native, s.row(l), 256 * 4), 0) << "native pixels of line " << l;
    if (l >= 100) {
      EXPECT_EQ(line.screen_line, l);
      // Registers are held as signed numbers: M7C was written as 0xFFC0 and reads back as -0x40.
      // Entries 0 to 3 are the matrix and entry 4 is M7X.
      EXPECT_EQ(line.camera[0], 0xC0);
      EXPECT_EQ(line.camera[2], -0x40);
      EXPECT_EQ(line.camera[4], 0x200);
    }
  }
}

TEST(HdCapture, AChangeOfTheExtraSpaceInMidFrameStartsAFrameOfTheNewWidth) {
  Scene s;
  mode7_plane(s);
  // Rows are 800 pixels apart, more than the widest line of 320. The zero fill gives defined
  // values to columns the narrower lines may leave undrawn, which the 320-pixel compare below
  // still reads.
  std::vector<uint32_t> out(800 * 240, 0);
  PpuBeginDrawing(s.ppu, out.data(), 800 * 4, kPpuFlagNewRenderer | 1);
  PpuSetExtraSpace(s.ppu, 16);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  ppu_runLine(s.ppu, 0);
  for (int l = 1; l <= 224; ++l) {
    if (l == 50) PpuSetExtraSpace(s.ppu, 32);
    ppu_runLine(s.ppu, l);
  }
  const SnesHdFrame* f = SnesHdCaptureFrame(cap.c);
  ASSERT_NE(f, nullptr);
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(f, &view));
  ASSERT_EQ(view.width, 320u);
  for (int l = 1; l <= 224; ++l) {
    const SnesHdLine& line = view.lines[l - 1];
    ASSERT_EQ(line.kind, l < 50 ? kSnesHdNative : kSnesHdCamera) << l;
    ASSERT_EQ(std::memcmp(line.native, out.data() + size_t(l - 1) * 800, 320 * 4), 0) << l;
  }
  // Positions count from SNES column 0, so the left edge is -32. The right clip is exclusive: 288
  // - (-32) = 320, the frame's width.
  EXPECT_EQ(view.lines[100].origin_x, -32);
  EXPECT_EQ(view.lines[100].clip_left, -32);
  EXPECT_EQ(view.lines[100].clip_right, 288);
}

TEST(HdCapture, LinesThatCannotBeDrawnAgainStayNative) {
  struct Case {
    const char* what;
    void (*set)(Scene&);
  } cases[] = {
      {"forced blank", [](Scene& s) { s.reg(0x00, 0x8F); }},
      {"interlace", [](Scene& s) { s.reg(0x33, 0x01); }},
      {"pseudo-hires", [](Scene& s) { s.reg(0x33, 0x08); }},
      {"BG1 mosaic", [](Scene& s) { s.reg(0x06, 0x31); }},
      {"BG2 mosaic under EXTBG", [](Scene& s) { s.reg(0x33, 0x40), s.reg(0x06, 0x32); }},
      {"HUD always visible", [](Scene& s) { PpuSetWidescreenHudAlwaysVisible(s.ppu, 1); }},
  };
  for (const Case& c : cases) {
    Scene s;
    mode7_plane(s);
    Capture cap;
    ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
    ppu_runLine(s.ppu, 0);
    for (int l = 1; l <= 224; ++l) {
      if (l == 60) c.set(s);
      ppu_runLine(s.ppu, l);
    }
    SnesHdView view;
    ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &view)) << c.what;
    EXPECT_EQ(view.lines[58].kind, kSnesHdCamera) << c.what;
    EXPECT_EQ(view.lines[59].kind, kSnesHdNative) << c.what;
    EXPECT_EQ(std::memcmp(view.lines[59].native, s.row(60), 1024), 0) << c.what;
  }
  // BG2 mosaic without EXTBG does not touch the plane.
  Scene s;
  mode7_plane(s);
  s.reg(0x06, 0x32);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  s.run(224);
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &view));
  EXPECT_EQ(view.lines[100].kind, kSnesHdCamera);
}

// The SNES window rules for one position, from the registers.
struct Windows {
  // pos holds left and right of window 1, then of window 2, both ends inclusive. sel has a nibble
  // per layer and log two bits per layer; layers 0 to 3 are the backgrounds, 4 the sprites and 5
  // the colour window.
  uint8_t pos[4], sel[3], log[2], tm, ts, tmw, tsw;
  // In a layer's nibble bit 0 inverts window 1 and bit 1 enables it; bits 2 and 3 do the same for
  // window 2. A left edge beyond the right one gives an empty window, which inversion turns into
  // the full line.
  bool in(int layer, int x) const {
    int nib = (sel[layer / 2] >> (4 * (layer & 1))) & 15;
    bool e1 = nib & 2, e2 = nib & 8;
    bool w1 = pos[0] <= x && x <= pos[1], w2 = pos[2] <= x && x <= pos[3];
    if (nib & 1) w1 = !w1;
    if (nib & 4) w2 = !w2;
    // Must come before the combining step: with both windows off, an inverted one would otherwise
    // still count as inside.
    if (!e1 && !e2) return false;
    if (e1 != e2) return e1 ? w1 : w2;
    int logic = layer < 4 ? (log[0] >> (2 * layer)) & 3 : (log[1] >> (2 * (layer - 4))) & 3;
    switch (logic) {
      case 0: return w1 || w2;
      case 1: return w1 && w2;
      case 2: return w1 != w2;
      default: return w1 == w2;
    }
  }
  // Builds the expected byte in pairs, main screen then sub screen: BG1 in bits 0 and 1, sprites
  // in 2 and 3, BG2 in 5 and 6. Bit 4 is the colour window, which no screen enable gates.
  uint8_t visibility(int x, bool extbg) const {
    uint8_t v = 0;
    auto shows = [&](uint8_t enable, uint8_t masking, int layer, int designation) {
      return ((enable >> designation) & 1) && !(((masking >> designation) & 1) && in(layer, x));
    };
    if (shows(tm, tmw, 0, 0)) v |= 1;
    if (shows(ts, tsw, 0, 0)) v |= 2;
    if (shows(tm, tmw, 4, 4)) v |= 4;
    if (shows(ts, tsw, 4, 4)) v |= 8;
    if (in(5, x)) v |= 16;
    if (extbg && shows(tm, tmw, 1, 1)) v |= 32;
    if (extbg && shows(ts, tsw, 1, 1)) v |= 64;
    return v;
  }
};

TEST(HdCapture, VisibilityBytesFollowTheWindowRulesForRandomSettings) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Scene s;
    mode7_plane(s);
    bool extbg = seed & 1;
    if (extbg) s.reg(0x33, 0x40);
    std::mt19937 rng(seed);
    Capture cap;
    ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
    std::vector<Windows> per_line(225);
    ppu_runLine(s.ppu, 0);
    for (int l = 1; l <= 224; ++l) {
      Windows w;
      for (auto& p : w.pos) p = uint8_t(rng());
      // Now and then the full-width edges 0 and 255.
      if (rng() % 4 == 0) w.pos[0] = 0;
      if (rng() % 4 == 0) w.pos[3] = 255;
      for (auto& v : w.sel) v = uint8_t(rng());
      for (auto& v : w.log) v = uint8_t(rng());
      // 0x13 keeps the BG1, BG2 and sprite bits, the layers mode 7 can show.
      w.tm = uint8_t(rng() & 0x13), w.ts = uint8_t(rng() & 0x13);
      w.tmw = uint8_t(rng() & 0x13), w.tsw = uint8_t(rng() & 0x13);
      for (int i = 0; i < 4; ++i) s.reg(0x26 + i, w.pos[i]);
      for (int i = 0; i < 3; ++i) s.reg(0x23 + i, w.sel[i]);
      s.reg(0x2A, w.log[0]);
      s.reg(0x2B, w.log[1]);
      s.reg(0x2C, w.tm);
      s.reg(0x2D, w.ts);
      s.reg(0x2E, w.tmw);
      s.reg(0x2F, w.tsw);
      per_line[l] = w;
      ppu_runLine(s.ppu, l);
    }
    SnesHdView view;
    ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &view)) << seed;
    int bad = 0;
    for (int l = 1; l <= 224 && bad < 5; ++l)
      for (int x = 0; x < 256; ++x) {
        uint8_t want = per_line[l].visibility(x, extbg);
        // bad counts the mismatches, but only five are reported; the count also ends the loop over
        // lines, while the current line is finished silently.
        if (view.lines[l - 1].visibility[x] != want && ++bad <= 5)
          ADD_FAILURE() << "seed " << seed << " line " << l << " x " << x << ": " << int(view.lines[l - 1].visibility[x])
                        << " want " << int(want);
      }
  }
}

TEST(HdCapture, HorizontalFlipStoresTheUnflippedValueAtColumn255) {
  Scene s;
  mode7_plane(s);
  s.reg16(0x0D, 0x1F37);  // M7HOFS
  s.reg16(0x0E, 0x0123);  // M7VOFS
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  s.run(224);
  SnesHdView plain;
  ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &plain));
  // The line records are copied because the second run may reuse the frame that plain points into.
  std::vector<SnesHdLine> unflipped(plain.lines, plain.lines + 224);
  s.reg(0x1A, 0x01);
  s.run(224);
  SnesHdView flipped;
  ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &flipped));
  for (int i : {0, 77, 223}) {
    const SnesHdLine &u = unflipped[i], &f = flipped.lines[i];
    // The unflipped start plus 255 steps, exactly (all values are whole 1/256).
    EXPECT_EQ(f.fixed_x, u.fixed_x + 255 * u.fixed_dx) << i;
    EXPECT_EQ(f.fixed_y, u.fixed_y + 255 * u.fixed_dy) << i;
    EXPECT_EQ(f.fixed_dx, -u.fixed_dx);
    EXPECT_EQ(f.fixed_dy, -u.fixed_dy);
    EXPECT_EQ(f.fixed_row_dx, u.fixed_row_dx);
    // The SNES formula at column 0: X = A*h + B*(v + line) + 256*M7X.
    auto clip = [](int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); };
    int h = clip((0x1F37 - 0x2000) - 0x200);  // 13-bit registers, sign-extended
    int v = clip(0x123 - 0x200);
    int line = i + 1;
    // For i = 0, h is -201 - 512 = -713 and v is 291 - 512 = -221, so X = 192 x -713 + 64 x -220 +
    // 131072 = -19904, or -77.75 texels. Each product is a multiple of 64, so the hardware's
    // truncation loses nothing.
    EXPECT_EQ(u.fixed_x, 0xC0 * h + 0x40 * (v + line) + 256 * 0x200) << i;
    EXPECT_EQ(u.fixed_y, -0x40 * h + 0xC0 * (v + line) + 256 * 0x200) << i;
  }
}

TEST(HdCapture, BindingRules) {
  Scene s, other;
  mode7_plane(s);
  Capture a, b;
  EXPECT_EQ(SnesHdCaptureBind(nullptr, s.ppu, 224), 0);
  EXPECT_EQ(SnesHdCaptureBind(a.c, s.ppu, 0), 0);
  EXPECT_EQ(SnesHdCaptureBind(a.c, s.ppu, 241), 0);
  ASSERT_EQ(SnesHdCaptureBind(a.c, s.ppu, 224), 1);
  EXPECT_EQ(SnesHdCaptureBind(b.c, s.ppu, 224), 0) << "the PPU has a capture";
  EXPECT_EQ(s.ppu->hdCapture, a.c);
  s.run(224);
  const SnesHdFrame* f = SnesHdCaptureFrame(a.c);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SnesHdCaptureBind(a.c, s.ppu, 224), 1);
  EXPECT_EQ(SnesHdCaptureFrame(a.c), f) << "rebinding with the same line count keeps the frames";
  EXPECT_EQ(SnesHdCaptureBind(a.c, s.ppu, 200), 1);
  EXPECT_EQ(SnesHdCaptureFrame(a.c), nullptr) << "another line count drops them";
  // Binding to another PPU releases the first one, so the capture is attached to one PPU at a
  // time.
  ASSERT_EQ(SnesHdCaptureBind(a.c, other.ppu, 224), 1);
  EXPECT_EQ(s.ppu->hdCapture, nullptr);
  EXPECT_EQ(other.ppu->hdCapture, a.c);
  // A null PPU means unbind, and then the line count of 0, refused above with a PPU, is accepted.
  EXPECT_EQ(SnesHdCaptureBind(a.c, nullptr, 0), 1);
  EXPECT_EQ(other.ppu->hdCapture, nullptr);
  EXPECT_EQ(SnesHdCaptureSetSampling(a.c, 0), 0);
  EXPECT_EQ(SnesHdCaptureSetSampling(a.c, 5), 0);
  EXPECT_EQ(SnesHdCaptureSetSampling(nullptr, 2), 0);
  EXPECT_EQ(SnesHdCaptureFrame(nullptr), nullptr);
  // No expectation here: the two calls only have to return when given null.
  SnesHdCaptureReset(nullptr);
  SnesHdCaptureDestroy(nullptr);
}

TEST(HdCapture, ResetDropsTheFramesAndKeepsTheBinding) {
  Scene s;
  mode7_plane(s);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  s.run(224);
  ASSERT_NE(SnesHdCaptureFrame(cap.c), nullptr);
  SnesHdCaptureReset(cap.c);
  EXPECT_EQ(SnesHdCaptureFrame(cap.c), nullptr);
  EXPECT_EQ(s.ppu->hdCapture, cap.c);
  // No second bind is needed: the PPU still points at the capture, so the next run fills a new
  // frame.
  s.run(224);
  EXPECT_NE(SnesHdCaptureFrame(cap.c), nullptr);
}

TEST(HdCapture, AFrameTargetOfTheCallersReceivesEveryLine) {
  Scene s;
  mode7_plane(s);
  SnesHdFrame* f = SnesHdFrameCreate(256, 224);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PpuSetHdFrameCapture(nullptr, f), 0);
  ASSERT_EQ(PpuSetHdFrameCapture(s.ppu, f), 1);
  s.run(224);
  // The frame is detached before it is sealed and destroyed, so the PPU keeps no pointer to it.
  ASSERT_EQ(PpuSetHdFrameCapture(s.ppu, nullptr), 1);
  ASSERT_EQ(SnesHdFrameSeal(f), 1);
  EXPECT_EQ(PpuSetHdFrameCapture(s.ppu, f), 0) << "a sealed frame is refused";
  EXPECT_EQ(SnesHdFrameLine(f, 223)->kind, kSnesHdCamera);
  EXPECT_EQ(SnesHdFramePictureCount(f), 1);
  SnesHdFrameDestroy(f);
}

TEST(HdCapture, VramChangesBetweenLinesAddPictures) {
  Scene s;
  mode7_plane(s);
  Capture cap;
  ASSERT_EQ(SnesHdCaptureBind(cap.c, s.ppu, 224), 1);
  ppu_runLine(s.ppu, 0);
  for (int l = 1; l <= 224; ++l) {
    if (l == 80) s.vram_hi(70, 0x33);
    if (l == 160) s.vram_hi(70, uint8_t(((70 / 64) + (70 & 63)) & 0xFF));  // back to the first image
    ppu_runLine(s.ppu, l);
  }
  SnesHdView view;
  ASSERT_TRUE(SnesHdFrameView(SnesHdCaptureFrame(cap.c), &view));
  EXPECT_EQ(view.picture_count, 2u);
  EXPECT_EQ(view.lines[78].picture, 0);
  EXPECT_EQ(view.lines[79].picture, 1);
  EXPECT_EQ(view.lines[159].picture, 0) << "the same image is found again";
  EXPECT_EQ(view.pictures[1]->words[70] >> 8, 0x33);
}

}  // namespace
