// Snapshots: the whole machine in one byte string (magic, version, the
// machine's blocks, the game's extra state), optionally inside the identity
// guard. Files and memory hold the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads refuse anything larger.
constexpr size_t kSnapshotMaxBytes = 16u << 20;
constexpr size_t kSnapshotHeaderBytes = 8;

// Bytes written, 0 on failure; a null buffer measures what a save needs.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity);
// Written to a new temporary, flushed and renamed over the old file; save
// RAM held for that file (RtlHoldStateSram) is set aside first, and while it
// cannot be, the file stays. A failure is printed with its reason and keeps
// it (RtlSnapshotSaveFailure).
bool RtlSaveSnapshot(const char* path);
// Why the last RtlSaveSnapshot failed, for the player: "it is a folder",
// "it is not a regular file", the system's reason ("No space left on
// device"), "the save RAM it holds could not be set aside (<reason>)", or
// "the game's state could not be taken"; "" after a success.
const char* RtlSnapshotSaveFailure();
// False leaves the machine exactly as it was.
bool RtlLoadSnapshotFromMemory(const uint8_t* data, size_t length);
bool RtlLoadSnapshot(const char* path);
// A rollback load keeps the queued audio and the state generation.
bool rtl_snapshot_load_memory(const uint8_t* data, size_t length, bool rollback);

// Header plus machine blocks, without extra state or guard; 0 on failure.
size_t RtlSnapshotGuestSize(int* version_out);
// The same, and the offset of the WRAM block from the snapshot's start.
size_t RtlSnapshotGuestLayout(int* version_out, size_t* wram_offset_out);

// Changes whenever the machine state is replaced (load, reset).
uint64_t RtlStateGeneration();
void RtlStateGenerationBump();
