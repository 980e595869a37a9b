// Stand-in for the runtime library's frame counter and last HDMAEN value
// until the runtime's own module defines them.
#include <cstdint>

#include "host/host_neighbours.h"
#include "machine/snes.h"

int32_t snes_frame_counter = 0;
uint8_t g_zovororovu_last_hdmaen = 0;

// Fast-CPU acceleration is off and no guest scope is ever active.
bool snes_fast_cpu_should_accelerate() { return false; }
bool RtlGuestScopeActive() { return false; }
void RtlGuestScopeCheckpoint() {}

// No game bounds extra snapshot state until rollback snapshots land.
void RtlSetStateExtraBound(size_t (*)()) {}

// APU pacing: port writes and syncs reach no APU; the fast-CPU hold-off is
// never armed.
void RtlApuWrite(uint16_t, uint8_t) {}
void rtl_sync_apu_to_cpu_locked() { snes_catchupApu(g_snes); }
uint8_t rtl_apu_port_observers_read(uint16_t, uint8_t value) { return value; }
void snes_fast_cpu_note_apu_io() {}
void snes_fast_cpu_reset_apu_holdoff() {}
