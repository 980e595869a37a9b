// The book of generated frames: skip resolution, stack overflow, return
// contexts, abandoned dispatches, the DRAM refresh charge, the per-function
// write log and the report members.
#include "execution/common_cpu_infra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/test_support.h"

// The reports checked below print this counter, so a test that matches their text first sets the
// value it expects to find there.
extern int32_t snes_frame_counter;

namespace {

CpuState* cpu = &g_cpu;

// Pushes a generated frame with the given entry S and return-frame size.
void push_frame(const char* name, uint16_t entry_s, uint8_t frame_kind) {
  // S and the frame kind are set before the push because the push takes the new slot's entry S and
  // return-frame size from the CPU state. Set afterwards, they would leave the slot with the
  // previous values.
  cpu->s = entry_s;
  cpu->frame_kind = frame_kind;
  VantraStackPush(name);
}

std::string dump_to_string(void (*fn)(FILE*)) {
  char* buf = nullptr;
  size_t len = 0;
  // open_memstream settles buf and len only on a flush or close, so the string is built after
  // fclose. The buffer then belongs to the caller, hence the free.
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// The fixture gives each test a freshly initialised CPU, a new watchdog frame and frame counter 0.
// The tests index slots from 0, so they need to begin with an empty stack.
class Infra : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(cpu, g_ram);
    WatchdogFrameStart();
    snes_frame_counter = 0;
  }
};

TEST_F(Infra, PostReturnSkipCountsTheFramesToLeave) {
  push_frame("A", 0x1FF0, 2);
  push_frame("B", 0x1FEE, 2);
  push_frame("C", 0x1FEC, 2);
  // A was entered with S 0x1FF0 and a 2-byte return frame, so its return leaves S at 0x1FF0 + 2 =
  // 0x1FF2. A is slot 0 and the innermost frame is slot 2, so C and B are left: 2.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF2), 2);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF0), 1);  // B's return: leave C only
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1234), -1);
  // C entered by a tail call: one native frame fewer.
  g_cpu_entry_tailcall[2] = 1;
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF2), 1);
  // The ancestor form matches the entry S itself.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 1);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FEC), -1);  // the innermost is never searched
}

TEST_F(Infra, SkipNeedsTwoFramesAndValidEntries) {
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF2), -1);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), -1);
  push_frame("A", 0x1FF0, 2);
  // The only frame does match 0x1FF2, but a skip needs an outer frame besides the running one, so
  // the answer is still -1.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF2), -1);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), -1);
  cpu->s = 0x1FEE;
  // The interpreter scope takes a slot but its entry S is marked invalid. It keeps its place in
  // the depth without being a possible target.
  VantraStackPushInterpreter("floor scope");
  EXPECT_EQ(g_cpu_entry_s_valid[1], 0);
  push_frame("C", 0x1FE0, 3);
  EXPECT_EQ(g_cpu_entry_return_frame[2], 3);
  // 0x1FF0 is 0x1FEE + 2, the value the floor scope would answer to if its entry S counted.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF0), -1);  // the floor scope's S is not valid
  // An invalid slot is passed over as a match but still counted as a frame to leave, so reaching A
  // from slot 2 gives 2.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF2), 2);
}

TEST_F(Infra, PushAtFullDepthIsNotRecorded) {
  char names[65][8];
  for (int i = 0; i < 64; i++) {
    std::snprintf(names[i], sizeof(names[i]), "f%d", i);
    push_frame(names[i], static_cast<uint16_t>(0x1FF0 - i), 2);
  }
  EXPECT_EQ(g_vantra_stack_top, 64);
  // All 64 slots are taken, so this push changes the last-function name but not the depth.
  push_frame("f64", 0x1000, 2);
  EXPECT_EQ(g_vantra_stack_top, 64);
  EXPECT_STREQ(g_last_vantra_func, "f64");
  // The pop that belongs to f64 takes a recorded frame instead, so pushes and pops no longer pair
  // up once the limit has been passed.
  VantraStackPop();  // removes f63 early
  EXPECT_EQ(g_vantra_stack_top, 63);
  EXPECT_STREQ(g_last_vantra_func, "f62");
  // The yield form also pops: it removes f62 and returns the name of the frame that is now
  // innermost.
  EXPECT_STREQ(VantraStackPopYield(), "f61");
  while (g_vantra_stack_top > 0) VantraStackPop();
  EXPECT_STREQ(g_last_vantra_func, "(none)");
  VantraStackPop();  // nothing at depth 0
  EXPECT_EQ(g_vantra_stack_top, 0);
}

TEST_F(Infra, StackCapAbortSwitchStopsTheProcess) {
  // EXPECT_DEATH runs the block in a child process, so neither the environment variable nor the
  // pushed frames reach this one. The first 64 pushes fill the stack and the 65th stops the child,
  // which is why the message gives depth=64.
  EXPECT_DEATH(
      {
        setenv("ZOVOROROVU_STACK_CAP_ABORT", "1", 1);
        for (int i = 0; i < 65; i++) push_frame("deep", 0x1FF0, 2);
      },
      "\\[vantra-stack-cap\\] next=deep depth=64");
}

TEST_F(Infra, TakingTheContextWithoutADestinationInvalidatesTheFrame) {
  push_frame("A", 0x1FF0, 2);
  EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, nullptr));
  EXPECT_EQ(g_cpu_entry_s_valid[0], 0);
  push_frame("B", 0x1FEE, 2);
  cpu_tailcall_inherit_return_context(0x1FEE, 3);
  uint8_t hrv = 0;
  // A pending context exists this time, so the call succeeds and delivers the size 3. With nowhere
  // to put S, it still invalidates the frame's entry S.
  EXPECT_TRUE(cpu_take_tailcall_return_context(nullptr, &hrv));
  EXPECT_EQ(hrv, 3);
  EXPECT_EQ(g_cpu_entry_s_valid[1], 0);
  EXPECT_EQ(g_cpu_entry_tailcall[1], 0);
  uint16_t s = 0;
  // Taking consumes the context, so a second take finds nothing.
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, nullptr));
  // Save and restore are null-safe and copy the whole context.
  cpu_tailcall_inherit_return_context(0x1234, 2);
  TailcallContext ctx{};
  cpu_tailcall_context_save(&ctx);
  EXPECT_EQ(ctx.valid, 1);
  EXPECT_EQ(ctx.entry_s, 0x1234);
  EXPECT_EQ(ctx.hrv, 2);
  cpu_tailcall_context_save(nullptr);
  cpu_tailcall_context_restore(nullptr);
  // The unwind drops the pending context along with the frames. Only the copy in ctx survives, and
  // restoring it makes the take succeed again.
  cpu_guest_scope_unwind();
  EXPECT_EQ(g_vantra_stack_top, 0);
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, nullptr));
  cpu_tailcall_context_restore(&ctx);
  EXPECT_TRUE(cpu_take_tailcall_return_context(&s, nullptr));
  EXPECT_EQ(s, 0x1234);
}

TEST_F(Infra, InterruptDepthNeverGoesNegative) {
  // A leave at depth 0 must be ignored. If it went to -1, the two enters and one leave below would
  // end at 0 and the context would look inactive.
  cpu_interrupt_context_leave();
  EXPECT_FALSE(cpu_interrupt_context_active());
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  cpu_interrupt_context_leave();
  EXPECT_TRUE(cpu_interrupt_context_active());
  // One enter is still open here; the start of a frame clears it.
  WatchdogFrameStart();
  EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST_F(Infra, AbandonRestoresTheBaselineAndReportsEachSiteOnce) {
  // The totals and the once-per-site messages are checked exactly, so they need a process in which
  // no earlier test has abandoned a dispatch.
  ardenfall_test::in_fresh_process([&] {
    snes_frame_counter = 5;
    testing::internal::CaptureStderr();
    cpu->s = 0x1F00;
    // S starts at an unrelated 0x1F00, which shows that the result comes from the arguments:
    // 0x1FE0 + 3 = 0x1FE3.
    EXPECT_EQ(cpu_unresolved_abandon_balanced(cpu, 0x81ABCD, 0x1FE0, 3), 0);
    EXPECT_EQ(cpu->s, 0x1FE3);
    snes_frame_counter = 6;
    cpu_unresolved_abandon_balanced(cpu, 0x81ABCD, 0x1FE0, 3);
    // hrv 1 is the old boolean form: warned once, S back to the entry S.
    cpu_unresolved_abandon_balanced(cpu, 0x02F000, 0x1FD0, 1);
    EXPECT_EQ(cpu->s, 0x1FD0);
    cpu_unresolved_abandon_balanced(cpu, 0x02F000, 0x1FD0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[unresolved-abandon] first hit site=$81ABCD frame=5 entry_s=$1FE0 hrv=3 (handler side "
                       "effects SKIPPED \xE2\x80\x94 authorize this dispatch)\n"),
              std::string::npos)
        << err;
    // The search resumes just past the first message's site number, so a hit would mean that the
    // repeat was printed too.
    EXPECT_EQ(err.find("[unresolved-abandon] first hit site=$81ABCD", err.find("site=$81ABCD") + 1),
              std::string::npos);
    size_t legacy = err.find("[abandon_balanced] LEGACY hrv==1 seen at $02F000 (S=$");
    EXPECT_NE(legacy, std::string::npos) << err;
    EXPECT_EQ(err.find("[abandon_balanced] LEGACY", legacy + 1), std::string::npos);
    std::string json = dump_to_string(CpuUnresolvedAbandonDumpJson);
    // Sites appear in the order first seen. The old form's size 1 is stored as 0, in line with S
    // returning to 0x1FD0 with nothing added. The text ends in a comma because it is one member of
    // a larger object.
    EXPECT_EQ(json,
              "  \"unresolved_abandons\": {\n    \"total_hits\": 4,\n    \"distinct_sites\": 2,\n    "
              "\"overflowed_hits\": 0,\n    \"sites\": [\n      {\"site\": \"0x81ABCD\", \"hits\": 2, "
              "\"first_frame\": 5, \"last_frame\": 6, \"last_hrv\": 3},\n      {\"site\": \"0x02F000\", \"hits\": 2, "
              "\"first_frame\": 6, \"last_frame\": 6, \"last_hrv\": 0}\n    ]\n  },\n");
  });
}

TEST_F(Infra, AbandonTableOverflowOnlyCounts) {
  ardenfall_test::in_fresh_process([&] {
    testing::internal::CaptureStderr();
    // Each i gives a different site. The first 256 fill the table; the other 4 raise only the
    // total and the overflow count.
    for (uint32_t i = 0; i < 260; i++) cpu_unresolved_abandon_balanced(cpu, 0x800000 + i, 0x1FF0, 2);
    testing::internal::GetCapturedStderr();
    std::string json = dump_to_string(CpuUnresolvedAbandonDumpJson);
    EXPECT_NE(json.find("\"total_hits\": 260,\n    \"distinct_sites\": 256,\n    \"overflowed_hits\": 4,"),
              std::string::npos);
  });
}

TEST_F(Infra, DramRefreshChargesFortyClocksPerLine) {
  cpu->master_clock = 10000;
  // This moves the charged-up-to mark to the current clock, so only time added afterwards is
  // billed.
  snes_refresh_exempt();
  cpu->master_clock += 2 * 1364;
  snes_refresh_charge();
  // Two full lines of 1364 clocks cost 2 * 40 = 80.
  EXPECT_EQ(cpu->master_clock, 10000u + 2 * 1364 + 80);
  uint64_t phase = 99, charged = 0;
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, 0u);
  // The mark includes the 80 clocks just added, otherwise the charge itself would count as elapsed
  // time at the next call.
  EXPECT_EQ(charged, cpu->master_clock);
  // Part of a line carries over in the phase.
  cpu->master_clock += 1000;
  snes_refresh_charge();
  snes_refresh_state_get(&phase, nullptr);
  EXPECT_EQ(phase, 1000u);
  cpu->master_clock += 400;
  snes_refresh_charge();
  snes_refresh_state_get(&phase, nullptr);
  // 1000 + 400 = 1400 clocks make one full line, with 1400 - 1364 = 36 carried over.
  EXPECT_EQ(phase, 36u);
  // A span of more than about 15.6 frames charges nothing.
  snes_refresh_state_set(0, 1000);
  // 5588308 is exactly 4097 lines, so a phase of 0 alone would not show that the span was dropped.
  // The unchanged clock does, as a charge would have added 4097 * 40 = 163880.
  cpu->master_clock = 1000 + 5588308;
  snes_refresh_charge();
  EXPECT_EQ(cpu->master_clock, 1000u + 5588308);
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, 0u);
  // The mark moves forward even when nothing is charged, so the dropped span is not looked at
  // again.
  EXPECT_EQ(charged, 1000u + 5588308);
  // Time passed outside generated code is exempt.
  cpu->master_clock += 50000;
  snes_refresh_exempt();
  snes_refresh_charge();
  EXPECT_EQ(cpu->master_clock, 1000u + 5588308 + 50000);
}

TEST_F(Infra, WatchdogCheckChargesRefresh) {
  cpu->master_clock = 500;
  snes_refresh_exempt();
  cpu->master_clock += 1364;
  // The check bills the elapsed line by itself, with no separate charge call.
  WatchdogCheck();
  EXPECT_EQ(cpu->master_clock, 500u + 1364 + 40);
}

TEST_F(Infra, StackDumps) {
  push_frame("outer", 0x1FF0, 2);
  push_frame("inner", 0x1FEE, 3);
  g_cpu_entry_tailcall[1] = 1;
  testing::internal::CaptureStderr();
  VantraStackDump();
  VantraStackBalDumpStderr();
  std::string err = testing::internal::GetCapturedStderr();
  // This dump numbers frames from the innermost, while the frame array below prints slot indices,
  // so inner is 0 here and 1 there.
  EXPECT_EQ(err,
            "Vantra call stack (2 deep):\n  [0] inner\n  [1] outer\n=== stack-balance auditor: disabled ===\n");
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  // The match is against the stored entry S, not the S after the return frame is popped.
  vantra_dump_frame_array(f, 0x1FF0);
  fclose(f);
  EXPECT_EQ(std::string(buf, len),
            "    [ 1] entry_s=$1FEE hrv=3 inner (tail)   <- innermost\n"
            "    [ 0] entry_s=$1FF0 hrv=2 outer   <== MATCH\n");
  free(buf);
  EXPECT_EQ(dump_to_string(VantraStackBalDumpJson),
            "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  EXPECT_EQ(vantra_snap_lookup(), 0);
}

TEST_F(Infra, AncestorTrapReportsMatchingStacks) {
  ardenfall_test::in_fresh_process([&] {
    // The value is a comma-separated list in which an empty entry is harmless. A partial name is
    // enough, so "inner" picks out inner_fn even though leaf is the innermost frame.
    setenv("ZOVOROROVU_TRAP_ANCESTOR", "nomatch,,inner", 1);
    snes_frame_counter = 12;
    push_frame("outer", 0x1FF0, 2);
    push_frame("inner_fn", 0x1FEE, 2);
    push_frame("leaf", 0x1FEC, 2);
    testing::internal::CaptureStderr();
    // The trap only reports; the result is still slot 2 - slot 0 = 2.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[trap-anc] f12 ret_s=$1FF0 top=3 -> skip=2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("entry_s=$1FF0 hrv=2 outer   <== MATCH"), std::string::npos) << err;
  });
}

TEST_F(Infra, FunctionWriteLogScopes) {
  ardenfall_test::in_fresh_process([&] {
    ardenfall_test::TempDir dir;
    std::string path = dir.file("wlog.txt");
    setenv("ZOVOROROVU_WLOG", path.c_str(), 1);
    setenv("ZOVOROROVU_WLOG_MAXCALLS", "1", 1);
    setenv("ZOVOROROVU_WLOG_FUNC_PREFIX", "payload_", 1);
    cpu->a = 0x1234;
    // A logged function that writes nothing does not use up the count.
    push_frame("payload_quiet", 0x1FF0, 2);
    VantraStackPop();
    push_frame("payload_first", 0x1FF0, 2);
    cpu_write8(cpu, 0x7E, 0x0100, 0xAB);
    // A 16-bit write is logged as one w2 entry, not as two bytes.
    cpu_write16(cpu, 0x00, 0x0200, 0xBEEF);
    push_frame("other", 0x1FEE, 2);  // not a prefix match: writes still land in the open scope
    cpu_write8(cpu, 0x7F, 0x0001, 0x01);
    VantraStackPop();
    VantraStackPop();
    // The limit of one logged call is used up by payload_first, so this scope and its write leave
    // no trace in the file.
    push_frame("payload_second", 0x1FF0, 2);
    cpu_write8(cpu, 0x7E, 0x0300, 0xCD);
    VantraStackPop();
    EXPECT_FALSE(wlog_scope_available());
    // The log is read while the process is still running, so a finished call must already have
    // reached the file.
    std::string text = ardenfall_test::read_text(path);
    EXPECT_EQ(text,
              "# CALL 0 payload_first A=1234 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
              "7E:0100=AB w1\n"
              "00:0200=BEEF w2\n"
              "7F:0001=01 w1\n"
              "# EXIT 0 A=1234 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
  });
}

}  // namespace
