// Custom soundtracks as the rest of the game layer uses them: the pack list,
// the per-frame sync with the game's music, the jukebox's notice and the
// song titles.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 none (the game's own music), 1 MP3, 2 PCM, 3 WAV, 4 OGG, 5 FLAC.
using CustomMusicFormat = int32_t;

// One row of the game's song table.
struct MusicTrackInfo {
  uint8_t id;
  const char* title;
  const char* description;
  const char* alias;  // another name the files may use, or null
  uint8_t loops;      // 0: the song plays once
};

// The song table (69 rows, by id).
const MusicTrackInfo* ZephGetTrackInfo(int song_id);
// A song's title, or "Unknown Track".
const char* ZephGetTrackTitle(int song_id);
int ZephGetTrackCount();
const MusicTrackInfo* ZephGetTrackByIndex(int index);
// A file-name-safe copy of `text` (at most size - 1 characters).
void ZephSanitizeFilename(const char* text, char* buffer, size_t size);

// Reads the soundtrack settings and scans the packs; safe to call again.
void ZephCustomMusicInit();
// Rescans the packs; the active pack's track count.
int ZephCustomMusicRescan();
int ZephCustomMusicGetPackCount();
int ZephCustomMusicGetActivePackIndex();
// The display name, or "Original (SPC)" for an invalid index.
const char* ZephCustomMusicGetPackDisplayName(int index);
const char* ZephCustomMusicGetActivePackDisplayName();
int ZephCustomMusicGetPackTrackCount(int index);
void ZephCustomMusicSetPackIndex(int index);
void ZephCustomMusicCyclePack(int direction);
int ZephCustomMusicGetVolumePercent();
void ZephCustomMusicSetVolumePercent(int percent);
void ZephCustomMusicResetSettings();
// The active pack's file format for a song (0: the game's own music).
CustomMusicFormat ZephCustomMusicGetTrackFormat(int song_id);
// "MP3", "PCM", "WAV", "OGG", "FLAC", or "SPC" for anything else.
const char* ZephCustomMusicFormatTag(CustomMusicFormat format);

// Stops the decoder (registered with atexit).
void ZephCustomMusicShutdown();
// Once per simulated or paused frame: follows the song the game plays.
void ZephCustomMusicSyncFrame();
// The jukebox has just started a song through the game's sound routine.
void ZephCustomMusicNotifyJukeboxPlay();
// While on (the exporters), no song is replaced.
void ZephCustomMusicSetExportBypass(int on);
// Audio thread: adds the custom music into the block; 1 when it mixed frames.
int ZephCustomMusicMix(int16_t* buffer, int frames, int channels, int rate);
// True while a file replaces the game's song; the song and its format.
bool ZephCustomMusicIsCurrentlyPlayingCustom(uint8_t* song, int32_t* format);
