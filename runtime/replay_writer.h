// A non-blocking recorder of replay files: the emulation thread posts
// commands into a 16 MiB ring and the thread "snes-replay-writer" carries
// them out. A replay is the text file P (header, free lines, "H" lines of
// per-frame hashes, "S" lines of snapshot references), "P.sav" with the
// snapshots back to back, copies of the configuration ("P.config.ini") and
// mod state ("P.mods.toml") and the mod list ("P.mods.txt"). A full ring or
// a disk failure becomes a sticky error instead of a stall.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesReplayWriter;

SnesReplayWriter* SnesReplayWriterCreate();
// Each posting returns 1 when queued, 0 otherwise (nothing changes while the
// writer is null, stopped or in error; a refused command sets the error).
int SnesReplayWriterBegin(SnesReplayWriter* writer, const char* replay_path, const char* header,
                          const char* config_path, const char* mods_path, const char* mods_text);
int SnesReplayWriterSnapshot(SnesReplayWriter* writer, const void* bytes, size_t length);
int SnesReplayWriterLine(SnesReplayWriter* writer, const char* text);
int SnesReplayWriterFrame(SnesReplayWriter* writer, uint32_t frame, const void* part0, size_t length0,
                          const void* part1, size_t length1, const void* part2, size_t length2, const void* part3,
                          size_t length3);
int SnesReplayWriterRemove(SnesReplayWriter* writer, const char* path);
int SnesReplayWriterEnd(SnesReplayWriter* writer);
const char* SnesReplayWriterError(SnesReplayWriter* writer);
// Carries out everything queued, stops the thread, frees the writer; the
// final error text or null.
const char* SnesReplayWriterDestroy(SnesReplayWriter* writer);
