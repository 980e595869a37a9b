// The SPC700, the APU's 8-bit processor. It executes one instruction per call
// on behalf of the APU step, which decides when an instruction runs and counts
// down its cycles; all memory traffic goes through the APU's view of memory.
#pragma once

#include <cstdint>

struct Apu;
struct StateStream;

struct Spc {
  Apu* apu;  // memory access goes through it
  uint8_t a, x, y, sp;
  uint16_t pc;
  bool c, z, v, n, i, h, p, b;  // carry, zero, overflow, negative, interrupt, half carry, direct page, break
  bool stopped;                 // SLEEP or STOP; cleared by reset or a loaded snapshot
  uint8_t opcodeCycles;         // cycles of the instruction being executed
};

inline constexpr uint32_t kSpcSnapshotBytes = 15;

// Base cycle counts of the 256 opcodes.
extern const uint32_t kSpcCycles[256];

Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
void spc_reset(Spc* spc);
int spc_runOpcode(Spc* spc);
void spc_doOpcode(Spc* spc, uint8_t opcode);
void spc_adcm(Spc* spc, uint16_t dst, uint16_t src);
void spc_sbcm(Spc* spc, uint16_t dst, uint16_t src);
void spc_saveload(Spc* spc, StateStream* stream);

// The status byte in N V P B H I Z C order, and back.
uint8_t spc_getPsw(const Spc* spc);
void spc_setPsw(Spc* spc, uint8_t psw);

// Snapshot block helpers shared with the APU's all-or-nothing load.
void spc_pack(const Spc* spc, uint8_t out[kSpcSnapshotBytes]);
bool spc_block_valid(const uint8_t block[kSpcSnapshotBytes]);
void spc_unpack(Spc* spc, const uint8_t block[kSpcSnapshotBytes]);
