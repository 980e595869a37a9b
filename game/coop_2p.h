// Co-op two-player input: the second controller's auto-read state copied
// into the game's pad words in its NMI handler, and Start on that controller
// switching the control mode.
#pragma once

#include <cstdint>

#include "execution/cpu_state.h"

// Registers both hooks; 1 when both are registered (or already were).
int ZephCoop2pInit();
void HookCoopNmiJoypad(CpuState* cpu, uint32_t pc24);    // $80:867A
void HookCoopEntityInput(CpuState* cpu, uint32_t pc24);  // $CC:8B2E
