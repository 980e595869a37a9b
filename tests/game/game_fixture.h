// A machine made from our HiROM image of the game's layout (tests/roms/
// zeph_hirom.s) with the game's record registered, the game layer at its
// start state, and helpers to call the image's routines on the floor and to
// set up PPU memories.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "game/slide_menu.h"
#include "game/slide_menu_ui.h"
#include "game/zeph_data.h"
#include "game/zeph_game.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

struct GameImage : ::testing::Test {
  rom_harness::Machine m;
  std::vector<uint8_t> file;  // the image as assembled
  Ppu* ppu = nullptr;
  // The game layer writes its settings files in the working folder.
  ardenfall_test::TempDir work;
  char game_image_cwd[1024] = {};

  static std::vector<uint8_t> image_file() {
    return ardenfall_test::read_file(ardenfall_test::test_rom("zeph_hirom.sfc"));
  }

  void SetUp() override {
    ASSERT_TRUE(getcwd(game_image_cwd, sizeof game_image_cwd));
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    ZephGameLayerResetForTest();
    ZephSettingsSetBasePath((work.path() + "/").c_str());
    file = image_file();
    ASSERT_EQ(file.size(), size_t(4) << 20) << "tests/roms/zeph_hirom.sfc missing or not 4 MiB";
    load(file);
  }

  // In the destructor, since fixtures of their own may replace TearDown;
  // one that moved to a folder of its own has already moved back.
  ~GameImage() override {
    char now[1024] = {};
    if (game_image_cwd[0] && getcwd(now, sizeof now) && work.path() == now) {
      EXPECT_EQ(chdir(game_image_cwd), 0);
    }
  }

  void load(const std::vector<uint8_t>& image) {
    ASSERT_TRUE(m.load(image, "zeph_hirom", rom_harness::Machine::Driver::kBeam)) << m.error;
    ppu = m.snes->ppu;
  }

  uint8_t* rom() { return m.snes->cart->rom; }
  std::vector<uint8_t> rom_bytes(uint32_t offset, size_t n) { return {rom() + offset, rom() + offset + n}; }

  // Calls a routine ending in RTL on the floor with 16-bit registers, as if
  // from $80:FFF0.
  void call_long(uint32_t pc24, uint16_t a = 0, uint16_t x = 0, uint16_t y = 0, uint8_t db = 0) {
    CpuState* c = &g_cpu;
    c->flag_e = 0;
    c->flag_m = c->flag_x = 0;
    c->a = a;
    c->x = x;
    c->y = y;
    c->d = 0;
    c->db = db;
    c->s = 0x1FF0;
    for (uint8_t b : {uint8_t(0x80), uint8_t(0xFF), uint8_t(0xEF)}) {
      cpu_write8(c, 0, c->s, b);
      c->s = static_cast<uint16_t>(c->s - 1);
    }
    interp_bridge_run(c, pc24);
  }

  // One OAM slot: 9-bit X, Y, tile, attributes and the size bit.
  void set_sprite(int slot, int x9, int y, uint8_t tile, uint8_t attr, bool large = false) {
    ppu->oam[2 * slot] = static_cast<uint16_t>((x9 & 0xFF) | (y & 0xFF) << 8);
    ppu->oam[2 * slot + 1] = static_cast<uint16_t>(tile | attr << 8);
    uint8_t& high = ppu->highOam[slot >> 2];
    const int shift = (slot & 3) * 2;
    high = static_cast<uint8_t>((high & ~(3 << shift)) | ((x9 >> 8 & 1) | (large ? 2 : 0)) << shift);
  }
  void hide_all_sprites() {
    for (int i = 0; i < 128; ++i) set_sprite(i, 0, 240, 0, 0);
  }

  // An 8x8 character of 4bpp colour indices (row-major) at VRAM word `addr`,
  // in the planar layout of the hardware.
  void put_char(uint32_t addr, const uint8_t* indices) {
    for (int r = 0; r < 8; ++r) {
      uint16_t p01 = 0, p23 = 0;
      for (int c = 0; c < 8; ++c) {
        const uint8_t i = indices[r * 8 + c];
        const int bit = 7 - c;
        p01 |= static_cast<uint16_t>((i & 1) << bit | (i >> 1 & 1) << (bit + 8));
        p23 |= static_cast<uint16_t>((i >> 2 & 1) << bit | (i >> 3 & 1) << (bit + 8));
      }
      ppu->vram[(addr + r) & 0x7FFF] = p01;
      ppu->vram[(addr + 8 + r) & 0x7FFF] = p23;
    }
  }
};

// Pixels as 0xAARRGGBB.
inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }
