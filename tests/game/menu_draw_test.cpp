// The game's draw hook with pixels worked out by hand: the CRT rows, masks
// and vignette, the pillarbox bars, the mode-4 margin fade, the post-effect
// cache; the menu's slide, toasts, confirmation and hint badges; the Debug
// Tools column and the Map View with its native overlay; the state notice,
// screenshots and the frame dump (read back with ImageMagick and python).
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/slide_menu_ui.h"
#include "game/zeph_effects.h"
#include "game/zeph_frame.h"
#include "game/zeph_state_slots.h"
#include "game/zeph_tools.h"
#include "host/halvard_config.h"
#include "tests/game/game_fixture.h"

namespace {

using namespace ardenfall_test;

// The channels are not masked, so each must be 0 to 255 or it spills into its neighbour. Alpha is
// fixed at 255: px(16, 32, 48) is 0xFF102030.
uint32_t px(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
uint32_t grey(int v) { return px(v, v, v); }

// One counter drives both the menu clock and the state slot clock. It is never set back between
// tests, so time seen by the game code does not run backwards within the process.
uint64_t s_ticks = 1000;
uint64_t menu_ticks() { return s_ticks; }
uint32_t slot_ticks() { return uint32_t(s_ticks); }
// A clock that stands still makes two screenshots in one test want the same file name, which is
// what the numbering test needs.
time_t fixed_time() { return 1700000000; }

// Each test fills ppu_frame with one flat colour, lets ZephDrawFrame compose it into out, then
// compares pixels of out. A pixel still equal to px(16, 32, 48) is one that no bar, badge, window
// or effect has changed. The default width of 342 is the 256-pixel picture with 43 columns on
// either side.
struct Draw : GameImage {
  int W = 342, H = 224;
  std::vector<uint32_t> ppu_frame, out;
  void SetUp() override {
    GameImage::SetUp();
    // A fatal assertion inside GameImage::SetUp only returns from that function, so the failure
    // has to be looked for here before the state is used.
    if (HasFatalFailure()) return;
    ZephMenuSetClock(menu_ticks);
    ZephStateSlotsSetClock(slot_ticks);
    ZephMenuSetWallClock(fixed_time);
    // Time only moves on: a notice shown by an earlier test has ended.
    s_ticks += 1000000;
    ZephMenuState& m = g_zeph_menu;
    m.ws_mode = 0;
    m.bloom_preset = 0;
    m.crt_preset = 0;
    g_zeph_frame.frame_counter = 700;  // past the hint badges
    size(342);
  }
  // The environment belongs to the whole process. A dump path left set by one test would still be
  // there for the tests that follow.
  void TearDown() override {
    ZephMenuSetClock(nullptr);
    ZephStateSlotsSetClock(nullptr);
    unsetenv("ZEPH_DUMP_FRAME");
    unsetenv("ZEPH_DUMP_FRAME_NUM");
  }
  // Both buffers are replaced together because draw() passes W and H for the two of them. The
  // output starts at 0, which no px() colour equals, since those have alpha 255. Any colour a test
  // put in ppu_frame is lost here and must be filled in again.
  void size(int w) {
    W = w;
    ppu_frame.assign(size_t(W) * H, px(16, 32, 48));
    out.assign(size_t(W) * H, 0);
  }
  // The pitch is in bytes, hence W * 4. The ASSERT leaves only this helper when it fails; the
  // calling test runs on.
  void draw(double alpha = 1.0) { ASSERT_EQ(ZephDrawFrame(out.data(), W * 4, ppu_frame.data(), W, H, alpha), 1); }
  uint32_t at(int x, int y) const { return out[size_t(y) * W + x]; }
  // x1 and y1 are exclusive, and a negative value stands for the full width or height.
  int count(uint32_t colour, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const {
    if (x1 < 0) x1 = W;
    if (y1 < 0) y1 = H;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) == colour;
    return n;
  }
  // The bounding box of a colour: x0, y0, x1, y1 (exclusive); x0 -1 when absent.
  std::vector<int> box(uint32_t colour) const {
    // The first hit sets all four edges and later hits widen them. Rows are scanned from the top,
    // so the top edge is right from the first hit, but a lower row can still move the left edge.
    std::vector<int> b = {-1, -1, -1, -1};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (at(x, y) == colour) {
          if (b[0] < 0) b = {x, y, x + 1, y + 1};
          b[0] = std::min(b[0], x);
          b[1] = std::min(b[1], y);
          b[2] = std::max(b[2], x + 1);
          b[3] = std::max(b[3], y + 1);
        }
    return b;
  }
  static std::string run(const std::vector<std::string>& argv) {
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
    // Only the first line of output is kept. Output without a newline comes back whole, because
    // find then gives npos and substr takes everything.
    return r.out.substr(0, r.out.find('\n'));
  }
};

// ------------------------------------------------------------------ CRT

TEST_F(Draw, CrtRowsPerDensityAndThickness) {
  // Opacity index 3: factor 128; a row factor f darkens 200 to 200 * f >> 8.
  const int kBase = 128, kHalf = (128 + 256) / 2;
  // With kBase 128 and kHalf 192, grey 200 becomes 100 or 150, and 256 leaves it alone. Density 0
  // has no untouched row: thickness 0 alternates half and full darkening, thickness 1 darkens all
  // rows fully. Density 7 is outside the other values and is expected to give the rows of density
  // 1.
  const struct {
    int density, thickness;
    int factors[6];
  } kCases[] = {
      {0, 0, {kHalf, kBase, kHalf, kBase, kHalf, kBase}}, {0, 1, {kBase, kBase, kBase, kBase, kBase, kBase}},
      {1, 0, {256, kBase, 256, kBase, 256, kBase}},       {7, 1, {256, kBase, 256, kBase, 256, kBase}},
      {2, 0, {256, 256, kBase, 256, 256, kBase}},         {2, 1, {256, kBase, kBase, 256, kBase, kBase}},
      {3, 0, {256, 256, 256, kBase, 256, 256}},           {3, 1, {256, 256, kBase, kBase, 256, 256}},
      {4, 0, {256, kBase, kBase, 256, kBase, kBase}},     {4, 1, {256, kBase, kBase, 256, kBase, kBase}},
  };
  for (const auto& c : kCases) {
    ZephMenuState& m = g_zeph_menu;
    m.crt_density = c.density;
    m.crt_thickness = c.thickness;
    m.crt_opacity = 3;
    // Boost, mask and vignette are off so that the row factor is the only thing that changes a
    // pixel.
    m.crt_bloom = m.crt_mask = m.crt_vignette = 0;
    std::vector<uint32_t> f(8 * 6, grey(200));
    ZephApplyCrtPass(f.data(), 8, 8, 6);
    // Six rows hold at least one full period of each pattern, the longest being four rows. Two
    // columns are read to show that the factor does not vary along a row.
    for (int r = 0; r < 6; ++r)
      for (int x : {0, 5})
        EXPECT_EQ(f[r * 8 + x], grey(200 * c.factors[r] >> 8))
            << "density " << c.density << " thickness " << c.thickness << " row " << r;
  }
}

TEST_F(Draw, CrtBoostMasksAndVignette) {
  ZephMenuState& m = g_zeph_menu;
  m.crt_density = 1;
  m.crt_thickness = 0;
  m.crt_opacity = 6;  // factor 0
  m.crt_bloom = 3;    // 333
  m.crt_mask = m.crt_vignette = 0;
  std::vector<uint32_t> f(8 * 4, 0xFFFFFFFFu);
  // Row 0 stays undarkened at density 1, so it shows the boost alone: 100 * 333 >> 8 is 130. White
  // would reach 331 and has to be clamped to 255 instead of running into the next channel.
  f[0] = grey(100);
  ZephApplyCrtPass(f.data(), 8, 8, 4);
  EXPECT_EQ(f[1], 0xFFFFFFFFu) << "white stays 255 on a row that is not darkened";
  EXPECT_EQ(f[0], grey(100 * 333 >> 8));
  EXPECT_EQ(f[8], grey(0)) << "factor 0 turns the darkened rows black";
  // Aperture grille on an undarkened row: m = 256, a = 218, b = 270.
  m.crt_opacity = 0;
  m.crt_bloom = 0;
  m.crt_mask = 1;
  std::vector<uint32_t> g(8 * 2, grey(100));
  ZephApplyCrtPass(g.data(), 8, 8, 2);
  // The raised channel goes by column modulo 3: red in column 0, green in 1, blue in 2, so column
  // 5 is blue again. Grey 100 gives 105 in the raised channel and 85 in the other two.
  EXPECT_EQ(g[0], px(100 * 270 >> 8, 100 * 218 >> 8, 100 * 218 >> 8));
  EXPECT_EQ(g[1], px(100 * 218 >> 8, 100 * 270 >> 8, 100 * 218 >> 8));
  EXPECT_EQ(g[5], px(100 * 218 >> 8, 100 * 218 >> 8, 100 * 270 >> 8));
  // Shadow and slot masks: 210/256 on their checkers.
  m.crt_mask = 2;
  // A fresh buffer is needed for each mask because the pass works in place. A darkened pixel of
  // either checker is 82; mask 2 darkens column 0 of the first row, mask 3 column 1.
  std::vector<uint32_t> s(8 * 2, grey(100));
  ZephApplyCrtPass(s.data(), 8, 8, 2);
  EXPECT_EQ(s[0], grey(100 * 210 >> 8));
  EXPECT_EQ(s[1], grey(100));
  m.crt_mask = 3;
  std::vector<uint32_t> t(8 * 2, grey(100));
  ZephApplyCrtPass(t.data(), 8, 8, 2);
  EXPECT_EQ(t[1], grey(100 * 210 >> 8));
  EXPECT_EQ(t[2], grey(100));
  // Vignette in an 8 x 8 frame: the corner's e = 256 + 256 = 512.
  m.crt_mask = 0;
  for (int vignette : {1, 2}) {
    m.crt_vignette = vignette;
    std::vector<uint32_t> v(64, grey(200));
    ZephApplyCrtPass(v.data(), 8, 8, 8);
    // At the corner the fraction cancels out: the factor is 256 - 90 = 166 for vignette 2 and 256
    // - 45 = 211 for vignette 1. Grey 200 therefore becomes 129 or 164.
    const int factor = vignette == 2 ? 256 - (512 - 150) * 90 / 362 : 256 - (512 - 200) * 45 / 312;
    EXPECT_EQ(v[0], grey(200 * (256 * factor >> 8) >> 8)) << "vignette " << vignette;
    EXPECT_EQ(v[4 * 8 + 4], grey(200)) << "the centre";
  }
}

// ------------------------------------------------------------------ bars and fill

TEST_F(Draw, PillarboxBars) {
  ZephMenuState& m = g_zeph_menu;
  ZephWramWrite16(0x0ADB, 2);  // room 2 is pillarboxed
  m.pillarbox = 1;
  draw();
  // 342 - 256 leaves 86 columns, 43 on each side: 0 to 42 and 299 to 341. The two pixels checked
  // next are the first and last columns of the picture.
  EXPECT_EQ(count(grey(0), 0, 0, 43, H), 43 * H);
  EXPECT_EQ(count(grey(0), 299, 0, W, H), 43 * H);
  EXPECT_EQ(at(43, 100), px(16, 32, 48));
  EXPECT_EQ(at(298, 100), px(16, 32, 48));
  // The Part's case of 192 rows: in play, mode 1 with 16 x 16 tiles, no
  // window masks, past frame 59.
  ZephWramWrite8(0x0B29, 3);
  // Mode 1 is in the low three bits; bits 4 and 5 select 16 x 16 tiles for BG1 and BG2. The frame
  // counter of 700 from SetUp meets the condition on the frame number.
  ppu->bgmode = 0x31;
  ppu->tmw = ppu->tsw = 0;
  draw();
  EXPECT_EQ(at(10, 191), grey(0));
  EXPECT_EQ(at(10, 192), px(16, 32, 48));
  // A widened room follows the PPU's columns: here 10 on the left.
  m.map_pillarbox[2] = 1;
  ppu->wsViewLeft = 43;
  // The left bar is what the PPU did not draw: 43 - 33 = 10 columns. On the right all 43 are
  // drawn, so a count of 10 over the whole row also shows that no bar is left there.
  ppu->wsExtraLeft = 33;
  ppu->wsExtraRight = 43;
  draw();
  EXPECT_EQ(count(grey(0), 0, 0, W, 1), 10);
  // 4:3: no bars.
  m.map_pillarbox[2] = 0;
  m.ws_mode = 2;
  // The frame is narrowed along with the mode, so there are no side columns left to cover.
  size(256);
  draw();
  EXPECT_EQ(count(grey(0)), 0);
}

TEST_F(Draw, ModeFourMarginsFadeToTheEdges) {
  // BG1 of the game's mode-4 menu: its tile pattern at $7000, every 8bpp
  // character of colour 1, white at full brightness.
  ppu->bgmode = 4;
  ppu->tm = 3;
  ppu->inidisp = 0x0F;
  ppu->bgScreenBase[0] = 0x70;
  ppu->bg12TileBase = 0;
  ppu->bgHScroll[0] = ppu->bgVScroll[0] = 0;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) ppu->vram[0x7000 + r * 32 + c] = uint16_t((c + 8 * r) & 0x3FF);
  // An 8bpp character takes 32 words. The first 8 hold bit planes 0 and 1, and 0x00FF sets only
  // plane 0, so each pixel has colour index 1. The row tested, 100, lies in map row 12, whose tile
  // numbers 96 to 127 are all among the 256 filled here.
  for (int tile = 0; tile < 256; ++tile)
    for (int w = 0; w < 32; ++w) ppu->vram[tile * 32 + w] = w < 8 ? 0x00FF : 0;
  ppu->cgram[1] = 0x7FFF;
  draw();
  // 43-pixel segments: ramp 42 x 0.25 = 10.5 pixels; f = (1 - (1 - t)^3) x 256.
  auto faded = [](int d) {
    // For d = 5, t is 0.476 and the cube of u is 0.144, so f is 219 and the grey 255 * 219 >> 8 =
    // 218. At d = 0 the result is black; from d = 11 on, t is above 1 and the fill is full white.
    const double t = d / 10.5;
    if (t > 1) return 255;
    const double u = 1 - t;
    return 255 * std::min(int((1 - u * u * u) * 256 + 0.5), 256) >> 8;
  };
  for (int d : {0, 1, 5, 10, 11, 30}) {
    EXPECT_EQ(at(d, 100), grey(faded(d))) << "left, " << d << " from the edge";
    EXPECT_EQ(at(W - 1 - d, 100), grey(faded(d))) << "right, " << d << " from the edge";
  }
  EXPECT_EQ(at(100, 100), px(16, 32, 48)) << "the picture itself";
  // Blanked: no fill (and no bars while the menu screen is recognised).
  ppu->inidisp = 0x8F;
  draw();
  EXPECT_EQ(at(30, 100), px(16, 32, 48));
}

TEST_F(Draw, TheSameEmulatedFrameComesFromTheCache) {
  ZephMenuState& m = g_zeph_menu;
  m.ws_mode = 2;
  size(256);
  m.crt_preset = 10;
  m.crt_density = 1;
  m.crt_opacity = 3;
  g_zeph_frame.post_sim_gen = 5;
  draw();
  // Row 1 is a darkened row at density 1, so this pixel proves that the CRT pass ran and that the
  // cache holds the picture after it.
  const uint32_t first = at(20, 1);
  EXPECT_EQ(first, px(16 * 128 >> 8, 32 * 128 >> 8, 48 * 128 >> 8));
  // Only the pixels change here. The frame number, generation, settings and size stay as they
  // were, so the second draw must answer with the stored picture.
  std::fill(ppu_frame.begin(), ppu_frame.end(), grey(100));
  draw();
  EXPECT_EQ(at(20, 1), first) << "the cached picture, though the PPU's buffer changed";
  const struct {
    const char* what;
    void (*change)(Draw*);
  } kChanges[] = {
      {"a CRT value", [](Draw*) { g_zeph_menu.crt_opacity = 2; }},
      {"the dialog theme", [](Draw*) { g_zeph_menu.dialog_theme = 3; }},
      {"the frame number", [](Draw*) { ++g_zeph_frame.frame_counter; }},
      {"the post-frame generation", [](Draw*) { ++g_zeph_frame.post_sim_gen; }},
      {"the size", [](Draw* d) { d->size(257); }},
  };
  for (const auto& c : kChanges) {
    std::fill(ppu_frame.begin(), ppu_frame.end(), grey(16));
    draw();
    c.change(this);
    // The fill has to come after the change, because size() puts its own colour back into
    // ppu_frame.
    std::fill(ppu_frame.begin(), ppu_frame.end(), grey(100));
    draw();
    // Row 0 is not darkened at density 1, so the new grey arrives unchanged and can be compared
    // directly.
    EXPECT_EQ(at(20, 0), grey(100)) << c.what << ": composed again from the PPU's picture";
  }
}

TEST_F(Draw, AWiderTargetGetsTheSamePicture) {
  g_zeph_menu.crt_preset = 10;
  g_zeph_menu.crt_density = 1;
  draw();
  const std::vector<uint32_t> tight = out;
  std::vector<uint32_t> wide(size_t(W + 20) * H, 0x12345678u);
  // A new generation forces this draw to compose again instead of answering from the cache filled
  // by the draw above.
  g_zeph_frame.post_sim_gen++;
  ASSERT_EQ(ZephDrawFrame(wide.data(), (W + 20) * 4, ppu_frame.data(), W, H, 1.0), 1);
  for (int y : {0, 1, 100, 223})
    for (int x : {0, 50, W - 1}) EXPECT_EQ(wide[size_t(y) * (W + 20) + x], tight[size_t(y) * W + x]) << x << "," << y;
  // Column W + 5 lies in the 20 pixels past the end of row 0. Writing rows by the pitch instead of
  // the width would destroy the marker there.
  EXPECT_EQ(wide[W + 5], 0x12345678u) << "the padding is not touched";
  EXPECT_EQ(ZephDrawFrame(nullptr, 0, ppu_frame.data(), W, H, 1.0), 1) << "no buffer still answers 1";
}

// ------------------------------------------------------------------ the menu

TEST_F(Draw, PanelSlidesInEighteenFramesAndTheToastCountsDown) {
  ZephMenuState& m = g_zeph_menu;
  m.anim_x = -342.0f;
  m.menu_open = 1;
  // Calls without a target or a picture still advance the animations, so frames can be counted
  // without composing any pixels. At 20 pixels a frame, 17 frames bring -342 to -2, and the
  // eighteenth must stop at 0 instead of passing it.
  for (int i = 0; i < 17; ++i) ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  EXPECT_FLOAT_EQ(m.anim_x, -2.0f);
  ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  EXPECT_FLOAT_EQ(m.anim_x, 0.0f);
  ZephSetMenuToast("hello");
  for (int i = 0; i < 10; ++i) ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  // Ten frames bring the timer to 140, so a toast starts at 150 frames. It is counted in drawn
  // frames, not by the clock.
  EXPECT_EQ(m.toast_timer, 140);
  m.active_tab = 3;  // Fixes: the toast waits
  ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  EXPECT_EQ(m.toast_timer, 140);
  m.active_tab = 4;
  draw();
  EXPECT_EQ(m.toast_timer, 139);
  EXPECT_GT(count(0xFF90FFB8u, 0, 185, W, 200), 0) << "the toast in place of the description";
  m.menu_open = 0;
  for (int i = 0; i < 17; ++i) ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  // The game stays paused until the panel is fully out, not merely until menu_open is 0. After 17
  // frames two columns of it are still on the screen.
  EXPECT_EQ(ZephMenuPaused(), 1) << "still sliding out";
  ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  EXPECT_EQ(ZephMenuPaused(), 0);
}

TEST_F(Draw, ConfirmationAsksAboveTheRows) {
  ZephMenuState& m = g_zeph_menu;
  m.menu_open = 1;
  // The panel is placed at its resting position, so the first draw already shows it where the
  // expected coordinates assume.
  m.anim_x = 0;
  m.active_tab = 4;
  m.reset_confirm = 3;
  draw();
  // "ARE YOU SURE?" (13 characters of 6 pixels) centred over the content,
  // 8 below the panel's top (47 + 42 = 89).
  const std::vector<int> b = box(0xFFFFB040u);
  ASSERT_GE(b[0], 0) << "no question drawn";
  EXPECT_EQ(b[1], 97);
  // The text takes 78 pixels, but the last column of the final character's cell is blank, so the
  // coloured box is 77 wide. It starts at 10 + 122 = 132.
  EXPECT_EQ(b[2] - b[0], 13 * 6 - 1);
  EXPECT_EQ(b[0], 10 + (322 - 78) / 2);
}

TEST_F(Draw, HintBadgesLeaveAtFrame660) {
  g_zeph_menu.ws_mode = 2;  // no bars in the corners
  size(256);
  const uint32_t picture = px(16, 32, 48);
  g_zeph_frame.frame_counter = 100;
  draw();
  EXPECT_NE(at(10, 12), picture);
  EXPECT_NE(at(W - 10, 12), picture);
  g_zeph_frame.frame_counter = 659;  // the left badge at x -84: its 2-pixel bar at 0-1
  draw();
  EXPECT_NE(at(0, 10), picture);
  EXPECT_NE(at(1, 10), picture);
  EXPECT_EQ(at(2, 10), picture);
  EXPECT_NE(at(W - 1, 10), picture) << "the right badge starts at W - 2";
  EXPECT_EQ(at(W - 3, 10), picture);
  // Frame 659 is the last with anything of the badges; at 660 both corners must be the bare
  // picture.
  g_zeph_frame.frame_counter = 660;
  draw();
  EXPECT_EQ(at(0, 10), picture);
  EXPECT_EQ(at(W - 1, 10), picture);
}

// ------------------------------------------------------------------ Debug Tools

TEST_F(Draw, ColumnAndDebugToolsWindowAt168) {
  ZephMenuState& m = g_zeph_menu;
  m.debug_overlay = 1;
  m.debug_slide = 1.0f;
  m.debug_row = 12;
  draw();
  EXPECT_EQ(m.debug_row, 0) << "row 12 is drawn as row 0 and stored so";
  const uint32_t picture = px(16, 32, 48);
  // The three rows are sampled at different heights of the column to show that they share the left
  // edge at 168.
  for (int y : {10, 26, 44}) {
    EXPECT_EQ(at(167, y), picture) << y;
    EXPECT_NE(at(168, y), picture) << y;
  }
  EXPECT_NE(at(172, 120), picture) << "the Debug Tools window from x 168";
  EXPECT_EQ(at(167, 120), picture);
  // Eight frames to slide out.
  m.debug_overlay = 0;
  // debug_slide goes from 1 to 0 in these eight calls, which is 0.125 a frame.
  for (int i = 0; i < 8; ++i) ZephDrawFrame(nullptr, 0, nullptr, W, H, 1.0);
  EXPECT_FLOAT_EQ(m.debug_slide, 0.0f);
}

TEST_F(Draw, MapViewProbesThePngOncePerRoom) {
  ZephMenuState& m = g_zeph_menu;
  m.ws_mode = 2;
  size(256);
  m.debug_overlay = 1;
  m.debug_slide = 1.0f;
  TriggerDebugAction(9);  // Warp To
  m.warp_slide = 1.0f;
  // The cursor has to move to a second location and back to cause a new probe, so one location
  // would not be enough.
  ASSERT_GT(ZephWarpLocationCount(), 1);
  m.warp_cursor = 0;
  const unsigned room = ZephWarpLocationRoom(0);
  draw();
  // 256 - 144 - 14 = 98: a Map View 96 wide at x 6 with "No PNG" centred.
  const std::vector<int> b = box(0xFFFF9090u);
  ASSERT_GE(b[0], 0) << "no \"No PNG\"";
  EXPECT_EQ(b[1], 40);
  // Six characters of 6 pixels are 36 wide and start at 6 + (96 - 36) / 2 = 36. Their last
  // coloured column is 70, and (36 + 70) / 2 is 53, the value on the right.
  EXPECT_EQ((b[0] + b[2] - 1) / 2, 6 + 96 / 2 - 1);
  GameNativeOverlay ov{};
  EXPECT_EQ(ZephGetNativeOverlay(&ov), 0);
  // A PNG made by python: not noticed until the cursor comes back.
  mkdir("Extract", 0755);
  mkdir("Extract/MAPS", 0755);
  char name[64];
  std::snprintf(name, sizeof name, "Extract/MAPS/map_%03u.png", room);
  // The header states the full w x h as 8-bit RGBA, but at most four rows of pixels are written.
  // That is enough here, because the checks concern only the stated size and the overlay's fields.
  auto png = [&](const char* path, int w, int h) {
    run({"python3", "-c",
         "import zlib,struct,sys\nw,h=int(sys.argv[2]),int(sys.argv[3])\n"
         "raw=b''.join(b'\\x00'+b'\\x10\\x20\\x30\\xff'*w for _ in range(min(h,4)))\n"
         "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
         "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))"
         "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))",
         path, std::to_string(w), std::to_string(h)});
  };
  png(name, 40, 30);
  draw();
  EXPECT_EQ(ZephGetNativeOverlay(&ov), 0) << "the probe is not repeated for the same room";
  // Visiting another location and returning makes the room count as new, so the file is looked for
  // again.
  m.warp_cursor = 1;
  draw();
  m.warp_cursor = 0;
  draw();
  ASSERT_EQ(ZephGetNativeOverlay(&ov), 1);
  // The added 1 keeps the key from being 0 even for room 0.
  EXPECT_EQ(ov.key, uint64_t(room) + 1);
  EXPECT_STREQ(ov.path, name);
  // The picture area is inset 10 pixels on each side of the 96-wide window: x 6 + 10 = 16 and
  // width 96 - 20 = 76. It runs from row 53 to row 200, all in frame coordinates, which is why the
  // frame size is passed along.
  EXPECT_FLOAT_EQ(ov.x, 16.0f);
  EXPECT_FLOAT_EQ(ov.y, 53.0f);
  EXPECT_FLOAT_EQ(ov.width, 76.0f);
  EXPECT_FLOAT_EQ(ov.height, 147.0f);
  EXPECT_EQ(ov.frame_width, 256);
  EXPECT_EQ(ov.frame_height, 224);
  EXPECT_EQ(ov.keep_aspect, 1);
  EXPECT_EQ(ov.opacity, 255);
  EXPECT_EQ(box(0xFFFF9090u)[0], -1);
  EXPECT_GT(count(0xFF90F0FFu, 6, 40, 102, 47), 0) << "the size line \"40x30\"";
  // The give-everything confirmation hides it; so does closing Warp To.
  m.give_all_confirm_open = 1;
  draw();
  EXPECT_EQ(ZephGetNativeOverlay(&ov), 0);
  // The overlay returns on the next draw without the cursor moving, so hiding it does not throw
  // away the result of the probe.
  m.give_all_confirm_open = 0;
  draw();
  EXPECT_EQ(ZephGetNativeOverlay(&ov), 1);
  EXPECT_EQ(ZephGetNativeOverlay(nullptr), 0);
  // A header stating more than 4096 x 4096 is no picture.
  png(name, 5000, 20);
  m.warp_cursor = 1;
  draw();
  m.warp_cursor = 0;
  draw();
  EXPECT_EQ(ZephGetNativeOverlay(&ov), 0);
  EXPECT_GE(box(0xFFFF9090u)[0], 0);
}

// ------------------------------------------------------------------ toasts and captures

TEST_F(Draw, StateNoticeEndsByTime) {
  g_zeph_menu.ws_mode = 2;
  size(256);
  ASSERT_EQ(ZephSaveStateSlot(0), 1);
  draw();
  // "State 1 Saved": 13 characters, a box 78 + 16 wide ending 8 before the edge.
  EXPECT_NE(at(W - 9, 10), px(16, 32, 48));
  // For W = 256 the box covers columns 154 to 247. The four checks take the pixels just inside and
  // just outside each of its two sides.
  EXPECT_EQ(at(W - 8, 10), px(16, 32, 48));
  EXPECT_EQ(at(W - 8 - 94 - 1, 10), px(16, 32, 48));
  EXPECT_NE(at(W - 8 - 94, 10), px(16, 32, 48));
  // Only the clock moves, by 1800 ticks, with a single draw after it, so the notice cannot be
  // ending by a count of frames.
  s_ticks += 1800;
  draw();
  EXPECT_EQ(at(W - 9, 10), px(16, 32, 48)) << "its time has passed";
}

TEST_F(Draw, ScreenshotsNeverOverwrite) {
  ZephMenuState& m = g_zeph_menu;
  m.pending_screenshot = 1;
  draw();
  EXPECT_EQ(m.pending_screenshot, 0);
  m.pending_screenshot = 1;
  draw();
  // The checks below rely on the order of the list: the plain name comes before the numbered one,
  // because '.' sorts before '_'.
  const std::vector<std::string> shots = list_files(work.file("Screenshots"), ".png");
  ASSERT_EQ(shots.size(), 2u);
  // The name from the local time of the fixed clock.
  struct tm local;
  const time_t t = fixed_time();
  // The expected name is made with the same local time zone as the process uses, so the test does
  // not depend on where it runs.
  localtime_r(&t, &local);
  char base[64];
  std::snprintf(base, sizeof base, "screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(shots[0], std::string(base) + ".png");
  EXPECT_EQ(shots[1], std::string(base) + "_01.png");
  // The colour is printed as RGBA, so 102030FF is px(16, 32, 48) and shows that red and blue were
  // not exchanged on the way to the file.
  EXPECT_EQ(run({"convert", work.file("Screenshots/" + shots[1]), "-format", "%w %h %[hex:p{100,100}]", "info:"}),
            "342 224 102030FF");
  // Every name taken: nothing written over, the failure said.
  for (int i = 2; i <= 99; ++i) {
    char n[96];
    // With the plain name and _01 already there, 02 to 99 use up the last of the 100 names. The
    // content "x" would reveal a file that was written over.
    std::snprintf(n, sizeof n, "Screenshots/%s_%02d.png", base, i);
    ASSERT_TRUE(write_text(work.file(n), "x"));
  }
  m.debug_overlay = 1;
  m.pending_screenshot = 1;
  // A cooldown is set beforehand so that the check for 0 below shows the failed shot clearing it.
  m.screenshot_cooldown_until_ms = 99999;
  testing::internal::CaptureStderr();
  draw();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("screenshot not taken"), std::string::npos) << err;
  int left = 0;
  EXPECT_STREQ(ZephDebugToast(&left), "Screenshot failed!");
  EXPECT_GT(left, 140);
  EXPECT_EQ(m.screenshot_cooldown_until_ms, 0u);
  // The first byte of a PNG is 0x89, so the readable signature starts at offset 1.
  EXPECT_EQ(read_text(work.file("Screenshots/" + shots[1])).substr(1, 3), "PNG");
  EXPECT_EQ(read_text(work.file(std::string("Screenshots/") + base + "_99.png")), "x");
}

TEST_F(Draw, FrameDumpAtTheChosenFrame) {
  setenv("ZEPH_DUMP_FRAME", work.file("dump.png").c_str(), 1);
  g_zeph_frame.frame_counter = 29;
  draw();
  EXPECT_FALSE(file_exists(work.file("dump.png")));
  g_zeph_frame.frame_counter = 30;
  draw();
  ASSERT_TRUE(file_exists(work.file("dump.png"))) << "frame 30 without ZEPH_DUMP_FRAME_NUM";
  // Bytes 16 to 25 follow the 8-byte signature and the chunk's length and type. They hold width,
  // height, bit depth 8 and colour type 6, which is RGBA.
  EXPECT_EQ(run({"python3", "-c",
                 "import zlib,struct,sys\nd=open(sys.argv[1],'rb').read()\nassert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
                 "w,h,bits,kind=struct.unpack('>IIBB',d[16:26])\nprint(w,h,bits,kind)",
                 work.file("dump.png")}),
            "342 224 8 6");
  // The earlier dump must go first, or the last check would pass on the old file.
  std::remove(work.file("dump.png").c_str());
  // Zero has to count as a chosen frame, not as a missing value that falls back to 30.
  setenv("ZEPH_DUMP_FRAME_NUM", "0", 1);
  g_zeph_frame.frame_counter = 0;
  draw();
  EXPECT_TRUE(file_exists(work.file("dump.png")));
}

}  // namespace
