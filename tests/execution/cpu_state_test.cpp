// The bus of generated code without a cartridge: WRAM and its mirrors, the
// I/O window's open bus, paced costs and the store hook.
#include "execution/cpu_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class CpuStateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(&st, g_ram);
    g_memsel = 0;
  }
  CpuState st;
};

TEST_F(CpuStateBus, InitSetsPowerOnRegisters) {
  EXPECT_EQ(st.s, 0x01FF);
  EXPECT_EQ(st.p, 0x34);
  EXPECT_EQ(st.flag_m, 1);
  EXPECT_EQ(st.flag_x, 1);
  EXPECT_EQ(st.flag_e, 1);
  EXPECT_EQ(st.flag_i, 1);
  EXPECT_EQ(st.flag_c | st.flag_z | st.flag_n | st.flag_v | st.flag_d, 0);
  EXPECT_EQ(st.a | st.x | st.y | st.d | st.db | st.pb, 0);
  EXPECT_EQ(st.ram, g_ram);
  EXPECT_EQ(st.master_clock | st.cycles | st.clock_mark, 0u);
}

TEST_F(CpuStateBus, WramBanksAndLowMirrors) {
  cpu_write8(&st, 0x7F, 0x0000, 0xAB);
  EXPECT_EQ(g_ram[0x10000], 0xAB);
  cpu_write8(&st, 0x80, 0x1234, 0xCD);
  EXPECT_EQ(g_ram[0x1234], 0xCD);
  EXPECT_EQ(cpu_read8(&st, 0x3F, 0x1234), 0xCD);
  EXPECT_EQ(cpu_read8(&st, 0x7E, 0x1234), 0xCD);
  cpu_write16(&st, 0x7E, 0x4000, 0xBEEF);
  EXPECT_EQ(g_ram[0x4000], 0xEF);
  EXPECT_EQ(g_ram[0x4001], 0xBE);
  EXPECT_EQ(st.open_bus, 0xBE);
}

TEST_F(CpuStateBus, Read16WrapsWithinBank) {
  g_ram[0xFFFF] = 0x34;
  g_ram[0x0000] = 0x12;
  EXPECT_EQ(cpu_read16(&st, 0x7E, 0xFFFF), 0x1234);
  EXPECT_EQ(st.open_bus, 0x12);
}

TEST_F(CpuStateBus, Write16AtBankEndWrapsToOffsetZero) {
  cpu_write16(&st, 0x7F, 0xFFFF, 0x5678);
  EXPECT_EQ(g_ram[0x1FFFF], 0x78);
  EXPECT_EQ(g_ram[0x10000], 0x56);
}

TEST_F(CpuStateBus, Read16AtLowMirrorEndTakesHighByteFromRegisterSpace) {
  // $2000 is not a register: the high byte is the open bus, i.e. the low byte.
  g_ram[0x1FFF] = 0x5A;
  g_ram[0x0000] = 0x11;
  EXPECT_EQ(cpu_read16(&st, 0x00, 0x1FFF), 0x5A5A);
}

TEST_F(CpuStateBus, IoAccessesRaiseTheEstimates) {
  uint64_t main0 = g_main_cpu_cycles_estimate, apu0 = g_apu_pace_cycles_estimate;
  cpu_read8(&st, 0x00, 0x2100);
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 256u);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 0u);
  cpu_write8(&st, 0x00, 0x2140, 1);
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 512u);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 256u);
}

struct PaceCase {
  uint32_t addr;
  int width;
  uint8_t memsel;
  uint64_t clocks;
};

TEST_F(CpuStateBus, PacedAccessesChargeRegionSpeeds) {
  const PaceCase cases[] = {
      {0x004016, 1, 0, 12}, {0x000000, 1, 0, 8},  {0x002100, 1, 0, 6},  {0x004300, 1, 0, 6},
      {0x006000, 1, 0, 8},  {0x008000, 1, 1, 8},  {0x808000, 1, 0, 8},  {0x808000, 1, 1, 6},
      {0x7E0000, 1, 1, 8},  {0xC00000, 1, 1, 6},  {0xC00000, 1, 0, 8},  {0x80FFFF, 2, 1, 14},
      {0x0041FF, 2, 0, 18}, {0x7E1000, 2, 0, 16},
  };
  for (const PaceCase& c : cases) {
    g_memsel = c.memsel;
    st.master_clock = 1000;
    uint8_t bank = static_cast<uint8_t>(c.addr >> 16);
    uint16_t off = static_cast<uint16_t>(c.addr);
    if (c.width == 1)
      cpu_read8_paced(&st, bank, off);
    else
      cpu_read16_paced(&st, bank, off);
    EXPECT_EQ(st.master_clock - 1000, c.clocks) << std::hex << "addr $" << c.addr << " width " << c.width;
    st.master_clock = 1000;
    if (c.width == 1)
      cpu_write8_paced(&st, bank, off, 0);
    else
      cpu_write16_paced(&st, bank, off, 0);
    EXPECT_EQ(st.master_clock - 1000, c.clocks) << std::hex << "write $" << c.addr;
  }
}

struct HookCall {
  uint16_t addr;
  int index;
};
std::vector<HookCall> g_hook_calls;
void record_hook(uint16_t addr, uint32_t, int index) { g_hook_calls.push_back({addr, index}); }

TEST_F(CpuStateBus, StageWindowStoreHook) {
  g_hook_calls.clear();
  cpu_set_stage_window_store_hook(record_hook);
  cpu_write8(&st, 0x7E, 0x1E74, 1);
  ASSERT_EQ(g_hook_calls.size(), 1u);
  EXPECT_EQ(g_hook_calls[0].addr, 0x1E74);
  EXPECT_EQ(g_hook_calls[0].index, 2);
  g_hook_calls.clear();
  cpu_write16(&st, 0x7E, 0x1E74, 0x0102);
  ASSERT_EQ(g_hook_calls.size(), 1u);
  EXPECT_EQ(g_hook_calls[0].addr, 0x1E75);
  EXPECT_EQ(g_hook_calls[0].index, 0);
  g_hook_calls.clear();
  cpu_write8(&st, 0x7E, 0x1E71, 1);  // outside the byte window
  cpu_write8(&st, 0x7E, 0x1E7A, 1);
  EXPECT_TRUE(g_hook_calls.empty());
  cpu_set_stage_window_store_hook(nullptr);
}

}  // namespace
