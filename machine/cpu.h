// The machine's core 65816 register record. Reset, saved and loaded with the
// machine; generated code runs on CpuState instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

struct Cpu {
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;
  uint8_t reserved;
};

// The record is its own 24-byte snapshot block (little-endian host).
constexpr uint32_t kCpuStateBytes = 24;
static_assert(sizeof(Cpu) == kCpuStateBytes);
static_assert(offsetof(Cpu, pb) == 12 && offsetof(Cpu, flag_c) == 14 && offsetof(Cpu, reserved) == 23);

Cpu* cpu_init();
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu);
void cpu_saveload(Cpu* cpu, StateStream* stream);
uint8_t cpu_getFlags(const Cpu* cpu);
void cpu_setFlags(Cpu* cpu, uint8_t p);

extern Cpu* g_snes_cpu;
