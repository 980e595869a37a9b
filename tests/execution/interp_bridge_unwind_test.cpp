// The floor's unwind paths and switches, each reached by a small guest
// program of ours (in work RAM, beside the floor test ROM) with generated
// functions of ours at $00:9000-$00:9400: the deadline test of generated code
// and the deadline unwind it starts inside a bounce (owned by the scheduled
// run, or travelling through a nested plain run), the paired-bounce and
// owner-return queries, stop-PC runs, the target-file exclusions and the
// no-APU switch. Cases that set a switch the floor reads once run in a
// process of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

#include "machine/interp816.h"
#include "machine/apu.h"
#include "tests/execution/floor_fixture.h"
#include "tests/support/test_support.h"

namespace {

void poke(uint32_t wram, std::initializer_list<int> bytes) {
  for (int b : bytes) g_ram[wram++ & 0x1FFFF] = static_cast<uint8_t>(b);
}

// What the generated functions saw.
struct Seen {
  int calls;
  int deadline_reached;
  long unwind_result;
  bool paired_alone, paired_nested;
  bool owner_return, owner_return_low, owner_after_high;
  int32_t depth_inside;
  uint16_t entry_s;
};
Seen g_seen;

// A generated routine called by JSL: its frame is on the generated-call stack
// and it leaves with the RTL's three bytes.
struct GenFrame {
  explicit GenFrame(CpuState* c, const char* name) : cpu(c) {
    g_seen.calls++;
    g_seen.entry_s = c->s;
    VantraStackPush(name);
  }
  long rtl() {
    VantraStackPop();
    cpu->s = static_cast<uint16_t>(cpu->s + 3);
    return 0;
  }
  CpuState* cpu;
};

// $00:9000: time passes; past the deadline it unwinds to $7E:4010.
long gen_past_deadline(CpuState* c) {
  GenFrame f(c, "gen_past_deadline");
  c->master_clock += 100000;
  if (interp_bridge_lle_master_deadline_reached(c)) {
    g_seen.deadline_reached++;
    VantraStackPop();
    g_seen.unwind_result = interp_bridge_lle_yield_unwind(c, 0x7E4010);
    return g_seen.unwind_result;
  }
  return f.rtl();
}

// $00:9100: runs the guest routine at $7E:4200 as a JSR-style computed call
// on a nested floor run, passing an unwind through.
long gen_calls_floor(CpuState* c) {
  GenFrame f(c, "gen_calls_floor");
  c->s = static_cast<uint16_t>(c->s - 2);
  long r = interp_tier_run_call(c, 0x7E4200, 0x009100);
  if (r == kGenYieldUnwind) {
    VantraStackPop();
    return r;
  }
  return f.rtl();
}

// $00:9200: asks the queries of generated code, alone and with a deeper
// frame of another entry S on the stack.
long gen_queries(CpuState* c) {
  GenFrame f(c, "gen_queries");
  g_seen.depth_inside = interp_bridge_depth();
  g_seen.paired_alone = interp_bridge_has_direct_paired_bounce();
  uint16_t s = c->s;
  c->s = static_cast<uint16_t>(s - 8);
  VantraStackPush("gen_deeper");
  g_seen.paired_nested = interp_bridge_has_direct_paired_bounce();
  VantraStackPop();
  c->s = s;
  uint16_t back = static_cast<uint16_t>(f.cpu->s + 3);  // where its RTL goes
  g_seen.owner_return = interp_bridge_return_targets_owner(back, back);
  g_seen.owner_return_low = interp_bridge_return_targets_owner(s, back);
  g_seen.owner_after_high = interp_bridge_return_targets_owner(back, static_cast<uint16_t>(back + 2));
  return f.rtl();
}

// $00:9300: counts.
long gen_count(CpuState* c) {
  GenFrame f(c, "gen_count");
  return f.rtl();
}

// The rows, ascending; the first is the floor test ROM's routine_a (a JSL
// target in $00:8xxx that stores $77 at $0320 and returns with RTL), filled
// in once the ROM is known.
DispatchEntry g_rows[] = {
    {0, {gen_count, gen_count, gen_count, gen_count}, 0},
    {0x009000, {gen_past_deadline, gen_past_deadline, gen_past_deadline, gen_past_deadline}, 0},
    {0x009100, {gen_calls_floor, gen_calls_floor, gen_calls_floor, gen_calls_floor}, 0},
    {0x009200, {gen_queries, gen_queries, gen_queries, gen_queries}, 0},
    {0x009300, {gen_count, gen_count, gen_count, gen_count}, 0},
};
ProgramModule g_module{"floor-unwind", nullptr, g_rows, 5, nullptr, 0, 0, {}};

struct UnwindCase {
  const char* name;
  bool own_process;  // sets a switch the floor reads once
  std::function<void(FloorMachine&)> run;
};

void PrintTo(const UnwindCase& c, std::ostream* os) { *os << c.name; }

// Guest programs in work RAM, all 8-bit.
void poke_programs() {
  // $7E:4000: JSL $009000; LDA #1; STA $7E5000; BRA -2 (spins)
  poke(0x4000, {0x22, 0x00, 0x90, 0x00, 0xA9, 0x01, 0x8F, 0x00, 0x50, 0x7E, 0x80, 0xFE});
  // $7E:4010: LDA #2; STA $7E5001; BRA -2 (where the deadline unwind resumes)
  poke(0x4010, {0xA9, 0x02, 0x8F, 0x01, 0x50, 0x7E, 0x80, 0xFE});
  // $7E:4020: JSL $009000; LDA #3; STA $7E5002; RTS
  poke(0x4020, {0x22, 0x00, 0x90, 0x00, 0xA9, 0x03, 0x8F, 0x02, 0x50, 0x7E, 0x60});
  // $7E:4030: JSL $009100; LDA #4; STA $7E5003; BRA -2
  poke(0x4030, {0x22, 0x00, 0x91, 0x00, 0xA9, 0x04, 0x8F, 0x03, 0x50, 0x7E, 0x80, 0xFE});
  // $7E:4200: JSL $009000; RTS (the nested run's routine)
  poke(0x4200, {0x22, 0x00, 0x90, 0x00, 0x60});
  // $7E:4040: JSL $009200; RTS
  poke(0x4040, {0x22, 0x00, 0x92, 0x00, 0x60});
  // $7E:4050: LDA #5; STA $7E5004; NOP; LDA #6; STA $7E5005; RTS (stop at the second LDA, $7E4057)
  poke(0x4050, {0xA9, 0x05, 0x8F, 0x04, 0x50, 0x7E, 0xEA, 0xA9, 0x06, 0x8F, 0x05, 0x50, 0x7E, 0x60});
  // $7E:4070: LDX #$F0; loop: JSL $009300; DEX; BNE loop; DEX; BNE loop2... (600 calls)
  //   LDY #3; outer: LDX #200; inner: JSL $009300; DEX; BNE inner; DEY; BNE outer; STP at $7E4085
  poke(0x4070, {0xA0, 0x03, 0xA2, 0xC8, 0x22, 0x00, 0x93, 0x00, 0xCA, 0xD0, 0xF9, 0x88, 0xD0, 0xF4, 0xA9, 0x07,
                0x8F, 0x06, 0x50, 0x7E, 0xEA});
}

constexpr uint32_t kLoopStop = 0x7E4084;  // the NOP after the loops

// A run with the master deadline 5000 clocks ahead (the generated function
// at $00:9000 jumps 100,000 past it).
int32_t with_deadline_ahead(FloorMachine& m, const std::function<int32_t()>& run) {
  m.cpu->master_clock = 1000;
  interp_bridge_set_master_deadline(1000 + 5000);
  int32_t r = run();
  interp_bridge_set_master_deadline(0);
  return r;
}

const UnwindCase kCases[] = {
    {"DeadlineInsideABounceUnwindsTheScheduledRun", false,
     [](FloorMachine& m) {
       EXPECT_EQ(with_deadline_ahead(m, [&] { return interp_bridge_run_until_quiescent(m.cpu, 0x7E4000); }), 1);
       EXPECT_EQ(g_seen.deadline_reached, 1);
       EXPECT_EQ(g_seen.unwind_result, kGenYieldUnwind);
       EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x7E4010u);  // the unwind's PC
       EXPECT_EQ(interp_bridge_lle_unwind_pending(), 0);
       EXPECT_EQ(g_ram[0x5000], 0);  // after the JSL: never reached
       EXPECT_EQ(g_ram[0x5001], 0);  // the resume point runs next time
     }},
    {"DeadlineIsNotReachedOutsideAScheduledRun", false,
     [](FloorMachine& m) {
       // A plain run: the bounce comes back.
       EXPECT_EQ(with_deadline_ahead(m, [&] { return m.call(0x7E4020); }), 1);
       EXPECT_EQ(g_seen.deadline_reached, 0);
       EXPECT_EQ(g_ram[0x5002], 3);
       EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(m.cpu));  // no run at all
     }},
    {"DeadlineUnwindTravelsThroughANestedPlainRun", false,
     [](FloorMachine& m) {
       EXPECT_EQ(with_deadline_ahead(m, [&] { return interp_bridge_run_until_quiescent(m.cpu, 0x7E4030); }), 1);
       EXPECT_EQ(g_seen.calls, 2);  // gen_calls_floor, then gen_past_deadline in the nested run
       EXPECT_EQ(g_seen.deadline_reached, 1);
       EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x7E4010u);
       EXPECT_EQ(interp_bridge_lle_unwind_pending(), 0);
       EXPECT_EQ(g_ram[0x5003], 0);
       EXPECT_EQ(interp_bridge_depth(), 0);
     }},
    {"PairedBounceAndOwnerReturnQueries", false,
     [](FloorMachine& m) {
       uint16_t exit_s = m.cpu->s;
       EXPECT_EQ(interp_bridge_run(m.cpu, 0x7E4040), 1);
       EXPECT_EQ(g_seen.depth_inside, 1);
       EXPECT_EQ(g_seen.entry_s, exit_s - 3);
       EXPECT_TRUE(g_seen.paired_alone);
       EXPECT_FALSE(g_seen.paired_nested);
       EXPECT_TRUE(g_seen.owner_return);       // back above the base frame, not past the owner's exit
       EXPECT_FALSE(g_seen.owner_return_low);  // not above the base frame
       EXPECT_FALSE(g_seen.owner_after_high);  // past the owner's exit S
       // Outside any bounce both say no.
       EXPECT_FALSE(interp_bridge_has_direct_paired_bounce());
       EXPECT_FALSE(interp_bridge_return_targets_owner(0x01FF, 0x0100));
     }},
    {"StopPcRunsTheGeneratedFunctionThereAndEnds", false,
     [](FloorMachine& m) {
       const uint32_t stop[] = {0x7E4057};
       EXPECT_EQ(interp_bridge_resume_task(m.cpu, 0x7E4050, m.cpu->s, stop, 1), 1);
       EXPECT_EQ(g_ram[0x5004], 5);
       EXPECT_EQ(g_ram[0x5005], 0);  // the stop PC's instruction did not run
       EXPECT_EQ(g_seen.calls, 0);   // no generated function there
     }},
    {"StopPcRunRestartsItsStepCountAfterEachBounce", true,
     [](FloorMachine& m) {
       setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
       const uint32_t stop[] = {kLoopStop};
       EXPECT_EQ(interp_bridge_resume_task(m.cpu, 0x7E4070, m.cpu->s, stop, 1), 1);
       EXPECT_EQ(g_seen.calls, 600);
       EXPECT_EQ(g_ram[0x5006], 7);
       // A plain run of the same loop counts every step: the cap ends it.
       g_seen = {};
       g_ram[0x5006] = 0;
       EXPECT_EQ(interp_bridge_run(m.cpu, 0x7E4070), 0);
       EXPECT_LT(g_seen.calls, 600);
       EXPECT_EQ(g_ram[0x5006], 0);
     }},
    {"TargetFileExcludesItsPcsFromBounces", true,
     [](FloorMachine& m) {
       ardenfall_test::TempDir dir;
       std::string list = dir.file("targets.txt");
       char routine[16];
       std::snprintf(routine, sizeof routine, "%x", m.entry(5));
       ASSERT_TRUE(ardenfall_test::write_text(list, std::string("# never bounced\n") + routine +
                                                        "\nnot a pc\n7e4400 trailing\n"));
       setenv("ZOVOROROVU_LLE_INTERP_TARGET_FILE", list.c_str(), 1);
       EXPECT_TRUE(rtl_aot_node_denied(m.entry(5)));
       EXPECT_TRUE(rtl_aot_node_denied(0x7E4400));
       EXPECT_FALSE(rtl_aot_node_denied(0x009200));
       EXPECT_FALSE(rtl_aot_node_denied(0x800000 | m.entry(5)));  // the file's PCs compare exactly
       uint64_t bounces = g_interp_bridge_bounces;
       EXPECT_EQ(m.call(0x7E4040), 1);  // $00:9200 is not listed: bounced
       EXPECT_EQ(g_interp_bridge_bounces - bounces, 1u);
       // jsl_main calls routine_a, which has a generated function but is
       // listed: interpreted.
       g_seen = {};
       bounces = g_interp_bridge_bounces;
       EXPECT_EQ(m.call(m.entry(4)), 1);
       EXPECT_EQ(g_interp_bridge_bounces - bounces, 0u);
       EXPECT_EQ(g_seen.calls, 0);
       EXPECT_EQ(g_ram[0x0320], 0x77);
       EXPECT_EQ(g_ram[0x0321], 0x42);
     }},
    {"NoApuSwitchDropsTheFloorsApuDebt", true,
     [](FloorMachine& m) {
       setenv("ZOVOROROVU_INTERP_NOAPU", "1", 1);
       uint64_t apu_before = m.snes->apu->apuTime;
       interp_bridge_set_master_deadline(m.cpu->master_clock + 200000);
       EXPECT_EQ(interp_bridge_run_until_quiescent(m.cpu, m.entry(0)), 1);  // spins writing WRAM
       interp_bridge_set_master_deadline(0);
       InterpBridgeEpochs e;
       interp_bridge_epochs(&e);
       EXPECT_EQ(e.apu_pending_master, 0u);
       EXPECT_EQ(m.snes->apu->apuTime, apu_before);
       EXPECT_GT(g_ram[0x0300], 0);
     }},
};

class FloorUnwind : public FloorMachine, public ::testing::WithParamInterface<UnwindCase> {
 protected:
  void SetUp() override {
    load("floor_basic.sfc");
    set_p8();
    cpu->s = 0x01F0;
    poke_programs();
    g_seen = {};
    g_rows[0].pc = entry(5);
    static const bool registered = snes_program_module_register(&g_module);
    ASSERT_TRUE(registered);
    snes_program_module_select(&g_module);
  }
  void TearDown() override {
    snes_program_module_select(nullptr);
    FloorMachine::TearDown();
  }
};

TEST_P(FloorUnwind, Reaches) {
  const UnwindCase& c = GetParam();
  if (c.own_process)
    ardenfall_test::in_fresh_process([&] { c.run(*this); });
  else
    c.run(*this);
}

INSTANTIATE_TEST_SUITE_P(Paths, FloorUnwind, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnwindCase>& i) { return std::string(i.param.name); });

}  // namespace
