// StateStream: the one serialiser behind every component's *_saveload.
//
// A component lists its fields once, in a fixed order, and calls the stream's
// transfer for each; the stream copies them out (saving) or in (loading).
// Memory streams serve rewind, run-ahead and snapshots in memory; file streams
// serve save files. A checking stream walks the same layout without copying.
//
// Loading safely: a component that must validate what it reads packs its
// fields into a block, calls RtlStateTransferBlock, and applies the block only
// when that returns true and RtlStateAccept(stream, <values in range>) agrees;
// otherwise the stream has failed and the component is left untouched.
//
// Restoring: a restore stream reads back bytes this program saved from the
// same machine a moment ago (the machine's backup around a load that may
// fail). Nothing in them came from outside, and putting the machine back
// must not be refused, so RtlStateAccept takes every block of such a stream
// (a ring state the protocol allows, for instance, whatever a validator
// thinks of it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateStream;

typedef void (*StateStreamTransferFunc)(StateStream* stream, void* data, size_t length);
typedef bool (*StateStreamPeekFunc)(StateStream* stream, size_t offset, void* dst, size_t length);

struct StateStreamMemory {
  uint8_t* buffer;        // may be null: a saving stream then only measures
  uint64_t capacity;
  uint64_t position;
  uint8_t saving;         // 1: field -> buffer, 0: buffer -> field
  uint8_t failed;
  uint8_t restoring;      // a restore stream (see above)
  const void* watch_field;  // when a transfer hits exactly this field ...
  uint64_t watch_length;
  uint64_t* watch_out;      // ... its position is stored here (null: no watch)
};

struct StateStreamFile {
  FILE* file;
  uint8_t saving;
  uint8_t failed;
};

struct StateStream {
  StateStreamTransferFunc transfer;
  StateStreamPeekFunc peek;  // null unless the stream can look ahead
  union {
    StateStreamMemory mem;
    StateStreamFile file;
  };
};

// Transfer and peek functions.
void memory_sli_func(StateStream* stream, void* data, size_t length);
bool memory_sli_peek(StateStream* stream, size_t offset, void* dst, size_t length);
void file_sli_func(StateStream* stream, void* data, size_t length);
// Memory body without copying: advances while the bytes would be there.
void snapshot_check_func(StateStream* stream, void* data, size_t length);

// Ready-made streams. A loading memory stream gets the peek operation.
StateStream StateStreamMemorySave(void* buffer, uint64_t capacity);
StateStream StateStreamMemoryLoad(const void* data, uint64_t length);
StateStream StateStreamMemoryCheck(const void* data, uint64_t length);
// A loading memory stream over the machine's own saved bytes (see above).
StateStream StateStreamMemoryRestore(const void* data, uint64_t length);
StateStream StateStreamFileOpen(FILE* file, bool saving);

// Marks a memory, checking or file stream failed; anything else is left alone.
void RtlStateStreamFail(StateStream* stream);
// True for a memory, checking or file stream that has failed.
bool RtlStateStreamFailed(const StateStream* stream);
// 1 loading (bytes arrive), 0 saving or checking (nothing arrives), -1 unknown
// (a transfer function of someone else's).
int RtlStateStreamLoading(const StateStream* stream);
// True for a checking stream: it walks a snapshot being loaded without
// copying, so layout decisions must be taken as for a load.
bool RtlStateStreamChecking(const StateStream* stream);
// Loading and unfailed: bytes left (memory: capacity - position; file: up to
// the end). -1 otherwise or on error.
int64_t RtlStateBytesRemaining(StateStream* stream);

// The verdict on a freshly loaded block: true when it may be applied. An
// invalid block fails the stream, except on a restore stream, which takes
// every block.
bool RtlStateAccept(StateStream* stream, bool valid);
// True for a restore stream.
bool RtlStateStreamRestoring(const StateStream* stream);

// Transfers one packed block in the stream's direction. True when the block now
// holds freshly loaded bytes that the caller must validate and then apply;
// false when saving, checking, failed or nothing changed.
bool RtlStateTransferBlock(StateStream* stream, void* block, size_t length);

inline void state_transfer(StateStream* stream, void* data, size_t length) {
  stream->transfer(stream, data, length);
}

// Little-endian field packing for fixed snapshot blocks.
inline void state_put_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void state_put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void state_put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t state_get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t state_get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t state_get_u64(const uint8_t* p) {
  return uint64_t(state_get_u32(p)) | uint64_t(state_get_u32(p + 4)) << 32;
}
