// What the soundtrack catalogue and its player share: the pack records, the
// name matching and file readers (also reached by tests and fuzz targets),
// and the soft limiter that the UI sounds use as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/custom_music.h"

constexpr int kCmMaxPacks = 64;
constexpr int kCmMaxSubfolderPacks = 62;
constexpr int kCmSongSlots = 128;
constexpr size_t kCmPathMax = 1024;
constexpr size_t kCmNameMax = 256;
constexpr int kCmDefaultVolume = 70;

// Loop points and gain for one song, as pack.json gives them.
struct CustomMusicLoopGain {
  uint8_t loop_given;
  uint8_t loop_on;
  uint8_t start_given;
  uint8_t start_in_seconds;
  double start;
  uint8_t end_given;
  uint8_t end_in_seconds;
  double end;
  uint8_t gain_given;
  float gain_db;
};

struct CustomMusicTrack {
  CustomMusicFormat format;
  char path[kCmPathMax];  // forward slashes
  CustomMusicLoopGain loop_gain;
  uint8_t failed;  // decoding failed in the current pack revision
};

struct CustomMusicPack {
  char name[kCmNameMax];
  char display_name[kCmNameMax];
  char primary_dir[kCmPathMax];
  char secondary_dir[kCmPathMax];
  int track_count;
  CustomMusicTrack tracks[kCmSongSlots];
};

// The song id a file name or pack.json key names, or -1. `mode` is the
// file's format (only .pcm names may end in "_<id>"), 0 for pack.json keys.
int CmMatchTrackKey(const char* text, size_t length, int mode);

// Reads pack.json text into the pack's slots; `path` names the file in the
// warning. False when it does not start with '{' (what was read before a
// syntax error stays).
bool CmParsePackJson(const char* text, size_t length, CustomMusicPack* pack, const char* path);

// The zeph_audio.cfg lines: the volume (clamped to 0..150) and the pack
// name (kept when the file names none).
void CmParseConfigText(const char* text, size_t length, int* volume_pct, char* pack_name, size_t pack_size);
// The file's text for a pack name and volume; the name escaped so that the
// reader gets it back.
size_t CmFormatConfigText(const char* pack_name, int volume_pct, char* out, size_t size);

// Joins two path parts with one '/' (backslashes become '/'); false when the
// result does not fit.
bool CmJoinPath(const char* left, const char* right, char* out, size_t size);

// The layout that the scan and the settings use.
struct CmLayout {
  char project_root[kCmPathMax];  // empty: none
  char primary[kCmPathMax];
  char secondary[kCmPathMax];     // empty: none
};
void CmResolveLayout(CmLayout* layout);
// Where zeph_audio.cfg lives.
void CmConfigPath(char* out, size_t size);
// Renames "Extract/SPC/Track NN (ID $XX).spc" exports to the current names.
void CmUpgradeLegacySpcFilenames();
// Writes TRACKLIST.txt and README.txt into `dir`.
void CmWriteGuideFilesToDir(const char* dir);

// The active pack's slot for a song, or null (Original, invalid index, id
// past the table). Main thread.
CustomMusicTrack* CmActiveSlot(int song_id);
// ZephCustomMusicInit has run.
bool CmInitialized();
int CmPackRevision();
// The decoder's failure report: forgotten whenever the packs change.
void CmForgetDecoderFailure();
// Clears the decoder's request (the first initialisation).
void CmClearDecoderRequest();
// Starts the decoder thread when it is not running.
void CmEnsureDecoderThread();

// Sums above 28,000 in magnitude bend towards 32,767; then clamped.
int ZephSoftLimit(int value);

// What the decoder made of a file and its request: the loop it plays.
struct CmStreamPlan {
  bool opened;
  uint32_t rate;
  uint64_t total;
  bool loop;
  uint64_t loop_start, loop_end;  // loop_end 0: the file's end
  float gain;
};
// Tests: decodes a request as the decoder thread does, without the thread,
// for an output rate; up to `max_frames` stereo frames into `out`. The
// number of frames it produced before the stream ended or the limit.
size_t CmDecodeForTest(CustomMusicFormat format, const char* path, const CustomMusicLoopGain& loop_gain,
                       uint8_t default_loop, int rate, int16_t* out, size_t max_frames, CmStreamPlan* plan);

// Tests: the number of decoder requests posted so far.
uint32_t CmRequestCountForTest();

// Puts the soundtrack modules back at their start state: stops the decoder,
// forgets the packs and settings (tests that need two states in one process).
void ZephCustomMusicResetForTest();
void CmPlayerResetForTest();
