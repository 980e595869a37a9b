// The bus of generated code without a cartridge: WRAM and its mirrors, the
// I/O window's open bus, paced costs and the store hook.
#include "execution/cpu_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the CPU bus functions on chosen bank and offset pairs, first with WRAM alone, then with a
// hand-built cartridge. The first fixture zeroes the global g_ram, ties it to a fresh CpuState and
// judges each access by the bytes stored, the open bus, the clock or the cycle estimates. The
// second fixture also hangs its own Snes, Cart and save RAM on globals, which have to be cleared
// before those members die. The write log tests come last and run in processes of their own,
// because they are configured through environment variables.
class CpuStateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(&st, g_ram);
    // A global that the paced test changes; 0 is the setting under which $80:8000 costs 8 clocks
    // instead of 6.
    g_memsel = 0;
  }
  CpuState st;
};

// P $34 is M ($20), X ($10) and I ($04), the same three bits that the separate flag fields hold as
// 1. E is not a bit of P and is checked on its own.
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

// Bank $7F is the second 64 KiB of g_ram, so its offset 0 is index $10000. Offsets below $2000 in
// banks such as $3F and $80 reach the start of bank $7E. After a word access the open bus holds
// the high byte, the last one transferred.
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

// The high byte comes from $7E:0000. Had the address carried into $7F:0000 it would read
// g_ram[0x10000], which SetUp cleared, and the result would be $0034.
TEST_F(CpuStateBus, Read16WrapsWithinBank) {
  g_ram[0xFFFF] = 0x34;
  g_ram[0x0000] = 0x12;
  EXPECT_EQ(cpu_read16(&st, 0x7E, 0xFFFF), 0x1234);
  EXPECT_EQ(st.open_bus, 0x12);
}

// A carry out of bank $7F would store the high byte at index $20000, one past the end of WRAM.
TEST_F(CpuStateBus, Write16AtBankEndWrapsToOffsetZero) {
  cpu_write16(&st, 0x7F, 0xFFFF, 0x5678);
  EXPECT_EQ(g_ram[0x1FFFF], 0x78);
  EXPECT_EQ(g_ram[0x10000], 0x56);
}

TEST_F(CpuStateBus, Read16AtLowMirrorEndTakesHighByteFromRegisterSpace) {
  // $2000 is not a register: the high byte is the open bus, i.e. the low byte.
  g_ram[0x1FFF] = 0x5A;
  // A decoy: if the read wrapped inside the mirror to $0000, the result would be $115A.
  g_ram[0x0000] = 0x11;
  EXPECT_EQ(cpu_read16(&st, 0x00, 0x1FFF), 0x5A5A);
}

// Both estimates are running globals, so only differences are compared. An access to $2100 adds
// 256 to the main estimate alone, while one to the APU port $2140 adds 256 to both.
TEST_F(CpuStateBus, IoAccessesRaiseTheEstimates) {
  uint64_t main0 = g_main_cpu_cycles_estimate, apu0 = g_apu_pace_cycles_estimate;
  cpu_read8(&st, 0x00, 0x2100);
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 256u);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 0u);
  cpu_write8(&st, 0x00, 0x2140, 1);
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 512u);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 256u);
}

// One access and its expected total cost; width is 1 for a byte, 2 for a word, and clocks covers
// the whole word.
struct PaceCase {
  uint32_t addr;
  int width;
  uint8_t memsel;
  uint64_t clocks;
};

// A word is charged byte by byte, each at the speed of its own region. $00:41FF costs 12 and $4200
// costs 6, giving 18; $80:FFFF with memsel 1 costs 6 and the byte after it 8, giving 14.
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
    // The clock goes back to the same base so that the write is measured apart from the read; both
    // must cost the same.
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
// The hook is a plain function with no context argument, so its calls are collected in a global
// that the test clears between steps.
std::vector<HookCall> g_hook_calls;
void record_hook(uint16_t addr, uint32_t, int index) { g_hook_calls.push_back({addr, index}); }

// Index 2 for $1E74 fits a byte window starting at $1E72. A word store is reported once, at the
// address of its high byte and with an index of its own: $1E74 gives $1E75 and index 0.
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
  // The hook outlives the fixture, so it is removed here or the stores of later tests would still
  // reach it.
  cpu_set_stage_window_store_hook(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// With a cartridge: save RAM windows and the LoROM open-bus hole.

#include "machine/cart.h"
#include "machine/snes.h"

namespace {

// The cartridge has a type and no ROM image, so tests here keep to WRAM, save RAM, registers and
// unmapped addresses. Each test sets cart.type before it relies on a mapping.
class CpuStateCart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_ram, 0, sizeof(g_ram));
    cpu_state_init(&st, g_ram);
    snes.cart = &cart;
    g_snes = &snes;
    std::memset(sram, 0, sizeof(sram));
    g_sram = sram;
    g_sram_size = sizeof(sram);
  }
  void TearDown() override {
    g_snes = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  CpuState st;
  Snes snes{};
  Cart cart{};
  uint8_t sram[0x2000];
};

// cpu_sram_offset gives an index into g_sram, or -1 when the address is not save RAM. Bank $F0
// mirrors $70, yet $FE is refused like $7E, and so is the upper half of a bank.
TEST_F(CpuStateCart, LoRomSaveRamWindow) {
  cart.type = kCartLoRom;
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), 0);
  EXPECT_EQ(cpu_sram_offset(0x71, 0x0001), 1);  // (1 << 15 | 1) & $1FFF
  EXPECT_EQ(cpu_sram_offset(0xF0, 0x1FFF), 0x1FFF);
  EXPECT_EQ(cpu_sram_offset(0x70, 0x8000), -1);
  EXPECT_EQ(cpu_sram_offset(0x7E, 0x0000), -1);
  EXPECT_EQ(cpu_sram_offset(0xFE, 0x0000), -1);
  cpu_write8(&st, 0xF0, 0x0000, 0x5A);
  EXPECT_EQ(sram[0], 0x5A);
  EXPECT_EQ(cpu_read8(&st, 0x70, 0x0000), 0x5A);
  cpu_write16(&st, 0x70, 0x0010, 0x1234);
  EXPECT_EQ(sram[0x10], 0x34);
  EXPECT_EQ(sram[0x11], 0x12);
  EXPECT_EQ(cpu_read16(&st, 0x70, 0x0010), 0x1234);
  // Without save RAM even an address inside the window gives -1.
  g_sram = nullptr;
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);
}

// The window depends on cart.type alone: the HiROM and DSP boards answer at $6000 in bank $20,
// while the SA-1 type gets -1 for an address the LoROM board accepts.
TEST_F(CpuStateCart, HiRomAndDspSaveRamWindows) {
  cart.type = kCartHiRom;
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6000), 0);
  EXPECT_EQ(cpu_sram_offset(0x21, 0x6005), 5);  // (1 << 13 | 5) & $1FFF
  EXPECT_EQ(cpu_sram_offset(0x40, 0x6000), -1);
  EXPECT_EQ(cpu_sram_offset(0x20, 0x8000), -1);
  cart.type = kCartDspLoRom;
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6123), 0x0123);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x6123), -1);
  cart.type = kCartSa1;
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);
}

TEST_F(CpuStateCart, LoRomUnmappedHoleReadsTheOpenBus) {
  cart.type = kCartLoRom;
  g_ram[0x0123] = 0x77;
  // Puts $77 on the bus, which the unmapped read below has to return.
  cpu_read8(&st, 0x00, 0x0123);
  EXPECT_EQ(cpu_read8(&st, 0x00, 0x6000), 0x77);
  EXPECT_EQ(st.open_bus, 0x77);
  cpu_write8(&st, 0x00, 0x6000, 0x99);  // dropped
  EXPECT_EQ(cpu_read8(&st, 0x00, 0x6000), 0x99);  // the write left its byte on the bus
}

// The address is recorded as bank << 16 | offset even when WRAM or a PPU register answers and the
// cartridge does not.
TEST_F(CpuStateCart, BusNotesEveryAddressInTheCartridge) {
  cart.type = kCartLoRom;
  cpu_read8(&st, 0x7E, 0x1234);
  EXPECT_EQ(cart.cpu_bus_addr, 0x7E1234u);
  cpu_write8(&st, 0x00, 0x2100, 0);
  EXPECT_EQ(cart.cpu_bus_addr, 0x002100u);
}

// IndirPtrDB takes a 16-bit pointer from the direct page, puts it in the bank of g_snes_cpu's DB
// and adds the index: $3000 + 5 in bank $7E is g_ram + $3005. The global CPU pointer is swapped
// for a local core and restored at the end.
TEST_F(CpuStateCart, IndirectPointerAndNativeMode) {
  Cpu core{};
  Cpu* saved = g_snes_cpu;
  g_snes_cpu = &core;
  core.db = 0x7E;
  core.flag_e = 1;
  core.s = 0x01AB;
  core.flag_m = core.flag_x = 1;
  core.flag_d = 1;
  g_ram[0x0040] = 0x00;
  g_ram[0x0041] = 0x30;
  EXPECT_EQ(IndirPtrDB(0x0040, 0x0005), g_ram + 0x3005);
  core.db = 0x00;
  g_ram[0x0041] = 0x10;
  EXPECT_EQ(IndirPtrDB(0x0040, 0x0005), g_ram + 0x1005);
  core.db = 0x7F;
  g_ram[0x0041] = 0xFF;
  g_ram[0x0040] = 0xFF;
  EXPECT_EQ(IndirPtrDB(0x0040, 0x0001), g_ram);  // $7F:FFFF + 1 carries into $80:0000, a low mirror
  SnesEnterNativeMode();
  EXPECT_EQ(core.flag_e, 0);
  EXPECT_EQ(core.s, 0x01FF);
  EXPECT_EQ(core.d, 0);
  EXPECT_EQ(core.flag_i, 1);
  EXPECT_EQ(core.flag_d | core.flag_x | core.flag_m, 0);
  g_snes_cpu = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// The address write log and its halt.

#include "execution/common_cpu_infra.h"
#include "tests/support/test_support.h"

extern int32_t snes_frame_counter;

namespace {

// The range is compared with the offset inside the bank, so $7F:0180, index $10180, is logged
// although the range is 100:1ff. A word store makes one w2 line, and with the function stack empty
// the name is logged as ?.
TEST(CpuStateWriteLog, AddressRangeLogAndDirectStores) {
  ardenfall_test::in_fresh_process([&] {
    ardenfall_test::TempDir dir;
    std::string path = dir.file("addr.txt");
    std::string spec = "100:1ff:" + path;
    setenv("ZOVOROROVU_WLOG_ADDR", spec.c_str(), 1);
    std::memset(g_ram, 0, sizeof(g_ram));
    CpuState st;
    cpu_state_init(&st, g_ram);
    snes_frame_counter = 42;
    g_cpu.s = 0x1FF0;
    g_cpu.frame_kind = 2;
    WatchdogFrameStart();
    VantraStackPush("store_fn");
    cpu_write8(&st, 0x7E, 0x0150, 0xAB);
    cpu_write8(&st, 0x7E, 0x0250, 0xCD);  // outside the range
    cpu_write16(&st, 0x00, 0x01FE, 0x1234);
    VantraStackPop();
    wlog_addr_note_direct(0x10180, 0x77, "dma");
    std::string text = ardenfall_test::read_text(path);
    EXPECT_EQ(text,
              "f42     7E:0150=AB w1 store_fn\n"
              "f42     00:01FE=1234 w2 store_fn\n"
              "f42     7F:0180=77 w1 ? via=dma\n");
  });
}

// The halt setting reads as offset:minimum in hex. The first two stores each miss one condition;
// the word $8000 at $014F puts its high byte $80 on $0150 and meets both, so the child process
// exits.
TEST(CpuStateWriteLogDeathTest, HaltStopsTheProcessWithStatus42) {
  EXPECT_EXIT(
      {
        setenv("ZOVOROROVU_WLOG_ADDR", "100:1ff:/dev/null", 1);
        setenv("ZOVOROROVU_WLOG_ADDR_HALT", "150:80", 1);
        CpuState st;
        cpu_state_init(&st, g_ram);
        cpu_write8(&st, 0x7E, 0x0150, 0x7F);  // below the minimum
        cpu_write8(&st, 0x7E, 0x0151, 0x90);  // another offset
        cpu_write16(&st, 0x7E, 0x014F, 0x8000);  // high byte lands on $0150
      },
      testing::ExitedWithCode(42), "\\[wlog_addr\\] HALT: write of 80 to g_ram\\[0150\\] at frame=0 func=\\? IPC=000000");
}

}  // namespace
