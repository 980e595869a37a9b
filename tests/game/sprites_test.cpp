// Interpolated sprites: the capture's pairing of sprites across frames and
// the renderer's pixels, worked out by hand.
#include <algorithm>
#include <cmath>
#include <limits>

#include "game/zeph_camera.h"
#include "game/zeph_frame.h"
#include "game/zeph_sprites.h"
#include "tests/game/game_fixture.h"

namespace {

// Each test places sprites and a camera, captures once per simulated frame and reads the pairing
// back from g_zeph_oam. A predecessor needs an earlier capture, so the pairing tests call
// capture() at least twice.
struct Capture : GameImage {
  void SetUp() override {
    GameImage::SetUp();
    // A fatal assertion returns only from the function it stands in. Without this check the lines
    // below would go on to use ppu after a failed base set-up.
    if (HasFatalFailure()) return;
    g_zeph_menu.ws_mode = 2;
    g_zeph_menu.interpolate_sprites = 1;
    ZephPresentationHz(144.0);
    ZephWramWrite8(0x0B29, 3);
    hide_all_sprites();
    camera(100);
  }
  // Sets the camera word in WRAM and the PPU's scroll together, so the capture sees one position
  // whichever of the two it reads.
  void camera(int x) {
    ZephWramWrite16(0x010E, uint16_t(x));
    ppu->bgHScroll[0] = uint16_t(x);
  }
  void capture() { ZephCapturePostSimState(); }
};

// In world terms the sprite stands still: 50 + 100 = 150 before, 53 + 97 = 150 after. Its 3 pixels
// on screen come from the camera alone, and it has also moved from slot 5 to slot 9.
TEST_F(Capture, MotionAgainstTheCameraMatchesAcrossSlots) {
  set_sprite(5, 50, 60, 0x20, 0x30);
  capture();
  EXPECT_TRUE(g_zeph_oam.initialized);
  EXPECT_EQ(ppu->wsOamGameMask[0], 1 << 5) << "the visible sprite is left to the renderer";
  // Y 240 wraps to -16, so an 8-pixel sprite there ends above the screen and slot 5 no longer
  // competes for the pairing.
  set_sprite(5, 0, 240, 0, 0);
  set_sprite(9, 53, 60, 0x20, 0x10);  // priority differs: still the same sprite
  camera(97);
  capture();
  EXPECT_EQ(g_zeph_oam.prev[9].valid, 1);
  EXPECT_EQ(g_zeph_oam.prev[9].x, 50) << "world motion 0: paired with slot 5's sprite";
  // The mask holds one bit per slot, eight slots to a byte: slot 9 is byte 9 >> 3 = 1, bit 9 & 7 =
  // 1.
  EXPECT_EQ(ppu->wsOamGameMask[1], 1 << 1);
}

// All four sprites of a frame look alike, so distance has to decide. Slots 1 and 2 trade places
// and each pairs at distance 0 with the other slot's old entry. Slots 3 and 4 both land on 102, 2
// pixels from 100 and from 104, and each keeps its own slot's predecessor.
TEST_F(Capture, SwappedTwinsPairWithTheNearerAndTiesKeepTheSlot) {
  set_sprite(1, 40, 50, 0x10, 0x00);
  set_sprite(2, 60, 50, 0x10, 0x00);
  set_sprite(3, 100, 80, 0x10, 0x00);
  set_sprite(4, 104, 80, 0x10, 0x00);
  capture();
  set_sprite(1, 60, 50, 0x10, 0x00);
  set_sprite(2, 40, 50, 0x10, 0x00);
  set_sprite(3, 102, 80, 0x10, 0x00);
  set_sprite(4, 102, 80, 0x10, 0x00);
  capture();
  EXPECT_EQ(g_zeph_oam.prev[1].x, 60);
  EXPECT_EQ(g_zeph_oam.prev[2].x, 40);
  EXPECT_EQ(g_zeph_oam.prev[3].x, 100) << "equal distance: the same slot wins";
  EXPECT_EQ(g_zeph_oam.prev[4].x, 104);
}

// A changed tile number rules out an exact match, which leaves the looser second pass. The test
// pins its reach between two values: 3 pixels pair, 5 do not.
TEST_F(Capture, AnimationPairsOnlyInTheSecondPass) {
  set_sprite(7, 80, 90, 0x20, 0x02);
  set_sprite(8, 150, 90, 0x20, 0x02);
  capture();
  set_sprite(7, 83, 90, 0x22, 0x02);  // new frame of the walk, 3 pixels on
  set_sprite(8, 155, 90, 0x22, 0x02);  // 5 pixels: too far for the second pass
  capture();
  EXPECT_EQ(g_zeph_oam.prev[7].valid, 1);
  EXPECT_EQ(g_zeph_oam.prev[7].x, 80);
  EXPECT_EQ(g_zeph_oam.prev[8].valid, 0);
  // One pixel from the last position and the same tile, so the palette bits of the attribute byte
  // (0x02 to 0x04) are all that forbids the pairing.
  set_sprite(7, 84, 90, 0x22, 0x04);  // another palette: never the same sprite
  capture();
  EXPECT_EQ(g_zeph_oam.prev[7].valid, 0);
}

TEST_F(Capture, WithoutInterpolationThePpuDrawsEverySprite) {
  set_sprite(3, 50, 60, 0x20, 0x30);
  // Starts from a full mask, so the zeros below prove that capture() clears it instead of finding
  // it clear.
  std::memset(ppu->wsOamGameMask, 0xFF, sizeof ppu->wsOamGameMask);
  g_zeph_menu.interpolate_sprites = 0;
  capture();
  for (uint8_t b : ppu->wsOamGameMask) EXPECT_EQ(b, 0);
  EXPECT_FALSE(g_zeph_oam.initialized);
}

TEST_F(Capture, VisibilityOfTheWidenedField) {
  set_sprite(0, 50, 200, 0, 0);      // below the play field
  set_sprite(1, 50, 250, 0, 0);      // Y 250 is -6: its lower rows show
  set_sprite(2, 300, 20, 0, 0);      // X 300 wraps to -212
  // The last argument selects the large size. The 16 pixels from X 250 reach column 265, past the
  // 256 columns of the normal picture.
  set_sprite(3, 250, 20, 0, 0, true);
  capture();
  EXPECT_EQ(g_zeph_oam.curr[0].valid, 0);
  EXPECT_EQ(g_zeph_oam.curr[1].y, -6);
  EXPECT_EQ(g_zeph_oam.curr[1].valid, 1);
  EXPECT_EQ(g_zeph_oam.curr[2].x, -212);
  EXPECT_EQ(g_zeph_oam.curr[2].valid, 0);
  EXPECT_EQ(g_zeph_oam.curr[3].size, 16);
  EXPECT_EQ(g_zeph_oam.curr[3].valid, 1);
}

// ---------------------------------------------------------------------------
// The renderer.

struct Renderer : GameImage {
  std::vector<uint32_t> frame = std::vector<uint32_t>(256 * 224, 0xFF000000u);

  // Colour index i of the sprite palettes: red 3 x i (5-bit), green 0, blue 1.
  static uint32_t red8(int i) {
    // Widens 5 bits to 8 by repeating the top bits: colour 9 gives 27, then 216 + 6 = 222. The
    // formula holds up to i = 10; 3 x 11 = 33 no longer fits 5 bits and spills into green.
    const uint32_t c = 3 * uint32_t(i);
    return c << 3 | c >> 2;
  }

  void SetUp() override {
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    ppu->inidisp = 0x0F;
    ppu->obsel = 0;  // names at 0, 8/16 pixels
    // The sprite palettes fill the upper half of CGRAM. Entry 128 is left out because colour 0 of
    // a sprite palette is transparent.
    for (int i = 1; i < 16; ++i) ppu->cgram[128 + i] = static_cast<uint16_t>(3 * i);
    uint8_t columns[64];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) columns[r * 8 + c] = static_cast<uint8_t>(c + 1);
    put_char(0, columns);  // tile 0: column c has colour c + 1
    uint8_t solid[64];
    std::memset(solid, 9, sizeof solid);
    put_char(16, solid);  // tile 1: colour 9
    // The capture is filled by hand here, so a failure in these tests points to the renderer and
    // not to the pairing.
    g_zeph_oam.initialized = true;
    g_zeph_oam.sim_gen = 1;
    g_zeph_menu.interpolate_sprites = 1;
  }

  // Tile and attribute sit in bits 16-31 of the raw word, the same for both frames, so only the
  // position differs. The suppressed bit hands the slot to RenderInterpolatedSprites; without it
  // the sprite is not drawn.
  void sprite(int slot, int x, int y, uint8_t tile, uint8_t attr, int px, int py, bool prev_valid) {
    g_zeph_oam.curr[slot] = {int16_t(x), int16_t(y), uint32_t(tile) << 16 | uint32_t(attr) << 24, 8, 1};
    g_zeph_oam.prev[slot] = {int16_t(px), int16_t(py), uint32_t(tile) << 16 | uint32_t(attr) << 24, 8,
                             uint8_t(prev_valid)};
    g_zeph_oam.suppressed[slot >> 3] |= uint8_t(1 << (slot & 7));
  }
  uint32_t at(int x, int y) const { return frame[size_t(y) * 256 + x]; }
  void render(double alpha) { RenderInterpolatedSprites(frame.data(), 256, 256, 224, 0, alpha); }
};

TEST_F(Renderer, HalfwayPositionMixesColumns) {
  sprite(10, 11, 20, 0, 0x00, 10, 20, true);  // X = 10.5 at alpha 0.5
  render(0.5);
  // Red of each destination column 10-18: half each of two texels, the
  // edges half with the black background.
  const uint32_t kRed[9] = {12, 37, 62, 87, 111, 136, 161, 186, 99};
  for (int j = 0; j < 9; ++j)
    for (int y = 20; y < 28; ++y) ASSERT_EQ(at(10 + j, y), rgb(kRed[j], 0, 0)) << "column " << 10 + j << " row " << y;
  EXPECT_EQ(at(9, 20), 0xFF000000u);
  EXPECT_EQ(at(19, 20), 0xFF000000u);
  EXPECT_EQ(at(12, 28), 0xFF000000u) << "the rows are whole";
}

// A 16x16 sprite of random colours at random fractional positions against
// the placement rule worked one pixel at a time.
TEST_F(Renderer, SubpixelPlacementMatchesItsRule) {
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short cycles, so they are dropped. The fixed
    // seed makes a failing trial come back on each run.
    return seed >> 8;
  };
  uint8_t idx[4][64];
  for (auto& ch : idx)
    for (uint8_t& i : ch) i = next() % 12 ? uint8_t(1 + next() % 15) : 0;  // mostly opaque
  // A 16x16 sprite takes names 0, 1, 16 and 17: the second row lies 16 names on. Each name is 16
  // VRAM words, hence the factors.
  put_char(0, idx[0]);
  put_char(16, idx[1]);
  put_char(16 * 16, idx[2]);
  put_char(17 * 16, idx[3]);
  for (int i = 1; i < 16; ++i) ppu->cgram[128 + i] = uint16_t(next() & 0x7FFF);
  // Reads the sprite as one 16x16 picture, picking the character first and then the pixel within
  // it. Zero means nothing to draw, for a transparent index as well as for a position outside the
  // sprite.
  auto texel = [&](int u, int v) -> uint32_t {
    if (u < 0 || v < 0 || u > 15 || v > 15) return 0;
    const uint8_t i = idx[(v >> 3) * 2 + (u >> 3)][(v & 7) * 8 + (u & 7)];
    if (!i) return 0;
    const uint16_t c = ppu->cgram[128 + i];
    return rgb((c & 31) << 3 | (c & 31) >> 2, (c >> 5 & 31) << 3 | (c >> 5 & 31) >> 2,
               (c >> 10 & 31) << 3 | (c >> 10 & 31) >> 2);
  };
  for (int trial = 0; trial < 200; ++trial) {
    const int xp = 20 + int(next() % 100), yp = 20 + int(next() % 100);
    int dx = int(next() % 9) - 4, dy = int(next() % 9) - 4;
    double alpha = double(next() % 1000) / 1000.0;
    // X becomes xp - 0.001, so floor gives xp - 1 and the fraction is 0.999. Times 256 that is
    // 255.7, which rounds to 256 and leaves the other tap a weight of 0.
    if (trial % 10 == 0) dx = dy = -1, alpha = 0.001;  // fractions of 0.999: weights of 256
    std::vector<uint32_t> background(frame.size());
    // Any alpha (a pixel the sprite leaves keeps its own), and a priority
    // map the sprite's level passes in places.
    for (uint32_t& p : background) p = next() << 8 ^ next();
    frame = background;
    const int level = int(next() % 4);
    const uint32_t raw = uint32_t(level) << 28;
    // Levels 0-3 become 2, 6, 10 and 14 on the scale of the depth map. The sprite is hidden where
    // the map is strictly greater, so equal values still show it.
    const int z = level * 4 + 2;
    for (auto& row : ppu->frameDepthMap)
      for (uint8_t& v : row) v = uint8_t(next() % 8 ? 0 : next() % 16);
    g_zeph_oam = ZephSpriteCapture{};
    g_zeph_oam.initialized = true;
    g_zeph_oam.sim_gen = uint32_t(trial + 1);
    g_zeph_oam.curr[0] = {int16_t(xp + dx), int16_t(yp + dy), raw, 16, 1};
    g_zeph_oam.prev[0] = {int16_t(xp), int16_t(yp), raw, 16, 1};
    g_zeph_oam.suppressed[0] = 1;
    render(alpha);
    const double X = xp + dx * alpha, Y = yp + dy * alpha;
    const int ix = int(std::floor(X)), iy = int(std::floor(Y));
    const int fx = std::clamp(int(std::lround((X - ix) * 256)), 0, 256), fy = std::clamp(int(std::lround((Y - iy) * 256)), 0, 256);
    const bool integral = X - ix < 0.001 && Y - iy < 0.001;
    std::vector<uint32_t> want = background;
    // A shifted 16-pixel sprite touches 17 columns and 17 rows, hence the inclusive bound.
    for (int k = 0; k <= 16; ++k)
      for (int j = 0; j <= 16; ++j) {
        uint32_t& d = want[size_t(iy + k) * 256 + ix + j];
        if (z < ppu->frameDepthMap[iy + k][ix + j]) continue;
        if (integral) {
          if (texel(j, k)) d = texel(j, k);
          continue;
        }
        // Moving the sprite right by fx / 256 gives a destination pixel its own texel at 256 - fx
        // and the left neighbour at fx, and likewise for rows. The four weights add up to 65,536.
        const uint32_t taps[4] = {texel(j, k), texel(j - 1, k), texel(j, k - 1), texel(j - 1, k - 1)};
        const uint32_t w[4] = {uint32_t((256 - fx) * (256 - fy)), uint32_t(fx * (256 - fy)), uint32_t((256 - fx) * fy),
                               uint32_t(fx * fy)};
        uint64_t cover = 0, sum[3] = {0, 0, 0};
        for (int q = 0; q < 4; ++q) {
          if (!taps[q]) continue;
          cover += w[q];
          for (int c = 0; c < 3; ++c) sum[c] += uint64_t(w[q]) * (taps[q] >> (16 - 8 * c) & 255);
        }
        // With no opaque tap the pixel keeps all 32 bits, its random alpha included. Otherwise the
        // background fills the weight the sprite leaves over, 0x8000 rounds to nearest, and alpha
        // becomes 0xFF.
        if (!cover) continue;
        uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; ++c)
          out |= uint32_t((sum[c] + (d >> (16 - 8 * c) & 255) * (65536 - cover) + 0x8000) >> 16) << (16 - 8 * c);
        d = out;
      }
    const auto differ = std::mismatch(frame.begin(), frame.end(), want.begin());
    ASSERT_TRUE(differ.first == frame.end())
        << "trial " << trial << " at " << X << ", " << Y << ": pixel (" << (differ.first - frame.begin()) % 256 << ", "
        << (differ.first - frame.begin()) / 256 << ") is " << std::hex << *differ.first << ", not " << *differ.second;
  }
}

TEST_F(Renderer, IntegralPositionsCopyTexels) {
  sprite(3, 40, 50, 0, 0x40, 0, 0, false);  // horizontal flip, no predecessor
  render(0.25);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(at(40 + c, 53), rgb(red8(8 - c), 0, 0)) << "column " << c;
  frame.assign(frame.size(), 0xFF000000u);
  // A glide would put the sprite at 30 for alpha 0.5. The jump is taken for a different place, and
  // the sprite is drawn at 40 at once.
  sprite(3, 40, 50, 0, 0x00, 20, 50, true);  // 20 pixels: no glide
  render(0.5);
  EXPECT_EQ(at(40, 50), rgb(red8(1), 0, 0));
}

TEST_F(Renderer, LowerSlotEndsOnTopAndPriorityHidesBehindTheMap) {
  sprite(2, 60, 60, 1, 0x00, 60, 60, true);  // colour 9
  sprite(6, 60, 60, 0, 0x00, 60, 60, true);  // colour 1-8
  ppu->frameDepthMap[61][62] = 3;  // a background pixel above priority 0
  ppu->frameDepthMap[61][63] = 2;
  render(0.5);
  EXPECT_EQ(at(60, 60), rgb(red8(9), 0, 0)) << "slot 2 is drawn last";
  EXPECT_EQ(at(62, 61), 0xFF000000u) << "map value 3 over level 2";
  EXPECT_EQ(at(63, 61), rgb(red8(9), 0, 0));
}

// The picture was made for camera 102 but is shown from 101, so sprites move one column right and
// cover 31-38. In the play field the priority map moves with them: column 31 asks map column 30.
// On row 200 the sprite moves too, but the map is read unshifted.
TEST_F(Renderer, CameraShiftMovesThePriorityMapOfThePlayField) {
  g_zeph_menu.interpolate_sprites = 0;
  ZephWramWrite8(0x0B29, 3);
  ZephCamCapture& c = g_zeph_cam;
  c.initialized = true;
  c.x_prev = 100;
  c.x_curr = 102;  // at alpha 0.5 the camera stands at 101: dx = -1
  sprite(1, 30, 100, 1, 0x00, 30, 100, false);
  sprite(2, 30, 200, 1, 0x00, 30, 200, false);
  ppu->frameDepthMap[100][30] = 3;  // read for destination column 31 of row 100
  ppu->frameDepthMap[200][31] = 3;  // status rows: read where they are drawn
  ppu->frameDepthMap[100][38] = 3;
  render(0.5);
  EXPECT_EQ(at(31, 100), 0xFF000000u);
  EXPECT_EQ(at(32, 100), rgb(red8(9), 0, 0));
  EXPECT_EQ(at(31, 200), 0xFF000000u);
  EXPECT_EQ(at(30, 200), 0xFF000000u) << "drawn from column 31";
  EXPECT_EQ(at(38, 100), rgb(red8(9), 0, 0)) << "column 37 of the map decides there";
}

TEST_F(Renderer, NothingIsDrawnWithoutSuppressedSpritesOrInBlank) {
  sprite(4, 20, 20, 1, 0x00, 20, 20, true);
  ppu->inidisp = 0x8F;
  render(0.5);
  EXPECT_EQ(at(20, 20), 0xFF000000u) << "forced blank";
  ppu->inidisp = 0x0F;
  std::memset(g_zeph_oam.suppressed, 0, sizeof g_zeph_oam.suppressed);
  render(0.5);
  EXPECT_EQ(at(20, 20), 0xFF000000u) << "empty mask";
}

TEST_F(Renderer, AlphaOutsideTheStepDrawsTheCurrentPosition) {
  // An alpha of -0.25 would extrapolate to X 19. NaN fails each ordered comparison, so a range
  // check has to be phrased to catch it as well.
  for (double alpha : {1.0, -0.25, std::numeric_limits<double>::quiet_NaN()}) {
    frame.assign(frame.size(), 0xFF000000u);
    sprite(4, 24, 20, 1, 0x00, 20, 20, true);
    render(alpha);
    EXPECT_EQ(at(24, 20), rgb(red8(9), 0, 0)) << alpha;
    EXPECT_EQ(at(22, 20), 0xFF000000u) << alpha;
  }
}

TEST_F(Renderer, VramWritesDecodeAgainAndOversizedEntriesDrawNothing) {
  sprite(4, 20, 20, 1, 0x00, 20, 20, true);
  render(0.5);
  ASSERT_EQ(at(20, 20), rgb(red8(9), 0, 0));
  uint8_t solid[64];
  std::memset(solid, 5, sizeof solid);
  put_char(16, solid);
  // The raised count tells the renderer that its decoded tiles are out of date. Code that changes
  // VRAM has to move it along with the data.
  ppu->vramWriteCount++;
  render(0.5);
  EXPECT_EQ(at(20, 20), rgb(red8(5), 0, 0));
  frame.assign(frame.size(), 0xFF000000u);
  g_zeph_oam.curr[4].size = 200;  // never from a capture
  g_zeph_oam.prev[4].size = 200;
  render(0.5);
  EXPECT_EQ(at(20, 20), 0xFF000000u);
}

}  // namespace
