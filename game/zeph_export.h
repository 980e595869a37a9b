// The exporters: rooms as PNG maps, songs as MP3 and SPC files, sound
// effects as WAV files, each under Extract/ with a progress file and
// progress lines on standard error (the export run protocol the launcher's
// export pages read), and the command-line exports at frame 10.
#pragma once

#include <cstddef>
#include <cstdint>

struct Apu;
struct StateStream;

constexpr size_t kZephSpcFileBytes = 66048;

// The current room as a 16W x 16H RGBA PNG; false when the machine, its PPU
// or a ROM image is missing, the room's size is out of range, or the file
// could not be written.
bool ZephExportCurrentMap(const char* path);
// Every export returns the number of files it wrote.
int ZephExportAllMaps();
int ZephExportAllMusic();
int ZephExportAllSpc();
int ZephExportAllSfx();

// Seconds a song is captured for: ZEPH_MUSIC_SECONDS's integer value above 4
// (at most 3,600), else 90.
long ZephMusicExportSeconds(const char* value);

// An SPC file of the APU as it is now (kZephSpcFileBytes into `out`).
void ZephBuildSpcImage(const Apu* apu, const char* song_title, uint8_t* out);

// The begin hook's export step: the window hidden while an export variable
// is set, and at frame 10 the first export asked for runs and the process
// ends (status 0 when it wrote something, 1 when it wrote nothing).
void ZephRunCommandLineExports(unsigned frame);

// The process entry's step: the first of each --export-maps, --export-music,
// --export-sfx and --export-spc sets its variable (ZEPH_EXPORT_ALL_MAPS,
// _MUSIC, _SFX, _SPC) to "1" and becomes --no-launcher in place.
void ZephExportOptionsToEnv(int argc, char** argv);

// A StateStream transfer over a fixed memory buffer: a transfer past the
// capacity copies nothing.
void ZephApuMemFunc(StateStream* stream, void* data, size_t length);
