// Dispatch by 24-bit program counter through the selected program module:
// the M/X variants, the ROM-mirror retry, the guards of WRAM routines,
// computed jumps and calls with their fall-back to the interpreter floor,
// and the registry of modules selected by ROM digest.
#include "execution/program_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "tests/support/test_support.h"

namespace {

CpuState* cpu = &g_cpu;
// Log that the generated functions below append to when they run. An empty log after a dispatch
// therefore means no generated function ran, which is how the tests recognise a fall to the floor.
std::vector<std::string> g_calls;

// Records PB and the frame kind as they stand on entry, so a test sees what dispatch set up even
// where it restores the registers afterwards. PB prints in decimal: bank $80 reads as 128.
long gen_8000_m0x0(CpuState* c) {
  g_calls.push_back("8000.M0X0 pb=" + std::to_string(c->pb) + " fk=" + std::to_string(c->frame_kind));
  return 0;
}
// Returns 5 rather than 0 so that tests can tell a result passed back from the plain 0 that a fall
// to the floor gives here.
long gen_8000_m1x1(CpuState* c) {
  g_calls.push_back("8000.M1X1 pb=" + std::to_string(c->pb) + " fk=" + std::to_string(c->frame_kind));
  return 5;
}
// Serves two rows, $00:9000 and $01:8000, so its log text says 9000 for both and only the recorded
// PB tells them apart.
long gen_9000(CpuState* c) {
  g_calls.push_back("9000 pb=" + std::to_string(c->pb) + " fk=" + std::to_string(c->frame_kind));
  return 0;
}
long gen_ram(CpuState*) {
  g_calls.push_back("7E2000");
  return 0;
}
long gen_ram_unguarded(CpuState*) {
  g_calls.push_back("7E3000");
  return 0;
}

// Rows sorted by PC.
const DispatchEntry kRows[] = {
    {0x008000, {gen_8000_m0x0, nullptr, nullptr, gen_8000_m1x1}, 0},
    {0x009000, {gen_9000, gen_9000, gen_9000, gen_9000}, 2},
    {0x018000, {gen_9000, nullptr, nullptr, nullptr}, 0},
    {0x7E2000, {gen_ram, gen_ram, gen_ram, gen_ram}, 0},
    {0x7E3000, {gen_ram_unguarded, gen_ram_unguarded, gen_ram_unguarded, gen_ram_unguarded}, 0},
};
// FNV-1a 32 of A9 01 60 (LDA #1; RTS).
const RamRoutineGuard kGuards[] = {{0x7E2000, 3, 0x727EEAAD}};

class Dispatch : public ::testing::Test {
 protected:
  // Starts each test from cleared work RAM, native mode and no machine. The RAM must be cleared
  // before the guarded routine's three bytes are written, or its guard would not match.
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(cpu, g_ram);
    cpu->flag_e = 0;
    g_calls.clear();
    g_snes = nullptr;
    cpu_select_program(kRows, 5, kGuards, 1);
    // Work RAM offset $2000 is $7E:2000. These are the three bytes that the guard's hash covers.
    g_ram[0x2000] = 0xA9;
    g_ram[0x2001] = 0x01;
    g_ram[0x2002] = 0x60;
  }
  // One test points g_snes at a machine on its own stack, so the pointer must be cleared before
  // anything later follows it.
  void TearDown() override { g_snes = nullptr; }
  // Sets the widths that choose a slot in a row: M=0 X=0 takes the first slot and M=1 X=1 the
  // last.
  void set_mx(int m, int x) {
    cpu->flag_m = static_cast<uint8_t>(m);
    cpu->flag_x = static_cast<uint8_t>(x);
  }
  // The totals keep running across dispatches, so callers take a reading first and compare
  // differences.
  uint64_t missed() {
    uint64_t found = 0, miss = 0;
    cpu_dispatch_found_totals(&found, &miss);
    return miss;
  }
};

TEST_F(Dispatch, LookupPicksTheVariantOfTheCurrentWidths) {
  set_mx(0, 0);
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0x008000), gen_8000_m0x0);
  set_mx(1, 1);
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0x008000), gen_8000_m1x1);
  set_mx(0, 1);
  // The row exists but its slot for these widths is null. The lookup gives null rather than a
  // variant compiled for other widths.
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0x008000), nullptr);
  // PCs just after a row, below the first row and above the last one: only an exact match counts.
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0x008001), nullptr);
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0x000000), nullptr);
  EXPECT_EQ(_cpu_dispatch_lookup(cpu, 0xFFFFFF), nullptr);
}

TEST_F(Dispatch, ComputedJumpRunsTheEntryOrFallsToTheFloor) {
  // M=0 X=0 runs the M0X0 entry with PB = the target bank, frame kind 0.
  set_mx(0, 0);
  // PB and the frame kind start at values the entry must not see, so the zeros in its log can only
  // come from dispatch.
  cpu->pb = 0x12;
  cpu->frame_kind = 3;
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x008000, 0x1FF0), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "8000.M0X0 pb=0 fk=0");
  // The entry's result is passed back.
  set_mx(1, 1);
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x008000, 0x1FF0), 5);
  // A row whose variant is missing (M=0 X=1) goes to the floor, which here
  // bails at once and restores S.
  set_mx(0, 1);
  uint64_t before = missed();
  g_calls.clear();
  cpu->s = 0x1F00;
  EXPECT_EQ(cpu_dispatch_pc_from(cpu, 0x008000, 0x1FF0, 0x00ABCD), 0);
  EXPECT_TRUE(g_calls.empty());
  // A row without the right variant counts as a miss just as an absent row does, which is why the
  // next case expects a total of two.
  EXPECT_EQ(missed(), before + 1);
  EXPECT_EQ(cpu->s, 0x1FF0);
  // No row anywhere: S restored, PB = target bank, nothing runs.
  cpu->s = 0x1F00;
  cpu->pb = 0;
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x05C000, 0x1FE0), 0);
  EXPECT_EQ(cpu->s, 0x1FE0);
  EXPECT_EQ(cpu->pb, 0x05);
  EXPECT_EQ(missed(), before + 2);
}

TEST_F(Dispatch, RomMirrorRetryWithoutAMachine) {
  // $80:9000 has no row; its bank-0 twin does. Without a machine both are
  // taken to reach the same ROM byte.
  set_mx(1, 1);
  cpu->pb = 0;
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x809000, 0x1FF0), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  // 128 is $80: the function runs in the bank that was asked for, although the row that supplied
  // it lies in bank 0.
  EXPECT_EQ(g_calls[0], "9000 pb=128 fk=0");
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, 0x809000));
  // The count is the last field of the row, 2 for $00:9000. It is found through the mirror as
  // well, and is 0 where no row answers.
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x809000), 2);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x009000), 2);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x00A000), 0);
  // Below $8000 there is no mirror.
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, 0x807000));
}

TEST_F(Dispatch, NoMirrorWhereTheCartridgeMapsNoRom) {
  // A zeroed cartridge maps no ROM, so $80:9000 and $00:9000 cannot be shown to reach the same
  // byte and the retry is refused. The exact row at $00:9000 needs no such check and is still
  // found.
  Snes snes{};
  Cart cart{};
  snes.cart = &cart;
  g_snes = &snes;
  set_mx(1, 1);
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, 0x809000));
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, 0x009000));
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x809000), 0);
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x809000, 0x1FF0), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Dispatch, RamGuardRunsTheRoutineOnlyWhileItsBytesMatch) {
  set_mx(1, 1);
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x7E2000, 0x1FF0), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 3), "compiled_entry_available_check_policy");
  // The game patches the routine's first byte: the floor runs instead, and
  // the report appears on the 1st, 2nd, 4th and 8th time.
  g_ram[0x2000] = 0xEA;
  g_calls.clear();
  testing::internal::CaptureStderr();
  // Nine calls go one past the eighth report, so the count passes through reported and silent
  // values alike.
  for (int i = 0; i < 9; i++) cpu_dispatch_pc(cpu, 0x7E2000, 0x1FF0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_calls.empty());
  // The text stops before the repeat count so that each expected count can be appended. The second
  // hash is that of the live bytes EA 01 60.
  const char* line =
      "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV 727EEAAD, got "
      "6981A1BC); running interpreter floor [x";
  for (const char* n : {"1]\n", "2]\n", "4]\n", "8]\n"})
    EXPECT_NE(err.find(std::string(line) + n), std::string::npos) << n << "\n" << err;
  EXPECT_EQ(err.find(std::string(line) + "3]"), std::string::npos);
  // The reason is worked out from the bytes now in work RAM: the same PC and variant were reported
  // as available before the patch.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 3), "ram_guard_mismatch");
}

TEST_F(Dispatch, RamRoutineWithoutGuardNeverRuns) {
  set_mx(1, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x7E3000, 0x1FF0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_NE(err.find("[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
                     "interpreter floor [x1]"),
            std::string::npos)
      << err;
  // The row has a function in each slot, so it is the absent guard that decides, not the variant.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E3000, 0), "ram_guard_missing");
}

TEST_F(Dispatch, EntryReasons) {
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x00A000, 0), "missing_entry");
  // Slot 1 of this row is null, which is reported apart from a PC that has no row at all.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008000, 1), "missing_exact_variant");
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008000, 4), "compiled_entry_available_check_policy");
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x809000, 3), "compiled_entry_available_check_policy");
}

// The last argument is the address of the call itself. A three-byte JSR there pushes the address
// of its own last byte, $C123 + 2 = $C125.
TEST_F(Dispatch, ComputedCallPushesTheReturnAddress) {
  set_mx(1, 1);
  cpu->s = 0x1FF0;
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, 0x009000, 0x00C123), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "9000 pb=0 fk=2");
  // Two bytes below the start: the generated function here returns without popping, so the pushed
  // frame can still be inspected.
  EXPECT_EQ(cpu->s, 0x1FEE);
  EXPECT_EQ(g_ram[0x1FF0], 0xC1);  // return address $C125: high byte at S
  EXPECT_EQ(g_ram[0x1FEF], 0x25);
  // Without an entry the floor runs the call; here it bails, dropping the
  // frame as if the callee had returned.
  cpu->s = 0x1FF0;
  g_calls.clear();
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, 0x00A000, 0x00C123), 0);
  EXPECT_TRUE(g_calls.empty());
  // The push took S to $1FEE and the bail added the two frame bytes back, giving $1FF0.
  EXPECT_EQ(cpu->s, 0x1FF0);
}

TEST_F(Dispatch, PushedCallSetsAndRestoresTheProgramBank) {
  set_mx(1, 1);
  cpu->pb = 0x03;
  // The caller has already pushed the frame, so only its size is passed: 3 for a long call, 2 for
  // a short one.
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(cpu, 0x018000, 0x038000, 3, nullptr), 0);
  EXPECT_TRUE(g_calls.empty());  // no M1X1 variant at $01:8000: the floor
  cpu->pb = 0x03;                 // the floor ran there (to its step cap) and left its own PB
  set_mx(0, 0);
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(cpu, 0x018000, 0x038000, 3, nullptr), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  // The function sees the target's bank, 1, while it runs. The caller's bank 3 is back once the
  // call returns.
  EXPECT_EQ(g_calls[0], "9000 pb=1 fk=3");
  EXPECT_EQ(cpu->pb, 0x03);
  g_calls.clear();
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(cpu, 0x009000, 0x038000, 2, nullptr), 0);
  // With a two-byte frame PB stays at the caller's bank 3 although the target is given in bank 0,
  // as a JSR does not change the program bank.
  EXPECT_EQ(g_calls[0], "9000 pb=3 fk=2");
}

TEST_F(Dispatch, PairedDispatchForTheFloor) {
  set_mx(1, 1);
  cpu->pb = 0x07;
  // No row: nothing runs and the answer is 0, the same value a function returning normally gives,
  // so the result alone does not show a miss.
  EXPECT_EQ(cpu_dispatch_pc_paired(cpu, 0x00A000, 2), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(cpu_dispatch_pc_paired(cpu, 0x008000, 3), 5);
  EXPECT_EQ(g_calls[0], "8000.M1X1 pb=0 fk=3");
  // PB was 0 inside the function and is the caller's 7 again afterwards.
  EXPECT_EQ(cpu->pb, 0x07);
}

TEST_F(Dispatch, InterpretedProgramSendsEverythingToTheFloor) {
  // Replaces the rows that SetUp selected, so even $00:8000, which has a variant for these widths,
  // is no longer found.
  cpu_select_interpreted_program();
  set_mx(0, 0);
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, 0x008000));
  EXPECT_EQ(cpu_dispatch_pc(cpu, 0x008000, 0x1FF0), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Dispatch, DispatchLogIsDisabled) {
  EXPECT_EQ(cpu_dispatch_log_count(), 0);
  EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
  char buf[256] = {};
  FILE* f = fmemopen(buf, sizeof(buf), "w");
  CpuDispatchLogDumpJson(f);
  // Closing flushes the stream into the buffer, so it has to come before the comparison.
  fclose(f);
  EXPECT_STREQ(buf, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 1));
}

// ---------------------------------------------------------------------------
// Program modules.

// SHA-256 of "abc" (FIPS 180-2 test vector).
const uint8_t kAbcSha256[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// Builds modules that share one table and one digest, leaving the id and ROM size as the only
// differences. A size of 0 means the size is not checked. The id pointer is stored as given, so
// its text must outlive the module.
ProgramModule make_module(const char* id, uint32_t rom_size) {
  ProgramModule m{};
  m.id = id;
  m.dispatch = kRows;
  m.dispatch_count = 5;
  m.guards = kGuards;
  m.guard_count = 1;
  m.rom_size = rom_size;
  std::memcpy(m.rom_sha256, kAbcSha256, 32);
  return m;
}

TEST(ProgramModules, RegisterFindAndSelectByRomDigest) {
  // Static because the registry hands back these same addresses and so must not outlive the
  // objects.
  static const ProgramModule game = make_module("ardenfall-us", 0);
  static const ProgramModule sized = make_module("ardenfall-us-sized", 3);
  static const ProgramModule wrong_size = make_module("ardenfall-jp", 4);
  snes_program_module_select(nullptr);
  ASSERT_TRUE(snes_program_module_register(&game));
  ASSERT_TRUE(snes_program_module_register(&sized));
  ASSERT_TRUE(snes_program_module_register(&wrong_size));
  // Holds only if nothing else in this process has registered a module. The test that fills the
  // registry runs in a process of its own for that reason.
  EXPECT_EQ(snes_program_module_count(), 3u);
  EXPECT_EQ(snes_program_module_at(1), &sized);
  EXPECT_EQ(snes_program_module_at(3), nullptr);
  EXPECT_EQ(snes_program_module_find("ardenfall-jp"), &wrong_size);
  EXPECT_EQ(snes_program_module_find("nope"), nullptr);
  EXPECT_EQ(snes_program_module_find(nullptr), nullptr);

  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t abd[] = {'a', 'b', 'd'};
  EXPECT_TRUE(snes_program_module_rom_matches(&game, abc, 3));
  EXPECT_TRUE(snes_program_module_rom_matches(&sized, abc, 3));
  // The digest fits but the module asks for 4 bytes and the image has 3.
  EXPECT_FALSE(snes_program_module_rom_matches(&wrong_size, abc, 3));
  EXPECT_FALSE(snes_program_module_rom_matches(&game, abd, 3));
  EXPECT_FALSE(snes_program_module_rom_matches(&game, abc, 0));
  EXPECT_FALSE(snes_program_module_rom_matches(&game, nullptr, 3));
  EXPECT_FALSE(snes_program_module_rom_matches(nullptr, abc, 3));

  // Nothing selected: the executable's own tables (none in this build).
  CpuState* c = &g_cpu;
  cpu_state_init(c, g_ram);
  c->flag_m = 1;
  c->flag_x = 1;
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_FALSE(cpu_dispatch_has_entry(c, 0x009000));
  snes_program_module_select(&game);
  EXPECT_EQ(snes_program_module_active(), &game);
  EXPECT_TRUE(cpu_dispatch_has_entry(c, 0x009000));
  snes_program_module_select(nullptr);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_FALSE(cpu_dispatch_has_entry(c, 0x009000));
}

TEST(ProgramModules, RefusalsAreReported) {
  ardenfall_test::in_fresh_process([&] {
    // One more than the registry's 16 places, so the last registration must fail. Modules and ids
    // are static because the registry keeps pointers to them.
    static ProgramModule modules[17];
    static char ids[17][16];
    testing::internal::CaptureStderr();
    ProgramModule no_id{};
    EXPECT_FALSE(snes_program_module_register(nullptr));
    // Neither refusal uses up a place, since all of the first 16 modules below still fit.
    EXPECT_FALSE(snes_program_module_register(&no_id));
    for (int i = 0; i < 17; i++) {
      std::snprintf(ids[i], sizeof(ids[i]), "module-%d", i);
      modules[i] = make_module(ids[i], 0);
      bool ok = snes_program_module_register(&modules[i]);
      EXPECT_EQ(ok, i < 16) << i;
    }
    static const ProgramModule dup = make_module("module-3", 0);
    // The registry is already full here, yet the duplicate id is what gets reported: that check
    // comes before the one for space.
    EXPECT_FALSE(snes_program_module_register(&dup));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[program-module] refusing a module with no id\n"), std::string::npos);
    EXPECT_NE(err.find("[program-module] registry full (16); module 'module-16' dropped\n"), std::string::npos);
    EXPECT_NE(err.find("[program-module] duplicate module id 'module-3' -- two generated trees claim the same "
                       "identity; the second is ignored\n"),
              std::string::npos);
    EXPECT_EQ(snes_program_module_count(), 16u);
  });
}

}  // namespace
