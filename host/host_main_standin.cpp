// Stand-in for the host's APU lock until the desktop entry lands: before the
// host creates the mutex the lock does nothing.
#include "machine/snes_neighbours.h"

void RtlApuLock() {}
void RtlApuUnlock() {}
