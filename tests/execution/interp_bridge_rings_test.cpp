// The floor's diagnostic rings with guest programs of ours on the floor
// (tests/roms/floor_rings.s): repeats folded into one edge record, the
// ninth-newest appended anew, indices the ring overwrote refused, and the
// post-mortem dump in its formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "execution/interp_bridge_rings.h"
#include "tests/execution/floor_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Indices count every edge since the process began, not since the test, so a caller saves the
// total before its run and passes it here. The range must still be in the ring, because each index
// is fetched again.
std::vector<InterpEdgeRecord> edges_since(uint64_t first) {
  std::vector<InterpEdgeRecord> out;
  for (uint64_t i = first; i < interp_bridge_edge_total(); i++) {
    InterpEdgeRecord e;
    EXPECT_TRUE(interp_bridge_edge_get(i, &e)) << i;
    out.push_back(e);
  }
  return out;
}

TEST_F(FloorMachine, ABranchTaken1000TimesIsOneEdgeRecordAcrossFrames) {
  load("floor_rings.sfc");
  set_p8();
  uint64_t first = interp_bridge_edge_total();
  snes_frame_counter = 5;
  // Too short on purpose. At 8 clocks a fetched byte and 6 an internal cycle, a DEX and taken BNE
  // cost 14 + 22 = 36 clocks, so 1,000 passes need about 36,000 and the run stops after roughly a
  // fifth of them.
  interp_bridge_set_master_deadline(cpu->master_clock + 8000);
  ASSERT_EQ(interp_bridge_run_until_quiescent(cpu, entry(0)), 1);
  uint32_t resume = interp_bridge_lle_resume_pc();
  // CA is DEX and D0 is BNE, the loop's two opcodes. Stopping on either leaves taken branches for
  // frame 6; otherwise the first and last frame checks below would not test a fold across frames.
  ASSERT_EQ(cpu_read8(cpu, 0, static_cast<uint16_t>(resume)) == 0xCA ||
                cpu_read8(cpu, 0, static_cast<uint16_t>(resume)) == 0xD0,
            true)
      << "the deadline fell inside the loop";
  snes_frame_counter = 6;
  interp_bridge_set_master_deadline(cpu->master_clock + 10000000);
  ASSERT_EQ(interp_bridge_run_until_quiescent(cpu, resume), 1);
  interp_bridge_set_master_deadline(0);
  ASSERT_EQ(interp_bridge_lle_took_wai(), 1);

  int branches = 0;
  for (const InterpEdgeRecord& e : edges_since(first)) {
    if (e.kind != 1) continue;
    branches++;
    EXPECT_EQ(e.opcode, 0xD0);
    EXPECT_LT(e.to, e.from);  // backward
    // The second run appends its own entry record behind the branch record, and later repeats
    // still fold past it. Folding keeps the first frame and moves the last one.
    EXPECT_EQ(e.count, 1000u);
    EXPECT_EQ(e.first_frame, 5u);
    EXPECT_EQ(e.last_frame, 6u);
  }
  EXPECT_EQ(branches, 1);
  // The two runs' entries.
  std::vector<InterpEdgeRecord> all = edges_since(first);
  ASSERT_GE(all.size(), 2u);
  // An entry has no source instruction, so its from address is zero.
  EXPECT_EQ(all[0].kind, 8);
  EXPECT_EQ(all[0].from, 0u);
  EXPECT_EQ(all[0].to, entry(0));
  EXPECT_STREQ(interp_bridge_edge_kind_name(all[0].kind), "entry");
}

TEST_F(FloorMachine, AnEdgeEqualToTheNinthNewestIsAppendedAnew) {
  load("floor_rings.sfc");
  set_p8();
  // Nine transfers a pass, three passes (the last without the BNE back):
  // each repeat lies nine records back and is appended again.
  uint64_t first = interp_bridge_edge_total();
  ASSERT_EQ(call(entry(1)), 1);
  std::vector<InterpEdgeRecord> nine = edges_since(first);
  // One entry record plus the three passes, 27 in all. The untaken BNE and the RTS that leaves the
  // run add nothing.
  EXPECT_EQ(nine.size(), 1u + 9 + 9 + 8);
  for (size_t i = 1; i < nine.size(); i++) EXPECT_EQ(nine[i].count, 1u) << i;
  // Index 0 is the entry, so pass one fills 1 to 9 and index 10 is the first repeat, compared with
  // index 1.
  for (size_t i = 10; i < nine.size(); i++) {
    EXPECT_EQ(nine[i].from, nine[i - 9].from);
    EXPECT_EQ(nine[i].to, nine[i - 9].to);
  }

  // Eight a pass: every repeat is folded into the first pass's records.
  first = interp_bridge_edge_total();
  ASSERT_EQ(call(entry(2)), 1);
  std::vector<InterpEdgeRecord> eight = edges_since(first);
  ASSERT_EQ(eight.size(), 1u + 8);
  // A folded record stays in its place, so the first pass's order holds: seven BRAs, each taken in
  // all three passes, then the BNE.
  for (size_t i = 1; i < 8; i++) {
    EXPECT_EQ(eight[i].kind, 1);
    EXPECT_EQ(eight[i].opcode, 0x80);
    EXPECT_EQ(eight[i].count, 3u) << i;
  }
  EXPECT_EQ(eight[8].opcode, 0xD0);
  // Three passes but two jumps back: the last BNE falls through and is not counted.
  EXPECT_EQ(eight[8].count, 2u);
}

TEST(FloorRings, ResumeGetRefusesWhatTheRingOverwrote) {
  ASSERT_EQ(interp_bridge_resume_capacity(), 1024u);
  // 76 writes more than the ring holds, so the oldest are overwritten whatever earlier tests left
  // in it.
  for (uint32_t i = 0; i < 1100; i++) interp_bridge_set_lle_resume_pc(0x800000 + i);
  uint64_t total = interp_bridge_resume_total();
  ASSERT_GE(total, 1100u);
  InterpResumeRecord r;
  // The valid window is the newest 1,024 indices: total - 1025 has just dropped out and total -
  // 1024 is the oldest still readable.
  EXPECT_FALSE(interp_bridge_resume_get(total - 1025, &r));
  ASSERT_TRUE(interp_bridge_resume_get(total - 1024, &r));
  // The oldest survivor is write number 1100 - 1024 = 76, which set $80004C.
  EXPECT_EQ(r.new_pc, 0x800000u + 1100 - 1024);
  ASSERT_TRUE(interp_bridge_resume_get(total - 1, &r));
  EXPECT_EQ(r.old_pc, 0x800000u + 1098);
  EXPECT_EQ(r.new_pc, 0x800000u + 1099);
  EXPECT_STREQ(interp_bridge_resume_site_name(r.site), "external");
  EXPECT_STREQ(interp_bridge_resume_kind_name(r.kind), "set");
  EXPECT_FALSE(interp_bridge_resume_get(total, &r));
  EXPECT_FALSE(interp_bridge_resume_get(total - 1, nullptr));
  // One past the end of each name table: sites run 0 to 15, resume kinds 0 to 3 and edge kinds 1
  // to 8.
  EXPECT_STREQ(interp_bridge_resume_site_name(16), "?");
  EXPECT_STREQ(interp_bridge_resume_kind_name(4), "?");
  EXPECT_STREQ(interp_bridge_edge_kind_name(0), "?");
  EXPECT_STREQ(interp_bridge_edge_kind_name(9), "?");
}

TEST_F(FloorMachine, RecentDumpPrintsStepsEdgesAndResumeRecordsInItsFormats) {
  load("floor_rings.sfc");
  set_p8();
  snes_frame_counter = 3;
  ASSERT_EQ(call(entry(0)), 1);  // 2,000 steps; WAI does not end a plain run
  // Each call adds 27 edges that do not fold, so six give 162, enough to fill the 128 edge lines.
  // The 70 writes below do the same for the 64 resume lines.
  for (int i = 0; i < 6; i++) ASSERT_EQ(call(entry(1)), 1);
  for (uint32_t i = 0; i < 70; i++) interp_bridge_set_lle_resume_pc(0xC08000 + i);

  ardenfall_test::TempDir dir;
  std::string path = dir.file("dump.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  interp_bridge_dump_recent(512, f);
  // Closing flushes the buffered text, so it must come before the file is read back.
  std::fclose(f);
  std::string text = ardenfall_test::read_text(path);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line ends in a newline";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }

  const std::string sites =
      "irq_pending|deadline|d9_irq|d9_deadline|quiescent|stable_poll|joypad_wait|nested_handoff|yield_flag|wai|"
      "deadline_unwind|yield_unwind|yield_primitive|step_cap|external|rollback";
  struct Section {
    std::regex header;
    std::regex line;
    int count;
  };
  // Sections are listed in print order. The edge kinds are padded to eight characters, so that
  // pattern also checks the column width.
  const Section sections[] = {
      {std::regex(R"(\[interp_recent\] last 512 interp steps \(of \d+ total\):)"),
       std::regex(R"(  f[-0-9 ]{6,} \$[0-9A-F]{6} op=[0-9A-F]{2} sp=[0-9A-F]{4})"), 512},
      {std::regex(R"(\[interp_edges\] last 128 control transfers \(of \d+ recorded\):)"),
       std::regex(R"(  f[-0-9 ]{6,}\.\.[-0-9 ]{6,} (branch  |jump    |call    |return  |vector  |external|aot_call|entry   ) )"
                  R"(\$[0-9A-F]{6} -> \$[0-9A-F]{6} op=[0-9A-F]{2} sp=[0-9A-F]{4} x[0-9]+)"),
       128},
      {std::regex(R"(\[interp_resume\] last 64 resume-PC writes \(of \d+ total\):)"),
       std::regex(R"(  f[-0-9 ]{6,} ()" + sites + R"() +(set|unwind_arm|unwind_consume|restore) +)"
                  R"(\$[0-9A-F]{6} -> \$[0-9A-F]{6} sp=[0-9A-F]{4} depth=[0-9]+ sched=[0-9]+)"),
       64},
  };
  // Walks headers and records as one sequence. Ending exactly at the line count, 3 headers + 512 +
  // 128 + 64 = 707, proves nothing else was printed.
  size_t at = 0;
  for (const Section& s : sections) {
    ASSERT_LT(at, lines.size());
    EXPECT_TRUE(std::regex_match(lines[at], s.header)) << lines[at];
    at++;
    for (int i = 0; i < s.count; i++, at++) {
      ASSERT_LT(at, lines.size());
      EXPECT_TRUE(std::regex_match(lines[at], s.line)) << "line " << at << ": " << lines[at];
    }
  }
  EXPECT_EQ(at, lines.size());

  // The lines carry the records, oldest first.
  uint64_t steps = interp_bridge_step_total();
  InterpStepRecord last;
  ASSERT_TRUE(interp_bridge_step_get(steps - 1, &last));
  char want[128];
  std::snprintf(want, sizeof want, "  f%-6d $%06X op=%02X sp=%04X", last.frame, last.pc, last.opcode, last.s);
  EXPECT_EQ(lines[512], want);
  EXPECT_EQ(last.opcode, 0x60);  // the nine-edge routine's RTS ran last
  EXPECT_EQ(last.frame, 3);
  // The last of the 70 writes has i = 69 = $45, replacing $C08044. It was made outside any run, so
  // sp, depth and sched are zero.
  std::snprintf(want, sizeof want, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d", 3, "external", "set",
                0xC08044, 0xC08045, 0, 0, 0);
  EXPECT_EQ(lines.back(), want);
}

// With ZOVOROROVU_TRAP_BADPB set, an instruction fetched from a bank that
// holds no code of a LoROM or HiROM game stops the process with 43 after
// the three dumps.
TEST_F(FloorMachine, TheBadProgramBankTrapExits43WithTheThreeDumps) {
  // The block runs in a child process, so the environment variable and the exit do not reach the
  // other tests. Opcode 5C is JML, the jump from bank $00 into $C0 that springs the trap.
  EXPECT_EXIT(
      {
        setenv("ZOVOROROVU_TRAP_BADPB", "1", 1);
        load("floor_rings.sfc");
        set_p8();
        call(entry(3));
      },
      testing::ExitedWithCode(43),
      "\\[trap-badpb\\] interp entered PB=\\$C0 at pc=\\$C08000 .*\n"
      "\\[interp_recent\\] last 2 interp steps \\(of [0-9]+ total\\):\n.*"
      "\\[interp_edges\\] last 2 control transfers \\(of [0-9]+ recorded\\):\n.*"
      "  f0 *\\.\\.0 *jump +\\$00[0-9A-F]{4} -> \\$C08000 op=5C .*"
      "\\[interp_resume\\] last [0-9]+ resume-PC writes");
}

}  // namespace
