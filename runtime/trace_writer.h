// A bounded, non-blocking writer of diagnostic rows (CSV text): the
// producing thread copies each row into a 4 MiB ring and never waits for the
// disk; the thread "snes-trace-writer" drains it into numbered segment files
// "<base>-001.csv", "<base>-002.csv", ..., each starting with the header, and
// keeps only the newest few. A full ring or a disk failure becomes a sticky
// error instead of a stall.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesTraceWriter;

// Null when an argument is null or zero, the base path is too long for its
// segment names, memory runs out or the thread cannot start.
SnesTraceWriter* SnesTraceWriterOpen(const char* base_path, const char* header, uint64_t segment_limit,
                                     int32_t keep);
// Queues one row of 1 to 8,192 bytes: 1 when queued, 0 when refused (the
// error then says why, and every later row is refused too).
int SnesTraceWriterWrite(SnesTraceWriter* writer, const void* row, size_t length);
// The text of the current error, or null.
const char* SnesTraceWriterError(SnesTraceWriter* writer);
// Writes everything queued, stops the thread, frees the writer; the final
// error text or null.
const char* SnesTraceWriterClose(SnesTraceWriter* writer);
