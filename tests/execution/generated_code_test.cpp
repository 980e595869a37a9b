// Hand-written functions in the shape the generator emits: they keep the
// guest registers in CpuState, reach memory through the paced bus, book
// their frames on the generated-call stack, call one another natively, hand
// their return context to a tail callee, and turn a guest return that skips
// frames into the unwind count of the calling convention. A runaway loop is
// cut off by the watchdog under an injected CPU-time clock.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"

extern int32_t snes_frame_counter;

namespace {

CpuState* cpu = &g_cpu;

// --- helpers the generated code uses for the guest stack -----------------
void push8(CpuState* c, uint8_t v) {
  cpu_write8_paced(c, 0, c->s, v);
  c->s--;
}
uint8_t pull8(CpuState* c) {
  c->s++;
  return cpu_read8_paced(c, 0, c->s);
}
void push_return(CpuState* c, uint16_t addr) {
  push8(c, static_cast<uint8_t>(addr >> 8));
  push8(c, static_cast<uint8_t>(addr));
}
uint16_t pull_return(CpuState* c) {
  uint8_t lo = pull8(c);
  return static_cast<uint16_t>(lo | pull8(c) << 8);
}

// The epilogue of a generated RTS: the guest S after the pull decides
// whether this was an ordinary return (0) or a return past callers (k > 0).
long finish_rts(CpuState* c, uint16_t entry_s, uint8_t return_frame) {
  long r = 0;
  if (c->s != static_cast<uint16_t>(entry_s + return_frame)) {
    int k = cpu_resolve_post_return_skip(c->s);
    if (k > 0) r = k;
  }
  VantraStackPop();
  return r;
}

// A call site: JSR to a generated function; a non-zero result n leaves this
// frame at once with n - 1.
#define GEN_JSR(c, ret_addr, fn)   \
  do {                             \
    push_return(c, ret_addr);      \
    (c)->frame_kind = 2;           \
    long r_ = fn(c);               \
    if (r_) {                      \
      VantraStackPop();            \
      return r_ - 1;               \
    }                              \
  } while (0)

// --- a guest program -----------------------------------------------------
// $8000 main:  LDA #$05 / STA $10 / JSR sub_a / LDA $10 / STA $12 / RTS
// $8100 sub_a: INC $10 / JMP sub_b             (a tail call)
// $8200 sub_b: INC $10 / RTS                   (returns for sub_a)
long sub_b(CpuState* c);

long sub_a(CpuState* c) {
  VantraStackPush("sub_a");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  uint8_t v = cpu_read8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10));
  cpu_write8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10), static_cast<uint8_t>(v + 1));
  // JMP sub_b: sub_b's RTS returns for this frame.
  cpu_tailcall_inherit_return_context(entry_s, rf);
  long r = sub_b(c);
  VantraStackPop();
  return r;  // a tail call passes the result through unchanged
}

long sub_b(CpuState* c) {
  VantraStackPush("sub_b");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  uint16_t inherited_s = 0;
  uint8_t inherited_rf = 0;
  if (cpu_take_tailcall_return_context(&inherited_s, &inherited_rf)) {
    entry_s = inherited_s;
    rf = inherited_rf;
  }
  uint8_t v = cpu_read8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10));
  cpu_write8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10), static_cast<uint8_t>(v + 1));
  pull_return(c);
  return finish_rts(c, entry_s, rf);
}

long main_fn(CpuState* c) {
  VantraStackPush("main_fn");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  c->a = static_cast<uint16_t>((c->a & 0xFF00) | 0x05);
  cpu_write8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10), 0x05);
  GEN_JSR(c, 0x8004, sub_a);
  uint8_t v = cpu_read8_paced(c, 0, static_cast<uint16_t>(c->d + 0x10));
  c->a = static_cast<uint16_t>((c->a & 0xFF00) | v);
  cpu_write8_paced(c, 0, static_cast<uint16_t>(c->d + 0x12), v);
  pull_return(c);
  return finish_rts(c, entry_s, rf);
}

class GeneratedCode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(cpu, g_ram);
    cpu->flag_e = 0;
    WatchdogFrameStart();
    WatchdogSetCpuClock(nullptr);
    snes_frame_counter = 0;
  }
};

TEST_F(GeneratedCode, CallsTailCallsAndPacedCosts) {
  cpu->s = 0x1FF2;
  push_return(cpu, 0x9002);  // the caller's JSR
  cpu->frame_kind = 2;
  cpu->master_clock = 0;
  long r = main_fn(cpu);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(cpu->s, 0x1FF2);
  EXPECT_EQ(g_ram[0x10], 0x07);
  EXPECT_EQ(g_ram[0x12], 0x07);
  EXPECT_EQ(cpu->a & 0xFF, 0x07);
  EXPECT_EQ(g_vantra_stack_top, 0);
  EXPECT_STREQ(g_last_vantra_func, "(none)");
  // Every byte went through the paced bus at 8 master clocks (WRAM): main's
  // STA, JSR push (2), sub_a's INC (2), sub_b's INC (2) and RTS (2), main's
  // LDA, STA and RTS (2): 13 bytes.
  EXPECT_EQ(cpu->master_clock, 13u * 8u);
  // The stack holds the return addresses the calls pushed.
  EXPECT_EQ(g_ram[0x1FF2], 0x90);
  EXPECT_EQ(g_ram[0x1FF1], 0x02);
  EXPECT_EQ(g_ram[0x1FF0], 0x80);
  EXPECT_EQ(g_ram[0x1FEF], 0x04);
}

// --- a return past two callers --------------------------------------------
// fn_a (entry S $1FF0) calls fn_b, which calls fn_c; fn_c drops its own and
// fn_b's return addresses and returns to fn_a's caller.
int g_b_after_call;
int g_a_after_call;
int g_c_skip;

long fn_c(CpuState* c) {
  VantraStackPush("fn_c");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  pull_return(c);  // PLA PLA: its own return address
  pull_return(c);  // PLA PLA: fn_b's
  pull_return(c);  // RTS: into fn_a's caller
  long r = finish_rts(c, entry_s, rf);
  g_c_skip = static_cast<int>(r);
  return r;
}

long fn_b(CpuState* c) {
  VantraStackPush("fn_b");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  GEN_JSR(c, 0xB000, fn_c);
  g_b_after_call = 1;
  pull_return(c);
  return finish_rts(c, entry_s, rf);
}

long fn_a(CpuState* c) {
  VantraStackPush("fn_a");
  uint16_t entry_s = c->s;
  uint8_t rf = c->frame_kind;
  GEN_JSR(c, 0xA000, fn_b);
  g_a_after_call = 1;
  pull_return(c);
  return finish_rts(c, entry_s, rf);
}

TEST_F(GeneratedCode, ReturnPastCallersUnwindsTheRightFrames) {
  cpu->s = 0x1FF2;
  push_return(cpu, 0x9002);
  cpu->frame_kind = 2;
  g_a_after_call = g_b_after_call = 0;
  long r = fn_a(cpu);
  EXPECT_EQ(g_c_skip, 2);        // fn_c leaves itself and fn_b ...
  EXPECT_EQ(g_b_after_call, 0);  // ... so fn_b does not continue ...
  EXPECT_EQ(g_a_after_call, 0);  // ... and fn_a returns at once with 0
  EXPECT_EQ(r, 0);               // so fn_a's caller continues
  EXPECT_EQ(cpu->s, 0x1FF2);
  EXPECT_EQ(g_vantra_stack_top, 0);
}

// --- interrupts keep the pending return context ----------------------------
long nmi_tail_target(CpuState* c) {
  VantraStackPush("nmi_tail_target");
  uint16_t s = 0;
  uint8_t hrv = 0;
  // The handler's own tail call takes its own context.
  EXPECT_TRUE(cpu_take_tailcall_return_context(&s, &hrv));
  EXPECT_EQ(s, 0x1F00);
  EXPECT_EQ(hrv, 0);
  c->s = static_cast<uint16_t>(c->s + 4);  // RTI
  VantraStackPop();
  return 0;
}

long nmi_handler(CpuState* c) {
  VantraStackPush("nmi_handler");
  EXPECT_TRUE(cpu_interrupt_context_active());
  cpu_tailcall_inherit_return_context(0x1F00, 0);
  long r = nmi_tail_target(c);
  VantraStackPop();
  return r;
}

TEST_F(GeneratedCode, InterruptHandlerLeavesThePendingTailContextAlone) {
  cpu->s = 0x1FF0;
  cpu->frame_kind = 2;
  VantraStackPush("outer");
  // The outer function is about to tail-jump: its context is pending.
  cpu_tailcall_inherit_return_context(0x1FF0, 2);
  // The frame driver runs the NMI handler in between.
  TailcallContext saved;
  cpu_tailcall_context_save(&saved);
  cpu_interrupt_context_enter();
  cpu->s = 0x1F04;
  cpu->frame_kind = 0;
  EXPECT_EQ(nmi_handler(cpu), 0);
  cpu_interrupt_context_leave();
  cpu_tailcall_context_restore(&saved);
  EXPECT_FALSE(cpu_interrupt_context_active());
  EXPECT_EQ(g_vantra_stack_top, 1);
  // The tail callee still receives the outer function's context.
  VantraStackPush("tail_callee");
  uint16_t s = 0;
  uint8_t hrv = 0;
  EXPECT_TRUE(cpu_take_tailcall_return_context(&s, &hrv));
  EXPECT_EQ(s, 0x1FF0);
  EXPECT_EQ(hrv, 2);
  EXPECT_EQ(g_cpu_entry_tailcall[1], 1);
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, &hrv));
}

// --- the watchdog --------------------------------------------------------
clock_t g_fake_clock;
long g_checks;
clock_t fake_clock() { return g_fake_clock; }

// A runaway loop: BRA to itself, with the watchdog check the generator puts
// in every backward branch. The CPU time passes 5.0 s after 25,000 checks.
long runaway(CpuState* c) {
  VantraStackPush("runaway_loop");
  for (;;) {
    c->master_clock += 24;
    g_checks++;
    if (g_checks == 25000) g_fake_clock += static_cast<clock_t>(5.1 * CLOCKS_PER_SEC);
    WatchdogCheck();
  }
}

TEST_F(GeneratedCode, WatchdogCutsOffARunawayFrameAtTheNextStride) {
  g_fake_clock = 1000;
  WatchdogSetCpuClock(fake_clock);
  snes_frame_counter = 7;
  g_checks = 0;
  testing::internal::CaptureStderr();
  if (setjmp(g_watchdog_jmp) == 0) {
    WatchdogFrameStart();
    runaway(cpu);
    FAIL() << "the runaway loop returned";
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_checks, 30000);  // stopped at the next multiple of 10,000
  EXPECT_EQ(WatchdogTripped(), 1);
  EXPECT_NE(err.find("=== WATCHDOG: Frame 7 exceeded 5.1s ==="), std::string::npos) << err;
  EXPECT_NE(err.find("  [0] runaway_loop\n"), std::string::npos) << err;
  EXPECT_NE(err.find("=== stack-balance auditor: disabled ===\n"), std::string::npos) << err;
  // The watchdog is off until the next frame starts.
  g_checks = 0;
  WatchdogCheck();
  WatchdogFrameStart();
  EXPECT_EQ(WatchdogTripped(), 0);
  EXPECT_EQ(g_vantra_stack_top, 0);
}

TEST_F(GeneratedCode, WatchdogIsQuietOnFrameZeroAndWhenDisabled) {
  g_fake_clock = 0;
  WatchdogSetCpuClock(fake_clock);
  WatchdogFrameStart();
  g_fake_clock = 100 * CLOCKS_PER_SEC;
  snes_frame_counter = 0;
  for (int i = 0; i < 20000; i++) WatchdogCheck();
  EXPECT_EQ(WatchdogTripped(), 0);
  snes_frame_counter = 3;
  WatchdogSetEnabled(0);
  for (int i = 0; i < 20000; i++) WatchdogCheck();
  EXPECT_EQ(WatchdogTripped(), 0);
}

}  // namespace
