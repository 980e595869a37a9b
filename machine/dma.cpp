/*
 * Models the SNES DMA unit: eight channels that carry either general block transfers or HDMA,
 * which writes a few bytes per scanline from a table. Register writes fill a channel and
 * dma_startDma arms it. General transfers are then drained at once by dma_run_general or paced
 * step by step by dma_cycle, while HDMA needs its table loaded by dma_initHdma, or by the first
 * dma_doHdma after a late enable, before a line can be written. Both kinds share the same channel
 * fields, so the byte count of a general transfer is the data pointer of indirect HDMA.
 */
#include "machine/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cart.h"
#include "machine/snes.h"
#include "machine/sdd1.h"
#include "machine/snes_neighbours.h"
#include "video/ppu.h"
#include "common/state_stream.h"

// Points at the unit made by the latest dma_init, and is cleared when that same unit is freed.
Dma* g_dma = nullptr;

namespace {

// B-address offsets per unit of each transfer mode, and bytes per unit.
constexpr uint8_t kPatternOffsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
// The offset rows above repeat their pattern to fill four entries, so a general transfer can index
// them with a two-bit position. HDMA needs the real length to know how many bytes one line takes.
constexpr uint8_t kPatternLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};

DmaVramNotifyHook s_vram_hook = nullptr;
DmaOamXyNotifyHook s_oam_xy_hook = nullptr;

// -1 means the environment has not been read yet. The answer is then kept, so changing the
// variable later has no effect.
int s_debug = -1;
bool dma_debug() {
  if (s_debug < 0) {
    const char* v = std::getenv("ZOVOROROVU_DMA_DEBUG");
    s_debug = (v && *v && *v != '0') ? 1 : 0;
  }
  return s_debug != 0;
}
// These counters cap the debug output and are not cleared by dma_reset, so the limits hold for the
// whole process.
unsigned s_cfg_prints[3];
unsigned s_sdd1_arm_prints, s_ch_prints, s_sdd1_byte_prints, s_cgram_prints;
bool s_offmap_warned = false;

Sdd1* dma_sdd1(Dma* dma) {
  Cart* cart = dma->snes ? dma->snes->cart : nullptr;
  return (cart && cart->type == kCartSdd1) ? cart->sdd1 : nullptr;
}

// The B-bus side of a byte A -> B.
inline void write_b(Snes* snes, uint8_t bank, uint16_t addr, uint8_t b_addr, uint8_t value) {
  // The hook fires when the second byte of an even word in the low OAM table is written, which
  // completes a sprite's X and Y pair. The sprite number is taken before the write because the
  // write can move oamAddr; word 6 is sprite 3.
  if (b_addr == 0x04 && s_oam_xy_hook && g_ppu && !g_ppu->oamHighTable && g_ppu->oamSecond &&
      !(g_ppu->oamAddr & 1)) {
    int sprite = g_ppu->oamAddr / 2;
    snes_writeBBus(snes, b_addr, value);
    s_oam_xy_hook(bank, addr, sprite);
    return;
  }
  snes_writeBBus(snes, b_addr, value);
}

// One byte A -> B, for DMA and HDMA alike.
void transfer_a_to_b(Dma* dma, int ch, uint8_t bank, uint16_t addr, uint8_t b_addr) {
  Snes* snes = dma->snes;
  uint8_t value;
  Sdd1* sdd1 = dma_sdd1(dma);
  // While the S-DD1 serves this channel, the value comes from its decompressor and not from the
  // bus. The source address is then used only for the OAM hook.
  if (sdd1 && sdd1_dma_active(sdd1, ch)) {
    value = sdd1_dma_get_byte(sdd1, ch);
    if (dma_debug() && s_sdd1_byte_prints < 30) {
      ++s_sdd1_byte_prints;
      std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", ch, b_addr, value);
    }
  } else {
    value = snes_read(snes, uint32_t(bank) << 16 | addr);
    if (dma_debug() && (b_addr == 0x21 || b_addr == 0x22) && s_cgram_prints < 30) {
      ++s_cgram_prints;
      std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", ch,
                   b_addr, value, bank, addr, unsigned(bank) << 16 | addr);
    }
  }
  write_b(snes, bank, addr, b_addr, value);
}

// One HDMA unit of a channel (the line's writes).
void hdma_write_unit(Dma* dma, int ch) {
  DmaChannel& c = dma->channel[ch];
  uint8_t n = kPatternLength[c.mode & 7];
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(c.b_addr + kPatternOffsets[c.mode & 7][i]);
    // Indirect channels read through the pointer held in size, direct ones read data lying in the
    // table itself. Whichever pointer is used moves on by one per byte and wraps within its bank.
    if (c.indirect) {
      transfer_a_to_b(dma, ch, c.ind_bank, c.size, b);
      c.size = uint16_t(c.size + 1);
    } else {
      transfer_a_to_b(dma, ch, c.a_bank, c.table_addr, b);
      c.table_addr = uint16_t(c.table_addr + 1);
    }
  }
}

uint8_t table_byte(Dma* dma, const DmaChannel& c) {
  return snes_read(dma->snes, uint32_t(c.a_bank) << 16 | c.table_addr);
}

// Reads the line count at table_addr and, for an indirect channel, the data pointer after it, low
// byte first. A zero count ends the channel and no pointer is read. Otherwise do_transfer is set,
// so the first line of an entry is written even when its repeat bit is clear.
void load_descriptor(Dma* dma, DmaChannel& c) {
  c.rep_count = table_byte(dma, c);
  c.table_addr = uint16_t(c.table_addr + 1);
  c.terminated = c.rep_count == 0;
  if (c.indirect && !c.terminated) {
    uint8_t lo = table_byte(dma, c);
    c.table_addr = uint16_t(c.table_addr + 1);
    uint8_t hi = table_byte(dma, c);
    c.table_addr = uint16_t(c.table_addr + 1);
    c.size = uint16_t(lo | hi << 8);
  }
  c.do_transfer = !c.terminated;
}

// Sets the register fields to all ones, so $43x0 reads back as $FF, and clears the running state
// so that nothing is armed.
void channel_reset(DmaChannel& c) {
  c.b_addr = c.a_bank = c.ind_bank = c.rep_count = c.spare_byte = 0xFF;
  c.a_addr = c.size = c.table_addr = 0xFFFF;
  c.mode = 7;
  c.fixed = c.decrement = c.indirect = c.from_b = c.spare_bit = 1;
  c.dma_active = c.hdma_active = c.do_transfer = c.terminated = c.pattern_pos = 0;
}

// Snapshot layout of one channel (26 bytes).
void pack_channel(const DmaChannel& c, uint8_t* p) {
  // Bytes 1, 5, 9 and 25 hold no field; clearing the block first keeps them zero, so equal
  // channels give equal snapshots.
  std::memset(p, 0, kDmaChannelStateBytes);
  p[0] = c.b_addr;
  state_put_u16(p + 2, c.a_addr);
  p[4] = c.a_bank;
  state_put_u16(p + 6, c.size);
  p[8] = c.ind_bank;
  state_put_u16(p + 10, c.table_addr);
  p[12] = c.rep_count;
  p[13] = c.spare_byte;
  p[14] = c.dma_active;
  p[15] = c.hdma_active;
  p[16] = c.mode;
  p[17] = c.fixed;
  p[18] = c.decrement;
  p[19] = c.indirect;
  p[20] = c.from_b;
  p[21] = c.spare_bit;
  p[22] = c.do_transfer;
  p[23] = c.terminated;
  p[24] = c.pattern_pos;
}

// Must mirror the offsets in pack_channel. Values are taken as they are, so a block from a
// snapshot has to pass channels_valid first.
void unpack_channel(DmaChannel& c, const uint8_t* p) {
  c.b_addr = p[0];
  c.a_addr = state_get_u16(p + 2);
  c.a_bank = p[4];
  c.size = state_get_u16(p + 6);
  c.ind_bank = p[8];
  c.table_addr = state_get_u16(p + 10);
  c.rep_count = p[12];
  c.spare_byte = p[13];
  c.dma_active = p[14];
  c.hdma_active = p[15];
  c.mode = p[16];
  c.fixed = p[17];
  c.decrement = p[18];
  c.indirect = p[19];
  c.from_b = p[20];
  c.spare_bit = p[21];
  c.do_transfer = p[22];
  c.terminated = p[23];
  c.pattern_pos = p[24];
}

// Modes, flags and positions must be what the registers can produce.
bool channels_valid(const uint8_t* block) {
  for (int ch = 0; ch < 8; ++ch) {
    const uint8_t* p = block + ch * kDmaChannelStateBytes;
    // Byte 16 is the transfer mode and byte 24 the pattern position; the loop holds the other
    // flags to 0 or 1. Address, count and spare bytes may take any value and are not checked.
    if (p[16] > 7 || p[24] > 3) return false;
    for (int i = 14; i <= 23; ++i)
      if (i != 16 && p[i] > 1) return false;
  }
  return true;
}

// Both the tag and the number after it must match. A stream that cannot peek gives false, so its
// data is read in the current form.
bool peek_finds_ppu_block(StateStream* stream, size_t ahead) {
  if (!stream || !stream->peek) return false;
  uint8_t tag[8];
  if (!stream->peek(stream, ahead, tag, sizeof tag)) return false;
  return std::memcmp(tag, "PPU0", 4) == 0 && state_get_u32(tag + 4) == 66656;
}

}  // namespace

// The memory starts zeroed, which is not the reset state; dma_reset sets the register values. The
// Snes pointer is borrowed and dma_free leaves it alone.
Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  if (!dma) return nullptr;
  dma->snes = snes;
  g_dma = dma;
  return dma;
}

void dma_free(Dma* dma) {
  if (g_dma == dma) g_dma = nullptr;
  std::free(dma);
}

void dma_reset(Dma* dma) {
  if (!dma) return;
  for (DmaChannel& c : dma->channel) channel_reset(c);
  dma->hdma_init_pending = 0;
  dma->dma_wait = 0;
  dma->dma_busy = 0;
}

// A general DMA runs to completion inside one register write, so a saved
// machine never owes more than a few wait units.
constexpr uint32_t kMaxDmaWait = 1024;

bool dma_legacy_block_valid(const uint8_t* block) {
  return channels_valid(block) && state_get_u32(block + 208) <= kMaxDmaWait;
}

// The caller must have passed the block through dma_legacy_block_valid. This form has no pending
// HDMA loads, so the mask is cleared.
void dma_load_legacy_block(Dma* dma, const uint8_t* block) {
  for (int ch = 0; ch < 8; ++ch) unpack_channel(dma->channel[ch], block + ch * kDmaChannelStateBytes);
  dma->dma_wait = state_get_u32(block + 208);
  dma->dma_busy = block[212] ? 1 : 0;
  dma->hdma_init_pending = 0;
}

void dma_saveload(Dma* dma, StateStream* stream) {
  if (!dma) return;
  // An older snapshot carries the 216-byte form; the PPU block right after it
  // tells which one this is.
  bool reading = RtlStateStreamLoading(stream) == 1 || RtlStateStreamChecking(stream);
  if (reading && peek_finds_ppu_block(stream, kDmaLegacyStateBytes)) {
    uint8_t legacy[kDmaLegacyStateBytes];
    if (!RtlStateTransferBlock(stream, legacy, sizeof legacy)) return;
    if (!RtlStateAccept(stream, dma_legacy_block_valid(legacy))) return;
    dma_load_legacy_block(dma, legacy);
    return;
  }
  // Saving and loading share this path: the block is filled from the live channels, the transfer
  // writes it out or replaces it, and the fields are then set from it. If the transfer or the
  // check fails, the unit keeps its state. The pending HDMA mask is not in the block.
  uint8_t block[kDmaStateBytes] = {};
  for (int ch = 0; ch < 8; ++ch) pack_channel(dma->channel[ch], block + ch * kDmaChannelStateBytes);
  // The wait count and busy flag sit two bytes later here than in the older form, which has them
  // at 208 and 212.
  state_put_u32(block + 210, dma->dma_wait);
  block[214] = dma->dma_busy;
  if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  if (!RtlStateAccept(stream, channels_valid(block) && state_get_u32(block + 210) <= kMaxDmaWait && block[214] <= 1))
    return;
  for (int ch = 0; ch < 8; ++ch) unpack_channel(dma->channel[ch], block + ch * kDmaChannelStateBytes);
  dma->dma_wait = state_get_u32(block + 210);
  dma->dma_busy = block[214];
}

uint8_t dma_read(Dma* dma, uint16_t addr) {
  if (!dma) return 0;
  // Address bits 4 to 6 choose the channel and the low four bits the register, so $4325 reads the
  // low byte of channel 2's size.
  const DmaChannel& c = dma->channel[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0x0:
      return uint8_t(c.mode | c.fixed << 3 | c.decrement << 4 | c.spare_bit << 5 | c.indirect << 6 |
                     c.from_b << 7);
    case 0x1: return c.b_addr;
    case 0x2: return uint8_t(c.a_addr);
    case 0x3: return uint8_t(c.a_addr >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return uint8_t(c.size);
    case 0x6: return uint8_t(c.size >> 8);
    case 0x7: return c.ind_bank;
    case 0x8: return uint8_t(c.table_addr);
    case 0x9: return uint8_t(c.table_addr >> 8);
    case 0xA: return c.rep_count;
    case 0xB:
    case 0xF: return c.spare_byte;
    default: return 0;
  }
}

// Writes to half of a 16-bit field keep the other half, so the two bytes may arrive in either
// order.
void dma_write(Dma* dma, uint16_t addr, uint8_t value) {
  if (!dma) return;
  int ch = (addr >> 4) & 7;
  int reg = addr & 0xF;
  DmaChannel& c = dma->channel[ch];
  switch (reg) {
    case 0x0:
      c.mode = value & 7;
      c.fixed = (value >> 3) & 1;
      c.decrement = (value >> 4) & 1;
      c.spare_bit = (value >> 5) & 1;
      c.indirect = (value >> 6) & 1;
      c.from_b = (value >> 7) & 1;
      break;
    case 0x1: c.b_addr = value; break;
    case 0x2:
      c.a_addr = uint16_t((c.a_addr & 0xFF00) | value);
      if (dma_debug() && s_cfg_prints[0] < 40) {
        ++s_cfg_prints[0];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
      }
      break;
    case 0x3:
      c.a_addr = uint16_t((c.a_addr & 0x00FF) | value << 8);
      if (dma_debug() && s_cfg_prints[1] < 40) {
        ++s_cfg_prints[1];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
      }
      break;
    case 0x4:
      if (dma_debug() && s_cfg_prints[2] < 40) {
        ++s_cfg_prints[2];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg, value,
                     c.a_bank, value, c.a_addr);
      }
      c.a_bank = value;
      break;
    case 0x5: c.size = uint16_t((c.size & 0xFF00) | value); break;
    case 0x6: c.size = uint16_t((c.size & 0x00FF) | value << 8); break;
    case 0x7: c.ind_bank = value; break;
    case 0x8: c.table_addr = uint16_t((c.table_addr & 0xFF00) | value); break;
    case 0x9: c.table_addr = uint16_t((c.table_addr & 0x00FF) | value << 8); break;
    case 0xA: c.rep_count = value; break;
    case 0xB:
    case 0xF: c.spare_byte = value; break;
    default: break;
  }
}

// This decides only whether dma_startDma prints its warning; the transfer goes ahead either way.
bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t addr) {
  return !from_b && (cart_type == kCartLoRom || cart_type == kCartDspLoRom) && (bank & 0x80) && addr < 0x8000;
}

// Bit n of value stands for channel n, so $82 selects channels 1 and 7. With hdma set, channels
// are only switched on or off and no byte moves yet.
void dma_startDma(Dma* dma, uint8_t value, bool hdma) {
  if (!dma) return;
  if (hdma) {
    for (int ch = 0; ch < 8; ++ch) {
      DmaChannel& c = dma->channel[ch];
      bool on = (value >> ch) & 1;
      // A channel that has just been switched on is marked so that the next dma_doHdma loads its
      // table first. One that was already on keeps its place, and switching it off drops the mark.
      if (!on)
        dma->hdma_init_pending &= uint8_t(~(1u << ch));
      else if (!c.hdma_active)
        dma->hdma_init_pending |= uint8_t(1u << ch);
      c.hdma_active = on;
    }
    return;
  }
  Snes* snes = dma->snes;
  Cart* cart = snes ? snes->cart : nullptr;
  if (cart && !s_offmap_warned) {
    for (int ch = 0; ch < 8; ++ch) {
      const DmaChannel& c = dma->channel[ch];
      if (!((value >> ch) & 1) || c.from_b) continue;
      if (dma_source_is_offmap(cart->type, false, c.a_bank, c.a_addr)) {
        s_offmap_warned = true;
        std::fprintf(stderr,
                      "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to "
                      "$21%02X)\n",
                      ch, c.a_bank, c.a_addr, c.size ? unsigned(c.size) : 65536u, c.b_addr);
        break;
      }
    }
  }
  // Each flag is overwritten, so a channel missing from value is disarmed even if it was still
  // active.
  for (int ch = 0; ch < 8; ++ch) dma->channel[ch].dma_active = (value >> ch) & 1;
  dma->dma_busy = value != 0;
  if (value) dma->dma_wait += 16;
  Sdd1* sdd1 = dma_sdd1(dma);
  if (sdd1) {
    for (int ch = 0; ch < 8; ++ch) {
      const DmaChannel& c = dma->channel[ch];
      if (!((value >> ch) & 1)) continue;
      if (dma_debug() && s_sdd1_arm_prints < 20) {
        ++s_sdd1_arm_prints;
        std::fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                     ch, c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, sdd1_read(sdd1, 0x4800),
                     sdd1_read(sdd1, 0x4801));
      }
      // The chip gets the source and size here, before the first byte is asked for, and only for
      // sources in banks $C0 and up.
      if (!c.from_b && c.a_bank >= 0xC0) sdd1_dma_init(sdd1, ch, uint32_t(c.a_bank) << 16 | c.a_addr, c.size);
    }
  }
  if (value && snes && snes->ppu) {
    for (int ch = 0; ch < 8; ++ch) {
      const DmaChannel& c = dma->channel[ch];
      if (!((value >> ch) & 1)) continue;
      // The hook runs before any byte moves, so with several channels in one mask each sees the
      // VRAM address as it stood at the start. A size of 0 is reported as 65536.
      uint16_t vmadd = g_ppu ? g_ppu->vramAddr : 0;
      if ((c.b_addr == 0x18 || c.b_addr == 0x19) && s_vram_hook)
        s_vram_hook(c.a_bank, c.a_addr, vmadd, c.size ? c.size : 65536u);
      if (dma_debug() && s_ch_prints < 50 &&
          (c.b_addr == 0x18 || c.b_addr == 0x19 || c.b_addr == 0x21 || c.b_addr == 0x22)) {
        ++s_ch_prints;
        std::fprintf(stderr,
                     "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                     ch, c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, vmadd, c.fixed, c.decrement, c.from_b);
      }
    }
  }
}

namespace {

// One byte of a general transfer on channel `ch`, with its wait units.
void general_byte(Dma* dma, int ch) {
  DmaChannel& c = dma->channel[ch];
  uint8_t b = uint8_t(c.b_addr + kPatternOffsets[c.mode & 7][c.pattern_pos & 3]);
  // Writes made for a general transfer are tagged 1 and those of HDMA 2. The former tag is put
  // back afterwards so that later writes are not marked as DMA.
  uint8_t saved_src = g_ppu_wlog_src;
  g_ppu_wlog_src = 1;
  if (c.from_b)
    snes_write(dma->snes, uint32_t(c.a_bank) << 16 | c.a_addr, snes_readBBus(dma->snes, b));
  else
    transfer_a_to_b(dma, ch, c.a_bank, c.a_addr, b);
  g_ppu_wlog_src = saved_src;
  c.pattern_pos = (c.pattern_pos + 1) & 3;
  dma->dma_wait += 6;
  // Only the 16-bit address moves and the bank does not carry: after $7E:FFFF comes $7E:0000.
  if (!c.fixed) c.a_addr = uint16_t(c.decrement ? c.a_addr - 1 : c.a_addr + 1);
  // The old count is tested, so a size of 0 wraps to $FFFF and the channel moves 65536 bytes
  // before it stops.
  if (c.size-- == 1) {
    c.pattern_pos = 0;
    c.dma_active = 0;
    dma->dma_wait += 8;
  }
}

// A B-bus read that changes nothing and reads no clock: the PPU's
// write-only and multiplication registers, $213E, the unused addresses.
bool quiet_b_read(const Snes* snes, uint8_t b) {
  // $2138-$213D and $213F-$2180 are left out: reading OAM, VRAM, CGRAM, counters, status, sound
  // ports or the WRAM port can move an address or a latch, or depend on timing.
  if (b <= 0x36 || b == 0x3E || b >= 0x81) return true;
  return b == 0x37 && !snes->wrio_latch;
}

// A channel whose every byte is read from quiet B-bus registers and written
// to one fixed A-bus address that ignores writes: its bytes change nothing
// but the channel's own count.
bool channel_is_quiet(const Dma* dma, const DmaChannel& c) {
  Snes* snes = dma->snes;
  if (!c.from_b || !c.fixed || !snes) return false;
  uint8_t bank = c.a_bank;
  uint16_t a = c.a_addr;
  // Work RAM, and the lower half of the banks that hold its mirror and the registers, would keep
  // or act on the bytes, so those targets are refused before the cartridge is asked.
  if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && a < 0x8000)) return false;
  if (!cart_write_is_ignored(snes->cart, bank, a)) return false;
  for (uint8_t k = 0; k < 4; ++k)
    if (!quiet_b_read(snes, uint8_t(c.b_addr + kPatternOffsets[c.mode & 7][k]))) return false;
  return true;
}

// A→B into VRAM's data port only ($2118/$2119), from A-bus addresses that
// are no register over the whole run: banks $40-$FF, or $8000 up in the
// others without wrapping below it.
bool channel_feeds_vram(const DmaChannel& c) {
  if (c.from_b) return false;
  for (uint8_t k = 0; k < 4; ++k) {
    uint8_t b = uint8_t(c.b_addr + kPatternOffsets[c.mode & 7][k]);
    if (b != 0x18 && b != 0x19) return false;
  }
  // Bit 6 covers banks $40-$7F and $C0-$FF, which have no registers. The remaining banks must stay
  // at $8000 or above for the whole run.
  if (c.a_bank & 0x40) return true;
  uint32_t bytes = c.size ? c.size : 65536u;
  if (c.a_addr < 0x8000) return false;
  if (c.fixed) return true;
  // Counts the bytes left before the address leaves the upper half: going down from $8003 allows
  // 4, going up from $FFF0 allows 16.
  return c.decrement ? uint32_t(c.a_addr) - 0x8000u + 1 >= bytes : 0x10000u - c.a_addr >= bytes;
}

}  // namespace

bool dma_cycle(Dma* dma) {
  if (!dma || !dma->dma_busy) return false;
  // A call either burns two wait units or moves one byte. A byte adds 6 units, so three waiting
  // calls follow it before the next one.
  if (dma->dma_wait > 0) {
    dma->dma_wait = dma->dma_wait >= 2 ? dma->dma_wait - 2 : 0;
    return true;
  }
  int ch = 0;
  while (ch < 8 && !dma->channel[ch].dma_active) ++ch;
  // Busy is dropped only by a call that finds no armed channel, and that call still returns true.
  if (ch == 8) {
    dma->dma_busy = 0;
    return true;
  }
  general_byte(dma, ch);
  return true;
}

// Serves the lowest armed channel until none is left. Each shortcut must leave the address, count
// and pattern position as general_byte would, since the program can read the registers back.
void dma_run_general(Dma* dma) {
  if (!dma) return;
  Sdd1* sdd1 = dma_sdd1(dma);
  while (dma->dma_busy) {
    int ch = 0;
    while (ch < 8 && !dma->channel[ch].dma_active) ++ch;
    if (ch == 8) {
      dma->dma_busy = 0;
      break;
    }
    DmaChannel& c = dma->channel[ch];
    // The target address is fixed, so clearing the count and the flags is all that the full loop
    // would have left behind.
    if (channel_is_quiet(dma, c)) {
      c.size = 0;
      c.pattern_pos = 0;
      c.dma_active = 0;
      continue;
    }
    if (channel_feeds_vram(c) && g_ppu && !(sdd1 && sdd1_dma_active(sdd1, ch))) {
      // What general_byte does for each byte, the B-bus write taken straight
      // to the PPU's VRAM store (the data port's only effect). The source
      // reads reach no register, so nothing changes the channel meanwhile.
      Snes* snes = dma->snes;
      const uint8_t saved_src = g_ppu_wlog_src;
      g_ppu_wlog_src = 1;
      const uint8_t* offsets = kPatternOffsets[c.mode & 7];
      const uint32_t bank = uint32_t(c.a_bank) << 16;
      const int step = c.fixed ? 0 : (c.decrement ? -1 : 1);
      // The count is tested after the body, so a size of 0 runs 65536 times and a size of 1 once.
      do {
        uint8_t b = uint8_t(c.b_addr + offsets[c.pattern_pos & 3]);
        ppu_write_vram_data(g_ppu, b == 0x19, snes_read(snes, bank | c.a_addr));
        c.pattern_pos = (c.pattern_pos + 1) & 3;
        c.a_addr = uint16_t(c.a_addr + step);
      } while (--c.size != 0);
      g_ppu_wlog_src = saved_src;
      c.pattern_pos = 0;
      c.dma_active = 0;
      continue;
    }
    // With debugging on, the bytes go one at a time through transfer_a_to_b so that its trace
    // still appears.
    if (sdd1 && !c.from_b && sdd1_dma_active(sdd1, ch) && !dma_debug()) {
      // The decompressed bytes in pieces rather than one call each: every
      // byte written and counted as general_byte would (the B-bus writes
      // reach neither the channel nor the chip).
      Snes* snes = dma->snes;
      const uint8_t saved_src = g_ppu_wlog_src;
      g_ppu_wlog_src = 1;
      const uint8_t* offsets = kPatternOffsets[c.mode & 7];
      const int step = c.fixed ? 0 : (c.decrement ? -1 : 1);
      const uint8_t* bytes = nullptr;
      uint32_t n = sdd1_dma_take(sdd1, ch, c.size ? c.size : 65536u, &bytes);
      for (uint32_t i = 0; i < n; ++i) {
        write_b(snes, c.a_bank, c.a_addr, uint8_t(c.b_addr + offsets[c.pattern_pos & 3]), bytes[i]);
        c.pattern_pos = (c.pattern_pos + 1) & 3;
        c.a_addr = uint16_t(c.a_addr + step);
      }
      g_ppu_wlog_src = saved_src;
      // For a size of 0, taking all 65536 bytes gives 0 again, and taking $1000 leaves $F000.
      c.size = uint16_t(c.size - n);
      // The test on n matters: a size of 0 with nothing taken is a full 65536-byte transfer still
      // to do, not a finished one. That case falls through to general_byte.
      if (n && c.size == 0) {
        c.pattern_pos = 0;
        c.dma_active = 0;
        continue;
      }
      if (n) continue;  // the chip gave fewer: the rest one by one
    }
    general_byte(dma, ch);
  }
  // The wait units only pace dma_cycle: the caller charged the time.
  dma->dma_wait = 0;
}

// The result is 1 when a step was made. A channel flagged active while dma_busy is clear still
// gives 0, because dma_cycle tests the busy flag.
int dma_doDma(Dma* dma) {
  if (!dma) return 0;
  bool any = false;
  for (const DmaChannel& c : dma->channel) any |= c.dma_active != 0;
  if (!any && !dma->dma_busy) return 0;
  return dma_cycle(dma) ? 1 : 0;
}

void dma_initHdma(Dma* dma) {
  if (!dma) return;
  for (int ch = 0; ch < 8; ++ch) {
    DmaChannel& c = dma->channel[ch];
    if (!c.hdma_active) continue;
    dma->hdma_init_pending &= uint8_t(~(1u << ch));
    // The table start stays in a_addr and only table_addr moves, so the same table can be run
    // again for the next frame.
    c.table_addr = c.a_addr;
    load_descriptor(dma, c);
    c.pattern_pos = 0;
  }
}

void dma_doHdma(Dma* dma) {
  if (!dma) return;
  uint8_t saved_src = g_ppu_wlog_src;
  g_ppu_wlog_src = 2;
  for (int ch = 0; ch < 8; ++ch) {
    DmaChannel& c = dma->channel[ch];
    if (!c.hdma_active) continue;
    // A channel enabled since the last table load uses this line to read its first entry and
    // writes nothing until the next one.
    if (dma->hdma_init_pending & (1u << ch)) {
      dma->hdma_init_pending &= uint8_t(~(1u << ch));
      c.table_addr = c.a_addr;
      load_descriptor(dma, c);
      c.pattern_pos = 0;
      continue;
    }
    if (c.terminated) continue;
    if (c.do_transfer) hdma_write_unit(dma, ch);
    // The count is lowered first and its top bit then decides whether the next line writes. A
    // count of $83 writes on three lines; $03 writes on the first and then waits two. $80 writes
    // once and lasts 128 lines, as it passes through $7F down to $00.
    c.rep_count = uint8_t(c.rep_count - 1);
    c.do_transfer = (c.rep_count >> 7) & 1;
    if ((c.rep_count & 0x7F) == 0) load_descriptor(dma, c);
  }
  g_ppu_wlog_src = saved_src;
}

void dma_primeHdmaFirstLine(Dma* dma) {
  if (!dma) return;
  uint8_t saved_src = g_ppu_wlog_src;
  g_ppu_wlog_src = 2;
  for (int ch = 0; ch < 8; ++ch) {
    DmaChannel& c = dma->channel[ch];
    if (!c.hdma_active || c.terminated || !c.do_transfer) continue;
    // The unit moves the channel's pointers, so the whole channel is put back and the next
    // dma_doHdma writes the same bytes again. Table entries must already be loaded.
    DmaChannel saved = c;
    hdma_write_unit(dma, ch);
    c = saved;
  }
  g_ppu_wlog_src = saved_src;
}

uint64_t dma_hdmaMasterEstimate(Dma* dma) {
  if (!dma) return 0;
  uint64_t per_line = 0;
  bool any = false;
  for (const DmaChannel& c : dma->channel) {
    if (!c.hdma_active) continue;
    any = true;
    // Each active channel is charged as if it wrote on all 224 lines, whatever its table says. One
    // direct channel in mode 1 costs 8 + 16 = 24 a line, so the total is 224 * 24 + 4160 = 9536.
    per_line += 8 + 8u * kPatternLength[c.mode & 7] + (c.indirect ? 16 : 0);
  }
  return any ? 224 * per_line + 4160 : 0;
}

uint8_t dma_hdma_pending_init_get(Dma* dma) { return dma ? dma->hdma_init_pending : 0; }

// Replaces the whole mask, one bit per channel; a set bit makes the next dma_doHdma reload that
// channel's table if it is enabled.
void dma_hdma_pending_init_set(Dma* dma, uint8_t bits) {
  if (dma) dma->hdma_init_pending = bits;
}

// Both hooks belong to the process and not to one Dma, and passing null turns a hook off.
void dma_set_vram_notify_hook(DmaVramNotifyHook fn) { s_vram_hook = fn; }
void dma_set_oam_xy_notify_hook(DmaOamXyNotifyHook fn) { s_oam_xy_hook = fn; }
