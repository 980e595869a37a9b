// Stand-in for the runtime library's frame counter and last HDMAEN value
// until the runtime's own module defines them.
#include <cstdint>

#include "host/host_neighbours.h"

int32_t snes_frame_counter = 0;
uint8_t g_zovororovu_last_hdmaen = 0;

// Fast-CPU acceleration is off and no guest scope is ever active.
bool snes_fast_cpu_should_accelerate() { return false; }
bool RtlGuestScopeActive() { return false; }
void RtlGuestScopeCheckpoint() {}

// No game bounds extra snapshot state until rollback snapshots land.
void RtlSetStateExtraBound(size_t (*)()) {}
