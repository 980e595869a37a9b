// DMA into the PPU's ports: the pattern reaches VRAM in the port order, and
// the VRAM and sprite-position notifications see where the data came from.
#include <algorithm>
#include <vector>

#include "machine_fixture.h"
#include "video/ppu.h"

namespace {

struct DmaPpu : MachineFixture {
  void channel(int ch, uint8_t params, uint8_t b, uint32_t a, uint16_t size) {
    uint16_t base = uint16_t(0x4300 + ch * 0x10);
    const uint8_t regs[7] = {params, b, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(size),
                             uint8_t(size >> 8)};
    for (int i = 0; i < 7; ++i) poke(uint32_t(base + i), regs[i]);
  }
};

// Into the data port in every mode that reaches only $2118/$2119, from work
// RAM, stepping up, fixed and down, with the port stepping after the low or
// the high byte: each byte lands where the port model puts it, and the
// channel ends as the hardware leaves it.
TEST_F(DmaPpu, DataPortRunsMatchThePortModel) {
  ASSERT_NE(g_ppu, nullptr);
  struct Case {
    uint8_t mode, b;
  } cases[] = {{0, 0x18}, {0, 0x19}, {1, 0x18}, {2, 0x18}, {2, 0x19}, {6, 0x19}, {3, 0x18}, {7, 0x18}};
  for (const Case& k : cases) {
    for (uint8_t step : {0x00, 0x08, 0x10}) {
      for (uint8_t vmain : {0x80, 0x00}) {
        for (uint16_t size : {1, 2, 7, 300}) {
          SCOPED_TRACE(testing::Message() << "mode " << int(k.mode) << " $21" << std::hex << int(k.b) << " step "
                                          << int(step) << " vmain " << int(vmain) << std::dec << " size " << size);
          snes_reset(snes, true);
          for (int i = 0; i < 0x400; ++i) ram[0x1000 + i] = uint8_t(i * 37 + k.mode + step + size);
          poke(0x2115, vmain);
          poke(0x2116, 0x00);
          poke(0x2117, 0x20);
          std::vector<uint16_t> model(g_ppu->vram, g_ppu->vram + 0x8000);
          uint16_t port = 0x2000;
          uint32_t src = step == 0x10 ? 0x7E1300 : 0x7E1000;
          uint16_t a = uint16_t(src);
          static const uint8_t kOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                                 {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};
          for (uint16_t i = 0; i < size; ++i) {
            bool high = uint8_t(k.b + kOffsets[k.mode][i & 3]) == 0x19;
            uint8_t v = ram[a];
            uint16_t& w = model[port & 0x7FFF];
            w = high ? uint16_t((w & 0x00FF) | v << 8) : uint16_t((w & 0xFF00) | v);
            if (high == ((vmain & 0x80) != 0)) ++port;
            if (step == 0x00) ++a;
            if (step == 0x10) --a;
          }
          channel(3, uint8_t(k.mode | step), k.b, src, size);
          poke(0x420B, 0x08);
          ASSERT_TRUE(std::equal(model.begin(), model.end(), g_ppu->vram));
          EXPECT_EQ(g_ppu->vramAddr, port);
          const DmaChannel& c = snes->dma->channel[3];
          EXPECT_EQ(c.a_addr, a);
          EXPECT_EQ(c.size, 0);
          EXPECT_EQ(c.dma_active, 0);
          EXPECT_EQ(c.pattern_pos, 0);
          EXPECT_EQ(snes->dma->dma_busy, 0);
          EXPECT_EQ(snes->dma->dma_wait, 0u);
        }
      }
    }
  }
}

// B -> A from registers that keep no state into ROM, which ignores writes:
// nothing moves but the channel's count, whatever the size.
TEST_F(DmaPpu, ReadsOfQuietRegistersIntoRomChangeNothingButTheCount) {
  ASSERT_NE(g_ppu, nullptr);
  for (uint8_t b : {0x00, 0x33, 0xFF, 0x90}) {
    SCOPED_TRACE(int(b));
    snes_reset(snes, true);
    std::vector<uint8_t> ram_before = ram;
    std::vector<uint16_t> vram_before(g_ppu->vram, g_ppu->vram + 0x8000);
    uint32_t port_before = snes->wram_port_addr;
    channel(5, 0x8F, b, 0xFFFFFF, 0);  // mode 7, fixed: 65,536 bytes
    poke(0x420B, 0x20);
    EXPECT_EQ(ram, ram_before);
    EXPECT_TRUE(std::equal(vram_before.begin(), vram_before.end(), g_ppu->vram));
    EXPECT_EQ(snes->wram_port_addr, port_before);
    const DmaChannel& c = snes->dma->channel[5];
    EXPECT_EQ(c.a_addr, 0xFFFF);
    EXPECT_EQ(c.a_bank, 0xFF);
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.dma_active, 0);
    EXPECT_EQ(c.pattern_pos, 0);
  }
}

TEST_F(DmaPpu, ModeOneToVramWritesLowHighLowHigh) {
  ASSERT_NE(g_ppu, nullptr);
  const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 4; ++i) ram[0x100 + i] = data[i];
  poke(0x2115, 0x80);  // step after the high byte
  poke(0x2116, 0x00);
  poke(0x2117, 0x10);
  channel(0, 0x01, 0x18, 0x7E0100, 4);
  poke(0x420B, 0x01);
  EXPECT_EQ(g_ppu->vram[0x1000], 0x2211);
  EXPECT_EQ(g_ppu->vram[0x1001], 0x4433);
  EXPECT_EQ(g_ppu->vramAddr, 0x1002);
  // VRAM reads back through $2139/$213A, B -> A; as on the console the
  // read buffer hands out the first word twice.
  poke(0x2116, 0x00);
  poke(0x2117, 0x10);
  channel(1, 0x81, 0x39, 0x7E0200, 6);
  poke(0x420B, 0x02);
  const uint8_t back[6] = {0x11, 0x22, 0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ram[0x200 + i], back[i]) << i;
}

struct Notes {
  static inline std::vector<std::vector<uint32_t>> vram;
  static inline std::vector<std::vector<uint32_t>> oam;
  static void on_vram(uint8_t bank, uint16_t addr, uint16_t vaddr, uint32_t size) {
    vram.push_back({bank, addr, vaddr, size});
  }
  static void on_oam(uint8_t bank, uint16_t addr, int sprite) { oam.push_back({bank, addr, uint32_t(sprite)}); }
};

TEST_F(DmaPpu, NotificationHooks) {
  dma_set_vram_notify_hook(Notes::on_vram);
  dma_set_oam_xy_notify_hook(Notes::on_oam);
  poke(0x2115, 0x80);
  poke(0x2116, 0x34);
  poke(0x2117, 0x12);
  channel(2, 0x01, 0x18, 0x7E0400, 0);  // size 0: 65,536 bytes
  channel(3, 0x00, 0x22, 0x7E0400, 2);  // CGRAM: no VRAM note
  poke(0x420B, 0x0C);
  ASSERT_EQ(Notes::vram.size(), 1u);
  EXPECT_EQ(Notes::vram[0], (std::vector<uint32_t>{0x7E, 0x0400, 0x1234, 65536}));
  // Two sprites of four bytes each, from the low table's start: one note per
  // sprite, at its Y byte.
  poke(0x2102, 0x00);
  poke(0x2103, 0x00);
  channel(4, 0x00, 0x04, 0x7F2000, 8);
  poke(0x420B, 0x10);
  ASSERT_EQ(Notes::oam.size(), 2u);
  EXPECT_EQ(Notes::oam[0], (std::vector<uint32_t>{0x7F, 0x2001, 0}));
  EXPECT_EQ(Notes::oam[1], (std::vector<uint32_t>{0x7F, 0x2005, 1}));
  dma_set_vram_notify_hook(nullptr);
  dma_set_oam_xy_notify_hook(nullptr);
}

}  // namespace
