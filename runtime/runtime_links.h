// What the runtime asks of the floors above it: the host's try-lock of the
// APU lock (the lock itself is the machine's apu_lock/apu_unlock) and its
// report breadcrumbs, the mods' frame tick, APU-port filter and voices. Each
// floor fills its entries once at start-up (when its code is in the program).
// Entries are never null, so a call is one indirect call; until they are
// filled they answer as a runtime alone: the try-lock fails, no breadcrumb,
// no mod.
#pragma once

#include <cstdint>

struct RuntimeLinks {
  // Host: takes the APU lock when it is free, 1 when taken.
  int (*apu_try_lock)();
  // Host: a line of the post-mortem report's breadcrumbs.
  void (*breadcrumb)(const char* text);
  // Mods: once a frame, after the game's frame hook.
  void (*mods_frame_tick)();
  // Mods: nonzero when an enabled mod swallows a CPU write to an APU port.
  int (*mods_filter_apu_write)(uint16_t address, uint8_t value);
  // Mods: their sound effects, stopped, asked for, and mixed into a block.
  void (*mods_audio_stop_all)();
  bool (*mods_audio_voices_playing)();
  void (*mods_audio_mix)(int16_t* block, int frames, int rate_hz, int channels);
};
extern RuntimeLinks g_runtime_links;
// Writes the names of the entries still answering as a runtime alone into
// names[count..capacity) and returns count plus how many there are.
int RuntimeLinksUnfilled(const char** names, int capacity, int count);
