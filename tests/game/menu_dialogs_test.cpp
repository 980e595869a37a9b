// Glass over the game's own windows, with layers of our own in VRAM: dialog
// windows found in the captured BG3 layer (glass where the fill was, the
// layer put back over it), and the window-style screen's preview tile, glass
// and label.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_frame.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr uint32_t kBack = 0xFF305070u;  // the composed picture under the layer
constexpr uint32_t kFillPx = 0xFFC8C8C8u, kTextPx = 0xFF101010u, kBorderPx = 0xFF8080FFu;

// BG3 in mode 1: map at word 0x4000, characters at word 0x2000, scrolled so
// that picture row y is map row y.
struct Dialogs : GameImage {
  int W = 256, H = 224;
  std::vector<uint32_t> frame;
  // What the capture holds: per picture pixel, 0 or the colour drawn.
  uint32_t* capture = nullptr;

  enum Tile { kEmpty = 0, kFill = 1, kText = 2, kBorder = 3, kFill7 = 4 };

  void SetUp() override {
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    g_zeph_menu.dialog_theme = 2;
    g_zeph_menu.original_mode = 0;
    ppu->bgmode = 1;
    ppu->inidisp = 0x0F;
    ppu->tm = 0x04;
    ppu->bgScreenBase[2] = 0x40;
    ppu->bg34TileBase = 0x02;
    ppu->bgHScroll[2] = 0;
    ppu->bgVScroll[2] = 0xFFFF;
    ppu->wsViewLeft = 0;
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    for (int row = 0; row < 8; ++row) {
      ppu->vram[0x2000 + kFill * 8 + row] = 0xFFFF;   // index 3 everywhere
      ppu->vram[0x2000 + kText * 8 + row] = 0xE7FF;   // index 1 in columns 3-4, else 3
      ppu->vram[0x2000 + kBorder * 8 + row] = 0x00FF; // index 1 (used in palette 1)
      ppu->vram[0x2000 + kFill7 * 8 + row] = 0xFEFE;  // index 3 in columns 0-6
    }
    capture = ZephDialogCaptureBuffer();
    std::memset(capture, 0, 240 * 256 * 4);
    g_zeph_frame.dialog_capture_active = true;
    g_zeph_frame.dialog_capture_h = 224;
    frame.assign(size_t(W) * H, kBack);
  }

  // Map cell (tx, ty) gets `tile`; the capture the colours the PPU drew.
  void put(int tx, int ty, Tile tile) {
    const uint16_t entry = uint16_t(tile == kBorder ? (kBorder | 1 << 10) : tile);
    ppu->vram[0x4000 + ty * 32 + tx] = entry;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint32_t c = 0;
        if (tile == kFill || (tile == kFill7 && x < 7)) c = kFillPx;
        if (tile == kText) c = (x == 3 || x == 4) ? kTextPx : kFillPx;
        if (tile == kBorder) c = kBorderPx;
        capture[size_t(ty * 8 + y) * 256 + size_t(tx * 8 + x)] = c;
      }
  }
  // A window of fill tiles cols c0..c1, rows r0..r1, with a border ring of
  // tiles around it.
  void window(int c0, int r0, int c1, int r1, bool border = true) {
    for (int ty = r0; ty <= r1; ++ty)
      for (int tx = c0; tx <= c1; ++tx) put(tx, ty, kFill);
    if (!border) return;
    for (int tx = c0 - 1; tx <= c1 + 1; ++tx) {
      put(tx, r0 - 1, kBorder);
      put(tx, r1 + 1, kBorder);
    }
    for (int ty = r0; ty <= r1; ++ty) {
      put(c0 - 1, ty, kBorder);
      put(c1 + 1, ty, kBorder);
    }
  }
  void render() { ZephRenderProgrammaticDialogs(frame.data(), W, W, H); }
  uint32_t at(int x, int y) const { return frame[size_t(y) * W + x]; }
  // Glass shows: neither the picture nor the game's fill colour.
  bool glass(int x, int y) const { return at(x, y) != kBack && at(x, y) != kFillPx; }
};

TEST_F(Dialogs, GlassWhereTheFillWasTheLayerPutBackOverIt) {
  window(4, 4, 11, 7);  // fill x 32-95, y 32-63; border x 24-103, y 24-71
  put(6, 5, kText);
  render();
  // The glass box: x from 28 (4 under the border) to 100, y 28 to 68.
  EXPECT_TRUE(glass(40, 40));
  EXPECT_TRUE(glass(95, 63));
  EXPECT_EQ(at(6 * 8 + 3, 45), kTextPx) << "text is put back";
  EXPECT_TRUE(glass(6 * 8 + 2, 45)) << "fill beside the text";
  EXPECT_EQ(at(25, 40), kBorderPx);
  EXPECT_EQ(at(98, 40), kBorderPx) << "border over the glass";
  EXPECT_EQ(at(150, 150), kBack);
  EXPECT_EQ(at(110, 40), kBack);
}

TEST_F(Dialogs, AWindowFifteenWideGetsNoGlass) {
  put(4, 4, kFill);
  put(5, 4, kFill7);
  put(3, 4, kBorder);
  render();
  for (int x = 32; x < 47; ++x) EXPECT_EQ(at(x, 35), kFillPx) << x;
  EXPECT_EQ(at(47, 35), kBack);
  EXPECT_EQ(at(28, 35), kBorderPx);
}

TEST_F(Dialogs, SixteenWindowsGetGlassTheSeventeenthItsOwnFill) {
  // Windows of 2 x 1 fill tiles without borders, ten to a tile row.
  for (int i = 0; i < 17; ++i) window(3 * (i % 10), 2 * (i / 10), 3 * (i % 10) + 1, 2 * (i / 10), false);
  render();
  for (int i = 0; i < 17; ++i) {
    const int x = 3 * (i % 10) * 8 + 8, y = 2 * (i / 10) * 8 + 4;
    if (i < 16)
      EXPECT_TRUE(glass(x, y)) << "window " << i;
    else
      EXPECT_EQ(at(x, y), kFillPx) << "the seventeenth window";
  }
}

TEST_F(Dialogs, TouchingWindowsFormOneBox) {
  window(4, 4, 7, 5, false);   // x 32-63, y 32-47
  window(8, 4, 11, 7, false);  // x 64-95, y 32-63
  render();
  // One box over both: its glass also covers the corner neither window has.
  EXPECT_TRUE(glass(40, 40));
  EXPECT_TRUE(glass(90, 60));
  EXPECT_TRUE(glass(40, 60));
  EXPECT_EQ(at(40, 70), kBack);
}

TEST_F(Dialogs, OnlyTheCapturedRowsAndTheFrameShiftedByTheLeftColumns) {
  g_zeph_frame.dialog_capture_h = 192;
  window(4, 4, 11, 7);
  put(6, 25, kText);  // rows 200-207: the status area
  window(20, 25, 23, 26, false);
  render();
  EXPECT_TRUE(glass(40, 40));
  EXPECT_EQ(at(6 * 8 + 3, 203), kBack) << "rows from 192 are not put back";
  EXPECT_EQ(at(170, 203), kBack) << "nor searched";

  // A 21:9 frame: picture column 0 at frame column 85.
  W = 426;
  frame.assign(size_t(W) * H, kBack);
  ppu->wsViewLeft = 85;
  g_zeph_frame.dialog_capture_h = 224;
  put(6, 5, kText);
  render();
  EXPECT_EQ(at(85 + 6 * 8 + 3, 45), kTextPx);
  EXPECT_TRUE(glass(85 + 40, 40));
  EXPECT_EQ(at(40, 40), kBack);
  EXPECT_EQ(at(85 + 110, 40), kBack);
}

TEST_F(Dialogs, NothingWithoutTheCaptureOrWithTheGamesOwnLook) {
  window(4, 4, 11, 7);
  const struct {
    const char* what;
    void (*set)();
  } kCases[] = {
      {"theme 8", [] { g_zeph_menu.dialog_theme = 8; }},
      {"Original Mode", [] { g_zeph_menu.original_mode = 1; }},
      {"no capture", [] { g_zeph_frame.dialog_capture_active = false; }},
  };
  for (const auto& c : kCases) {
    g_zeph_menu.dialog_theme = 2;
    g_zeph_menu.original_mode = 0;
    g_zeph_frame.dialog_capture_active = true;
    c.set();
    frame.assign(size_t(W) * H, kBack);
    render();
    EXPECT_EQ(at(40, 40), kBack) << c.what;
    EXPECT_EQ(at(25, 40), kBack) << c.what;
  }
}

// ------------------------------------------------------------------ window-style screen

// The options screen: mode 4, BG2 map at word 0x5000, characters at 0x0000,
// the preview window at map row 7, columns 15-16, with a border ring whose
// tiles are drawn in their lower four rows only.
struct WindowStyle : GameImage {
  int W = 256, H = 224;
  std::vector<uint32_t> frame;
  void SetUp() override {
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    g_zeph_menu.dialog_theme = 2;
    g_zeph_menu.original_mode = 0;
    ppu->bgmode = 4;
    ppu->inidisp = 0x0F;
    ppu->tm = 0x02;
    ppu->bgScreenBase[1] = 0x50;
    ppu->bg12TileBase = 0x00;
    ppu->bgHScroll[1] = 0;
    ppu->bgVScroll[1] = 0xFFFF;
    ppu->wsViewLeft = 0;
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    ZephWramWrite16(0x039F, 0x1924);
    for (int row = 4; row < 8; ++row) ppu->vram[5 * 8 + row] = 0x00FF;  // tile 5, lower half
    auto cell = [&](int tx, int ty, uint16_t tile) { ppu->vram[0x5000 + ty * 32 + tx] = tile; };
    for (int tx = 14; tx <= 17; ++tx) {
      cell(tx, 6, 5);
      cell(tx, 8, 5);
    }
    cell(14, 7, 5);
    cell(17, 7, 5);
    cell(15, 7, 0x3EF);
    cell(16, 7, 0x3EF);
    frame.assign(size_t(W) * H, kBack);
  }
  uint32_t at(int x, int y) const { return frame[size_t(y) * W + x]; }
  void render() { ZephRenderWindowPrefsOverlay(frame.data(), W, W, H); }
};

TEST_F(WindowStyle, PreviewTileWordsInVram) {
  // Classic: the pattern's eight words from ROM offset 0x40000 + value.
  for (int k = 0; k < 16; ++k) rom()[0x40000 + 0x1954 + k] = uint8_t(0xA0 + k);
  ppu->bg12TileBase = 0x30;  // BG2 characters at word 0x3000
  UploadWindowPrefsPreviewTile(ppu, 0x1954, 8);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(ppu->vram[0x3000 + 0x3EF * 8 + k], uint16_t((0xA1 + 2 * k) << 8 | (0xA0 + 2 * k))) << k;
  // Glass: a transparent tile.
  UploadWindowPrefsPreviewTile(ppu, 0x1954, 3);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(ppu->vram[0x3000 + 0x3EF * 8 + k], 0) << k;
}

TEST_F(WindowStyle, GlassOverThePreviewBorderLeftAloneLabelAboveIt) {
  g_zeph_frame.winprefs_idx = 3;  // glass, theme 2
  render();
  // Preview x 120-135, y 56-63; border x 112-143, y 52-71 (its top half
  // rows are empty): the box spans x 116-139, y 56-67.
  EXPECT_NE(at(128, 60), kBack) << "glass over the preview";
  EXPECT_NE(at(118, 58), kBack) << "glass beside it";
  EXPECT_EQ(at(117, 61), kBack) << "a border pixel is blurred, not tinted";
  EXPECT_EQ(at(128, 75), kBack);
  // The label row: border top 52 - 13.
  const int tw = MeasureSmallText((std::string("< Glass: ") + kGlassPalettes[2].name + " >").c_str());
  const int lx = 128 - tw / 2;
  EXPECT_EQ(at(lx - 3, 38), kBack);
  EXPECT_NE(at(lx - 3, 39), kBack) << "the label's backing";
  EXPECT_NE(at(lx - 3, 49), kBack);
  EXPECT_EQ(at(lx - 3, 50), kBack);
  EXPECT_EQ(at(lx - 6, 44), kBack);
}

TEST_F(WindowStyle, ClassicRowsAndShortFramesGetNoGlass) {
  const struct {
    const char* what;
    int theme, original, idx, height, label_row;
  } kCases[] = {
      {"theme 8", 8, 0, 0, 224, 39},
      {"Original Mode", 2, 1, 0, 224, 39},
      {"a frame of 48 rows", 2, 0, 3, 48, 35},
  };
  for (const auto& c : kCases) {
    g_zeph_menu.dialog_theme = c.theme;
    g_zeph_menu.original_mode = uint8_t(c.original);
    g_zeph_frame.winprefs_idx = c.idx;
    H = c.height;
    frame.assign(size_t(W) * H, kBack);
    render();
    for (int y : {56, 60}) {
      if (y >= H) continue;
      EXPECT_EQ(at(128, y), kBack) << c.what;
    }
    const std::string text =
        c.idx == 0 ? "< Classic: Checkerboard >" : std::string("< Glass: ") + kGlassPalettes[2].name + " >";
    const int lx = 128 - MeasureSmallText(text.c_str()) / 2;
    EXPECT_EQ(at(lx - 3, c.label_row - 1), kBack) << c.what;
    EXPECT_NE(at(lx - 3, c.label_row), kBack) << c.what;
  }
}

TEST_F(WindowStyle, NothingOffTheScreen) {
  ZephWramWrite16(0x039F, 0x1925);
  render();
  EXPECT_EQ(std::count(frame.begin(), frame.end(), kBack), ptrdiff_t(W) * H);
}

}  // namespace
