// The SPC700's bus over an Apu, inlined for the instruction core. Private to
// the APU's own files.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/apu.h"
#include "machine/spc.h"

// The I/O page $00F0-$00FF.
uint8_t apu_ioRead(Apu* apu, uint16_t address);
void apu_ioWrite(Apu* apu, uint16_t address, uint8_t value);

struct ApuBus {
  Apu* apu;
  [[gnu::always_inline]] uint8_t read(uint16_t a) {
    if ((a & 0xFFF0) == 0x00F0) return apu_ioRead(apu, a);
    if (a >= 0xFFC0 && apu->bootRomMapped) return kApuBootRom[a - 0xFFC0];
    return apu->audioRam[a];
  }
  [[gnu::always_inline]] void write(uint16_t a, uint8_t v) {
    apu->audioRam[a] = v;
    if ((a & 0xFFF0) == 0x00F0) apu_ioWrite(apu, a, v);
  }
  // Only the I/O page has read side effects.
  [[gnu::always_inline]] void dummyRead(uint16_t a) {
    if ((a & 0xFFF0) == 0x00F0) apu_ioRead(apu, a);
  }
};

// The instruction trace's switch (-1 not read yet, 0 off, 1 on), owned by spc.cpp.
extern std::atomic<int> g_spc_trace_state;
