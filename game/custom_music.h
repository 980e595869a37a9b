// Custom soundtracks as the rest of the game layer uses them: the pack list,
// the per-frame sync with the game's music, the jukebox's notice and the
// song titles.
#pragma once

#include <cstdint>

// 0 none (the game's own music), 1 MP3, 2 PCM, 3 WAV, 4 OGG, 5 FLAC.
using CustomMusicFormat = int32_t;

// Reads the soundtrack settings and scans the packs; safe to call again.
void ZephCustomMusicInit();
// Rescans the packs; the active pack's track count.
int ZephCustomMusicRescan();
int ZephCustomMusicGetPackCount();
// Stops the decoder (registered with atexit).
void ZephCustomMusicShutdown();
// Once per simulated or paused frame: follows the song the game plays.
void ZephCustomMusicSyncFrame();
// The jukebox has just started a song through the game's sound routine.
void ZephCustomMusicNotifyJukeboxPlay();
// The active pack's file format for a song (0: the game's own music).
CustomMusicFormat ZephCustomMusicGetTrackFormat(int song_id);
// "MP3", "PCM", "WAV", "OGG", "FLAC", or "SPC" for anything else.
const char* ZephCustomMusicFormatTag(CustomMusicFormat format);
// A song's title, or "Unknown Track".
const char* ZephGetTrackTitle(int song_id);
