// A machine with its own work RAM for the machine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "common/state_stream.h"

struct MachineFixture : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSnesWramBytes);
  Snes* snes = nullptr;

  void SetUp() override {
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    // The joypads are process-wide and a reset keeps the taps: a fresh
    // machine has none attached.
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    snes_reset(snes, true);
    snes_set_rdnmi_beam_enabled(true);
    snes_set_raster_irq_beam_enabled(true);
  }
  void TearDown() override { snes_free(snes); }

  // Whole machine through a memory stream at the newest layout.
  std::vector<uint8_t> save() {
    snes_saveload_set_version(0);
    StateStream m = StateStreamMemorySave(nullptr, 0);
    snes_saveload(snes, &m);
    std::vector<uint8_t> out(m.mem.position);
    StateStream s = StateStreamMemorySave(out.data(), out.size());
    snes_saveload(snes, &s);
    EXPECT_FALSE(s.mem.failed);
    return out;
  }
  bool load(const std::vector<uint8_t>& bytes, size_t length) {
    StateStream s = StateStreamMemoryLoad(bytes.data(), length);
    snes_saveload(snes, &s);
    return !s.mem.failed && s.mem.position == length;
  }
  bool load(const std::vector<uint8_t>& bytes) { return load(bytes, bytes.size()); }

  void poke(uint32_t addr, uint8_t v) { snes_write(snes, addr, v); }
  uint8_t peek(uint32_t addr) { return snes_read(snes, addr); }
};
