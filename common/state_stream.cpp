/*
 * Moves fields between a component and memory or a file through one function pointer, which also
 * tells the helpers which union member is live. The builders set that pointer and the direction.
 * Each transfer starts where the last one stopped, so a load must visit the fields in the order of
 * the save. The first failure sets a flag that turns later transfers into no-ops, so it can be
 * tested once at the end.
 */
#include "common/state_stream.h"

#include <cstring>
#include <vector>

void memory_sli_func(StateStream* s, void* data, size_t length) {
  StateStreamMemory& m = s->mem;
  if (m.failed) return;
  uint64_t end = m.position + length;
  // A sum that wraps comes out below the position and would otherwise pass the capacity test.
  if (end < m.position) {
    m.failed = 1;
    return;
  }
  if (m.buffer) {
    // A field is copied whole or not at all: at position 8 of 10, a 4-byte field ends at 12, so
    // the stream fails and the position stays 8.
    if (end > m.capacity) {
      m.failed = 1;
      return;
    }
    if (length) {
      if (m.saving)
        std::memcpy(m.buffer + m.position, data, length);
      else
        std::memcpy(data, m.buffer + m.position, length);
    }
  } else if (!m.saving) {
    m.failed = 1;
    return;
  }
  // Runs before the position advances, so the watcher receives the offset where the field starts.
  if (m.watch_out && data == m.watch_field && length == m.watch_length) *m.watch_out = m.position;
  m.position = end;
}

// The offset counts from the current position, which stays put. Checking streams can peek too,
// since they are built from a load stream.
bool memory_sli_peek(StateStream* s, size_t offset, void* dst, size_t length) {
  const StateStreamMemory& m = s->mem;
  if (m.saving || m.failed || !m.buffer) return false;
  uint64_t start = m.position + offset;
  if (start < m.position) return false;
  uint64_t end = start + length;
  if (end < start || end > m.capacity) return false;
  if (length) std::memcpy(dst, m.buffer + start, length);
  return true;
}

void snapshot_check_func(StateStream* s, void* data, size_t length) {
  StateStreamMemory& m = s->mem;
  if (m.failed) return;
  // The first test keeps the subtraction from wrapping.
  if (m.position > m.capacity || length > m.capacity - m.position) {
    m.failed = 1;
    return;
  }
  m.position += length;
}

void file_sli_func(StateStream* s, void* data, size_t length) {
  StateStreamFile& f = s->file;
  if (f.failed || !length) return;
  if (!f.file) {
    f.failed = 1;
    return;
  }
  size_t n = f.saving ? std::fwrite(data, 1, length, f.file) : std::fread(data, 1, length, f.file);
  // Unlike in the memory body, part of the field may already have moved when a short count fails
  // the stream.
  if (n != length) f.failed = 1;
}

StateStream StateStreamMemorySave(void* buffer, uint64_t capacity) {
  StateStream s{};
  s.transfer = memory_sli_func;
  s.peek = nullptr;
  s.mem = StateStreamMemory{};
  s.mem.buffer = static_cast<uint8_t*>(buffer);
  s.mem.capacity = buffer ? capacity : 0;
  s.mem.saving = 1;
  return s;
}

StateStream StateStreamMemoryLoad(const void* data, uint64_t length) {
  StateStream s{};
  s.transfer = memory_sli_func;
  s.peek = memory_sli_peek;
  s.mem = StateStreamMemory{};
  // The cast only fits the field shared with saving; with saving at 0 the buffer is only read.
  s.mem.buffer = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  s.mem.capacity = data ? length : 0;
  s.mem.saving = 0;
  return s;
}

StateStream StateStreamMemoryCheck(const void* data, uint64_t length) {
  StateStream s = StateStreamMemoryLoad(data, length);
  s.transfer = snapshot_check_func;
  return s;
}

StateStream StateStreamMemoryRestore(const void* data, uint64_t length) {
  StateStream s = StateStreamMemoryLoad(data, length);
  s.mem.restoring = 1;
  return s;
}

StateStream StateStreamFileOpen(FILE* file, bool saving) {
  StateStream s{};
  s.transfer = file_sli_func;
  s.peek = nullptr;
  s.file = StateStreamFile{};
  s.file.file = file;
  s.file.saving = saving ? 1 : 0;
  return s;
}

// The two bodies share storage in the union, so the transfer function must be checked before
// either is touched.
static bool is_memory_body(const StateStream* s) {
  return s->transfer == memory_sli_func || s->transfer == snapshot_check_func;
}

void RtlStateStreamFail(StateStream* s) {
  if (!s) return;
  if (is_memory_body(s))
    s->mem.failed = 1;
  else if (s->transfer == file_sli_func)
    s->file.failed = 1;
}

bool RtlStateStreamFailed(const StateStream* s) {
  if (!s) return false;
  if (is_memory_body(s)) return s->mem.failed != 0;
  if (s->transfer == file_sli_func) return s->file.failed != 0;
  return false;
}

int RtlStateStreamLoading(const StateStream* s) {
  if (!s) return 0;
  if (s->transfer == memory_sli_func) return s->mem.saving ? 0 : 1;
  // A checking stream has saving at 0 like a load, yet it delivers no bytes; answering 0 makes
  // RtlStateTransferBlock return false, so the caller applies nothing.
  if (s->transfer == snapshot_check_func) return 0;
  if (s->transfer == file_sli_func) return s->file.saving ? 0 : 1;
  return -1;
}

bool RtlStateStreamChecking(const StateStream* s) { return s && s->transfer == snapshot_check_func; }

bool RtlStateStreamRestoring(const StateStream* s) {
  return s && s->transfer == memory_sli_func && !s->mem.saving && s->mem.restoring;
}

bool RtlStateAccept(StateStream* s, bool valid) {
  if (valid || RtlStateStreamRestoring(s)) return true;
  RtlStateStreamFail(s);
  return false;
}

int64_t RtlStateBytesRemaining(StateStream* s) {
  if (!s) return -1;
  if (is_memory_body(s)) {
    const StateStreamMemory& m = s->mem;
    if (m.saving || m.failed || m.position > m.capacity) return -1;
    uint64_t left = m.capacity - m.position;
    return left > uint64_t(INT64_MAX) ? -1 : int64_t(left);
  }
  if (s->transfer == file_sli_func) {
    StateStreamFile& f = s->file;
    if (f.saving || f.failed || !f.file) return -1;
    // Measures by seeking to the end and back, so the file must be seekable: at offset 100 of 260
    // bytes the result is 160.
    long here = std::ftell(f.file);
    if (here < 0 || std::fseek(f.file, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(f.file);
    if (std::fseek(f.file, here, SEEK_SET) != 0 || end < here) return -1;
    return int64_t(end - here);
  }
  return -1;
}

bool RtlStateTransferBlock(StateStream* s, void* block, size_t length) {
  switch (RtlStateStreamLoading(s)) {
    case 0:
      s->transfer(s, block, length);
      return false;
    case 1:
      s->transfer(s, block, length);
      return !RtlStateStreamFailed(s);
    default: {
      // A foreign transfer function: the direction shows in whether the
      // bytes changed.
      std::vector<uint8_t> before(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + length);
      s->transfer(s, block, length);
      return length && std::memcmp(before.data(), block, length) != 0;
    }
  }
}
