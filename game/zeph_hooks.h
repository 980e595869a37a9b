// Touch points in the game's own 65816 code: pre-opcode hooks the
// interpreter floor runs before given program addresses, patches of the ROM
// image that redirect or neutralise game routines, and a direct call of a
// game routine in bank $8C.
#pragma once

#include <cstdint>

#include "execution/cpu_state.h"

struct Apu;

// The enhanced ring-menu opening: a 19-step spiral in place of the game's
// own loop between $8E:B10C and $8E:B128.
void ZephRingHookStart(CpuState* cpu, uint32_t pc24);       // $8E:B0DC
void ZephRingHookLoopTop(CpuState* cpu, uint32_t pc24);     // $8E:B10C
void ZephRingHookLoopEnd(CpuState* cpu, uint32_t pc24);     // $8E:B128
void ZephRingHookFinalSettle(CpuState* cpu, uint32_t pc24); // $8E:B178
// True while the ring menu is opening (sprite matching widens its windows).
bool ZephRingOpening();
extern const uint8_t kAngleOffsets[19];
extern const uint8_t kRadii[19];

// Double experience: the reward is added once more before the game adds it.
void ZephExpHookBoy(CpuState* cpu, uint32_t pc24);  // $8F:8292
void ZephExpHookDog(CpuState* cpu, uint32_t pc24);  // $8F:82D4

// Registers the six hooks above with the interpreter floor.
void ZephRegisterGameCodeHooks();

// Patches (lock) or restores the game's bytes that change the song when a
// room changes, so that a jukebox song keeps playing.
void ZephApplyJukeboxRomPatches(bool lock);
// Matches the toaster dog's sound to the sound driver's state in APU RAM.
void SyncToasterDogSfx(uint8_t* rom, uint32_t rom_size, Apu* apu);

// Calls the game routine at `pc` (bank $8C) with A = a, Y = y, 16-bit
// registers, direct page 0 and data bank $8C on the interpreter floor, until
// its long return lands at $8C:8001.
void RunBank8CCall(uint32_t pc, uint16_t a, uint16_t y);

// Forgets the ring animation (tests).
void ZephHooksReset();
