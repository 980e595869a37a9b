#include "runtime/snes_rewind.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/snapshot.h"
#include "runtime/snes_overlay_draw.h"

namespace {

constexpr size_t kProbeBytes = 2u << 20;
constexpr size_t kPage = 4096;
constexpr int kThumbPixels = kRewindThumbWidth * kRewindThumbHeight;

struct Slot {
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
  uint32_t thumbnail[kThumbPixels];
  int32_t has_thumbnail;
  int32_t valid;
};

int s_host_enabled = -1;  // unset counts as enabled
int s_host_depth = 0;
int s_host_interval = 0;
int s_depth = kRewindDefaultDepth;
int s_interval = kRewindDefaultInterval;
bool s_enabled = true;
bool s_configured = false;

Slot* s_ring = nullptr;
size_t s_ring_mapped = 0;  // the slots' own mapping (0 when from calloc)
// The slots' buffers in one mapping whose pages the kernel supplies at once
// (null when each slot has a buffer of its own).
uint8_t* s_block = nullptr;
size_t s_block_bytes = 0;
int s_head = 0;
int s_count = 0;
int s_tick = 0;
size_t s_blob_size = 0;
bool s_open = false;
int s_selection = 0;
uint32_t s_live[kThumbPixels];
bool s_live_valid = false;
uint32_t s_strip[kRewindStripWidth * kRewindStripHeight];

// A decimal number from the environment; false when unset, empty or not a
// number.
bool env_number(const char* name, long* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v) return false;
  *out = n;
  return true;
}

int ring_slot(int age) { return ((s_head - 1 - age) % s_depth + s_depth) % s_depth; }

size_t slot_capacity() { return (s_blob_size + s_blob_size / 8 + 2 * kPage - 1) / kPage * kPage; }

constexpr size_t kHugePage = 2u << 20;

// Anonymous memory whose pages exist before first use, in 2 MiB pages where
// the kernel gives them: under shadow paging every 4 KiB page's first write
// traps to the host, and a ring written a slot every few frames kept paying
// that (milliseconds a slot) long after it was allocated. Null on failure;
// `mapped` receives the length to unmap.
uint8_t* map_populated(size_t bytes, size_t* mapped) {
  size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Trimmed to a 2 MiB boundary so that every page can be a huge one.
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  size_t tail = (start + length + kHugePage) - (aligned + length);
  if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
  uint8_t* block = reinterpret_cast<uint8_t*>(aligned);
  madvise(block, length, MADV_HUGEPAGE);
  if (madvise(block, length, MADV_POPULATE_WRITE) != 0)
    for (size_t at = 0; at < length; at += kPage) block[at] = 0;
  *mapped = length;
  return block;
}

void scale_into(uint32_t* dst, int dw, int dh, const uint32_t* src, int sw, int sh, int src_pitch) {
  for (int r = 0; r < dh; ++r) {
    const uint32_t* row = src + size_t(int64_t(r) * sh / dh) * src_pitch;
    for (int c = 0; c < dw; ++c) dst[r * dw + c] = row[int64_t(c) * sw / dw] | 0xFF000000u;
  }
}

// Learns the snapshot's size and gives every slot its buffer, its pages
// touched now so that later captures never fault (when configured with a
// machine, else at the first capture).
bool size_the_ring() {
  uint8_t* probe = static_cast<uint8_t*>(std::malloc(kProbeBytes));
  if (!probe) return false;
  size_t size = RtlSaveSnapshotToMemory(probe, kProbeBytes);
  std::free(probe);
  if (size == 0) return false;
  s_blob_size = size;
  std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
               double(s_depth) * double(size) / 1048576.0);
  // One populated mapping costs a single call; touching the pages one by
  // one costs a fault each, which on some virtual machines adds up to a
  // stall of a fifth of a second.
  const size_t capacity = slot_capacity();
  bool empty = true;
  for (int i = 0; i < s_depth; ++i) empty = empty && !s_ring[i].data;
  if (empty) {
    size_t bytes = capacity * size_t(s_depth);
    size_t mapped = 0;
    if (uint8_t* block = map_populated(bytes, &mapped)) {
      s_block = block;
      s_block_bytes = mapped;
      for (int i = 0; i < s_depth; ++i) {
        s_ring[i].data = s_block + capacity * size_t(i);
        s_ring[i].capacity = capacity;
      }
    }
  }
  for (int i = 0; i < s_depth; ++i) {
    Slot& slot = s_ring[i];
    if (slot.data) continue;
    slot.data = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!slot.data) continue;
    slot.capacity = capacity;
    for (size_t at = 0; at < capacity; at += kPage) slot.data[at] = 0;
  }
  return true;
}

void draw_strip() {
  uint32_t* px = s_strip;
  const int w = kRewindStripWidth, h = kRewindStripHeight;
  for (int i = 0; i < w * h; ++i) px[i] = 0xE0101014u;
  snes_ovl_draw_text(px, w, h, 12, 10, "REWIND", 0xFFFFD24Du, 2);
  float t = snes_rewind_selected_seconds();
  int whole = int(t);
  int tenths = int((t - float(whole)) * 10.0f + 0.5f);
  if (tenths > 9) {
    whole += 1;
    tenths = 0;
  }
  char age[32];
  int len = std::snprintf(age, sizeof age, "-%d.%dS", whole, tenths);
  snes_ovl_draw_text(px, w, h, 500 - 16 * len, 10, age, 0xFFE2E5EBu, 2);
  snes_ovl_fill_rect(px, w, h, 12, 30, 488, 4, 0xFF303030u);
  if (s_count > 1) {
    int filled = 488 - (s_selection * 488) / (s_count - 1);
    snes_ovl_fill_rect(px, w, h, 12, 30, filled > 2 ? filled : 2, 4, 0xFFE0E0E0u);
  }
  snes_ovl_fill_rect(px, w, h, 0, 132, 512, 44, 0xFF171B25u);
  snes_ovl_draw_button(px, w, h, 12, 145, 'A', 0xFF6BE06Bu);
  snes_ovl_draw_text(px, w, h, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  snes_ovl_draw_button(px, w, h, 120, 145, 'B', 0xFFFF6B6Bu);
  snes_ovl_draw_text(px, w, h, 144, 150, "BACK", 0xFFE2E5EBu, 1);

  int first = s_selection - 3;
  if (first < 0) first = 0;
  if (first + 6 > s_count) first = s_count - 6 > 0 ? s_count - 6 : 0;
  for (int k = 0; k < 6; ++k) {
    int entry = first + 5 - k;
    if (entry >= s_count) continue;
    int x = 12 + 78 * k, y = 42;
    const Slot& slot = s_ring[ring_slot(entry)];
    if (slot.has_thumbnail) {
      uint32_t thumb[72 * 63];
      scale_into(thumb, 72, 63, slot.thumbnail, kRewindThumbWidth, kRewindThumbHeight, kRewindThumbWidth);
      for (int r = 0; r < 63; ++r) std::memcpy(px + (y + r) * w + x, thumb + r * 72, 72 * 4);
    } else {
      snes_ovl_fill_rect(px, w, h, x, y, 72, 63, 0xFF202028u);
    }
    if (entry == s_selection) {
      snes_ovl_stroke_rect(px, w, h, x - 1, y - 1, 74, 65, 0xFFFFFFFFu);
      snes_ovl_stroke_rect(px, w, h, x, y, 72, 63, 0xFFFFFFFFu);
    } else {
      snes_ovl_stroke_rect(px, w, h, x - 1, y - 1, 74, 65, 0xFF404048u);
    }
  }
}

}  // namespace

void snes_rewind_set_defaults(int enabled, int depth, int interval) {
  s_host_enabled = enabled ? 1 : 0;
  if (depth > 0) s_host_depth = depth;
  if (interval > 0) s_host_interval = interval;
}

void snes_rewind_configure() {
  if (s_configured) return;
  s_configured = true;
  const char* off = std::getenv("ZOVOROROVU_REWIND");
  if (s_host_enabled == 0 || (off && off[0] == '0')) {
    s_enabled = false;
    return;
  }
  long n;
  int depth = s_host_depth > 0 ? s_host_depth : kRewindDefaultDepth;
  if (env_number("ZOVOROROVU_REWIND_DEPTH", &n)) depth = n > kRewindMaxDepth ? kRewindMaxDepth : int(n);
  if (depth < kRewindMinDepth) depth = kRewindMinDepth;
  if (depth > kRewindMaxDepth) depth = kRewindMaxDepth;
  int interval = s_host_interval > 0 ? s_host_interval : kRewindDefaultInterval;
  if (env_number("ZOVOROROVU_REWIND_INTERVAL", &n)) interval = n > kRewindMaxInterval ? kRewindMaxInterval : int(n);
  if (interval < 1) interval = 1;
  if (interval > kRewindMaxInterval) interval = kRewindMaxInterval;
  s_depth = depth;
  s_interval = interval;
  // Thumbnails are written into the slots a capture at a time too.
  s_ring = reinterpret_cast<Slot*>(map_populated(size_t(depth) * sizeof(Slot), &s_ring_mapped));
  if (!s_ring) {
    s_ring_mapped = 0;
    s_ring = static_cast<Slot*>(std::calloc(size_t(depth), sizeof(Slot)));
  }
  if (!s_ring) {
    std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", depth);
    s_enabled = false;
    return;
  }
  s_enabled = true;
  std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", depth, interval,
               double(depth) * interval / 60.0);
  // With a machine to size it by, the ring is sized and its pages populated
  // now, before play: at the first capture that stalled a frame (a tenth of a
  // second on some virtual machines).
  if (RtlSaveSnapshotToMemory(nullptr, 0) > 0) size_the_ring();
}

void snes_rewind_shutdown() {
  if (s_ring) {
    if (!s_block)
      for (int i = 0; i < s_depth; ++i) std::free(s_ring[i].data);
    if (s_ring_mapped)
      munmap(s_ring, s_ring_mapped);
    else
      std::free(s_ring);
  }
  s_ring_mapped = 0;
  if (s_block) munmap(s_block, s_block_bytes);
  s_block = nullptr;
  s_block_bytes = 0;
  s_ring = nullptr;
  s_selection = s_head = s_count = s_tick = 0;
  s_blob_size = 0;
  s_live_valid = false;
  s_open = false;
  s_enabled = true;
  s_configured = false;
}

bool snes_rewind_enabled() { return s_enabled && s_ring; }

bool snes_rewind_will_capture_next() { return snes_rewind_enabled() && !s_open && s_tick + 1 >= s_interval; }

void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height) {
  if (!snes_rewind_enabled() || s_open || !pixels || width <= 0 || height <= 0) return;
  scale_into(s_live, kRewindThumbWidth, kRewindThumbHeight, pixels, width, height, width);
  s_live_valid = true;
}

void snes_rewind_note_frame() {
  if (!snes_rewind_enabled() || s_open) return;
  if (++s_tick < s_interval) return;
  s_tick = 0;
  if (s_blob_size == 0 && !size_the_ring()) return;
  Slot& slot = s_ring[s_head];
  if (!slot.data) {
    size_t capacity = slot_capacity();
    slot.data = static_cast<uint8_t*>(std::malloc(capacity));
    if (!slot.data) {
      slot.capacity = 0;
      return;
    }
    slot.capacity = capacity;
  }
  size_t size = RtlSaveSnapshotToMemory(slot.data, slot.capacity);
  if (size == 0) {
    slot.valid = 0;
    return;
  }
  slot.size = size;
  slot.valid = 1;
  slot.has_thumbnail = s_live_valid ? 1 : 0;
  if (s_live_valid) std::memcpy(slot.thumbnail, s_live, sizeof s_live);
  s_head = (s_head + 1) % s_depth;
  if (s_count < s_depth) ++s_count;
}

int snes_rewind_open() {
  if (!snes_rewind_enabled() || s_count < 2) return 0;
  s_open = true;
  s_selection = 0;
  return 1;
}

bool snes_rewind_is_open() { return s_open; }

int snes_rewind_step(int direction) {
  if (!s_open) return 0;
  s_selection += direction < 0 ? 1 : -1;
  if (s_selection > s_count - 1) s_selection = s_count - 1;
  if (s_selection < 0) s_selection = 0;
  return s_selection;
}

float snes_rewind_selected_seconds() { return float(s_selection) * float(s_interval) / 60.0f; }

bool snes_rewind_commit() {
  if (s_selection < 0 || s_selection >= s_count) {
    snes_rewind_close();
    return false;
  }
  Slot& slot = s_ring[ring_slot(s_selection)];
  if (!s_open) return false;
  s_open = false;
  if (!slot.valid) return false;
  if (!RtlLoadSnapshotFromMemory(slot.data, size_t(slot.size))) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", s_selection);
    return false;
  }
  s_count -= s_selection;
  s_head = ((s_head - s_selection) % s_depth + s_depth) % s_depth;
  s_selection = 0;
  s_tick = 0;
  return true;
}

void snes_rewind_close() {
  s_open = false;
  s_selection = 0;
}

int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  bool shown = s_open;
  if (shown) draw_strip();
  if (pixels) *pixels = shown ? s_strip : nullptr;
  if (width) *width = shown ? kRewindStripWidth : 0;
  if (height) *height = shown ? kRewindStripHeight : 0;
  return shown ? 1 : 0;
}

int snes_rewind_count() { return s_count; }
int snes_rewind_depth() { return s_depth; }
int snes_rewind_interval() { return s_interval; }
