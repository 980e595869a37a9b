// The sibling game's background margins on a synthetic level: screen and
// block maps in work RAM, block graphics in a ca65 ROM image
// (tests/roms/halvard_level.s), the tilemaps in VRAM holding only what is on
// screen. The expected tiles are decoded here from the ROM file's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/cart.h"
#include "machine/snes.h"
#include "tests/support/test_support.h"
#include "video/halvard_background.h"
#include "video/ppu.h"
#include "video/ws_shadow.h"

namespace {

constexpr int kScreens = 8;  // the level: 8 x 1 screens of 256 x 256 pixels

int door_block(int bx, int by) { return (bx == 40 || bx == 41) && by >= 5 && by <= 7 ? 64 + by - 5 : -1; }

struct Level {
  std::vector<uint8_t> rom;
  // Block numbers by layer and block position; BG2 may be mostly empty.
  bool bg2_mostly_empty = false;
  int bg2_extra_blocks = 0;  // non-empty BG2 blocks at block row 13 (from x 1024)
  int block(int layer, int bx, int by) const {
    if (layer == 0) {
      int d = door_block(bx, by);
      return d >= 0 ? d : (bx * 7 + by * 3) % 64;
    }
    if (bg2_mostly_empty) return by == 13 && bx >= 64 && bx < 64 + bg2_extra_blocks ? bx % 32 + 1 : 67;
    return (bx * 5 + by * 11 + 3) % 64;
  }
  // The tile word of level pixel (x, y), from the ROM image's block table.
  uint16_t tile(int layer, int x, int y) const {
    int bx = x >> 4, by = y >> 4;
    int b = (x >> 8) < kScreens && (y >> 8) == 0 ? block(layer, bx, by) : block(layer, bx & 15, by & 15);
    size_t at = size_t(b) * 8 + ((x & 8) ? 2 : 0) + ((y & 8) ? 4 : 0);
    return uint16_t(rom[at] | rom[at + 1] << 8);
  }
};

struct Halvard : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSnesWramBytes);
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;
  Level level;

  void SetUp() override {
    prepare();
    // Leaves the configuration inactive, whatever an earlier test left.
    HalvardConfigureWsBgMargins(nullptr, ppu, nullptr, 0);
  }
  void prepare() {
    level.rom = ardenfall_test::read_file(ardenfall_test::test_rom("halvard_level.sfc"));
    ASSERT_EQ(level.rom.size(), 32768u) << "the assembled level ROM is missing";
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    ASSERT_TRUE(cart_load(snes->cart, kCartLoRom, level.rom.data(), uint32_t(level.rom.size()), 0));
    snes_reset(snes, true);
    ppu = snes->ppu;
    reset_shadow();
    build();
  }
  void TearDown() override {
    if (ppu) HalvardConfigureWsBgMargins(nullptr, ppu, nullptr, 0);
    reset_shadow();
    if (snes) snes_free(snes);
  }
  static void reset_shadow() {
    WsShadowReset();
    for (int l = 0; l < 2; ++l) {
      WsShadowUseVram(l);
      WsShadowSetRespectGameWrites(l, 0);
      WsShadowSetBlankTile(l, -1);
    }
  }
  void w16(uint32_t a, uint16_t v) {
    ram[a & 0xFFFF] = uint8_t(v);
    ram[(a + 1) & 0xFFFF] = uint8_t(v >> 8);
  }
  // The level's maps in work RAM.
  void build() {
    for (int layer = 0; layer < 2; ++layer) {
      const HalvardBgStream& st = kBgStreams[layer];
      for (int i = 0; i < 1024; ++i) ram[(st.screen_map + i) & 0xFFFF] = i < kScreens ? uint8_t(i) : 0;
      for (int n = 0; n < kScreens; ++n)
        for (int by = 0; by < 16; ++by)
          for (int bx = 0; bx < 16; ++bx)
            w16(st.block_map + 2 * (n * 256 + by * 16 + bx), uint16_t(level.block(layer, n * 16 + bx, by)));
      w16(st.block_gfx, 0x8000);
      ram[(st.block_gfx + 2) & 0xFFFF] = 0;
    }
  }
  // The camera at x (both layers) and the tilemaps holding the 33 tile
  // columns on screen; other columns hold junk, as a game's would.
  void view(int cx, int cy = 0) {
    ppu->bgmode = 0x01;
    for (int layer = 0; layer < 2; ++layer) {
      const HalvardBgStream& st = kBgStreams[layer];
      ppu->bgScreenBase[layer] = uint8_t(st.scene_screen);
      ppu->bgHScroll[layer] = uint16_t(cx & 1023);
      ppu->bgVScroll[layer] = uint16_t(cy & 1023);
      w16(st.camera_x, uint16_t(cx));
      w16(st.camera_y, uint16_t(cy));
      for (int i = 0; i < 2048; ++i) ppu->vram[(st.tilemap + i) & 0x7FFF] = 0x03FF;
      for (int ty = cy >> 3; ty < (cy >> 3) + 29; ++ty)
        for (int tx = cx >> 3; tx <= (cx >> 3) + 32; ++tx)
          ppu->vram[(st.tilemap + ((tx >> 5) & 1) * 1024 + (ty & 31) * 32 + (tx & 31)) & 0x7FFF] =
              level.tile(layer, tx * 8, ty * 8);
    }
  }
  // The VRAM word under level pixel (x, y) of a layer's 64 x 32 tilemap.
  uint16_t& live(int layer, int x, int y) {
    return ppu->vram[(kBgStreams[layer].tilemap + ((x >> 8) & 1) * 1024 + ((y >> 3) & 31) * 32 + ((x >> 3) & 31)) &
                     0x7FFF];
  }
  void configure(uint32_t flags = 1, int repeat = 0, int canvas = 0) {
    HalvardConfigureWsBgMarginsForRoom(snes, ppu, ram.data(), flags, repeat, canvas);
  }
  uint16_t lookup(int layer, int cx, int x, int y) {
    int h = cx & 1023;
    uint32_t ma = kBgStreams[layer].tilemap + (((h + x) >> 8) & 1) * 1024 + ((y >> 3) & 31) * 32 + (((h + x) >> 3) & 31);
    return WsShadowTile(layer, x, y, h, ma, 0xDEAD);
  }
};

TEST_F(Halvard, TheRomImageDecodesAsTheProgramSays) {
  // Block 5 top left is $0100 + 20; block 40 (palette 1) bottom right $0400 + $0100 + 163.
  EXPECT_EQ(level.rom[5 * 8] | level.rom[5 * 8 + 1] << 8, 0x0114);
  EXPECT_EQ(level.rom[40 * 8 + 6] | level.rom[40 * 8 + 7] << 8, 0x05A3);
  view(1000);
  configure();
  for (int x : {0, 333, 1234, 2000})
    for (int y : {0, 88, 200}) EXPECT_EQ(HalvardWorldTile(&kBgStreams[0], x, y), level.tile(0, x, y)) << x << "," << y;
}

TEST_F(Halvard, BothMarginsOfBothLayersShowTheLevel) {
  view(1000);
  configure();
  ASSERT_EQ(WsShadowLayerActive(0), 1);
  ASSERT_EQ(WsShadowLayerActive(1), 1);
  int checked = 0;
  for (int layer = 0; layer < 2; ++layer)
    for (int y = 0; y < 224; y += 8)
      for (int x = -64; x < 256 + 64; x += 8) {
        if (x >= 0 && x < 256) continue;
        uint16_t want = level.tile(layer, 1000 + x, y);
        if (layer == 0 && door_block((1000 + x) >> 4, y >> 4) >= 0) continue;
        ASSERT_EQ(lookup(layer, 1000, x, y), want) << "BG" << layer + 1 << " x " << x << " y " << y;
        ++checked;
      }
  EXPECT_GT(checked, 500);
}

TEST_F(Halvard, ScenesAndMismatchesThatLeaveLayersUnplaced) {
  struct Case {
    const char* what;
    void (*edit)(Halvard&);
    int bg1, bg2;
  } cases[] = {
      {"a level scene", [](Halvard&) {}, 1, 1},
      // The first two of the 12 points are (x + 10, y + 12) and (x + 30, y + 48).
      {"one mismatch among the 12 points", [](Halvard& t) { t.live(0, 1010, 12) ^= 1; }, 1, 1},
      {"two mismatches", [](Halvard& t) { t.live(0, 1010, 12) ^= 1, t.live(0, 1030, 48) ^= 1; }, 0, 1},
      {"BG mode 3", [](Halvard& t) { t.ppu->bgmode = 0x03; }, 0, 0},
      {"16x16 tiles on BG1", [](Halvard& t) { t.ppu->bgmode = 0x11; }, 0, 0},
      {"another tilemap", [](Halvard& t) { t.ppu->bgScreenBase[1] = 0x5D; }, 0, 0},
      {"block graphics outside ROM space", [](Halvard& t) { t.w16(kBgStreams[1].block_gfx, 0x7000); }, 1, 0},
      {"a position left of the world",
       [](Halvard& t) {
         t.w16(kBgStreams[0].camera_x, 5);
         t.ppu->bgHScroll[0] = 1020;  // 9-bit difference -9: x = -4
       },
       0, 1},
  };
  for (const Case& c : cases) {
    HalvardConfigureWsBgMargins(nullptr, ppu, nullptr, 0);
    reset_shadow();
    build();
    view(1000);
    c.edit(*this);
    configure();
    EXPECT_EQ(WsShadowLayerActive(0), c.bg1) << c.what;
    EXPECT_EQ(WsShadowLayerActive(1), c.bg2) << c.what;
  }
  view(1000);
  configure(0);
  EXPECT_EQ(WsShadowLayerActive(0), 0) << "flags bit 0 clear";
}

TEST_F(Halvard, LeavingALevelResetsTheShadowOnce) {
  view(1000);
  configure();
  ASSERT_EQ(WsShadowDebugCell(0, 1000 / 8 + 3, 2, nullptr), 1) << "the frame stored the screen";
  ppu->bgmode = 0x03;
  configure();
  EXPECT_EQ(WsShadowDebugCell(0, 1000 / 8 + 3, 2, nullptr), 0) << "reset when the level was left";
  WsShadowSetWorld(0, 1000, 0);
  WsShadowPrefillTile(0, 7, 7, 0x0123);
  configure();
  EXPECT_EQ(WsShadowDebugCell(0, 7, 7, nullptr), 2) << "no second reset";
}

TEST_F(Halvard, AMostlyUniformBg2NeedsTheFullCheck) {
  struct Case {
    const char* what;
    int extra_blocks;
    bool break_two;
    int bg2;
  } cases[] = {
      {"two blocks of own tiles match", 2, false, 1},
      {"one block is too little evidence", 1, false, 0},
      {"two mismatches come first", 2, true, 0},
  };
  for (const Case& c : cases) {
    HalvardConfigureWsBgMargins(nullptr, ppu, nullptr, 0);
    reset_shadow();
    level.bg2_mostly_empty = true;
    level.bg2_extra_blocks = c.extra_blocks;
    build();
    view(1024);
    if (c.break_two) {
      // The first two own tiles the scan meets: row y 212, x 1028 and 1036.
      live(1, 1028, 212) ^= 1;
      live(1, 1036, 212) ^= 1;
    }
    configure();
    EXPECT_EQ(WsShadowLayerActive(1), c.bg2) << c.what;
    EXPECT_EQ(WsShadowLayerActive(0), 1) << c.what;
  }
}

TEST_F(Halvard, DoorsMoveTheirColumnTowardTheCamera) {
  struct Case {
    int cx, column;
    uint16_t (*want)(Halvard&, int row);
  } cases[] = {
      // Camera centre right of the door's middle: the left door half shows
      // the tile two columns left of it; the right half keeps its own.
      {1000, 80, [](Halvard& t, int r) { return t.level.tile(0, 78 * 8, r * 8); }},
      {1000, 82, [](Halvard& t, int r) { return t.level.tile(0, 82 * 8, r * 8); }},
      // Left of it: the right half shows the tile two columns right.
      {400, 82, [](Halvard& t, int r) { return t.level.tile(0, 84 * 8, r * 8); }},
      {400, 80, [](Halvard&, int) { return uint16_t(0xDEAD); }},  // on screen, not moved: the PPU's entry
  };
  for (const Case& c : cases) {
    HalvardConfigureWsBgMargins(nullptr, ppu, nullptr, 0);
    reset_shadow();
    view(c.cx);
    configure();
    ASSERT_EQ(WsShadowLayerActive(0), 1) << c.cx;
    for (int row = 10; row < 16; ++row)
      EXPECT_EQ(lookup(0, c.cx, c.column * 8 - c.cx, row * 8), c.want(*this, row))
          << "camera " << c.cx << " column " << c.column << " row " << row;
  }
}

TEST_F(Halvard, TheProviderStopsAtColumn1024AndRepeatColumnsMustBeValid) {
  view(1000);
  configure();
  EXPECT_EQ(lookup(0, 1000, 8184 - 1000, 0), level.tile(0, 8184, 0)) << "column 1023";
  EXPECT_EQ(lookup(0, 1000, 8192 - 1000, 0), 0xDEAD) << "column 1024";
  for (int repeat : {300, 200}) {
    reset_shadow();
    view(1000);
    configure(1, repeat);
    EXPECT_EQ(lookup(0, 1000, 272, 0), level.tile(0, 1272, 0)) << repeat << " counts as none";
  }
  reset_shadow();
  view(1000);
  configure(1, 264);
  EXPECT_EQ(lookup(0, 1000, 272, 0), 0xDEAD) << "a repeated column is only used left of the screen";
}

// The switches are read at the first call of a process: these tests make
// that call themselves, in a process of their own.
struct HalvardFirstCall : Halvard {
  void SetUp() override { prepare(); }
};

TEST_F(HalvardFirstCall, TheDebugLineComesFirstAndThenEvery120thCall) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_WS_BG_MARGINS_DEBUG", "1", 1);
    view(1000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 241; ++i) configure();
    std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    for (size_t at = 0; (at = err.find("[halvard_bg] scene=1 layers=1/1\n", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 3u) << err;
  });
}

TEST_F(HalvardFirstCall, TheEnvironmentSwitchTurnsItOff) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_WS_BG_MARGINS", "0", 1);
    view(1000);
    configure();
    EXPECT_EQ(WsShadowLayerActive(0), 0);
    EXPECT_EQ(WsShadowLayerActive(1), 0);
  });
}

}  // namespace
