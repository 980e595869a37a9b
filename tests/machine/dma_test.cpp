// General DMA and HDMA, observed through the WRAM port ($2180-$2183): its data
// register takes the bytes of pattern offset 0 and its address registers the
// bytes of offsets 1-3, so every transfer pattern leaves its own trace.
#include <cstring>

#include "machine_fixture.h"

namespace {

// The published transfer patterns (B-address offsets per unit).
const std::vector<std::vector<uint8_t>> kModes = {
    {0}, {0, 1}, {0, 0}, {0, 0, 1, 1}, {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0}, {0, 0, 1, 1},
};

// The WRAM port as the hardware describes it, over a copy of WRAM.
struct PortModel {
  // A copy taken when the model is built, so the expected result can be worked out before the real
  // transfer without touching the machine.
  std::vector<uint8_t> ram;
  uint32_t port = 0;
  // Only $2180 stores a byte and steps the port, which wraps from 0x1FFFF to 0. The other three
  // replace one part of the 17-bit address each, and $2183 keeps bit 0 only: writing 0x7F there
  // selects the upper 64 KB.
  void write(uint8_t b, uint8_t v) {
    switch (b) {
      case 0x80: ram[port] = v; port = (port + 1) & 0x1FFFF; break;
      case 0x81: port = (port & 0x1FF00) | v; break;
      case 0x82: port = (port & 0x100FF) | uint32_t(v) << 8; break;
      case 0x83: port = (port & 0x0FFFF) | uint32_t(v & 1) << 16; break;
    }
  }
  // The address registers give 0 and leave the port where it is; only a read of $2180 steps it.
  uint8_t read(uint8_t b) {
    if (b != 0x80) return 0;
    uint8_t v = ram[port];
    port = (port + 1) & 0x1FFFF;
    return v;
  }
};

struct Dmas : MachineFixture {
  // Programs $43x0-$43x6 over the bus, low bytes first; channel 3 starts at $4330. A size of 0
  // stands for 65,536 bytes. $43x7, the indirect bank, is not written here, so indirect HDMA tests
  // must set it themselves.
  void channel(int ch, uint8_t params, uint8_t b, uint32_t a, uint16_t size) {
    uint16_t base = uint16_t(0x4300 + ch * 0x10);
    poke(base + 0, params);
    poke(base + 1, b);
    poke(base + 2, uint8_t(a));
    poke(base + 3, uint8_t(a >> 8));
    poke(base + 4, uint8_t(a >> 16));
    poke(base + 5, uint8_t(size));
    poke(base + 6, uint8_t(size >> 8));
  }
  void set_port(uint32_t addr) {
    poke(0x2181, uint8_t(addr));
    poke(0x2182, uint8_t(addr >> 8));
    poke(0x2183, uint8_t(addr >> 16));
  }
  // A small generator with a caller's seed, so a failing combination repeats with the same bytes.
  // Bits 16-23 are used because the low bits of such a generator repeat quickly.
  void fill_source(uint32_t off, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      ram[off + i] = uint8_t(seed >> 16);
    }
  }
};

TEST_F(Dmas, GeneralDmaAToBAllModes) {
  for (int mode = 0; mode < 8; ++mode) {
    for (uint16_t size : {1, 2, 3, 5, 8, 9}) {
      for (uint8_t step : {0x00, 0x08, 0x10}) {  // increment, fixed, decrement
        snes_reset(snes, true);
        fill_source(0x1000, 64, uint32_t(mode * 100 + size));
        // Offsets 1-3 move the port inside $7F:xx00-$7F:xxFF, away from the source.
        for (size_t i = 0; i < 64; ++i)
          if (i % 4) ram[0x1000 + i] = uint8_t(ram[0x1000 + i] | 0x80);
        // The decrementing case starts 32 bytes in, so its longest run, nine bytes from 0x1020
        // down to 0x1018, stays inside the 64 filled bytes.
        uint32_t src = step == 0x10 ? 0x7E1020 : 0x7E1000;
        set_port(0x10000);
        // Built after the source is filled and before the transfer starts, because it copies WRAM
        // as it is now.
        PortModel model{ram, 0x10000};
        channel(0, uint8_t(mode | step), 0x80, src, size);
        uint16_t a = uint16_t(src);
        for (uint16_t i = 0; i < size; ++i) {
          // The pattern restarts when it runs out, and a transfer may stop inside a unit: mode 4
          // with size 5 uses offsets 0, 1, 2, 3, 0.
          uint8_t b = uint8_t(0x80 + kModes[mode][i % kModes[mode].size()]);
          model.write(b, model.ram[a]);
          if (step == 0x00) ++a;
          if (step == 0x10) --a;
        }
        poke(0x420B, 0x01);
        SCOPED_TRACE(testing::Message() << "mode " << mode << " size " << size << " step " << int(step));
        EXPECT_EQ(ram, model.ram);
        EXPECT_EQ(snes->wram_port_addr, model.port);
        const DmaChannel& c = snes->dma->channel[0];
        EXPECT_EQ(c.a_addr, a);
        EXPECT_EQ(c.size, 0);
        EXPECT_EQ(c.dma_active, 0);
        // Back at 0 even when the size ended inside a unit, so the next transfer begins its
        // pattern afresh.
        EXPECT_EQ(c.pattern_pos, 0);
        EXPECT_EQ(snes->dma->dma_busy, 0);
      }
    }
  }
}

TEST_F(Dmas, GeneralDmaBToAAllModes) {
  for (int mode = 0; mode < 8; ++mode) {
    snes_reset(snes, true);
    fill_source(0x10000, 64, uint32_t(mode));
    set_port(0x10000);
    PortModel model{ram, 0x10000};
    const uint16_t size = 12;
    for (uint16_t i = 0; i < size; ++i) {
      // In mode 1 the even bytes come from $2180 and the odd ones from $2181, which reads 0, so
      // twelve bytes move the port by six.
      uint8_t b = uint8_t(0x80 + kModes[mode][i % kModes[mode].size()]);
      model.ram[0x2000 + i] = model.read(b);
    }
    channel(3, uint8_t(0x80 | mode), 0x80, 0x7E2000, size);
    poke(0x420B, 0x08);
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    EXPECT_EQ(ram, model.ram);
    EXPECT_EQ(snes->wram_port_addr, model.port);
  }
  // Two bytes B -> A from $2180 copy two consecutive WRAM bytes.
  ram[0x10500] = 0x12;
  ram[0x10501] = 0x34;
  set_port(0x10500);
  // The target is in bank $00, whose low addresses mirror WRAM, so the two bytes appear at
  // ram[0x100].
  channel(0, 0x80, 0x80, 0x000100, 2);
  poke(0x420B, 0x01);
  EXPECT_EQ(ram[0x100], 0x12);
  EXPECT_EQ(ram[0x101], 0x34);
}

TEST_F(Dmas, ChannelsRunLowestFirst) {
  ram[0x100] = 0xAA;
  ram[0x200] = 0xBB;
  set_port(0x10000);
  // Channel 5 is programmed before channel 1, so the result depends on the channel number and not
  // on the order of setup. Enable 0x22 then gives three 0xAA bytes followed by two 0xBB.
  channel(5, 0x08, 0x80, 0x7E0200, 2);
  channel(1, 0x08, 0x80, 0x7E0100, 3);
  poke(0x420B, 0x22);
  EXPECT_EQ(ram[0x10000], 0xAA);
  EXPECT_EQ(ram[0x10002], 0xAA);
  EXPECT_EQ(ram[0x10003], 0xBB);
  EXPECT_EQ(ram[0x10004], 0xBB);
  EXPECT_EQ(snes->wram_port_addr, 0x10005u);
}

TEST_F(Dmas, FixedSizeZeroMoves65536Bytes) {
  ram[0x0100] = 0x5C;
  set_port(0x10000);
  channel(2, 0x08, 0x80, 0x7E0100, 0);
  poke(0x420B, 0x04);
  for (uint32_t i = 0x10000; i < 0x20000; ++i) ASSERT_EQ(ram[i], 0x5C) << i;
  // 65,536 steps from 0x10000 reach 0x20000, which wraps to 0 in the 17-bit port.
  EXPECT_EQ(snes->wram_port_addr, 0u);
  EXPECT_EQ(snes->dma->channel[2].a_addr, 0x0100);
}

TEST_F(Dmas, CostIsChargedBeforeTheBytesMove) {
  // The price is 12 clocks per write of $420B, plus 8 per enabled channel and 8 per byte. Size 0
  // counts as 65,536, so channel 0 in the first row costs 8 * 65537. A write that enables nothing
  // still costs 12, and a disabled channel's size does not count.
  struct Case {
    uint8_t enable;
    uint16_t size0, size1;
    uint64_t cost;
  } cases[] = {
      {0x03, 0, 16, 12 + 8ull * 65537 + 8 * 17},
      {0x01, 1, 0, 12 + 8 * 2},
      {0x00, 5, 5, 12},
      {0x02, 7, 100, 12 + 8 * 101},
  };
  for (const Case& c : cases) {
    snes_reset(snes, true);
    set_port(0x10000);
    channel(0, 0x08, 0x80, 0x7E0100, c.size0);
    channel(1, 0x08, 0x80, 0x7E0100, c.size1);
    uint64_t before = snes->master_clock;
    poke(0x420B, c.enable);
    EXPECT_EQ(snes->master_clock - before, c.cost) << int(c.enable);
  }
}

// HDMA has the bus first: a general transfer on a channel that is also
// HDMA-active stops at that channel's next HDMA event (here the frame's HDMA
// start at line 0, 32 lines after the write), keeping its address and count.
TEST_F(Dmas, HdmaActiveChannelStopsAtTheNextHdmaEvent) {
  struct Case {
    uint8_t enable;
    uint16_t size0;
    uint16_t moved1;  // bytes channel 1 moves of its $2000
  } cases[] = {
      {0x02, 0, (32 * 1364 - 20 + 7) / 8},  // alone: what fits before line 0
      {0x03, 0x4000, 0},                     // behind channel 0: nothing fits
  };
  for (const Case& c : cases) {
    snes_reset(snes, true);
    snes_advance_master_cycles(snes, 230 * kSnesLineClocks);
    ASSERT_EQ(snes->v_pos, 230);
    set_port(0x10000);
    channel(0, 0x08, 0x80, 0x7E0100, c.size0);
    // The source steps up, so the final address shows directly how many bytes moved.
    channel(1, 0x00, 0x80, 0x7E0200, 0x2000);
    poke(0x420C, 0x02);
    uint64_t before = snes->master_clock;
    poke(0x420B, c.enable);
    const DmaChannel& ch1 = snes->dma->channel[1];
    EXPECT_EQ(ch1.a_addr, 0x0200 + c.moved1) << int(c.enable);
    EXPECT_EQ(ch1.size, 0x2000 - c.moved1) << int(c.enable);
    EXPECT_EQ(ch1.dma_active, 0);
    // Channel 1 pays its 8 clocks even when it moves nothing. A size0 of 0 in this table means
    // that channel 0 is not enabled, not 65,536 bytes.
    uint64_t cost = 12 + 8 + 8ull * c.moved1 + (c.size0 ? 8 + 8ull * c.size0 : 0);
    EXPECT_EQ(snes->master_clock - before, cost) << int(c.enable);
  }
  // Without HDMA on the channel the whole transfer runs.
  snes_reset(snes, true);
  snes_advance_master_cycles(snes, 230 * kSnesLineClocks);
  channel(1, 0x00, 0x80, 0x7E0200, 0x2000);
  poke(0x420B, 0x02);
  EXPECT_EQ(snes->dma->channel[1].a_addr, 0x2200);
}

// The hook is a plain function without a context pointer, so its results live in static members.
// `clocks` adds up and is not cleared here; a second test using it would have to zero it first.
struct Charged {
  static inline uint64_t clocks = 0;
  static inline uint32_t port_at_charge = 0;
  static void hook(Snes* snes, uint64_t n) {
    clocks += n;
    port_at_charge = snes->wram_port_addr;
  }
};

TEST_F(Dmas, ChargeHookTakesTheCost) {
  snes_set_master_clock_charge_hook(Charged::hook);
  set_port(0x10000);
  channel(0, 0x08, 0x80, 0x7E0100, 4);
  poke(0x420B, 0x01);
  // Removed before the checks, so a failure cannot leave the hook in place for later tests.
  snes_set_master_clock_charge_hook(nullptr);
  EXPECT_EQ(Charged::clocks, 12u + 8 * 5);
  EXPECT_EQ(Charged::port_at_charge, 0x10000u);  // charged before any byte moved
  EXPECT_EQ(snes->wram_port_addr, 0x10004u);
  // With a hook installed the cost goes to the hook instead of the clock; otherwise this would
  // read 52.
  EXPECT_EQ(snes->master_clock, 0u);
}

TEST_F(Dmas, RegistersReadBackAndReset) {
  snes_reset(snes, true);
  const uint8_t power_on[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF};
  for (int ch = 0; ch < 8; ++ch)
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(peek(uint32_t(0x4300 + ch * 16 + r)), power_on[r]) << ch << " " << r;
  // $435F is the same storage as $435B, so the last write, 0x1F, replaces the 0x1B written earlier
  // and both read back 0x1F. $435C-$435E keep nothing and read 0.
  for (int r = 0; r < 16; ++r) poke(uint32_t(0x4350 + r), uint8_t(0x10 + r));
  const uint8_t expect[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                              0x18, 0x19, 0x1A, 0x1F, 0x00, 0x00, 0x00, 0x1F};
  for (int r = 0; r < 16; ++r) EXPECT_EQ(peek(uint32_t(0x4350 + r)), expect[r]) << r;
  const DmaChannel& c = snes->dma->channel[5];
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.fixed, 0);
  EXPECT_EQ(c.decrement, 1);
  EXPECT_EQ(c.from_b, 0);
  EXPECT_EQ(c.a_addr, 0x1312);
  EXPECT_EQ(c.table_addr, 0x1918);
  // 0xE5 is mode 5 in bits 0-2 plus bits 5, 6 and 7: the spare bit, indirect and from_b. The spare
  // bit has no field of its own meaning in a transfer here but must be kept, or the register would
  // read back as 0xC5.
  poke(0x4350, 0xE5);
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.spare_bit, 1);
  EXPECT_EQ(c.indirect, 1);
  EXPECT_EQ(c.from_b, 1);
  EXPECT_EQ(peek(0x4350), 0xE5);
}

TEST_F(Dmas, OffMapSource) {
  // Each FALSE line below changes one argument of this first call: the flag, the bank, the address
  // or the cartridge type. Together with the second line they put the address limit between 0x7FFF
  // and 0x8000.
  EXPECT_TRUE(dma_source_is_offmap(kCartLoRom, false, 0x80, 0x1000));
  EXPECT_TRUE(dma_source_is_offmap(kCartDspLoRom, false, 0xC0, 0x7FFF));
  EXPECT_FALSE(dma_source_is_offmap(kCartLoRom, true, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(kCartLoRom, false, 0x00, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(kCartLoRom, false, 0x80, 0x8000));
  EXPECT_FALSE(dma_source_is_offmap(kCartHiRom, false, 0x80, 0x1000));
}

// --- HDMA ----------------------------------------------------------------

struct Hdma : Dmas {
  // With the beam off, HDMA moves only when a test calls it, so lines can be counted exactly. The
  // port starts at 0x10000, away from the tables in the lower 64 KB.
  void SetUp() override {
    Dmas::SetUp();
    snes_set_hdma_beam_enabled(snes, false);
    set_port(0x10000);
  }
  // Runs n lines of HDMA and returns the port address after each.
  std::vector<uint32_t> lines(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) {
      dma_doHdma(snes->dma);
      out.push_back(snes->wram_port_addr);
    }
    return out;
  }
  // Copies without a bounds check, so the table has to fit in WRAM from `off` on.
  void table(uint32_t off, std::vector<uint8_t> bytes) { std::memcpy(&ram[off], bytes.data(), bytes.size()); }
};

TEST_F(Hdma, DirectTableWithCounts) {
  table(0x0200, {0x03, 0xA1, 0x82, 0xB1, 0xB2, 0x00});
  channel(0, 0x00, 0x80, 0x7E0200, 0);
  poke(0x420C, 0x01);
  // Reads the first table entry of each enabled channel, so the table, the channel registers and
  // $420C must be set before this call. It also clears the pending bit that the write to $420C may
  // have set.
  dma_initHdma(snes->dma);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0);
  std::vector<uint32_t> after = lines(7);
  // $03: a write on the first of three lines; $82: on each of two lines.
  EXPECT_EQ(after, (std::vector<uint32_t>{0x10001, 0x10001, 0x10001, 0x10002, 0x10003, 0x10003, 0x10003}));
  EXPECT_EQ(ram[0x10000], 0xA1);
  EXPECT_EQ(ram[0x10001], 0xB1);
  EXPECT_EQ(ram[0x10002], 0xB2);
  EXPECT_EQ(snes->dma->channel[0].terminated, 1);
  // One past the closing zero at 0x0205: reading the terminator still steps the table address.
  EXPECT_EQ(snes->dma->channel[0].table_addr, 0x0206);
}

TEST_F(Hdma, RepeatOfThreeAndTwoBytesPerLine) {
  table(0x0200, {0x83, 1, 2, 3, 4, 5, 6, 0x00});
  channel(1, 0x02, 0x80, 0x7E0200, 0);  // mode 2: two bytes to the same register
  poke(0x420C, 0x02);
  dma_initHdma(snes->dma);
  // Three lines carry two bytes each; the fourth call finds the table ended and must write
  // nothing, leaving the port at 0x10006.
  lines(4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ram[0x10000 + i], i + 1) << i;
  EXPECT_EQ(snes->wram_port_addr, 0x10006u);
}

TEST_F(Hdma, IndirectTable) {
  table(0x0300, {0x02, 0x00, 0x05, 0x81, 0x10, 0x05, 0x00});
  table(0x0500, {0xC1, 0xC2});
  table(0x0510, {0xD1, 0xD2});
  channel(2, 0x42, 0x80, 0x7E0300, 0);  // indirect, mode 2
  // The table holds 16-bit pointers only; their bank comes from this register.
  poke(0x4327, 0x7E);
  poke(0x420C, 0x04);
  dma_initHdma(snes->dma);
  // In indirect mode the size register holds the current data address, here the first pointer of
  // the table.
  EXPECT_EQ(snes->dma->channel[2].size, 0x0500);
  std::vector<uint32_t> after = lines(4);
  // Count $02 has no repeat bit, so its two bytes go out on the first line only. Entry $81 then
  // sends its pair on the third line, and the zero after it ends the channel.
  EXPECT_EQ(after, (std::vector<uint32_t>{0x10002, 0x10002, 0x10004, 0x10004}));
  EXPECT_EQ(ram[0x10000], 0xC1);
  EXPECT_EQ(ram[0x10001], 0xC2);
  EXPECT_EQ(ram[0x10002], 0xD1);
  EXPECT_EQ(ram[0x10003], 0xD2);
  EXPECT_EQ(snes->dma->channel[2].terminated, 1);
}

TEST_F(Hdma, ZeroFirstCountTerminatesAtFrameStart) {
  table(0x0200, {0x00, 0x11});
  channel(0, 0x00, 0x80, 0x7E0200, 0);
  poke(0x420C, 0x01);
  dma_initHdma(snes->dma);
  EXPECT_EQ(snes->dma->channel[0].terminated, 1);
  // A zero count at the start must also cancel the transfer flag, or the first line would still
  // send the byte 0x11 that follows it.
  EXPECT_EQ(snes->dma->channel[0].do_transfer, 0);
  lines(3);
  EXPECT_EQ(snes->wram_port_addr, 0x10000u);
}

TEST_F(Hdma, EnabledMidFrameStartsOnTheNextLine) {
  table(0x0200, {0x81, 0x44, 0x81, 0x55, 0x00});
  channel(0, 0x00, 0x80, 0x7E0200, 0);
  dma_initHdma(snes->dma);  // nothing active yet
  poke(0x420C, 0x01);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0x01);
  std::vector<uint32_t> after = lines(3);
  // The first line after a late enable only loads the table, so the port stays put; the two data
  // bytes follow on the next two lines.
  EXPECT_EQ(after, (std::vector<uint32_t>{0x10000, 0x10001, 0x10002}));
  EXPECT_EQ(ram[0x10000], 0x44);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0);
  // Switching a channel off clears its pending bit.
  poke(0x420C, 0x00);
  poke(0x420C, 0x02);
  poke(0x420C, 0x00);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0);
  dma_hdma_pending_init_set(snes->dma, 0x81);
  EXPECT_EQ(dma_hdma_pending_init_get(snes->dma), 0x81);
  EXPECT_EQ(dma_hdma_pending_init_get(nullptr), 0);
  dma_hdma_pending_init_set(nullptr, 1);
}

TEST_F(Hdma, FirstLineReplayWritesTwiceWithoutMoving) {
  table(0x0200, {0x81, 0x66, 0x81, 0x77, 0x00});
  channel(0, 0x00, 0x80, 0x7E0200, 0);
  poke(0x420C, 0x01);
  dma_initHdma(snes->dma);
  // The replay may move the port but not the channel, so the first regular line sends 0x66 again.
  // Losing that would skip an entry and put 0x77 at 0x10001.
  DmaChannel before = snes->dma->channel[0];
  dma_primeHdmaFirstLine(snes->dma);
  EXPECT_EQ(0, std::memcmp(&before, &snes->dma->channel[0], sizeof before));
  lines(2);
  EXPECT_EQ(ram[0x10000], 0x66);
  EXPECT_EQ(ram[0x10001], 0x66);
  EXPECT_EQ(ram[0x10002], 0x77);
}

TEST_F(Hdma, BeamRunsHdmaAtH1024OfVisibleLines) {
  snes_set_hdma_beam_enabled(snes, true);
  // One byte on every line: count $FF repeats 127 lines, twice.
  std::vector<uint8_t> t = {0xFF};
  // Count $FF is the repeat bit plus 127 lines. Two such blocks cover 254 lines, more than the 225
  // that write, so the table cannot run out within the frame.
  for (int i = 0; i < 127; ++i) t.push_back(uint8_t(i));
  t.push_back(0xFF);
  for (int i = 0; i < 127; ++i) t.push_back(uint8_t(0x80 + i));
  t.push_back(0);
  table(0x0400, t);
  channel(0, 0x00, 0x80, 0x7E0400, 0);
  poke(0x420C, 0x01);
  // To the frame start (table loaded there), then to H=1023 of line 0.
  snes_sync_master_clock(snes, 357368);
  // A frame is 262 lines of 1,364 clocks, 357,368 in all. At its start only the count byte at
  // 0x0400 has been read.
  EXPECT_EQ(snes->dma->channel[0].table_addr, 0x0401);
  set_port(0x10000);
  snes_sync_master_clock(snes, 357368 + 1023);
  EXPECT_EQ(snes->wram_port_addr, 0x10000u);
  snes_sync_master_clock(snes, 357368 + 1024);
  EXPECT_EQ(snes->wram_port_addr, 0x10001u);
  // Lines 0..224 each write once; vblank lines none.
  snes_sync_master_clock(snes, 2 * 357368);
  EXPECT_EQ(snes->wram_port_addr, 0x10000u + 225);
  EXPECT_EQ(ram[0x10000 + 126], 126);
  EXPECT_EQ(ram[0x10000 + 127], 0x80);
  // Switched off: the beam leaves HDMA alone.
  snes_set_hdma_beam_enabled(snes, false);
  set_port(0x10000);
  snes_sync_master_clock(snes, 3 * 357368);
  EXPECT_EQ(snes->wram_port_addr, 0x10000u);
}

TEST_F(Hdma, MasterClockEstimate) {
  EXPECT_EQ(dma_hdmaMasterEstimate(snes->dma), 0u);
  channel(0, 0x00, 0x80, 0x7E0200, 0);
  channel(4, 0x43, 0x80, 0x7E0200, 0);
  poke(0x420C, 0x11);
  // Channel 0 costs 8 plus 8 for its one byte. Channel 4 is indirect mode 3: 8, 32 for four bytes
  // and 16 for the pointer. That is 224 * 72 + 4160 = 20,288 clocks.
  EXPECT_EQ(dma_hdmaMasterEstimate(snes->dma), 224u * ((8 + 8) + (8 + 32 + 16)) + 4160);
}

// --- Snapshot block -------------------------------------------------------

struct DmaBlock : Dmas {
  // Saves into a buffer of exactly the block's size and checks that it was filled to the end, so a
  // layout that grows or shrinks fails here first.
  std::vector<uint8_t> save_block() {
    std::vector<uint8_t> b(kDmaStateBytes);
    StateStream s = StateStreamMemorySave(b.data(), b.size());
    dma_saveload(snes->dma, &s);
    EXPECT_FALSE(s.mem.failed);
    EXPECT_EQ(s.mem.position, kDmaStateBytes);
    return b;
  }
};

TEST_F(DmaBlock, LayoutIsPinned) {
  static_assert(kDmaStateBytes == 222 && kDmaLegacyStateBytes == 216 && kDmaChannelStateBytes == 26);
  channel(2, 0xD5, 0x18, 0x7E1234, 0xBEEF);
  poke(0x4327, 0x9A);
  poke(0x4328, 0x78);
  poke(0x4329, 0x56);
  poke(0x432A, 0x83);
  poke(0x432B, 0x42);
  // These three are set directly because a finished transfer leaves them at 0, and a zero would
  // not show where they are stored.
  snes->dma->channel[2].pattern_pos = 3;
  snes->dma->dma_wait = 0x102;
  snes->dma->dma_busy = 1;
  std::vector<uint8_t> b = save_block();
  // The channels come first, 26 bytes each, so channel 2 starts at 52 and the shared fields follow
  // at 208. The wait count is stored low byte first from 210: 0x102 gives 0x02, 0x01.
  const uint8_t* c = b.data() + 2 * 26;
  const uint8_t expect[26] = {0x18, 0, 0x34, 0x12, 0x7E, 0, 0xEF, 0xBE, 0x9A, 0, 0x78, 0x56, 0x83,
                              0x42, 0, 0, 5, 0, 1, 1, 1, 0, 0, 0, 3, 0};
  EXPECT_EQ(0, std::memcmp(c, expect, 26));
  EXPECT_EQ(b[208], 0);
  EXPECT_EQ(b[209], 0);
  EXPECT_EQ(b[210], 0x02);
  EXPECT_EQ(b[211], 0x01);
  EXPECT_EQ(b[214], 1);
  for (int i = 215; i < 222; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(DmaBlock, RoundTripTruncationAndRangeChecks) {
  channel(1, 0x43, 0x22, 0x7E4321, 0x10);
  poke(0x420C, 0x02);
  dma_initHdma(snes->dma);
  std::vector<uint8_t> good = save_block();
  dma_reset(snes->dma);
  std::vector<uint8_t> reset_block = save_block();
  ASSERT_NE(good, reset_block);
  StateStream l = StateStreamMemoryLoad(good.data(), good.size());
  dma_saveload(snes->dma, &l);
  EXPECT_FALSE(l.mem.failed);
  EXPECT_EQ(save_block(), good);

  for (size_t n = 0; n < good.size(); ++n) {
    // The cut data comes from the reset block, which differs from the current state, so even a
    // partly applied load would show in the comparison.
    StateStream t = StateStreamMemoryLoad(reset_block.data(), n);
    dma_saveload(snes->dma, &t);
    ASSERT_TRUE(t.mem.failed) << n;
    ASSERT_EQ(save_block(), good) << n;
  }
  // Offsets from 26 on belong to channel 1. The last row sets the top byte of the wait count,
  // making it 0x01000000, which is refused as out of range.
  struct Bad {
    const char* what;
    size_t at;
    uint8_t value;
  } bad[] = {
      {"mode 8", 26 + 16, 8},         {"pattern position 4", 26 + 24, 4}, {"flag 2", 26 + 17, 2},
      {"active 2", 26 + 15, 2},       {"busy 2", 214, 2},                {"wait", 213, 0x01},
  };
  for (const Bad& x : bad) {
    std::vector<uint8_t> broken = reset_block;
    broken[x.at] = x.value;
    StateStream t = StateStreamMemoryLoad(broken.data(), broken.size());
    dma_saveload(snes->dma, &t);
    EXPECT_TRUE(t.mem.failed) << x.what;
    EXPECT_EQ(save_block(), good) << x.what;
  }
}

TEST_F(DmaBlock, OlderLayoutBeforeThePpuBlock) {
  channel(6, 0x01, 0x18, 0x7E0042, 0x0200);
  std::vector<uint8_t> current = save_block();
  std::vector<uint8_t> legacy(current.begin(), current.begin() + 208);
  // The older tail is two 32-bit words after the 208 channel bytes, 216 in all. Any nonzero busy
  // word counts as true, so 7 loads as 1.
  legacy.insert(legacy.end(), {0x08, 0, 0, 0, 0x07, 0, 0, 0});  // wait 8, busy (truth value)
  const uint8_t ppu[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  legacy.insert(legacy.end(), ppu, ppu + 8);
  dma_reset(snes->dma);
  // Set beforehand because the older layout has no such field: the load must clear it rather than
  // leave the old value.
  dma_hdma_pending_init_set(snes->dma, 0xFF);
  StateStream l = StateStreamMemoryLoad(legacy.data(), legacy.size());
  dma_saveload(snes->dma, &l);
  EXPECT_FALSE(l.mem.failed);
  // Reading the current 222-byte layout here would swallow six bytes of the block that follows and
  // put the rest of the snapshot out of step.
  EXPECT_EQ(l.mem.position, 216u);  // nothing of the PPU block consumed
  const DmaChannel& c = snes->dma->channel[6];
  EXPECT_EQ(c.a_addr, 0x0042);
  EXPECT_EQ(c.size, 0x0200);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(snes->dma->dma_wait, 8u);
  EXPECT_EQ(snes->dma->dma_busy, 1);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0);
}

}  // namespace
