/*
 * Emulates the SA-1: a second 65816 run by the interpreter, with its registers, I-RAM, banked ROM
 * and BW-RAM, DMA, character conversion, arithmetic unit, bit reader and timer. Both processors
 * work on one Sa1 record: the S-CPU enters through sa1_cpu_read and sa1_cpu_write, the interpreter
 * calls back through sa1_bus_read and sa1_bus_write, and some registers answer to both. Emulated
 * time moves in sa1_sync, which runs idle spans or whole instructions until the record's clock
 * reaches the target, so a caller syncs first if an S-CPU access is to see the state of its own
 * moment. Bus accesses of an instruction add to stall_cycles, which sa1_sync charges once the
 * instruction ends. sa1_saveload checks a whole snapshot before it changes the record.
 */
#include "machine/sa1.h"

#include <cstdlib>
#include <cstring>

#include "machine/interp816.h"
#include "machine/sa1_bus.h"
#include "machine/snes_neighbours.h"
#include "common/state_stream.h"

namespace {

// What follows the interpreter's block in a snapshot: 128 register bytes, the I-RAM and 34 bytes
// of counters. A static_assert in sa1_saveload holds the sum to this size.
constexpr size_t kRestBytes = kSa1SnapshotBytes - kInterp816SnapshotSize;
constexpr uint32_t kMaxStallCycles = 1u << 20;  // a DMA of 65,536 bytes costs 131,072

// --- Memories ------------------------------------------------------------------

inline uint32_t reduce(uint32_t address, uint32_t size) { return sa1_reduce(address, size); }

// Needs both pointer and size, which also keeps a size of zero out of the modulo in cc1_read.
inline bool has_bwram(const Sa1* s) { return s->bwram && s->bwram_size; }

// Without BW-RAM the result is the record's own open bus. Callers that must answer with another
// value, such as the S-CPU's open bus or $FF, test has_bwram themselves first.
inline uint8_t bwram_read(Sa1* s, uint32_t address) {
  return has_bwram(s) ? s->bwram[reduce(address, s->bwram_size)] : s->open_bus;
}

// Plain writes from either CPU and DMA writes go through when SBWE or CBWE
// is set or the address lies above the protected area.
inline bool bwram_writable(const Sa1* s, uint32_t address) { return sa1_bwram_writable(s, address); }

inline void bwram_write(Sa1* s, uint32_t address, uint8_t value) {
  // Protection is asked about the address as given, before it is reduced to the size of the
  // memory. A refused write is dropped silently.
  if (has_bwram(s) && bwram_writable(s, address)) s->bwram[reduce(address, s->bwram_size)] = value;
}

// Bitmap view: pixel p is a nibble (4 bpp) or a bit pair (2 bpp) of BW-RAM.
inline uint8_t bitmap_read(Sa1* s, uint32_t p) {
  if (!has_bwram(s)) return s->open_bus;
  // The lowest pixel number sits in the lowest bits. Pixel 5 is bits 2-3 of byte 1 at 2 bpp, and
  // the high nibble of byte 2 at 4 bpp.
  if (s->regs.bbf_2bpp) return (s->bwram[reduce(p >> 2, s->bwram_size)] >> ((p & 3) * 2)) & 3;
  return (s->bwram[reduce(p >> 1, s->bwram_size)] >> ((p & 1) * 4)) & 15;
}

// Read-modify-write of one pixel, leaving its neighbours in the byte alone. Protection applies to
// the byte address, not to the pixel number. At 4 bpp, writing $A to pixel 5 turns byte 2 from $37
// into $A7.
void bwram_write_bitmap(Sa1* s, uint32_t p, uint8_t value) {
  if (!has_bwram(s)) return;
  uint32_t address = s->regs.bbf_2bpp ? p >> 2 : p >> 1;
  if (!bwram_writable(s, address)) return;
  uint8_t& byte = s->bwram[reduce(address, s->bwram_size)];
  if (s->regs.bbf_2bpp) {
    unsigned shift = (p & 3) * 2;
    byte = uint8_t((byte & ~(3u << shift)) | (value & 3u) << shift);
  } else {
    unsigned shift = (p & 1) * 4;
    byte = uint8_t((byte & ~(15u << shift)) | (value & 15u) << shift);
  }
}

inline bool rom_area(uint32_t bank, uint32_t address) { return sa1_rom_area(bank, address); }

// ROM through the memory controller, for both CPUs, DMA and the bit reader.
uint8_t rom_cpu_read(Sa1* s, uint32_t bank, uint32_t address, uint8_t open_bus) {
  const Sa1Registers& r = s->regs;
  uint32_t offset;
  // Banks $00-$3F and $80-$BF show ROM in their upper half, banks $C0-$FF throughout; everything
  // else gives the caller's open bus.
  if (!(bank & 0x40) && (address & 0x8000)) {
    // In banks $00 and $80 the S-CPU's NMI and IRQ vector words can come from SNV and SIV, low
    // byte at the even address. This comes before the test for a ROM, so it works without one.
    if ((bank & 0x7F) == 0) {
      if (r.scnt_nmi_vector && (address & 0xFFFE) == 0xFFEA) return uint8_t(r.snv >> ((address & 1) * 8));
      if (r.scnt_irq_vector && (address & 0xFFFE) == 0xFFEE) return uint8_t(r.siv >> ((address & 1) * 8));
    }
    offset = sa1_lorom_offset(r, bank, address);
  } else if (bank >= 0xC0) {
    offset = sa1_hirom_offset(r, bank, address);
  } else {
    return open_bus;
  }
  if (!s->rom || !s->rom_size) return open_bus;
  return s->rom[reduce(offset, s->rom_size)];
}

// A ROM access by the SA-1 waits while the S-CPU is on the ROM too.
inline void rom_conflict(Sa1* s) { sa1_rom_conflict(s); }

// --- Character conversion and DMA -------------------------------------------------

// Type 1: the S-CPU reads BW-RAM address e; the first byte of a character
// converts the whole character from the bitmap at SDA into I-RAM at DDA.
uint8_t cc1_read(Sa1* s, uint32_t e) {
  // The depth code counts down: 0 is 8 bpp, 1 is 4 bpp, 2 is 2 bpp. A character therefore takes
  // 64, 32 or 16 bytes, which is 1 << t, and l is the offset of e inside its character.
  Sa1Registers& r = s->regs;
  unsigned depth = r.cc_depth;
  unsigned t = 6 - depth;
  uint32_t l = e & ((1u << t) - 1);
  if (l == 0) {
    uint32_t n = 0;
    if (has_bwram(s)) {
      // The distance from SDA is taken modulo the BW-RAM size and made non-negative, so an address
      // below SDA still yields a character number within the memory.
      int64_t d = (int64_t(e) - int64_t(r.sda)) % int64_t(s->bwram_size);
      n = uint32_t(d < 0 ? d + s->bwram_size : d) >> t;
    }
    unsigned w = r.cc_width;
    uint32_t row_bytes = (8u << w) >> depth;
    uint32_t pixel_bytes = 2u << (2 - depth);
    // The bitmap is 1 << w characters wide, so n splits into a column and a row of characters.
    // With 4 bpp and w = 2 a line has 16 bytes and a character 4 of them; character 6 is column 2
    // of row 1 and starts at SDA + 8 + 128.
    uint32_t first = r.sda + (n & ((1u << w) - 1)) * pixel_bytes + row_bytes * 8 * (n >> w);
    unsigned bits = 8u >> depth;  // bits per pixel
    unsigned planes = bits;
    for (unsigned k = 0; k < 8; ++k) {
      uint8_t pixels[8];
      uint32_t at = first + k * row_bytes;
      for (unsigned x = 0; x < 8; ++x) {
        uint32_t bit = x * bits;
        uint8_t byte = bwram_read(s, at + bit / 8);
        // The leftmost pixel is in the low bits of a bitmap byte, whereas the plane bytes built
        // below hold it in bit 7.
        pixels[x] = uint8_t((byte >> (bit % 8)) & ((1u << bits) - 1));
      }
      for (unsigned i = 0; i < planes; ++i) {
        uint8_t plane = 0;
        for (unsigned x = 0; x < 8; ++x) plane |= uint8_t(((pixels[x] >> i) & 1) << (7 - x));
        // Planes go in pairs: 0 and 1 alternate over the first 16 bytes, 2 and 3 over the next 16,
        // and so on. Row 3 of plane 2 lands at 16 + 6 + 0 = 22.
        uint32_t offset = (i >> 1) * 16 + 2 * k + (i & 1);
        s->iram[(r.dda + offset) & 0x7FF] = plane;
      }
    }
  }
  // Bytes after the first come from the conversion already in I-RAM. A reader that starts in the
  // middle of a character gets whatever I-RAM holds there.
  return s->iram[(r.dda + l) & 0x7FF];
}

// Type 2: a row of eight pixels written to BRF becomes plane bytes in I-RAM.
void cc2_row(Sa1* s) {
  Sa1Registers& r = s->regs;
  unsigned depth = r.cc_depth;
  unsigned planes = 2u << (2 - depth);
  // DDA is rounded down to a pair of characters: 128, 64 or 32 bytes for 8, 4 or 2 bpp. Bit 3 of
  // brf_index picks the character of the pair, as 8 * planes is the size of one, and the low three
  // bits pick its row.
  uint32_t base = (r.dda & (~0u << (7 - depth)) & 0x7FF) + (s->brf_index & 7) * 2 + (s->brf_index & 8) * planes;
  const uint8_t* pixels = r.brf + (s->brf_index & 8);
  for (unsigned i = 0; i < planes; ++i) {
    uint8_t plane = 0;
    for (unsigned j = 0; j < 8; ++j) plane |= uint8_t(((pixels[j] >> i) & 1) << (7 - j));
    // Same pairing of planes as in cc1_read: planes 0 to 3 go to offsets 0, 1, 16 and 17 from the
    // row's base.
    s->iram[(base + ((i * 8) & 0x30) + (i & 1)) & 0x7FF] = plane;
  }
  // Sixteen rows fill both characters, then the index starts over at the first. Clearing the DMA
  // enable bit in $2230 also sets it back to 0.
  s->brf_index = (s->brf_index + 1) & 15;
}

// Normal DMA: runs whole within the register write.
void dma_normal(Sa1* s) {
  Sa1Registers& r = s->regs;
  // A count of 0 stands for the full 65,536 bytes.
  uint32_t count = r.dtc ? r.dtc : 65536;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t v;
    switch (r.dma_source) {
      case 0: v = rom_cpu_read(s, r.sda >> 16, r.sda & 0xFFFF, s->open_bus); break;
      case 1: v = bwram_read(s, r.sda); break;
      case 2: v = s->iram[r.sda & 0x7FF]; break;
      default: v = s->open_bus; break;
    }
    if (r.dma_to_bwram)
      bwram_write(s, r.dda, v);
    else
      s->iram[r.dda & 0x7FF] = v;
    // SDA and DDA are the live pointers, so after the transfer they rest one past the last byte,
    // wrapped to 24 bits. I-RAM accesses use just their low 11 bits and so wrap within 2 KB.
    r.sda = (r.sda + 1) & 0xFFFFFF;
    r.dda = (r.dda + 1) & 0xFFFFFF;
    // One cycle a byte from ROM to I-RAM, two for every other pairing. A 256-byte copy from ROM to
    // BW-RAM adds 512.
    s->stall_cycles += r.dma_source != 0 ? 2 : (r.dma_to_bwram ? 2 : 1);
  }
  // Raises the DMA flag that $2301 shows and irq_condition tests; it stays up until the SA-1
  // writes bit 5 of $220B.
  r.cfr_dma = 1;
  r.dtc = 0;
}

// --- Registers -------------------------------------------------------------------

inline void set_byte16(uint16_t& field, unsigned index, uint8_t value) {
  // Index 0 replaces the low byte, 1 the high byte: $1234 with index 1 and value $AB becomes
  // $AB34.
  field = uint16_t(index ? (field & 0x00FF) | value << 8 : (field & 0xFF00) | value);
}
inline void set_byte32(uint32_t& field, unsigned index, uint8_t value) {
  field = (field & ~(0xFFu << (8 * index))) | uint32_t(value) << (8 * index);
}

// $2231-$2237, from either CPU.
void io_write_shared(Sa1* s, uint16_t a, uint8_t v) {
  // Writing the destination address is what starts a transfer, so the mode, source and count must
  // be set beforehand.
  Sa1Registers& r = s->regs;
  switch (a) {
    case 0x2231: {
      // Codes out of range are clamped, because cc1_read and cc2_row use depth and width as shift
      // counts: depth 3 becomes 2, and widths above 5 become 5.
      r.cc_depth = (v & 3) == 3 ? 2 : v & 3;
      unsigned w = (v >> 2) & 7;
      r.cc_width = uint8_t(w > 5 ? 5 : w);
      r.cc_end = v >> 7;
      if (v & 0x80) s->cc1_active = 0;
      break;
    }
    case 0x2232: set_byte32(r.sda, 0, v); break;
    case 0x2233: set_byte32(r.sda, 1, v); break;
    case 0x2234: set_byte32(r.sda, 2, v); r.sda &= 0xFFFFFF; break;
    case 0x2235: set_byte32(r.dda, 0, v); break;
    case 0x2236:
      set_byte32(r.dda, 1, v);
      // The middle byte of DDA completes an I-RAM address, so transfers to I-RAM start here. Type
      // 1 conversion is merely armed: the work happens in cc1_read as the S-CPU reads BW-RAM.
      if (r.dma_enable) {
        if (r.cc_enable && r.cc_type1) {
          s->cc1_active = 1;
          r.sfr_cc_dma = 1;
        } else if (!r.cc_enable && !r.dma_to_bwram) {
          dma_normal(s);
        }
      }
      break;
    case 0x2237:
      set_byte32(r.dda, 2, v);
      r.dda &= 0xFFFFFF;
      // A BW-RAM destination needs all three address bytes, so this transfer waits for the last
      // one.
      if (r.dma_enable && !r.cc_enable && r.dma_to_bwram) dma_normal(s);
      break;
    default:
      break;
  }
}

// Advances the bit reader by `bits`.
void vbd_advance(Sa1* s, unsigned bits) {
  Sa1Registers& r = s->regs;
  // Whole bytes move into the address, the remainder stays as the bit position. From bit 6, a
  // 5-bit step gives 11: one byte further, at bit 3.
  unsigned total = r.vbd_bit + bits;
  r.vda = (r.vda + (total >> 3)) & 0xFFFFFF;
  r.vbd_bit = uint8_t(total & 7);
}

// The bit reader's own view of memory: BW-RAM at $6000-$7FFF goes through the S-CPU's block
// number, and unmapped addresses read $FF instead of the open bus.
uint8_t variable_read(Sa1* s, uint32_t address) {
  address &= 0xFFFFFF;
  uint32_t bank = address >> 16, a = address & 0xFFFF;
  if (rom_area(bank, a)) return rom_cpu_read(s, bank, a, 0xFF);
  if (!(bank & 0x40)) {
    if (a >= 0x6000 && a < 0x8000) return has_bwram(s) ? bwram_read(s, uint32_t(s->regs.bmaps) * 0x2000 + (a & 0x1FFF)) : 0xFF;
    if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) return s->iram[a & 0x7FF];
    return 0xFF;
  }
  if (bank >= 0x40 && bank <= 0x4F) return has_bwram(s) ? bwram_read(s, (bank & 0x0F) << 16 | a) : 0xFF;
  return 0xFF;
}

// Three bytes are fetched because a 16-bit window may start as late as bit 7: after the shift at
// least 17 of the 24 bits remain. The position does not move here.
uint32_t vbd_peek(Sa1* s) {
  uint32_t v = variable_read(s, s->regs.vda) | variable_read(s, s->regs.vda + 1) << 8 |
               variable_read(s, s->regs.vda + 2) << 16;
  return v >> s->regs.vbd_bit;
}

// Runs when the high byte of MB is written. Accumulation takes precedence if both mode bits are
// set. MB is cleared every time, but MA survives except after a division, so a program can
// multiply by the same factor again.
void math_run(Sa1* s) {
  Sa1Registers& r = s->regs;
  if (r.math_accumulate) {
    int64_t product = int64_t(int32_t(r.ma) * int32_t(int16_t(r.mb)));
    uint64_t sum = r.mr + uint64_t(product);
    // The sum is kept modulo 2^40. A total that drops below zero wraps in 64 bits and so sets the
    // flag too: 0 plus a product of -1 leaves $FFFFFFFFFF with overflow set.
    r.math_overflow = sum > 0xFFFFFFFFFFull;
    r.mr = sum & 0xFFFFFFFFFFull;
    r.mb = 0;
  } else if (r.math_divide) {
    if (r.mb == 0) {
      r.mr = 0;
    } else {
      int32_t a = r.ma, b = r.mb;
      int32_t rem = a % b;
      // MA is signed and MB unsigned, and the remainder is made non-negative, which C++ division
      // does not do by itself. For -7 / 2, rem goes from -1 to 1 and q is (-7 - 1) / 2 = -4, so MR
      // holds $0001FFFC.
      if (rem < 0) rem += b;
      int32_t q = (a - rem) / b;
      r.mr = uint64_t(uint32_t(rem) & 0xFFFF) << 16 | (uint32_t(q) & 0xFFFF);
    }
    r.ma = 0;
    r.mb = 0;
  } else {
    // The cast to 32 bits leaves the top byte of the 40-bit result zero, also for a negative
    // product.
    r.mr = uint32_t(int32_t(r.ma) * int32_t(int16_t(r.mb)));
    r.mb = 0;
  }
}

uint8_t sfr(const Sa1* s) {
  const Sa1Registers& r = s->regs;
  return uint8_t(r.cmeg | r.scnt_nmi_vector << 4 | r.sfr_cc_dma << 5 | r.scnt_irq_vector << 6 | r.sfr_irq << 7);
}

// Starts the SA-1 at the address in CRV, which the S-CPU has to write before it releases the
// reset. I-RAM write protection closes again, so the SA-1 program must set CIWP before it can
// store there.
void leave_reset(Sa1* s) {
  Interp816* c = s->cpu;
  interp816_reset(c);
  interp816_set_brk_hook_enabled(c, 0);
  c->pc = s->regs.crv;
  c->pb = c->db = 0;
  c->waiting = c->stopped = 0;
  s->regs.ciwp = 0;
}

void scpu_register_write(Sa1* s, uint16_t a, uint8_t v) {
  Sa1Registers& r = s->regs;
  switch (a) {
    case 0x2200:
      // Compares with the old reset bit, so it has to come before the flags are updated; writing 0
      // again while running does not restart the processor.
      if (r.ccnt_reset && !(v & 0x20)) leave_reset(s);
      r.ccnt_irq = v >> 7;
      r.ccnt_wait = (v >> 6) & 1;
      r.ccnt_reset = (v >> 5) & 1;
      r.ccnt_nmi = (v >> 4) & 1;
      r.smeg = v & 15;
      // Interrupt requests are latched: a 1 raises the flag, a 0 leaves it. The SA-1 clears it
      // through $220B.
      if (v & 0x80) r.cfr_irq = 1;
      if (v & 0x10) r.cfr_nmi = 1;
      break;
    case 0x2201: r.sie_irq = v >> 7; r.sie_cc_dma = (v >> 5) & 1; break;
    case 0x2202:
      if (v & 0x20) r.sfr_cc_dma = 0;
      if (v & 0x80) r.sfr_irq = 0;
      break;
    case 0x2203: set_byte16(r.crv, 0, v); break;
    case 0x2204: set_byte16(r.crv, 1, v); break;
    case 0x2205: set_byte16(r.cnv, 0, v); break;
    case 0x2206: set_byte16(r.cnv, 1, v); break;
    case 0x2207: set_byte16(r.civ, 0, v); break;
    case 0x2208: set_byte16(r.civ, 1, v); break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      r.mmc_follow[a & 3] = v >> 7;
      r.mmc_bank[a & 3] = v & 7;
      break;
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = v >> 7; break;
    case 0x2228: r.bwpa = v & 15; break;
    case 0x2229: r.siwp = v; break;
    default:
      if (a >= 0x2231 && a <= 0x2237) io_write_shared(s, a, v);
      break;
  }
}

void sa1_register_write(Sa1* s, uint16_t a, uint8_t v) {
  Sa1Registers& r = s->regs;
  switch (a) {
    case 0x2209:
      r.scnt_irq = v >> 7;
      r.scnt_irq_vector = (v >> 6) & 1;
      r.scnt_nmi_vector = (v >> 4) & 1;
      r.cmeg = v & 15;
      // Latched the same way in the other direction: the S-CPU clears this flag through $2202.
      if (v & 0x80) r.sfr_irq = 1;
      break;
    case 0x220A: r.cie_irq = v >> 7; r.cie_timer = (v >> 6) & 1; r.cie_dma = (v >> 5) & 1; r.cie_nmi = (v >> 4) & 1; break;
    case 0x220B:
      if (v & 0x10) r.cfr_nmi = 0;
      if (v & 0x20) r.cfr_dma = 0;
      if (v & 0x40) r.cfr_timer = 0;
      if (v & 0x80) r.cfr_irq = 0;
      break;
    case 0x220C: set_byte16(r.snv, 0, v); break;
    case 0x220D: set_byte16(r.snv, 1, v); break;
    case 0x220E: set_byte16(r.siv, 0, v); break;
    case 0x220F: set_byte16(r.siv, 1, v); break;
    case 0x2210: r.tmc_linear = v >> 7; r.tmc_ven = (v >> 1) & 1; r.tmc_hen = v & 1; break;
    case 0x2211: s->h_counter = 0; s->v_counter = 0; break;
    case 0x2212: set_byte16(r.hcnt, 0, v); break;
    case 0x2213: set_byte16(r.hcnt, 1, v); break;
    case 0x2214: set_byte16(r.vcnt, 0, v); break;
    case 0x2215: set_byte16(r.vcnt, 1, v); break;
    case 0x2225: r.bmap_bitmap = v >> 7; r.bmap = v & 0x7F; break;
    case 0x2227: r.cbwe = v >> 7; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dma_enable = v >> 7;
      r.dma_priority = (v >> 6) & 1;
      r.cc_enable = (v >> 5) & 1;
      r.cc_type1 = (v >> 4) & 1;
      r.dma_to_bwram = (v >> 2) & 1;
      r.dma_source = v & 3;
      if (!(v & 0x80)) s->brf_index = 0;
      break;
    case 0x2238: set_byte16(r.dtc, 0, v); break;
    case 0x2239: set_byte16(r.dtc, 1, v); break;
    case 0x223F: r.bbf_2bpp = v >> 7; break;
    case 0x2250:
      r.math_divide = v & 1;
      r.math_accumulate = (v >> 1) & 1;
      // Selecting accumulation, even when it is already on, starts a new sum.
      if (v & 2) r.mr = 0;
      break;
    case 0x2251: r.ma = int16_t((r.ma & 0xFF00) | v); break;
    case 0x2252: r.ma = int16_t((r.ma & 0x00FF) | v << 8); break;
    case 0x2253: set_byte16(r.mb, 0, v); break;
    case 0x2254: set_byte16(r.mb, 1, v); math_run(s); break;
    case 0x2258:
      r.vbd_length = (v & 15) ? v & 15 : 16;
      r.vbd_auto = v >> 7;
      // In the fixed mode each write to this register steps past the bits just used; in the
      // automatic mode reading $230D does so.
      if (!r.vbd_auto) vbd_advance(s, r.vbd_length);
      break;
    case 0x2259: set_byte32(r.vda, 0, v); break;
    case 0x225A: set_byte32(r.vda, 1, v); break;
    // The last address byte also puts the bit position back to 0, so a new stream starts on a byte
    // boundary.
    case 0x225B: set_byte32(r.vda, 2, v); r.vda &= 0xFFFFFF; r.vbd_bit = 0; break;
    default:
      if (a >= 0x2231 && a <= 0x2237) {
        io_write_shared(s, a, v);
      } else if (a >= 0x2240 && a <= 0x224F) {
        r.brf[a & 15] = v;
        if ((a == 0x2247 || a == 0x224F) && r.dma_enable && r.cc_enable && !r.cc_type1) cc2_row(s);
      }
      break;
  }
}

uint8_t sa1_register_read(Sa1* s, uint16_t a) {
  Sa1Registers& r = s->regs;
  switch (a) {
    case 0x2301: return uint8_t(r.smeg | r.cfr_nmi << 4 | r.cfr_dma << 5 | r.cfr_timer << 6 | r.cfr_irq << 7);
    case 0x2302:
      // Reading the low byte freezes both positions, so the reads of $2303 to $2305 belong to the
      // same moment. H counts in units of four master clocks.
      r.hcr_latch = uint16_t(s->h_counter / 4);
      r.vcr_latch = s->v_counter;
      return uint8_t(r.hcr_latch);
    case 0x2303: return uint8_t(r.hcr_latch >> 8);
    case 0x2304: return uint8_t(r.vcr_latch);
    case 0x2305: return uint8_t(r.vcr_latch >> 8);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A: return uint8_t(r.mr >> (8 * (a - 0x2306)));
    case 0x230B: return uint8_t(r.math_overflow << 7);
    case 0x230C: return uint8_t(vbd_peek(s));
    case 0x230D: {
      uint8_t v = uint8_t(vbd_peek(s) >> 8);
      // The step follows the read of the high byte, so a program reads $230C first and $230D
      // second.
      if (r.vbd_auto) vbd_advance(s, r.vbd_length);
      return v;
    }
    default: return 0xFF;
  }
}

// --- Timer ---------------------------------------------------------------------------

// n master clocks of the H/V or linear timer, setting cfr_timer wherever a
// tick lands on the programmed position.
void timer_advance(Sa1* s, uint64_t n) {
  Sa1Registers& r = s->regs;
  // A line is 1364 master clocks in H/V mode and 2048 in linear mode; HCNT counts in fours, hence
  // the factor below.
  const uint32_t wrap = r.tmc_linear ? 2048 : 1364;
  const uint32_t h_target = 4u * r.hcnt;
  while (n) {
    uint32_t h = s->h_counter;
    // A switch from linear to H/V mode can leave the counter past the
    // shorter line: it wraps at the next tick.
    uint64_t to_wrap = h < wrap ? wrap - h : 0;
    if (n < to_wrap) {
      // The target must lie after h and no later than h + n, so a position reached exactly at the
      // end of one call fires once and not again at the start of the next.
      if (r.tmc_hen && h_target > h && h_target <= h + n && (!r.tmc_ven || s->v_counter == r.vcnt)) r.cfr_timer = 1;
      s->h_counter = h + uint32_t(n);
      return;
    }
    if (r.tmc_hen && h_target > h && h_target < wrap && (!r.tmc_ven || s->v_counter == r.vcnt)) r.cfr_timer = 1;
    // Uses up the clocks to the end of the line and goes round again. In H/V mode, 100 clocks from
    // h = 1300 take 64 to the wrap and leave 36 on the next line.
    n -= to_wrap;
    s->h_counter = 0;
    s->v_counter = r.tmc_linear ? (s->v_counter + 1) & 0x1FF : (s->v_counter + 1 >= 262 ? 0 : s->v_counter + 1);
    // Position 0 of a new line is tested here, since the range tests above exclude a target of 0.
    // With V alone enabled, the start of the matching line is the tick that counts.
    if (r.tmc_hen ? (h_target == 0 && (!r.tmc_ven || s->v_counter == r.vcnt)) : (r.tmc_ven && s->v_counter == r.vcnt))
      r.cfr_timer = 1;
    if (!r.tmc_hen && !r.tmc_ven && n >= wrap) {
      // Nothing to watch: whole lines at once.
      uint64_t lines = n / wrap;
      n -= lines * wrap;
      uint32_t vwrap = r.tmc_linear ? 512 : 262;
      s->v_counter = uint16_t((s->v_counter + lines) % vwrap);
    }
  }
}

// The common case inline: a timer with nothing to watch, staying in its line.
inline void timer_tick(Sa1* s, uint64_t n) {
  const Sa1Registers& r = s->regs;
  // Reaching or passing the end of the line falls through to timer_advance, which handles the wrap
  // and the line counter.
  if (!r.tmc_hen && !r.tmc_ven) {
    uint64_t h = s->h_counter + n;
    if (h < (r.tmc_linear ? 2048u : 1364u)) {
      s->h_counter = uint32_t(h);
      return;
    }
  }
  timer_advance(s, n);
}

// --- Running ---------------------------------------------------------------------------

inline bool nmi_condition(const Sa1Registers& r) { return r.cie_nmi && r.cfr_nmi; }
inline bool irq_condition(const Sa1Registers& r) {
  return (r.cie_timer && r.cfr_timer) || (r.cie_dma && r.cfr_dma) || (r.cie_irq && r.cfr_irq);
}

// Before each instruction: NMI on the condition's rising edge, IRQ while
// the condition holds (the interpreter's I flag masks it).
void poll_interrupts(Sa1* s) {
  const Sa1Registers& r = s->regs;
  Interp816* c = s->cpu;
  // An NMI is requested once per rise of its condition, remembered in nmi_line. While the
  // condition lasts it also holds IRQs back, until the program clears the flag through $220B or
  // disables the source.
  bool nmi = nmi_condition(r);
  if (nmi) {
    // Tells sa1_bus_read which register replaces the vector fetched during the coming step: 1 for
    // CNV, 2 for CIV.
    s->vector_select = 1;
    if (!s->nmi_line) c->nmi_pending = 1;
    c->irq_pending = 0;
  } else if (irq_condition(r)) {
    s->vector_select = 2;
    c->irq_pending = 1;
  } else {
    c->irq_pending = 0;
  }
  s->nmi_line = nmi;
}

// The observer sees the instruction the interpreter is about to execute.
bool observe(Sa1* s) {
  const Interp816* c = s->cpu;
  if (!s->observer || c->stopped || c->nmi_pending) return false;
  bool runs = c->waiting ? (c->irq_pending && c->flag_i) : (c->flag_i || !c->irq_pending);
  if (!runs) return false;
  uint32_t pc = uint32_t(c->pb) << 16 | c->pc;
  for (uint64_t i = 0; i < s->observer_count; ++i)
    if (s->observer_pcs[i] == pc) return true;
  return false;
}

inline uint64_t owed(const Sa1* s, uint64_t target) {
  // The difference is read as signed, because an instruction may have carried the clock past the
  // target. Being 10 clocks ahead gives -10 and so 0 owed.
  int64_t d = int64_t(target - (s->clock_base + s->master_clock));
  return d > 0 ? uint64_t(d) : 0;
}

}  // namespace

// --- Record -----------------------------------------------------------------------

Sa1* sa1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
  Sa1* s = static_cast<Sa1*>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  // The ROM and BW-RAM are borrowed: they must outlive the record, and sa1_destroy leaves them
  // alone. A null pointer forces its size to 0.
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  s->bwram = bwram;
  s->bwram_size = bwram ? bwram_size : 0;
  s->cpu = interp816_init(s, sa1_bus_read, sa1_bus_write);
  if (!s->cpu) {
    std::free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->cpu, 0);
  sa1_reset(s);
  return s;
}

void sa1_destroy(Sa1* s) {
  if (!s) return;
  interp816_free(s->cpu);
  std::free(s);
}

// BW-RAM, the observer and clock_base are left as they are. As master_clock returns to 0, the
// caller has to call sa1_restart_clock, or the next sync measures from the old base.
void sa1_reset(Sa1* s) {
  if (!s) return;
  std::memset(&s->regs, 0, sizeof s->regs);
  std::memset(s->iram, 0, sizeof s->iram);
  s->master_clock = s->instructions = 0;
  s->h_counter = 0;
  s->v_counter = 0;
  s->brf_index = s->cc1_active = s->vector_select = 0;
  s->stall_cycles = 0;
  s->cpu_bus_address = 0;
  s->nmi_line = 0;
  Sa1Registers& r = s->regs;
  // The SA-1 starts held in reset, and sa1_sync just advances time until the S-CPU clears bit 5 of
  // $2200.
  r.ccnt_reset = 1;
  for (uint8_t i = 0; i < 4; ++i) r.mmc_bank[i] = i;
  r.bwpa = 15;
  r.vbd_length = 16;
  s->open_bus = 0xFF;
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
}

void sa1_restart_clock(Sa1* s, uint64_t master) {
  // Chooses the base so that base plus master_clock equals master at this moment. Unsigned
  // wrap-around is harmless, as owed takes the difference modulo 2^64.
  if (s) s->clock_base = master - s->master_clock;
}

void sa1_set_cpu_bus_address(Sa1* s, uint32_t address) {
  if (s) s->cpu_bus_address = address & 0xFFFFFF;
}

// Runs until nothing is owed. Instructions are not split, so the clock may end past the target,
// and the next call owes that much less: a 12-clock instruction begun at 98 for a target of 100
// ends at 110, and a sync to 104 returns at once.
void sa1_sync(Sa1* s, uint64_t target) {
  if (!s) return;
  Sa1Registers& r = s->regs;
  Interp816* c = s->cpu;
  for (uint64_t left = owed(s, target); left; left = owed(s, target)) {
    if (r.ccnt_wait || r.ccnt_reset) {
      // Idle: two master clocks a step, all the steps at once.
      uint64_t n = (left + 1) & ~uint64_t(1);
      s->master_clock += n;
      timer_advance(s, n);
      continue;
    }
    s->vector_select = 0;
    poll_interrupts(s);
    s->stall_cycles = 0;
    // With an instruction hook installed this shortcut is off, so that the hook sees every idle
    // step. An enabled timer interrupt also rules it out while waiting, as it could wake the
    // processor within the span.
    if (!g_sa1_instruction_hook &&
        (c->stopped || (c->waiting && !c->irq_pending && !c->nmi_pending && !(r.cie_timer && (r.tmc_hen || r.tmc_ven))))) {
      // Stopped, or waiting with nothing that could wake it during this
      // sync (only the timer can, the S-CPU acts between syncs): every step
      // would be the same idle cycle.
      uint64_t steps = (left + 1) / 2;
      s->master_clock += 2 * steps;
      timer_advance(s, 2 * steps);
      // Idle steps count as instructions, just as they would one at a time through the path below.
      s->instructions += steps;
      s->vector_select = 0;
      continue;
    }
    if (s->observer && observe(s)) {
      Sa1ObserverState st{uint32_t(c->pb) << 16 | c->pc, s->master_clock, s->iram, s->bwram, kSa1IramBytes,
                          s->bwram_size, c->x};
      s->observer(s->observer_user, &st);
    }
    // Taken before the opcode runs, since it may change PC and the flags, while the hook is told
    // the state the instruction started in.
    uint8_t mx = uint8_t(c->flag_m << 1 | c->flag_x), e = c->flag_e;
    uint32_t pc24 = uint32_t(c->pb) << 16 | c->pc;
    int cycles = interp816_runOpcode(c);
    // At least one cycle, so that the clock moves and the loop ends.
    if (cycles < 1) cycles = 1;
    if (Sa1InstructionHook hook = g_sa1_instruction_hook) hook(pc24, mx, e, uint32_t(cycles));
    uint64_t cost = 2 * (uint64_t(cycles) + s->stall_cycles);
    s->master_clock += cost;
    timer_tick(s, cost);
    ++s->instructions;
    s->vector_select = 0;
  }
}

// --- S-CPU side -----------------------------------------------------------------------

uint8_t sa1_cpu_read(Sa1* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!s) return 0;
  uint8_t v;
  if (!(bank & 0x40) && address >= 0x2200 && address < 0x2400) {
    // SFR is the one register the S-CPU reads here; the rest of the range gives open bus.
    v = address == 0x2300 ? sfr(s) : open_bus;
  } else if (!(bank & 0x40) && address >= 0x3000 && address < 0x3800) {
    v = s->iram[address & 0x7FF];
  } else if (!(bank & 0x40) && address >= 0x6000 && address < 0x8000) {
    uint32_t e = uint32_t(s->regs.bmaps) * 0x2000 + (address & 0x1FFF);
    // While a type 1 conversion is active, BW-RAM reads return converted characters; writing $2231
    // with bit 7 set ends that.
    v = s->cc1_active ? cc1_read(s, e) : has_bwram(s) ? bwram_read(s, e) : open_bus;
  } else if (bank >= 0x40 && bank <= 0x4F) {
    uint32_t e = uint32_t(bank & 0x0F) << 16 | address;
    v = s->cc1_active ? cc1_read(s, e) : has_bwram(s) ? bwram_read(s, e) : open_bus;
  } else {
    v = rom_cpu_read(s, bank, address, open_bus);
  }
  s->open_bus = v;
  return v;
}

void sa1_cpu_write(Sa1* s, uint8_t bank, uint16_t address, uint8_t value) {
  if (!s) return;
  s->open_bus = value;
  if (!(bank & 0x40) && address >= 0x2200 && address < 0x2400) {
    scpu_register_write(s, address, value);
  } else if (!(bank & 0x40) && address >= 0x3000 && address < 0x3800) {
    // One enable bit per 256-byte page: $3512 needs bit 5 of SIWP. After a reset the mask is 0 and
    // every page is closed to the S-CPU.
    if (s->regs.siwp >> ((address >> 8) & 7) & 1) s->iram[address & 0x7FF] = value;
  } else if (!(bank & 0x40) && address >= 0x6000 && address < 0x8000) {
    bwram_write(s, uint32_t(s->regs.bmaps) * 0x2000 + (address & 0x1FFF), value);
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bwram_write(s, uint32_t(bank & 0x0F) << 16 | address, value);
  }
}

// The pointer follows the current bank registers, so it must be fetched again after they change.
// It goes past write protection and character conversion; an access that needs those goes through
// sa1_cpu_read or sa1_cpu_write.
uint8_t* sa1_cpu_memory_ptr(Sa1* s, uint8_t bank, uint16_t address) {
  if (!s) return nullptr;
  const Sa1Registers& r = s->regs;
  if (!(bank & 0x40)) {
    if (address >= 0x3000 && address < 0x3800) return s->iram + (address & 0x7FF);
    if (address >= 0x6000 && address < 0x8000) {
      if (!has_bwram(s)) return nullptr;
      return s->bwram + reduce(uint32_t(r.bmaps) * 0x2000 + (address & 0x1FFF), s->bwram_size);
    }
  } else if (bank <= 0x4F) {
    return has_bwram(s) ? s->bwram + reduce(uint32_t(bank & 0x0F) << 16 | address, s->bwram_size) : nullptr;
  }
  if (!rom_area(bank, address) || !s->rom || !s->rom_size) return nullptr;
  // A vector supplied by SNV or SIV has no ROM byte behind it, so null sends the caller to the
  // normal read.
  if ((bank & 0x7F) == 0 && !(bank & 0x40)) {
    if (r.scnt_nmi_vector && (address & 0xFFFE) == 0xFFEA) return nullptr;
    if (r.scnt_irq_vector && (address & 0xFFFE) == 0xFFEE) return nullptr;
  }
  uint32_t offset;
  if (!(bank & 0x40))
    offset = sa1_lorom_offset(r, bank, address);
  else
    offset = sa1_hirom_offset(r, bank, address);
  return const_cast<uint8_t*>(s->rom) + reduce(offset, s->rom_size);
}

bool sa1_cpu_irq_pending(Sa1* s) {
  if (!s) return false;
  const Sa1Registers& r = s->regs;
  return (r.sie_irq && r.sfr_irq) || (r.sie_cc_dma && r.sfr_cc_dma);
}

// --- SA-1 side --------------------------------------------------------------------------

uint8_t sa1_bus_read(void* user, uint32_t address) {
  Sa1* s = static_cast<Sa1*>(user);
  uint32_t bank = (address >> 16) & 0xFF, a = address & 0xFFFF;
  uint8_t v;
  // Covers the NMI and IRQ vectors of both native and emulation mode. vector_select alone decides
  // between CNV and CIV, and the ROM is not accessed. Outside an interrupt these addresses read as
  // ordinary ROM.
  if (bank == 0 && s->vector_select && a >= 0xFFEA &&
      (a == 0xFFEA || a == 0xFFEB || a == 0xFFEE || a == 0xFFEF || a == 0xFFFA || a == 0xFFFB || a == 0xFFFE ||
       a == 0xFFFF)) {
    uint16_t vector = s->vector_select == 1 ? s->regs.cnv : s->regs.civ;
    v = uint8_t(vector >> ((a & 1) * 8));
  } else if (!(bank & 0x40)) {
    if (a >= 0x8000) {
      rom_conflict(s);
      v = rom_cpu_read(s, bank, a, s->open_bus);
    } else if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) {
      v = s->iram[a & 0x7FF];
    } else if (a >= 0x6000) {
      // Each BW-RAM access costs one cycle on top of the interpreter's count, which sa1_sync
      // doubles into two master clocks.
      ++s->stall_cycles;
      uint32_t block = uint32_t(s->regs.bmap) * 0x2000 + (a & 0x1FFF);
      // In bitmap mode the block offset is a pixel number, so the 8 KB window shows 8192 pixels,
      // one per address.
      v = s->regs.bmap_bitmap ? bitmap_read(s, block) : bwram_read(s, block);
    } else if (a >= 0x2200 && a < 0x2400) {
      v = sa1_register_read(s, uint16_t(a));
    } else {
      rom_conflict(s);
      v = rom_cpu_read(s, bank, a, s->open_bus);  // the open bus outside the ROM
    }
  } else if (bank < 0x60) {
    ++s->stall_cycles;
    v = bwram_read(s, (bank - 0x40) << 16 | a);
  } else if (bank < 0x70) {
    ++s->stall_cycles;
    v = bitmap_read(s, (bank - 0x60) << 16 | a);
  } else {
    // Banks $C0-$FF read ROM; $70-$7F come this way too and end up as open bus in rom_cpu_read.
    rom_conflict(s);
    v = rom_cpu_read(s, bank, a, s->open_bus);
  }
  s->open_bus = v;
  return v;
}

void sa1_bus_write(void* user, uint32_t address, uint8_t value) {
  Sa1* s = static_cast<Sa1*>(user);
  uint32_t bank = (address >> 16) & 0xFF, a = address & 0xFFFF;
  s->open_bus = value;
  if (!(bank & 0x40)) {
    if (a >= 0x8000) {
      // The ROM keeps its contents, but the access still takes part in the bus conflict.
      rom_conflict(s);
    } else if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) {
      // Page mask as in sa1_cpu_write, but with the SA-1's own CIWP; the mirror at $0000-$07FF
      // obeys the same bits.
      if (s->regs.ciwp >> ((a >> 8) & 7) & 1) s->iram[a & 0x7FF] = value;
    } else if (a >= 0x6000) {
      ++s->stall_cycles;
      uint32_t block = uint32_t(s->regs.bmap) * 0x2000 + (a & 0x1FFF);
      if (s->regs.bmap_bitmap)
        bwram_write_bitmap(s, block, value);
      else
        bwram_write(s, block, value);
    } else if (a >= 0x2200 && a < 0x2400) {
      sa1_register_write(s, uint16_t(a), value);
    }
  } else if (bank < 0x60) {
    ++s->stall_cycles;
    bwram_write(s, (bank - 0x40) << 16 | a, value);
  } else if (bank < 0x70) {
    ++s->stall_cycles;
    bwram_write_bitmap(s, (bank - 0x60) << 16 | a, value);
  } else if (bank >= 0xC0) {
    rom_conflict(s);
  }
}

// --- Observer and counters ---------------------------------------------------------------

int sa1_set_observer(Sa1* s, const uint32_t* pcs, uint32_t count, Sa1Observer callback, void* user) {
  // Every argument is checked before anything is stored, so a return of 0 leaves the previous
  // observer in place. A null callback removes it.
  if (!s || count > 4) return 0;
  if (callback) {
    if (!pcs || !count) return 0;
    for (uint32_t i = 0; i < count; ++i)
      if (pcs[i] > 0xFFFFFF) return 0;
    for (uint32_t i = 0; i < count; ++i) s->observer_pcs[i] = pcs[i];
  } else {
    count = 0;
    user = nullptr;
  }
  s->observer_count = count;
  s->observer_user = user;
  s->observer = callback;
  return 1;
}

uint64_t sa1_instructions_executed(Sa1* s) { return s ? s->instructions : 0; }
uint64_t sa1_master_clock(Sa1* s) { return s ? s->master_clock : 0; }

// --- Snapshot ------------------------------------------------------------------------------

namespace {

// The register block's bytes that no field uses.
bool padding_clear(const uint8_t* b) {
  // Byte offsets into the raw 128-byte register block; they have to be updated whenever the layout
  // of Sa1Registers changes. sa1_reset zeroes these bytes, so a good snapshot has them clear.
  static constexpr uint8_t kUnused[] = {7, 29, 59, 89, 94, 95, 122, 123, 124, 125, 126, 127};
  for (uint8_t at : kUnused)
    if (b[at]) return false;
  return true;
}

// Rejects values that register writes cannot produce. Other code relies on these ranges: a flag
// above 1 would spill into neighbouring bits in sfr, and a depth above 2 would make a negative
// shift count in cc1_read.
bool registers_valid(const Sa1Registers& r) {
  const uint8_t flags[] = {r.ccnt_irq, r.ccnt_wait, r.ccnt_reset, r.ccnt_nmi, r.sie_irq, r.sie_cc_dma,
                           r.scnt_irq, r.scnt_irq_vector, r.scnt_nmi_vector, r.cie_irq, r.cie_timer, r.cie_dma,
                           r.cie_nmi, r.tmc_linear, r.tmc_ven, r.tmc_hen, r.mmc_follow[0], r.mmc_follow[1],
                           r.mmc_follow[2], r.mmc_follow[3], r.bmap_bitmap, r.sbwe, r.cbwe, r.dma_enable,
                           r.dma_priority, r.cc_enable, r.cc_type1, r.dma_to_bwram, r.cc_end, r.bbf_2bpp,
                           r.math_accumulate, r.math_divide, r.math_overflow, r.vbd_auto, r.sfr_irq, r.sfr_cc_dma,
                           r.cfr_irq, r.cfr_timer, r.cfr_dma, r.cfr_nmi};
  for (uint8_t f : flags)
    if (f > 1) return false;
  for (uint8_t b : r.mmc_bank)
    if (b > 7) return false;
  return r.smeg <= 15 && r.cmeg <= 15 && r.bmaps <= 0x1F && r.bmap <= 0x7F && r.bwpa <= 15 && r.dma_source <= 3 &&
         r.cc_width <= 5 && r.cc_depth <= 2 && r.sda <= 0xFFFFFF && r.dda <= 0xFFFFFF && r.mr <= 0xFFFFFFFFFFull &&
         r.vbd_length >= 1 && r.vbd_length <= 16 && r.vbd_bit <= 7 && r.vda <= 0xFFFFFF && r.hcr_latch <= 511 &&
         r.vcr_latch <= 511;
}

}  // namespace

// BW-RAM, clock_base and the observer are not in the record. After a load master_clock may have
// jumped, so the caller restores BW-RAM itself and lines the clock up with sa1_restart_clock.
void sa1_saveload(Sa1* s, StateStream* stream) {
  if (!s || !stream) return;
  // The interpreter's block into a copy, so that nothing changes unless
  // every block is good.
  Interp816 cpu = *s->cpu;
  interp816_saveload(&cpu, stream);
  uint8_t rest[kRestBytes];
  uint8_t* p = rest;
  // The register block travels as raw bytes, so its field order is part of the snapshot format;
  // the counters after the I-RAM are packed one by one at fixed offsets.
  std::memcpy(p, &s->regs, 128);
  p += 128;
  std::memcpy(p, s->iram, kSa1IramBytes);
  p += kSa1IramBytes;
  state_put_u64(p, s->master_clock);
  state_put_u64(p + 8, s->instructions);
  state_put_u32(p + 16, s->h_counter);
  state_put_u16(p + 20, s->v_counter);
  p[22] = s->brf_index;
  p[23] = s->cc1_active;
  p[24] = s->open_bus;
  p[25] = s->vector_select;
  state_put_u32(p + 26, s->stall_cycles);
  state_put_u32(p + 30, s->cpu_bus_address);
  static_assert(128 + kSa1IramBytes + 34 == kRestBytes);
  if (!RtlStateTransferBlock(stream, rest, sizeof rest) || RtlStateStreamFailed(stream)) return;

  Sa1Registers regs;
  std::memcpy(&regs, rest, 128);
  p = rest + 128 + kSa1IramBytes;
  uint32_t h = state_get_u32(p + 16);
  uint16_t v = state_get_u16(p + 20);
  // The counters within the linear timer's range in either mode: a switch
  // to H/V mode leaves them where the linear count was until the next tick.
  if (!RtlStateAccept(stream, padding_clear(rest) && registers_valid(regs) && h < 2048 && v <= 511 &&
                                  p[22] <= 15 && p[23] <= 1 && p[25] <= 2 &&
                                  state_get_u32(p + 26) <= kMaxStallCycles && state_get_u32(p + 30) <= 0xFFFFFF))
    return;
  *s->cpu = cpu;
  // Every check has passed by now and nothing below can fail, so the record changes as a whole or
  // not at all.
  s->regs = regs;
  std::memcpy(s->iram, rest + 128, kSa1IramBytes);
  s->master_clock = state_get_u64(p);
  s->instructions = state_get_u64(p + 8);
  s->h_counter = h;
  s->v_counter = v;
  s->brf_index = p[22];
  s->cc1_active = p[23];
  s->open_bus = p[24];
  s->vector_select = p[25];
  s->stall_cycles = state_get_u32(p + 26);
  s->cpu_bus_address = state_get_u32(p + 30);
  // The NMI was requested when its condition last became true, before the
  // step that saved.
  s->nmi_line = nmi_condition(s->regs);
}
