// Widescreen margins from synthetic room maps in bank $7F and metatiles in
// VRAM, the world-tile fill, the HUD from an OAM scan, the sprite limits in
// the ROM image and the per-room set-up of the begin hook.
#include <functional>

#include "game/zeph_frame.h"
#include "game/zeph_widescreen.h"
#include "tests/game/game_fixture.h"
#include "video/ws_shadow.h"

namespace {

// Checks how many pixels the view gains on each side of a room and what is drawn there.
// Margins::SetUp puts the game in room 5 with three ready-made metatiles; a test then lays out a
// map whose cells point at them, sets the camera words, and reads back margins, VRAM, PPU fields
// or patched image bytes. The margin code, the sprite patcher and the tile shadow remember earlier
// calls, so the order of steps inside a test is part of what it checks.
constexpr uint16_t kContent = 0x8000;  // BG1 tile 2 (solid colour 1), BG2 void
constexpr uint16_t kVoid = 0x8004;     // both layers 0xA800
constexpr uint16_t kBlank = 0x8008;    // BG1 tile 4: solid colour 0

struct Margins : GameImage {
  void SetUp() override {
    GameImage::SetUp();
    // A fatal failure in the base SetUp only ends that function, so without this check the lines
    // below would run on a machine that is not set up.
    if (HasFatalFailure()) return;
    ZephWramWrite8(0x0B29, 3);
    ZephWramWrite16(0x0ADB, 5);
    // Mode 1 with 16 by 16 tiles on BG1 and BG2.
    ppu->bgmode = 0x31;
    ppu->tm = 0x03;
    ppu->bg12TileBase = 0x00;
    uint8_t solid1[64], solid0[64] = {};
    std::memset(solid1, 1, sizeof solid1);
    // A 16 by 16 tile n is drawn from characters n, n+1, n+16 and n+17, so tile 2 needs these
    // four. A 4-bit character takes 16 VRAM words, hence the factor.
    for (int ch : {2, 3, 18, 19}) put_char(16 * ch, solid1);
    for (int ch : {4, 5, 20, 21}) put_char(16 * ch, solid0);
    metatile(kContent, 0x0002, 0xA800);
    metatile(kVoid, 0xA800, 0xA800);
    metatile(kBlank, 0x0004, 0xA800);
  }
  static void metatile(uint16_t at, uint16_t bg1, uint16_t bg2) {
    // A metatile is four bytes in bank $7F, the BG1 word and then the BG2 word, which is why the
    // three constants are 4 apart.
    ZephWramWrite16(0x10000u + at, bg1);
    ZephWramWrite16(0x10002u + at, bg2);
  }
  // A W x H map whose cells point where `cell` says.
  static void map(int w, int h, const std::function<uint16_t(int, int)>& cell) {
    ZephWramWrite8(0x08EE, uint8_t(w));
    ZephWramWrite8(0x08F0, uint8_t(h));
    // The row stride is in bytes, and a cell takes two.
    ZephWramWrite16(0x0F46, uint16_t(2 * w));
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint32_t at = 2u * uint32_t(c + r * w);
        // Cells beyond the bank are left out, since their writes would run past the end of WRAM. A
        // 64 by 32 map ends at 0x0FFF, well below the metatiles.
        if (at <= 0xFFFE) ZephWramWrite16(0x10000u + at, cell(c, r));
      }
  }
  static std::pair<int, int> split(int extra, int cam_x, int cam_y = 0, bool remember = false) {
    // -1 is no valid margin, so an output left unwritten shows up in the comparison.
    int left = -1, right = -1;
    ZephComputeAnchoredWidescreenMargins(extra, cam_x, cam_y, &left, &right, remember);
    return {left, right};
  }
};

using Split = std::pair<int, int>;

// Both sides share a budget of twice the extra width, and what one side cannot use goes to the
// other. With 43 the budget is 86. A 20-column map is 320 pixels wide, so a camera at 64 has
// nothing to its right and all 64 pixels go left. Void up to column 10 ends at pixel 160, so a
// camera at 176 gets 16 on the left and 70 on the right.
TEST_F(Margins, SplitCases) {
  struct Case {
    const char* name;
    uint16_t room;
    int w, h;
    std::function<uint16_t(int, int)> cell;
    int extra, cam_x;
    Split want;
  } kCases[] = {
      {"room 3 keeps the default", 3, 64, 32, [](int, int) { return kVoid; }, 43, 256, {43, 43}},
      {"content everywhere", 5, 64, 32, [](int, int) { return kContent; }, 43, 256, {43, 43}},
      {"21:9 with content everywhere", 5, 64, 32, [](int, int) { return kContent; }, 85, 256, {85, 85}},
      {"no room on the right", 5, 20, 32, [](int, int) { return kContent; }, 43, 64, {64, 0}},
      {"void on the left", 5, 64, 32, [](int c, int) { return c < 10 ? kVoid : kContent; }, 43, 176, {16, 70}},
      {"blank tiles count as void", 5, 64, 32, [](int c, int) { return c < 10 ? kBlank : kContent; }, 43, 176,
       {16, 70}},
      {"a map that is not the room's", 5, 0, 32, [](int, int) { return kContent; }, 43, 176, {43, 43}},
  };
  for (const Case& c : kCases) {
    // Without the reset, the split remembered for one map could affect the next.
    ZephWidescreenReset();
    ZephWramWrite16(0x0ADB, c.room);
    map(c.w, c.h, c.cell);
    EXPECT_EQ(split(c.extra, c.cam_x), c.want) << c.name;
  }
}

TEST_F(Margins, PatternedTilesAreContent) {
  uint8_t pattern[64];
  for (int i = 0; i < 64; ++i) pattern[i] = uint8_t(i & 1);
  // Only one of the blank tile's four characters gets a pattern, and that is enough to turn
  // columns 0 to 9 into content: the split is even where the solid tile gave 16 and 70.
  put_char(16 * 4, pattern);
  map(64, 32, [](int c, int) { return c < 10 ? kBlank : kContent; });
  EXPECT_EQ(split(43, 176), Split(43, 43));
}

TEST_F(Margins, HysteresisLimitsTheChange) {
  map(64, 32, [](int c, int) { return c < 10 ? kVoid : kContent; });
  // The view starts at 150, inside the void that ends at 160, so the left gets nothing. Passing
  // true stores this split as the one the next call may only move away from slowly.
  ASSERT_EQ(split(43, 150, 0, true), Split(0, 86));
  // The map changes without a reset on purpose. The even split is now the goal, but after 2 pixels
  // of camera motion the left may go only from 0 to 3.
  map(64, 32, [](int, int) { return kContent; });
  EXPECT_EQ(split(43, 152, 0, true), Split(3, 83)) << "2 pixels of motion: at most 3 columns";
  EXPECT_EQ(split(43, 172, 0, true), Split(43, 43)) << "20 pixels: free again";
}

TEST_F(Margins, CellsPastWorkRamAreNotRead) {
  ZephWramWrite8(0x08EE, 255);
  ZephWramWrite8(0x08F0, 255);
  ZephWramWrite16(0x0F46, 510);
  // Filling stops at 0x18000, where the metatiles begin. A 255 by 255 map would need 130,050
  // bytes, about twice the bank.
  for (uint32_t at = 0x10000; at < 0x18000; at += 2) ZephWramWrite16(at, kContent);
  EXPECT_TRUE(ZephRoomColHasContent(255, 255, 254, 0, 10, 1));
  // Cell (254, 200) would lie at byte 2 * (254 + 200 * 255) = 102,508, past the 65,536 of the
  // bank, so it counts as empty.
  EXPECT_FALSE(ZephRoomColHasContent(255, 255, 254, 200, 210, 1)) << "row 200 lies past $7F:FFFF";
  EXPECT_FALSE(ZephRoomColHasContent(255, 255, 255, 0, 10, 1));
  // No result is checked: the call only has to get through with a camera at row 230, whose cells
  // all lie past the bank.
  split(43, 255 * 16 - 300, 16 * 230);
}

TEST_F(Margins, WorldCameraLayer) {
  struct Case {
    int bg1, bg2, reference, entity_x;
    int want;
  } kCases[] = {
      {100, 100, 0, 0, -1},      // equal words
      {100, 300, 290, 0, 1},     // BG2 nearer the reference
      {100, 300, 120, 0, 0},
      {100, 300, 200, 340, 1},   // tie: the entity inside BG2's view and nearer its centre
      {100, 300, 200, 310, 0},   // tie: nearer BG1's centre
      {100, 300, 200, 150, 0},   // tie: the entity left of BG2's view
      {300, 100, 200, 250, 1},   // tie: entity left of BG1's camera, inside BG2's view
  };
  // The entity's X is read 26 bytes into the record this pointer names. It counts only on a tie,
  // when both cameras are equally far from the reference word.
  ZephWramWrite16(0x0F3E, 0x1000);
  for (const Case& c : kCases) {
    ZephWramWrite16(0x010E, uint16_t(c.bg1));
    ZephWramWrite16(0x0112, uint16_t(c.bg2));
    ZephWramWrite16(0x0059, uint16_t(c.reference));
    ZephWramWrite16(0x1000 + 26, uint16_t(c.entity_x));
    // 0 means BG1, 1 BG2 and -1 no choice. In the first tie the entity at 340 is 88 from BG2's
    // centre at 428 and 112 from BG1's at 228, so BG2 wins; at 310 the distances are 118 and 82,
    // and BG1 does.
    EXPECT_EQ(ZephResolveWorldCamLayerOnAxis(0), c.want) << c.bg1 << " " << c.bg2 << " " << c.reference;
  }
  ZephWramWrite16(0x0F3E, 0);
  ZephWramWrite16(0x0F40, 0xF000);  // neither pointer valid
  // The words still hold the last tie, where the entity decided for BG2. Without a valid entity
  // the answer falls back to BG1.
  EXPECT_EQ(ZephResolveWorldCamLayerOnAxis(0), 0);
}

TEST_F(Margins, VoidColumnsOfThreeRoomsAreFilled) {
  ZephWramWrite16(0x0ADB, 13);
  map(41, 61, [](int c, int) { return c == 22 ? kContent : kVoid; });
  // Byte 0x2C is column 22 of row 0. The patch copies whatever this cell points at, so the filled
  // cells must read 0x8010 and not a built-in value.
  ZephWramWrite16(0x1002C, 0x8010);  // the filler cell
  metatile(0x8010, 0x0002, 0x0002);
  ZephPatchMapVoidTilemaps(13, 41, 61);
  EXPECT_EQ(ZephWram16(0x10000 + 2 * (5 + 10 * 41)), 0x8010);
  EXPECT_EQ(ZephWram16(0x10000 + 2 * (21 + 27 * 41)), 0x8010);
  EXPECT_EQ(ZephWram16(0x10000 + 2 * (21 + 28 * 41)), kVoid) << "row 28 is past the table's rows";
  EXPECT_EQ(ZephWram16(0x10000 + 2 * (23 + 1 * 41)), kVoid) << "column 23 is past its columns";
  // Puts a void cell back, so that a second patch would be visible here.
  ZephWramWrite16(0x10000 + 2 * (5 + 10 * 41), kVoid);
  ZephPatchMapVoidTilemaps(13, 40, 61);  // another map size: not this room's map
  EXPECT_EQ(ZephWram16(0x10000 + 2 * (5 + 10 * 41)), kVoid);
}

TEST_F(Margins, WorldTilesFillBeyondTheWindow) {
  // Every cell its own metatile: BG1 entry c + 64 r, BG2 entry that | 0x1000.
  map(64, 32, [](int c, int r) { return uint16_t(0x4000 + 4 * (c + 64 * r)); });
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; ++c) metatile(uint16_t(0x4000 + 4 * (c + 64 * r)), uint16_t(c + 64 * r), uint16_t(0x1000 | (c + 64 * r)));
  ppu->bgScreenBase[0] = 0x20;
  ppu->bgScreenBase[1] = 0x24;
  // 0xFFFF marks cells the fill does not touch, which the checks just outside its columns and rows
  // rely on.
  for (uint32_t i = 0x2000; i < 0x2800; ++i) ppu->vram[i] = 0xFFFF;
  ZephWramWrite16(0x010E, 261);  // X & 15 = 5
  ZephWramWrite16(0x0110, 47);   // rows 2-18
  ZephWramWrite16(0x0112, 261);
  ZephWramWrite16(0x0114, 47);
  // 43 pixels reach into three 16-pixel columns, so the fill begins three columns before the
  // camera's column 16.
  g_zeph_frame.cur_left_space = g_zeph_frame.cur_right_space = 43;
  ZephFillWorldTiles(ppu);
  // The tilemap is 32 by 32 cells and wraps, so room column 34 is found at column 2.
  auto bg1 = [&](int row, int col) { return ppu->vram[0x2000 + ((row & 31) << 5) + (col & 31)]; };
  EXPECT_EQ(bg1(2, 13), 13 + 64 * 2);  // columns 13-34: 3 left of the window's 16, 22 in all
  EXPECT_EQ(bg1(18, 34), 34 + 64 * 18);
  EXPECT_EQ(bg1(10, 20), 20 + 64 * 10);
  EXPECT_EQ(bg1(10, 12), 0xFFFF);
  EXPECT_EQ(bg1(1, 20), 0xFFFF);
  EXPECT_EQ(bg1(19, 20), 0xFFFF);
  EXPECT_EQ(ppu->vram[0x2400 + (5 << 5) + 30], 0x1000 | (30 + 64 * 5));
  // At the map's left edge the columns before 0 repeat columns 1 and 0.
  ZephWramWrite16(0x010E, 0);
  ZephFillWorldTiles(ppu);
  EXPECT_EQ(bg1(3, 29), 1 + 64 * 3);  // column -3
  EXPECT_EQ(bg1(3, 30), 0 + 64 * 3);  // column -2
  EXPECT_EQ(bg1(3, 31), 1 + 64 * 3);  // column -1
  // Room 3 wraps around its map.
  ZephWramWrite16(0x0ADB, 3);
  ZephFillWorldTiles(ppu);
  // Column -3 wraps to 64 - 3 = 61 here instead of mirroring at the edge.
  EXPECT_EQ(bg1(3, 29), 61 + 64 * 3);
}

TEST_F(Margins, HudFromTheOamScan) {
  hide_all_sprites();
  PpuSetExtraSpace(ppu, 43);
  ZephWramWrite16(0x0F3E, 0x1000);
  ZephWramWrite16(0x0F40, 0x1000);
  set_sprite(5, 8, 200, 0x40, 0x30, true);   // left HUD sprite
  set_sprite(9, 230, 202, 0x40, 0x30, true);  // right
  // A HUD sprite has both priority bits set. This one sits in the right place with only one, so
  // the scan must pass over it, and the first shifted sprite stays number 5.
  set_sprite(3, 10, 200, 0x40, 0x20, true);  // one priority bit only
  ZephApplyHudWidescreenConfig(ppu);
  EXPECT_EQ(ppu->wsHudFlags & 0x80, 0x80);
  EXPECT_EQ(ppu->wsBg3Widen, 192);
  EXPECT_EQ(ppu->elasticBandFirst[0][2], 192);
  EXPECT_EQ(ppu->elasticBandEnd[0][2], 224);
  ASSERT_EQ(ppu->elasticBandCount[0][2], 2);
  const PpuElasticSegment& a = ppu->elasticSegments[0][2][0];
  const PpuElasticSegment& b = ppu->elasticSegments[0][2][1];
  // The left half moves out by the 43-pixel margin, from 0-128 to -43-85, and the right half from
  // 128-256 to 171-299. The 86 pixels between them are left open.
  EXPECT_EQ(a.dstStart, -43);
  EXPECT_EQ(a.dstEnd, 85);
  EXPECT_EQ(b.srcStart, 128);
  EXPECT_EQ(b.dstStart, 171);
  EXPECT_EQ(b.dstEnd, 299);
  EXPECT_EQ(ppu->wsHudOamLine, 224);
  EXPECT_EQ(ppu->wsHudSplitFirst, 112);
  EXPECT_EQ(ppu->wsHudSplitEnd, 144);
  EXPECT_EQ(ppu->wsHudOamShiftFirst, 5);
  EXPECT_EQ(ppu->wsHudOamShiftCount, 1);
  EXPECT_EQ(ppu->wsHudOamShiftFirst2, 9);
  EXPECT_EQ(ppu->wsHudOamShiftCount2, 1);

  ZephWramWrite8(0x2261, 1);  // a special state: centred, the X 68-76 sprite
  set_sprite(11, 72, 199, 0x40, 0x30, true);
  ZephApplyHudWidescreenConfig(ppu);
  EXPECT_EQ(ppu->elasticBandCount[0][2], 1);
  EXPECT_EQ(ppu->elasticSegments[0][2][0].dstStart, 0);
  // In the centred state a single segment stays at 0, and the sprite split covers almost the whole
  // line instead of the strip from 112 to 144.
  EXPECT_EQ(ppu->wsHudSplitFirst, 1);
  EXPECT_EQ(ppu->wsHudSplitEnd, 255);
  EXPECT_EQ(ppu->wsHudOamShiftFirst, 11);
  EXPECT_EQ(ppu->wsHudOamShiftCount2, 0);

  ZephWramWrite8(0x0B29, 0);  // out of gameplay: all off
  ZephApplyHudWidescreenConfig(ppu);
  EXPECT_EQ(ppu->wsHudFlags & 0x80, 0);
  EXPECT_EQ(ppu->wsBg3Widen, 0);
  EXPECT_EQ(ppu->elasticBandCount[0][2], 0);
  EXPECT_EQ(ppu->wsHudOamLine, 0);
  EXPECT_EQ(ppu->wsHudOamShiftCount, 0);
}

TEST_F(Margins, SpriteLimitsAreWrittenOncePerPair) {
  ZephPatchWidescreenSprites(10, 20);
  auto word = [&](uint32_t at) { return uint16_t(rom()[at] | rom()[at + 1] << 8); };
  EXPECT_EQ(rom()[0x91E3], 0x90);
  EXPECT_EQ(rom()[0x92CB], 0x46);
  EXPECT_EQ(rom()[0x9053], 0xEA);
  EXPECT_EQ(rom()[0x9054], 0xEA);
  EXPECT_EQ(rom()[0x92CC], 0x17);
  // Limits on the left drop by the left margin and those on the right grow by the right one: -7 -
  // 10 = -17 here, and 256 + 20 = 276 at 0x9214.
  EXPECT_EQ(word(0x9130), uint16_t(-17));
  EXPECT_EQ(word(0x920F), uint16_t(-25));
  EXPECT_EQ(word(0x9214), 276);
  EXPECT_EQ(word(0xFDE0B), uint16_t(-58));
  EXPECT_EQ(word(0xFC43C), 324);
  EXPECT_EQ(word(0xFDE32), uint16_t(-26));
  EXPECT_EQ(word(0xFC49A), 292);
  // A byte the patch would overwrite, used to see whether it writes at all.
  rom()[0x9130] = 0x55;
  ZephPatchWidescreenSprites(10, 20);
  EXPECT_EQ(rom()[0x9130], 0x55) << "the same pair is not written again";
  ZephPatchWidescreenSprites(-4, 0);  // wide only with a margin above 0
  EXPECT_EQ(rom()[0x91E3], 0x10);
  // A negative margin counts as 0, which leaves the plain -7.
  EXPECT_EQ(word(0x9130), uint16_t(-7));
  rom()[0x9053] = 0x55;
  ZephPatchWidescreenSprites(0, 0);
  EXPECT_EQ(rom()[0x9053], 0x55) << "(-4, 0) and (0, 0) are the same pair";
}

TEST_F(Margins, BeginHookAnchorsTheRoomFromFrameSixty) {
  map(64, 32, [](int, int) { return kContent; });
  ZephWramWrite16(0x010E, 256);
  ZephWramWrite16(0x0112, 256);
  g_zeph_menu.ws_mode = 0;
  auto bound = [&](uint32_t at) { return int16_t(rom()[at] | rom()[at + 1] << 8); };
  PpuSetExtraSpace(ppu, 43);
  ZephBeginSimFrame(59);
  EXPECT_EQ(ppu->wsViewAnchor, 0);
  EXPECT_EQ(ppu->wsExtraLeft, 0) << "centred until frame 59";
  // The centred frame before set the side margins to 0, so the extra space is given again before
  // the hook runs.
  PpuSetExtraSpace(ppu, 43);
  ZephBeginSimFrame(60);
  EXPECT_EQ(ppu->wsExtraSpace, 43);
  EXPECT_NE(ppu->wsViewAnchor, 0);
  EXPECT_EQ(ppu->wsExtraLeft, 43);
  EXPECT_EQ(ppu->wsExtraRight, 43);
  // The game's own bounds are -8 and 264; each moves out by 43, giving -51 and 307.
  EXPECT_EQ(bound(0xC8667), -51);
  EXPECT_EQ(bound(0xC866C), 307);
  EXPECT_EQ(g_zeph_frame.cur_left_space, 43);
  // The array is indexed by room number, and 0 means pillarboxed.
  g_zeph_menu.map_pillarbox[5] = 0;  // pillarboxed: centred, limits back
  ZephBeginSimFrame(61);
  EXPECT_EQ(ppu->wsViewAnchor, 0);
  EXPECT_EQ(ppu->wsExtraLeft, 0);
  EXPECT_EQ(bound(0xC8667), -8);
  EXPECT_EQ(bound(0xC866C), 264);
  g_zeph_menu.map_pillarbox[5] = 1;
  // One wide frame first, so that mode 2 has widened limits to put back.
  ZephBeginSimFrame(62);
  g_zeph_menu.ws_mode = 2;
  ZephBeginSimFrame(63);
  EXPECT_EQ(bound(0xC8667), -8);
  EXPECT_EQ(ppu->wsViewAnchor, 0);
}

// The post-simulation capture arms the world-tile shadow with the room map
// as its world: a margin tile is the room's cell whatever the tilemap holds
// there; a pillarboxed room leaves the shadow off.
TEST_F(Margins, TheShadowShowsTheRoomInTheMarginsWhateverTheTilemapHolds) {
  // With the camera at 256, screen X -16 falls in column 15 and screen X 256 in column 32. Making
  // column 15 the only blank one tells the two margins apart.
  map(64, 32, [](int c, int) { return c == 15 ? kBlank : kContent; });
  for (uint16_t at : {0x010E, 0x0112}) ZephWramWrite16(at, 256);
  for (uint16_t at : {0x0110, 0x0114}) ZephWramWrite16(at, 0);
  for (int layer = 0; layer < 2; ++layer) {
    ppu->bgHScroll[layer] = 256;
    ppu->bgVScroll[layer] = 0;
  }
  g_zeph_menu.ws_mode = 0;
  PpuSetExtraSpace(ppu, 43);
  ZephBeginSimFrame(60);
  // The shadow is armed here, after the begin hook has settled this frame's margins.
  ZephCapturePostSimState();
  ASSERT_NE(WsShadowLayerActive(0), 0) << "the shadow is not armed for a widened room";
  EXPECT_NE(WsShadowLayerActive(1), 0);
  // Passed in as the word the tilemap holds. Getting it back means the shadow had no answer for
  // that spot.
  const uint16_t garbage = 0x1234;
  // Left of the screen: room column 15 (BG1 tile 4); right of it: column 32.
  EXPECT_EQ(WsShadowTile(0, -16, 100, 256, 0, garbage), 0x0004);
  EXPECT_EQ(WsShadowTile(0, 256, 100, 256, 0, garbage), 0x0002);
  EXPECT_EQ(WsShadowTile(1, -16, 100, 256, 0, garbage), 0xA800) << "BG2's word of the cell";
  EXPECT_EQ(WsShadowTile(0, 64, 100, 256, 0, garbage), garbage) << "the screen itself is the PPU's";

  g_zeph_menu.map_pillarbox[5] = 0;
  ZephBeginSimFrame(61);
  ZephCapturePostSimState();
  EXPECT_EQ(WsShadowLayerActive(0), 0) << "a pillarboxed room has no margins to fill";
  EXPECT_EQ(WsShadowTile(0, -16, 100, 256, 0, garbage), garbage);
  g_zeph_menu.map_pillarbox[5] = 1;
  // The shadow's state is global, so a later test would otherwise start with it armed.
  WsShadowReset();
}

TEST_F(Margins, MenuMosaic) {
  ppu->bgmode = 4;
  ppu->bgScreenBase[0] = 0x10;
  const uint16_t n = 0x120;
  ppu->vram[0x1000] = n;
  ppu->vram[0x1001] = n + 1;
  // The pattern compares tile numbers only, so the priority bit 0x2000 must not break it.
  ppu->vram[0x1002] = uint16_t(0x2000 | (n + 2));  // attributes do not matter
  // Word 0x20 is the first cell of the second row, where the number has to go on 8 after the first
  // row's start; n + 9 below breaks the pattern.
  ppu->vram[0x1020] = n + 8;
  EXPECT_TRUE(IsMode4MenuMosaicActive(ppu));
  ppu->tmw = 1;
  EXPECT_FALSE(IsMode4MenuMosaicActive(ppu));
  ppu->tmw = 0;
  ppu->vram[0x1020] = n + 9;
  EXPECT_FALSE(IsMode4MenuMosaicActive(ppu));
  EXPECT_FALSE(IsMode4MenuMosaicActive(nullptr));
}

}  // namespace
