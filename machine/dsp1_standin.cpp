// Stand-in for the DSP-1 until its module lands: it cannot be created, so a
// DSP board is refused; every call on a null record does nothing.
#include "machine/snes_neighbours.h"

Dsp1* dsp1_create() { return nullptr; }
void dsp1_destroy(Dsp1*) {}
void dsp1_reset(Dsp1*) {}
bool dsp1_load_firmware(Dsp1*, const char*) { return false; }
void dsp1_sync(Dsp1*, uint64_t) {}
uint8_t dsp1_read(Dsp1*, int) { return 0; }
void dsp1_write(Dsp1*, int, uint8_t) {}
void dsp1_saveload(Dsp1*, StateStream*) {}
