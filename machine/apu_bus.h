// The SPC700's bus over an Apu, inlined for the instruction core. Private to
// the APU's own files.
#pragma once

#include <cstdint>

#include "machine/apu.h"

// The I/O page $00F0-$00FF.
uint8_t apu_ioRead(Apu* apu, uint16_t address);
void apu_ioWrite(Apu* apu, uint16_t address, uint8_t value);

struct ApuBus {
  Apu* apu;
  uint8_t read(uint16_t a) {
    if ((a & 0xFFF0) == 0x00F0) return apu_ioRead(apu, a);
    if (a >= 0xFFC0 && apu->bootRomMapped) return kApuBootRom[a - 0xFFC0];
    return apu->audioRam[a];
  }
  void write(uint16_t a, uint8_t v) {
    apu->audioRam[a] = v;
    if ((a & 0xFFF0) == 0x00F0) apu_ioWrite(apu, a, v);
  }
  // Only the I/O page has read side effects.
  void dummyRead(uint16_t a) {
    if ((a & 0xFFF0) == 0x00F0) apu_ioRead(apu, a);
  }
};
