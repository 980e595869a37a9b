// Stand-ins for the register I/O glue and the APU pacing until they land.
#include <cstdint>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "host/host_neighbours.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"

void snes_mod_audio_stop_all();

uint8_t g_zovororovu_last_hdmaen = 0;

// The pacing reset: frame counter, timeline and frame clock back to zero.
void rtl_reset_host_pacing() {
  snes_frame_counter = 0;
  g_apu_frame_start_master = g_cpu.master_clock;
  g_apu_frame_time_valid = 0;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_frame_clock = {};
  snes_mod_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_clock);
}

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

// Phase timing of the frame-end APU sync is not kept.
void rtl_apu_perf_note(uint64_t) {}
// Guest scopes are not available, so no thread needs marking.
void rtl_mark_guest_main_thread() {}
