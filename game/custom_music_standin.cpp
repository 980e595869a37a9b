// Stand-in until custom soundtracks land: there are no packs and no song
// table, so the game's own music always plays and nothing is started or
// stopped.
#include "game/custom_music.h"

void ZephCustomMusicInit() {}
int ZephCustomMusicRescan() { return 0; }
int ZephCustomMusicGetPackCount() { return 0; }
void ZephCustomMusicShutdown() {}
void ZephCustomMusicSyncFrame() {}
void ZephCustomMusicNotifyJukeboxPlay() {}
CustomMusicFormat ZephCustomMusicGetTrackFormat(int) { return 0; }

const char* ZephCustomMusicFormatTag(CustomMusicFormat format) {
  switch (format) {
    case 1: return "MP3";
    case 2: return "PCM";
    case 3: return "WAV";
    case 4: return "OGG";
    case 5: return "FLAC";
    default: return "SPC";
  }
}

const char* ZephGetTrackTitle(int) { return "Unknown Track"; }
