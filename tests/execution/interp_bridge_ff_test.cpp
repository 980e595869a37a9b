// The wait-loop and vertical-blank fast-forwards: a game-shaped guest
// program (HiROM, FastROM, its loops at this game's addresses in bank $C0)
// runs frame after frame under a small frame driver. With the fast-forwards
// on it must leave everything the program and the machine can tell exactly
// as with them off -- WRAM with the stack (the IRQ's return address too), the
// registers, the CPU cycles and master clock, the DRAM refresh phase and the
// beam position where it waits for the next frame, and the clock at which
// each IRQ is taken -- while executing far fewer instructions; the same
// loops elsewhere are never fast-forwarded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/interp816.h"
#include "tests/execution/floor_fixture.h"

namespace {

constexpr uint64_t kFrame = 357368;

struct FrameState {
  std::vector<uint8_t> wram;
  CpuState regs;
  uint16_t v, h;
  uint64_t refresh_phase;
  std::vector<uint64_t> irq_clocks;
};

struct GameRun {
  std::vector<FrameState> frames;
  uint64_t executed;
};

class FastForward : public FloorMachine {
 protected:
  // The driver: the NMI at each frame start, the program run (its IRQs
  // taken as they come) until it waits for the next NMI; what it left is
  // noted there, before the driver moves the clock on. The time the CPU
  // slept is outside the program: exempt from the DRAM refresh, its phase
  // kept.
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
    std::vector<uint64_t> irqs;
    run_until_wai(&irqs);
    for (int k = 0; k < frames; k++) {
      uint64_t next = (cpu->master_clock / kFrame + 1) * kFrame;
      cpu->master_clock = next;
      snes_refresh_exempt();
      snes_sync_master_clock(snes, next);
      snes_frame_counter = 11 + k;
      snes->nmi_flag = 1;
      EXPECT_EQ(take_interrupt(0xFFEA, interp_bridge_lle_resume_pc()), 1);
      snes->nmi_flag = 0;
      FrameState f;
      run_until_wai(&f.irq_clocks);
      f.wram.assign(g_ram, g_ram + kWramSize);
      f.wram[0x1F00] = 0;  // the loop-set switch
      f.regs = *cpu;
      f.v = snes->v_pos;
      f.h = snes->h_pos;
      snes_refresh_state_get(&f.refresh_phase, nullptr);
      out.frames.push_back(f);
    }
    out.executed = interp816_insns_total() - executed;
    interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
    return out;
  }

  void run_until_wai(std::vector<uint64_t>* irq_clocks) {
    for (int slice = 0; slice < 64; slice++) {
      EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, interp_bridge_lle_resume_pc()), 1);
      if (interp_bridge_lle_took_wai()) return;
      if (snes->irq_flag && !cpu->flag_i) {
        irq_clocks->push_back(cpu->master_clock);
        take_interrupt(0xFFEE, interp_bridge_lle_resume_pc());
      }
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
    EXPECT_EQ(x.refresh_phase, y.refresh_phase) << what << " frame " << k;
    EXPECT_EQ(x.irq_clocks, y.irq_clocks) << what << " frame " << k;
    for (size_t i = 0; i < x.wram.size(); i++)
      if (x.wram[i] != y.wram[i]) {
        ADD_FAILURE() << what << " frame " << k << ": WRAM $" << std::hex << i << " " << int(x.wram[i]) << " vs "
                      << int(y.wram[i]);
        break;
      }
    EXPECT_EQ(x.regs.master_clock, y.regs.master_clock) << what << " frame " << k;
    EXPECT_EQ(x.regs.cycles, y.regs.cycles) << what << " frame " << k;
    EXPECT_EQ(x.regs.a, y.regs.a) << what << " frame " << k;
    EXPECT_EQ(x.regs.x, y.regs.x) << what << " frame " << k;
    EXPECT_EQ(x.regs.y, y.regs.y) << what << " frame " << k;
    EXPECT_EQ(x.regs.s, y.regs.s) << what << " frame " << k;
    EXPECT_EQ(x.regs.d, y.regs.d) << what << " frame " << k;
    EXPECT_EQ(x.regs.db, y.regs.db) << what << " frame " << k;
    EXPECT_EQ(x.regs.pb, y.regs.pb) << what << " frame " << k;
    EXPECT_EQ(x.regs.p, y.regs.p) << what << " frame " << k;
    EXPECT_EQ(x.regs.flag_e, y.regs.flag_e) << what << " frame " << k;
    EXPECT_EQ(x.regs.open_bus, y.regs.open_bus) << what << " frame " << k;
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
  EXPECT_EQ(last.wram[0x0401], 4);
  EXPECT_EQ(last.wram[0x0405], 0);  // V latched by the NMI handler
  EXPECT_EQ(last.irq_clocks.size(), 1u);
  expect_same(off, on, "fast-forwards off vs on");
  // Most of each frame is waiting: on, it is skipped.
  EXPECT_LT(on.executed * 20, off.executed) << on.executed << " vs " << off.executed;
}

TEST_F(FastForward, FireOnlyAtThisGamesAddresses) {
  GameRun here = run_game(true, 0, 3);
  GameRun elsewhere = run_game(true, 1, 3);
  GameRun elsewhere_off = run_game(false, 1, 3);
  // Elsewhere every pass of every wait is interpreted, as with them off.
  expect_same(elsewhere, elsewhere_off, "elsewhere, on vs off");
  EXPECT_EQ(elsewhere.executed, elsewhere_off.executed);
  EXPECT_LT(here.executed * 20, elsewhere.executed);
}

std::vector<uint64_t> g_lda_clock;
void note_lda(uint32_t pc, uint8_t, uint8_t) {
  if (pc == 0xC0849E) g_lda_clock.push_back(g_cpu.master_clock);
}

struct WaitResult {
  uint64_t clock, cycles, executed, refresh_phase;
  uint32_t resume;
  std::vector<uint64_t> lda_clocks;
};

// The vertical-blank wait from line 100: the load that sees the blank comes
// at the same clock, after the same cycles, whether the passes before it
// were skipped or interpreted.
TEST_F(FastForward, VerticalBlankWaitSkipsToTheSamePassAsInterpreted) {
  auto run = [this](bool ff) {
    load("floor_ff.sfc");
    set_p8();
    cpu->flag_i = 0;
    g_memsel = 1;
    snes_set_hdma_beam_enabled(snes, false);  // as the frame drivers run it
    uint64_t start = 100 * 1364 + 77;  // line 100 of the frame
    cpu->master_clock = start;
    snes_sync_master_clock(snes, start);
    snes_refresh_state_set(500, start);
    snes_frame_counter = 11;
    EXPECT_EQ(snes->v_pos, 100);
    interp_bridge_set_fast_forwards_for_test(ff, ff, -1);
    g_lda_clock.clear();
    g_interp_bridge_pc_hook = note_lda;
    uint64_t executed = interp816_insns_total();
    EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0xC0849E), 1);  // on to the WAI after the waits
    g_interp_bridge_pc_hook = nullptr;
    interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
    WaitResult w{cpu->master_clock, cpu->cycles, interp816_insns_total() - executed, 0,
                 interp_bridge_lle_resume_pc(), g_lda_clock};
    snes_refresh_state_get(&w.refresh_phase, nullptr);
    return w;
  };
  WaitResult off = run(false);
  WaitResult on = run(true);
  ASSERT_FALSE(off.lda_clocks.empty());
  ASSERT_FALSE(on.lda_clocks.empty());
  EXPECT_EQ(on.lda_clocks.back(), off.lda_clocks.back());  // the load that sees the blank
  EXPECT_GE(off.lda_clocks.back(), 306900u);
  EXPECT_EQ(on.clock, off.clock);
  EXPECT_EQ(on.cycles, off.cycles);
  EXPECT_EQ(on.refresh_phase, off.refresh_phase);
  EXPECT_EQ(on.resume, off.resume);
  EXPECT_GT(off.lda_clocks.size(), 1000u);
  EXPECT_LT(on.lda_clocks.size(), 10u);
}

// The $D9 wait runs without the interpreter and stops at the deadline after
// a whole instruction, at the clock, cycles and PC the interpreted loop has.
TEST_F(FastForward, WaitLoopStopsAtTheDeadlineAsInterpreted) {
  for (uint64_t ahead : {1000ull, 1001ull, 1019ull, 50000ull}) {
    auto run = [this, ahead](bool ff) {
      load("floor_ff.sfc");
      set_p8();
      cpu->flag_i = 0;
      g_memsel = 1;
      snes->v_irq_enabled = 1;
      snes->v_timer = 216;
      g_ram[0xD9] = 0;
      interp_bridge_set_fast_forwards_for_test(ff, ff, -1);
      uint64_t deadline = cpu->master_clock + ahead;
      interp_bridge_set_master_deadline(deadline);
      uint64_t executed = interp816_insns_total();
      EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0xC084B2), 1);
      interp_bridge_set_master_deadline(0);
      interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
      EXPECT_GE(cpu->master_clock, deadline);
      WaitResult w{cpu->master_clock, cpu->cycles, interp816_insns_total() - executed, 0,
                   interp_bridge_lle_resume_pc(), {}};
      snes_refresh_state_get(&w.refresh_phase, nullptr);
      return w;
    };
    WaitResult off = run(false);
    WaitResult on = run(true);
    EXPECT_EQ(on.executed, 0u) << ahead;  // nothing interpreted
    EXPECT_EQ(on.clock, off.clock) << ahead;
    EXPECT_EQ(on.cycles, off.cycles) << ahead;
    EXPECT_EQ(on.refresh_phase, off.refresh_phase) << ahead;
    EXPECT_EQ(on.resume, off.resume) << ahead;
    EXPECT_TRUE(on.resume == 0xC084B2 || on.resume == 0xC084B4) << std::hex << on.resume;
  }
}

// With D not 0 the load reads another byte: the loop is interpreted.
TEST_F(FastForward, WaitLoopNeedsDirectPageZero) {
  auto run = [this](bool ff) {
    load("floor_ff.sfc");
    set_p8();
    cpu->flag_i = 0;
    cpu->d = 0x0100;
    g_memsel = 1;
    snes->v_irq_enabled = 1;
    snes->v_timer = 216;
    g_ram[0xD9] = 0;
    g_ram[0x1D9] = 1;  // what LDA $D9 reads with D = $0100: the loop is left at once
    interp_bridge_set_fast_forwards_for_test(ff, ff, -1);
    interp_bridge_set_master_deadline(cpu->master_clock + 200);
    uint64_t executed = interp816_insns_total();
    interp_bridge_run_until_quiescent(cpu, 0xC084B2);
    interp_bridge_set_master_deadline(0);
    interp_bridge_set_fast_forwards_for_test(-1, -1, -1);
    return std::vector<uint64_t>{cpu->master_clock, cpu->cycles, cpu->a, interp816_insns_total() - executed};
  };
  std::vector<uint64_t> off = run(false), on = run(true);
  EXPECT_EQ(on, off);
  EXPECT_GT(on[3], 0u);
}

}  // namespace
