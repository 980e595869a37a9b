// Raster recorder: line-stamped PPU register writes of one frame, replayed
// line by line when the frame is drawn.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/state_stream.h"
#include "video/ppu.h"
#include "video/ppu_internal.h"

namespace {

// Keeps two fields of register writes, one being recorded and one completed, which change places
// at each field boundary. ppu_rasterBegin arms the recorder and ppu_rasterRecord appends writes to
// the current field. To draw, ppu_rasterRenderBegin loads the registers the field started with,
// ppu_rasterApplyLine replays its writes as the lines advance, and ppu_rasterRenderEnd catches up
// with the writes recorded since. Recording and saving are refused while a render is open. The
// recorder's state can also be saved, loaded and dumped as JSON.
constexpr int kMaxEntries = 4096;

struct RasterEntry {
  uint16_t key;
  uint16_t address;
  uint8_t value;
  uint8_t pad;
};
// field_valid steps through the saved entries 6 bytes at a time.
static_assert(sizeof(RasterEntry) == 6);

// Stored as is in save states (little-endian host).
struct RasterField {
  // Copied as one block to and from the PPU, starting at inidisp, so those 64 bytes must stay
  // together and in order there.
  uint8_t regs[64];
  uint8_t scrollLatch;
  uint8_t hScrollLatch;
  uint8_t m7Latch;
  uint8_t hdmaen;
  int32_t count;
  uint32_t dropped;
  RasterEntry entries[kMaxEntries];
};
static_assert(sizeof(RasterField) == kPpuRasterFieldSize);
static_assert(offsetof(RasterField, count) == 68);
static_assert(offsetof(RasterField, entries) == 76);

// s_field[s_raster_cur] is recording; the other one holds a finished field only when
// s_raster_have_completed is set.
RasterField s_field[2];
int s_raster_cur = 0;
bool s_raster_armed = false;
bool s_raster_have_completed = false;
bool s_raster_rendering = false;
int s_raster_render = -1;
int s_raster_next = 0;
uint8_t s_pending_hdmaen = 0;
bool s_pending_hdmaen_set = false;
// The OAM address state at the start of a render, put back at its end.
uint8_t s_raster_port[4];

// The data ports for OAM (0x2104), VRAM (0x2118, 0x2119) and CGRAM (0x2122) are left out, as
// replaying them would write memory again.
bool recorded(uint32_t a) {
  return (a >= 0x2100 && a <= 0x2103) || (a >= 0x2105 && a <= 0x2114) || (a >= 0x211A && a <= 0x2120) ||
         (a >= 0x2123 && a <= 0x2133) || a == 0x420C;
}

int line_key(int v) { return v >= 225 ? v - 225 : v + 37; }
int key_line(int k) { return k < 37 ? k + 225 : k - 37; }

void field_start(RasterField* f, const Ppu* ppu) {
  memcpy(f->regs, &ppu->inidisp, 64);
  f->scrollLatch = ppu->scrollLatch;
  f->hScrollLatch = ppu->hScrollLatch;
  f->m7Latch = ppu->m7Latch;
  f->hdmaen = ppu_link_last_hdmaen();
  f->count = 0;
  f->dropped = 0;
}

void replay_write(Ppu* ppu, const RasterEntry& e) {
  uint8_t saved = ppu_link_wlog_source();
  // Source 3 marks a replayed write, which ppu_rasterRecord ignores.
  ppu_link_set_wlog_source(3);
  ppu_write(ppu, e.address, e.value);
  ppu_link_set_wlog_source(saved);
}

// A field's registers go into the PPU when it is drawn: they must be ones
// the PPU's own block would take.
bool field_valid(const uint8_t* f) {
  if (!ppu_reg_block_valid(f)) return false;
  // Offsets 68 and 76 are the ones asserted for count and entries.
  int32_t count = int32_t(state_get_u32(f + 68));
  if (count < 0 || count > kMaxEntries) return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = f + 76 + 6 * i;
    if (state_get_u16(e) > 261 || !recorded(state_get_u16(e + 2))) return false;
  }
  return true;
}

thread_local uint8_t s_state_buf[kPpuRasterStateSize];

}  // namespace

void ppu_rasterBegin(Ppu* ppu) {
  if (ppu_guestScope()) return;
  // Once armed, a further call starts no new field; it only closes an open render.
  if (!s_raster_armed && ppu) {
    s_raster_cur = 0;
    s_raster_have_completed = false;
    field_start(&s_field[0], ppu);
    s_raster_armed = true;
  }
  s_raster_rendering = false;
}

void ppu_rasterFieldBoundary() {
  if (ppu_guestScope()) return;
  if (!s_raster_armed || !g_ppu) return;
  // The finished field stays for drawing, and the older one is overwritten with a fresh snapshot
  // of the registers.
  s_raster_cur ^= 1;
  field_start(&s_field[s_raster_cur], g_ppu);
  s_raster_have_completed = true;
  s_raster_rendering = false;
}

void ppu_rasterReset() {
  if (ppu_guestScope()) return;
  s_raster_armed = false;
  s_raster_have_completed = false;
  s_raster_rendering = false;
  s_raster_render = -1;
  s_raster_next = 0;
  s_pending_hdmaen = 0;
  s_pending_hdmaen_set = false;
}

void ppu_rasterRecord(uint32_t address, int line, uint8_t value) {
  if (ppu_guestScope() || !s_raster_armed || s_raster_rendering || !recorded(address)) return;
  if (ppu_link_wlog_source() == 3 || line < 0 || line > 261) return;
  RasterField& f = s_field[s_raster_cur];
  // A full field keeps its first 4096 writes and only counts the rest.
  if (f.count >= kMaxEntries) {
    ++f.dropped;
    return;
  }
  RasterEntry& e = f.entries[f.count++];
  e.key = uint16_t(line_key(line));
  e.address = uint16_t(address);
  e.value = value;
  e.pad = 0;
}

void ppu_rasterRenderBegin(Ppu* ppu) {
  if (!s_raster_armed || !ppu) return;
  // Before the first boundary the field still being recorded is the only one to draw.
  s_raster_render = s_raster_have_completed ? (s_raster_cur ^ 1) : s_raster_cur;
  s_raster_next = 0;
  s_pending_hdmaen_set = false;
  const RasterField& f = s_field[s_raster_render];
  memcpy(&ppu->inidisp, f.regs, 64);
  ppu->scrollLatch = f.scrollLatch;
  ppu->hScrollLatch = f.hScrollLatch;
  ppu->m7Latch = f.m7Latch;
  // Replayed writes to 0x2102 and 0x2103 move the OAM address that the running program relies on.
  s_raster_port[0] = ppu->oamAddr;
  s_raster_port[1] = ppu->oamHighTable;
  s_raster_port[2] = ppu->oamSecond;
  s_raster_port[3] = ppu->oamLatch;
  s_raster_rendering = true;
}

void ppu_rasterApplyLine(Ppu* ppu, int line) {
  if (!s_raster_armed || !s_raster_rendering || s_raster_render < 0 || line < 0 || !ppu) return;
  const RasterField& f = s_field[s_raster_render];
  int key = line_key(line);
  while (s_raster_next < f.count && f.entries[s_raster_next].key <= key) {
    const RasterEntry& e = f.entries[s_raster_next++];
    // HDMAEN is not a PPU register, so it waits for ppu_rasterTakeHdmaen; a later write replaces
    // one not yet taken.
    if (e.address == 0x420C) {
      s_pending_hdmaen = e.value;
      s_pending_hdmaen_set = true;
    } else {
      replay_write(ppu, e);
    }
  }
}

bool ppu_rasterTakeHdmaen(uint8_t* out) {
  if (!s_pending_hdmaen_set) return false;
  if (out) *out = s_pending_hdmaen;
  s_pending_hdmaen_set = false;
  return true;
}

void ppu_rasterRenderEnd(Ppu* ppu) {
  if (!s_raster_armed || !s_raster_rendering || !ppu) return;
  s_raster_rendering = false;
  // The drawn field was the previous one, so the registers lack the writes recorded since.
  if (s_raster_have_completed) {
    const RasterField& f = s_field[s_raster_cur];
    for (int i = 0; i < f.count; ++i)
      if (f.entries[i].address != 0x420C) replay_write(ppu, f.entries[i]);
  }
  // Must follow the replay, which can change these again.
  ppu->oamAddr = s_raster_port[0];
  ppu->oamHighTable = s_raster_port[1] ? 1 : 0;
  ppu->oamSecond = s_raster_port[2] ? 1 : 0;
  ppu->oamLatch = s_raster_port[3];
}

uint32_t ppu_rasterStateSize() { return kPpuRasterStateSize; }

bool ppu_rasterStateSave(StateStream* stream) {
  if (s_raster_rendering) return false;
  uint8_t* b = s_state_buf;
  memset(b, 0, kPpuRasterStateSize);
  memcpy(b, "PJR1", 4);
  state_put_u32(b + 4, kPpuRasterStateSize);
  if (s_raster_armed) {
    state_put_u32(b + 8, uint32_t(s_raster_cur));
    state_put_u32(b + 12, 1);
    state_put_u32(b + 16, s_raster_have_completed ? 1 : 0);
    for (int i = 0; i < 2; ++i) {
      if (i != s_raster_cur && !s_raster_have_completed) continue;
      const RasterField& f = s_field[i];
      uint8_t* dst = b + 20 + i * kPpuRasterFieldSize;
      int count = f.count < 0 ? 0 : (f.count > kMaxEntries ? kMaxEntries : f.count);
      // Only the used entries are copied; the rest of the block stays zero.
      memcpy(dst, &f, 76 + size_t(count) * sizeof(RasterEntry));
    }
  }
  stream->transfer(stream, b, kPpuRasterStateSize);
  return true;
}

bool ppu_rasterStateValid(const uint8_t* b, size_t size) {
  if (!b || size != kPpuRasterStateSize) return false;
  if (memcmp(b, "PJR1", 4) != 0 || state_get_u32(b + 4) != kPpuRasterStateSize) return false;
  // Current field, armed and completed flags. The first indexes s_field, so a value above 1 would
  // reach past it.
  for (int off = 8; off <= 16; off += 4)
    if (state_get_u32(b + off) > 1) return false;
  return field_valid(b + 20) && field_valid(b + 20 + kPpuRasterFieldSize);
}

bool ppu_rasterStateLoad(StateStream* stream) {
  uint8_t* b = s_state_buf;
  memset(b, 0, kPpuRasterStateSize);
  if (!RtlStateTransferBlock(stream, b, kPpuRasterStateSize)) return false;
  // The whole image is checked before any recorder state changes, so a failed load leaves the
  // recorder as it was.
  if (!ppu_rasterStateValid(b, kPpuRasterStateSize)) return false;
  memcpy(&s_field[0], b + 20, kPpuRasterFieldSize);
  memcpy(&s_field[1], b + 20 + kPpuRasterFieldSize, kPpuRasterFieldSize);
  s_raster_cur = int(state_get_u32(b + 8));
  s_raster_armed = state_get_u32(b + 12) != 0;
  s_raster_have_completed = state_get_u32(b + 16) != 0;
  s_pending_hdmaen_set = false;
  s_pending_hdmaen = 0;
  s_raster_render = -1;
  s_raster_next = 0;
  s_raster_rendering = false;
  return true;
}

namespace {

// Appends printf-style text while it fits; returns false once it did not.
struct Out {
  char* buf;
  size_t cap;
  size_t len;
  bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

bool Out::put(const char* fmt, ...) {
  if (len >= cap) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + len, cap - len, fmt, ap);
  va_end(ap);
  if (n < 0) return false;
  // vsnprintf returns the length it wanted. When that does not fit, the cut text stays and len
  // stops at the terminator, so later calls add nothing.
  if (size_t(n) >= cap - len) {
    len = cap - 1;
    return false;
  }
  len += size_t(n);
  return true;
}

void dump_field(Out* o, const char* name, const RasterField& f, size_t space) {
  size_t start = o->len;
  size_t limit = start + space;
  o->put("\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":\"0x%02X\","
         "\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
         name, f.count, f.dropped, f.regs[0], f.regs[58], f.regs[60], f.regs[62], state_get_u16(f.regs + 14),
         state_get_u16(f.regs + 22));
  for (int i = 0; i < f.count && i < kMaxEntries; ++i) {
    // An entry takes at most 34 characters, so 64 also leaves room for the closing brackets.
    if (o->len + 64 >= limit) break;
    const RasterEntry& e = f.entries[i];
    o->put("%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", unsigned(key_line(e.key)), e.address,
           e.value);
  }
  o->put("]}");
}

}  // namespace

size_t ppu_rasterDebugDump(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  Out o{buffer, size, 0};
  o.put("{\"armed\":%d,\"have_completed\":%d,", s_raster_armed ? 1 : 0, s_raster_have_completed ? 1 : 0);
  if (size > o.len && size - o.len >= 264) {
    size_t remaining = size - o.len;
    // Half the room goes to the completed field, so a long one can't crowd out the recording
    // field, which gets what is left.
    dump_field(&o, "completed", s_field[s_raster_cur ^ 1], remaining / 2 - 8);
    o.put(",");
    dump_field(&o, "recording", s_field[s_raster_cur], size - o.len - 8);
  }
  o.put("}");
  return o.len;
}
