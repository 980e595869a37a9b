// Stand-in for the system record's global until the machine module defines
// it: no machine, so the PPU reads the beam as line 0, H 0.
#include "machine/snes.h"

Snes* g_snes = nullptr;
