// The interpreter floor running our guest programs against the real machine
// and APU: deadlines, WAI and interrupt runs, bounces into a generated
// function, the IPL upload with the APU paid in batches, stop conditions,
// hooks, idle polls, quiescence, scheduled runs and the floor bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/interp816.h"
#include "tests/execution/floor_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kFar = 1ull << 40;

// ---------------------------------------------------------------------------
// Deadline, WAI and interrupt runs.

TEST_F(FloorMachine, UntilQuiescentRunStopsAtTheDeadline) {
  load("floor_basic.sfc");
  set_p8();
  uint64_t start = cpu->master_clock;
  interp_bridge_set_master_deadline(start + 20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(0)), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_GE(cpu->master_clock, start + 20000);
  EXPECT_LT(cpu->master_clock, start + 20000 + 100);  // one instruction past, refresh included
  EXPECT_EQ(snes->master_clock, cpu->master_clock);    // the beam followed the CPU
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == entry(0) + 2 || resume == entry(0) + 5) << std::hex << resume;
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  EXPECT_GT(g_ram[0x300], 0);
}

// The address write log's halt, reached from a floor store, dumps the
// floor's recent steps, edges and resume records before it stops the
// process: the hook is in place from start-up.
TEST_F(FloorMachine, WriteLogHaltFromTheFloorDumpsTheRecentHistory) {
  EXPECT_EXIT(
      {
        setenv("ZOVOROROVU_WLOG_ADDR", "300:300:/dev/null", 1);
        setenv("ZOVOROROVU_WLOG_ADDR_HALT", "300:1", 1);
        load("floor_basic.sfc");
        set_p8();
        interp_bridge_set_master_deadline(cpu->master_clock + 20000);
        interp_bridge_run_until_quiescent(cpu, entry(0));
      },
      testing::ExitedWithCode(42),
      "\\[wlog_addr\\] HALT: write of 01 to g_ram\\[0300\\].*IPC=0080[0-9A-F]{2} -- exiting for post-mortem\n"
      "\\[interp_recent\\] last [1-9][0-9]* interp steps \\(of [0-9]+ total\\):\n  f0 .*"
      "\\[interp_edges\\] last [1-9][0-9]* control transfers \\(of [0-9]+ recorded\\):\n  f0 .*"
      "\\[interp_resume\\] last [0-9]+ resume-PC writes \\(of [0-9]+ total\\):\n");
}

TEST_F(FloorMachine, WaiEndsTheRunThenNmiAndIrqHandlersRunAsInterruptRuns) {
  load("floor_basic.sfc");
  set_p8();
  interp_bridge_set_master_deadline(kFar);
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(1)), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);  // read and cleared
  uint32_t after_wai = interp_bridge_lle_resume_pc();
  EXPECT_EQ(cpu_read8(cpu, 0, static_cast<uint16_t>(after_wai - 1)), 0xCB);  // just past the WAI
  EXPECT_EQ(snes->nmi_enabled, 1);
  EXPECT_EQ(cpu->flag_i, 0);

  // NMI: the handler runs to its RTI and the stack is as before the entry.
  uint16_t s = cpu->s;
  snes->nmi_flag = 1;
  EXPECT_EQ(take_interrupt(0xFFEA, after_wai), 1);
  snes->nmi_flag = 0;
  EXPECT_EQ(g_ram[0x310], 1);
  EXPECT_EQ(cpu->s, s);
  EXPECT_EQ(cpu->flag_i, 0);  // P came back from the stack

  // The scheduler resumes after the WAI: the next instructions run and the
  // program waits again.
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, after_wai), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(g_ram[0x302], 0x5A);

  // IRQ at line 100 while the main code works with I clear.
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(16)), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(snes->irq_flag, 1);
  EXPECT_EQ(snes->v_pos, 100);
  uint32_t at_irq = interp_bridge_lle_resume_pc();
  EXPECT_GE(at_irq, entry(16));
  EXPECT_EQ(take_interrupt(0xFFEE, at_irq), 1);
  EXPECT_EQ(g_ram[0x311], 1);
  EXPECT_EQ(snes->irq_flag, 0);  // the handler read TIMEUP
  EXPECT_EQ(interp_bridge_lle_resume_pc(), at_irq);
}

TEST_F(FloorMachine, InterruptRunAtTheStepCapKeepsTheResumePc) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    load("floor_basic.sfc");
    set_p8();
    interp_bridge_set_lle_resume_pc(0x123456);
    uint64_t steps = g_interp_bridge_steps;
    EXPECT_EQ(interp_bridge_run_interrupt(cpu, entry(10)), 0);
    EXPECT_EQ(g_interp_bridge_steps - steps, 1000u);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x123456u);
    // A plain run at the cap moves it.
    EXPECT_EQ(call(entry(10)), 0);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), entry(10));
  });
}

TEST_F(FloorMachine, WorkResetsTheStepCountOfAnUntilQuiescentRun) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    load("floor_basic.sfc");
    set_p8();
    uint64_t steps = g_interp_bridge_steps;
    interp_bridge_set_master_deadline(cpu->master_clock + 300000);
    EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, entry(0)), 1);
    interp_bridge_set_master_deadline(0);
    EXPECT_GT(g_interp_bridge_steps - steps, 5000u);  // far past the cap: every pass writes
    EXPECT_GE(cpu->master_clock, 300000u);
  });
}

TEST_F(FloorMachine, PlainRunEndsAtTheReturnThatLeavesIt) {
  load("floor_basic.sfc");
  set_p8();
  uint16_t s = cpu->s;
  EXPECT_EQ(call(entry(9)), 1);  // the inner JSR/RTS does not end it
  EXPECT_EQ(g_ram[0x331], 0x98);
  EXPECT_EQ(g_ram[0x330], 0x99);
  EXPECT_EQ(cpu->s, s);
  uint32_t ret = 0;
  push8(0x12);
  push8(0x33);
  EXPECT_EQ(interp_bridge_run_ex2(cpu, entry(9), cpu->s, nullptr, &ret, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(ret, 0x001234u);  // where the final RTS went
}

// ---------------------------------------------------------------------------
// Bounces into generated code.

int g_gen_calls;
uint8_t g_gen_frame_kind;
long gen_routine_a(CpuState* c) {
  g_gen_calls++;
  g_gen_frame_kind = c->frame_kind;
  c->a = static_cast<uint16_t>((c->a & 0xFF00) | 0x77);
  cpu_write8(c, 0, 0x0320, 0x77);
  c->s = static_cast<uint16_t>(c->s + 3);  // RTL
  return 0;
}
long gen_routine_b(CpuState* c) {
  g_gen_calls++;
  c->s = static_cast<uint16_t>(c->s + 3);
  return 0;
}

TEST_F(FloorMachine, JslBouncesIntoTheGeneratedFunctionAndComesBack) {
  load("floor_basic.sfc");
  set_p8();
  DispatchEntry rows[2] = {{entry(5), {gen_routine_a, gen_routine_a, gen_routine_a, gen_routine_a}, 0},
                           {entry(7), {gen_routine_b, gen_routine_b, gen_routine_b, gen_routine_b}, 2}};
  ProgramModule module{"floor-test", nullptr, rows, 2, nullptr, 0, 0, {}};
  ASSERT_TRUE(snes_program_module_register(&module));
  snes_program_module_select(&module);
  g_gen_calls = 0;
  uint64_t bounces = g_interp_bridge_bounces;
  uint16_t s = cpu->s;

  EXPECT_EQ(call(entry(4)), 1);
  EXPECT_EQ(g_gen_calls, 1);
  EXPECT_EQ(g_gen_frame_kind, 3);
  EXPECT_EQ(g_interp_bridge_bounces - bounces, 1u);
  EXPECT_EQ(g_ram[0x320], 0x77);
  EXPECT_EQ(g_ram[0x321], 0x42);  // resumed 4 bytes after the JSL
  EXPECT_EQ(cpu->s, s);

  // The callee's inline bytes are skipped after the bounce.
  EXPECT_EQ(call(entry(6)), 1);
  EXPECT_EQ(g_gen_calls, 2);
  EXPECT_EQ(g_ram[0x322], 0x43);
  EXPECT_EQ(cpu->s, s);

  // An excluded target is interpreted instead, with the same result.
  std::memset(g_ram + 0x320, 0, 3);
  uint32_t excluded = 0x800000 | entry(5);  // compared without bank bit 7
  interp_bridge_set_lle_bounce_exclusions(&excluded, 1);
  EXPECT_EQ(call(entry(4)), 1);
  EXPECT_EQ(g_gen_calls, 2);
  EXPECT_EQ(g_ram[0x320], 0x77);
  EXPECT_EQ(g_ram[0x321], 0x42);
  interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
  snes_program_module_select(nullptr);
}

// ---------------------------------------------------------------------------
// The IPL upload with the APU paid in batches and access by access.

struct UploadResult {
  int32_t run;
  uint8_t answer, done;
  std::vector<uint8_t> apu_ram;
  uint8_t ports[4];
  uint64_t catchups;
};

TEST_F(FloorMachine, IplUploadWithTheApuPaidInBatchesMatchesAccessByAccess) {
  auto upload = [&](int64_t threshold) {
    if (snes) snes_free(snes);
    snes = nullptr;
    load("floor_basic.sfc");
    set_p8();
    interp_bridge_set_apu_flush_threshold_for_test(threshold);
    uint64_t calls0 = 0, calls1 = 0;
    snes_catchup_stats(&calls0, nullptr);
    UploadResult r{};
    r.run = call(entry(13));
    snes_catchup_stats(&calls1, nullptr);
    r.answer = g_ram[0x350];
    r.done = g_ram[0x351];
    r.apu_ram.assign(snes->apu->audioRam + 0x200, snes->apu->audioRam + 0x208);
    std::memcpy(r.ports, snes->apu->portsOut, 4);
    r.catchups = calls1 - calls0;
    interp_bridge_set_apu_flush_threshold_for_test(-1);
    return r;
  };
  UploadResult batched = upload(1024);
  UploadResult each = upload(0);
  ASSERT_EQ(batched.run, 1);
  ASSERT_EQ(each.run, 1);
  EXPECT_EQ(batched.done, 1);
  EXPECT_EQ(batched.answer, 0xA5);  // the uploaded program runs and answers
  const std::vector<uint8_t> code = {0x8F, 0xA5, 0xF5, 0x8F, 0x5A, 0xF4, 0x2F, 0xFE};
  EXPECT_EQ(batched.apu_ram, code);
  EXPECT_EQ(each.answer, batched.answer);
  EXPECT_EQ(each.done, batched.done);
  EXPECT_EQ(each.apu_ram, batched.apu_ram);
  EXPECT_EQ(std::memcmp(each.ports, batched.ports, 4), 0);
  EXPECT_LT(batched.catchups * 2, each.catchups);  // fewer, larger payments
}

// ---------------------------------------------------------------------------
// Pre-opcode hooks.

std::vector<std::string> g_hook_log;
uint32_t g_redirect_to;
void hook_a(CpuState*, uint32_t pc) { g_hook_log.push_back("a@" + std::to_string(pc)); }
void hook_b(CpuState*, uint32_t pc) { g_hook_log.push_back("b@" + std::to_string(pc)); }
void hook_redirect(CpuState*, uint32_t) {
  g_hook_log.push_back("redirect");
  interp_bridge_pre_opcode_redirect(g_redirect_to);
}
void hook_set_a(CpuState* c, uint32_t) { c->a = static_cast<uint16_t>((c->a & 0xFF00) | 0x09); }

TEST_F(FloorMachine, PreOpcodeHooksRunInOrderAndRedirect) {
  load("floor_basic.sfc");
  set_p8();
  uint32_t e = entry(11);  // sep(2) lda#1 sta(3) lda#2 sta(3) lda#3 sta(3) rts
  g_redirect_to = e + 12;  // the third LDA
  // Registered in the mirror bank: fires at $00 too.
  ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x800000 | (e + 7), hook_redirect), 1);
  ASSERT_EQ(interp_bridge_add_pre_opcode_hook(e + 2, hook_a), 1);
  ASSERT_EQ(interp_bridge_add_pre_opcode_hook(e + 2, hook_b), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(e + 2, hook_a), 1);  // already there
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(e + 2, nullptr), 0);
  g_hook_log.clear();
  EXPECT_EQ(call(e), 1);
  EXPECT_EQ(g_ram[0x340], 1);
  EXPECT_EQ(g_ram[0x341], 0);  // the hooked instruction and its store were skipped
  EXPECT_EQ(g_ram[0x342], 3);
  std::vector<std::string> want = {"a@" + std::to_string(e + 2), "b@" + std::to_string(e + 2), "redirect"};
  EXPECT_EQ(g_hook_log, want);

  // A hook's register changes take effect.
  interp_bridge_set_pre_opcode_hook(0, nullptr);  // empties the whole table
  interp_bridge_set_pre_opcode_hook(e + 4, hook_set_a);
  std::memset(g_ram + 0x340, 0, 3);
  g_hook_log.clear();
  EXPECT_EQ(call(e), 1);
  EXPECT_TRUE(g_hook_log.empty());
  EXPECT_EQ(g_ram[0x340], 9);
  EXPECT_EQ(g_ram[0x341], 2);
  interp_bridge_set_pre_opcode_hook(0, nullptr);

  // The table holds 256 entries.
  for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x100000 + i, hook_a), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x200000, hook_a), 0);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
}

// ---------------------------------------------------------------------------
// Idle detection.

TEST_F(FloorMachine, IdlePollLoopIsReplayedToTheDeadline) {
  load("floor_basic.sfc");
  set_p8();
  uint32_t e = entry(12);  // sep(2) loop: lda $10 (2) beq loop (2)
  ASSERT_EQ(interp_bridge_set_idle_poll(e + 2), 1);
  g_ram[0x10] = 0;
  uint64_t deadline = cpu->master_clock + 100000;
  interp_bridge_set_master_deadline(deadline);
  uint64_t steps = g_interp_bridge_steps;
  uint64_t executed = interp816_insns_total();
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, e), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_GE(cpu->master_clock, deadline);
  EXPECT_LT(cpu->master_clock, deadline + 100);
  EXPECT_EQ(snes->master_clock, cpu->master_clock);
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == e + 2 || resume == e + 4) << std::hex << resume;
  EXPECT_EQ(cpu->a & 0xFF, 0);
  EXPECT_EQ(cpu->flag_z, 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_GT(g_interp_bridge_steps - steps, 2000u);  // counted as steps ...
  EXPECT_LT(interp816_insns_total() - executed, 20u);  // ... but not executed
  interp_bridge_clear_idle_polls();
}

TEST(FloorRegistries, IdlePollListHoldsEightPcs) {
  interp_bridge_clear_idle_polls();
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(interp_bridge_set_idle_poll(0x008000 + i), 1);
  EXPECT_EQ(interp_bridge_set_idle_poll(0x808003), 1);  // listed (mirror)
  EXPECT_EQ(interp_bridge_set_idle_poll(0x009000), 0);
  interp_bridge_clear_idle_polls();
  EXPECT_EQ(interp_bridge_set_idle_poll(0x009000), 1);
  interp_bridge_clear_idle_polls();
}

TEST_F(FloorMachine, SpinWithoutWritesOrLiveReadsEndsAsQuiescent) {
  load("floor_basic.sfc");
  set_p8();
  uint32_t e = entry(8);  // sep(2) loop: lda $7E0010 (4) beq loop (2)
  interp_bridge_set_master_deadline(kFar);
  uint64_t executed = interp816_insns_total();
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, e), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  // The BEQ is the first PC whose state comes round a third time (the first
  // LDA still had Z clear).
  EXPECT_EQ(interp_bridge_lle_resume_pc(), e + 6);
  EXPECT_EQ(interp816_insns_total() - executed, 6u);
}

// ---------------------------------------------------------------------------
// Scheduled runs: yield flag, poll gate.

TEST_F(FloorMachine, ScheduledRunStopsAtItsYieldPcWhenTheFlagHoldsTheWantedValue) {
  load("floor_basic.sfc");
  set_p8();
  uint32_t e = entry(15);  // LDA $0040; BNE -5
  interp_bridge_set_fast_forwards_for_test(-1, -1, 0);
  g_ram[0x40] = 1;
  uint64_t executed = interp816_insns_total();
  EXPECT_EQ(interp_bridge_run_loop(cpu, e, e, 0x0040, 1), 1);
  EXPECT_EQ(interp816_insns_total(), executed);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), e);

  // The wait loop with the flag not at the wanted value: the run gives up
  // after 16 steps without moving the resume PC.
  interp_bridge_set_lle_resume_pc(0x00ABCD);
  EXPECT_EQ(interp_bridge_run_scheduler(cpu, e, e, 0x0040), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00ABCDu);
  EXPECT_LT(interp816_insns_total() - executed, 40u);
  interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
}

TEST_F(FloorMachine, PollGateYieldsOnAStableWorkRamLoopButNotOnHvbjoy) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    load("floor_basic.sfc");
    set_p8();
    uint32_t spin = entry(8);
    EXPECT_EQ(interp_bridge_run_loop(cpu, spin, 0x00FFF0, 0x0040, 1), 1);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), spin + 2);  // the loop's head, second identical pass

    uint32_t poll = entry(14);
    EXPECT_EQ(interp_bridge_run_loop(cpu, poll, 0x00FFF0, 0x0040, 1), 0);  // step cap
  });
}

TEST_F(FloorMachine, JoypadWaitYieldsAtTheBranchTarget) {
  load("floor_basic.sfc");
  set_p8();
  uint32_t e = entry(18);  // sep(2) loop: lda $4218 bne lda $4219 beq loop
  EXPECT_EQ(interp_bridge_run_loop(cpu, e, 0x00FFF0, 0x0040, 1), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), e + 2);
}

// ---------------------------------------------------------------------------
// Clock accounting and the floor bus.

std::vector<std::pair<uint32_t, uint64_t>> g_clock_log;
void log_clock(uint32_t pc, uint8_t, uint8_t) { g_clock_log.push_back({pc, g_cpu.master_clock}); }

TEST_F(FloorMachine, EachInstructionCostsItsBusAccessesPlusSixPerInternalCycle) {
  load("floor_basic.sfc");
  set_p8();
  g_interp_bridge_pc_hook = log_clock;
  g_clock_log.clear();
  uint64_t start = cpu->master_clock;
  EXPECT_EQ(call(entry(17)), 1);  // PHA: fetch 8 + push 8 + one internal 6
  ASSERT_GE(g_clock_log.size(), 1u);
  EXPECT_EQ(g_clock_log[0].second - start, 22u);
  EXPECT_EQ(cpu->clock_mark, cpu->master_clock);

  // The same code in bank $80 with FastROM: the fetch costs 6.
  g_memsel = 1;
  g_clock_log.clear();
  start = cpu->master_clock;
  EXPECT_EQ(call(0x800000 | entry(17)), 1);
  EXPECT_EQ(g_clock_log[0].second - start, 20u);
  g_memsel = 0;
  g_interp_bridge_pc_hook = nullptr;
}

// The CPU stands still while a general DMA runs: the write to $420B costs its
// own bus cycles plus the transfer (12, then 8 a channel and 8 a byte, and a
// refresh stall per line crossed), and the beam, which ran through the
// transfer, stands where the CPU's clock says.
TEST_F(FloorMachine, GeneralDmaHoldsTheCpuForItsLength) {
  load("floor_basic.sfc");
  set_p8();
  snes_sync_master_clock(snes, cpu->master_clock);
  uint64_t beam0 = uint64_t(snes->v_pos) * kSnesLineClocks + snes->h_pos;
  uint64_t start = cpu->master_clock;
  g_interp_bridge_pc_hook = log_clock;
  g_clock_log.clear();
  EXPECT_EQ(call(entry(19)), 1);
  g_interp_bridge_pc_hook = nullptr;
  size_t k = 1;
  while (k < g_clock_log.size() && !(snes_read(snes, g_clock_log[k].first) == 0x8D &&
                                     snes_read(snes, g_clock_log[k].first + 1) == 0x0B))
    ++k;
  ASSERT_LT(k, g_clock_log.size());
  uint64_t spent = g_clock_log[k].second - g_clock_log[k - 1].second;
  const uint64_t sta = 8 + 8 + 8 + 6, dma = 12 + 8 + 8 * 256;
  EXPECT_GE(spent, sta + dma);
  EXPECT_LE(spent, sta + dma + 2 * 40);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g_ram[0x400 + i], snes_read(snes, 0x8000 + i)) << i;
  snes_sync_master_clock(snes, cpu->master_clock);
  EXPECT_EQ(snes->master_clock, cpu->master_clock);
  uint64_t beam = uint64_t(snes->v_pos) * kSnesLineClocks + snes->h_pos;
  EXPECT_EQ(beam, (beam0 + cpu->master_clock - start) % kSnesFrameClocks);
}

TEST_F(FloorMachine, FloorBusClassifiesReads) {
  load("floor_basic.sfc");
  interp_bridge_reset_dynamic_cache();
  InterpBridgeEpochs e0, e1, e2, e3;
  interp_bridge_epochs(&e0);
  bridge_bus_read(cpu, 0x7E1234);  // work RAM: no epoch
  interp_bridge_epochs(&e1);
  EXPECT_EQ(std::memcmp(&e0, &e1, sizeof(e0)), 0);

  bridge_bus_read(cpu, 0x004212);
  interp_bridge_epochs(&e2);
  bridge_bus_read(cpu, 0x004212);  // same value again
  interp_bridge_epochs(&e3);
  EXPECT_EQ(e2.continuous_read, e1.continuous_read + 1);
  EXPECT_EQ(e2.idle_live, e1.idle_live + 1);
  EXPECT_EQ(e2.volatile_read, e1.volatile_read + 1);
  EXPECT_EQ(e2.dynamic_progress, e1.dynamic_progress + 1);  // first sight
  EXPECT_EQ(e3.continuous_read, e2.continuous_read + 1);
  EXPECT_EQ(e3.idle_live, e2.idle_live + 1);
  EXPECT_EQ(e3.dynamic_progress, e2.dynamic_progress);  // unchanged value

  // ROM reads count nothing either.
  bridge_bus_read(cpu, 0x008000);
  interp_bridge_epochs(&e1);
  EXPECT_EQ(std::memcmp(&e1, &e3, sizeof(e1)), 0);

  // Every write moves the write epoch.
  bridge_bus_write(cpu, 0x7E0100, 1);
  interp_bridge_epochs(&e2);
  EXPECT_EQ(e2.write, e1.write + 1);
}

TEST_F(FloorMachine, WordAccessesAreServedOnlyInTheIoWindowAndLowFirst) {
  load("floor_basic.sfc");
  uint16_t v = 0;
  EXPECT_FALSE(bridge_bus_read_word(cpu, 0x7E0000, 0x7E0001, &v));
  EXPECT_FALSE(bridge_bus_read_word(cpu, 0x001FFE, 0x001FFF, &v));
  EXPECT_FALSE(bridge_bus_read_word(cpu, 0x402140, 0x402141, &v));
  EXPECT_FALSE(bridge_bus_write_word(cpu, 0x004202, 0x004203, 0x0203, true));  // high byte first: declined
  EXPECT_TRUE(bridge_bus_write_word(cpu, 0x004202, 0x004203, 0x0405, false));
  EXPECT_EQ(snes->mul_div_result, 5 * 4);  // $4202 = 5 then $4203 = 4 starts the multiply

  // A word read of the APU ports pays the APU's debt first.
  uint8_t block[kInterpBridgeRbStateSize];
  interp_bridge_rb_state_save(block);
  block[8] = 0x88;  // 5,000 master clocks pending
  block[9] = 0x13;
  interp_bridge_rb_state_load(block);
  InterpBridgeEpochs e;
  interp_bridge_epochs(&e);
  ASSERT_EQ(e.apu_pending_master, 5000u);
  uint64_t apu_time = snes->apu->apuTime;
  g_interp_apu_driving = 1;  // as inside a run: no access-count pacing on top
  EXPECT_TRUE(bridge_bus_read_word(cpu, 0x002140, 0x002141, &v));
  g_interp_apu_driving = 0;
  interp_bridge_epochs(&e);
  EXPECT_EQ(e.apu_pending_master, 0u);
  EXPECT_EQ(snes->apu->apuTime - apu_time, 5000u * 17088 / 357368);
}

// ---------------------------------------------------------------------------
// The rollback block.

TEST(FloorRollback, BlockRoundTripsAndRefusesWhatIsOutOfRange) {
  ASSERT_EQ(interp_bridge_rb_state_size(), 584);
  cpu_state_init(&g_cpu, g_ram);
  interp_bridge_set_master_deadline(0x123456789ull);
  interp_bridge_set_lle_resume_pc(0xC084B2);
  bridge_bus_read(&g_cpu, 0x000000);  // a live read: dynamic-value entry 0
  uint8_t a[584], b[584];
  interp_bridge_rb_state_save(a);
  EXPECT_EQ(std::memcmp(a, "SRBI", 4), 0);
  EXPECT_TRUE(interp_bridge_rb_state_valid(a, 584));
  EXPECT_FALSE(interp_bridge_rb_state_valid(a, 583));
  EXPECT_FALSE(interp_bridge_rb_state_valid(a, 585));
  EXPECT_FALSE(interp_bridge_rb_state_valid(nullptr, 584));

  // Change everything, load, save again: the same bytes.
  interp_bridge_set_master_deadline(7);
  interp_bridge_set_lle_resume_pc(0x008000);
  interp_bridge_reset_dynamic_cache();
  interp_bridge_rb_state_load(a);
  interp_bridge_rb_state_save(b);
  EXPECT_EQ(std::memcmp(a, b, 584), 0);
  EXPECT_EQ(interp_bridge_master_deadline(), 0x123456789ull);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B2u);

  struct Bad {
    size_t offset;
    uint8_t value;
  };
  const Bad bad[] = {
      {0, 'X'},        // tag
      {12, 1},         // pending APU clocks above 32 bits
      {50, 1},         // bus access count above $FFFF
      {52, 2},         // timing flag
      {59, 1},         // resume PC $1000000
      {60, 2},         // WAI flag
      {72 + 5, 2},     // a table entry's used byte
      {72 + 3, 1},     // a used entry's address above 24 bits (entry 0 is used: the read above)
  };
  for (const Bad& x : bad) {
    uint8_t c[584];
    std::memcpy(c, a, 584);
    c[x.offset] = x.value;
    EXPECT_FALSE(interp_bridge_rb_state_valid(c, 584)) << "offset " << x.offset;
    interp_bridge_set_lle_resume_pc(0x008000);
    interp_bridge_rb_state_load(c);  // refused: nothing changes
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u) << "offset " << x.offset;
  }
  interp_bridge_set_master_deadline(0);
}

TEST(FloorRegistries, GuestScopeIdleAndUnwind) {
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0x8012345), kGenYieldUnwind);
  EXPECT_FALSE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(interp_bridge_lle_unwind_pending(), 1);
  interp_bridge_set_lle_resume_pc(0x00C000);
  interp_bridge_guest_scope_unwind();
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(interp_bridge_lle_unwind_pending(), 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00C000u);  // kept
}

}  // namespace
