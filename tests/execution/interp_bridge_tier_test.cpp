// Generated code reaching a gap: each entry runs the floor on guest code in
// work RAM and turns the outcome into the generated-function result, with
// the frame checks, bail handling and unwinds of its kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "execution/program_module.h"
#include "machine/snes.h"
#include "tests/support/test_support.h"

namespace {

CpuState* cpu = &g_cpu;

void poke(uint32_t wram, std::initializer_list<int> bytes) {
  for (int b : bytes) g_ram[wram++ & 0x1FFFF] = static_cast<uint8_t>(b);
}

void push8(uint8_t v) {
  g_ram[cpu->s] = v;
  cpu->s = static_cast<uint16_t>(cpu->s - 1);
}

// Generated functions at $00:9000-$00:9200.
long g_received;
long gen_tail_out(CpuState* c) {
  // A tail jump to WRAM code without a compiled function.
  return interp_tier_dispatch_tail(c, 0x7E4200, 0x009000, c->s, 3);
}
long gen_calls_floor(CpuState* c) {
  // A JSR-style computed call: the generated caller pushed its return address.
  c->s = static_cast<uint16_t>(c->s - 2);
  g_received = interp_tier_run_call(c, 0x7E4700, 0x009100);
  return g_received > 0 ? g_received - 1 : 0;
}
long gen_leave_two(CpuState*) { return 3; }

const DispatchEntry kRows[] = {
    {0x009000, {gen_tail_out, gen_tail_out, gen_tail_out, gen_tail_out}, 0},
    {0x009100, {gen_calls_floor, gen_calls_floor, gen_calls_floor, gen_calls_floor}, 0},
    {0x009200, {gen_leave_two, gen_leave_two, gen_leave_two, gen_leave_two}, 0},
};

class TierEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(cpu, g_ram);
    cpu->flag_e = 0;
    cpu->s = 0x01F0;
    g_snes = nullptr;
    cpu_select_program(kRows, 3, nullptr, 0);
    g_vantra_stack_top = 0;
    // $7E:4000: LDA #$12; STA $7E5000; RTS
    poke(0x4000, {0xA9, 0x12, 0x8F, 0x00, 0x50, 0x7E, 0x60});
    // $7E:4100: BRA -2
    poke(0x4100, {0x80, 0xFE});
    // $7E:4180: PLA; PLA; RTS (returns two bytes higher than it was called)
    poke(0x4180, {0x68, 0x68, 0x60});
  }
};

TEST_F(TierEntry, RunCallReturningToItsFrameGoesOn) {
  uint64_t hits = interp_tier_hit_count();
  push8(0x12);
  push8(0x34);
  uint16_t s0 = cpu->s;
  EXPECT_EQ(interp_tier_run_call(cpu, 0x7E4000, 0x00ABCD), 0);
  EXPECT_EQ(cpu->s, s0 + 2);
  EXPECT_EQ(g_ram[0x5000], 0x12);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  uint32_t ret = 0;
  push8(0x12);
  push8(0x34);
  EXPECT_EQ(interp_tier_run_call_frame(cpu, 0x7E4000, 0x00ABCD, 2, &ret), 0);
  EXPECT_EQ(ret, 0x7E1235u);  // where its RTS went
}

TEST_F(TierEntry, RunCallAtTheStepCapDropsTheCallFrame) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    push8(0x12);
    push8(0x34);
    uint16_t s0 = cpu->s;
    EXPECT_EQ(interp_tier_run_call(cpu, 0x7E4100, 0x00ABCD), 0);
    EXPECT_EQ(cpu->s, s0 + 2);
  });
}

TEST_F(TierEntry, ReturnThatNoFrameExplainsLeavesTheCaller) {
  push8(0x12);
  push8(0x34);
  push8(0x56);
  push8(0x78);
  EXPECT_EQ(interp_tier_run_call(cpu, 0x7E4180, 0x00ABCD), 1);
}

TEST_F(TierEntry, PoppedReturnRestoresItsStackOnlyOnABail) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    push8(0x12);
    push8(0x34);
    uint16_t s0 = cpu->s;
    EXPECT_EQ(interp_tier_dispatch_popped_return(cpu, 0x7E4000, 0x00ABCD, 0x0150), 0);
    EXPECT_EQ(cpu->s, s0 + 2);
    EXPECT_EQ(interp_tier_dispatch_popped_return(cpu, 0x7E4100, 0x00ABCD, 0x0150), 0);
    EXPECT_EQ(cpu->s, 0x0150);
    EXPECT_EQ(interp_tier_dispatch(cpu, 0x7E4100), 0);  // a bail goes on too
  });
}

TEST_F(TierEntry, RewrittenReturnLeavesTheFramesItsStackNames) {
  // Three generated frames; the outer one was called by JSR with S = $01E0.
  cpu->frame_kind = 2;
  cpu->s = 0x01E0;
  VantraStackPush("outer");
  cpu->frame_kind = 0;
  cpu->s = 0x01D0;
  VantraStackPush("middle");
  VantraStackPush("inner");
  cpu->s = 0x01E2;  // the guest RTS brings S back to $01E2: above the outer frame's call
  push8(0x12);
  push8(0x34);
  EXPECT_EQ(interp_tier_dispatch_rewritten_return(cpu, 0x7E4000, 0x00ABCD), 2);
  g_vantra_stack_top = 0;
}

TEST_F(TierEntry, BalancedEntryChecksTheFrameAndAbandonsABail) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    push8(0x12);
    push8(0x34);
    uint16_t exit_s = cpu->s;
    EXPECT_EQ(interp_tier_dispatch_balanced(cpu, 0x7E4000, 0x00ABCD, exit_s, 2, 0), 0);
    EXPECT_EQ(cpu->s, exit_s + 2);
    // A bail: the abandon handling puts S back on the frame baseline.
    cpu->s = 0x01A0;
    EXPECT_EQ(interp_tier_dispatch_balanced(cpu, 0x7E4100, 0x00ABCD, 0x01C0, 3, 1), 0);
    EXPECT_EQ(cpu->s, 0x01C3);
    // An unexplained S with no frames: go on.
    cpu->s = 0x01E0;
    push8(0x12);
    push8(0x34);
    push8(0x56);
    push8(0x78);
    EXPECT_EQ(interp_tier_dispatch_balanced(cpu, 0x7E4180, 0x00ABCD, cpu->s, 2, 0), 0);
  });
}

// The frame check of the balanced and call-frame entries adds the frame size
// byte as it is, 1 included: a callee that comes back one byte above the exit
// S matches a size of 1, and any other size asks the ancestors (one of which
// was entered one byte above it: two frames to leave).
TEST_F(TierEntry, FrameCheckAddsTheFrameSizeByteAsItIs) {
  // $7E:4800: PHA; RTS (8-bit A): back one byte above where it started.
  poke(0x4800, {0x48, 0x60});
  cpu->flag_m = 1;
  cpu->flag_x = 1;
  const uint16_t exit_s = 0x01C0;
  const struct {
    uint8_t frame;
    long balanced, call_frame;
  } cases[] = {{0, 2, 2}, {1, 0, 0}, {2, 2, 2}, {3, 2, 2}};
  for (const auto& c : cases) {
    g_vantra_stack_top = 0;
    cpu->frame_kind = 2;
    cpu->s = exit_s - 1;  // entered by JSR: its frame ends at exit S + 1
    VantraStackPush("ancestor");
    cpu->frame_kind = 0;
    cpu->s = 0x0100;
    VantraStackPush("middle");
    VantraStackPush("inner");
    cpu->s = exit_s;
    EXPECT_EQ(interp_tier_dispatch_balanced(cpu, 0x7E4800, 0x00ABCD, exit_s, c.frame, 0), c.balanced)
        << "balanced, frame size " << int(c.frame);
    EXPECT_EQ(cpu->s, exit_s + 1);
    cpu->s = exit_s;
    EXPECT_EQ(interp_tier_run_call_frame(cpu, 0x7E4800, 0x00ABCD, c.frame, nullptr), c.call_frame)
        << "call frame, frame size " << int(c.frame);
  }
  g_vantra_stack_top = 0;
}

TEST_F(TierEntry, BankMissRunsFromItsSite) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    push8(0x12);
    push8(0x34);
    EXPECT_EQ(interp_tier_dispatch_bank_miss(cpu, 0x7E4000, cpu->s, 2), 0);
    EXPECT_EQ(g_ram[0x5000], 0x12);
    cpu->s = 0x0190;
    EXPECT_EQ(interp_tier_dispatch_bank_miss(cpu, 0x7E4100, 0x01B0, 2), 0);
    EXPECT_EQ(cpu->s, 0x01B2);
  });
}

TEST_F(TierEntry, TailJumpInsideBouncedCodeUnwindsToTheBouncingRun) {
  // $7E:4000: JSL $00:9000; STA $7E5100; RTS. The generated $00:9000 tail-
  // jumps to $7E:4200 (LDA #$55; RTL), which the floor run interprets.
  poke(0x4000, {0x22, 0x00, 0x90, 0x00, 0x8F, 0x00, 0x51, 0x7E, 0x60});
  poke(0x4200, {0xA9, 0x55, 0x6B});
  cpu->flag_m = 1;
  cpu->flag_x = 1;
  uint64_t hits = interp_tier_hit_count();
  uint64_t bounces = g_interp_bridge_bounces;
  push8(0x12);
  push8(0x34);
  uint16_t s0 = cpu->s;
  EXPECT_EQ(interp_bridge_run(cpu, 0x7E4000), 1);
  EXPECT_EQ(g_interp_bridge_bounces - bounces, 1u);
  EXPECT_EQ(g_ram[0x5100], 0x55);
  EXPECT_EQ(cpu->s, s0 + 2);
  EXPECT_EQ(interp_bridge_lle_unwind_pending(), 0);
  EXPECT_EQ(interp_tier_hit_count(), hits);  // the hand-back is not a gap run
}

TEST_F(TierEntry, TailJumpWithoutAFrameInAnInterruptRunsTheInterruptMode) {
  // $7E:4400: LDA #7; STA $7E5003; RTI (native: P, PC, PB on the stack).
  poke(0x4400, {0xA9, 0x07, 0x8F, 0x03, 0x50, 0x7E, 0x40});
  // $7E:4500: LDA #8; STA $7E5004; RTS
  poke(0x4500, {0xA9, 0x08, 0x8F, 0x04, 0x50, 0x7E, 0x60});
  cpu->flag_m = 1;
  cpu->flag_x = 1;
  cpu_interrupt_context_enter();
  push8(0x00);  // PB
  push8(0x12);
  push8(0x34);
  push8(0x30);  // P
  uint16_t s0 = cpu->s;
  EXPECT_EQ(interp_tier_dispatch_tail(cpu, 0x7E4400, 0x00ABCD, s0, 0), 0);
  EXPECT_EQ(g_ram[0x5003], 7);
  EXPECT_EQ(cpu->s, s0 + 4);
  // With a frame it is a balanced entry: a plain run to the RTS.
  push8(0x12);
  push8(0x34);
  EXPECT_EQ(interp_tier_dispatch_tail(cpu, 0x7E4500, 0x00ABCD, cpu->s, 2), 0);
  EXPECT_EQ(g_ram[0x5004], 8);
  cpu_interrupt_context_leave();
}

TEST_F(TierEntry, NestedRunHandsTheBounceRequestOutward) {
  // $7E:4600: JSL $00:9100; LDA #1; STA $7E5110; RTS. $00:9100 calls the
  // floor at $7E:4700: JSL $00:9200, whose generated function asks to leave
  // three frames (returns 3).
  poke(0x4600, {0x22, 0x00, 0x91, 0x00, 0xA9, 0x01, 0x8F, 0x10, 0x51, 0x7E, 0x60});
  poke(0x4700, {0x22, 0x00, 0x92, 0x00, 0x60});
  cpu->flag_m = 1;
  cpu->flag_x = 1;
  g_received = -1;
  push8(0x12);
  push8(0x34);
  EXPECT_EQ(interp_bridge_run(cpu, 0x7E4600), 1);
  EXPECT_EQ(g_received, 3);  // the nested run answered 5; its entry 3
  EXPECT_EQ(g_ram[0x5110], 0);  // the outer run left with the generated frames
  EXPECT_EQ(interp_bridge_depth(), 0);
}

}  // namespace
