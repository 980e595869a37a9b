/*
 * Keeps a 65816 register record whose status flags are separate 0 or 1 bytes, converts them to and
 * from the packed P byte, and checks a loaded snapshot aside before it replaces the record.
 */
#include "machine/cpu.h"

#include <cstdlib>
#include <cstring>

#include "common/state_stream.h"

Cpu* g_snes_cpu = nullptr;

Cpu* cpu_init() { return static_cast<Cpu*>(std::calloc(1, sizeof(Cpu))); }

void cpu_free(Cpu* cpu) {
  // Keeps the global from pointing at freed memory.
  if (g_snes_cpu == cpu) g_snes_cpu = nullptr;
  std::free(cpu);
}

void cpu_reset(Cpu* cpu) {
  if (!cpu) return;
  *cpu = Cpu{};
  // The 65816 starts in emulation mode, with its stack in page 1 and 8-bit registers.
  cpu->s = 0x0100;
  cpu->flag_i = cpu->flag_x = cpu->flag_m = cpu->flag_e = 1;
}

static bool cpu_block_valid(const Cpu& c) {
  const uint8_t flags[] = {c.flag_c, c.flag_z, c.flag_v, c.flag_n, c.flag_i,
                           c.flag_d, c.flag_x, c.flag_m, c.flag_e};
  for (uint8_t f : flags)
    if (f > 1) return false;
  return true;
}

void cpu_saveload(Cpu* cpu, StateStream* stream) {
  if (!cpu) return;
  Cpu block = *cpu;
  // Zeroed so that equal registers give equal snapshot bytes.
  block.reserved = 0;
  if (!RtlStateTransferBlock(stream, &block, sizeof block)) return;
  if (!RtlStateAccept(stream, cpu_block_valid(block))) return;
  *cpu = block;
}

uint8_t cpu_getFlags(const Cpu* cpu) {
  if (!cpu) return 0;
  return uint8_t(cpu->flag_c | cpu->flag_z << 1 | cpu->flag_i << 2 | cpu->flag_d << 3 |
                 cpu->flag_x << 4 | cpu->flag_m << 5 | cpu->flag_v << 6 | cpu->flag_n << 7);
}

void cpu_setFlags(Cpu* cpu, uint8_t p) {
  if (!cpu) return;
  cpu->flag_c = p & 1;
  cpu->flag_z = (p >> 1) & 1;
  cpu->flag_i = (p >> 2) & 1;
  cpu->flag_d = (p >> 3) & 1;
  cpu->flag_x = (p >> 4) & 1;
  cpu->flag_m = (p >> 5) & 1;
  cpu->flag_v = (p >> 6) & 1;
  cpu->flag_n = (p >> 7) & 1;
  // Emulation mode pins the stack to page 1 and both width flags to 1. Whenever X is set, the
  // index registers lose their high bytes: 0x1234 becomes 0x34.
  if (cpu->flag_e) {
    cpu->s = uint16_t((cpu->s & 0xFF) | 0x100);
    cpu->flag_x = cpu->flag_m = 1;
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  } else if (cpu->flag_x) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}
