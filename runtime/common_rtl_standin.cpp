// Stand-ins for the fast-CPU policy and the game's extra snapshot bound until
// they land.
#include <cstddef>

#include "host/host_neighbours.h"

// Fast-CPU acceleration is off and its APU hold-off is never armed.
bool snes_fast_cpu_should_accelerate() { return false; }
void snes_fast_cpu_note_apu_io() {}
void snes_fast_cpu_reset_apu_holdoff() {}

// No game bounds extra snapshot state until rollback snapshots land.
void RtlSetStateExtraBound(size_t (*)()) {}
