// The widescreen world-tile shadow: learning from tilemap writes (port, DMA
// and the generated code's $2118 word path), the look-up and its fallbacks,
// cell operations, the per-frame tracking, and golden margin lines of the
// line renderer (8x8, 16x16 and mosaic layers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/vantra_hw.h"
#include "tests/support/test_support.h"
#include "tests/video/ppu_scene.h"
#include "video/ppu.h"
#include "video/ws_shadow.h"

using ppu_test::bgr;
using ppu_test::Scene;

namespace {

// Every test starts from a shadow without known cells, layers unarmed and
// settings at their defaults (the world memory stays allocated).
struct Shadow : ::testing::Test {
  Scene s;
  void SetUp() override {
    reset_all();
    s.reg(0x05, 0x01);
    s.reg(0x07, 0x04);  // BG1 map at $0400, 32 x 32
    s.reg(0x08, 0x08);  // BG2 map at $0800
  }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    WsShadowReset();
    for (int l = 0; l < 2; ++l) {
      WsShadowUseVram(l);
      WsShadowSetRetainHistory(l, 0);
      WsShadowSetCaptureCols(l, 0);
      WsShadowSetRejectEastEcho(l, 0);
      WsShadowSetWestKeep(l, 0);
      WsShadowSetEastKeep(l, 0);
      WsShadowSetRespectGameWrites(l, 0);
      WsShadowSetBlankTile(l, -1);
      WsShadowSetScroll(l, 0, 0);
    }
    snes_frame_counter = 1;
  }
  // Places BG1 at (x, y) and runs the frame that makes it active.
  void place(int x, int y, int layer = 0) {
    WsShadowSetWorld(layer, x, y);
    WsShadowFrame(s.ppu);
    ASSERT_EQ(WsShadowLayerActive(layer), 1);
  }
  static int cell(int column, int row, uint16_t* word = nullptr, int layer = 0) {
    return WsShadowDebugCell(layer, column, row, word);
  }
};

TEST_F(Shadow, WritesLearnTheirWorldCell) {
  place(0, 100);  // world row of the screen's top: 100 >> 3 = 12
  struct Case {
    uint32_t address;
    int column, row;  // -1: ignored
  } cases[] = {
      {0x0400 + 5 * 32 + 3, 3, 37},   // tilemap row 5 lies below the top row 12: world row 12 + 25
      {0x0400 + 20 * 32 + 4, 4, 20},  // row 20 is world row 20
      {0x0400 + 12 * 32 + 9, 9, 12},
      {0x0400 + 1024, -1, -1},        // the 33rd row of a 32-row map
      {0x03FF, -1, -1},               // before the map
  };
  uint16_t word = 0x1000;
  for (const Case& c : cases) {
    ++word;
    WsShadowOnVramWrite(c.address, word);
    if (c.column < 0) continue;
    uint16_t got = 0;
    EXPECT_EQ(cell(c.column, c.row, &got), 1) << std::hex << c.address;
    EXPECT_EQ(got, word) << std::hex << c.address;
  }
  for (int r = 0; r < 1024; ++r) {
    uint16_t got = 0;
    if (cell(0, r, &got)) {
      ASSERT_NE(got, 0x1004) << "the 33rd row was learnt at row " << r;
    }
  }
}

TEST_F(Shadow, TheOtherScreenOfAWideMapFollowsTheLastMove) {
  s.reg(0x07, 0x05);  // 64 x 32
  // Page 2 (x 512): screen 1 differs from page & 1 = 0.
  const uint32_t other = 0x0400 + 1024 + 3 * 32 + 4;
  place(512, 0);
  WsShadowOnVramWrite(other, 0x2222);
  EXPECT_EQ(cell(3 * 32 + 4, 3), 1) << "never moved: one page east";
  place(600, 0);
  WsShadowOnVramWrite(other, 0x3333);
  uint16_t w = 0;
  EXPECT_EQ(cell(3 * 32 + 4, 3, &w), 1);
  EXPECT_EQ(w, 0x3333) << "moved east: one page east";
  place(520, 0);
  WsShadowOnVramWrite(other, 0x4444);
  EXPECT_EQ(cell(1 * 32 + 4, 3, &w), 1);
  EXPECT_EQ(w, 0x4444) << "moved west: one page west";
}

TEST_F(Shadow, AMoveWestAtPageZeroWritesNothingBeforeTheWorld) {
  s.reg(0x07, 0x05);
  place(100, 0);
  place(50, 0);  // west, page 0: the other screen would be world columns -32..-1
  WsShadowOnVramWrite(0x0400 + 1024 + 3 * 32 + 5, 0x5555);
  // Column -27 of row 3 would be the cell before row 3: row 2, column 4069.
  EXPECT_EQ(cell(4096 - 27, 2), 0);
  for (int r = 0; r < 32; ++r)
    for (int c = 4064; c < 4096; ++c) ASSERT_EQ(cell(c, r), 0) << c << "," << r;
  EXPECT_EQ(cell(-27, 3), 0);
  uint16_t w = 0;
  EXPECT_FALSE(WsShadowLookupWorldTile(0, -27, 3, &w));
}

TEST_F(Shadow, PortDmaAndWordWritesAllTeachIt) {
  // A machine whose PPU is the one the shadow watches.
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, true);
  Ppu* ppu = snes->ppu;
  ppu_write(ppu, 0x2107, 0x04);
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(ppu);
  // Port: $2116/$2117 then $2118/$2119.
  snes_write(snes, 0x2115, 0x80);
  snes_write(snes, 0x2116, 0x21);
  snes_write(snes, 0x2117, 0x04);
  snes_write(snes, 0x2118, 0x34);
  snes_write(snes, 0x2119, 0x12);
  uint16_t w = 0;
  EXPECT_EQ(cell(1, 1, &w), 1);
  EXPECT_EQ(w, 0x1234) << "port";
  // DMA, mode 1 to $2118: two words from WRAM $0100.
  ram[0x100] = 0x78, ram[0x101] = 0x56, ram[0x102] = 0xBC, ram[0x103] = 0x9A;
  snes_write(snes, 0x2116, 0x42);
  snes_write(snes, 0x2117, 0x04);
  const uint8_t regs[7] = {0x01, 0x18, 0x00, 0x01, 0x7E, 4, 0};
  for (int i = 0; i < 7; ++i) snes_write(snes, uint32_t(0x4300 + i), regs[i]);
  snes_write(snes, 0x420B, 0x01);
  EXPECT_EQ(cell(2, 2, &w), 1);
  EXPECT_EQ(w, 0x5678) << "DMA";
  EXPECT_EQ(cell(3, 2, &w), 1);
  EXPECT_EQ(w, 0x9ABC) << "DMA";
  // The generated code's whole-word write.
  Ppu* saved = g_ppu;
  g_ppu = ppu;
  ppu->vramAddr = 0x0400 + 4 * 32 + 7;
  WriteRegWord(0x2118, 0xBEEF);
  g_ppu = saved;
  EXPECT_EQ(cell(7, 4, &w), 1);
  EXPECT_EQ(w, 0xBEEF) << "$2118 word";
  snes_free(snes);
}

TEST_F(Shadow, GameWritesWinForAsLongAsTheSettingSays) {
  place(0, 0);
  struct Case {
    int setting, written_at, forced_at;
    bool forced;
  } cases[] = {
      {60, 10, 40, false}, {60, 10, 70, false}, {60, 10, 71, true},
      {300, 5, 255, false},  // 300 is stored as 250
      {300, 5, 256, true},
      {60, 256, 257, true},  // a write at a frame whose low byte is 0 leaves no stamp
      {0, 10, 11, true},
  };
  for (const Case& c : cases) {
    WsShadowSetRespectGameWrites(0, c.setting);
    snes_frame_counter = c.written_at;
    WsShadowOnVramWrite(0x0400 + 6 * 32 + 6, 0x0111);
    snes_frame_counter = c.forced_at;
    WsShadowForceTile(0, 6, 6, 0x0222);
    uint16_t w = 0;
    ASSERT_EQ(cell(6, 6, &w), 1);
    EXPECT_EQ(w, c.forced ? 0x0222 : 0x0111) << c.setting << " " << c.written_at << " " << c.forced_at;
  }
}

TEST_F(Shadow, PrefillForceAndDebugCells) {
  place(0, 0);  // the frame stores world rows 0..28; rows 29..31 are still unknown
  WsShadowMarginStats st0, st1;
  WsShadowGetMarginStats(0, &st0);
  WsShadowPrefillTile(0, 5, 30, 0x0AAA);
  uint16_t w = 0;
  EXPECT_EQ(cell(5, 30, &w), 2) << "provisional";
  WsShadowPrefillTile(0, 5, 30, 0x0BBB);
  EXPECT_EQ(cell(5, 30, &w), 2);
  EXPECT_EQ(w, 0x0BBB) << "a later prefill replaces a provisional cell";
  WsShadowOnVramWrite(0x0400 + 30 * 32 + 5, 0x0CCC);
  EXPECT_EQ(cell(5, 30, &w), 1) << "learnt from the tilemap";
  EXPECT_EQ(w, 0x0CCC);
  WsShadowPrefillTile(0, 5, 30, 0x0DDD);
  EXPECT_EQ(cell(5, 30, &w), 1);
  EXPECT_EQ(w, 0x0CCC) << "a learnt cell is never prefilled over";
  WsShadowPrefillTile(0, 5000, 5, 1);  // outside: only counted
  WsShadowPrefillTile(0, -1, 5, 1);
  WsShadowGetMarginStats(0, &st1);
  EXPECT_EQ(st1.prefilled - st0.prefilled, 3u);
  EXPECT_EQ(st1.replaced_prefills - st0.replaced_prefills, 1u);
  WsShadowInvalidateTile(0, 5, 30);
  EXPECT_EQ(cell(5, 30), 0);
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 5, 30, &w));
  WsShadowForceTile(0, 5, 30, 0x0EEE);
  EXPECT_TRUE(WsShadowLookupWorldTile(0, 5, 30, &w));
  EXPECT_EQ(w, 0x0EEE);
  EXPECT_EQ(cell(-1, 0), 0);
  EXPECT_EQ(cell(0, 1024), 0);
  EXPECT_EQ(WsShadowDebugCell(2, 0, 0, &w), 0);
  WsShadowMarginStats bad;
  bad.left_hits = 7;
  WsShadowGetMarginStats(2, &bad);
  EXPECT_EQ(bad.left_hits, 0u);
}

TEST_F(Shadow, LookUpOrderAndFallbacks) {
  place(1000, 0);  // the live window covers world columns 125..156
  const uint16_t fb = 0x0F0F;
  // Right of the screen, beyond the window: unknown, then learnt.
  EXPECT_EQ(WsShadowTile(0, 264, 0, 0, 0x0400, fb), fb);
  WsShadowForceTile(0, (1000 + 264) >> 3, 0, 0x0123);
  EXPECT_EQ(WsShadowTile(0, 264, 0, 0, 0x0400, fb), 0x0123);
  // Lines below: the world row follows bg_y - scroll_y.
  WsShadowForceTile(0, (1000 + 264) >> 3, 3, 0x0456);
  EXPECT_EQ(WsShadowTile(0, 264, 24, 0, 0x0400, fb), 0x0456);
  // Blank tile for unknown cells; -1 clears it.
  WsShadowSetBlankTile(0, 0x0777);
  EXPECT_EQ(WsShadowTile(0, -40, 0, 0, 0x0400, fb), 0x0777);
  WsShadowSetBlankTile(0, -1);
  EXPECT_EQ(WsShadowTile(0, -40, 0, 0, 0x0400, fb), fb);
  WsShadowSetBlankTile(0, 0x10000);
  EXPECT_EQ(WsShadowTile(0, -40, 0, 0, 0x0400, fb), fb);
  // Inside tiles keep the PPU's entry.
  EXPECT_EQ(WsShadowTile(0, 64, 0, 0, 0x0400, fb), fb);
  // A bad layer answers the fallback.
  EXPECT_EQ(WsShadowTile(5, -40, 0, 0, 0x0400, fb), fb);
  WsShadowMarginStats st;
  WsShadowGetMarginStats(0, &st);
  EXPECT_GE(st.right_hits, 2u);
  EXPECT_GE(st.right_misses, 1u);
  EXPECT_GE(st.left_blank, 1u);
}

struct Provided {
  static int calls;
  static int provider(void* user, int column, int row, uint16_t* out, uint32_t, uint16_t) {
    ++calls;
    *out = uint16_t(0x0700 + *static_cast<int*>(user));
    return *static_cast<int*>(user);
  }
};
int Provided::calls = 0;

TEST_F(Shadow, ProviderAnswersAndTheScreen) {
  const uint16_t fb = 0x0F0F;
  struct Case {
    int answer, owns, x;
    uint16_t want;
  } cases[] = {
      {2, 0, 64, fb},       // inside: the PPU's entry unless the provider owns the screen
      {2, 1, 64, 0x0702},   // owned: an answer 2 is used
      {1, 1, 64, fb},       // ... but no other answer
      {2, 0, 300, 0x0702},  // answer 2: as it is
      {3, 0, -40, 0x0703},  // answer 3 left of the screen
      {3, 0, 300, fb},      // ... and as 0 elsewhere
      {0, 0, 300, fb},
  };
  for (const Case& c : cases) {
    reset_all();
    int answer = c.answer;
    WsShadowSetWorld(0, 4000, 0);
    WsShadowSetWorldProvider(0, Provided::provider, &answer, c.owns);
    WsShadowFrame(s.ppu);
    EXPECT_EQ(WsShadowTile(0, c.x, 0, 4000 & 1023, 0x0400, fb), c.want)
        << "answer " << c.answer << " owns " << c.owns << " x " << c.x;
  }
  // Answer 1 stored the cell.
  int answer = 1;
  reset_all();
  WsShadowSetWorld(0, 4000, 0);
  WsShadowSetWorldProvider(0, Provided::provider, &answer, 0);
  WsShadowFrame(s.ppu);
  EXPECT_EQ(WsShadowTile(0, 300, 0, 4000 & 1023, 0x0400, fb), 0x0701);
  EXPECT_EQ(cell((4000 + 300) >> 3, 0), 1);
}

TEST_F(Shadow, PeriodicFoldContinuesTheVisibleRow) {
  s.reg(0x07, 0x05);  // 64 x 32: the margins read the other screen
  // Row 2 repeats every 8 columns: tile 0x100 + (c % 8) up to column 34
  // (the 32 columns seen from c0 = 3), junk beyond. Row 4 has no period.
  for (int c = 0; c < 64; ++c) {
    uint16_t a = uint16_t(0x0400 + 2 * 32 + (c & 31) + 1024 * (c >> 5));
    s.vram(a, c < 35 ? uint16_t(0x100 + c % 8) : uint16_t(0x3FF));
  }
  for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x0400 + 4 * 32 + c), uint16_t(0x200 + c));
  const int hs = 3 * 8;  // first visible column c0 = 3
  WsShadowSetWorld(0, 3000, 0);  // margins far from anything the frame stores
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(s.ppu);
  ASSERT_EQ(WsShadowLayerActive(0), 1);
  // 40 columns east of c0 (map column 43: screen 1, column 11) folds to
  // column c0 + 40 mod 8 = c0.
  EXPECT_EQ(WsShadowTile(0, 256 + 16, 16, hs, 0x0400 + 1024 + 2 * 32 + 11, 0x0DAD), 0x100 + 3);
  // 45 east: c0 + 5.
  EXPECT_EQ(WsShadowTile(0, 256 + 56, 16, hs, 0x0400 + 1024 + 2 * 32 + 16, 0x0DAD), 0x100 + 0);
  // A column among the visible 32 keeps the PPU's entry.
  EXPECT_EQ(WsShadowTile(0, 256, 16, hs, 0x0400 + 2 * 32 + 20, 0x0DAD), 0x0DAD);
  // A row without a period.
  EXPECT_EQ(WsShadowTile(0, 256 + 16, 32, hs, 0x0400 + 1024 + 4 * 32 + 11, 0x0DAD), 0x0DAD);
  WsShadowMarginStats st;
  WsShadowGetMarginStats(0, &st);
  EXPECT_GE(st.right_periodic, 2u);
}

TEST_F(Shadow, ThePeriodicFoldNeverReadsPastVram) {
  // A 64-wide map at the top of VRAM: row 31 of its second screen lies at
  // $7FE0 + 1024, past the last word; it wraps to $03E0 as the live window
  // does. The first visible column is 1, so measuring the period reads it.
  s.reg(0x07, 0x7D);
  for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x7C00 + 31 * 32 + c), uint16_t(0x100 + c % 4));
  for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x03E0 + c), uint16_t(0x100 + c % 4));
  WsShadowSetWorld(0, 3000, 0);
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(s.ppu);
  // Screen 1, column 5: 36 columns east of column 1, folded to column 1.
  EXPECT_EQ(WsShadowTile(0, 300, 248, 8, uint32_t(0x7C00 + 1024 + 31 * 32 + 5), 0x0DAD), 0x101);
}

uint16_t tile_five(void* user, uint32_t map_address, uint16_t fallback) {
  ++*static_cast<int*>(user);
  return uint16_t(5 | (fallback & 0xC000));
}

TEST_F(Shadow, AFilterAnswersForTheMarginsUntilTheNextFrame) {
  int calls = 0;
  WsShadowUseFilteredVram(0, s.ppu, tile_five, &calls);
  EXPECT_EQ(WsShadowLayerActive(0), 1);
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, 0x0400, 0x4001), 0x4005);
  EXPECT_EQ(WsShadowTile(0, 300, 0, 0, 0x0400, 0x0001), 0x0005);
  EXPECT_EQ(WsShadowTile(0, 64, 0, 0, 0x0400, 0x0001), 0x0001) << "inside the screen: the PPU's entry";
  EXPECT_EQ(calls, 2);
  WsShadowFrame(s.ppu);
  EXPECT_EQ(WsShadowLayerActive(0), 0) << "a filter lasts one frame";
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, 0x0400, 0x4001), 0x4001);
  WsShadowUseFilteredVram(0, nullptr, tile_five, &calls);
  EXPECT_EQ(WsShadowLayerActive(0), 0) << "no PPU: VRAM only";
  EXPECT_EQ(calls, 2);
}

// ---- Frame tracking ----

TEST_F(Shadow, ALayerIsActiveOnlyInTheFrameAfterItWasArmed) {
  place(1000, 0);
  WsShadowForceTile(0, (1000 + 300) >> 3, 0, 0x0321);
  EXPECT_EQ(WsShadowTile(0, 300, 0, 0, 0x0400, 0x0F0F), 0x0321);
  WsShadowFrame(s.ppu);  // not armed again
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  EXPECT_EQ(WsShadowTile(0, 300, 0, 0, 0x0400, 0x0F0F), 0x0F0F);
}

TEST_F(Shadow, TheLiveWindowIsStoredAtTheWorldPosition) {
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x0400 + r * 32 + c), uint16_t(0x1000 + r * 32 + c));
  // Camera at world x 0x1004: 33 columns would be needed, 32 are taken.
  WsShadowSetWorld(0, 0x1004, 0x18);
  WsShadowSetScroll(0, 0x1004 & 1023, 0x18);
  WsShadowFrame(s.ppu);
  uint16_t w = 0;
  EXPECT_EQ(cell(0x200, 3, &w), 1);
  // Tilemap column (0x1004 >> 3) & 31 = 0, row (0x18 >> 3) = 3.
  EXPECT_EQ(w, 0x1000 + 3 * 32 + 0);
  EXPECT_EQ(cell(0x200 + 31, 3 + 28, &w), 1);
  EXPECT_EQ(w, 0x1000 + ((3 + 28) & 31) * 32 + 31);
  EXPECT_EQ(cell(0x200 + 32, 3), 0);
  EXPECT_EQ(cell(0x200, 3 + 29), 0);
  WsShadowMarginStats st;
  WsShadowGetMarginStats(0, &st);
}

// Viewport-mode decisions as the diagnostic log prints them.
std::vector<std::string> ylog_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find("[ws_ylog]", at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// A tilemap like a side view: rows 10.. filled, the rest empty.
void terrain(Scene& s, int first_row) {
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c)
      s.vram(uint16_t(0x0400 + r * 32 + c), r >= first_row ? uint16_t(0x0100 + (c * 7 + r * 3) % 50) : 0);
}

TEST_F(Shadow, FineScrollAcrossATileBoundarySetsWrap) {
  struct Case {
    int from, to;
    bool wrap;
  } cases[] = {{7, 1, true}, {1, 6, true}, {4, 2, false}};
  for (const Case& c : cases) {
    ardenfall_test::in_fresh_process([&] {
      setenv("ZOVOROROVU_WS_YLOG", "1", 1);
      terrain(s, 10);
      WsShadowSetRetainHistory(0, 1);
      testing::internal::CaptureStderr();
      for (int y : {c.from, c.to}) {
        WsShadowSetWorld(0, 800, 0);
        WsShadowSetScroll(0, 800 & 1023, y);
        WsShadowFrame(s.ppu);
      }
      std::vector<std::string> lines = ylog_lines(testing::internal::GetCapturedStderr());
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_NE(lines[0].find("wrap=0"), std::string::npos) << "no history yet: " << lines[0];
      EXPECT_NE(lines[1].find(c.wrap ? "wrap=1" : "wrap=0"), std::string::npos)
          << c.from << " -> " << c.to << ": " << lines[1];
    });
  }
}

TEST_F(Shadow, ASparseWindowScoresMinusOneAtEveryShift) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_WS_YLOG", "1", 1);
    // 7 non-empty cells in each window: at any shift their union holds at
    // most 14, too few to judge by.
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) s.vram(uint16_t(0x0400 + r * 32 + c), r == 20 && c < 7 ? uint16_t(0x101 + c) : 0);
    WsShadowSetRetainHistory(0, 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
      WsShadowSetWorld(0, 800, 0);
      WsShadowSetScroll(0, 800 & 1023, 4);
      WsShadowFrame(s.ppu);
    }
    std::vector<std::string> lines = ylog_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("best=-1 id=-1"), std::string::npos) << lines[1];
  });
}

TEST_F(Shadow, ViewportModeKeepsTwelveColumnsWestAndForgetsFarther) {
  terrain(s, 10);
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetWorld(0, 64 * 8, 0);  // world columns 64..95
  WsShadowSetScroll(0, 0, 0);
  WsShadowFrame(s.ppu);
  for (int c = 64; c < 96; ++c) ASSERT_EQ(cell(c, 20), 1) << c;
  WsShadowSetWorld(0, 96 * 8, 0);
  WsShadowSetScroll(0, 0, 0);
  WsShadowFrame(s.ppu);
  for (int c = 84; c < 96; ++c) EXPECT_EQ(cell(c, 20), 1) << "kept: " << c;
  for (int c = 68; c < 84; ++c) EXPECT_EQ(cell(c, 20), 0) << "forgotten: " << c;
  for (int c = 96 + 32; c < 96 + 40; ++c) EXPECT_EQ(cell(c, 20), 0) << "east: " << c;
}

TEST_F(Shadow, ATilemapBaseChangeInViewportModeForgetsEverything) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_WS_YLOG", "1", 1);
    terrain(s, 10);
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetWorld(0, 64 * 8, 0);
    WsShadowFrame(s.ppu);
    WsShadowSetWorld(0, 70 * 8, 0);
    WsShadowFrame(s.ppu);
    EXPECT_EQ(cell(66, 20), 1);
    s.reg(0x07, 0x0C);  // another tilemap base
    testing::internal::CaptureStderr();
    WsShadowSetWorld(0, 71 * 8, 8);
    WsShadowFrame(s.ppu);
    std::vector<std::string> lines = ylog_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(cell(66, 20), 0) << "forgotten";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("apply=0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("best=-1 id=-1"), std::string::npos) << "no history: " << lines[0];
  });
}

TEST_F(Shadow, EastEchoesAreNotStored) {
  s.reg(0x05, 0x11);  // BG1 16x16: 16 columns on screen
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c)
      s.vram(uint16_t(0x0400 + r * 32 + c), r >= 4 ? uint16_t(c == 16 ? 0x0100 + r : 0x0100 + r + c) : 0);
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetRejectEastEcho(0, 1);
  WsShadowSetCaptureCols(0, 32);
  WsShadowSetWorld(0, 100 * 16, 0);
  WsShadowSetScroll(0, 0, 0);
  WsShadowFrame(s.ppu);
  // Live column 16 equals live column 0 word for word.
  EXPECT_EQ(cell(100 + 16, 8), 0) << "an echo of the screen";
  EXPECT_EQ(cell(100 + 17, 8), 1);
  EXPECT_EQ(cell(100 + 15, 8), 1);
}

// ---- Golden margin lines ----

struct Margins : Shadow {
  static constexpr int kExtra = 32;
  void SetUp() override {
    Shadow::SetUp();
    s.bind(kExtra, true);
    PpuSetExtraSpace(s.ppu, kExtra);
    s.reg(0x0B, 0x01);  // BG1 characters at $1000
    s.reg(0x2C, 0x01);
    for (int k = 0; k < 16; ++k) s.color(k, uint16_t(k * 2 + (k << 10)));
    // Tile k (1..15) is solid colour k.
    for (int k = 1; k < 16; ++k)
      for (int r = 0; r < 8; ++r)
        s.tile4_row(0x1000, k, r, (k & 1) ? 0xFF : 0, (k & 2) ? 0xFF : 0, (k & 4) ? 0xFF : 0, (k & 8) ? 0xFF : 0);
  }
  uint32_t colour(int k) { return bgr(uint16_t(k * 2 + (k << 10))); }
  // Output pixel of screen column x on line 1.
  uint32_t at(int x) { return s.px(1, x + kExtra); }
  void frame_line(int x, int y) {
    WsShadowSetWorld(0, x, y);
    WsShadowFrame(s.ppu);
    ppu_runLine(s.ppu, 0);
    ppu_runLine(s.ppu, 1);
  }
};

TEST_F(Margins, EightByEightWorldTilesThenFoldBlankAndFallback) {
  s.reg(0x07, 0x05);  // 64 x 32
  for (int c = 0; c < 64; ++c)
    for (int r = 0; r < 32; ++r)
      s.vram(uint16_t(0x0400 + r * 32 + (c & 31) + 1024 * (c >> 5)), uint16_t(c < 32 ? 6 + c % 4 : 1));
  // The screen at world x 1000: margins are world columns 121..124 and 157..160.
  WsShadowSetWorld(0, 1000, 0);
  for (int c = 121; c <= 124; ++c) WsShadowPrefillTile(0, c, 0, 2);
  for (int c = 157; c <= 160; ++c) WsShadowPrefillTile(0, c, 0, 3);
  frame_line(1000, 0);
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), colour(2)) << "world tile at " << x;
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(3)) << "world tile at " << x;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(at(x), colour(6 + (x >> 3) % 4)) << x;

  // Unknown cells with the periodic fold: the visible row repeats every 4.
  WsShadowReset();
  WsShadowSetPeriodicFold(0);
  frame_line(1000, 0);
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(6 + ((x >> 3) % 4))) << "fold at " << x;
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), colour(6 + (((x >> 3) & 63) % 4))) << "fold at " << x;

  // A blank tile, then the PPU's own (wrapped) entry.
  WsShadowReset();
  WsShadowSetBlankTile(0, 11);
  frame_line(1000, 0);
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(11)) << "blank at " << x;
  WsShadowSetBlankTile(0, -1);
  frame_line(1000, 0);
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(1)) << "fallback at " << x;
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), colour(1)) << "fallback at " << x;
}

TEST_F(Margins, SixteenBySixteenTilesAreAlignedToTheWorld) {
  s.reg(0x05, 0x11);  // BG1 16x16
  // 16x16 tile 4 is 8x8 tiles 4, 5 (top) and 20, 21: left half colour 4,
  // right half colour 5.
  for (int r = 0; r < 8; ++r) {
    s.tile4_row(0x1000, 20, r, 0, 0, 0xFF, 0);
    s.tile4_row(0x1000, 21, r, 0xFF, 0, 0xFF, 0);
  }
  for (int i = 0; i < 2048; ++i) s.vram(uint16_t(0x0400 + i), 1);
  // The layer scrolls by 1004 while the world places the screen at 1000:
  // margin tiles follow world coordinates, not layer columns.
  s.reg16(0x0D, 1004);
  WsShadowSetWorld(0, 1000, 0);
  for (int c = 968 / 16; c <= 1287 / 16; ++c) WsShadowPrefillTile(0, c, 0, 4);
  WsShadowSetScroll(0, 1004, 0);
  WsShadowFrame(s.ppu);  // stores the 17 world cells 62..78 under the screen (tile 1)
  ppu_runLine(s.ppu, 0);
  ppu_runLine(s.ppu, 1);
  // Line 1 lies in the tiles' top half: 8x8 tiles 1, 2 of tile 1, 4, 5 of tile 4.
  auto want = [&](int x) {
    int wx = x + 1000, tile = (wx >> 4) >= 62 && (wx >> 4) <= 78 ? 1 : 4;
    return colour(tile + ((wx & 15) < 8 ? 0 : 1));
  };
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), want(x)) << x;
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), want(x)) << x;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(at(x), colour(((x + 1004) & 8) ? 2 : 1)) << "core at " << x;
}

uint16_t solid_four(void*, uint32_t, uint16_t) { return 4; }

TEST_F(Margins, AFilterDrawsTheMargins) {
  for (int i = 0; i < 1024; ++i) s.vram(uint16_t(0x0400 + i), 1);
  WsShadowFrame(s.ppu);
  WsShadowUseFilteredVram(0, s.ppu, solid_four, nullptr);
  ppu_runLine(s.ppu, 0);
  ppu_runLine(s.ppu, 1);
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), colour(4)) << x;
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(4)) << x;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(at(x), colour(1)) << x;
}

TEST_F(Margins, MosaicRunsTakeTheirTileFromTheWorld) {
  s.reg(0x06, 0x31);  // mosaic 4 on BG1
  for (int i = 0; i < 1024; ++i) s.vram(uint16_t(0x0400 + i), 1);
  WsShadowSetWorld(0, 1000, 0);
  for (int c = 121; c <= 124; ++c) WsShadowPrefillTile(0, c, 0, 2);
  for (int c = 157; c <= 160; ++c) WsShadowPrefillTile(0, c, 0, 3);
  frame_line(1000, 0);
  for (int x = -kExtra; x < 0; ++x) ASSERT_EQ(at(x), colour(2)) << x;
  for (int x = 256; x < 256 + kExtra; ++x) ASSERT_EQ(at(x), colour(3)) << x;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(at(x), colour(1)) << x;
}

}  // namespace
