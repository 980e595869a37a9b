// PPU record, register ports, memories, write log and persistence.
#include "video/ppu.h"

#include <cstdlib>
#include <cstring>

#include "common/state_stream.h"
#include "video/ppu_internal.h"

// Turns byte writes and reads at the picture ports into changes to one Ppu record, and can save,
// restore and trace that record. A write passes first to the write log and the raster recorder,
// then to the field or memory it selects. Several ports take a value as two bytes, so latches and
// phase flags in the record carry state from one access to the next and the order of accesses
// matters. The record that g_ppu points to is the one whose writes reach the recorder. The log is
// a ring shared by all records and is later read back by frame.
Ppu* g_ppu = nullptr;
uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;

namespace {

// Must stay a power of two: s_wlog_head only counts up and is masked with this size minus one to
// find a slot.
constexpr uint32_t kWlogSize = 131072;
PpuWriteLogEntry s_wlog[kWlogSize];
uint32_t s_wlog_head = 0;
uint16_t s_wlog_line = 0;
uint32_t s_wlog_line_frame = 0;
// While non-zero, port writes still take effect but add no entries to the write log.
int s_guest_scope = 0;
void (*s_vram_log_hook)(uint32_t, uint8_t) = nullptr;

void wlog_append(uint16_t reg, uint16_t value) {
  uint32_t frame = ppu_link_frame_counter();
  PpuWriteLogEntry& e = s_wlog[s_wlog_head & (kWlogSize - 1)];
  e.frame = frame;
  e.line = s_wlog_line_frame == frame ? s_wlog_line : 0;
  e.reg = reg;
  e.value = value;
  ++s_wlog_head;
}

void oam_port_advance(Ppu* ppu) {
  // Called after the odd byte of a word: next word, wrapping between tables.
  ppu->oamAddr = uint8_t(ppu->oamAddr + 1);
  // The address is eight bits wide, so word 255 steps to 0, and that wrap is what switches tables.
  if (ppu->oamAddr == 0) ppu->oamHighTable ^= 1;
}

// Replaces one half of a word and keeps the other. The hook gets a byte address, so the high half
// of word 0x1000 is reported as 0x2001. The address steps last, and only for the half chosen by
// vramIncOnHigh, so a low and high pair lands in the same word when the step is on high.
void vram_store(Ppu* ppu, bool high, uint8_t v) {
  uint16_t a = ppu_vram_remap(ppu, ppu->vramAddr);
  uint16_t w = ppu->vram[a];
  w = high ? uint16_t((w & 0x00FF) | v << 8) : uint16_t((w & 0xFF00) | v);
  ppu->vram[a] = w;
  ++ppu->vramWriteCount;
  if (s_vram_log_hook) s_vram_log_hook(uint32_t(a) * 2 + (high ? 1 : 0), v);
  g_ppu_links.vram_word_written(a);
  WsShadowOnVramWrite(a, w);
  if (high == (ppu->vramIncOnHigh != 0)) ppu->vramAddr = uint16_t(ppu->vramAddr + ppu->vramIncrement);
}

void vram_reload(Ppu* ppu) { ppu->vramPrefetch = ppu->vram[ppu_vram_remap(ppu, ppu->vramAddr)]; }

// Combines this byte with the previous ones: 0x34 then 0x01 gives 0x100 | 0x30 | 4 = 0x134. The
// low three bits have their own latch, which vertical writes leave alone, while scrollLatch is
// shared by both directions.
void bg_hscroll(Ppu* ppu, int n, uint8_t v) {
  ppu->bgHScroll[n] = uint16_t((v << 8 | (ppu->scrollLatch & 0xF8) | (ppu->hScrollLatch & 7)) & 0x3FF);
  ppu->scrollLatch = v;
  ppu->hScrollLatch = v;
}

void bg_vscroll(Ppu* ppu, int n, uint8_t v) {
  ppu->bgVScroll[n] = uint16_t((v << 8 | ppu->scrollLatch) & 0x3FF);
  ppu->scrollLatch = v;
}

}  // namespace

// Rotates the low 8, 9 or 10 address bits left by three for modes 1 to 3, leaving the bits above
// them in place. In mode 1, 0x0021 becomes 0x08 | 1 = 0x0009. The final mask folds addresses from
// 0x8000 up onto the 32768 words of VRAM.
uint16_t ppu_vram_remap(const Ppu* ppu, uint16_t a) {
  switch (ppu->vramRemap & 3) {
    case 1: a = uint16_t((a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7)); break;
    case 2: a = uint16_t((a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7)); break;
    case 3: a = uint16_t((a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7)); break;
    default: break;
  }
  return a & 0x7FFF;
}

// Returns null if the allocation fails. Everything else starts at zero, including vramIncrement,
// which stays 0 until ppu_reset or a write to port 0x15. The history line is -1 because 0 would
// count as a drawn line in the mosaic write.
Ppu* ppu_init() {
  Ppu* ppu = static_cast<Ppu*>(calloc(1, sizeof(Ppu)));
  if (!ppu) return nullptr;
  ppu->wsOamMotionOn = 1;
  ppu->wsOamHistoryLine = -1;
  return ppu;
}

void ppu_free(Ppu* ppu) {
  if (!ppu) return;
  // Must come before free, because unbinding looks through the capture's pointer into this record.
  if (ppu->hdCapture) SnesHdCaptureBind(ppu->hdCapture, nullptr, 0);
  if (g_ppu == ppu) g_ppu = nullptr;
  free(ppu);
}

// Clears the record but carries the output surface, render flags, capture binding and overlay
// surfaces across the memset. A new field that must survive a reset has to be saved and put back
// here too. Overlay capture rectangles are not kept, and both write counters restart at 0.
void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  if (ppu->hdCapture) SnesHdCaptureReset(ppu->hdCapture);
  uint32_t* outPixels = ppu->outPixels;
  int32_t outPitch = ppu->outPitch;
  uint32_t renderFlags = ppu->renderFlags;
  SnesHdCapture* hdCapture = ppu->hdCapture;
  uint32_t overlayPitch[5];
  uint32_t* overlayPixels[5];
  memcpy(overlayPitch, ppu->overlayPitch, sizeof overlayPitch);
  memcpy(overlayPixels, ppu->overlayPixels, sizeof overlayPixels);
  memset(static_cast<void*>(ppu), 0, sizeof(Ppu));
  ppu->outPixels = outPixels;
  ppu->outPitch = outPitch;
  ppu->renderFlags = renderFlags;
  ppu->hdCapture = hdCapture;
  memcpy(ppu->overlayPitch, overlayPitch, sizeof overlayPitch);
  memcpy(ppu->overlayPixels, overlayPixels, sizeof overlayPixels);
  ppu->vramIncrement = 1;
  ppu->wsOamMotionOn = 1;
  ppu->wsOamHistoryLine = -1;
}

// ---- Snapshot block ----

namespace {

struct PpuBlock {
  uint8_t bytes[kPpuBlockSize];
};
// One buffer per thread keeps this block of over 66,000 bytes off the stack.
thread_local PpuBlock s_block;

bool ppu_block_valid(const uint8_t* b) {
  if (memcmp(b, "PPU0", 4) != 0 || state_get_u32(b + 4) != kPpuBlockPayload) return false;
  return ppu_reg_block_valid(b + 8);
}

}  // namespace

// Fields of the register block that only take a limited range.
bool ppu_reg_block_valid(const uint8_t* r) {
  // The offsets are those asserted in the header: 51 is the padding byte, 14 to 29 the eight
  // 10-bit scrolls, 38 to 45 the four 13-bit mode 7 values and 46 the 15-bit fixed colour. The
  // limits match the masks that ppu_write applies.
  if (r[51] != 0) return false;
  for (int i = 0; i < 8; ++i)
    if (state_get_u16(r + 14 + 2 * i) > 0x3FF) return false;
  for (int off = 38; off <= 44; off += 2)
    if (state_get_u16(r + off) > 0x1FFF) return false;
  if (state_get_u16(r + 46) > 0x7FFF) return false;
  return true;
}

void ppu_saveload(Ppu* ppu, StateStream* stream) {
  uint8_t* b = s_block.bytes;
  memcpy(b, "PPU0", 4);
  state_put_u32(b + 4, kPpuBlockPayload);
  // One copy spans the registers and all the memories, which works only while these fields stay
  // contiguous and in snapshot order. A field inserted before vramAddr would change the format.
  memcpy(b + 8, &ppu->inidisp, kPpuBlockPayload);
  if (!RtlStateTransferBlock(stream, b, kPpuBlockSize)) return;
  // Freshly loaded: apply only a block whose header and fields are sound.
  if (!RtlStateAccept(stream, ppu_block_valid(b))) return;
  const uint8_t* mem = b + 8 + kPpuRegBlockSize;
  // Compared before the copy below, since afterwards no difference would remain. The counters
  // therefore move only when a load really changes the contents. The 544 bytes cover oam and
  // highOam, which lie next to each other.
  if (memcmp(mem + 1056, ppu->vram, sizeof ppu->vram) != 0) ++ppu->vramWriteCount;
  if (memcmp(mem + 512, ppu->oam, 544) != 0) ++ppu->oamWriteCount;
  memcpy(&ppu->inidisp, b + 8, kPpuBlockPayload);
}

// ---- Rollback residue ----

void ppu_rb_residue_get(const Ppu* ppu, uint8_t* out) {
  if (!ppu || !out) return;
  // Clears the gaps at bytes 14-15 and 298-299, which no field fills, so equal states give equal
  // bytes.
  memset(out, 0, kPpuResidueSize);
  state_put_u16(out + 0, ppu->vramAddr);
  state_put_u16(out + 2, ppu->vramPrefetch);
  out[4] = ppu->vramIncOnHigh;
  out[5] = ppu->vramRemap;
  out[6] = ppu->vramIncrement;
  out[7] = ppu->cgramAddr;
  out[8] = ppu->cgramSecond;
  out[9] = ppu->cgramLatch;
  out[10] = ppu->scrollLatch;
  out[11] = ppu->hScrollLatch;
  out[12] = ppu->m7Latch;
  out[13] = ppu->mosaicStartLine;
  state_put_u32(out + 16, uint32_t(ppu->m7StartX));
  state_put_u32(out + 20, uint32_t(ppu->m7StartY));
  state_put_u16(out + 24, ppu->hCounterLatch);
  state_put_u16(out + 26, ppu->vCounterLatch);
  out[28] = ppu->hCounterSecond;
  out[29] = ppu->vCounterSecond;
  out[30] = ppu->countersLatched;
  out[31] = ppu->timeOver;
  out[32] = ppu->rangeOver;
  out[33] = ppu->interlaceField;
  out[34] = ppu->overscan;
  out[35] = ppu->interlace;
  out[36] = ppu->oamAddr;
  out[37] = ppu->oamHighTable;
  out[38] = ppu->oamSecond;
  out[39] = ppu->oamLatch;
  state_put_u16(out + 40, uint16_t(ppu->wsOamHistoryLine));
  for (int i = 0; i < 128; ++i) {
    state_put_u16(out + 42 + 2 * i, uint16_t(ppu->wsOamLastX[i]));
    state_put_u32(out + 300 + 4 * i, ppu->wsOamLastKey[i]);
  }
  memcpy(out + 812, ppu->wsOamHistoryValid, 16);
  memcpy(out + 828, ppu->wsOamMotion, 128);
}

bool ppu_rb_residue_valid(const uint8_t* in) {
  if (!in) return false;
  uint8_t inc = in[6];
  // These are the steps port 0x15 can select, plus the 0 of a record that has not been reset.
  if (inc != 0 && inc != 1 && inc != 32 && inc != 128) return false;
  if (in[5] > 3) return false;
  if (state_get_u16(in + 24) > 511 || state_get_u16(in + 26) > 511) return false;
  int16_t hist = int16_t(state_get_u16(in + 40));
  if (hist < -1 || hist > 261) return false;
  for (int i = 0; i < 128; ++i)
    if (in[828 + i] > 4) return false;
  return true;
}

// The whole input is checked before the first assignment, so a refusal leaves the record
// untouched. A null input is refused by the validator.
bool ppu_rb_residue_set(Ppu* ppu, const uint8_t* in) {
  if (!ppu || !ppu_rb_residue_valid(in)) return false;
  // Forces flags to 0 or 1. The phase flags are toggled with XOR 1 and also used as index bits, so
  // a stored 2 would alternate between 2 and 3 and never return to 0.
  auto flag = [](uint8_t v) { return uint8_t(v != 0); };
  ppu->vramAddr = state_get_u16(in + 0);
  ppu->vramPrefetch = state_get_u16(in + 2);
  ppu->vramIncOnHigh = flag(in[4]);
  ppu->vramRemap = in[5];
  ppu->vramIncrement = in[6];
  ppu->cgramAddr = in[7];
  ppu->cgramSecond = flag(in[8]);
  ppu->cgramLatch = in[9];
  ppu->scrollLatch = in[10];
  ppu->hScrollLatch = in[11];
  ppu->m7Latch = in[12];
  ppu->mosaicStartLine = in[13];
  ppu->m7StartX = int32_t(state_get_u32(in + 16));
  ppu->m7StartY = int32_t(state_get_u32(in + 20));
  ppu->hCounterLatch = state_get_u16(in + 24);
  ppu->vCounterLatch = state_get_u16(in + 26);
  ppu->hCounterSecond = flag(in[28]);
  ppu->vCounterSecond = flag(in[29]);
  ppu->countersLatched = flag(in[30]);
  ppu->timeOver = flag(in[31]);
  ppu->rangeOver = flag(in[32]);
  ppu->interlaceField = flag(in[33]);
  ppu->overscan = flag(in[34]);
  ppu->interlace = flag(in[35]);
  ppu->oamAddr = in[36];
  ppu->oamHighTable = flag(in[37]);
  ppu->oamSecond = flag(in[38]);
  ppu->oamLatch = in[39];
  ppu->wsOamHistoryLine = int16_t(state_get_u16(in + 40));
  for (int i = 0; i < 128; ++i) {
    ppu->wsOamLastX[i] = int16_t(state_get_u16(in + 42 + 2 * i));
    ppu->wsOamLastKey[i] = state_get_u32(in + 300 + 4 * i);
  }
  memcpy(ppu->wsOamHistoryValid, in + 812, 16);
  memcpy(ppu->wsOamMotion, in + 828, 128);
  return true;
}

// ---- Register ports ----

void ppu_write_vram_data(Ppu* ppu, bool high, uint8_t v) { vram_store(ppu, high, v); }

void ppu_write(Ppu* ppu, uint32_t reg, uint8_t v) {
  // Only the low byte selects the port, so 0x2118 and 0x18 mean the same.
  reg &= 0xFF;
  if (reg > 0x3F) return;
  // Writes from 0x34 up change nothing in the record. They are only passed to the recorder, and
  // not in guest scope.
  if (reg >= 0x34) {
    if (ppu == g_ppu && !s_guest_scope) ppu_rasterRecord(0x2100 + reg, ppu_link_beam_line(), v);
    return;
  }
  // The four memory data ports are left out, so bulk uploads do not push register writes out of
  // the ring.
  if (!s_guest_scope && reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22)
    wlog_append(uint16_t(0x2100 + reg), uint16_t(ppu_link_wlog_source() << 8 | v));
  if (ppu == g_ppu) ppu_rasterRecord(0x2100 + reg, ppu_link_beam_line(), v);

  switch (reg) {
    case 0x00: ppu->inidisp = v; break;
    case 0x01: ppu->obsel = v; break;
    case 0x02:
      ppu->oamAddrLow = v;
      ppu->oamAddr = v;
      ppu->oamSecond = 0;
      ppu->oamHighTable = ppu->oamAddrHigh & 1;
      break;
    case 0x03:
      ppu->oamAddrHigh = v;
      ppu->oamSecond = 0;
      ppu->oamHighTable = v & 1;
      ppu->oamAddr = ppu->oamAddrLow;
      break;
    case 0x04:
      if (ppu->oamHighTable) {
        // High table bytes are stored at once, without the latch. The 32 bytes repeat every 16
        // words: address 17 with the second byte gives (34 & 0x1E) | 1 = 3.
        ppu->highOam[((ppu->oamAddr * 2) & 0x1E) | ppu->oamSecond] = v;
        ++ppu->oamWriteCount;
        if (ppu->oamSecond) oam_port_advance(ppu);
      } else if (!ppu->oamSecond) {
        // An even byte is only held. The word changes when its odd byte arrives, so a lone even
        // byte leaves oam as it was.
        ppu->oamLatch = v;
      } else {
        ppu->oam[ppu->oamAddr] = uint16_t(v << 8 | ppu->oamLatch);
        ++ppu->oamWriteCount;
        // A sprite's first word holds its X, so rewriting it drops the full-width X set for that
        // sprite; word 10 belongs to sprite 5.
        if ((ppu->oamAddr & 1) == 0) ppu_mask_clear(ppu->wsOamFullXValid, ppu->oamAddr >> 1);
        oam_port_advance(ppu);
      }
      ppu->oamSecond ^= 1;
      break;
    case 0x05: ppu->bgmode = v; break;
    case 0x06: {
      // Mosaic switched on during the picture starts its vertical blocks on
      // the next line drawn; before the picture (and for a size change or a
      // rewrite) the blocks keep starting on line 1.
      int last = ppu->wsOamHistoryLine;
      if (!(ppu->mosaic & 15) && (v & 15) && last >= 0 && last < 224) ppu->mosaicStartLine = uint8_t(last + 1);
      ppu->mosaic = v;
      break;
    }
    case 0x07: case 0x08: case 0x09: case 0x0A: ppu->bgScreenBase[reg - 0x07] = v; break;
    case 0x0B: ppu->bg12TileBase = v; break;
    case 0x0C: ppu->bg34TileBase = v; break;
    case 0x0D:
      // This port feeds both the mode 7 scroll and the first background's, each through its own
      // latches. Writing 0x34 then 0x12 leaves 0x1234 in m7HScroll and 0x234 in bgHScroll[0].
      ppu->m7HScroll = int16_t((v << 8 | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      bg_hscroll(ppu, 0, v);
      break;
    case 0x0E:
      ppu->m7VScroll = int16_t((v << 8 | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      bg_vscroll(ppu, 0, v);
      break;
    case 0x0F: case 0x11: case 0x13: bg_hscroll(ppu, (reg - 0x0D) >> 1, v); break;
    case 0x10: case 0x12: case 0x14: bg_vscroll(ppu, (reg - 0x0E) >> 1, v); break;
    case 0x15: {
      static const uint8_t kInc[4] = {1, 32, 128, 128};
      ppu->vramIncrement = kInc[v & 3];
      ppu->vramRemap = (v >> 2) & 3;
      ppu->vramIncOnHigh = v >> 7;
      break;
    }
    case 0x16:
      // Each address byte refills the prefetch, so the first data read after setting an address
      // returns that word.
      ppu->vramAddr = uint16_t((ppu->vramAddr & 0xFF00) | v);
      vram_reload(ppu);
      break;
    case 0x17:
      ppu->vramAddr = uint16_t((ppu->vramAddr & 0x00FF) | v << 8);
      vram_reload(ppu);
      break;
    case 0x18: vram_store(ppu, false, v); break;
    case 0x19: vram_store(ppu, true, v); break;
    case 0x1A: ppu->m7sel = v; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // The cast makes the entry signed: 0x80 then 0xFF gives -128. The latch is shared with the
      // other mode 7 ports, so a write to one of them between the two bytes changes the result.
      ppu->m7Matrix[reg - 0x1B] = int16_t(v << 8 | ppu->m7Latch);
      ppu->m7Latch = v;
      break;
    case 0x1F:
      ppu->m7X = int16_t((v << 8 | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      break;
    case 0x20:
      ppu->m7Y = int16_t((v << 8 | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      break;
    case 0x21:
      ppu->cgramAddr = v;
      ppu->cgramSecond = 0;
      break;
    case 0x22:
      if (!ppu->cgramSecond) {
        ppu->cgramLatch = v;
      } else {
        ppu->cgram[ppu->cgramAddr] = uint16_t(v << 8 | ppu->cgramLatch);
        ppu->cgramAddr = uint8_t(ppu->cgramAddr + 1);
      }
      ppu->cgramSecond ^= 1;
      break;
    case 0x23: ppu->w12sel = v; break;
    case 0x24: ppu->w34sel = v; break;
    case 0x25: ppu->wobjsel = v; break;
    case 0x26: case 0x27: case 0x28: case 0x29: ppu->windowPos[reg - 0x26] = v; break;
    case 0x2A: ppu->wbglog = v; break;
    case 0x2B: ppu->wobjlog = v; break;
    case 0x2C: ppu->tm = v; break;
    case 0x2D: ppu->ts = v; break;
    case 0x2E: ppu->tmw = v; break;
    case 0x2F: ppu->tsw = v; break;
    case 0x30: ppu->cgwsel = v; break;
    case 0x31: ppu->cgadsub = v; break;
    case 0x32:
      // The top three bits choose which components receive the low five, so one write can set
      // several: 0xE0 clears all three, while 0x3F sets only the lowest component to 31.
      if (v & 0x80) ppu->fixedColor = uint16_t((ppu->fixedColor & ~0x7C00) | (v & 0x1F) << 10);
      if (v & 0x40) ppu->fixedColor = uint16_t((ppu->fixedColor & ~0x03E0) | (v & 0x1F) << 5);
      if (v & 0x20) ppu->fixedColor = uint16_t((ppu->fixedColor & ~0x001F) | (v & 0x1F));
      break;
    case 0x33: ppu->setini = v; break;
    default: break;
  }
}

int ppu_read(Ppu* ppu, uint32_t reg) {
  reg &= 0xFF;
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // Signed product of the first matrix entry and the high byte of the second, returned one
      // byte per port. With 256 and -2 the product is -512, read as 0x00, 0xFE, 0xFF.
      int32_t product = int32_t(ppu->m7Matrix[0]) * int32_t(int8_t(uint16_t(ppu->m7Matrix[1]) >> 8));
      return (uint32_t(product) >> (8 * (reg - 0x34))) & 0xFF;
    }
    case 0x37:
      // The read is made for its side effect. Both positions are frozen and both phases cleared,
      // so the next counter reads start with the low byte.
      ppu->hCounterLatch = uint16_t(ppu_link_beam_hpos() / 4);
      ppu->vCounterLatch = uint16_t(ppu_link_beam_line());
      ppu->hCounterSecond = 0;
      ppu->vCounterSecond = 0;
      ppu->countersLatched = 1;
      return 0;
    case 0x38: {
      int r;
      // Reads share the address and phase with port 0x04, so mixing reads and writes moves both
      // along.
      if (ppu->oamHighTable) {
        r = ppu->highOam[((ppu->oamAddr * 2) & 0x1E) | ppu->oamSecond];
        if (ppu->oamSecond) oam_port_advance(ppu);
      } else if (!ppu->oamSecond) {
        r = ppu->oam[ppu->oamAddr] & 0xFF;
      } else {
        r = ppu->oam[ppu->oamAddr] >> 8;
        oam_port_advance(ppu);
      }
      ppu->oamSecond ^= 1;
      return r;
    }
    case 0x39: {
      int r = ppu->vramPrefetch & 0xFF;
      if (!ppu->vramIncOnHigh) {
        // The refill comes before the step, so reads lag by one: after setting address A they
        // return A, A, A+1. Swapping these two lines would lose the repeated word.
        vram_reload(ppu);
        ppu->vramAddr = uint16_t(ppu->vramAddr + ppu->vramIncrement);
      }
      return r;
    }
    case 0x3A: {
      int r = ppu->vramPrefetch >> 8;
      if (ppu->vramIncOnHigh) {
        vram_reload(ppu);
        ppu->vramAddr = uint16_t(ppu->vramAddr + ppu->vramIncrement);
      }
      return r;
    }
    case 0x3B: {
      int r;
      if (!ppu->cgramSecond) {
        r = ppu->cgram[ppu->cgramAddr] & 0xFF;
      } else {
        r = (ppu->cgram[ppu->cgramAddr] >> 8) & 0x7F;
        ppu->cgramAddr = uint8_t(ppu->cgramAddr + 1);
      }
      ppu->cgramSecond ^= 1;
      return r;
    }
    case 0x3C: {
      // Gives the low eight bits first, then bit 8: a latched 261 reads as 5, then 1.
      int r = ppu->hCounterSecond ? (ppu->hCounterLatch >> 8) & 1 : ppu->hCounterLatch & 0xFF;
      ppu->hCounterSecond ^= 1;
      return r;
    }
    case 0x3D: {
      int r = ppu->vCounterSecond ? (ppu->vCounterLatch >> 8) & 1 : ppu->vCounterLatch & 0xFF;
      ppu->vCounterSecond ^= 1;
      return r;
    }
    case 0x3E: return (ppu->timeOver << 7) | (ppu->rangeOver << 6) | 1;
    case 0x3F: {
      // The status is built before the clears below, so this read still reports the latch it
      // removes.
      int r = (ppu->interlaceField << 7) | (ppu->countersLatched << 6) | 3;
      ppu->countersLatched = 0;
      ppu->hCounterSecond = 0;
      ppu->vCounterSecond = 0;
      return r;
    }
    default: return 0;
  }
}

void ppu_checkOverscan(Ppu* ppu) { ppu->overscan = (ppu->setini >> 2) & 1; }

void ppu_handleVblank(Ppu* ppu) {
  // Unless the screen is blanked by bit 7, the sprite port returns to the last address written,
  // undoing any steps made by data accesses.
  if (!(ppu->inidisp & 0x80)) {
    ppu->oamAddr = ppu->oamAddrLow;
    ppu->oamSecond = 0;
    ppu->oamHighTable = ppu->oamAddrHigh & 1;
  }
  ppu->interlace = ppu->setini & 1;
}

// ---- Write log ----

void ppu_setGuestScope(int flag) { s_guest_scope = flag; }
bool ppu_guestScope() { return s_guest_scope != 0; }

void ppu_set_vram_write_log_hook(void (*fn)(uint32_t, uint8_t)) { s_vram_log_hook = fn; }

void ppu_wlog_note_reg(uint16_t address, uint8_t value) {
  if (s_guest_scope) return;
  wlog_append(address, uint16_t(ppu_link_wlog_source() << 8 | value));
}

// Stores line + 1 and stamps it with the frame, which is how later entries tell a current line
// from a stale one.
void ppu_wlog_set_line(int line) {
  s_wlog_line = uint16_t(line + 1);
  s_wlog_line_frame = ppu_link_frame_counter();
}

void ppu_wlog_position(uint32_t* outFrame, uint16_t* outLine) {
  uint32_t frame = ppu_link_frame_counter();
  if (outFrame) *outFrame = frame;
  if (outLine) *outLine = s_wlog_line_frame == frame ? s_wlog_line : 0;
}

// Copies a frame's entries, oldest first, and returns how many were stored. outTruncated reports
// entries lost from the ring, not a stop at capacity, so a result equal to capacity may mean that
// more were waiting.
int ppu_wlog_collect(uint32_t frame, PpuWriteLogEntry* items, int capacity, int* outTruncated) {
  if (outTruncated) *outTruncated = 0;
  if (capacity <= 0 || !items || s_wlog_head == 0) return 0;
  uint32_t head = s_wlog_head;
  uint32_t first = head > kWlogSize ? head - kWlogSize : 0;
  auto in_window = [frame](const PpuWriteLogEntry& e) {
    return (e.frame == frame && e.line <= 224) || (e.frame == frame - 1 && e.line > 224);
  };
  if (outTruncated && head >= kWlogSize) {
    const PpuWriteLogEntry& oldest = s_wlog[first & (kWlogSize - 1)];
    // If the oldest surviving entry is already inside the window or later, earlier ones may have
    // been overwritten. The signed difference keeps the comparison right when the frame counter
    // wraps.
    bool later = int32_t(oldest.frame - frame) >= 0;
    *outTruncated = (later || (oldest.frame == frame - 1 && oldest.line > 224)) ? 1 : 0;
  }
  int n = 0;
  for (uint32_t i = first; i != head && n < capacity; ++i) {
    const PpuWriteLogEntry& e = s_wlog[i & (kWlogSize - 1)];
    if (!in_window(e)) continue;
    items[n] = e;
    if (e.frame != frame) {
      items[n].frame = frame;
      items[n].line = 0xFFFF;
    }
    ++n;
  }
  return n;
}
