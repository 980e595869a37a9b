/*
 * Emulates the Super FX coprocessor (GSU) of the SNES by interpreting its instructions against a
 * budget of master clocks. superfx_sync turns elapsed time into budget, run_one executes the
 * opcode held in a one-byte pipeline, and step_clocks charges each cost, which is also when
 * buffered ROM reads and RAM writes land. Plotted pixels gather in two eight-pixel caches before
 * they are merged into bitplanes in RAM. The S-CPU reaches the same record through the register,
 * ROM and RAM accessors; its write to the high byte of R15 starts a program, and opcode 0 ends it.
 * The job log, its owner and the long-span flag are shared by all instances.
 */
#include "machine/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "machine/superfx_internal.h"
#include "common/state_stream.h"

using namespace superfx_detail;

namespace {

// Wider than any 24-bit bank and address, so no hook can match while the pipeline holds only the
// placeholder NOP.
constexpr uint32_t kInvalidPc = 0xFFFFFFFFu;
constexpr uint16_t kPixelCacheEmpty = 0xFFFF;
constexpr uint16_t kPixelCacheMaxOffset = 0x1FFF;  // (255 << 5) | 31
// The table's capacity is stored in 16 bits, so it can't grow past this.
constexpr uint16_t kMaxHooks = 0xFFFF;
// A step overshoots its budget by at most one instruction: a cache-line fill
// with both buffers to wait out and a slow FMULT stays far below this. A sync
// spends all it is handed, so a saved budget is a few clocks; older
// snapshots held up to this ceiling.
constexpr int64_t kBudgetFloor = -4096;
constexpr int64_t kBudgetCeiling = int64_t(1) << 24;
// The floor syncs a running GSU after every S-CPU instruction and the frame
// drivers at least once a frame, so no program hands it two seconds at once;
// only a jump of the machine's clock could, and then the excess is skipped
// (once said) rather than run for minutes.
constexpr int64_t kMaxRunningSpan = 2 * 21477272;
// One flag for the process: after the first report, other instances stay quiet too.
bool s_long_span_reported = false;

// A ring indexed by masking with the entry count minus one, so that count has to stay a power of
// two.
SuperFxJob s_jobs[kSuperFxJobLogEntries];
uint32_t s_job_head = 0;
// The instance that started the latest job. It is only compared, never followed, and it keeps
// another instance's STOP from stamping that job.
const SuperFx* s_job_owner = nullptr;

// Interrupt vectors while the GSU holds ROM: $0104, $0108, $010C in WRAM.
constexpr uint8_t kRonVectors[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};

// Zero is refused because the sizes become masks by subtracting one, and zero would turn into an
// all-ones mask.
inline bool pow2(uint32_t n) { return n && (n & (n - 1)) == 0; }

inline uint32_t bus_clocks(const SuperFx* s) { return (s->clsr & 1) ? 5 : 6; }
inline uint32_t cache_clocks(const SuperFx* s) { return (s->clsr & 1) ? 1 : 2; }

// GSU address decoding for opcode fetches, the ROM buffer, plots and RPIX.
inline uint8_t bus_read(const SuperFx* s, uint32_t address) {
  // Folds 32 KB banks into a linear offset; address bit 15 drops out. $01:8000 becomes 0x8000, and
  // so does $01:0000.
  if (address < 0x400000) return s->rom[(((address >> 1) & 0x1F8000) | (address & 0x7FFF)) & s->rom_mask];
  if (address < 0x600000) return s->rom[(address & 0x1FFFFF) & s->rom_mask];
  if (address >= 0x700000 && address < 0x720000) return s->ram[(address & 0x1FFFF) & s->ram_mask];
  return 0;
}

inline void bus_write_ram(SuperFx* s, uint32_t address, uint8_t value) {
  if (address >= 0x700000 && address < 0x720000) s->ram[(address & 0x1FFFF) & s->ram_mask] = value;
}

// The address is formed when the read lands, not when it was armed, so R14 and the ROM bank must
// still be the wanted ones at that moment.
inline void land_rom_buffer(SuperFx* s) {
  s->rom_buffer_clocks = 0;
  s->sfr &= uint16_t(~kSfrR);
  s->rom_buffer = bus_read(s, uint32_t(s->rombr) << 16 | s->r[14].value);
}

// The bank is also taken at landing time; a bank change therefore has to wait for a pending store
// first.
inline void land_ram_buffer(SuperFx* s) {
  s->ram_buffer_clocks = 0;
  bus_write_ram(s, 0x700000u + (uint32_t(s->rambr) << 16) + s->ram_buffer_address, s->ram_buffer_data);
}

// Every cost goes through here: the budget and both buffers move together.
inline void step_clocks(SuperFx* s, uint32_t n) {
  // The budget may drop below zero here; the debt is carried into the next sync. A buffer with 5
  // clocks left has 2 after a step of 3 and lands on the next step of 3.
  s->budget -= n;
  if (s->rom_buffer_clocks) {
    if (n >= s->rom_buffer_clocks)
      land_rom_buffer(s);
    else
      s->rom_buffer_clocks -= n;
  }
  if (s->ram_buffer_clocks) {
    if (n >= s->ram_buffer_clocks)
      land_ram_buffer(s);
    else
      s->ram_buffer_clocks -= n;
  }
}

inline void wait_rom_buffer(SuperFx* s) {
  // Stepping by exactly the remaining clocks makes the buffer land, so on return rom_buffer holds
  // the byte.
  if (s->rom_buffer_clocks) step_clocks(s, s->rom_buffer_clocks);
}

inline void wait_ram_buffer(SuperFx* s) {
  if (s->ram_buffer_clocks) step_clocks(s, s->ram_buffer_clocks);
}

// Arming again while a read is pending restarts the countdown, and only the later read lands.
inline void arm_rom_buffer(SuperFx* s) {
  s->sfr |= kSfrR;
  s->rom_buffer_clocks = bus_clocks(s);
}

inline void invalidate_cache(SuperFx* s) { std::memset(s->cache_valid, 0, sizeof s->cache_valid); }

// Opcode and operand bytes at pbr:pc, through the cache when pc lies in it.
inline uint8_t fetch(SuperFx* s, uint16_t pc) {
  // Unsigned wrap puts addresses below the cache base outside the window: base 0x8010 and pc
  // 0x8000 give 0xFFF0. Slots use the low nine bits of pc instead of this distance, which stays
  // unique because the window is exactly 512 bytes; pc 0x8205 uses slot 5.
  uint16_t rel = uint16_t(pc - s->cbr);
  if (rel < 512) {
    uint32_t line = (pc & 0x1FF) >> 4;
    if (s->cache_valid[line]) {
      step_clocks(s, cache_clocks(s));
    } else {
      // The fetch shares its bus with a buffer: ROM for banks below 0x60, RAM above. In RAM the
      // wait also makes a buffered store visible to the fetch.
      if (s->pbr < 0x60)
        wait_rom_buffer(s);
      else
        wait_ram_buffer(s);
      // A miss loads the whole aligned 16-byte line, because one valid flag covers all of it. That
      // costs 80 or 96 clocks, against 1 or 2 for a later hit.
      uint16_t base = pc & 0xFFF0;
      uint32_t bank = uint32_t(s->pbr) << 16;
      for (uint32_t i = 0; i < 16; ++i) s->cache[(base + i) & 0x1FF] = bus_read(s, bank | uint16_t(base + i));
      s->cache_valid[line] = 1;
      step_clocks(s, 16 * bus_clocks(s));
    }
    return s->cache[pc & 0x1FF];
  }
  if (s->pbr < 0x60)
    wait_rom_buffer(s);
  else
    wait_ram_buffer(s);
  step_clocks(s, bus_clocks(s));
  return bus_read(s, uint32_t(s->pbr) << 16 | pc);
}

// An immediate byte: the one in the pipeline, and the next fetched behind it.
// The byte brought into the pipeline is the next instruction: current_pc
// follows it (a jump's delay slot included).
inline void fill_pipeline(SuperFx* s, uint16_t pc) {
  s->pipeline = fetch(s, pc);
  s->current_pc = uint32_t(s->pbr) << 16 | pc;
}

// While an instruction executes, R15 is the address of the byte in the pipeline. It is advanced
// here without the written flag, so run_one still adds its final step past the last operand.
inline uint8_t operand(SuperFx* s) {
  uint8_t v = s->pipeline;
  s->r[15].value++;
  fill_pipeline(s, s->r[15].value);
  return v;
}

inline uint32_t ram_index(const SuperFx* s, uint16_t address) {
  return ((uint32_t(s->rambr) << 16) | address) & s->ram_mask;
}

// Does not wait for a pending store; callers do that first, or they could read the old byte.
inline uint8_t load_byte(SuperFx* s, uint16_t address) {
  step_clocks(s, bus_clocks(s));
  return s->ram[ram_index(s, address)];
}

// The high byte comes from address ^ 1, so a word at odd address 0x1001 takes its low byte from
// 0x1001 and its high byte from 0x1000. The address is remembered for opcode 0x90, which stores
// back to it.
inline uint16_t load_word(SuperFx* s, uint16_t address) {
  wait_ram_buffer(s);
  s->ram_address = address;
  uint8_t lo = load_byte(s, address);
  uint8_t hi = load_byte(s, address ^ 1);
  return uint16_t(lo | hi << 8);
}

// There is one buffer, so the previous store must land before its address and data are replaced.
// The new store then counts down while later instructions run.
inline void store_byte(SuperFx* s, uint16_t address, uint8_t value) {
  wait_ram_buffer(s);
  s->ram_buffer_address = address;
  s->ram_buffer_data = value;
  s->ram_buffer_clocks = bus_clocks(s);
}

// The second byte waits for the first to land, so the instruction pays for one byte and leaves the
// other pending.
inline void store_word(SuperFx* s, uint16_t address, uint16_t value) {
  s->ram_address = address;
  store_byte(s, address, uint8_t(value));
  store_byte(s, address ^ 1, uint8_t(value >> 8));
}

// The written mark matters for two registers: run_one arms a ROM read when R14 has it and leaves
// out the increment when R15 has it.
inline void set_reg(SuperFx* s, uint32_t n, uint16_t v) {
  s->r[n].value = v;
  s->r[n].written = 1;
}

inline void set_sz(SuperFx* s, uint16_t v) {
  s->sfr = uint16_t((s->sfr & ~(kSfrS | kSfrZ)) | ((v & 0x8000) ? kSfrS : 0) | (v == 0 ? kSfrZ : 0));
}

inline void set_flag(SuperFx* s, uint16_t flag, bool on) {
  s->sfr = on ? uint16_t(s->sfr | flag) : uint16_t(s->sfr & ~flag);
}

// Returns the source and destination choice to R0 and drops the prefix flags, so a prefix doesn't
// leak into later instructions.
inline void end_prefix(SuperFx* s) {
  s->sfr &= uint16_t(~(kSfrAlt1 | kSfrAlt2 | kSfrB));
  s->sreg = s->dreg = 0;
}

// COLOR and GETC go through the plot options.
inline uint8_t color_filter(const SuperFx* s, uint8_t v) {
  // Bit 2 copies the high nibble down, then bit 3 keeps the current color's high nibble. With both
  // set, 0x5A first becomes 0x55 and, over a current color of 0x30, ends as 0x35.
  if (s->por & 0x04) v = uint8_t((v & 0xF0) | (v >> 4));
  if (s->por & 0x08) return uint8_t((s->colr & 0xF0) | (v & 0x0F));
  return v;
}

// --- Pixels ---------------------------------------------------------------

inline uint32_t planes_of(uint8_t scmr) {
  static constexpr uint8_t kPlanes[4] = {2, 4, 4, 8};
  return kPlanes[scmr & 3];
}

// Frame-buffer address of the first plane byte of pixel row (x, y).
inline uint32_t pixel_address(uint8_t scbr, uint8_t scmr, uint8_t por, uint32_t x, uint32_t y) {
  uint32_t tile;
  // Joins bits 2 and 5 of scmr into a code: 0 to 2 select columns of 16, 20 or 24 tiles, and 3
  // selects the object layout.
  uint32_t height = ((scmr >> 2) & 1) | ((scmr >> 4) & 2);
  if ((por & 0x10) || height == 3) {
    // Object layout: four pages of 16 by 16 tiles. Pixel (130, 10) is in the right-hand page, row
    // 1, column 0, which is tile 0x110.
    tile = (((y >> 3) << 4) & 0xF0) | ((x >> 3) & 0x0F) | ((x >> 7) & 1) << 8 | ((y >> 7) & 1) << 9;
  } else {
    static constexpr uint8_t kColumn[3] = {16, 20, 24};
    // Tiles run down each column. With 16 per column, pixel (20, 50) is in tile 2 * 16 + 6 = 38;
    // with four planes its row starts 38 * 32 + 4 = 1220 bytes past the screen base.
    tile = (x >> 3) * kColumn[height] + (y >> 3);
  }
  return 0x700000u + uint32_t(scbr) * 1024 + (y & 7) * 2 + tile * planes_of(scmr) * 8;
}

// Tells whether a plot leaves the screen alone. With the high nibble frozen in 8-plane mode only
// the low nibble counts, since the high one is not the program's latest choice.
inline bool transparent(const SuperFx* s, uint8_t color) {
  if (s->por & 0x01) return false;
  switch (s->scmr & 3) {
    case 0:
      return (color & 0x03) == 0;
    case 3:
      return (s->por & 0x08) ? (color & 0x0F) == 0 : color == 0;
    default:
      return (color & 0x0F) == 0;
  }
}

// Writes one row of up to eight pixels to RAM, a byte per plane, and leaves the cache empty. Base,
// mode and layout are read now, so they apply as they stand at the flush, not as they were at the
// plot.
void flush_cache(SuperFx* s, SuperFxPixelCache& c) {
  if (!c.pending || c.offset == kPixelCacheEmpty) {
    c.pending = 0;
    return;
  }
  // Undoes the packing done in plot: offset 329 is column 9, so x is 72, and y is 10.
  uint32_t x = uint32_t(c.offset & 31) << 3, y = c.offset >> 5;
  uint32_t base = pixel_address(s->scbr, s->scmr, s->por, x, y);
  uint32_t planes = planes_of(s->scmr);
  uint32_t clocks = bus_clocks(s);
  for (uint32_t p = 0; p < planes; ++p) {
    // Planes come in pairs of interleaved bytes, each pair 16 bytes after the last; plane 5 is at
    // 2 * 16 + 1 = 33.
    uint32_t address = base + (p >> 1) * 16 + (p & 1);
    uint8_t bits = 0;
    for (uint32_t i = 0; i < 8; ++i) bits |= uint8_t(((c.color[i] >> p) & 1) << i);
    // A partly covered row must be read first to keep the pixels that were not plotted. A full row
    // skips the read and costs half the clocks.
    if (c.pending != 0xFF) {
      step_clocks(s, clocks);
      bits = uint8_t((bus_read(s, address) & ~c.pending) | (bits & c.pending));
    }
    step_clocks(s, clocks);
    bus_write_ram(s, address, bits);
  }
  c.pending = 0;
}

void plot(SuperFx* s) {
  uint32_t x = s->r[1].value & 0xFF, y = s->r[2].value & 0xFF;
  // R1 moves on before the transparency test, so a skipped pixel still advances the pen.
  s->r[1].value++;
  s->r[1].written = 1;
  uint8_t color = s->colr;
  if (transparent(s, color)) return;
  // Dithering picks a nibble by checkerboard: color 0x53 plots 5 at (3, 2) and 3 at (3, 3).
  if ((s->por & 0x02) && (s->scmr & 3) != 3) color = ((x ^ y) & 1) ? uint8_t(color >> 4) : uint8_t(color & 0x0F);
  uint16_t offset = uint16_t(y << 5 | x >> 3);
  SuperFxPixelCache& p = s->pixel_primary;
  // The primary cache moves on when the plot is for another row or when it is already full. The
  // secondary is flushed first because it holds older pixels. A full row stays cached until the
  // next plot or an explicit flush.
  if (p.pending && (p.offset != offset || p.pending == 0xFF)) {
    flush_cache(s, s->pixel_secondary);
    s->pixel_secondary = p;
    p.pending = 0;
  }
  p.offset = offset;
  // Slot 7 is the leftmost pixel, matching the top bit of a bitplane byte, so slots and pending
  // bits need no reversal at the flush.
  uint32_t slot = 7 - (x & 7);
  p.color[slot] = color;
  p.pending |= uint8_t(1u << slot);
}

// Both caches are flushed first so that pixels just plotted are read back. The read itself costs
// one byte access per plane.
uint16_t rpix(SuperFx* s) {
  flush_pixel_caches(s);
  uint32_t x = s->r[1].value & 0xFF, y = s->r[2].value & 0xFF;
  uint32_t base = pixel_address(s->scbr, s->scmr, s->por, x, y);
  uint32_t planes = planes_of(s->scmr), bit = 7 - (x & 7);
  uint8_t color = 0;
  for (uint32_t p = 0; p < planes; ++p) {
    step_clocks(s, bus_clocks(s));
    color |= uint8_t(((bus_read(s, base + (p >> 1) * 16 + (p & 1)) >> bit) & 1) << p);
  }
  return color;
}

// --- Instructions -----------------------------------------------------------

void stop(SuperFx* s) {
  s->sfr &= uint16_t(~(kSfrGo | kSfrAlt1 | kSfrAlt2 | kSfrB));
  on_stop(s);
  if (!(s->cfgr & 0x80)) {
    s->irq = 1;
    s->sfr |= kSfrIrq;
  }
  if (s_job_owner == s && s_job_head) {
    SuperFxJob& job = s_jobs[(s_job_head - 1) & (kSuperFxJobLogEntries - 1)];
    // sync_clock is already the end of the current span, so the unspent budget is taken off: 10000
    // with 400 left gives 9600. A zero stop time marks a job still open.
    if (job.stop_master == 0) job.stop_master = s->sync_clock - uint64_t(s->budget > 0 ? s->budget : 0);
  }
  // Opcode 1 is NOP. It replaces the byte fetched behind the STOP, which must not run when the GSU
  // starts again.
  s->pipeline = 1;
  s->current_pc = kInvalidPc;
  s->sreg = s->dreg = 0;
}

inline uint16_t add(SuperFx* s, uint16_t a, uint16_t b, uint32_t carry) {
  uint32_t r = uint32_t(a) + b + carry;
  uint16_t v = uint16_t(r);
  set_flag(s, kSfrCy, r > 0xFFFF);
  // Signed overflow: both operands share a sign that the result lacks. 0x7FFF + 1 gives 0x8000
  // with overflow set and carry clear.
  set_flag(s, kSfrOv, ((a ^ v) & (b ^ v) & 0x8000) != 0);
  set_sz(s, v);
  return v;
}

inline uint16_t sub(SuperFx* s, uint16_t a, uint16_t b, uint32_t borrow) {
  int32_t r = int32_t(a) - int32_t(b) - int32_t(borrow);
  uint16_t v = uint16_t(r);
  // Carry means no borrow: 5 - 3 sets it, while 3 - 5 gives 0xFFFE and clears it.
  set_flag(s, kSfrCy, r >= 0);
  set_flag(s, kSfrOv, ((a ^ b) & (a ^ v) & 0x8000) != 0);
  set_sz(s, v);
  return v;
}

inline uint32_t mult_extra(const SuperFx* s) {
  if (s->cfgr & 0x20) return 0;
  return (s->clsr & 1) ? 1 : 2;
}

inline uint32_t fmult_extra(const SuperFx* s) {
  bool fast_mul = s->cfgr & 0x20;
  if (s->clsr & 1) return fast_mul ? 3 : 7;
  return fast_mul ? 6 : 14;
}

// Equal sign and overflow flags, as in case 0x06, mean after a compare that the left value was at
// least the right one, signed.
inline bool branch_taken(uint16_t sfr, uint8_t op) {
  bool z = sfr & kSfrZ, cy = sfr & kSfrCy, sn = sfr & kSfrS, ov = sfr & kSfrOv;
  switch (op) {
    case 0x05: return true;
    case 0x06: return sn == ov;
    case 0x07: return sn != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !sn;
    case 0x0B: return sn;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

// Runs one opcode whose following byte is already in the pipeline. The source value is read once
// up front, so later register writes don't disturb it. The prefix opcodes return early, leaving
// the alternate bits and register choice for the next instruction.
inline void execute(SuperFx* s, uint8_t op) {
  const uint32_t alt = (s->sfr >> 8) & 3;
  const uint32_t n = op & 15;
  SuperFxReg* r = s->r;
  const uint16_t sr = r[s->sreg].value;
  const uint32_t d = s->dreg;
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00:
          stop(s);
          return;
        case 0x01:
          break;
        case 0x02: {
          uint16_t base = r[15].value & 0xFFF0;
          // Repeating this opcode at the same base keeps the lines already loaded, so a loop
          // containing it still runs from the cache.
          if (s->cbr != base) {
            s->cbr = base;
            invalidate_cache(s);
          }
          break;
        }
        case 0x03: {
          uint16_t v = uint16_t(sr >> 1);
          set_flag(s, kSfrCy, sr & 1);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        case 0x04: {
          // The old carry has to go into the value before the next line replaces it with the bit
          // shifted out.
          uint16_t v = uint16_t(sr << 1 | ((s->sfr & kSfrCy) ? 1 : 0));
          set_flag(s, kSfrCy, sr & 0x8000);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        default: {
          int8_t e = int8_t(operand(s));
          // The offset counts from the byte after the operand, which is already in the pipeline
          // and still runs before the target. A branch at 0x8000 with offset -2 executes the byte
          // at 0x8002 and then returns to 0x8000.
          if (branch_taken(s->sfr, op)) set_reg(s, 15, uint16_t(r[15].value + e));
          break;
        }
      }
      break;
    case 0x1:  // TO, or MOVE after WITH
      // After WITH this copies the source to Rn and leaves the flags alone; otherwise it only
      // selects the destination.
      if (s->sfr & kSfrB) {
        set_reg(s, n, sr);
        break;
      }
      s->dreg = uint8_t(n);
      return;
    case 0x2:  // WITH
      s->sreg = s->dreg = uint8_t(n);
      s->sfr |= kSfrB;
      return;
    case 0x3:
      if (n < 12) {
        wait_ram_buffer(s);
        if (alt & 1) {
          s->ram_address = r[n].value;
          store_byte(s, r[n].value, uint8_t(sr));
        } else {
          store_word(s, r[n].value, sr);
        }
        break;
      }
      switch (op) {
        case 0x3C: {
          // The count drops before the test, so R12 = 1 falls through, while R12 = 0 wraps to
          // 0xFFFF and takes 65536 passes.
          uint16_t v = uint16_t(r[12].value - 1);
          set_reg(s, 12, v);
          set_sz(s, v);
          if (v) set_reg(s, 15, r[13].value);
          break;
        }
        case 0x3D:
          // The other alternate bit is left as it is, so 0x3D followed by 0x3E acts like 0x3F.
          // Only the WITH mark is dropped; the chosen registers stay.
          s->sfr = uint16_t((s->sfr & ~kSfrB) | kSfrAlt1);
          return;
        case 0x3E:
          s->sfr = uint16_t((s->sfr & ~kSfrB) | kSfrAlt2);
          return;
        default:
          s->sfr = uint16_t((s->sfr & ~kSfrB) | kSfrAlt1 | kSfrAlt2);
          return;
      }
      break;
    case 0x4:
      if (n < 12) {
        if (alt & 1) {
          wait_ram_buffer(s);
          s->ram_address = r[n].value;
          // The byte is zero-extended: it replaces the whole destination register, not just its
          // low half.
          set_reg(s, d, load_byte(s, r[n].value));
        } else {
          set_reg(s, d, load_word(s, r[n].value));
        }
        break;
      }
      switch (op) {
        case 0x4C:
          if (alt & 1) {
            uint16_t v = (s->ws_plot && s->enhancement_mode == 1) ? wide_rpix(s) : rpix(s);
            set_sz(s, v);
            set_reg(s, d, v);
          } else if (s->ws_plot && s->enhancement_mode == 1) {
            wide_plot(s);
          } else {
            plot(s);
          }
          break;
        case 0x4D: {
          uint16_t v = uint16_t(sr >> 8 | sr << 8);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        case 0x4E:
          if (alt & 1)
            s->por = uint8_t(sr & 0x1F);
          else
            s->colr = color_filter(s, uint8_t(sr));
          break;
        default: {
          uint16_t v = uint16_t(~sr);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
      }
      break;
    case 0x5: {
      // Alternate bit 2 turns the register number into a constant and bit 1 adds the carry: opcode
      // 0x53 with both adds 3 plus carry.
      uint16_t b = (alt & 2) ? uint16_t(n) : r[n].value;
      set_reg(s, d, add(s, sr, b, (alt & 1) && (s->sfr & kSfrCy) ? 1 : 0));
      break;
    }
    case 0x6:
      if (alt == 3) {
        // A compare: the result is dropped and only the flags remain.
        sub(s, sr, r[n].value, 0);
      } else {
        uint16_t b = (alt & 2) ? uint16_t(n) : r[n].value;
        // The borrow is the inverse of carry, matching how sub sets it, so multi-word subtractions
        // chain.
        set_reg(s, d, sub(s, sr, b, (alt & 1) && !(s->sfr & kSfrCy) ? 1 : 0));
      }
      break;
    case 0x7: {
      if (op == 0x70) {
        // Joins the high bytes of R7 and R8: 0x1234 and 0x5678 give 0x1256. The flags test groups
        // of top bits in both bytes, and zero is set when its bits are not all clear. Here
        // overflow, carry and zero are set and sign is clear.
        uint16_t v = uint16_t((r[7].value & 0xFF00) | (r[8].value >> 8));
        set_flag(s, kSfrS, v & 0x8080);
        set_flag(s, kSfrOv, v & 0xC0C0);
        set_flag(s, kSfrCy, v & 0xE0E0);
        set_flag(s, kSfrZ, v & 0xF0F0);
        set_reg(s, d, v);
        break;
      }
      uint16_t b = (alt & 2) ? uint16_t(n) : r[n].value;
      uint16_t v = (alt & 1) ? uint16_t(sr & ~b) : uint16_t(sr & b);
      set_sz(s, v);
      set_reg(s, d, v);
      break;
    }
    case 0x8: {
      uint16_t b = (alt & 2) ? uint16_t(n) : r[n].value;
      // Eight-bit factors, unsigned or signed: 0xFF times 2 is 0x01FE in the first form and 0xFFFE
      // in the second.
      uint16_t v = (alt & 1) ? uint16_t(uint8_t(sr) * uint8_t(b))
                             : uint16_t(int16_t(int8_t(sr)) * int16_t((alt & 2) ? int16_t(n) : int8_t(b)));
      set_sz(s, v);
      set_reg(s, d, v);
      if (uint32_t extra = mult_extra(s)) step_clocks(s, extra);
      break;
    }
    case 0x9:
      switch (op) {
        case 0x90:
          // Writes back to the address of the latest word or byte access that recorded one, so a
          // read-modify-write needs no address register.
          store_word(s, s->ram_address, sr);
          break;
        case 0x91:
        case 0x92:
        case 0x93:
        case 0x94:
          // R15 is already one past this opcode. With n = 4 at 0x8000, R11 becomes 0x8005, which
          // skips a three-byte jump and the byte that runs behind it.
          set_reg(s, 11, uint16_t(r[15].value + n));
          break;
        case 0x95: {
          uint16_t v = uint16_t(int16_t(int8_t(sr)));
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        case 0x96: {
          // An arithmetic shift alone would keep -1 at -1 forever; the alternate form gives 0
          // there. Carry still receives the low bit.
          uint16_t v = (alt & 1) && sr == 0xFFFF ? 0 : uint16_t(int16_t(sr) >> 1);
          set_flag(s, kSfrCy, sr & 1);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        case 0x97: {
          uint16_t v = uint16_t(sr >> 1 | ((s->sfr & kSfrCy) ? 0x8000 : 0));
          set_flag(s, kSfrCy, sr & 1);
          set_sz(s, v);
          set_reg(s, d, v);
          break;
        }
        case 0x9E: {
          uint16_t v = sr & 0xFF;
          // Sign comes from bit 7 because the result is a byte; set_sz would look at bit 15.
          set_flag(s, kSfrS, v & 0x80);
          set_flag(s, kSfrZ, v == 0);
          set_reg(s, d, v);
          break;
        }
        case 0x9F: {
          int32_t p = int32_t(int16_t(sr)) * int32_t(int16_t(r[6].value));
          uint16_t v = uint16_t(uint32_t(p) >> 16);
          // R4 gets the low word before the destination is written, so with R4 as destination the
          // high word wins. 0x4000 times 0x4000 is 0x10000000, giving 0x1000. Carry takes bit 15,
          // the top bit of the low half.
          if (alt & 1) set_reg(s, 4, uint16_t(p));
          set_flag(s, kSfrCy, (uint32_t(p) >> 15) & 1);
          set_sz(s, v);
          set_reg(s, d, v);
          step_clocks(s, fmult_extra(s));
          break;
        }
        default:  // JMP R8-R13, LJMP
          if (alt & 1) {
            // The byte already in the pipeline came from the old bank and still runs; the new bank
            // applies from the next fetch. The cache moves along because its lines carry no bank.
            s->pbr = uint8_t(r[n].value & 0x7F);
            set_reg(s, 15, sr);
            s->cbr = sr & 0xFFF0;
            invalidate_cache(s);
          } else {
            set_reg(s, 15, r[n].value);
          }
          break;
      }
      break;
    case 0xA: {
      uint8_t k = operand(s);
      // The operand is a word index, so only even addresses from 0 to 0x1FE can be reached this
      // way.
      if (alt == 2) {
        wait_ram_buffer(s);
        store_word(s, uint16_t(k << 1), r[n].value);
      } else if (alt & 1) {
        set_reg(s, n, load_word(s, uint16_t(k << 1)));
      } else {
        set_reg(s, n, uint16_t(int16_t(int8_t(k))));
      }
      break;
    }
    case 0xB:  // FROM, or MOVES after WITH
      if (s->sfr & kSfrB) {
        uint16_t v = r[n].value;
        // Overflow receives bit 7, the sign of the low byte, beside the usual sign of the whole
        // word.
        set_flag(s, kSfrOv, v & 0x80);
        set_sz(s, v);
        set_reg(s, d, v);
        break;
      }
      s->sreg = uint8_t(n);
      return;
    case 0xC: {
      if (op == 0xC0) {
        uint16_t v = sr >> 8;
        set_flag(s, kSfrS, v & 0x80);
        set_flag(s, kSfrZ, v == 0);
        set_reg(s, d, v);
        break;
      }
      uint16_t b = (alt & 2) ? uint16_t(n) : r[n].value;
      uint16_t v = (alt & 1) ? uint16_t(sr ^ b) : uint16_t(sr | b);
      set_sz(s, v);
      set_reg(s, d, v);
      break;
    }
    case 0xD:
      if (n < 15) {
        uint16_t v = uint16_t(r[n].value + 1);
        set_sz(s, v);
        // Going through set_reg matters for R14: stepping it starts the next ROM read.
        set_reg(s, n, v);
      } else if (alt == 2) {
        // A pending store must land while the old bank is still selected, because its address is
        // completed at landing.
        wait_ram_buffer(s);
        s->rambr = sr & 1;
      } else if (alt == 3) {
        // The same holds for a pending ROM read, which would otherwise come from the new bank.
        wait_rom_buffer(s);
        s->rombr = sr & 0x7F;
      } else {
        wait_rom_buffer(s);
        s->colr = color_filter(s, s->rom_buffer);
      }
      break;
    case 0xE:
      if (n < 15) {
        uint16_t v = uint16_t(r[n].value - 1);
        set_sz(s, v);
        set_reg(s, n, v);
      } else {
        wait_rom_buffer(s);
        uint8_t b = s->rom_buffer;
        uint16_t v;
        // With source 0x1234 and ROM byte 0x9A the four forms give 0x009A, 0x9A34, 0x129A and
        // 0xFF9A.
        switch (alt) {
          case 0: v = b; break;
          case 1: v = uint16_t(b << 8 | (sr & 0xFF)); break;
          case 2: v = uint16_t((sr & 0xFF00) | b); break;
          default: v = uint16_t(int16_t(int8_t(b))); break;
        }
        set_reg(s, d, v);
      }
      break;
    default: {  // 0xF: IWT, LM, SM
      uint8_t lo = operand(s);
      uint8_t hi = operand(s);
      uint16_t w = uint16_t(lo | hi << 8);
      if (alt == 2) {
        wait_ram_buffer(s);
        store_word(s, w, r[n].value);
      } else if (alt & 1) {
        set_reg(s, n, load_word(s, w));
      } else {
        // With n = 15 this is a jump, and the byte fetched behind the operands runs before the
        // target.
        set_reg(s, n, w);
      }
      break;
    }
  }
  end_prefix(s);
}

// Sets the GSU going at pbr:R15 and opens a log entry. The first step runs the placeholder NOP
// while it fetches the real first opcode.
void start_job(SuperFx* s) {
  s->sfr |= kSfrGo;
  s->pipeline = 1;  // what was fetched ahead belongs to the old program counter
  s->current_pc = kInvalidPc;
  s_job_owner = s;
  SuperFxJob& job = s_jobs[s_job_head & (kSuperFxJobLogEntries - 1)];
  job.start_master = s->sync_clock;
  job.stop_master = 0;
  job.pc24 = uint32_t(s->pbr) << 16 | s->r[15].value;
  job.pad = 0;
  s_job_head++;
  s->job_start_pc = s->r[15].value;
  on_job_start(s);
}

// Expects a zeroed record with both sizes filled in. The pixel caches need their empty mark
// because offset 0 is a real row.
void apply_creation_values(SuperFx* s) {
  s->rom_mask = s->rom_size - 1;
  s->ram_mask = s->ram_size - 1;
  s->vcr = 4;
  s->pipeline = 1;
  s->pixel_primary.offset = kPixelCacheEmpty;
  s->pixel_secondary.offset = kPixelCacheEmpty;
  s->current_pc = kInvalidPc;
}

// Checks a loaded record before it goes live. The register numbers matter most, since they index
// the register array directly.
bool block_valid(const SuperFx& b) {
  if (b.sreg > 15 || b.dreg > 15) return false;
  for (const SuperFxPixelCache* c : {&b.pixel_primary, &b.pixel_secondary})
    if (c->offset != kPixelCacheEmpty && c->offset > kPixelCacheMaxOffset) return false;
  if (b.budget < kBudgetFloor || b.budget > kBudgetCeiling) return false;
  // No buffer is ever armed with more than 6 clocks, the slow bus time for one byte.
  if (b.rom_buffer_clocks > 6 || b.ram_buffer_clocks > 6) return false;
  if (b.pbr > 0x7F || b.rombr > 0x7F || b.rambr > 1 || b.irq > 1 || b.bramr > 1 || b.clsr > 1) return false;
  // The cache base is set in multiples of 16 wherever it changes, and vcr is a constant that
  // nothing here alters.
  if (b.scmr > 0x3F || (b.cfgr & ~0xA0) || (b.cbr & 15) || b.vcr != 4) return false;
  for (const SuperFxReg& reg : b.r)
    if (reg.written > 1) return false;
  for (uint8_t v : b.cache_valid)
    if (v > 1) return false;
  return true;
}

}  // namespace

// --- Shared with the enhancements -------------------------------------------

namespace superfx_detail {

// Performs one step: an idle one when stopped, a hook redirect, or one instruction. Between steps
// R15 is normally one past the address of the byte in the pipeline.
void run_one(SuperFx* s) {
  if (!(s->sfr & kSfrGo)) {
    step_clocks(s, 6);
    return;
  }
  if (s->hook_count && s->current_pc != kInvalidPc) {
    for (uint32_t i = 0; i < s->hook_count; ++i) {
      SuperFxPcHook* h = &s->hooks[i];
      if (h->pc != s->current_pc) continue;
      // Drops a redirect requested outside a callback, which would otherwise be taken for this
      // hook's answer.
      s->redirect_pending = 0;
      // h isn't read after the call, so the callback may change the hook table. The loop ends
      // there because addresses in the table are unique.
      h->callback(s, h->pc, h->user, h);
      if (s->redirect_pending) {
        s->redirect_pending = 0;
        uint16_t target = s->redirect_target;
        // The target byte replaces the hooked opcode, which never runs, and no byte behind it runs
        // either. The target keeps the current bank, and its own hook is checked on the next step.
        fill_pipeline(s, target);
        s->r[15].value = uint16_t(target + 1);
        return;
      }
      break;
    }
  }
  uint8_t op = s->pipeline;
  // The count rises first, so the newest of the 256 entries is the one at trace_count & 0xFF.
  s->trace_count++;
  SuperFxTraceEntry& t = s->trace[s->trace_count & 0xFF];
  t.count = s->trace_count;
  t.sfr_pc = uint32_t(s->sfr) << 16 | s->r[15].value;
  t.pbr_op = uint16_t(s->pbr | op << 8);
  // The next byte is fetched before the opcode runs, so it executes even after a jump. This is the
  // source of the delay slot.
  fill_pipeline(s, s->r[15].value);
  // Both marks are cleared first so that only writes made by this instruction count below.
  s->r[14].written = 0;
  s->r[15].written = 0;
  execute(s, op);
  if (s->r[14].written) arm_rom_buffer(s);
  if (!s->r[15].written) s->r[15].value++;
}

// The limit counts steps, not clocks, and each step still draws on the budget. True means the GSU
// is stopped, including when it was so on entry.
bool run_to_stop(SuperFx* s, uint64_t limit) {
  for (uint64_t i = 0; i < limit && (s->sfr & kSfrGo); ++i) run_one(s);
  return !(s->sfr & kSfrGo);
}

// Reads the pixel from RAM without charging clocks or flushing, so plots still in the caches don't
// show.
uint8_t peek_pixel(const SuperFx* s, uint32_t x, uint32_t y) {
  uint32_t base = pixel_address(s->scbr, s->scmr, s->por, x & 0xFF, y & 0xFF);
  uint32_t planes = planes_of(s->scmr), bit = 7 - (x & 7);
  uint8_t color = 0;
  for (uint32_t p = 0; p < planes; ++p)
    color |= uint8_t(((bus_read(s, base + (p >> 1) * 16 + (p & 1)) >> bit) & 1) << p);
  return color;
}

// The secondary cache holds the older pixels. Flushing it first lets the newer ones win when both
// cover the same row.
void flush_pixel_caches(SuperFx* s) {
  flush_cache(s, s->pixel_secondary);
  flush_cache(s, s->pixel_primary);
}

}  // namespace superfx_detail

// --- Life cycle ---------------------------------------------------------------

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  // Both sizes are used as address masks, hence the power-of-two demand. The buffers are kept by
  // pointer, not copied, so they must outlive the record.
  if (!rom || !ram || !pow2(rom_size) || !pow2(ram_size)) return nullptr;
  SuperFx* s = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom_size;
  s->ram = ram;
  s->ram_size = ram_size;
  apply_creation_values(s);
  return s;
}

void superfx_destroy(SuperFx* s) {
  if (!s) return;
  free_enhancements(s);
  std::free(s->hooks);
  // A later instance could be allocated at this same address and would then be taken for the owner
  // of the old job.
  if (s_job_owner == s) s_job_owner = nullptr;
  std::free(s);
}

void superfx_reset(SuperFx* s) {
  if (!s) return;
  // The whole record is cleared and only the fields copied back survive. A new field that owns
  // memory or holds a setting must join this list, or a reset loses it. sync_clock returns to zero
  // until superfx_restart_clock sets it.
  SuperFx keep = *s;
  std::memset(s, 0, sizeof *s);
  s->rom = keep.rom;
  s->rom_size = keep.rom_size;
  s->ram = keep.ram;
  s->ram_size = keep.ram_size;
  s->hooks = keep.hooks;
  s->hook_count = keep.hook_count;
  s->hook_capacity = keep.hook_capacity;
  s->enhancement_mode = keep.enhancement_mode;
  s->ws_color = keep.ws_color;
  s->ws_mask = keep.ws_mask;
  s->ws_front_color = keep.ws_front_color;
  s->ws_front_mask = keep.ws_front_mask;
  s->ws_snapshot = keep.ws_snapshot;
  s->ws_ram_copy = keep.ws_ram_copy;
  s->ws_margin = keep.ws_margin;
  s->replay = keep.replay;
  reset_enhancements(s);
  apply_creation_values(s);
}

// Moves the time base without granting budget for the gap.
void superfx_restart_clock(SuperFx* s, uint64_t master) {
  if (s) s->sync_clock = master;
}

void superfx_sync(SuperFx* s, uint64_t target) {
  if (!s) return;
  // A target in the past means the clock was set back: it is adopted, and the leftover budget,
  // which belonged to the old timeline, is dropped.
  if (target < s->sync_clock) {
    s->sync_clock = target;
    s->budget = 0;
    return;
  }
  // All of the time handed is spent: the GSU runs in one burst up to the
  // S-CPU's clock.
  uint64_t add = target - s->sync_clock;
  s->sync_clock = target;
  if ((s->sfr & kSfrGo) && add > uint64_t(kMaxRunningSpan)) {
    if (!s_long_span_reported) {
      s_long_span_reported = true;
      std::fprintf(stderr, "[superfx] the machine's clock jumped %.1f s ahead of the running GSU; it runs 2 s of it\n",
                   double(add) / 21477272.0);
    }
    add = uint64_t(kMaxRunningSpan);
  }
  if (add > (uint64_t(1) << 62)) add = uint64_t(1) << 62;  // a stopped GSU only keeps the phase
  s->budget += int64_t(add);
  // An idle step costs 6 clocks, so up to 5 stay over for the next sync. An overshoot stays too,
  // as a negative budget.
  while (s->budget > 5) {
    if (!(s->sfr & kSfrGo)) {
      // Idle steps do nothing but drain: the first lands what the buffers
      // hold, the rest only move the budget.
      uint64_t n = uint64_t(s->budget - 6) / 6 + 1;
      // With a budget of 20, n is 14 / 6 + 1 = 3: this step and the 12 clocks below leave 2. Six
      // clocks are enough to land either buffer, as neither waits longer.
      step_clocks(s, 6);
      s->budget -= int64_t(6 * (n - 1));
      continue;
    }
    run_one(s);
    if (enhancement_pending(s)) after_step(s);
  }
}

// --- The S-CPU's side ---------------------------------------------------------

uint8_t superfx_cpu_read_io(SuperFx* s, uint16_t address) {
  if (!s) return 0;
  address &= 0x3FF;
  // The window starts at the cache base, not at slot 0: with base 0x8010, address 0x100 reads slot
  // 0x10. Writes use the same mapping.
  if (address >= 0x100) return s->cache[((address & 0x3FF) - 256 + s->cbr) & 0x1FF];
  if (address < 0x20) {
    uint16_t v = s->r[address >> 1].value;
    return (address & 1) ? uint8_t(v >> 8) : uint8_t(v);
  }
  switch (address) {
    case 0x30:
      return uint8_t(s->sfr);
    case 0x31: {
      uint8_t v = uint8_t(s->sfr >> 8);
      // Reading this byte acknowledges the interrupt. The value was taken beforehand, so the
      // reader still sees the flag once.
      s->sfr &= uint16_t(~kSfrIrq);
      s->irq = 0;
      return v;
    }
    case 0x34:
      return s->pbr;
    case 0x36:
      return s->rombr;
    case 0x3B:
      return s->vcr;
    case 0x3C:
      return s->rambr;
    case 0x3E:
      return uint8_t(s->cbr);
    case 0x3F:
      return uint8_t(s->cbr >> 8);
    default:
      return 0;
  }
}

void superfx_cpu_write_io(SuperFx* s, uint16_t address, uint8_t value) {
  if (!s) return;
  address &= 0x3FF;
  if (address >= 0x100) {
    uint32_t index = ((address - 0x100) + s->cbr) & 0x1FF;
    s->cache[index] = value;
    // The last byte of a line marks all 16 as valid, so a program has to be uploaded in ascending
    // order; otherwise old bytes in the line would run.
    if ((index & 15) == 15) s->cache_valid[index >> 4] = 1;
    return;
  }
  if (address < 0x20) {
    SuperFxReg& reg = s->r[address >> 1];
    reg.value = (address & 1) ? uint16_t((reg.value & 0x00FF) | value << 8) : uint16_t((reg.value & 0xFF00) | value);
    reg.written = 1;
    if ((address >> 1) == 14) arm_rom_buffer(s);
    // The high byte of R15 starts the program, so the low byte and the bank have to be written
    // before it.
    if (address == 0x1F) start_job(s);
    return;
  }
  switch (address) {
    case 0x30: {
      bool was_running = s->sfr & kSfrGo;
      s->sfr = uint16_t((s->sfr & 0xFF00) | value);
      // Clearing the go flag from outside aborts the program, and the cache base returns to zero
      // with its lines dropped.
      if (was_running && !(s->sfr & kSfrGo)) {
        s->cbr = 0;
        invalidate_cache(s);
      }
      break;
    }
    case 0x31:
      s->sfr = uint16_t((s->sfr & 0x00FF) | value << 8);
      break;
    case 0x33:
      s->bramr = value & 1;
      break;
    case 0x34:
      s->pbr = value & 0x7F;
      // Cached lines don't record their bank, so the old bank's code would otherwise run under the
      // new one.
      invalidate_cache(s);
      break;
    case 0x37:
      s->cfgr = value & 0xA0;
      break;
    case 0x38:
      s->scbr = value;
      break;
    case 0x39:
      s->clsr = value & 1;
      break;
    case 0x3A:
      s->scmr = value & 0x3F;
      break;
    default:
      break;
  }
}

bool superfx_irq_pending(const SuperFx* s) { return s && s->irq; }

bool superfx_holds_rom(const SuperFx* s) { return s && (s->sfr & kSfrGo) && (s->scmr & 0x10); }

uint8_t superfx_cpu_read_rom(SuperFx* s, uint32_t offset) {
  if (!s) return 0;
  // The low four address bits pick the byte: an offset ending in 0xA or 0xB yields 8 and 1, the
  // vector $0108.
  if (superfx_holds_rom(s)) return kRonVectors[offset & 15];
  return s->rom[offset & s->rom_mask];
}

uint8_t superfx_cpu_read_ram(SuperFx* s, uint32_t offset, uint8_t open_bus) {
  if (!s) return 0;
  // Bit 3 of scmr gives RAM to the running GSU, so the S-CPU reads whatever was last on its bus.
  if ((s->sfr & kSfrGo) && (s->scmr & 0x08)) return open_bus;
  return s->ram[offset & s->ram_mask];
}

void superfx_cpu_write_ram(SuperFx* s, uint32_t offset, uint8_t value) {
  if (s) s->ram[offset & s->ram_mask] = value;
}

// --- The game layer's side ------------------------------------------------------

uint8_t superfx_is_running(const SuperFx* s) { return s && (s->sfr & kSfrGo) ? 1 : 0; }

uint16_t superfx_reg(const SuperFx* s, int n) { return s ? s->r[n & 15].value : 0; }

// Unlike a write through the I/O registers, setting R15 here does not start a program. R14 still
// arms a ROM read.
void superfx_set_reg(SuperFx* s, int n, uint16_t value) {
  if (!s) return;
  s->r[n & 15].value = value;
  if ((n & 15) == 14) arm_rom_buffer(s);
}

uint8_t superfx_ram_peek(const SuperFx* s, uint16_t address) {
  if (!s) return 0;
  // A store still in the buffer counts as done, so the caller sees what the program wrote without
  // any clocks being spent.
  if (s->ram_buffer_clocks && s->ram_buffer_address == address) return s->ram_buffer_data;
  return s->ram[ram_index(s, address)];
}

int superfx_set_pc_hook(SuperFx* s, uint32_t pc, SuperFxHookFn callback, void* user) {
  if (!s) return 0;
  pc &= 0xFFFFFF;
  for (uint32_t i = 0; i < s->hook_count; ++i) {
    if (s->hooks[i].pc != pc) continue;
    if (callback) {
      s->hooks[i].callback = callback;
      s->hooks[i].user = user;
    } else {
      // The last hook fills the gap, so the table's order is not kept. Addresses are unique, so
      // order has no effect on matching.
      s->hooks[i] = s->hooks[s->hook_count - 1];
      s->hook_count--;
    }
    return 1;
  }
  if (!callback) return 1;
  if (s->hook_count == kMaxHooks) return 0;
  if (s->hook_count == s->hook_capacity) {
    uint32_t cap = s->hook_capacity ? uint32_t(s->hook_capacity) * 2 : 8;
    // Capacity doubles from 8; the step from 32768 would give 65536, one too many for its 16-bit
    // field.
    if (cap > kMaxHooks) cap = kMaxHooks;
    void* grown = std::realloc(s->hooks, cap * sizeof(SuperFxPcHook));
    // A failed realloc leaves the old table in place, so the existing hooks keep working.
    if (!grown) return 0;
    s->hooks = static_cast<SuperFxPcHook*>(grown);
    s->hook_capacity = uint16_t(cap);
  }
  s->hooks[s->hook_count++] = SuperFxPcHook{pc, callback, user};
  return 1;
}

// The memory is kept for later hooks; superfx_destroy frees it.
void superfx_clear_pc_hooks(SuperFx* s) {
  if (s) s->hook_count = 0;
}

// Works only from inside a hook callback, because run_one clears the request before each one.
void superfx_hook_redirect(SuperFx* s, uint16_t target) {
  if (!s) return;
  s->redirect_pending = 1;
  s->redirect_target = target;
}

int superfx_job_log(SuperFxJob* out, int max) {
  if (!out || max <= 0) return 0;
  uint32_t n = s_job_head < kSuperFxJobLogEntries ? s_job_head : kSuperFxJobLogEntries;
  if (uint32_t(max) < n) n = uint32_t(max);
  // Copies the newest n jobs, oldest first: after 5 jobs, a max of 2 returns the fourth and fifth.
  for (uint32_t i = 0; i < n; ++i) out[i] = s_jobs[(s_job_head - n + i) & (kSuperFxJobLogEntries - 1)];
  return int(n);
}

// --- Snapshots ------------------------------------------------------------------

void superfx_saveload(SuperFx* s, StateStream* stream) {
  if (!s || !stream) return;
  uint8_t block[kSuperFxStateBytes];
  uint8_t* first = reinterpret_cast<uint8_t*>(s->r);
  // The snapshot is a raw copy of the record from its registers onward, so the order and size of
  // the fields in that range are the saved format.
  std::memcpy(block, first, sizeof block);
  if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  // Checked on a copy of the record; the live one changes only when valid.
  SuperFx probe;
  // Only the saved range is filled in from the block, so block_valid should look at no field
  // outside it.
  std::memcpy(reinterpret_cast<uint8_t*>(probe.r), block, sizeof block);
  if (!RtlStateAccept(stream, block_valid(probe))) return;
  std::memcpy(first, block, sizeof block);
  // Rebuilt from R15, which normally runs one ahead of the pipeline: 0x8001 gives 0x8000. Hooks
  // depend on this address.
  s->current_pc = (s->sfr & kSfrGo) ? (uint32_t(s->pbr) << 16 | uint16_t(s->r[15].value - 1)) : kInvalidPc;
  s->redirect_pending = 0;
}
