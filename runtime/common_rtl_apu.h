// APU pacing: CPU-to-APU port writes stamped on the frame timeline or applied
// after a catch-up, syncs of the APU to the CPU's present, and the observers
// that may watch, rewrite or swallow port traffic.
#pragma once

#include <cstdint>

#include "runtime/common_rtl.h"

extern uint64_t g_apu_last_sync_cycles;  // pace counter at the last catch-up (master clock: g_apu_last_sync_master)

void RtlApuWrite(uint16_t port_address, uint8_t value);
void rtl_accumulate_apu_catchup();
void rtl_sync_apu_to_cpu_locked();
// The APU guest time (SPC cycles) of a master clock on the frame timeline.
uint64_t rtl_apu_guest_time(uint64_t master);

typedef int (*RtlApuPortObserver)(uint16_t port_address, uint8_t value);      // nonzero swallows
typedef int (*RtlApuPortReadObserver)(uint16_t port_address, uint8_t* value);  // nonzero stops the chain
bool RtlAddApuPortObserver(RtlApuPortObserver fn);
bool RtlRemoveApuPortObserver(RtlApuPortObserver fn);
bool RtlAddApuPortReadObserver(RtlApuPortReadObserver fn);
bool RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn);
uint8_t rtl_apu_port_observers_read(uint16_t port_address, uint8_t value);
bool rtl_apu_port_observers_filter(uint16_t port_address, uint8_t value);

void rtl_apu_snapshot_pacing(uint64_t* start_master_out, uint8_t* valid_out);
void rtl_apu_restore_pacing(uint64_t start_master, uint8_t valid);
void rtl_apu_perf_snapshot(uint64_t* ns_out, uint64_t* calls_out);
void RtlNetplayAudioReset();

// The millisecond clock of the wall-clock charge: the audio statistics clock
// unless one is installed (tests). Null restores it.
typedef int64_t (*RtlApuWallClock)();
void RtlApuSetWallClock(RtlApuWallClock fn);
