// A machine running one of our guest programs on the interpreter floor:
// the ROM loaded, the machine reset, g_cpu in native mode with 8-bit
// registers, the frame timing off, no generated code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "execution/program_module.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"
#include "tests/support/test_support.h"

struct FloorMachine : ::testing::Test {
  Snes* snes = nullptr;
  std::vector<uint8_t> image;
  CpuState* cpu = &g_cpu;

  void TearDown() override {
    if (snes) snes_free(snes);
    snes = nullptr;
  }

  void load(const std::string& rom_name) {
    std::vector<uint8_t> bytes = ardenfall_test::read_file(ardenfall_test::test_rom(rom_name));
    ASSERT_FALSE(bytes.empty()) << rom_name;
    load_image(std::move(bytes));
  }

  // The same with an image the test has built or edited.
  void load_image(std::vector<uint8_t> bytes) {
    image = std::move(bytes);
    std::memset(g_ram, 0, sizeof(g_ram));
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    ASSERT_TRUE(snes_loadRom(snes, image.data(), image.size()));
    snes_reset(snes, true);
    snes_set_rdnmi_beam_enabled(true);
    snes_set_raster_irq_beam_enabled(true);
    cpu_state_init(cpu, g_ram);
    cpu->flag_e = 0;
    cpu->s = 0x01F0;
    cpu_select_interpreted_program();
    snes_refresh_state_set(0, 0);
    g_memsel = 0;
  }

  // The entry points listed at $00:8000 (floor_basic).
  uint32_t entry(int index) {
    uint16_t lo = cpu_read8(cpu, 0x00, static_cast<uint16_t>(0x8000 + 2 * index));
    uint16_t hi = cpu_read8(cpu, 0x00, static_cast<uint16_t>(0x8001 + 2 * index));
    return static_cast<uint32_t>(lo | hi << 8);
  }

  void push8(uint8_t v) {
    g_ram[cpu->s] = v;
    cpu->s = static_cast<uint16_t>(cpu->s - 1);
  }

  // Runs a routine as if called by JSR from $00:FFF0; the run ends at its RTS.
  int32_t call(uint32_t pc24) {
    push8(0xFF);
    push8(0xEF);
    return interp_bridge_run(cpu, pc24);
  }

  // The native interrupt entry of the frame drivers: P, the resume PC's
  // bank, high and low bytes pushed; I set, D clear; the handler run on the
  // floor until its RTI.
  int32_t take_interrupt(uint16_t vector, uint32_t resume_pc) {
    uint8_t p = static_cast<uint8_t>(cpu->flag_n << 7 | cpu->flag_v << 6 | cpu->flag_m << 5 | cpu->flag_x << 4 |
                                     cpu->flag_d << 3 | cpu->flag_i << 2 | cpu->flag_z << 1 | cpu->flag_c);
    if (!cpu->flag_e) cpu_write8(cpu, 0, cpu->s--, static_cast<uint8_t>(resume_pc >> 16));
    cpu_write8(cpu, 0, cpu->s--, static_cast<uint8_t>(resume_pc >> 8));
    cpu_write8(cpu, 0, cpu->s--, static_cast<uint8_t>(resume_pc));
    cpu_write8(cpu, 0, cpu->s--, p);
    cpu->flag_i = 1;
    cpu->flag_d = 0;
    cpu->p = static_cast<uint8_t>((p | 0x04) & ~0x08);
    uint16_t handler = static_cast<uint16_t>(snes_read(snes, vector) | snes_read(snes, vector + 1) << 8);
    return interp_bridge_run_interrupt(cpu, handler);
  }

  void set_p8() {
    cpu->flag_m = 1;
    cpu->flag_x = 1;
  }
};
