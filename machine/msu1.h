// MSU-1: a large read-only data file and streamed 44.1 kHz stereo tracks,
// registers $2000-$2007 of the main CPU's bus. Switched on by
// ZOVOROROVU_MSU1 (a base path, a pack folder, or "1"/"on"/"auto"/"true" to
// take the base from the ROM path). One per process.
#pragma once

#include <cstddef>
#include <cstdint>

// Playback record for snapshots and rollback (32 bytes, little-endian).
struct Msu1Playback {
  uint8_t bytes[32];
};
static_assert(sizeof(Msu1Playback) == 32);

typedef bool (*Msu1TrackResolver)(void* context, const char* basePath, unsigned track, char* out,
                                   size_t outSize);

// Reads ZOVOROROVU_MSU1 afresh; returns 1 when that enables the MSU-1, else 0.
int msu1_init();
void msu1_set_rom_path(const char* path);
bool msu1_enabled();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track into `count` interleaved stereo frames at the host's
// output rate. The caller holds the APU lock.
void msu1_mix(int16_t* out, int count);
void msu1_set_track_resolver(Msu1TrackResolver resolve, void* context);
void msu1_capture_playback(Msu1Playback* record);
bool msu1_playback_state_valid(const Msu1Playback* record);
bool msu1_restore_playback(const Msu1Playback* record);
bool msu1_seek_playback(uint64_t frames);
