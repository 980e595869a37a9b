// The SA-1 CPU's most common reads, inline so that its interpreter takes
// them without a call: ROM through the memory controller and I-RAM. Every
// other address goes through sa1_bus_read. Private to the machine's files.
#pragma once

#include <cstdint>

#include "machine/sa1.h"

inline uint32_t sa1_reduce(uint32_t address, uint32_t size) {
  return (size & (size - 1)) == 0 ? address & (size - 1) : address % size;
}

inline bool sa1_rom_area(uint32_t bank, uint32_t address) {
  return (!(bank & 0x40) && (address & 0x8000)) || bank >= 0xC0;
}

// The ROM offset of $8000-$FFFF in banks $00-$3F/$80-$BF (vectors aside).
inline uint32_t sa1_lorom_offset(const Sa1Registers& r, uint32_t bank, uint32_t address) {
  uint32_t linear = (bank >= 0x80 ? 0x200000u : 0u) | (bank & 0x7F) << 15 | (address & 0x7FFF);
  uint32_t region = linear >> 20;
  return r.mmc_follow[region] ? uint32_t(r.mmc_bank[region]) << 20 | (linear & 0xFFFFF) : linear;
}

// The ROM offset of banks $C0-$FF.
inline uint32_t sa1_hirom_offset(const Sa1Registers& r, uint32_t bank, uint32_t address) {
  uint32_t local = (bank - 0xC0) << 16 | address;
  return uint32_t(r.mmc_bank[local >> 20]) << 20 | (local & 0xFFFFF);
}

// A ROM access by the SA-1 waits while the S-CPU is on the ROM too.
inline void sa1_rom_conflict(Sa1* s) {
  uint32_t b = s->cpu_bus_address >> 16;
  if (sa1_rom_area(b, s->cpu_bus_address & 0xFFFF)) ++s->stall_cycles;
}

// Plain writes from either CPU and DMA writes go through when SBWE or CBWE
// is set or the address lies above the protected area.
inline bool sa1_bwram_writable(const Sa1* s, uint32_t address) {
  const Sa1Registers& r = s->regs;
  return r.sbwe || r.cbwe || (address & 0x3FFFF) >= (256u << r.bwpa);
}

inline bool sa1_iram_address(uint32_t a) { return a < 0x0800 || (a >= 0x3000 && a < 0x3800); }

// sa1_bus_read with its common cases inline.
inline uint8_t sa1_bus_read_inline(void* user, uint32_t address) {
  Sa1* s = static_cast<Sa1*>(user);
  uint32_t bank = (address >> 16) & 0xFF, a = address & 0xFFFF;
  uint8_t v;
  if (!(bank & 0x40)) {
    // Bank $00's top holds the vectors, which the general path serves.
    if (a >= 0x8000 && (a < 0xFFE0 || (bank & 0x7F) != 0) && s->rom_size) {
      sa1_rom_conflict(s);
      v = s->rom[sa1_reduce(sa1_lorom_offset(s->regs, bank, a), s->rom_size)];
    } else if (sa1_iram_address(a)) {
      v = s->iram[a & 0x7FF];
    } else {
      return sa1_bus_read(user, address);
    }
  } else if (bank < 0x60 && s->bwram_size) {
    ++s->stall_cycles;
    v = s->bwram[sa1_reduce((bank - 0x40) << 16 | a, s->bwram_size)];
  } else {
    return sa1_bus_read(user, address);
  }
  s->open_bus = v;
  return v;
}

// sa1_bus_write with I-RAM and BW-RAM in banks $40-$5F inline.
inline void sa1_bus_write_inline(void* user, uint32_t address, uint8_t value) {
  Sa1* s = static_cast<Sa1*>(user);
  uint32_t bank = (address >> 16) & 0xFF, a = address & 0xFFFF;
  if (!(bank & 0x40) && sa1_iram_address(a)) {
    s->open_bus = value;
    if (s->regs.ciwp >> ((a >> 8) & 7) & 1) s->iram[a & 0x7FF] = value;
  } else if ((bank & 0xE0) == 0x40) {
    s->open_bus = value;
    ++s->stall_cycles;
    uint32_t e = (bank - 0x40) << 16 | a;
    if (s->bwram_size && sa1_bwram_writable(s, e)) s->bwram[sa1_reduce(e, s->bwram_size)] = value;
  } else {
    sa1_bus_write(user, address, value);
  }
}
