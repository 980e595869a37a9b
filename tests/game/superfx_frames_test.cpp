// The SuperFX checks ROM from reset through the frame cycle with the beam
// frame driver: the S-CPU runs GSU jobs from work RAM while the GSU holds ROM
// and RAM, copies each job's registers into WRAM, then sleeps until the
// GSU's IRQ after a STOP brings it into its handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "machine/cart.h"
#include "machine/superfx.h"
#include "rom_harness.h"
#include "runtime/common_rtl.h"
#include "runtime/generic_frame_driver.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t Z = 0x02, CY = 0x04, S = 0x08, OV = 0x10;

struct Job {
  const char* what;
  uint16_t r3, r4;
  int flags;  // -1: not checked
};

TEST(SuperFxFrames, JobsFromWorkRamAndTheIrq) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"));
  ASSERT_FALSE(image.empty());
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "gsu checks", rom_harness::Machine::Driver::kBeam)) << m.error;
  ASSERT_NE(m.snes->cart->superfx, nullptr);
  int frame = 0;
  for (; frame < 120 && g_ram[0x0FFF] != 0xA5; ++frame) m.frame(0);
  ASSERT_EQ(g_ram[0x0FFF], 0xA5) << "the jobs did not all finish in 120 frames";
  EXPECT_EQ(g_ram[0x0FFE], 0x80);  // the handler saw SFR's IRQ bit

  // The job list of gsu_checks.s, in order; registers carry over from job to job.
  const Job jobs[] = {
      {"ADD", 0x5555, 0, 0},          {"SUB", 0xFFFF, 0, S},         {"AND", 0x3030, 0, 0},
      {"XOR", 0xFF00, 0, S},          {"MULT", 0xFFFA, 0, S},        {"UMULT", 0x02FA, 0, 0},
      {"FMULT", 0xF000, 0, S},        {"LSR", 0x4000, 0, CY},        {"SWAP keeps LSR's CY", 0x3412, 0, CY},
      {"HIB", 0x0080, 0, S | CY},     {"MERGE", 0xABCD, 0, S | OV | CY | Z},
      {"IBT", 0xFF85, 0x007F, -1},    {"LINK", 0x0042, 0x0007, -1},  {"LOOP", 0x0005, 0x0007, -1},
      {"BNE not taken", 0x0006, 0x0001, -1},                         {"BCS taken", 0x0007, 0x0002, -1},
  };
  for (size_t i = 0; i < sizeof jobs / sizeof jobs[0]; ++i) {
    const uint8_t* r = g_ram + 0x1000 + 34 * i;
    SCOPED_TRACE(jobs[i].what);
    EXPECT_EQ(r[6] | r[7] << 8, jobs[i].r3);
    if (jobs[i].r4) {
      EXPECT_EQ(r[8] | r[9] << 8, jobs[i].r4);
    }
    if (jobs[i].flags >= 0) {
      EXPECT_EQ(r[32] & (Z | CY | S | OV), jobs[i].flags);
    }
    EXPECT_EQ(r[32] & 0x20, 0);  // GO clear once the job is copied
  }
  EXPECT_FALSE(superfx_irq_pending(m.snes->cart->superfx));
}

// The generic frame driver leaves the GSU's IRQ to the game: the S-CPU sits
// in its wait loop with I clear. The floor still sees the request: a run
// stops after its first step while the line is up; once SFR's high byte has
// been read it runs the wait loop until the loop shows itself idle.
TEST(SuperFxFrames, TheFloorStopsOnTheGsuIrq) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"));
  ASSERT_FALSE(image.empty());
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "gsu checks")) << m.error;
  SuperFx* sfx = m.snes->cart->superfx;
  for (int frame = 0; frame < 120 && !superfx_irq_pending(sfx); ++frame) m.frame(0);
  ASSERT_TRUE(superfx_irq_pending(sfx));
  ASSERT_FALSE(g_cpu.flag_i);
  uint32_t pc = snes_generic_frame_driver_resume_pc();
  auto steps_of_a_run = [&] {
    uint64_t before = g_interp_bridge_steps;
    interp_bridge_set_master_deadline(g_cpu.master_clock + 20000);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    return g_interp_bridge_steps - before;
  };
  EXPECT_EQ(steps_of_a_run(), 1u);
  cart_read(m.snes->cart, 0x00, 0x3031);
  EXPECT_FALSE(superfx_irq_pending(sfx));
  EXPECT_GT(steps_of_a_run(), 1u);
}

// A reset keeps the machine's clock: the GSU starts there and is not handed
// the whole run so far as work.
TEST(SuperFxFrames, ResetStartsTheGsuAtTheMachineClock) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("gsu_checks.sfc"));
  ASSERT_FALSE(image.empty());
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "gsu checks")) << m.error;
  for (int frame = 0; frame < 3; ++frame) m.frame(0);
  g_cpu.master_clock += 50000000000ull;
  RtlReset(0);
  SuperFx* sfx = m.snes->cart->superfx;
  EXPECT_EQ(sfx->sync_clock, g_cpu.master_clock);
  EXPECT_EQ(sfx->budget, 0);
  uint64_t steps = sfx->trace_count;
  m.frame(0);
  EXPECT_LT(sfx->trace_count - steps, 2000000u);
}

}  // namespace
