// Stand-in for the APU until its module lands: the machine has no APU (a null
// record), so every caller skips it.
#include "machine/snes_neighbours.h"

Apu* apu_init() { return nullptr; }
void apu_free(Apu*) {}
void apu_reset(Apu*) {}
void apu_saveload(Apu*, StateStream*) {}
void apu_runCycles(Apu*, int) {}
