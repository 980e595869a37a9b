// SuperFX (GSU) core with the routines of tests/roms/gsu_checks.s: results
// and flags of each instruction group, prefixes, memory and the buffers,
// caches, costs in master clocks at both clocks, plotting against tiles made
// by a python script, the S-CPU's side, the job log, hooks and snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsu_fixture.h"
#include "machine/superfx.h"
#include "common/state_stream.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t Z = 0x02, CY = 0x04, S = 0x08, OV = 0x10;
constexpr uint16_t kFlags = Z | CY | S | OV;

struct GsuInstructions : GsuFixture {};
struct GsuTiming : GsuFixture {};
struct GsuPlot : GsuFixture {};
struct GsuCpuSide : GsuFixture {};
struct GsuJobs : GsuFixture {};
struct GsuSnapshot : GsuFixture {};

// --- Instruction groups ---------------------------------------------------------

struct Row {
  const char* what;
  int routine;
  uint16_t r1, r2;
  uint16_t flags_in;  // SFR flags before the job
  int out;            // register holding the result, -1: none
  uint16_t result;
  uint16_t flags;     // Z, CY, S, OV after it
};

TEST_F(GsuInstructions, ResultsAndFlagsByGroup) {
  const Row rows[] = {
      {"ADD", kGAdd, 0x1234, 0x4321, 0, 3, 0x5555, 0},
      {"ADD signed overflow", kGAdd, 0x7FFF, 0x0001, 0, 3, 0x8000, S | OV},
      {"ADD carry to zero", kGAdd, 0xFFFF, 0x0001, 0, 3, 0x0000, Z | CY},
      {"ADC adds the carry", kGAdc, 0x0001, 0x0001, CY, 3, 0x0003, 0},
      {"ADD #9", kGAddi, 0xFFF8, 0, 0, 3, 0x0001, CY},
      {"SUB borrow", kGSub, 0x0001, 0x0002, 0, 3, 0xFFFF, S},
      {"SUB no borrow sets CY", kGSub, 0x0005, 0x0003, 0, 3, 0x0002, CY},
      {"SUB signed overflow", kGSub, 0x8000, 0x0001, 0, 3, 0x7FFF, CY | OV},
      {"SBC borrows without CY", kGSbc, 0x0005, 0x0003, 0, 3, 0x0001, CY},
      {"SBC with CY", kGSbc, 0x0005, 0x0003, CY, 3, 0x0002, CY},
      {"SUB #9", kGSubi, 0x0009, 0, 0, 3, 0x0000, Z | CY},
      {"CMP stores nothing", kGCmp, 0x0005, 0x0005, 0, -1, 0, Z | CY},
      {"AND", kGAnd, 0xF0F0, 0x3C3C, 0, 3, 0x3030, 0},
      {"AND sign", kGAnd, 0x8000, 0x8001, 0, 3, 0x8000, S},
      {"BIC", kGBic, 0xF0F0, 0x3C3C, 0, 3, 0xC0C0, S},
      {"OR", kGOr, 0x00F0, 0x0F00, 0, 3, 0x0FF0, 0},
      {"OR zero", kGOr, 0, 0, 0, 3, 0, Z},
      {"XOR", kGXor, 0xFFFF, 0x00FF, 0, 3, 0xFF00, S},
      {"AND #12", kGAndi, 0x00FF, 0, 0, 3, 0x000C, 0},
      {"XOR #5", kGXori, 0x0005, 0, 0, 3, 0x0000, Z},
      {"MULT signed bytes", kGMult, 0x12FE, 0x3403, 0, 3, 0xFFFA, S},
      {"UMULT", kGUmult, 0x12FE, 0x3403, 0, 3, 0x02FA, 0},
      {"MULT #11", kGMulti, 0x00FD, 0, 0, 3, 0xFFDF, S},
      {"FMULT", kGFmult, 0x4000, 0xC000, 0, 3, 0xF000, S},
      {"FMULT carry from bit 15", kGFmult, 0x0101, 0x0080, 0, 3, 0x0000, Z | CY},
      {"LMULT high word", kGLmult, 0x1234, 0x5678, 0, 3, 0x0626, 0},
      {"LMULT low word", kGLmult, 0x1234, 0x5678, 0, 4, 0x0060, 0},
      {"LSR", kGLsr, 0x8001, 0, 0, 3, 0x4000, CY},
      {"ROL", kGRol, 0x8001, 0, 0, 3, 0x0002, CY},
      {"ROL takes CY", kGRol, 0x4000, 0, CY, 3, 0x8001, S},
      {"ASR", kGAsr, 0x8001, 0, 0, 3, 0xC000, S | CY},
      {"DIV2 of -1 is 0", kGDiv2, 0xFFFF, 0, 0, 3, 0x0000, Z | CY},
      {"DIV2", kGDiv2, 0x8001, 0, 0, 3, 0xC000, S | CY},
      {"ROR takes CY", kGRor, 0x0001, 0, CY, 3, 0x8000, S | CY},
      {"SWAP", kGSwap, 0x1234, 0, 0, 3, 0x3412, 0},
      {"NOT", kGNot, 0x00FF, 0, 0, 3, 0xFF00, S},
      {"SEX negative", kGSex, 0x0080, 0, 0, 3, 0xFF80, S},
      {"SEX positive", kGSex, 0x127F, 0, 0, 3, 0x007F, 0},
      {"LOB sign is bit 7", kGLob, 0x1280, 0, 0, 3, 0x0080, S},
      {"LOB zero", kGLob, 0x1200, 0, 0, 3, 0x0000, Z},
      {"HIB", kGHib, 0x8001, 0, 0, 3, 0x0080, S},
      {"MERGE", kGMerge, 0xAB12, 0xCD34, 0, 3, 0xABCD, S | OV | CY | Z},
      {"MERGE of zero", kGMerge, 0x0012, 0x0034, 0, 3, 0x0000, 0},
      {"INC wraps", kGInc, 0xFFFF, 0, 0, 1, 0x0000, Z},
      {"DEC wraps", kGDec, 0x0000, 0, 0, 1, 0xFFFF, S},
      {"MOVE sets no flags", kGMove, 0x8000, 0, 0, 3, 0x8000, 0},
      {"MOVES: OV from bit 7", kGMoves, 0x0080, 0, 0, 3, 0x0080, OV},
      {"MOVES sign", kGMoves, 0x8000, 0, 0, 3, 0x8000, S},
      {"IBT sign-extends", kGIbt, 0, 0, 0, 3, 0xFF85, 0},
      {"IBT positive", kGIbt, 0, 0, 0, 4, 0x007F, 0},
      {"IWT", kGIwt, 0, 0, 0, 3, 0xBEEF, 0},
      {"ALT1 through FROM and TO", kGPrefixMix, 0x0001, 0x0002, CY, 3, 0x0004, 0},
      {"prefixes end with the instruction", kGPrefixMix, 0x0001, 0x0002, CY, 0, 0x0002, 0},
      {"ALT2 through WITH", kGAlt2With, 0x0005, 0, 0, 1, 0x0008, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    set(0, 0);
    set(1, r.r1);
    set(2, r.r2);
    set(3, 0);
    io(0x3030, uint8_t(r.flags_in));
    ASSERT_TRUE(run(r.routine));
    if (r.out >= 0) {
      EXPECT_EQ(reg(r.out), r.result) << std::hex << reg(r.out);
    }
    EXPECT_EQ(reg(3) == 0 || r.out >= 0, true);
    EXPECT_EQ(io(0x3030) & kFlags, r.flags);
    // STOP leaves the prefixes and GO clear.
    EXPECT_EQ(io(0x3030) & 0x20, 0);
    EXPECT_EQ(io(0x3031) & 0x13, 0);
  }
}

TEST_F(GsuInstructions, BranchesTakeTheirDelaySlot) {
  struct Case {
    int routine;
    uint16_t r1, r2;
    bool taken;
  } cases[] = {
      {kGBra, 3, 5, true},  {kGBge, 5, 3, true},  {kGBge, 3, 5, false}, {kGBlt, 3, 5, true},
      {kGBlt, 5, 3, false}, {kGBne, 5, 5, false}, {kGBne, 5, 3, true},  {kGBeq, 5, 5, true},
      {kGBeq, 5, 3, false}, {kGBpl, 5, 3, true},  {kGBpl, 3, 5, false}, {kGBmi, 3, 5, true},
      {kGBcc, 3, 5, true},  {kGBcc, 5, 3, false}, {kGBcs, 5, 3, true},  {kGBvc, 5, 3, true},
      {kGBvs, 0x8000, 1, true}, {kGBvs, 5, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "routine " << c.routine << " " << c.r1 << "," << c.r2);
    set(1, c.r1);
    set(2, c.r2);
    set(3, 0);
    set(4, 0);
    ASSERT_TRUE(run(c.routine));
    EXPECT_EQ(reg(3), 1);  // the delay slot ran either way
    EXPECT_EQ(reg(4), c.taken ? 2 : 1);
  }
}

TEST_F(GsuInstructions, CallsLoopsAndLongJumps) {
  ASSERT_TRUE(run(kGLink));
  EXPECT_EQ(reg(3), 0x42);
  EXPECT_EQ(reg(4), 7);
  EXPECT_EQ(reg(11), entry(kGLink) + 5);  // LINK 4 from the byte after it

  set(3, 99);
  ASSERT_TRUE(run(kGLoop));
  EXPECT_EQ(reg(3), 5);
  EXPECT_EQ(reg(12), 0);

  set(8, 0x00);
  set(9, entry(kGLjmpTarget));
  ASSERT_TRUE(run(kGLjmp));
  EXPECT_EQ(reg(3), 0x66);
  EXPECT_EQ(io(0x3034), 0x00);
  EXPECT_EQ(io(0x303E) | io(0x303F) << 8, entry(kGLjmpTarget) & 0xFFF0);
}

TEST_F(GsuInstructions, LoadsStoresAndBanks) {
  set(1, 0x1234);
  set(2, 0xABCD);
  set(5, 0x0101);  // odd: the word's other byte is at $0100
  ASSERT_TRUE(run(kGMem));
  EXPECT_EQ(reg(3), 0x1234);
  EXPECT_EQ(reg(4), 0xABCD);  // SBK to the last address
  EXPECT_EQ(ram[0x0101], 0xCD);
  EXPECT_EQ(ram[0x0100], 0xAB);

  ram[0x0201] = 0x77;
  set(1, 0x12AB);
  set(5, 0x0200);
  ASSERT_TRUE(run(kGByte));
  EXPECT_EQ(reg(3), 0x00AB);
  EXPECT_EQ(ram[0x0200], 0xAB);
  EXPECT_EQ(ram[0x0201], 0x77);

  set(1, 0x1111);
  set(2, 0x2222);
  ASSERT_TRUE(run(kGLmSm));
  EXPECT_EQ(reg(3), 0x1111);
  EXPECT_EQ(reg(4), 0x2222);
  EXPECT_EQ(ram[0x0200] | ram[0x0201] << 8, 0x1111);
  EXPECT_EQ(ram[0x0010] | ram[0x0011] << 8, 0x2222);

  set(1, 0x5678);
  set(2, 0x0001);
  set(5, 0x0040);
  ASSERT_TRUE(run(kGRamb));
  EXPECT_EQ(ram[0x10040], 0x78);
  EXPECT_EQ(ram[0x10041], 0x56);
  EXPECT_EQ(ram[0x00040], 0x00);
  EXPECT_EQ(io(0x303C), 0);  // RAMB went back to 0
}

TEST_F(GsuInstructions, RomBufferGets) {
  set(7, 0x1234);
  set(14, 0x8001);  // ROM byte 1: $82
  EXPECT_TRUE(io(0x3030) & 0x40);  // R: the byte is on its way
  ASSERT_TRUE(run(kGGetb));
  EXPECT_EQ(reg(3), 0x0082);
  EXPECT_EQ(reg(4), 0xFF82);  // GETBS
  EXPECT_EQ(reg(5), 0x8234);  // GETBH
  EXPECT_EQ(reg(9), 0x1282);  // GETBL
  EXPECT_FALSE(io(0x3030) & 0x40);

  set(1, 0x0001);
  set(2, 0x0040);  // linear ROM from bank $40
  ASSERT_TRUE(run(kGRomb));
  EXPECT_EQ(reg(3), 0x0082);
  EXPECT_EQ(io(0x3036), 0x40);
}

// --- Cache -------------------------------------------------------------------

TEST_F(GsuInstructions, CacheFillsCacheLjmpAndCpuWrites) {
  // Started as $0100 (CBR 0) the routine runs from the cache: its lines are
  // filled from ROM.
  start_at(uint16_t(entry(kTNops) & 0x01FF));
  ASSERT_TRUE(finish());
  EXPECT_EQ(sfx->cache_valid[0x10], 1);
  EXPECT_EQ(sfx->cache_valid[0x11], 0);
  EXPECT_EQ(0, std::memcmp(sfx->cache + 0x100, rom.data() + 0x100, 16));

  // CACHE moves CBR to the line after it and empties the cache; again at the
  // same place it keeps it.
  ASSERT_TRUE(run(kGCache));
  uint16_t cbr = uint16_t((entry(kGCache) + 1) & 0xFFF0);
  EXPECT_EQ(io(0x303E) | io(0x303F) << 8, cbr);
  EXPECT_EQ(sfx->cache_valid[0x10], 0);
  int valid = 0;
  for (uint8_t v : sfx->cache_valid) valid += v;
  EXPECT_GT(valid, 0);
  ASSERT_TRUE(run(kGCache));
  int again = 0;
  for (uint8_t v : sfx->cache_valid) again += v;
  EXPECT_EQ(again, valid);

  // Stopping the GSU from the S-CPU clears CBR and the cache.
  start_at(entry(kGForever));
  superfx_sync(sfx, sfx->sync_clock + 1000);
  io(0x3030, 0x00);
  EXPECT_EQ(io(0x303E) | io(0x303F) << 8, 0);
  for (uint8_t v : sfx->cache_valid) ASSERT_EQ(v, 0);

  // The S-CPU writes code into the cache at $3100 + (address - CBR); a line
  // is valid once its 16th byte is written. The GSU then runs it instead of
  // ROM (ROM holds the routine table there).
  const uint8_t code[16] = {0xA3, 0x77, 0x00, 0x01, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // IBT R3,#$77 STOP NOP
  for (int i = 0; i < 16; ++i) io(uint16_t(0x3100 + i), code[i]);
  EXPECT_EQ(sfx->cache_valid[0], 1);
  EXPECT_EQ(io(0x3101), 0x77);
  set(3, 0);
  start_at(0x0000);
  ASSERT_TRUE(finish());
  EXPECT_EQ(reg(3), 0x77);
  // $3034 (PBR) empties the cache again.
  io(0x3034, 0x00);
  EXPECT_EQ(sfx->cache_valid[0], 0);
}

// --- Costs --------------------------------------------------------------------

// Master clocks from the job's start to its STOP, from a fresh GSU.
struct Cost {
  const char* what;
  int routine;
  bool cached;  // started as $01xx (in the cache) or $81xx
  uint8_t clsr, cfgr;
  uint64_t clocks;
};

TEST_F(GsuTiming, CostsInMasterClocksAtBothClocks) {
  // Each step fetches the byte after the one it runs: a routine of n bytes
  // up to its STOP takes n + 1 fetches (the first with the NOP a job starts
  // with). Cached: a line fill of 16 bytes at 5 (fast) / 6 (normal) each,
  // then 1 / 2 per fetch from the line. From ROM: 5 / 6 per fetch.
  const Cost costs[] = {
      {"10 NOPs, cached, fast", kTNops, true, 1, 0x80, 16 * 5 + 11 * 1},
      {"10 NOPs, cached, normal", kTNops, true, 0, 0x80, 16 * 6 + 11 * 2},
      {"10 NOPs, from ROM, fast", kTNops, false, 1, 0x80, 12 * 5},
      {"10 NOPs, from ROM, normal", kTNops, false, 0, 0x80, 12 * 6},
      {"MULT, slow multiplier, fast", kTMult, true, 1, 0x80, 80 + 2 + 1},
      {"MULT, fast multiplier, fast", kTMult, true, 1, 0xA0, 80 + 2},
      {"MULT, slow multiplier, normal", kTMult, true, 0, 0x80, 96 + 4 + 2},
      {"FMULT, slow multiplier, fast", kTFmult, true, 1, 0x80, 80 + 2 + 7},
      {"FMULT, fast multiplier, fast", kTFmult, true, 1, 0xA0, 80 + 2 + 3},
      {"FMULT, slow multiplier, normal", kTFmult, true, 0, 0x80, 96 + 4 + 14},
      {"FMULT, fast multiplier, normal", kTFmult, true, 0, 0xA0, 96 + 4 + 6},
      // LDW reads two bytes.
      {"LDW, fast", kTLoad, true, 1, 0x80, 80 + 3 + 2 * 5},
      {"LDW, normal", kTLoad, true, 0, 0x80, 96 + 6 + 2 * 6},
      // STW arms the RAM buffer for its low byte, waits it out before the
      // high byte; the second STW first waits for the first's high byte.
      {"two STW, fast", kTStore2, true, 1, 0x80, 80 + 1 + (1 + 5) + 1 + (1 + 3 + 5) + 1},
      {"two STW, normal", kTStore2, true, 0, 0x80, 96 + 2 + (2 + 6) + 2 + (2 + 2 + 6) + 2},
      // IWT R14 fetches two operand bytes and arms the ROM buffer; GETB two
      // fetches later waits for what is left of it.
      {"R14 then GETB, fast", kTRombuf, true, 1, 0x80, 80 + 3 + 1 + (1 + 3) + 1},
      {"R14 then GETB, normal", kTRombuf, true, 0, 0x80, 96 + 6 + 2 + (2 + 2) + 2},
  };
  for (const Cost& c : costs) {
    SCOPED_TRACE(c.what);
    SuperFx* g = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    superfx_cpu_write_io(g, 0x3039, c.clsr);
    superfx_cpu_write_io(g, 0x3037, c.cfgr);
    superfx_cpu_write_io(g, 0x300A, 0x20);  // R5, R6: RAM addresses
    superfx_cpu_write_io(g, 0x300C, 0x40);
    uint16_t pc = entry(c.routine);
    pc = c.cached ? uint16_t(pc & 0x01FF) : pc;
    superfx_cpu_write_io(g, 0x301E, uint8_t(pc));
    superfx_cpu_write_io(g, 0x301F, uint8_t(pc >> 8));
    superfx_sync(g, 100000);
    EXPECT_FALSE(superfx_is_running(g));
    SuperFxJob job;
    ASSERT_EQ(superfx_job_log(&job, 1), 1);
    EXPECT_EQ(job.start_master, 0u);
    EXPECT_EQ(job.stop_master - job.start_master, c.clocks);
    if (c.routine == kTRombuf) {
      EXPECT_EQ(superfx_reg(g, 3), 0x82);
    }
    superfx_destroy(g);
  }
}

TEST_F(GsuTiming, StoreInFlightAndRomBufferFlag) {
  io(0x3039, 1);
  set(1, 0xA1B2);
  set(5, 0x0020);
  set(6, 0x0040);
  start_at(uint16_t(entry(kTStore2) & 0x01FF));
  // A step runs only with more than 5 clocks in hand: the STOP (one clock,
  // from 97 to 98) has not run at 102 and has at 103, with 4 clocks of the
  // last store still to go.
  superfx_sync(sfx, 102);
  ASSERT_TRUE(superfx_is_running(sfx));
  superfx_sync(sfx, 103);
  ASSERT_FALSE(superfx_is_running(sfx));
  EXPECT_EQ(ram[0x0040], 0xB2);
  EXPECT_EQ(ram[0x0041], 0x00);
  EXPECT_EQ(superfx_ram_peek(sfx, 0x0041), 0xA1);
  EXPECT_EQ(superfx_ram_peek(sfx, 0x0040), 0xB2);
  superfx_sync(sfx, 103 + 1);  // one idle step lands it
  EXPECT_EQ(ram[0x0041], 0xA1);

  // R14 from the game's side arms the ROM buffer too; idle steps count it down.
  superfx_set_reg(sfx, 14, 0x8001);
  EXPECT_TRUE(io(0x3030) & 0x40);
  superfx_sync(sfx, sfx->sync_clock + 12);
  EXPECT_FALSE(io(0x3030) & 0x40);
  EXPECT_EQ(sfx->rom_buffer, 0x82);
}

TEST_F(GsuTiming, SyncBudget) {
  // Backwards: the reference moves, nothing runs.
  superfx_sync(sfx, 1000);
  EXPECT_LE(sfx->budget, 5);
  superfx_sync(sfx, 10);
  EXPECT_EQ(sfx->sync_clock, 10u);
  EXPECT_EQ(sfx->budget, 0);
  // Five clocks or fewer run nothing.
  superfx_sync(sfx, 15);
  EXPECT_EQ(sfx->budget, 5);
  // Idle steps drain 6 clocks each.
  superfx_sync(sfx, 16);
  EXPECT_EQ(sfx->budget, 0);
  // A job runs from R15 on the next sync, a step at a time within the budget.
  set(3, 0);
  start_at(entry(kGIbt));
  EXPECT_TRUE(superfx_is_running(sfx));
  EXPECT_EQ(sfx->trace_count, 0u);
  superfx_sync(sfx, 17);
  EXPECT_EQ(sfx->trace_count, 0u);
  superfx_sync(sfx, 22);
  EXPECT_EQ(sfx->trace_count, 1u);  // the start's NOP, 6 clocks from ROM
  EXPECT_TRUE(finish());
  EXPECT_EQ(reg(3), 0xFF85);
  // A GSU that never stops runs all of a long span in one sync (at the fast
  // clock a step of this loop takes 7.5 clocks on average).
  io(0x3039, 1);
  start_at(entry(kGForever));
  uint64_t before = sfx->trace_count;
  superfx_sync(sfx, sfx->sync_clock + 40000000);
  EXPECT_GE(sfx->trace_count - before, 5320000u);
  EXPECT_LE(sfx->trace_count - before, 5350000u);
  EXPECT_LE(sfx->budget, 5);
}

TEST_F(GsuTiming, LongIdleSpanKeepsItsPhase) {
  // Stopped, the GSU drains idle steps of 6 clocks: after any span, however
  // long, it is left with the span's remainder, so that a job started then
  // runs on the same clock edges as after many short syncs.
  superfx_sync(sfx, 1000);
  ASSERT_GE(sfx->budget, 0);
  ASSERT_LE(sfx->budget, 5);
  for (uint64_t span : {uint64_t(6) * 1000 + 3, (uint64_t(1) << 25) + 1, uint64_t(21477272) * 5}) {
    int64_t expected = int64_t((uint64_t(sfx->budget) + span) % 6);
    superfx_sync(sfx, sfx->sync_clock + span);
    EXPECT_EQ(sfx->budget, expected) << span;
  }
}

// --- Plotting -------------------------------------------------------------------

struct PlotConfig {
  const char* mode;  // height, for the script
  uint8_t scmr;      // depth and height bits
  int planes;
  int rows;
  bool opaque;
};

// The RAM each configuration should leave, drawn by the python script.
std::vector<std::vector<uint8_t>> expected_rams(const std::vector<PlotConfig>& configs, uint8_t fill) {
  ardenfall_test::TempDir dir;
  std::vector<std::string> argv = {"python3", ardenfall_test::source_dir() + "/tests/machine/data/gsu_planar.py",
                                   dir.path()};
  for (const PlotConfig& p : configs)
    argv.push_back(std::to_string(p.planes) + ":" + p.mode + ":" + std::to_string(p.rows) + ":" +
                   std::to_string(fill) + ":" + (p.opaque ? "1" : "0"));
  ardenfall_test::ChildResult r = ardenfall_test::run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < configs.size(); ++i) out.push_back(ardenfall_test::read_file(dir.file(std::to_string(i) + ".bin")));
  return out;
}

TEST_F(GsuPlot, FrameBufferMatchesPlanarTiles) {
  // Rows enough to show each layout: columns of tiles for the three heights,
  // and the lower half (y from 128) of the OBJ layout.
  const std::vector<PlotConfig> configs = {
      {"128", 0x00, 2, 40, false}, {"160", 0x04, 2, 40, false}, {"192", 0x20, 2, 40, false},
      {"obj", 0x24, 2, 136, false}, {"128", 0x01, 4, 40, false}, {"160", 0x05, 4, 40, false},
      {"192", 0x21, 4, 40, false}, {"obj", 0x25, 4, 136, false}, {"128", 0x03, 8, 24, false},
      {"160", 0x07, 8, 24, false}, {"192", 0x23, 8, 24, false}, {"obj", 0x27, 8, 136, false},
      {"160", 0x05, 4, 24, true},  {"192", 0x23, 8, 24, true},
  };
  std::vector<std::vector<uint8_t>> expected = expected_rams(configs, 0xFF);
  ASSERT_EQ(expected.size(), configs.size());
  for (size_t k = 0; k < configs.size(); ++k) {
    const PlotConfig& p = configs[k];
    SCOPED_TRACE(testing::Message() << p.planes << " bpp, " << p.mode << (p.opaque ? ", opaque" : ""));
    std::fill(ram.begin(), ram.end(), 0xFF);
    io(0x3038, 0x00);
    io(0x303A, p.scmr);
    set(3, p.opaque ? 1 : 0);
    ASSERT_TRUE(run(kGCmode));
    set(4, uint16_t(p.rows));
    ASSERT_TRUE(run(kGPlotAll));
    // The pixel caches are written out by the time RPIX reads.
    set(1, 7);
    set(2, 3);
    ASSERT_TRUE(run(kGRpix));
    int c = 10 & ((1 << p.planes) - 1);
    EXPECT_EQ(reg(3), c ? c : (p.opaque ? 0 : (1 << p.planes) - 1));
    std::vector<uint8_t> want = expected[k];
    ASSERT_EQ(want.size(), 0x10000u);
    want.resize(ram.size(), 0xFF);  // the second bank is not drawn in
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < ram.size(); ++i)
      if (ram[i] != want[i] && bad++ == 0) first = i;
    EXPECT_EQ(bad, 0u) << "first difference at $" << std::hex << first;
  }
}

TEST_F(GsuPlot, DitherTransparencyAndRpix) {
  io(0x303A, 0x01);  // 4 bpp, 128 lines
  struct Case {
    uint8_t por, colr;
    uint8_t even, odd;  // what x even / odd read back on row 0 (0: nothing plotted over 0)
  } cases[] = {
      {0x02, 0x53, 0x3, 0x5},  // dither: the high nibble where (x ^ y) is odd
      {0x00, 0x53, 0x3, 0x3},
      {0x00, 0x50, 0x0, 0x0},  // colour 0 is transparent
      {0x02, 0x50, 0x0, 0x0},  // the test looks at the colour before dither
      {0x03, 0x50, 0x0, 0x5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "POR " << int(c.por) << " COLR " << int(c.colr));
    std::fill(ram.begin(), ram.end(), 0);
    set(1, 0);
    set(2, 0);
    set(3, c.colr);
    set(5, c.por);
    ASSERT_TRUE(run(kGPlotRow));
    EXPECT_EQ(reg(1), 16);  // R1 moves on over transparent pixels too
    for (int x = 0; x < 16; ++x) {
      set(1, uint16_t(x));
      set(2, 0);
      ASSERT_TRUE(run(kGRpix));
      EXPECT_EQ(reg(3), (x & 1) ? c.odd : c.even) << "x " << x;
    }
  }
  // COLOR through the high-nibble and freeze-high options.
  io(0x303A, 0x03);
  set(1, 0);
  set(5, 0x04);
  set(3, 0xA7);
  ASSERT_TRUE(run(kGPlotRow));  // 0xA7 -> $AA
  set(1, 0);
  ASSERT_TRUE(run(kGRpix));
  EXPECT_EQ(reg(3), 0xAA);
}

// --- The S-CPU's side -------------------------------------------------------------

TEST_F(GsuCpuSide, StopRaisesTheIrqUntilSfrHighIsRead) {
  io(0x3037, 0x00);  // IRQ unmasked
  ASSERT_TRUE(run(kGStop));
  EXPECT_TRUE(superfx_irq_pending(sfx));
  EXPECT_EQ(io(0x3031) & 0x80, 0x80);
  EXPECT_FALSE(superfx_irq_pending(sfx));
  EXPECT_EQ(io(0x3031) & 0x80, 0);
  io(0x3037, 0x80);  // masked
  ASSERT_TRUE(run(kGStop));
  EXPECT_FALSE(superfx_irq_pending(sfx));
  EXPECT_EQ(io(0x3031) & 0x80, 0);
}

TEST_F(GsuCpuSide, RonAndRanHandTheBusToTheGsu) {
  io(0x303A, 0x18);
  ram[0x1234] = 0x5A;
  EXPECT_EQ(superfx_cpu_read_rom(sfx, 0x7FEA), rom[0x7FEA]);
  EXPECT_EQ(superfx_cpu_read_ram(sfx, 0x1234, 0xEE), 0x5A);
  start_at(entry(kGForever));
  // The interrupt vectors point at $0108 (NMI) and $010C (IRQ) in WRAM.
  EXPECT_EQ(superfx_cpu_read_rom(sfx, 0x7FEA), 0x08);
  EXPECT_EQ(superfx_cpu_read_rom(sfx, 0x7FEB), 0x01);
  EXPECT_EQ(superfx_cpu_read_rom(sfx, 0x7FEE), 0x0C);
  EXPECT_EQ(superfx_cpu_read_ram(sfx, 0x1234, 0xEE), 0xEE);
  superfx_cpu_write_ram(sfx, 0x1234, 0x11);  // writes always land
  EXPECT_EQ(ram[0x1234], 0x11);
  io(0x303A, 0x00);
  EXPECT_EQ(superfx_cpu_read_rom(sfx, 0x7FEA), rom[0x7FEA]);
  EXPECT_EQ(superfx_cpu_read_ram(sfx, 0x1234, 0xEE), 0x11);
}

TEST_F(GsuCpuSide, RegistersReadBack) {
  EXPECT_EQ(io(0x303B), 4);  // version
  io(0x3034, 0xFF);
  EXPECT_EQ(io(0x3034), 0x7F);
  io(0x3037, 0xFF);
  EXPECT_EQ(sfx->cfgr, 0xA0);
  io(0x303A, 0xFF);
  EXPECT_EQ(sfx->scmr, 0x3F);
  io(0x3039, 0xFF);
  EXPECT_EQ(sfx->clsr, 1);
  io(0x3033, 0xFF);
  EXPECT_EQ(sfx->bramr, 1);
  EXPECT_EQ(io(0x3035), 0);  // not readable
  set(7, 0xBEEF);
  EXPECT_EQ(superfx_reg(sfx, 7), 0xBEEF);
  EXPECT_EQ(sfx->r[7].written, 1);
  superfx_set_reg(sfx, 8, 0x1234);
  EXPECT_EQ(reg(8), 0x1234);
  EXPECT_EQ(sfx->r[8].written, 0);
  EXPECT_EQ(superfx_cpu_read_io(sfx, 0x3400 + 0x3030), io(0x3030));  // & $3FF
}

TEST(GsuCreate, RefusesSizesThatAreNotPowersOfTwo) {
  std::vector<uint8_t> rom(0x8000), ram(0x10000);
  struct Case {
    uint32_t rom, ram;
    bool ok;
  } cases[] = {{0x8000, 0x10000, true}, {0, 0x10000, false}, {0x8000, 0, false},
               {0x6000, 0x10000, false}, {0x8000, 0x3000, false}, {1, 1, true}};
  for (const Case& c : cases) {
    SuperFx* s = superfx_create(rom.data(), c.rom, ram.data(), c.ram);
    EXPECT_EQ(s != nullptr, c.ok) << c.rom << " " << c.ram;
    superfx_destroy(s);
  }
  // Every function takes a null record.
  superfx_sync(nullptr, 5);
  superfx_reset(nullptr);
  EXPECT_EQ(superfx_cpu_read_io(nullptr, 0x3030), 0);
  EXPECT_EQ(superfx_is_running(nullptr), 0);
  EXPECT_EQ(superfx_set_pc_hook(nullptr, 1, nullptr, nullptr), 0);
}

// --- Jobs and hooks --------------------------------------------------------------

TEST_F(GsuJobs, TheLogKeepsTheLatest4096) {
  for (int i = 0; i < 5000; ++i) {
    start_at(entry(kGStop));
    superfx_sync(sfx, sfx->sync_clock + 1000);
  }
  std::vector<SuperFxJob> log(8192);
  EXPECT_EQ(superfx_job_log(log.data(), -1), 0);
  EXPECT_EQ(superfx_job_log(log.data(), 10), 10);
  ASSERT_EQ(superfx_job_log(log.data(), 8192), 4096);
  for (int i = 0; i < 4096; ++i) {
    EXPECT_EQ(log[i].pc24, entry(kGStop));
    ASSERT_EQ(log[i].start_master, uint64_t(904 + i) * 1000) << i;
    ASSERT_GT(log[i].stop_master, log[i].start_master);
  }
  // A job that has not stopped shows 0.
  start_at(entry(kGForever));
  superfx_sync(sfx, sfx->sync_clock + 1000);
  ASSERT_EQ(superfx_job_log(log.data(), 1), 1);
  EXPECT_EQ(log[0].stop_master, 0u);
}

struct HookLog {
  int calls = 0;
  uint32_t pc = 0;
  uint16_t redirect = 0;  // 0: none
  static void fn(SuperFx* s, uint32_t pc, void* user, SuperFxPcHook*) {
    HookLog* h = static_cast<HookLog*>(user);
    h->calls++;
    h->pc = pc;
    if (h->redirect) superfx_hook_redirect(s, h->redirect);
  }
};

TEST_F(GsuJobs, HooksAndRedirects) {
  uint16_t base = entry(kGHooked);  // IBT R3,1; IBT R3,2; IBT R3,3; IBT R4,9; STOP
  HookLog h;
  ASSERT_EQ(superfx_set_pc_hook(sfx, 0xFF000000u | (base + 2), HookLog::fn, &h), 1);  // masked to 24 bits
  ASSERT_TRUE(run(kGHooked));
  EXPECT_EQ(h.calls, 1);
  EXPECT_EQ(h.pc, uint32_t(base + 2));
  EXPECT_EQ(reg(3), 3);

  // A redirect runs nothing in its step and goes on at the target.
  h = HookLog{};
  h.redirect = uint16_t(base + 6);
  ASSERT_TRUE(run(kGHooked));
  EXPECT_EQ(h.calls, 1);
  EXPECT_EQ(reg(3), 1);
  EXPECT_EQ(reg(4), 9);

  // Null removes it; updating keeps one entry.
  ASSERT_EQ(superfx_set_pc_hook(sfx, base + 2, nullptr, nullptr), 1);
  h = HookLog{};
  ASSERT_TRUE(run(kGHooked));
  EXPECT_EQ(h.calls, 0);
  EXPECT_EQ(sfx->hook_count, 0);
  EXPECT_EQ(superfx_set_pc_hook(sfx, 0x123456, nullptr, nullptr), 1);  // nothing to remove
  EXPECT_EQ(sfx->hook_count, 0);
}

TEST_F(GsuJobs, HookArrayGrowsToItsSixteenBitLimit) {
  HookLog h;
  for (uint32_t i = 0; i < 9; ++i) ASSERT_EQ(superfx_set_pc_hook(sfx, i, HookLog::fn, &h), 1);
  EXPECT_EQ(sfx->hook_capacity, 16);
  for (uint32_t i = 9; i < 65535; ++i) ASSERT_EQ(superfx_set_pc_hook(sfx, i, HookLog::fn, &h), 1);
  EXPECT_EQ(sfx->hook_count, 65535);
  EXPECT_EQ(superfx_set_pc_hook(sfx, 70000, HookLog::fn, &h), 0);
  EXPECT_EQ(sfx->hook_count, 65535);
  EXPECT_EQ(superfx_set_pc_hook(sfx, 5, HookLog::fn, nullptr), 1);  // an update still works
  superfx_clear_pc_hooks(sfx);
  EXPECT_EQ(sfx->hook_count, 0);
  EXPECT_EQ(sfx->hook_capacity, 65535);
}

// --- Snapshots -----------------------------------------------------------------------

std::vector<uint8_t> save_block(SuperFx* s) {
  std::vector<uint8_t> out(kSuperFxStateBytes + 16);
  StateStream st = StateStreamMemorySave(out.data(), out.size());
  superfx_saveload(s, &st);
  EXPECT_FALSE(st.mem.failed);
  out.resize(st.mem.position);
  return out;
}

TEST_F(GsuSnapshot, MidJobSnapshotResumes) {
  io(0x3039, 1);
  io(0x303A, 0x01);
  set(4, 64);
  start_at(entry(kGPlotAll));
  superfx_sync(sfx, 123457);
  ASSERT_TRUE(superfx_is_running(sfx));
  std::vector<uint8_t> block = save_block(sfx);
  ASSERT_EQ(block.size(), kSuperFxStateBytes);
  std::vector<uint8_t> ram_then = ram;
  ASSERT_TRUE(finish());
  uint64_t end = sfx->sync_clock;

  std::vector<uint8_t> ram2 = ram_then;
  SuperFx* b = superfx_create(rom.data(), uint32_t(rom.size()), ram2.data(), uint32_t(ram2.size()));
  StateStream in = StateStreamMemoryLoad(block.data(), block.size());
  superfx_saveload(b, &in);
  ASSERT_FALSE(in.mem.failed);
  EXPECT_EQ(b->current_pc, uint32_t(b->pbr) << 16 | uint16_t(b->r[15].value - 1));
  EXPECT_EQ(save_block(b), block);  // byte for byte
  superfx_sync(b, end);
  EXPECT_FALSE(superfx_is_running(b));
  EXPECT_EQ(ram2, ram);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(superfx_reg(b, n), reg(n)) << "R" << n;
  superfx_destroy(b);
}

TEST_F(GsuSnapshot, RefusesTruncatedAndOutOfRangeBlocks) {
  set(4, 8);
  start_at(entry(kGPlotAll));
  superfx_sync(sfx, 5000);
  std::vector<uint8_t> good = save_block(sfx);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    bool truncate;
  } cases[] = {
      {"truncated", kSuperFxStateBytes - 1, 0, true},
      {"source register", 84, 16, false},
      {"destination register", 85, 0xFF, false},
      {"pixel cache offset", 648 + 1, 0x20, false},
      {"second pixel cache offset", 660 + 1, 0x7F, false},
      {"budget", 680 + 6, 0x7F, false},
      {"negative budget", 680 + 7, 0x80, false},
      {"ROM buffer clocks", 88, 7, false},
      {"RAM bank", 68, 2, false},
      {"IRQ line", 688, 2, false},
      {"cache line flag", 615 + 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    if (c.truncate)
      bad.resize(c.offset);
    else
      bad[c.offset] = c.value;
    SuperFx* b = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    std::vector<uint8_t> before = save_block(b);
    StateStream in = StateStreamMemoryLoad(bad.data(), bad.size());
    superfx_saveload(b, &in);
    EXPECT_TRUE(in.mem.failed);
    EXPECT_EQ(save_block(b), before);
    EXPECT_EQ(b->current_pc, 0xFFFFFFFFu);
    superfx_destroy(b);
  }
}

TEST_F(GsuSnapshot, ResetKeepsBindingsHooksAndStartsAtTheGivenClock) {
  HookLog h;
  ASSERT_EQ(superfx_set_pc_hook(sfx, 0x8000, HookLog::fn, &h), 1);
  start_at(entry(kGForever));
  superfx_sync(sfx, 1000000);
  superfx_reset(sfx);
  EXPECT_FALSE(superfx_is_running(sfx));
  EXPECT_EQ(sfx->sync_clock, 0u);
  EXPECT_EQ(sfx->budget, 0);
  EXPECT_EQ(sfx->hook_count, 1);
  EXPECT_EQ(sfx->vcr, 4);
  EXPECT_EQ(sfx->pipeline, 1);
  EXPECT_EQ(sfx->pixel_primary.offset, 0xFFFF);
  EXPECT_EQ(sfx->ram, ram.data());
  // Started at the machine's clock, the next sync hands it only what passed.
  superfx_restart_clock(sfx, 7000000000ull);
  start_at(entry(kGForever));
  uint64_t before = sfx->trace_count;
  superfx_sync(sfx, 7000000000ull + 6000);
  EXPECT_LT(sfx->trace_count - before, 6000u);
  EXPECT_LE(sfx->budget, 5);
}

}  // namespace
