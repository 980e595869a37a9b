// SnesInit of an executable that runs the game's ROM with no generated
// functions: every instruction runs on the interpreter floor. Only
// executables link it (its own library), like the setup build's.
#include "execution/generated_program.h"

Snes* SnesInit(const uint8_t* rom, size_t size) { return RtlCreateMachineFromRom(rom, size); }
