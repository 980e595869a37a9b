// Stand-in for the system record's globals until the machine module defines
// them: no machine, so the PPU reads the beam as line 0, H 0 and the bus of
// generated code sees no cartridge.
#include "machine/cpu.h"
#include "machine/snes.h"

Snes* g_snes = nullptr;
Cpu* g_snes_cpu = nullptr;
