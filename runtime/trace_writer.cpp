// The trace writer: the producer's bounded copy into the ring, and the
// writer thread's drain into rotating segment files.
#include "runtime/trace_writer.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diag_ring.h"

namespace {

// Passes rows from a producing thread to a disk thread through a byte ring held inside the writer
// object. Each record is a 4-byte length followed by the row; the producer publishes it whole, and
// the disk thread copies it out, frees the space and appends it to the current segment file. Both
// sides report trouble through the ring's error code, which makes further writes fail. Opening
// starts the thread as its last step, and closing must join it before the memory is freed.
constexpr uint32_t kRingBytes = 4u << 20;
constexpr uint32_t kMaxRow = 8192;
constexpr size_t kBaseBytes = 2048;
// "-%03u.csv" with the widest segment number.
constexpr size_t kSegmentSuffixBytes = 15;

// Zero is left for "no error", which error_text turns into null.
enum : uint32_t { kFull = 1, kBadRow = 2, kFileFailed = 3 };

const char* error_text(uint32_t code) {
  switch (code) {
    case kFull: return "disk writer fell behind; bounded queue full";
    case kBadRow: return "diagnostic row exceeds its bounded buffer";
    case kFileFailed: return "cannot write diagnostic file";
    default: return nullptr;
  }
}

// Null selects the steady clock.
DiagWriterClock s_clock = nullptr;

}  // namespace

struct SnesTraceWriter {
  SDL_Thread* thread;
  DiagRing ring;
  char base[kBaseBytes];
  char* header;
  size_t header_length;
  uint64_t limit;
  int32_t keep;
  // The writer thread's own.
  FILE* file;
  uint64_t segment_bytes;
  uint32_t segment;
  uint8_t row[kMaxRow];
  uint8_t storage[kRingBytes];
};

void diag_writer_set_clock(DiagWriterClock clock) { s_clock = clock; }

uint64_t diag_writer_now_ms() {
  if (s_clock) return s_clock();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

namespace {

void segment_name(const SnesTraceWriter* w, uint32_t n, char* out, size_t size) {
  std::snprintf(out, size, "%s-%03u.csv", w->base, n);
}

// Starts segment n with the header, first deleting the one that falls out of the kept range: with
// keep 3, opening segment 4 removes segment 1. A file already gone is no failure. The header
// counts towards the segment's size.
bool open_segment(SnesTraceWriter* w, uint32_t n) {
  char path[kBaseBytes + kSegmentSuffixBytes];
  if (n > static_cast<uint32_t>(w->keep)) {
    segment_name(w, n - static_cast<uint32_t>(w->keep), path, sizeof path);
    if (std::remove(path) != 0 && errno != ENOENT) return false;
  }
  segment_name(w, n, path, sizeof path);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IOFBF, 65536);
  if (std::fwrite(w->header, 1, w->header_length, f) != w->header_length) {
    std::fclose(f);
    return false;
  }
  w->file = f;
  w->segment = n;
  w->segment_bytes = w->header_length;
  return true;
}

// Makes the folder of the base path (one level).
void make_folder(const char* base) {
  const char* slash = std::strrchr(base, '/');
  const char* back = std::strrchr(base, '\\');
  if (back > slash) slash = back;
  if (!slash || slash == base) return;
  char dir[kBaseBytes];
  size_t n = static_cast<size_t>(slash - base);
  std::memcpy(dir, base, n);
  dir[n] = 0;
  // The result is ignored: the folder may well exist already, and if it is really unusable,
  // opening the first segment fails and reports it.
  mkdir(dir, 0755);
}

int writer_thread(void* data) {
  SnesTraceWriter* w = static_cast<SnesTraceWriter*>(data);
  DiagRing& ring = w->ring;
  make_folder(w->base);
  if (!open_segment(w, 1)) {
    ring.set_error(kFileFailed);
    return 1;
  }
  uint64_t last_flush = diag_writer_now_ms();
  uint32_t at = ring.read_position();
  bool failed = false;
  // Runs both when idle and after each row, so buffered rows reach the file about once a second
  // even when few arrive.
  auto flush_if_due = [&] {
    uint64_t now = diag_writer_now_ms();
    if (now - last_flush >= 1000) {
      last_flush = now;
      if (std::fflush(w->file) != 0) failed = true;
    }
  };
  while (!failed) {
    uint32_t avail = ring.available(at);
    if (avail == 0) {
      // Stop and error are looked at only when no data shows, so a backlog is worked off first,
      // even after the producer has set an error.
      if (ring.stopping() || ring.error_code()) break;
      flush_if_due();
      SDL_Delay(2);
      continue;
    }
    // Fewer than 4 bytes cannot hold a length, so they count as length 0 and are rejected below.
    uint32_t length = avail >= 4 ? ring.get_u32(at) : 0;
    if (length < 1 || length > kMaxRow || avail < length + 4) {
      // Only a damaged ring holds such a record: nothing after it can be
      // trusted, so the drain ends here.
      ring.set_error(kBadRow);
      break;
    }
    ring.get(ring.advance(at, 4), w->row, length);
    at = ring.advance(at, length + 4);
    // The row is already copied out, so its space goes back to the producer before the slower disk
    // write.
    ring.release(at);
    // The size is checked before the write, so rows are never split and a segment can pass the
    // limit by part of a row: with limit 1000, a 50-byte row at 990 ends at 1040 and the next row
    // opens a new file.
    if (w->segment_bytes >= w->limit) {
      bool closed = std::fclose(w->file) == 0;
      // Cleared so that the final close below cannot close the same file twice if the next segment
      // fails to open.
      w->file = nullptr;
      if (!closed || !open_segment(w, w->segment + 1)) {
        failed = true;
        break;
      }
    }
    if (std::fwrite(w->row, 1, length, w->file) != length) {
      failed = true;
      break;
    }
    w->segment_bytes += length;
    flush_if_due();
  }
  if (w->file && std::fclose(w->file) != 0) failed = true;
  w->file = nullptr;
  if (failed) ring.set_error(kFileFailed);
  return ring.error_code() ? 1 : 0;
}

}  // namespace

SnesTraceWriter* SnesTraceWriterOpen(const char* base_path, const char* header, uint64_t segment_limit,
                                     int32_t keep) {
  if (!base_path || !header || !*base_path || segment_limit == 0 || keep <= 0) return nullptr;
  size_t base_length = std::strlen(base_path);
  if (base_length >= kBaseBytes) return nullptr;
  // Zeroed memory gives the null file pointer that the thread's cleanup relies on.
  void* block = std::calloc(1, sizeof(SnesTraceWriter));
  if (!block) return nullptr;
  SnesTraceWriter* w = static_cast<SnesTraceWriter*>(block);
  std::memcpy(w->base, base_path, base_length + 1);
  w->header_length = std::strlen(header);
  w->header = static_cast<char*>(std::malloc(w->header_length + 1));
  if (!w->header) {
    std::free(w);
    return nullptr;
  }
  std::memcpy(w->header, header, w->header_length + 1);
  w->limit = segment_limit;
  w->keep = keep;
  w->ring.init(w->storage, kRingBytes);
  // Started last, because the thread reads the path, header, limits and ring at once.
  w->thread = SDL_CreateThread(writer_thread, "snes-trace-writer", w);
  if (!w->thread) {
    std::free(w->header);
    std::free(w);
    return nullptr;
  }
  return w;
}

int SnesTraceWriterWrite(SnesTraceWriter* w, const void* row, size_t length) {
  if (!w || w->ring.stopping() || w->ring.error_code()) return 0;
  if (!row || length == 0 || length > kMaxRow) {
    w->ring.set_error(kBadRow);
    return 0;
  }
  uint32_t n = static_cast<uint32_t>(length);
  // The record needs its 4-byte length as well: the longest row takes 8,196 bytes.
  if (w->ring.free_space() < n + 4) {
    w->ring.set_error(kFull);
    return 0;
  }
  w->ring.put_u32(n);
  w->ring.put(row, n);
  // Published only after both parts are in place, so the disk thread does not meet a length
  // without its row.
  w->ring.publish();
  return 1;
}

const char* SnesTraceWriterError(SnesTraceWriter* w) { return w ? error_text(w->ring.error_code()) : nullptr; }

const char* SnesTraceWriterClose(SnesTraceWriter* w) {
  if (!w) return nullptr;
  w->ring.request_stop();
  SDL_WaitThread(w->thread, nullptr);
  // Read after the join, since the thread can still set an error while closing its last file. The
  // text is a string literal, so it outlives the writer.
  const char* text = error_text(w->ring.error_code());
  std::free(w->header);
  std::free(w);
  return text;
}
