// Master clock and beam: lines, NMI, H/V IRQs, auto joypad, distances.
#include "machine_fixture.h"

namespace {

// Drives the machine's master clock and checks where the beam lands, which flags it raises and
// what the registers return. A line is 1364 clocks and a frame 262 lines, so a beam position
// converts to clocks as line * 1364 + h. Tests move time with snes_sync_master_clock, which takes
// an absolute clock, or snes_advance_master_cycles, which takes a distance. An enabled H or V
// timer can end a sync early, so place() masks both while it moves the beam and restores them
// afterwards. Tests that equate master_clock with a position need both to start from 0.
struct Beam : MachineFixture {
  // Puts the beam at (line, h) with every interrupt off.
  void place(int line, int h) {
    uint8_t he = snes->h_irq_enabled, ve = snes->v_irq_enabled;
    snes->h_irq_enabled = snes->v_irq_enabled = 0;
    snes_advance_master_cycles(snes, snes_master_clocks_until_line(snes, line) + uint32_t(h));
    snes->h_irq_enabled = he;
    snes->v_irq_enabled = ve;
    ASSERT_EQ(snes->v_pos, line);
    ASSERT_EQ(snes->h_pos, h);
  }
};

// 5000 clocks are 3 lines (4092) plus 908. A target behind the clock rewrites master_clock but
// cannot run the beam back, so line and H stay where they were.
TEST_F(Beam, SyncBackwardsOnlySetsTheClock) {
  snes_sync_master_clock(snes, 5000);
  EXPECT_EQ(snes->master_clock, 5000u);
  EXPECT_EQ(snes->v_pos, 3);
  EXPECT_EQ(snes->h_pos, 5000 - 3 * 1364);
  snes_sync_master_clock(snes, 100);
  EXPECT_EQ(snes->master_clock, 100u);
  EXPECT_EQ(snes->v_pos, 3);
  EXPECT_EQ(snes->h_pos, 5000 - 3 * 1364);
}

// While held, a sync moves nothing, not even the clock. After release the same target is still
// ahead and is reached in full.
TEST_F(Beam, HoldFreezesSync) {
  snes_beam_hold(1);
  snes_sync_master_clock(snes, 5000);
  EXPECT_EQ(snes->master_clock, 0u);
  snes_beam_hold(0);
  snes_sync_master_clock(snes, 5000);
  EXPECT_EQ(snes->master_clock, 5000u);
}

TEST_F(Beam, FrameGeometryAndNmi) {
  snes_sync_master_clock(snes, 224ull * 1364 + 1363);
  EXPECT_EQ(snes->nmi_flag, 0);
  EXPECT_EQ(snes->in_vblank, 0);
  snes_sync_master_clock(snes, 225ull * 1364);
  EXPECT_EQ(snes->v_pos, 225);
  EXPECT_EQ(snes->h_pos, 0);
  EXPECT_EQ(snes->nmi_flag, 1);
  EXPECT_EQ(snes->in_vblank, 1);
  // Bit 7 is the NMI flag and the read clears it, so the second read has only the low bits left.
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x02);
  // The frame wraps after line 261 and clears the flag.
  snes_sync_master_clock(snes, 225ull * 1364 + 1);
  // Set again by hand because the reads above cleared it; otherwise the 0 after the wrap would
  // prove nothing. 357368 is 262 * 1364, the first clock of the next frame.
  snes->nmi_flag = 1;
  snes_sync_master_clock(snes, 357368);
  EXPECT_EQ(snes->v_pos, 0);
  EXPECT_EQ(snes->h_pos, 0);
  EXPECT_EQ(snes->nmi_flag, 0);
  EXPECT_EQ(snes->in_vblank, 0);
  EXPECT_EQ(snes->master_clock, 357368u);
}

TEST_F(Beam, RdnmiSwitchedOff) {
  snes_set_rdnmi_beam_enabled(false);
  snes_sync_master_clock(snes, 226ull * 1364);
  EXPECT_EQ(snes->nmi_flag, 0);
  snes->in_nmi = 1;
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes->in_nmi, 0);
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x02);
}

// HTIME counts dots of 4 clocks, so 100 puts the point at 400. The sync stops at 401, one clock
// past it, although 1364 was asked for; the caller has to sync again to get the rest. That second
// sync finds the point behind it and finishes the line without raising again.
TEST_F(Beam, HIrqStopsRightAfterThePoint) {
  snes_writeReg(snes, 0x4207, 100);
  snes_writeReg(snes, 0x4208, 0);
  snes_writeReg(snes, 0x4200, 0x10);
  snes_sync_master_clock(snes, 1364);
  EXPECT_EQ(snes->irq_flag, 1);
  EXPECT_EQ(snes->h_pos, 401);
  EXPECT_EQ(snes->master_clock, 401u);
  EXPECT_EQ(snes->irq_raised_count, 1u);
  EXPECT_EQ(snes_readReg(snes, 0x4211), 0x80);
  EXPECT_EQ(snes_readReg(snes, 0x4211), 0x00);
  snes_sync_master_clock(snes, 1364);
  EXPECT_EQ(snes->master_clock, 1364u);
  EXPECT_EQ(snes->v_pos, 1);
  EXPECT_EQ(snes->h_pos, 0);
  EXPECT_EQ(snes->irq_flag, 0);
}

// Each row runs from (0, 0) for up to two frames. HTIME 340 gives clock 1360 and stops at 1361,
// while 341 gives 1364, which is past the end of the line and never matches. With V alone HTIME is
// ignored, so 0x1FF in the first row still stops at H = 1.
TEST_F(Beam, IrqPositionsTable) {
  struct Case {
    uint8_t enable;  // $4200
    uint16_t htime, vtime;
    int line, h;     // where the sync stops (-1: never within two frames)
  } cases[] = {
      {0x20, 0x1FF, 100, 100, 1},  // V only: H = 0 of the line
      {0x30, 50, 20, 20, 201},      // H and V
      {0x10, 0, 0, 0, 1},           // H only at 0
      {0x10, 340, 0, 0, 1361},      // the last position on a line
      {0x10, 341, 0, -1, 0},        // beyond the line: never
      {0x20, 0, 262, -1, 0},        // beyond the frame: never
      {0x30, 341, 10, -1, 0},
  };
  for (const Case& c : cases) {
    snes_reset(snes, true);
    // A reset does not bring the clock back to 0 (ResetValues shows this for a soft one). Without
    // this line the clock and the beam would disagree from the second row on.
    snes->master_clock = 0;
    snes_writeReg(snes, 0x4207, uint8_t(c.htime));
    snes_writeReg(snes, 0x4208, uint8_t(c.htime >> 8));
    snes_writeReg(snes, 0x4209, uint8_t(c.vtime));
    snes_writeReg(snes, 0x420A, uint8_t(c.vtime >> 8));
    snes_writeReg(snes, 0x4200, c.enable);
    snes_sync_master_clock(snes, 2ull * 357368);
    // No reachable point: the sync runs its full length and the relative distance is 0. A raised
    // IRQ gives 0 as well, so only the bool of snes_next_irq_master tells the two apart.
    if (c.line < 0) {
      EXPECT_EQ(snes->irq_flag, 0) << c.htime << "/" << c.vtime;
      EXPECT_EQ(snes->master_clock, 2ull * 357368);
      EXPECT_EQ(snes_master_clocks_until_irq(snes), 0u);
      uint64_t at;
      EXPECT_FALSE(snes_next_irq_master(snes, 0, &at));
    } else {
      EXPECT_EQ(snes->irq_flag, 1) << c.htime << "/" << c.vtime;
      EXPECT_EQ(snes->v_pos, c.line);
      EXPECT_EQ(snes->h_pos, c.h);
      EXPECT_EQ(snes->master_clock, uint64_t(c.line) * 1364 + c.h);
    }
  }
}

// The point at clock 40 is passed without a flag and, just as important, without cutting the sync
// short.
TEST_F(Beam, RaisingSwitchedOff) {
  snes_set_raster_irq_beam_enabled(false);
  snes_writeReg(snes, 0x4207, 10);
  snes_writeReg(snes, 0x4208, 0);
  snes_writeReg(snes, 0x4200, 0x10);
  snes_sync_master_clock(snes, 5000);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->master_clock, 5000u);
}

TEST_F(Beam, Distances) {
  // Line distances.
  place(225, 0);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 225), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 226), 1364u);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 0), 37u * 1364);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 262), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(nullptr, 10), 0u);
  snes_advance_master_cycles(snes, 1);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 225), 357367u);

  // H only.
  snes_writeReg(snes, 0x4207, 100);
  snes_writeReg(snes, 0x4208, 0);
  snes->h_irq_enabled = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 399u);  // from H = 1
  uint64_t at = 0;
  ASSERT_TRUE(snes_next_irq_master(snes, 1000, &at));
  // The absolute form adds the distance to the clock passed in, not to the machine's own
  // master_clock.
  EXPECT_EQ(at, 1000u + 399);
  snes->h_irq_enabled = 0;
  place(30, 400);
  snes->h_irq_enabled = 1;
  // The two forms differ when the beam stands exactly on the point: the relative one looks to the
  // next line, the absolute one counts the present clock.
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 1364u);  // point at H: a line away
  ASSERT_TRUE(snes_next_irq_master(snes, 0, &at));
  EXPECT_EQ(at, 0u);  // ... but 0 away for the absolute form
  place(30, 500);
  // From 500 the point at 400 comes round on the next line: 1364 - 500 + 400 = 1264.
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 1364u - 100);
  ASSERT_TRUE(snes_next_irq_master(snes, 0, &at));
  EXPECT_EQ(at, 1364u - 500 + 400);

  // V with the point behind on the VTIME line: a frame on.
  snes->h_irq_enabled = 0;
  snes->v_irq_enabled = 0;
  place(40, 600);
  snes_writeReg(snes, 0x4209, 40);
  snes_writeReg(snes, 0x420A, 0);
  snes->h_irq_enabled = snes->v_irq_enabled = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 400u + 357368 - 600);
  ASSERT_TRUE(snes_next_irq_master(snes, 0, &at));
  EXPECT_EQ(at, 400u + 357368 - 600);
  // V on another line.
  snes_writeReg(snes, 0x4209, 10);
  // 10 + 262 - 40 = 232 lines to VTIME, less the 200 clocks by which the beam's H is past the
  // point: 316248.
  EXPECT_EQ(snes_master_clocks_until_irq(snes), (10u + 262 - 40) * 1364 + 400 - 600);
  ASSERT_TRUE(snes_next_irq_master(snes, 7, &at));
  EXPECT_EQ(at, 7u + (10u + 262 - 40) * 1364 + 400 - 600);
  // A raised IRQ: nothing to wait for.
  snes->irq_flag = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 0u);
  EXPECT_TRUE(snes_next_irq_master(snes, 0, &at));
  // With nowhere to store the answer the call reports false, even though the IRQ is raised.
  EXPECT_FALSE(snes_next_irq_master(snes, 0, nullptr));
}

// The key identifies a miss: line in the upper half, H point in the lower. The second advance
// meets the same key and is not counted again. Lateness is 500 - 100 = 400, measured from where
// the beam stood when the timers were enabled.
TEST_F(Beam, MissesAndLateVtimeAreCountedOnce) {
  place(10, 500);
  snes_writeReg(snes, 0x4207, 25);  // point at 100, behind the beam
  snes_writeReg(snes, 0x4208, 0);
  snes_writeReg(snes, 0x4209, 10);
  snes_writeReg(snes, 0x420A, 0);
  snes_writeReg(snes, 0x4200, 0x30);
  snes_advance_master_cycles(snes, 10);
  snes_advance_master_cycles(snes, 10);
  EXPECT_EQ(snes->irq_missed_count, 1u);
  EXPECT_EQ(snes->irq_missed_key, (10u << 16) | 100);
  EXPECT_EQ(snes->irq_missed_line, 10);
  EXPECT_EQ(snes->irq_missed_late, 400);
  // A VTIME write naming a line already passed.
  snes_writeReg(snes, 0x4209, 5);
  EXPECT_EQ(snes->vtime_late_count, 1u);
  EXPECT_EQ(snes->vtime_late_key, (10u << 16) | 5);
  snes_writeReg(snes, 0x4209, 200);
  EXPECT_EQ(snes->vtime_late_count, 1u);
  // A frame with the IRQ enabled and never raised is silent.
  snes_writeReg(snes, 0x4209, 5);
  snes_sync_master_clock(snes, snes->master_clock + snes_master_clocks_until_line(snes, 0));
  EXPECT_EQ(snes->irq_silent_frames, 1u);
  EXPECT_EQ(snes->irq_silent_v_timer, 5);
}

TEST_F(Beam, AutoJoypadBusyAndHvbjoy) {
  snes_writeReg(snes, 0x4200, 0x01);
  // Bit 0 of the pad word comes out as bit 7 of $4219, so the word is reversed on its way into the
  // result registers.
  snes->pad_state[0] = 0x0001;  // B
  place(225, 0);
  snes->paced_access = 1;  // read without the polling step
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x81, 0x80);
  snes_advance_master_cycles(snes, 100);
  EXPECT_EQ(snes->auto_joy_busy, 4224 - 100);
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x01, 0x01);
  snes_advance_master_cycles(snes, 4224 - 100 - 1);
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x01, 0x01);
  snes_advance_master_cycles(snes, 1);
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x01, 0x00);
  EXPECT_EQ(snes_readReg(snes, 0x4218), 0x00);
  EXPECT_EQ(snes_readReg(snes, 0x4219), 0x80);
  // Turning auto read off clears the busy time.
  place(225, 0);
  snes_advance_master_cycles(snes, 10);
  EXPECT_NE(snes->auto_joy_busy, 0);
  snes_writeReg(snes, 0x4200, 0x00);
  EXPECT_EQ(snes->auto_joy_busy, 0);
}

// H-blank begins at clock 1024. paced_access keeps the read itself from moving the beam, which
// would blur a check of one clock.
TEST_F(Beam, HvbjoyHblankBit) {
  snes->paced_access = 1;
  place(10, 1023);
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x40, 0);
  snes_advance_master_cycles(snes, 1);
  EXPECT_EQ(snes_readReg(snes, 0x4212) & 0x40, 0x40);
}

TEST_F(Beam, PollingHvbjoySeesVblankWithoutTime) {
  place(224, 0);
  uint64_t clock = snes->master_clock;
  int reads = 0;
  while (!(snes_readReg(snes, 0x4212) & 0x80) && reads < 100) ++reads;
  EXPECT_LT(reads, 100);
  EXPECT_EQ(reads, 1364 / 64);
  EXPECT_EQ(snes->master_clock, clock);
  EXPECT_EQ(snes->nmi_flag, 1);
}

TEST_F(Beam, RegisterTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint16_t reg;
    uint8_t expect;
  } cases[] = {
      {"reset quotient low", {}, 0x4214, 0x01},
      {"reset quotient high", {}, 0x4215, 0x01},
      {"reset product low", {}, 0x4216, 0x01},
      {"reset product high", {}, 0x4217, 0xFE},
      {"multiply low", {{0x4202, 0x12}, {0x4203, 0x34}}, 0x4216, 0xA8},
      {"multiply high", {{0x4202, 0x12}, {0x4203, 0x34}}, 0x4217, 0x03},
      {"multiply max", {{0x4202, 0xFF}, {0x4203, 0xFF}}, 0x4217, 0xFE},
      {"divide quotient", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0x56}}, 0x4214, 0x36},
      {"divide remainder", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0x56}}, 0x4216, 0x10},
      {"divide by 0 quotient", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0}}, 0x4215, 0xFF},
      {"divide by 0 remainder", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0}}, 0x4217, 0x12},
      {"RDIO after WRIO", {{0x4201, 0xC0}}, 0x4213, 0xC0},
      {"RDIO bit 6 only", {{0x4201, 0x40}}, 0x4213, 0x40},
      {"unmapped", {}, 0x4220, 0x00},
      {"write-only $4200", {{0x4200, 0xB1}}, 0x4200, 0x00},
  };
  for (const Case& c : cases) {
    // Every row starts from reset values, so no product or quotient carries over. 0x12 * 0x34 =
    // 0x03A8; dividing by 0 gives quotient 0xFFFF and leaves the dividend 0x1234 as the remainder.
    snes_reset(snes, true);
    for (auto [reg, value] : c.writes) snes_write(snes, reg, value);
    EXPECT_EQ(snes_read(snes, c.reg), c.expect) << c.what;
  }
  // 0x1234 / 0x56 = 0x36 remainder 0x10 (4660 = 86 * 54 + 16).
  static_assert(0x1234 / 0x56 == 0x36 && 0x1234 % 0x56 == 0x10);
}

TEST_F(Beam, SlhvLatchesOnlyWhileWrioBit7IsHigh) {
  // Line 20, dot 100 (400 master clocks): latched by a read of $2137 with
  // WRIO at its reset value $FF; with bit 7 low the read leaves the latch
  // alone, and a 1 -> 0 edge of bit 7 latches instead.
  place(20, 400);
  snes_read(snes, 0x2137);
  EXPECT_EQ(snes_read(snes, 0x213F) & 0x40, 0x40);
  // 400 clocks / 4 = dot 100.
  EXPECT_EQ(snes_read(snes, 0x213C), 100);
  EXPECT_EQ(snes_read(snes, 0x213D), 20);
  snes_write(snes, 0x4201, 0x00);  // the falling edge latches line 20 again
  // Reading $213F also clears the latch bit, so the 0 expected after the next $2137 read means
  // that nothing was latched in between.
  EXPECT_EQ(snes_read(snes, 0x213F) & 0x40, 0x40);
  snes_advance_master_cycles(snes, 1364);
  snes_read(snes, 0x2137);
  EXPECT_EQ(snes_read(snes, 0x213F) & 0x40, 0);
  EXPECT_EQ(snes_read(snes, 0x213D), 20);
  snes_write(snes, 0x4201, 0x80);
  snes_read(snes, 0x2137);
  EXPECT_EQ(snes_read(snes, 0x213D), 21);
}

// The flag is dropped only when the write leaves both timer bits off. 0x80 enables NMI alone and
// clears it; 0x20 keeps the V timer and the pending IRQ.
TEST_F(Beam, DisablingIrqsClearsTheFlag) {
  snes->irq_flag = 1;
  snes_writeReg(snes, 0x4200, 0x80);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->nmi_enabled, 1);
  snes->irq_flag = 1;
  snes_writeReg(snes, 0x4200, 0x20);
  EXPECT_EQ(snes->irq_flag, 1);
}

// The rows build on each other: each write replaces one part of the 17-bit address and keeps the
// rest. Only bit 0 of $2183 counts, so 0xFF gives 0x11234 and 0xFE goes back to 0x01234.
TEST_F(Beam, WramPort) {
  struct Case {
    uint8_t reg, value;
    uint32_t addr;
  } cases[] = {
      {0x81, 0x34, 0x00034}, {0x82, 0x12, 0x01234}, {0x83, 0xFF, 0x11234}, {0x83, 0xFE, 0x01234},
  };
  for (const Case& c : cases) {
    snes_write(snes, 0x002100u | c.reg, c.value);
    EXPECT_EQ(snes->wram_port_addr, c.addr) << int(c.reg);
  }
  // Address 0x1FFFF is the last byte of work RAM. Each access to $2180 steps the address by one,
  // for reads as well as writes, and either bank's copy of the port moves the same address.
  snes_write(snes, 0x002183, 0x01);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002181, 0xFF);
  snes_write(snes, 0x002180, 0xAB);
  snes_write(snes, 0x002180, 0xCD);  // wraps to $7E:0000
  EXPECT_EQ(ram[0x1FFFF], 0xAB);
  EXPECT_EQ(ram[0x00000], 0xCD);
  EXPECT_EQ(snes->wram_port_addr, 1u);
  ram[1] = 0x11;
  ram[2] = 0x22;
  EXPECT_EQ(snes_read(snes, 0x802180), 0x11);
  EXPECT_EQ(snes_read(snes, 0x002180), 0x22);
  EXPECT_EQ(snes_read(snes, 0x002181), 0x00);  // the address registers read 0
}

TEST_F(Beam, ABusDecode) {
  poke(0x7E1234, 0x55);
  EXPECT_EQ(ram[0x1234], 0x55);
  poke(0x7FFFFF, 0x66);
  EXPECT_EQ(ram[0x1FFFF], 0x66);
  poke(0x801FFF, 0x77);  // low 8 KiB mirror in banks $80-$BF
  EXPECT_EQ(ram[0x1FFF], 0x77);
  EXPECT_EQ(peek(0x3F1FFF), 0x77);
  // The mirror ends at $1FFF, so this write must not reach offset 0x2000 of the RAM.
  poke(0x002000, 0x99);  // nothing there
  EXPECT_EQ(ram[0x2000], 0);
  // DMA registers.
  poke(0x004312, 0xAB);
  EXPECT_EQ(peek(0x804312), 0xAB);
  EXPECT_EQ(snes->dma->channel[1].a_addr & 0xFF, 0xAB);
  // Joypad port reads go to the pads: 1 after 16 reads.
  poke(0x004016, 1);
  poke(0x004016, 0);
  for (int i = 0; i < 16; ++i) peek(0x004016);
  EXPECT_EQ(peek(0x004016), 1);
}

// The hook is a plain function pointer with no context argument, so the log has to be static. Tags
// are copied into strings.
struct WramLog {
  static inline std::vector<std::pair<uint32_t, std::string>> seen;
  static void hook(uint32_t offset, uint8_t, const char* tag) { seen.emplace_back(offset, tag); }
};

// The hook gets the offset within work RAM, not the bus address, and a tag for the path taken:
// direct bank, low mirror or data port. The write after the hook is removed must not appear, hence
// three entries.
TEST_F(Beam, WramWriteLogTags) {
  snes_set_wram_write_log_hook(WramLog::hook);
  poke(0x7E0010, 1);
  poke(0x000020, 2);
  snes_write(snes, 0x002181, 0x30);
  snes_write(snes, 0x002180, 3);
  snes_set_wram_write_log_hook(nullptr);
  poke(0x7E0040, 4);
  ASSERT_EQ(WramLog::seen.size(), 3u);
  EXPECT_EQ(WramLog::seen[0], std::make_pair(0x10u, std::string("snes_write")));
  EXPECT_EQ(WramLog::seen[1], std::make_pair(0x20u, std::string("snes_write_mirror")));
  EXPECT_EQ(WramLog::seen[2], std::make_pair(0x30u, std::string("wmdata")));
}

TEST_F(Beam, ResetValues) {
  snes->master_clock = 1234;
  snes->pad_state[0] = 0x123;
  snes->irq_raised_count = 7;
  snes->hdma_beam_off = 1;
  ram[5] = 9;
  // A soft reset keeps RAM, clock, pad state, counters and hdma_beam_off, but puts the timers,
  // mul_a and the CPU back. Flags 0x34 are M, X and I. Only the hard reset below clears the RAM.
  snes_reset(snes, false);
  EXPECT_EQ(ram[5], 9);
  EXPECT_EQ(snes->master_clock, 1234u);
  EXPECT_EQ(snes->pad_state[0], 0x123);
  EXPECT_EQ(snes->irq_raised_count, 7u);
  EXPECT_EQ(snes->hdma_beam_off, 1);
  EXPECT_EQ(snes->h_timer, 0x1FF);
  EXPECT_EQ(snes->v_timer, 0x1FF);
  EXPECT_EQ(snes->mul_a, 0xFF);
  EXPECT_EQ(snes->cpu->s, 0x0100);
  EXPECT_EQ(cpu_getFlags(snes->cpu), 0x34);
  EXPECT_EQ(snes->cpu->flag_e, 1);
  snes_reset(snes, true);
  EXPECT_EQ(ram[5], 0);
}

// Whole cycles are run and the fraction stays owed: 2500.75 runs 2500 and keeps 0.75. One call
// runs at most 10000 and drops the excess, so 25000 leaves 0. A negative debt runs nothing and
// becomes 0, yet still counts as a call.
TEST_F(Beam, ApuCatchUpDebt) {
  struct Case {
    double owed, left;
    uint64_t ran;
  } cases[] = {{2500.75, 0.75, 2500}, {25000, 0, 10000}, {-5, 0, 0}, {10000, 0, 10000}};
  for (const Case& c : cases) {
    uint64_t calls0, cycles0;
    snes_catchup_stats(&calls0, &cycles0);
    snes->apu_cycles_owed = c.owed;
    snes_catchupApu(snes);
    uint64_t calls, cycles;
    snes_catchup_stats(&calls, nullptr);
    snes_catchup_stats(nullptr, &cycles);
    EXPECT_EQ(calls, calls0 + 1);
    EXPECT_EQ(cycles - cycles0, c.ran) << c.owed;
    EXPECT_DOUBLE_EQ(snes->apu_cycles_owed, c.left) << c.owed;
  }
}

}  // namespace
