// Guest scopes: a guest routine run as a throw-away experiment leaves the
// machine byte-identical, returns only its byte result, is abandoned when
// its budget of checkpoints runs out, and is refused where it may not run.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge.h"
#include "execution/program_module.h"
#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "runtime/rtl_game_info.h"
#include "common/state_stream.h"
#include "tests/execution/floor_fixture.h"
#include "video/ppu.h"

namespace {

// Everything a scope could disturb, as bytes.
struct MachineImage {
  std::vector<uint8_t> snapshot;
  std::vector<uint8_t> ppu;
  std::vector<uint8_t> snes;
  std::vector<uint8_t> dma;
  std::vector<uint8_t> port_queue;
  std::vector<uint8_t> bridge;
  CpuState cpu;
  uint64_t refresh_phase, refresh_charged;
};

MachineImage capture(Snes* snes) {
  MachineImage m;
  snes_saveload_set_version(0);
  StateStream measure = StateStreamMemorySave(nullptr, 0);
  snes_saveload(snes, &measure);
  m.snapshot.resize(measure.mem.position);
  StateStream save = StateStreamMemorySave(m.snapshot.data(), m.snapshot.size());
  snes_saveload(snes, &save);
  auto bytes = [](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  m.ppu = bytes(snes->ppu, sizeof(Ppu));
  m.snes = bytes(snes, sizeof(Snes));
  m.dma = bytes(snes->dma, sizeof(Dma));
  m.port_queue.resize(kApuPortSchedBytes);
  apu_port_sched_save(snes->apu, m.port_queue.data());
  m.bridge.resize(kInterpBridgeRbStateSize);
  interp_bridge_rb_state_save(m.bridge.data());
  m.cpu = g_cpu;
  snes_refresh_state_get(&m.refresh_phase, &m.refresh_charged);
  return m;
}

void expect_identical(const MachineImage& a, const MachineImage& b) {
  EXPECT_TRUE(a.snapshot == b.snapshot) << "machine snapshot";
  EXPECT_TRUE(a.ppu == b.ppu) << "PPU record";
  EXPECT_TRUE(a.snes == b.snes) << "Snes record";
  EXPECT_TRUE(a.dma == b.dma) << "DMA record";
  EXPECT_TRUE(a.port_queue == b.port_queue) << "APU port queue";
  EXPECT_TRUE(a.bridge == b.bridge) << "floor rollback state";
  EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof(CpuState)), 0) << "CpuState";
  EXPECT_EQ(a.refresh_phase, b.refresh_phase);
  EXPECT_EQ(a.refresh_charged, b.refresh_charged);
}

uint32_t g_routine;
int g_calls;

// Guest code with every kind of outside effect: WRAM, PPU, APU port, clock.
uint32_t busy_routine(uint32_t argument) {
  g_calls++;
  g_cpu.flag_m = 1;
  g_cpu.flag_x = 1;
  g_cpu.s = 0x01F0;
  g_ram[0x01F0] = 0xFF;
  g_ram[0x01EF] = 0xEF;
  g_cpu.s = 0x01EE;
  interp_bridge_run(&g_cpu, g_routine);  // hook_main: stores 1, 2, 3 at $0340-$0342
  WriteReg(0x2100, 0x0F);
  WriteReg(0x2116, 0x00);
  WriteReg(0x2117, 0x20);
  WriteReg(0x2118, 0x12);
  WriteReg(0x2140, 0x99);
  g_cpu.master_clock += 5000;
  return 0x100 + g_ram[0x0342] + argument;
}

uint32_t endless_routine(uint32_t) {
  g_calls++;
  g_cpu.s = 0x01EE;
  interp_bridge_run(&g_cpu, g_routine);  // BRA to itself
  return 7;
}

uint32_t nested_scope(uint32_t) { return 0x50 + RtlGuestScopeRun(busy_routine, 0, 100); }

class GuestScope : public FloorMachine {
 protected:
  void SetUp() override {
    load("floor_basic.sfc");
    rtl_mark_guest_main_thread();
    g_calls = 0;
    // A frame timeline with a queued port write, so the queue has content.
    g_apu_frame_time_valid = 1;
    RtlApuWrite(0x2141, 0x44);
  }
  void TearDown() override {
    g_apu_frame_time_valid = 0;
    FloorMachine::TearDown();
  }
};

TEST_F(GuestScope, RunsTheRoutineAndLeavesTheMachineByteIdentical) {
  g_routine = entry(11);
  MachineImage before = capture(snes);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 2, 1000000), 5);  // low byte of $105
  EXPECT_EQ(g_calls, 1);
  MachineImage after = capture(snes);
  expect_identical(before, after);
  EXPECT_EQ(g_ram[0x0342], 0);
  EXPECT_FALSE(RtlGuestScopeActive());
  EXPECT_FALSE(ppu_guestScope());
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
}

// The audio consumer may be past a write limit that a trim moved back: the
// machine is put back all the same, and the result stands.
// The write index behind the reader comes back as the reader's own index:
// the same empty ring, the producer going on from the reader.
TEST_F(GuestScope, RestoresAMachineWhoseRingReaderPassedTheLimit) {
  g_routine = entry(11);
  Dsp* dsp = snes->apu->dsp;
  uint32_t w = dsp_output_ring_write(dsp);
  dsp->ringRead.store(w + 200);
  MachineImage before = capture(snes);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 2, 1000000), 5);
  EXPECT_EQ(dsp_output_ring_write(dsp), w + 200);
  EXPECT_EQ(dsp_available(dsp), 0u);
  dsp->ringWrite.store(w);
  expect_identical(before, capture(snes));
}

TEST_F(GuestScope, APortWriteInsideTheScopeNeverReachesTheApu) {
  g_routine = entry(11);
  int depth_before = apu_portQueueDepth(snes->apu);
  uint32_t (*write_port)(uint32_t) = [](uint32_t) -> uint32_t {
    WriteReg(0x2140, 0x99);
    RtlApuWrite(0x2142, 0x98);
    return static_cast<uint32_t>(apu_portQueueDepth(g_snes->apu));
  };
  EXPECT_EQ(RtlGuestScopeRun(write_port, 0, 100), depth_before);
}

TEST_F(GuestScope, ABudgetOverrunAbandonsTheRoutineAndRestoresTheMachine) {
  g_routine = entry(10);
  MachineImage before = capture(snes);
  EXPECT_EQ(RtlGuestScopeRun(endless_routine, 0, 5000), 0);
  EXPECT_EQ(g_calls, 1);
  MachineImage after = capture(snes);
  expect_identical(before, after);
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(g_vantra_stack_top, 0);
  EXPECT_EQ(interp_bridge_depth(), 0);
  // The floor runs normally afterwards.
  g_routine = entry(11);
  set_p8();
  cpu->flag_e = 0;
  EXPECT_EQ(call(entry(11)), 1);
  EXPECT_EQ(g_ram[0x0342], 3);
}

TEST_F(GuestScope, RefusesWhereItMayNotRun) {
  g_routine = entry(11);
  EXPECT_EQ(RtlGuestScopeRun(nullptr, 0, 100), 0);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 0, 0), 0);
  EXPECT_EQ(g_calls, 0);
  // Not from a thread that never ran a frame.
  uint8_t result = 0xEE;
  std::thread other([&] { result = RtlGuestScopeRun(busy_routine, 0, 100); });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_calls, 0);
  // Scopes do not nest.
  EXPECT_EQ(RtlGuestScopeRun(nested_scope, 0, 100), 0x50);
  EXPECT_EQ(g_calls, 0);
  // Not while generated code or the floor is running.
  VantraStackPush("generated");
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 0, 100), 0);
  VantraStackPop();
  EXPECT_EQ(interp_bridge_lle_yield_unwind(cpu, 0x008000), kGenYieldUnwind);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 0, 100), 0);
  interp_bridge_guest_scope_unwind();
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 0, 1000000), 3);
}

// A frame whose floor run bounced into generated code that ran away: the
// watchdog's jump leaves the floor and the generated frames behind. After
// it, a guest scope runs and a tail gap of generated code runs its target.
clock_t g_fake_cpu_clock;
clock_t fake_cpu_clock() { return g_fake_cpu_clock; }
long runaway_generated(CpuState* c) {
  VantraStackPush("runaway");
  for (;;) {
    c->master_clock += 24;
    g_fake_cpu_clock += CLOCKS_PER_SEC / 1000;  // 1 ms of CPU per check
    WatchdogCheck();
  }
}
uint32_t g_frame_entry;
void floor_frame() {
  interp_bridge_set_master_deadline(g_cpu.master_clock + (1ull << 40));
  interp_bridge_run_until_quiescent(&g_cpu, g_frame_entry);
  interp_bridge_set_master_deadline(0);
}

TEST_F(GuestScope, WatchdogTripInsideABounceLeavesTheFloorUsable) {
  DispatchEntry rows[1] = {{entry(5), {runaway_generated, runaway_generated, runaway_generated, runaway_generated}, 0}};
  ProgramModule module{"watchdog-test", nullptr, rows, 1, nullptr, 0, 0, {}};
  ASSERT_TRUE(snes_program_module_register(&module));
  snes_program_module_select(&module);
  RtlGameInfo info{};
  info.run_frame = floor_frame;
  RtlRegisterGame(&info);
  WatchdogSetCpuClock(fake_cpu_clock);
  g_frame_entry = entry(4);  // JSL to the runaway routine
  set_p8();
  snes_frame_counter = 5;
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("=== WATCHDOG: Frame 5 exceeded"), std::string::npos) << err;
  EXPECT_EQ(WatchdogTripped(), 1);
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(interp_bridge_depth(), 0);
  EXPECT_FALSE(interp_bridge_in_lle_scheduler());
  EXPECT_EQ(g_vantra_stack_top, 0);

  g_routine = entry(11);
  EXPECT_EQ(RtlGuestScopeRun(busy_routine, 2, 1000000), 5);

  // A tail jump of generated code, framed by a JSR: the floor runs the
  // target to its RTS instead of handing it to a bouncing run.
  cpu->s = 0x01E0;
  push8(0x12);
  push8(0x34);
  uint16_t exit_s = cpu->s;
  g_ram[0x0330] = g_ram[0x0331] = 0;
  EXPECT_EQ(interp_tier_dispatch_tail(cpu, entry(9), 0x009000, exit_s, 2), 0);
  EXPECT_EQ(g_ram[0x0331], 0x98);
  EXPECT_EQ(g_ram[0x0330], 0x99);
  EXPECT_EQ(cpu->s, exit_s + 2);

  WatchdogSetCpuClock(nullptr);
  RtlRegisterGame(nullptr);
  snes_program_module_select(nullptr);
}

}  // namespace
