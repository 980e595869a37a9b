// The beam frame driver on a ROM of ours and on the machine record: boot
// from the reset vector without NMI, WAI sleeping to the V-IRQ point, the
// draw's lines, resets, plausible resume PCs and the fast-CPU policy.
#include "runtime/beam_frame_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "machine/cpu.h"
#include "machine/snes.h"
#include "play_machine.h"
#include "tests/machine/machine_fixture.h"
#include "runtime/common_rtl.h"
#include "video/ppu.h"

namespace {

struct BeamWai : ::testing::Test {
  play::Player p;
  uint8_t* ram = nullptr;
  void SetUp() override {
    ASSERT_TRUE(p.load(ardenfall_test::test_rom("beam_wai.sfc")));
    ram = p.m.snes->ram;
  }
};

TEST_F(BeamWai, FirstFrameBootsFromTheResetVectorWithoutNmi) {
  uint32_t pc = 1;
  bool halted = true;
  snes_beam_frame_driver_get_position(&pc, &halted);
  EXPECT_EQ(pc, 0u);
  EXPECT_FALSE(halted);
  p.m.snes->nmi_enabled = 1;  // even with NMI on, the boot frame takes none
  p.frame();
  EXPECT_EQ(ram[0x16], 0) << "an NMI was taken on the boot frame";
  snes_beam_frame_driver_get_position(&pc, &halted);
  EXPECT_NE(pc, 0u);
  EXPECT_TRUE(halted) << "the CPU ends the frame asleep in WAI";
  EXPECT_EQ(ram[0x15], 1) << "one V-IRQ on the boot frame";
  p.frame();
  EXPECT_EQ(ram[0x16], 1) << "the next frame starts with NMI";
}

TEST_F(BeamWai, WaiWithIClearSleepsToTheVIrqPoint) {
  for (int f = 0; f < 5; ++f) {
    p.frame();
    int v = ram[0x10] | ram[0x11] << 8, h = ram[0x12] | ram[0x13] << 8;
    EXPECT_EQ(ram[0x15], f + 1) << "one IRQ a frame";
    EXPECT_EQ(v, 100) << "frame " << f;
    // Taken at the IRQ point: the handler's first instructions latch a few
    // dozen dots into the line, not wherever a line-sized step would land.
    EXPECT_LT(h, 48) << "frame " << f;
  }
  // Woken by the boot frame's IRQ, then each frame by its NMI and its IRQ.
  EXPECT_EQ(ram[0x14], 1 + 2 * 4);
}

TEST_F(BeamWai, DrawRendersLinesOneTo224) {
  p.frames(2);
  std::vector<int> lines;
  PpuBeginDrawing(p.m.snes->ppu, p.m.pixels.data(), 256 * 4, p.m.render_flags);
  snes_beam_frame_driver_draw_ppu_frame_observed(
      [](Ppu*, int line, void* user) { static_cast<std::vector<int>*>(user)->push_back(line); }, &lines);
  ASSERT_EQ(lines.size(), 224u);
  EXPECT_EQ(lines.front(), 1);
  EXPECT_EQ(lines.back(), 224);
}

TEST_F(BeamWai, ResetsRestartFromTheResetVector) {
  p.frames(3);
  snes_beam_frame_driver_set_position(0x7E2100, true);
  RtlReset(1);  // the record's reset hook
  uint32_t pc = 1;
  bool halted = true;
  snes_beam_frame_driver_get_position(&pc, &halted);
  EXPECT_EQ(pc, 0u);
  EXPECT_FALSE(halted);
  EXPECT_EQ(kGameInfo.reset, kGameInfo.reset_alt);
}

TEST(BeamFrameDriver, PlausibleResumePcs) {
  struct Case {
    uint32_t pc;
    bool ok;
  } cases[] = {
      {0, true},         {0x7E2100, true},  {0x7F0000, true},  {0x001FFF, true},  {0x002100, false},
      {0x804200, false}, {0x402100, true},  {0xC05FFF, true},  {0x008000, true},  {0x00FFDF, true},
      {0x00FFE0, false}, {0x80FFFF, false}, {0x01FFFF, true},  {0x1000000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(snes_beam_frame_driver_plausible_pc(c.pc), c.ok) << std::hex << c.pc;
}

struct FastCpu : MachineFixture {
  void SetUp() override {
    MachineFixture::SetUp();
    snes_beam_frame_driver_set_fast_cpu(true);
    snes->v_pos = 150;
    snes->in_vblank = 0;
    snes->ppu->inidisp = 0x0F;
    snes->cpu->pb = 0x80;
    snes->cpu->pc = 0x9000;
    g_cpu.master_clock = 1000000;
    snes->master_clock = 1000000;
    snes_fast_cpu_reset_apu_holdoff();
  }
  void TearDown() override {
    snes_beam_frame_driver_set_fast_cpu(false);
    MachineFixture::TearDown();
  }
};

TEST_F(FastCpu, ConditionsAsATable) {
  ASSERT_TRUE(snes_fast_cpu_should_accelerate());
  struct Case {
    const char* what;
    void (*change)(Snes*);
  } cases[] = {
      {"option off", [](Snes*) { snes_beam_frame_driver_set_fast_cpu(false); }},
      {"NMI flag", [](Snes* s) { s->nmi_flag = 1; }},
      {"IRQ flag", [](Snes* s) { s->irq_flag = 1; }},
      {"vertical blank", [](Snes* s) { s->in_vblank = 1; }},
      {"line 139", [](Snes* s) { s->v_pos = 139; }},
      {"line 225", [](Snes* s) { s->v_pos = 225; }},
      {"forced blank", [](Snes* s) { s->ppu->inidisp = 0x8F; }},
      {"bank $8C", [](Snes* s) { s->cpu->pb = 0x8C; }},
      {"$80:858B", [](Snes* s) { s->cpu->pc = 0x858B; }},
      {"$00:8594", [](Snes* s) { s->cpu->pb = 0x00, s->cpu->pc = 0x8594; }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change(snes);
    EXPECT_FALSE(snes_fast_cpu_should_accelerate()) << c.what;
    TearDown();
  }
  SetUp();
  for (int v : {140, 224}) {
    snes->v_pos = uint16_t(v);
    EXPECT_TRUE(snes_fast_cpu_should_accelerate()) << "line " << v;
  }
  snes->cpu->pc = 0x8595;
  EXPECT_TRUE(snes_fast_cpu_should_accelerate());
  snes->cpu->pb = 0x81;
  snes->cpu->pc = 0x858B;
  EXPECT_TRUE(snes_fast_cpu_should_accelerate());
}

TEST_F(FastCpu, ApuPortAccessHoldsItOff) {
  snes_fast_cpu_note_apu_io();
  EXPECT_FALSE(snes_fast_cpu_should_accelerate());
  g_cpu.master_clock += 32767;
  EXPECT_FALSE(snes_fast_cpu_should_accelerate());
  g_cpu.master_clock += 1;
  EXPECT_TRUE(snes_fast_cpu_should_accelerate());
  // Through the bus: an APU port write holds it off again, from the later
  // of the CPU and beam clocks.
  snes->master_clock = g_cpu.master_clock + 100;
  snes_writeBBus(snes, 0x40, 0x12);
  g_cpu.master_clock += 32768;
  EXPECT_FALSE(snes_fast_cpu_should_accelerate());
  g_cpu.master_clock += 100;
  EXPECT_TRUE(snes_fast_cpu_should_accelerate());
  // A reset clears the hold-off.
  snes_fast_cpu_note_apu_io();
  snes_fast_cpu_reset_apu_holdoff();
  EXPECT_TRUE(snes_fast_cpu_should_accelerate());
}

}  // namespace
