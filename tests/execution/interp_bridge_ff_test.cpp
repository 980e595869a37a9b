// The wait-loop and vertical-blank fast-forwards: a game-shaped guest
// program (HiROM, FastROM, its loops at this game's addresses in bank $C0)
// runs frame after frame under a small frame driver. With the fast-forwards
// on it must observe the same WRAM, registers and beam position at every
// next frame as with them off, while executing far fewer instructions; the
// same loops elsewhere are never fast-forwarded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "execution/interp816.h"
#include "tests/execution/floor_fixture.h"

namespace {

constexpr uint64_t kFrame = 357368;

struct FrameState {
  std::vector<uint8_t> wram;
  CpuState regs;
  uint16_t v, h;
};

struct GameRun {
  std::vector<FrameState> frames;
  uint64_t executed;
};

class FastForward : public FloorMachine {
 protected:
  // Frames start on multiples of a frame's master clocks: the NMI is taken
  // there, then the program runs (its IRQs taken as they come) until it waits
  // for the next NMI.
  GameRun run_game(bool fast_forwards, uint8_t other_addresses, int frames) {
    GameRun out{};
    if (snes) snes_free(snes);
    snes = nullptr;
    load("floor_ff.sfc");
    if (::testing::Test::HasFatalFailure()) return out;
    interp_bridge_set_fast_forwards_for_test(fast_forwards, fast_forwards, -1);
    cpu_state_init(cpu, g_ram);
    g_ram[0x1F00] = other_addresses;
    uint64_t executed = interp816_insns_total();
    uint32_t resume = static_cast<uint32_t>(snes_read(snes, 0xFFFC) | snes_read(snes, 0xFFFD) << 8);
    interp_bridge_set_lle_resume_pc(resume);
    run_until_wai();
    for (int k = 0; k < frames; k++) {
      uint64_t next = (cpu->master_clock / kFrame + 1) * kFrame;
      cpu->master_clock = next;
      // Each frame starts on a fresh DRAM-refresh phase: the waits a frame
      // skipped or interpreted leave none behind.
      snes_refresh_state_set(0, next);
      snes_sync_master_clock(snes, next);
      snes_frame_counter = 11 + k;
      FrameState f;
      f.v = snes->v_pos;
      f.h = snes->h_pos;
      snes->nmi_flag = 1;
      EXPECT_EQ(take_interrupt(0xFFEA, interp_bridge_lle_resume_pc()), 1);
      snes->nmi_flag = 0;
      f.wram.assign(g_ram, g_ram + kWramSize);
      f.wram[0x1F00] = 0;  // the loop-set switch
      f.regs = *cpu;
      out.frames.push_back(f);
      run_until_wai();
    }
    out.executed = interp816_insns_total() - executed;
    interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
    return out;
  }

  void run_until_wai() {
    for (int slice = 0; slice < 64; slice++) {
      EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, interp_bridge_lle_resume_pc()), 1);
      if (interp_bridge_lle_took_wai()) return;
      if (snes->irq_flag && !cpu->flag_i) take_interrupt(0xFFEE, interp_bridge_lle_resume_pc());
    }
    ADD_FAILURE() << "no WAI within 64 slices";
  }
};

void expect_same(const GameRun& a, const GameRun& b, const char* what) {
  ASSERT_EQ(a.frames.size(), b.frames.size()) << what;
  for (size_t k = 0; k < a.frames.size(); k++) {
    const FrameState& x = a.frames[k];
    const FrameState& y = b.frames[k];
    EXPECT_EQ(x.v, y.v) << what << " frame " << k;
    EXPECT_EQ(x.h, y.h) << what << " frame " << k;
    for (size_t i = 0; i < x.wram.size(); i++)
      if (x.wram[i] != y.wram[i]) {
        ADD_FAILURE() << what << " frame " << k << ": WRAM $" << std::hex << i << " " << int(x.wram[i]) << " vs "
                      << int(y.wram[i]);
        break;
      }
    EXPECT_EQ(x.regs.a, y.regs.a) << what << " frame " << k;
    EXPECT_EQ(x.regs.x, y.regs.x) << what << " frame " << k;
    EXPECT_EQ(x.regs.y, y.regs.y) << what << " frame " << k;
    EXPECT_EQ(x.regs.s, y.regs.s) << what << " frame " << k;
    EXPECT_EQ(x.regs.d, y.regs.d) << what << " frame " << k;
    EXPECT_EQ(x.regs.db, y.regs.db) << what << " frame " << k;
    EXPECT_EQ(x.regs.pb, y.regs.pb) << what << " frame " << k;
    EXPECT_EQ(x.regs.p, y.regs.p) << what << " frame " << k;
    EXPECT_EQ(x.regs.flag_e, y.regs.flag_e) << what << " frame " << k;
  }
}

TEST_F(FastForward, SameObservationsWithTheFastForwardsOnAsOff) {
  GameRun off = run_game(false, 0, 4);
  GameRun on = run_game(true, 0, 4);
  ASSERT_EQ(on.frames.size(), 4u);
  // The program saw what a frame looks like: the IRQ line and the line after
  // the vertical blank, four frames counted, the NMI at the frame start.
  const FrameState& last = on.frames.back();
  EXPECT_EQ(last.wram[0x0402], 216);
  EXPECT_EQ(last.wram[0x0403], 0);
  EXPECT_EQ(last.wram[0x0400], 4);
  EXPECT_EQ(last.wram[0x0401], 3);
  EXPECT_EQ(last.v, 0);
  EXPECT_EQ(last.wram[0x0405], 0);  // V latched by the NMI handler
  expect_same(off, on, "fast-forwards off vs on");
  // Most of each frame is waiting: on, it is skipped.
  EXPECT_LT(on.executed * 20, off.executed) << on.executed << " vs " << off.executed;
}

TEST_F(FastForward, FireOnlyAtThisGamesAddresses) {
  GameRun here = run_game(true, 0, 3);
  GameRun elsewhere = run_game(true, 1, 3);
  GameRun elsewhere_off = run_game(false, 1, 3);
  expect_same(here, elsewhere, "game addresses vs elsewhere");
  // Elsewhere every pass of every wait is interpreted, as with them off.
  EXPECT_EQ(elsewhere.executed, elsewhere_off.executed);
  EXPECT_LT(here.executed * 20, elsewhere.executed);
}

std::vector<uint64_t> g_lda_clock;
void note_lda(uint32_t pc, uint8_t, uint8_t) {
  if (pc == 0xC0849E) g_lda_clock.push_back(g_cpu.master_clock);
}

TEST_F(FastForward, VerticalBlankWaitJumpsInWholeLoopPeriodsToLine225) {
  load("floor_ff.sfc");
  set_p8();
  cpu->flag_i = 0;
  g_memsel = 1;
  uint64_t start = 100 * 1364;  // line 100 of the frame
  cpu->master_clock = start;
  snes_sync_master_clock(snes, start);
  snes_refresh_state_set(0, start);
  snes_frame_counter = 11;
  ASSERT_EQ(snes->v_pos, 100);
  g_lda_clock.clear();
  g_interp_bridge_pc_hook = note_lda;
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0xC0849E), 1);  // on to the WAI after the waits
  g_interp_bridge_pc_hook = nullptr;
  ASSERT_GE(g_lda_clock.size(), 1u);
  uint64_t jumped = g_lda_clock[0] - 24;  // LDA $4212 with FastROM: 3 fetches and a register read of 6
  EXPECT_GE(jumped, 306900u);
  EXPECT_LT(jumped, 306900u + 42);
  EXPECT_EQ((jumped - start) % 42, 0u);
  EXPECT_EQ(g_lda_clock.size(), 1u);  // the first LDA after the jump already sees the blank
}

TEST_F(FastForward, WaitLoopStopsAtTheDeadlineAfterAWholeInstruction) {
  load("floor_ff.sfc");
  set_p8();
  cpu->flag_i = 0;
  g_memsel = 1;
  snes->v_irq_enabled = 1;
  snes->v_timer = 216;
  g_ram[0xD9] = 0;
  uint64_t deadline = cpu->master_clock + 1000;
  interp_bridge_set_master_deadline(deadline);
  uint64_t executed = interp816_insns_total();
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0xC084B2), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp816_insns_total(), executed);  // nothing interpreted
  EXPECT_GE(cpu->master_clock, deadline);
  EXPECT_LT(cpu->master_clock, deadline + 18 + 40);
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == 0xC084B2 || resume == 0xC084B4) << std::hex << resume;
  EXPECT_EQ(cpu->flag_z, 1);
}

}  // namespace
