// The Cx4: HG51B programs of ours (tests/roms/cx4_test.s, encoded by
// hg51b.inc) started by the S-CPU program through $7F49-$7F4F on the
// interpreter floor, results read back from $6000; the clock, cache, DMA,
// wait states, STOP and IRQ, the vector override, the run ring and
// snapshots against the documented behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/cx4.h"
#include "machine/snes.h"
#include "common/state_stream.h"
#include "tests/execution/floor_fixture.h"
#include "tests/machine/chip_snapshot.h"

namespace {

// Runs small HG51B programs on the Cx4 and compares results, cycle counts and snapshots with fixed
// values. Tests of instructions call an S-CPU routine that starts the chip and copies its RAM to
// WRAM, where result() reads it. Tests of timing and registers write the chip's registers through
// the cartridge and move its clock with advance() or cx4_sync(). A cycle count is exact only if
// the program page is already cached, which start_cached() sees to. Snapshot tests save the chip
// as a block of fixed size and load it back.
std::vector<uint8_t> save_chip(Cx4* c) { return save_block(c, cx4_saveload, kCx4SnapshotBytes); }
bool load_chip(Cx4* c, const std::vector<uint8_t>& bytes) { return load_block(c, cx4_saveload, bytes); }

struct Cx4Cart : FloorMachine {
  // Belongs to the cartridge; it has to be fetched again whenever a test reloads the cartridge.
  Cx4* cx4 = nullptr;

  void SetUp() override {
    load("cx4_test.sfc");
    ASSERT_EQ(snes->cart->type, kCartCx4);
    cx4 = snes->cart->cx4;
    ASSERT_NE(cx4, nullptr);
    set_p8();
  }

  // The S-CPU routine: R0 and R1 handed over, the program started at its
  // page and PC, waited for, $6000-$601F copied to WRAM $0300.
  void run(uint16_t page, uint8_t pc, uint32_t r0 = 0, uint32_t r1 = 0) {
    // The routine takes its arguments from WRAM: page at $00-$01, PC at $02, R0 at $04-$06 and R1
    // at $07-$09, low byte first.
    g_ram[0] = uint8_t(page);
    g_ram[1] = uint8_t(page >> 8);
    g_ram[2] = pc;
    for (int i = 0; i < 3; ++i) {
      g_ram[4 + i] = uint8_t(r0 >> (8 * i));
      g_ram[7 + i] = uint8_t(r1 >> (8 * i));
    }
    ASSERT_EQ(call(entry(0)), 1);
    ASSERT_TRUE(cx4->io.halted) << "the program stopped";
  }
  // Joins three bytes, low first. The argument is an offset from $6000, and since the routine
  // copies 32 bytes it can be at most 29.
  uint32_t result(int at) const {
    return uint32_t(g_ram[0x300 + at]) | uint32_t(g_ram[0x301 + at]) << 8 | uint32_t(g_ram[0x302 + at]) << 16;
  }

  // The S-CPU's view of the window, as the cartridge routes it.
  void poke(uint16_t address, uint8_t v) { cart_write(snes->cart, 0x00, address, v); }
  uint8_t peek(uint16_t address) { return cart_read(snes->cart, 0x00, address); }

  // Owes the Cx4 exactly n more cycles of the 20 MHz clock and lets it run.
  void advance(uint64_t n) {
    // Rounding up gives exactly n cycles, because one master tick is worth less than one cycle.
    // With n = 1 and remainder 0 the need is 21,477,272 and two ticks supply 40,000,000: one
    // cycle, with 18,522,728 carried over. The next single cycle then needs one tick. n must be at
    // least 1, or a nonzero remainder makes the unsigned subtraction wrap.
    uint64_t need = n * kCx4MasterHz - cx4->cycles_remainder;
    uint64_t master = (need + kCx4ClockHz - 1) / kCx4ClockHz;
    // The machine's clock moves to the same moment, so that the two agree at the next access
    // through the cartridge.
    snes->master_clock = cx4->last_clock + master;
    cx4_sync(cx4, snes->master_clock);
  }
  // Cycles from now until the processor halts, one at a time.
  int cycles_until_halt(int limit = 10000) {
    // A halted chip can still be copying or loading a page, so the bus must be free as well.
    // Reaching the limit gives -1, which fails the caller's comparison instead of looping forever.
    for (int n = 1; n <= limit; ++n) {
      advance(1);
      if (cx4->io.halted && !cx4_owns_bus(cx4)) return n;
    }
    return -1;
  }
  // The program base is $01:8000, low byte first, and each page is 512 bytes further on. Nothing
  // runs until $7F48 or $7F4F is written.
  void set_page(uint16_t page) {
    poke(0x7F49, 0x00);
    poke(0x7F4A, 0x80);
    poke(0x7F4B, 0x01);
    poke(0x7F4D, uint8_t(page));
    poke(0x7F4E, uint8_t(page >> 8));
  }
  // The write to $7F4F starts the program, so the page has to be set before it.
  void start(uint16_t page, uint8_t pc) {
    set_page(page);
    poke(0x7F4F, pc);
  }
  // Loads a page into the cache ($7F48) and waits for the load, so that a
  // start runs at once.
  void preload(uint16_t page) {
    set_page(page);
    poke(0x7F48, cx4->io.cache_select);
    // Stops after 10,000 cycles, so a load that never ends fails the assertion below instead of
    // hanging the test.
    for (int i = 0; i < 100 && cx4_owns_bus(cx4); ++i) advance(100);
    ASSERT_FALSE(cx4_owns_bus(cx4));
  }
  void start_cached(uint16_t page, uint8_t pc) {
    preload(page);
    start(page, pc);
  }
};

// --- Instructions --------------------------------------------------------------

TEST_F(Cx4Cart, AluShiftsAndMultiplyAsATable) {
  // C is 1 after a subtraction that did not borrow: 5 - 7 gives $FFFFFE with C 0, and 7 - 5 gives
  // 2 with C 1. CMP takes its flags from the difference but leaves A alone: $800000 - 1 is
  // $7FFFFF, so N is 0 and V is 1. A shifted operand is cut to 24 bits before the addition:
  // $800001 << 1 becomes $000002, and adding $10 gives $12 with C 0.
  struct Case {
    const char* what;
    uint16_t page;
    uint8_t pc;
    uint32_t r0, r1;
    uint32_t a;       // stored at $6000
    int n, z, c, v;   // -1: not checked
  } cases[] = {
      {"ADD", 0, 0, 0x7FFFFF, 0x000001, 0x800000, 1, 0, 0, 1},
      {"ADD A<<1 drops the bit shifted out", 0, 16, 0x800001, 0x000010, 0x000012, 0, 0, 0, 0},
      {"ADD A<<8 carries out", 0, 32, 0x0000FF, 0xFF0100, 0x000000, 0, 1, 1, 0},
      {"ADD A<<16", 0, 48, 0x000012, 0x000034, 0x120034, 0, 0, 0, 0},
      {"SUB borrows", 0, 64, 5, 7, 0xFFFFFE, 1, 0, 0, 0},
      {"SUBR", 0, 80, 5, 7, 2, 0, 0, 1, 0},
      {"CMP keeps A, overflows", 0, 96, 0x800000, 1, 0x800000, 0, 0, 1, 1},
      {"XNOR", 0, 112, 0x0F0F0F, 0x00FF00, 0xF00FF0, 1, 0, -1, -1},
      {"XOR", 0, 128, 0x0F0F0F, 0x00FF00, 0x0FF00F, 0, 0, -1, -1},
      {"AND", 0, 144, 0x0F0F0F, 0x00FF00, 0x000F00, 0, 0, -1, -1},
      {"OR A<<8", 0, 160, 0x001234, 0x000056, 0x123456, 0, 0, -1, -1},
      {"SHR", 0, 176, 0x812345, 4, 0x081234, 0, 0, -1, -1},
      {"ASR", 0, 192, 0x812345, 4, 0xF81234, 1, 0, -1, -1},
      {"ROR", 0, 208, 0x812345, 4, 0x581234, 0, 0, -1, -1},
      {"SHL", 0, 224, 0x812345, 4, 0x123450, 0, 0, -1, -1},
      {"SHR by 24 or more", 0, 176, 0x812345, 30, 0x000000, 0, 1, -1, -1},
      {"SXB", 0, 240, 0x1234F0, 0, 0xFFFFF0, 1, 0, -1, -1},
      {"SXW", 1, 0, 0x008001, 0, 0xFF8001, 1, 0, -1, -1},
      {"ADD #$7F", 1, 32, 0x000081, 0, 0x000100, 0, 0, 0, 0},
      {"SUB A<<16 - #1", 1, 48, 0x000001, 0, 0x00FFFF, 0, 0, 1, 0},
      {"CMP #$10 equal", 1, 64, 0x000010, 0, 0x000010, 0, 1, 1, 0},
      {"AND A<<1 & #$F0", 1, 80, 0x0000F8, 0, 0x0000F0, 0, 0, -1, -1},
      {"SHL #4", 1, 96, 0x0ABCDE, 0, 0xABCDE0, 1, 0, -1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    run(k.page, k.pc, k.r0, k.r1);
    EXPECT_EQ(result(0), k.a);
    // The flags are read from the halted chip, so whatever the program runs after the operation
    // must leave them as they were.
    const Cx4Registers& g = cx4->regs;
    if (k.n >= 0) {
      EXPECT_EQ(g.n, k.n);
    }
    if (k.z >= 0) {
      EXPECT_EQ(g.z, k.z);
    }
    if (k.c >= 0) {
      EXPECT_EQ(g.c, k.c);
    }
    if (k.v >= 0) {
      EXPECT_EQ(g.v, k.v);
    }
  }
  // The 48-bit signed product, low half at $6000, high half at $6003.
  struct Mul {
    uint8_t pc;
    uint32_t r0, r1, low, high;
  } muls[] = {
      {16, 0xFFFFFE, 0x000003, 0xFFFFFA, 0xFFFFFF},  // -2 * 3
      {16, 0x7FFFFF, 0x7FFFFF, 0x000001, 0x3FFFFF},
      {112, 0x000100, 0, 0x00FE00, 0x000000},        // 256 * #$FE
  };
  for (const Mul& m : muls) {
    // $7FFFFF squared is $3FFFFF000001, which splits into $000001 and $3FFFFF. In the last row R1
    // plays no part: the factor is the immediate $FE, taken as 254 and not as -2.
    run(1, m.pc, m.r0, m.r1);
    EXPECT_EQ(result(0), m.low) << std::hex << m.r0 << " * " << m.r1;
    EXPECT_EQ(result(3), m.high) << std::hex << m.r0 << " * " << m.r1;
  }
}

TEST_F(Cx4Cart, DataRomReadsAndRamTransfers) {
  run(2, 0);
  EXPECT_EQ(result(0), 0xFFFFFFu);  // entry 0
  EXPECT_EQ(result(3), 0x100000u);  // entry 257: sqrt(2^40)
  EXPECT_EQ(result(6), 0xB504F3u);  // entry 960: floor(cos(pi/4) * 2^24)
  EXPECT_EQ(result(9), 0x009A78u);  // the word written at $014, read as 24 bits
  EXPECT_EQ(g_ram[0x310], 0x78);    // byte at $010
  EXPECT_EQ(g_ram[0x311], 0x00);
  EXPECT_EQ(g_ram[0x318], 0x78);    // long at DPR + $18
  EXPECT_EQ(g_ram[0x319], 0x9A);
  EXPECT_EQ(g_ram[0x31A], 0xBC);
  EXPECT_EQ(peek(0x6805), 0x78) << "offset $C05 folds onto $805";
  // One hit for each of the entries 0, 257 and 960. A block is 256 entries, so they fall in blocks
  // 0, 1 and 3.
  EXPECT_EQ(cx4_rdrom_hits(cx4), 3u);
  EXPECT_EQ(cx4_rdrom_distinct(cx4), 3u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx4, 0), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx4, 1), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx4, 3), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx4, 4), 0u);
  // The starting value 9 is neither expected result, so the call has to write both.
  uint32_t lo = 9, hi = 9;
  cx4_rdrom_index_range(cx4, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 960u);
}

TEST_F(Cx4Cart, RdromRangeBeforeAnyReadIsZeroAndZero) {
  uint32_t lo = 7, hi = 7;
  cx4_rdrom_index_range(cx4, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
}

TEST_F(Cx4Cart, CallsSkipsAndConditionalJumps) {
  run(10, 0);
  EXPECT_EQ(result(0), 0x66u) << "MI taken after GE was not";
  EXPECT_EQ(result(3), 5u) << "the subroutine ran and returned";
}

TEST_F(Cx4Cart, ExternalReadAndWriteThroughMarAndMdr) {
  // The board again with 8 KiB of save RAM.
  std::vector<uint8_t> rom(snes->cart->rom, snes->cart->rom + snes->cart->rom_size);
  // The image was copied out first because it came from the very cartridge that is being loaded
  // again.
  ASSERT_TRUE(cart_load(snes->cart, kCartCx4, rom.data(), uint32_t(rom.size()), 8192));
  snes_reset(snes, true);
  cx4 = snes->cart->cx4;
  ASSERT_NE(snes->cart->sram, nullptr);
  run(4, 0);
  EXPECT_EQ(g_ram[0x300], 0x44) << "ROM $02:8003";
  EXPECT_EQ(snes->cart->sram[0x10], 0x5A) << "save RAM $70:0010";
}

TEST_F(Cx4Cart, WaitStatesSetTheCostOfAnExternalRead) {
  // LD MAR; read $2E (the access starts); WAIT; STOP: 4 cycles and the
  // ROM wait states.
  for (uint8_t rom_wait : {3, 0, 5, 7}) {
    // The ROM wait goes in the high digit and the RAM wait, held at 1, in the low one. It is set
    // before the page is loaded, so the load runs at that speed too but ends before counting
    // begins.
    poke(0x7F50, uint8_t(rom_wait << 4 | 1));
    EXPECT_EQ(peek(0x7F50), uint8_t(rom_wait << 4 | 1));
    start_cached(5, 0);
    EXPECT_EQ(cycles_until_halt(), 4 + rom_wait) << "ROM wait " << int(rom_wait);
  }
}

TEST_F(Cx4Cart, ClockConvertsExactlyInAnySplit) {
  // The loop costs 1 + 3 cycles a pass; 20,000,000 cycles are 10,000,000
  // instructions whatever the syncs.
  const std::vector<std::vector<uint64_t>> splits = {
      {21477272},
      {1, 1, 1, 21477269},
      {357368, 357368, 20762536},
      {1073, 7, 999999, 5000000, 15476193},
  };
  for (const auto& split : splits) {
    // Every split starts from a reset chip, so that none inherits cycles from the one before.
    cx4_reset(cx4);
    start_cached(3, 0);
    uint32_t remainder = cx4->cycles_remainder;
    uint64_t t0 = cx4->last_clock, t = t0;
    uint64_t before = cx4_instructions_executed(cx4);
    for (uint64_t piece : split) {
      t += piece;
      cx4_sync(cx4, t);
    }
    ASSERT_EQ(t - t0, 21477272u);
    EXPECT_EQ(cx4_instructions_executed(cx4) - before, 10000000u) << split.size() << " pieces";
    EXPECT_EQ(cx4->cycles, 0);
    // The span converts to a whole number of cycles, so the fraction left over has to be the one
    // it started with.
    EXPECT_EQ(cx4->cycles_remainder, remainder);
  }
}

TEST_F(Cx4Cart, SyncsThatDoNotAdvanceOrFindItHaltedBankNothing) {
  uint64_t t = cx4->last_clock + 1000000;
  cx4_sync(cx4, t);  // halted and idle
  EXPECT_EQ(cx4->cycles, 0);
  cx4_sync(cx4, t);  // no time
  // A time in the past runs nothing, but it does become the chip's new clock position.
  cx4_sync(cx4, t - 5);
  EXPECT_EQ(cx4->last_clock, t - 5);
  // The syncs above moved only the chip's clock; this brings the machine's clock level with it.
  snes->master_clock = cx4->last_clock;
  start_cached(3, 0);
  t = cx4->last_clock;
  uint64_t before = cx4_instructions_executed(cx4);
  cx4_sync(cx4, t + 2147);  // 2,000 cycles: 1,000 instructions
  EXPECT_EQ(cx4_instructions_executed(cx4) - before, 1000u) << "no cycles were banked while halted";
}

TEST_F(Cx4Cart, ResetStartsTheClockAtTheMachinesMasterClock) {
  snes->master_clock = 123456789012ull;  // hours of play
  snes_reset(snes, false);
  start_cached(3, 0);
  uint64_t before = cx4_instructions_executed(cx4);
  // 2,147 ticks are about 1,999.3 cycles. After 499 passes of 4 cycles, the next instruction takes
  // 1 and the jump starts with only 2 of its 3 cycles available, so 1,000 instructions are counted
  // and cycles may end below 0.
  snes->master_clock += 2147;
  cx4_sync(cx4, snes->master_clock);
  EXPECT_EQ(cx4_instructions_executed(cx4) - before, 1000u) << "the past is not run";
  EXPECT_LE(cx4->cycles, 0);
}

TEST_F(Cx4Cart, ClockConversionOfAHugeSpanDoesNotOverflow) {
  start(3, 0);
  // 2^62 ticks times 20,000,000 does not fit in 64 bits, so a plain multiplication would wrap.
  uint64_t far = cx4->last_clock + (uint64_t(1) << 62);
  // Anything the sync prints is captured and dropped; only the chip's state is checked.
  testing::internal::CaptureStderr();
  cx4_sync(cx4, far);
  testing::internal::GetCapturedStderr();
  EXPECT_GE(cx4->cycles, -4096);
  // What remains is limited to one second of cycles, however long the span was.
  EXPECT_LE(cx4->cycles, int64_t(kCx4ClockHz));
  EXPECT_LT(cx4->cycles_remainder, kCx4MasterHz);
  EXPECT_EQ(cx4->last_clock, far);
}

// --- Cache, DMA, bus ---------------------------------------------------------------

TEST_F(Cx4Cart, CachePagesFollowFarJumpsAndLocksHaltWithAnIrq) {
  run(6, 0);  // pages 6, 7, 8 through two slots
  EXPECT_EQ(g_ram[0x300], 0x42);
  EXPECT_EQ(cx4->regs.page, 8);

  // Page 6 loaded while halted into the slot not selected; both locked.
  cx4_reset(cx4);
  poke(0x7F49, 0x00);
  poke(0x7F4A, 0x80);
  poke(0x7F4B, 0x01);
  poke(0x7F4D, 6);
  poke(0x7F4E, 0);
  poke(0x7F48, 0);  // selects slot 0, loads into slot 1
  EXPECT_TRUE(cx4_owns_bus(cx4));
  EXPECT_EQ(peek(0x7F5E) & 0xC0, 0xC0);
  // 3,000 cycles is more than a 512-byte page needs at the default wait states.
  advance(600 * 5);
  EXPECT_FALSE(cx4_owns_bus(cx4));
  EXPECT_EQ(cx4->io.cache_select, 1);
  EXPECT_EQ(cx4->io.cache_base[1], 0x018000u + 6 * 512);
  // Bits 0 and 1 lock the two slots. Page 6 then runs from slot 1, and its far jump to page 7
  // finds no slot it may fill, so the chip halts and raises its IRQ.
  poke(0x7F4C, 3);
  poke(0x7F4F, 0);
  advance(100);
  EXPECT_TRUE(cx4->io.halted) << "page 7 had no slot";
  EXPECT_EQ(cx4->regs.page, 7);
  EXPECT_TRUE(cx4_irq_pending(cx4));
  EXPECT_EQ(peek(0x7F5E) & 0x02, 0x02);
  poke(0x7F51, 1);  // IRQs off, which also acknowledges
  EXPECT_FALSE(cx4_irq_pending(cx4));
  EXPECT_EQ(peek(0x7F5E) & 0x02, 0);
}

TEST_F(Cx4Cart, DmaCopiesAtWaitStateSpeedAndTheVectorsShowMeanwhile) {
  // Fills the 32 vector bytes with $A0 plus their index. While the chip holds the bus, $FFEA shows
  // byte $0A, which is $AA, and $FFFC shows byte $1C, which is $BC.
  for (int i = 0; i < 32; ++i) poke(uint16_t(0x7F60 + i), uint8_t(0xA0 + i));
  // 16 bytes from ROM $02:8000 to RAM $100: 16 * (4 + 1) cycles.
  poke(0x7F40, 0x00);
  poke(0x7F41, 0x80);
  poke(0x7F42, 0x02);
  poke(0x7F43, 16);
  poke(0x7F44, 0);
  poke(0x7F45, 0x00);
  poke(0x7F46, 0x61);
  // The write to $7F47 starts the copy, so source, length and the rest of the destination have to
  // be in place by then.
  poke(0x7F47, 0x00);
  EXPECT_TRUE(cx4_owns_bus(cx4));
  EXPECT_EQ(cart_read(snes->cart, 0x00, 0xFFEA), 0xAA) << "vector byte $0A";
  EXPECT_EQ(cart_read(snes->cart, 0x80, 0xFFFC), 0xBC);
  EXPECT_EQ(cart_read(snes->cart, 0x00, 0xFFC1), 0x80) << "register $7F41";
  // No program is running here, so the count ends when the copy gives the bus back.
  EXPECT_EQ(cycles_until_halt(), 80);
  EXPECT_NE(cart_read(snes->cart, 0x00, 0xFFEA), 0xAA) << "the ROM's own vector again";
  static const uint8_t kData[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(peek(uint16_t(0x6100 + i)), kData[i]) << i;

  // ROM to ROM locks the processor until a reset.
  poke(0x7F45, 0x00);
  poke(0x7F46, 0x80);
  poke(0x7F47, 0x03);
  EXPECT_TRUE(cx4_locked(cx4));
  poke(0x7F4F, 0);
  EXPECT_TRUE(cx4->io.halted) << "a locked processor does not start";
  cx4_reset(cx4);
  EXPECT_FALSE(cx4_locked(cx4));
}

TEST_F(Cx4Cart, RamAndRegisterWindow) {
  poke(0x6BFF, 0x5C);
  EXPECT_EQ(peek(0x6BFF), 0x5C);
  EXPECT_EQ(peek(0x7BFF), 0x5C) << "$7000 mirrors $6000";
  poke(0x7000, 0x3D);
  EXPECT_EQ(peek(0x6000), 0x3D);
  poke(0x6F4D, 0x12);  // $6C00-$6FFF is the register area too: $7F4D
  EXPECT_EQ(peek(0x7F4D), 0x12);
  // Only the 3,072 bytes of RAM have a pointer; from offset $C00 the address belongs to the
  // registers and the result is null.
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x6BFF), cx4->ram + 0xBFF);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x6C00), nullptr);
  poke(0x7F80, 0x11);
  poke(0x7F81, 0x22);
  poke(0x7F82, 0x33);
  EXPECT_EQ(cx4->regs.gpr[0], 0x332211u);
  EXPECT_EQ(peek(0x7F58), 0);
  EXPECT_EQ(peek(0x7F5A), 0);
  EXPECT_EQ(peek(0x7F53), 0x00) << "halted, idle, no IRQ";
}

TEST_F(Cx4Cart, SuspendTimedAndOpenEnded) {
  start_cached(3, 0);
  poke(0x7F57, 0);  // 64 cycles
  EXPECT_EQ(peek(0x7F53) & 1, 1);
  uint64_t before = cx4_instructions_executed(cx4);
  advance(64);
  EXPECT_EQ(cx4_instructions_executed(cx4), before) << "the suspend took the cycles";
  EXPECT_EQ(peek(0x7F53) & 1, 0);
  // This suspend has no length: 500 cycles pass without an instruction until the write to $7F5D
  // ends it. The 4 cycles after that are one pass of the loop, two instructions.
  poke(0x7F55, 0);
  advance(500);
  EXPECT_EQ(cx4_instructions_executed(cx4), before + 0);
  poke(0x7F5D, 0);
  advance(4);
  EXPECT_EQ(cx4_instructions_executed(cx4), before + 2);
}

TEST_F(Cx4Cart, RunRingKeepsTheLatest4096StartsOldestFirst) {
  // The page is loaded once here, so each of the 5,000 starts needs only the 2 cycles allowed
  // below to reach its STOP.
  preload(9);
  for (int i = 0; i < 5000; ++i) {
    start(9, 0);
    advance(2);
  }
  EXPECT_EQ(cx4_run_ring_count(cx4), 5000u);
  std::vector<Cx4RunRecord> out(5000);
  // The count covers every start, but only the latest 4,096 are kept, so the oldest record has
  // index 904. When fewer are asked for, the newest are returned, still oldest first: 4997, 4998,
  // 4999.
  ASSERT_EQ(cx4_run_ring_copy(cx4, out.data(), 5000), 4096u);
  EXPECT_EQ(out[0].start_index, 5000u - 4096u);
  EXPECT_EQ(out[4095].start_index, 4999u);
  EXPECT_EQ(out[10].start_page, 9);
  EXPECT_EQ(out[10].program_base, 0x018000u);
  EXPECT_EQ(cx4_run_ring_copy(cx4, out.data(), 3), 3u);
  EXPECT_EQ(out[0].start_index, 4997u);
  EXPECT_EQ(cx4_run_ring_copy(cx4, nullptr, 3), 0u);
}

TEST_F(Cx4Cart, RamWriteObserverSeesInstructionAndCpuWrites) {
  struct Seen {
    uint32_t source, offset, index;
    uint8_t value;
  };
  // Static, so that the lambda needs no capture and can be passed as a plain function pointer; for
  // the same reason it is cleared before use.
  static std::vector<Seen> seen;
  seen.clear();
  cx4_set_ram_write_observer(cx4, [](void*, uint32_t s, uint32_t o, uint32_t i, uint8_t v) {
    seen.push_back({s, o, i, v});
  }, nullptr);
  poke(0x6123, 0x77);
  ASSERT_EQ(seen.size(), 1u);
  // All ones marks a write by the S-CPU, which has no program address.
  EXPECT_EQ(seen[0].source, 0xFFFFFFFFu);
  EXPECT_EQ(seen[0].offset, 0x123u);
  seen.clear();
  run(0, 0, 1, 2);  // one 24-bit store of 3 at RAM $000
  // The sum 3 is stored as the bytes 3, 0, 0, one call each, with index counting them. An
  // instruction is two bytes, so the store at PC 4 has its address 8 bytes into the page.
  ASSERT_EQ(seen.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].offset, i);
    EXPECT_EQ(seen[i].index, i);
    EXPECT_EQ(seen[i].source, 0x018000u + 2 * 4) << "the WRRAM's program-ROM address";
  }
  EXPECT_EQ(seen[0].value, 3);
  cx4_set_ram_write_observer(cx4, nullptr, nullptr);
}

// --- IRQ to the S-CPU on the floor ------------------------------------------------

TEST_F(Cx4Cart, StopRaisesAnIrqThatStopsTheFloorUnlessDisabled) {
  g_ram[0] = 9;  // STOP at once
  g_ram[1] = 0;
  g_ram[2] = 0;
  // Bounds the run to 2,000,000 master ticks in case no IRQ arrives; setting 0 afterwards removes
  // the bound.
  interp_bridge_set_master_deadline(cpu->master_clock + 2000000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(1)), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_TRUE(cx4_irq_pending(cx4));
  EXPECT_EQ(snes->irq_flag, 0) << "the machine's own line is not involved";
  // The floor stopped before the handler ran. The address it would resume at is handed to
  // take_interrupt, which enters the handler through the native IRQ vector at $FFEE.
  uint32_t at = interp_bridge_lle_resume_pc();
  EXPECT_EQ(take_interrupt(0xFFEE, at), 1);
  EXPECT_EQ(g_ram[0x311], 1) << "the handler ran";
  EXPECT_FALSE(cx4_irq_pending(cx4)) << "acknowledged through $7F51";

  // With $7F51 bit 0 set, STOP raises nothing.
  poke(0x7F51, 1);
  start(9, 0);
  advance(3000);
  EXPECT_TRUE(cx4->io.halted);
  EXPECT_FALSE(cx4_irq_pending(cx4));
}

// --- Snapshots --------------------------------------------------------------------

TEST_F(Cx4Cart, SnapshotBlocksHaveTheirSizesAndOffsets) {
  EXPECT_EQ(sizeof(Cx4Registers), 112u);
  EXPECT_EQ(sizeof(Cx4Io), 84u);
  // In order: cache, RAM, registers, I/O, return addresses, IRQ line, cycles and clock remainder,
  // 4,337 bytes in all. The offsets below and in the refusal table are counted from this layout.
  EXPECT_EQ(kCx4SnapshotBytes, 1024u + 3072 + 112 + 84 + 32 + 1 + 8 + 4);
  poke(0x7F83, 0x56);  // R1
  poke(0x7F84, 0x34);
  poke(0x7F85, 0x12);
  poke(0x7F61, 0xAB);  // vector byte 1
  poke(0x6007, 0x77);  // RAM
  std::vector<uint8_t> b = save_chip(cx4);
  const size_t regs = 1024 + 3072, io = regs + 112;
  EXPECT_EQ(b[1024 + 7], 0x77);
  EXPECT_EQ(b[regs + 48], 0x56) << "R1 at 44 + 4";
  EXPECT_EQ(b[regs + 50], 0x12);
  EXPECT_EQ(b[io + 1], 1) << "halted";
  EXPECT_EQ(b[io + 3], 1) << "bus mapping bit";
  EXPECT_EQ(b[io + 5], 0xAB) << "vectors from 4";
  EXPECT_EQ(b[io + 36], 3) << "RAM wait states";
  EXPECT_EQ(b[io + 37], 3) << "ROM wait states";
  EXPECT_EQ(b[io + 48], 0xFF) << "an empty cache slot";
}

TEST_F(Cx4Cart, SnapshotMidRunResumesIdenticallyAndBadBlocksAreRefused) {
  start_cached(3, 0);
  // 1,001 is not a multiple of the 4-cycle pass, so the snapshot is taken partway through the
  // loop.
  advance(1001);
  poke(0x7F40, 0x34);
  std::vector<uint8_t> mid = save_chip(cx4);

  Cx4* other = cx4_create(snes->cart->rom, snes->cart->rom_size, snes->cart->sram, snes->cart->sram_size);
  cx4_load_firmware(other, nullptr);
  ASSERT_TRUE(load_chip(other, mid));
  EXPECT_EQ(save_chip(other), mid);
  // The block has no room for the clock position, so it is copied by hand; otherwise the sync
  // below would cover a different span for this chip.
  other->last_clock = cx4->last_clock;
  other->cycles_remainder = cx4->cycles_remainder;
  advance(5000);
  cx4_sync(other, cx4->last_clock);
  EXPECT_EQ(save_chip(other), save_chip(cx4)) << "both ran the same 5,000 cycles";

  const size_t regs = 1024 + kCx4RamBytes, io = regs + 112, rest = io + 84 + 32;
  // Each row names a rule, a byte offset in the block and the value that breaks the rule there.
  // R15 lies at 44 + 60 in the registers, so + 3 is the top byte of its 32-bit field, which a
  // 24-bit value leaves 0. The chip must refuse the block and keep its old state.
  expect_refused_unchanged(other, cx4_saveload, kCx4SnapshotBytes, mid, {
      {"page above 15 bits", regs + 1, 0x80},
      {"flag N", regs + 3, 2},
      {"A above 24 bits", regs + 11, 1},
      {"P above 15 bits", regs + 13, 0x80},
      {"product above 48 bits", regs + 22, 1},
      {"R15 above 24 bits", regs + 44 + 60 + 3, 1},
      {"halted", io + 1, 2},
      {"RAM wait", io + 36, 8},
      {"suspend not a multiple of 32", io + 40, 33},
      {"suspend above 224", io + 40, 0xFF},
      {"page select", io + 45, 2},
      {"lock bits", io + 46, 4},
      {"cache base", io + 51, 0x01},
      {"program page", io + 61, 0x80},
      {"bus kind", io + 75, 5},
      {"bus wait", io + 79, 0x10},
      {"DMA without its bus record", io + 74, 1},
      {"return address", io + 84 + 3, 0x80},
      {"IRQ line", rest, 2},
      {"cycles too many", rest + 4, 0x10},
      {"cycles too far below 0", rest + 8, 0x80},
      {"remainder", rest + 12, 0x80},
  });
  // This second chip was created by the test and belongs to no cartridge, so the test has to free
  // it.
  cx4_destroy(other);
}

TEST_F(Cx4Cart, MachineSnapshotCarriesTheCx4AndRefusesAShortOne) {
  start_cached(3, 0);
  advance(777);
  // The lambda is how the helper makes the chip run on; it is in the middle of its loop by then,
  // so 5,000 more cycles change its state.
  expect_machine_snapshot_restores(snes, cx4, cx4_saveload, kCx4SnapshotBytes, [&] { advance(5000); });
}

}  // namespace
