// The bus of generated code and the dispatcher over a real cartridge: ROM
// words, the end of the image, plain ROM fetches, the ROM-mirror retry on
// LoROM and HiROM boards, and the ROM mapping check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/program_module.h"
#include "machine/cart.h"
#include "machine/snes.h"

namespace {

std::vector<std::string> g_ran;
long gen_row(CpuState* c) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "pb=%02X", c->pb);
  g_ran.push_back(buf);
  return 0;
}

const DispatchEntry kRows[] = {
    {0x009000, {gen_row, gen_row, gen_row, gen_row}, 1},
    {0x412345, {gen_row, gen_row, gen_row, gen_row}, 0},
};

class CartBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    rom.resize(0x20000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    cpu_select_program(kRows, 2, nullptr, 0);
    g_ran.clear();
  }
  void TearDown() override {
    g_sram = nullptr;
    g_sram_size = 0;
    snes_free(snes);
  }
  void load(uint8_t type, uint32_t sram) {
    ASSERT_TRUE(cart_load(snes->cart, type, rom.data(), static_cast<uint32_t>(rom.size()), sram));
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
  }
  Snes* snes = nullptr;
  std::vector<uint8_t> rom;
  CpuState* st = &g_cpu;
};

TEST_F(CartBus, LoRomReadsAndWords) {
  load(kCartLoRom, 0x2000);
  EXPECT_EQ(cpu_read8(st, 0x00, 0x8000), rom[0]);
  EXPECT_EQ(cpu_read8(st, 0x80, 0x8001), rom[1]);
  EXPECT_EQ(cpu_read8(st, 0x01, 0x8000), rom[0x8000]);
  EXPECT_EQ(cpu_read16(st, 0x02, 0x9000), rom[0x11000] | rom[0x11001] << 8);
  // A ROM word is two consecutive image bytes: $00:FFFF continues at $01:8000.
  EXPECT_EQ(cpu_read16(st, 0x00, 0xFFFF), rom[0x7FFF] | rom[0x8000] << 8);
  EXPECT_EQ(st->open_bus, rom[0x8000]);
  // At the image's end the high byte is decoded on its own ($03:0000, WRAM).
  g_ram[0x0000] = 0x5C;
  EXPECT_EQ(cpu_read16(st, 0x03, 0xFFFF), rom[0x1FFFF] | 0x5C << 8);
  // Save RAM and ROM that is never written.
  cpu_write8(st, 0x70, 0x0004, 0x99);
  EXPECT_EQ(snes->cart->sram[4], 0x99);
  uint8_t before = rom[0];
  cpu_write8(st, 0x00, 0x8000, static_cast<uint8_t>(before + 1));
  EXPECT_EQ(cpu_read8(st, 0x00, 0x8000), before);
  EXPECT_EQ(snes->cart->cpu_bus_addr, 0x008000u);
}

TEST_F(CartBus, PlainRomFetch) {
  load(kCartLoRom, 0);
  uint8_t v = 0;
  EXPECT_TRUE(cpu_read8_plain_rom(st, 0x81, 0x8003, &v));
  EXPECT_EQ(v, rom[0x8003]);
  EXPECT_EQ(st->open_bus, rom[0x8003]);
  EXPECT_FALSE(cpu_read8_plain_rom(st, 0x00, 0x7FFF, &v));
  EXPECT_FALSE(cpu_read8_plain_rom(st, 0x7E, 0x8000, &v));
}

TEST_F(CartBus, MirrorRetryWhereBothAddressesReachTheSameRomByte) {
  load(kCartLoRom, 0);
  g_cpu.flag_m = g_cpu.flag_x = 1;
  EXPECT_EQ(cpu_dispatch_pc(st, 0x809000, 0x1FF0), 0);
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0], "pb=80");
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x809000), 1);
  // LoROM maps nothing special at $C1:2345's twin: no retry there.
  EXPECT_FALSE(cpu_dispatch_has_entry(st, 0xC12345));
}

TEST_F(CartBus, HiRomMirrorsTheUpperBanks) {
  load(kCartHiRom, 0);
  g_cpu.flag_m = g_cpu.flag_x = 1;
  EXPECT_TRUE(cpu_dispatch_has_entry(st, 0xC12345));
  EXPECT_EQ(cpu_dispatch_pc(st, 0xC12345, 0x1FF0), 0);
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0], "pb=C1");
}

TEST_F(CartBus, RomMappingCheck) {
  load(kCartLoRom, 0);
  EXPECT_TRUE(cpu_aot_rom_mapping_matches(0x008000, 0, 4));
  EXPECT_TRUE(cpu_aot_rom_mapping_matches(0x818010, 0x8010, 2));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 1, 1));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 5));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 0));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x03FFFE, 0x1FFFE, 4));
}

}  // namespace
