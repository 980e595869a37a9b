/*
 * Interprets the Cx4's 24-bit program and accounts for its time against the S-CPU's master clock.
 * cx4_sync turns elapsed master cycles into owed Cx4 cycles and spends them in execute or step,
 * while the S-CPU reaches RAM and I/O registers through cx4_read and cx4_write. A write to the
 * program counter register starts a run, and STOP ends it through halt. One bus record in Cx4Io is
 * shared by instruction accesses, cache loads and DMA, so a pending access is completed before
 * another use takes it over.
 */
#include "machine/cx4.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/state_stream.h"

namespace {

// Read as registers 0x50 to 0x5F; write_reg ignores writes to them.
constexpr uint32_t kConstants[16] = {
    0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
    0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF,
};

// Owed cycles in a snapshot: a sync spends all it is handed, so a saved
// count is at most a step's overshoot below zero; older snapshots held up to
// a second.
constexpr int64_t kMaxSyncCycles = int64_t(kCx4ClockHz);
// The floor syncs a running Cx4 after every S-CPU instruction and the frame
// drivers at least once a frame, so no program hands it two seconds at once;
// only a jump of the machine's clock could, and then the excess is skipped
// (once said) rather than run for minutes. A halted Cx4 banks no time.
constexpr int64_t kMaxRunningCycles = 2 * int64_t(kCx4ClockHz);
// Shared by every Cx4 in the process, so the message below appears once.
bool s_long_span_reported = false;
// Owed cycles after a step: a step may overshoot by its own cost.
constexpr int64_t kMinCycles = -4096;
// Wider than 24 bits, so it can never equal a page address and an empty slot never hits.
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
// The longest possible use is a DMA of 65,535 bytes at 8 + 8 cycles, 1,048,560, plus at most 8 for
// an access it completes first; that stays below this 1,048,576.
constexpr uint32_t kMaxBusWait = 65536u * 16u;


inline uint32_t mask24(uint64_t v) { return uint32_t(v) & 0xFFFFFF; }
// Moves bit 23 into the sign bit and shifts back: 0x800000 becomes -8388608.
inline int32_t sext24(uint32_t v) { return int32_t(v << 8) >> 8; }

// --- Bus ---------------------------------------------------------------------

inline bool rom_area(uint32_t address) {
  // ROM is the upper half of the banks without bit 6, and the whole of banks 0xC0 to 0xFF.
  uint8_t bank = uint8_t(address >> 16);
  return (!(bank & 0x40) && (address & 0x8000)) || bank >= 0xC0;
}
inline bool sram_area(uint32_t address) {
  uint8_t bank = uint8_t(address >> 16);
  return bank >= 0x70 && bank <= 0x77 && !(address & 0x8000);
}
// Internal RAM offset of a $6000-$7FFF address (either copy), or -1.
inline int ram_offset(uint16_t address) {
  // The RAM is 3 KiB, repeated at both 4 KiB steps: 0x6123 and 0x7123 are both offset 0x123, and
  // 0xBFF is the last offset.
  if (address < 0x6000 || address >= 0x8000 || (address & 0x0FFF) >= 0x0C00) return -1;
  return address & 0x0FFF;
}
inline bool io_window(uint16_t address) {
  // The last 1 KiB of each 4 KiB step, which ram_offset leaves out, holds the I/O registers.
  return address >= 0x6000 && address < 0x8000 && (address & 0x0FFF) >= 0x0C00;
}

// Wait settings of 0 to 7 cost 1 to 8 cycles; internal RAM and registers cost 1.
uint32_t access_cost(const Cx4* c, uint32_t address) {
  if (rom_area(address)) return c->io.rom_wait + 1u;
  if (sram_area(address)) return c->io.ram_wait + 1u;
  return 1;
}

// RAM writes from instructions, DMA and the S-CPU meet here, so the observer sees each one after
// it is stored. A source of 0xFFFFFFFF means the write did not come from a WRRAM instruction.
void ram_store(Cx4* c, uint32_t offset, uint8_t value, uint32_t source, uint32_t byte_index) {
  c->ram[offset] = value;
  if (c->ram_observer) c->ram_observer(c->ram_observer_user, source, offset, byte_index, value);
}

// Declared early because the bus reaches the I/O registers and an I/O write can start a DMA that
// uses the bus.
uint8_t io_read(Cx4* c, unsigned reg);
void io_write(Cx4* c, unsigned reg, uint8_t value);

uint8_t bus_read(Cx4* c, uint32_t address) {
  address &= 0xFFFFFF;
  if (rom_area(address)) {
    if (!c->rom || !c->rom_size) return 0;
    // Drops address bit 15 by moving the bank down one place: 0x018000 becomes ROM byte 0x8000.
    // The mask keeps six bank bits, which is 2 MiB, before the remainder fits it to the image.
    uint32_t off = ((address >> 1) & 0x1F8000) | (address & 0x7FFF);
    return c->rom[off % c->rom_size];
  }
  if (sram_area(address)) {
    if (!c->sram || !c->sram_size) return 0;
    // Three bank bits select 32 KiB pieces, and the remainder mirrors smaller save RAM.
    return c->sram[(((address >> 16) & 7) << 15 | (address & 0x7FFF)) % c->sram_size];
  }
  // Internal RAM and registers appear only in banks without bit 6; other addresses not claimed
  // above read 0.
  if (address & 0x400000) return 0;
  int o = ram_offset(uint16_t(address));
  if (o >= 0) return c->ram[o];
  if (io_window(uint16_t(address))) return io_read(c, address & 0x3FF);
  return 0;
}

void bus_write(Cx4* c, uint32_t address, uint8_t value, uint32_t source) {
  address &= 0xFFFFFF;
  // Tested in the same order as bus_read, so an address means the same thing in both directions.
  if (rom_area(address)) return;
  if (sram_area(address)) {
    if (c->sram && c->sram_size) c->sram[(((address >> 16) & 7) << 15 | (address & 0x7FFF)) % c->sram_size] = value;
    return;
  }
  if (address & 0x400000) return;
  int o = ram_offset(uint16_t(address));
  if (o >= 0) {
    ram_store(c, uint32_t(o), value, source, 0);
  } else if (io_window(uint16_t(address))) {
    io_write(c, address & 0x3FF, value);
  }
}

// --- Bus use: an instruction's external access, cache loads, DMA ---------------

// The instruction's external access ends: the byte moves.
void finish_access(Cx4* c) {
  // The byte moves when the wait ends and not when the access starts, so MDR keeps its old value
  // until then. A read fills MDR with one byte, clearing its upper 16 bits.
  if (c->io.bus_kind == kCx4BusRead)
    c->regs.mdr = bus_read(c, c->io.bus_address);
  else if (c->io.bus_kind == kCx4BusWrite)
    bus_write(c, c->io.bus_address, uint8_t(c->regs.mdr), 0xFFFFFFFFu);
  c->io.bus_kind = kCx4BusNone;
  c->io.bus_wait = 0;
}

// Time passes on the bus; returns the cycles it still needed beyond `n`.
void bus_elapse(Cx4* c, uint32_t n) {
  if (c->io.bus_kind == kCx4BusNone) return;
  if (c->io.bus_wait > n) {
    c->io.bus_wait -= n;
    return;
  }
  c->io.bus_wait = 0;
  switch (c->io.bus_kind) {
    case kCx4BusRead:
    case kCx4BusWrite:
      finish_access(c);
      break;
    case kCx4BusCache:
      // The page was copied when the load began, so only the flags that hold back the program are
      // dropped here.
      c->io.cache_pending = 0;
      c->io.bus_kind = kCx4BusNone;
      break;
    default:
      // The remaining kind is DMA, whose bytes were also moved at its start.
      c->io.dma_active = 0;
      c->io.bus_kind = kCx4BusNone;
      break;
  }
}

// Completes a pending instruction access at once; returns its remaining cost.
uint32_t complete_access(Cx4* c) {
  // Leaves cache loads and DMA alone; they finish through bus_elapse.
  if (c->io.bus_kind != kCx4BusRead && c->io.bus_kind != kCx4BusWrite) return 0;
  uint32_t wait = c->io.bus_wait;
  finish_access(c);
  return wait;
}

void raise_irq(Cx4* c) {
  if (c->io.irq_disable) return;
  // The status bit and the interrupt line are set together but cleared apart: cx4_irq_acknowledge
  // drops the line, while disabling interrupts through register 0x51 clears both.
  c->regs.irq_status = 1;
  c->irq = 1;
}

void halt(Cx4* c) {
  c->io.halted = 1;
  raise_irq(c);
}

// A page is 512 bytes, which is 256 instructions of 16 bits, so the 8-bit program counter indexes
// it exactly.
inline uint32_t page_address(const Cx4* c, uint32_t page) { return (c->io.program_base + page * 512u) & 0xFFFFFF; }

// Makes the page of the program counter the selected cache slot, loading it
// if neither slot holds it. False while a load runs or when none can.
bool ensure_page(Cx4* c) {
  uint32_t want = page_address(c, c->regs.page);
  uint8_t sel = c->io.cache_select & 1;
  if (c->io.cache_base[sel] == want) return true;
  if (c->io.cache_base[sel ^ 1] == want) {
    c->io.cache_select = sel ^ 1;
    return true;
  }
  // Takes the slot not in use unless it is locked, then the one in use. With slot 1 selected and
  // lock bits of 1, slot 0 is locked, so slot 1 is reloaded. With both locked the program cannot
  // go on and halts.
  int slot = !(c->io.cache_lock >> (sel ^ 1) & 1) ? sel ^ 1 : !(c->io.cache_lock >> sel & 1) ? sel : -1;
  if (slot < 0) {
    halt(c);
    return false;
  }
  // The bus record is about to be overwritten, so a pending access moves its byte now and its wait
  // is added to the load's cost.
  uint32_t cost = complete_access(c);
  // The instructions are stored little-endian and all copied at once; only the time is spread out.
  // At the reset wait of 3, 512 ROM bytes cost 2048 cycles.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t a = want + 2 * i;
    c->program_cache[slot][i] = uint16_t(bus_read(c, a) | bus_read(c, a + 1) << 8);
    cost += access_cost(c, a) + access_cost(c, a + 1);
  }
  c->io.cache_base[slot] = want;
  c->io.cache_select = uint8_t(slot);
  c->io.cache_pending = 1;
  c->io.bus_kind = kCx4BusCache;
  c->io.bus_address = want;
  c->io.bus_wait = cost;
  // The page is in place but not yet paid for, so the caller must not execute until bus_elapse
  // clears cache_pending.
  return false;
}

void start_dma(Cx4* c) {
  uint32_t src = c->io.dma_source, dst = c->io.dma_target;
  // A copy within ROM or within save RAM locks the chip. No register write clears that; cx4_reset
  // does.
  if ((rom_area(src) && rom_area(dst)) || (sram_area(src) && sram_area(dst))) {
    c->io.locked = 1;
    return;
  }
  uint32_t cost = complete_access(c);
  // Bytes are copied one by one in ascending order, which decides the result when the ranges
  // overlap; only the cost is spread over later cycles.
  for (uint32_t i = 0; i < c->io.dma_length; ++i) {
    uint32_t s = (src + i) & 0xFFFFFF, d = (dst + i) & 0xFFFFFF;
    bus_write(c, d, bus_read(c, s), 0xFFFFFFFFu);
    cost += access_cost(c, s) + access_cost(c, d);
  }
  // A zero length with nothing pending takes no time, so no DMA is marked active.
  if (!cost) return;
  c->io.dma_active = 1;
  c->io.bus_kind = kCx4BusDma;
  c->io.bus_address = src;
  c->io.bus_wait = cost;
}

// An instruction starts an external read or write at MAR; one still
// pending completes first.
uint32_t start_access(Cx4* c, Cx4BusKind kind) {
  // The returned cost belongs to the access pushed out of the way. The new one is paid by later
  // instructions through bus_elapse, so a program can compute while it waits.
  uint32_t cost = complete_access(c);
  c->io.bus_kind = kind;
  c->io.bus_address = c->regs.mar & 0xFFFFFF;
  c->io.bus_wait = access_cost(c, c->io.bus_address);
  return cost;
}

// --- Registers ----------------------------------------------------------------

uint32_t read_reg(Cx4* c, unsigned r) {
  Cx4Registers& g = c->regs;
  switch (r) {
    case 0x00: return g.a;
    // The 48-bit product is seen as two 24-bit registers, upper half first.
    case 0x01: return mask24(g.mul >> 24);
    case 0x02: return mask24(g.mul);
    case 0x03: return g.mdr;
    case 0x08: return g.rom;
    case 0x0C: return g.ram;
    case 0x13: return g.mar;
    case 0x1C: return g.dpr;
    case 0x20: return g.pc;
    case 0x28: return g.p;
    case 0x2E: c->extra_cycles += start_access(c, kCx4BusRead); return 0;
    case 0x2F: c->extra_cycles += start_access(c, kCx4BusWrite); return 0;
    default:
      if (r >= 0x50 && r <= 0x5F) return kConstants[r & 15];
      if (r >= 0x60 && r <= 0x6F) return g.gpr[r & 15];
      return 0;
  }
}

void write_reg(Cx4* c, unsigned r, uint32_t v) {
  Cx4Registers& g = c->regs;
  // Keeping the registers within 24 bits lets the arithmetic run in 32 bits, and a snapshot with a
  // wider value is refused.
  v &= 0xFFFFFF;
  switch (r) {
    case 0x00: g.a = v; break;
    // Each half is replaced alone and the other 24 bits are kept.
    case 0x01: g.mul = (g.mul & 0xFFFFFF) | uint64_t(v) << 24; break;
    case 0x02: g.mul = (g.mul & 0xFFFFFF000000ull) | v; break;
    case 0x03: g.mdr = v; break;
    case 0x08: g.rom = v; break;
    case 0x0C: g.ram = v; break;
    case 0x13: g.mar = v; break;
    case 0x1C: g.dpr = v; break;
    case 0x20: g.pc = uint8_t(v); break;
    case 0x28: g.p = uint16_t(v & 0x7FFF); break;
    case 0x2E: c->extra_cycles += start_access(c, kCx4BusRead); break;
    case 0x2F: c->extra_cycles += start_access(c, kCx4BusWrite); break;
    default:
      if (r >= 0x60 && r <= 0x6F) g.gpr[r & 15] = v;
      break;
  }
}

// --- Instructions ---------------------------------------------------------------

inline void set_nz(Cx4Registers& g, uint32_t v) {
  // Bit 23 is the sign, so callers must pass a value already cut to 24 bits.
  g.n = uint8_t(v >> 23 & 1);
  g.z = v == 0;
}

// Internal RAM offset of an instruction's address: 12 bits, the top 1 KiB
// folded down onto the last.
inline uint32_t ram_address(uint32_t a) {
  a &= 0xFFF;
  // For example 0xC00 becomes 0x800 and 0xFFF becomes 0xBFF, so the result stays inside the 3 KiB
  // array.
  return a >= 0xC00 ? a - 0x400 : a;
}

void rdrom(Cx4* c, uint32_t index) {
  index &= 0x3FF;
  // Warns once per chip and goes on; cx4_reset does not clear the flag.
  if (!c->firmware_loaded && !c->rdrom_warned) {
    c->rdrom_warned = 1;
    std::fprintf(stderr,
                 "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n[cx4] every result derived "
                 "from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
                 "initialization.\n");
  }
  c->regs.rom = c->data_rom[index] & 0xFFFFFF;
  c->rdrom_hits++;
  // One bit per data ROM word: index 0x3FF is bit 7 of byte 127. The counters from here on are
  // statistics and do not affect the program.
  c->rdrom_seen[index >> 3] |= uint8_t(1u << (index & 7));
  c->rdrom_block_hits[index >> 8]++;
  if (!c->rdrom_any) {
    c->rdrom_any = 1;
    // The first index sets both ends, since a zeroed minimum could never be raised.
    c->rdrom_min = c->rdrom_max = index;
  } else {
    if (index < c->rdrom_min) c->rdrom_min = index;
    if (index > c->rdrom_max) c->rdrom_max = index;
  }
}

inline void advance_pc(Cx4Registers& g) {
  // The 8-bit counter wraps from 255 to 0 and carries into the 15-bit page, so a program runs on
  // into the next page.
  if (++g.pc == 0) g.page = uint16_t((g.page + 1) & 0x7FFF);
}

// Shifted accumulator of the ALU operations: 0, 1, 8 or 16 places.
inline uint32_t shifted_a(const Cx4Registers& g, unsigned op) {
  static constexpr uint8_t kShift[4] = {0, 1, 8, 16};
  // Opcode bits 8 and 9 choose the shift, and bits pushed above bit 23 are lost: 0x123456 shifted
  // by 8 is 0x345600.
  return mask24(uint64_t(g.a) << kShift[op >> 8 & 3]);
}

uint32_t add(Cx4Registers& g, uint32_t a, uint32_t b) {
  uint32_t r = a + b;
  // Both inputs are 24-bit, so the carry is visible above bit 23. Overflow means that like signs
  // gave the other sign: 0x7FFFFF + 1 is 0x800000 with N and V set and C clear.
  g.c = r > 0xFFFFFF;
  g.v = ((~(a ^ b) & (a ^ r)) >> 23) & 1;
  r &= 0xFFFFFF;
  set_nz(g, r);
  return r;
}

uint32_t sub(Cx4Registers& g, uint32_t a, uint32_t b) {
  uint32_t r = (a - b) & 0xFFFFFF;
  // Carry means no borrow: 5 - 7 gives 0xFFFFFE with C clear and N set.
  g.c = a >= b;
  g.v = (((a ^ b) & (a ^ r)) >> 23) & 1;
  set_nz(g, r);
  return r;
}

// Jump and call conditions: always, EQ (Z), GE (C), MI (N), VS (V).
bool condition(const Cx4Registers& g, unsigned which) {
  switch (which) {
    case 0: return true;
    case 1: return g.z;
    case 2: return g.c;
    case 3: return g.n;
    default: return g.v;
  }
}

// Executes the instruction at the program counter; returns its cycles.
__attribute__((always_inline)) inline uint32_t execute(Cx4* c) {
  Cx4Registers& g = c->regs;
  // Compares the full address and not just the page number, so a changed program base also forces
  // a load. When the page is not ready the call costs one cycle and the program counter stays, so
  // the same instruction is tried again.
  if (c->io.cache_base[c->io.cache_select & 1] != page_address(c, g.page) && !ensure_page(c)) return 1;
  uint16_t op = c->program_cache[c->io.cache_select & 1][g.pc];
  // Worked out only for an observer, which gets it as the source of WRRAM writes.
  if (c->ram_observer) c->observed_pc = page_address(c, g.page) + 2u * g.pc;
  uint16_t own_page = g.page;  // a near jump stays here even from the last slot
  advance_pc(g);
  ++c->instructions;
  // Collects the wait of any access that read_reg or write_reg has to finish first; it is added at
  // the end.
  c->extra_cycles = 0;
  uint32_t cost = 1;
  unsigned imm = op & 0xFF;
  // Operand of the register or immediate forms (bit 10 set: immediate).
  auto operand = [&]() -> uint32_t { return (op & 0x0400) ? imm : read_reg(c, imm); };
  switch (op >> 10) {
    case 0x00:  // NOP
      break;
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:  // JMP cc
      if (condition(g, (op >> 10) - 0x02)) {
        // Bit 9 makes the jump a far one, which takes its page from P.
        g.page = (op & 0x0200) ? g.p & 0x7FFF : own_page;
        g.pc = uint8_t(imm);
        cost += 2;
      }
      break;
    case 0x07:  // WAIT: until the bus is free
      cost += complete_access(c);
      break;
    case 0x09: {  // SKIP when a flag has the value in bit 0
      static constexpr int kFlag[4] = {3, 2, 1, 0};  // V, C, Z, N
      uint8_t flags[4] = {g.n, g.z, g.c, g.v};
      // The two opcode bits select V, C, Z or N in that order. Skipping advances the counter once
      // more, which may carry into the next page.
      if (flags[kFlag[op >> 8 & 3]] == (op & 1)) advance_pc(g);
      break;
    }
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:  // JSR cc
      if (condition(g, (op >> 10) - 0x0A)) {
        // The stack is eight entries deep with the newest at index 0, so a ninth nested call drops
        // the oldest return address.
        std::memmove(c->stack + 1, c->stack, 7 * sizeof c->stack[0]);
        // The counter has already moved on, so this is the instruction after the call. Page and
        // counter together take 23 bits, the limit block_valid checks.
        c->stack[0] = uint32_t(g.page) << 8 | g.pc;
        g.page = (op & 0x0200) ? g.p & 0x7FFF : own_page;
        g.pc = uint8_t(imm);
        cost += 2;
      }
      break;
    case 0x0F:  // RTS
      g.page = uint16_t(c->stack[0] >> 8 & 0x7FFF);
      g.pc = uint8_t(c->stack[0]);
      std::memmove(c->stack, c->stack + 1, 7 * sizeof c->stack[0]);
      // Zeros move in at the bottom, so returning with an empty stack goes to page 0, counter 0.
      c->stack[7] = 0;
      cost += 2;
      break;
    case 0x10:  // INC MAR
      g.mar = mask24(g.mar + 1);
      break;
    case 0x12: case 0x13:  // CMPR: operand - A<<s
      sub(g, operand(), shifted_a(g, op));
      break;
    case 0x14: case 0x15:  // CMP: A<<s - operand
      sub(g, shifted_a(g, op), operand());
      break;
    case 0x16:  // SXB, SXW: sign extension of A
      // Selector 1 extends from bit 7, so 0x80 becomes 0xFFFF80; selector 2 extends from bit 15.
      // The other selectors only set the flags from A.
      if ((op >> 8 & 3) == 1) g.a = mask24(uint32_t(int32_t(int8_t(g.a))));
      if ((op >> 8 & 3) == 2) g.a = mask24(uint32_t(int32_t(int16_t(g.a))));
      set_nz(g, g.a);
      break;
    case 0x18: case 0x19: {  // LD A/MDR/MAR/P, operand
      uint32_t v = operand();
      switch (op >> 8 & 3) {
        case 0: g.a = v; break;
        case 1: g.mdr = v; break;
        case 2: g.mar = v; break;
        default: g.p = uint16_t(v & 0x7FFF); break;
      }
      break;
    }
    case 0x1A: case 0x1B: {  // RDRAM byte/word/long from A or DPR + imm
      uint32_t base = (op & 0x0400) ? g.dpr + imm : g.a;
      // Selectors 0, 1 and 2 transfer one, two and three bytes, and 3 acts like 2.
      unsigned n = (op >> 8 & 3) == 3 ? 3 : (op >> 8 & 3) + 1;
      uint32_t v = 0;
      // Little-endian, with each byte's address folded on its own, so a word that crosses the end
      // of RAM continues at the folded address.
      for (unsigned i = 0; i < n; ++i) v |= uint32_t(c->ram[ram_address(base + i)]) << (8 * i);
      g.ram = v;
      break;
    }
    case 0x1C:  // RDROM A
      rdrom(c, g.a);
      break;
    case 0x1D:  // RDROM imm (10 bits)
      rdrom(c, op & 0x3FF);
      break;
    case 0x1F:  // LD PL / PH, imm
      // The upper half takes seven bits, since pages are 15 bits wide.
      if (op & 0x0100)
        g.p = uint16_t((g.p & 0x00FF) | (imm & 0x7F) << 8);
      else
        g.p = uint16_t((g.p & 0x7F00) | imm);
      break;
    case 0x20: case 0x21:  // ADD A<<s, operand
      g.a = add(g, shifted_a(g, op), operand());
      break;
    case 0x22: case 0x23:  // SUBR: operand - A<<s
      g.a = sub(g, operand(), shifted_a(g, op));
      break;
    case 0x24: case 0x25:  // SUB: A<<s - operand
      g.a = sub(g, shifted_a(g, op), operand());
      break;
    case 0x26: case 0x27:  // MUL: 24 x 24 signed into 48 bits
      // -1 times 2 is stored as 0xFFFFFFFFFFFE, so register 0x01 reads 0xFFFFFF and 0x02 reads
      // 0xFFFFFE. Flags are not touched.
      g.mul = uint64_t(int64_t(sext24(g.a)) * int64_t(sext24(operand()))) & 0xFFFFFFFFFFFFull;
      break;
    case 0x28: case 0x29:  // XNOR
      g.a = mask24(~(shifted_a(g, op) ^ operand()));
      set_nz(g, g.a);
      break;
    case 0x2A: case 0x2B:  // XOR
      g.a = mask24(shifted_a(g, op) ^ operand());
      set_nz(g, g.a);
      break;
    case 0x2C: case 0x2D:  // AND
      g.a = shifted_a(g, op) & operand();
      set_nz(g, g.a);
      break;
    case 0x2E: case 0x2F:  // OR
      g.a = mask24(shifted_a(g, op) | operand());
      set_nz(g, g.a);
      break;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: {
      // SHR, ASR, ROR, SHL by the operand's low five bits.
      unsigned n = operand() & 31;
      uint32_t a = g.a;
      switch ((op >> 11) & 3) {
        // Counts of 24 to 31 empty a 24-bit value, so they give 0 here and for SHL.
        case 0: a = n >= 24 ? 0 : a >> n; break;
        // Capped at 23, where the result is the sign in every bit.
        case 1: a = mask24(uint32_t(sext24(a) >> (n >= 24 ? 23 : n))); break;
        // Rotation is over 24 bits, so a count of 26 rotates by 2, and 0x000001 rotated by 1 is
        // 0x800000.
        case 2: n %= 24; a = n ? mask24(a >> n | a << (24 - n)) : a; break;
        default: a = n >= 24 ? 0 : mask24(uint64_t(a) << n); break;
      }
      g.a = a;
      set_nz(g, a);
      break;
    }
    case 0x38:  // ST register, A or MDR
      write_reg(c, imm, (op & 0x0100) ? g.mdr : g.a);
      break;
    case 0x3A: case 0x3B: {  // WRRAM byte/word/long to A or DPR + imm
      uint32_t base = (op & 0x0400) ? g.dpr + imm : g.a;
      unsigned n = (op >> 8 & 3) == 3 ? 3 : (op >> 8 & 3) + 1;
      // The observer also gets the byte's place within the instruction, because one WRRAM reports
      // up to three writes.
      for (unsigned i = 0; i < n; ++i) ram_store(c, ram_address(base + i), uint8_t(g.ram >> (8 * i)), c->observed_pc, i);
      break;
    }
    case 0x3C: {  // SWAP A, Rn
      uint32_t t = g.a;
      g.a = g.gpr[op & 15];
      g.gpr[op & 15] = t;
      break;
    }
    case 0x3E:  // CLEAR
      g.a = 0;
      g.p = 0;
      g.ram = 0;
      g.dpr = 0;
      break;
    case 0x3F:  // STOP
      halt(c);
      break;
    default:  // unassigned: no operation
      break;
  }
  return cost + c->extra_cycles;
}

// One step of the run loop; returns its cycles.
uint32_t step(Cx4* c, int64_t owed) {
  Cx4Io& io = c->io;
  uint32_t cost;
  if (io.locked) {
    cost = 1;
  } else if (io.suspend_active) {
    cost = io.suspend_cycles ? io.suspend_cycles : 1;
    // A timed suspension is spent whole in one step and then ends. With 0 cycles it lasts until
    // register 0x5D is written.
    if (io.suspend_cycles) io.suspend_active = 0, io.suspend_cycles = 0;
  } else if (io.cache_pending || io.dma_active) {
    // The bus is paid down as fast as the cycles owed allow.
    cost = io.bus_wait ? io.bus_wait : 1;
    // Pays no more than is owed, so a long transfer continues in the next sync with the rest of
    // its wait.
    if (owed >= 1 && int64_t(cost) > owed) cost = uint32_t(owed);
  } else if (!io.halted) {
    cost = execute(c);
  } else {
    cost = 1;
  }
  // The cost of any state also counts against the bus, so accesses progress while the chip is
  // suspended.
  bus_elapse(c, cost);
  return cost;
}

bool idle(const Cx4* c) {
  const Cx4Io& io = c->io;
  // A halted chip may still have a cache load, DMA or access to finish, and that counts as work.
  return io.halted && !io.cache_pending && !io.dma_active && io.bus_kind == kCx4BusNone && !io.locked &&
         !io.suspend_active;
}

// --- S-CPU view of the I/O registers ($7F40-$7FAF as 0x340-0x3AF) ---------------

uint8_t status(const Cx4* c) {
  // Bit 7 reports the bus in use, bit 6 running or bus in use, bit 1 the interrupt status and bit
  // 0 suspension.
  bool bus = c->io.cache_pending || c->io.dma_active || c->io.bus_kind != kCx4BusNone;
  return uint8_t((bus ? 0x80 : 0) | ((bus || !c->io.halted) ? 0x40 : 0) | (c->regs.irq_status ? 0x02 : 0) |
                 (c->io.suspend_active ? 0x01 : 0));
}

uint8_t io_read(Cx4* c, unsigned reg) {
  const Cx4Io& io = c->io;
  if (reg < 0x340 || reg > 0x3AF) return 0;
  unsigned r = reg - 0x300;
  switch (r) {
    case 0x40: case 0x41: case 0x42: return uint8_t(io.dma_source >> (8 * (r - 0x40)));
    case 0x43: case 0x44: return uint8_t(io.dma_length >> (8 * (r - 0x43)));
    case 0x45: case 0x46: case 0x47: return uint8_t(io.dma_target >> (8 * (r - 0x45)));
    case 0x48: return io.cache_select;
    case 0x49: case 0x4A: case 0x4B: return uint8_t(io.program_base >> (8 * (r - 0x49)));
    case 0x4C: return io.cache_lock;
    case 0x4D: return uint8_t(io.program_page);
    case 0x4E: return uint8_t(io.program_page >> 8);
    case 0x4F: return io.program_pc;
    case 0x50: return uint8_t(io.ram_wait | io.rom_wait << 4);
    case 0x51: return io.irq_disable;
    case 0x52: return io.bus_mapping;
    case 0x58: case 0x5A: return 0;
    default:
      // Must come after 0x58 and 0x5A, which lie in this range but read 0.
      if (r >= 0x53 && r <= 0x5F) return status(c);
      if (r >= 0x60 && r <= 0x7F) return io.vectors[r - 0x60];
      // The general registers take three bytes each, lowest first: 0x85 is byte 2 of register 1.
      // The upper limit 0xAF is byte 2 of register 15.
      if (r >= 0x80) return uint8_t(c->regs.gpr[(r - 0x80) / 3] >> (8 * ((r - 0x80) % 3)));
      return 0;
  }
}

void set_byte(uint32_t& field, unsigned index, uint8_t value) {
  // Replaces one byte of a field: 0x123456 with index 1 and value 0xAB becomes 0x12AB56.
  field = (field & ~(0xFFu << (8 * index))) | uint32_t(value) << (8 * index);
}

void io_write(Cx4* c, unsigned reg, uint8_t value) {
  Cx4Io& io = c->io;
  if (reg < 0x340 || reg > 0x3AF) return;
  unsigned r = reg - 0x300;
  switch (r) {
    case 0x40: case 0x41: case 0x42: set_byte(io.dma_source, r - 0x40, value); break;
    case 0x43: io.dma_length = uint16_t((io.dma_length & 0xFF00) | value); break;
    case 0x44: io.dma_length = uint16_t((io.dma_length & 0x00FF) | value << 8); break;
    case 0x45: case 0x46: case 0x47:
      set_byte(io.dma_target, r - 0x45, value);
      // Writing the top byte of the target starts the copy, so source, length and the lower target
      // bytes must be written before it. A running or busy chip just stores the byte.
      if (r == 0x47 && io.halted && !io.locked && !io.dma_active && !io.cache_pending) start_dma(c);
      break;
    case 0x48:
      io.cache_select = value & 1;
      // On a halted chip this loads the program page ahead of the run. ensure_page may still pick
      // the other slot and change cache_select.
      if (io.halted && !io.locked && !io.dma_active && !io.cache_pending) {
        c->regs.page = io.program_page;
        ensure_page(c);
      }
      break;
    case 0x49: case 0x4A: case 0x4B: set_byte(io.program_base, r - 0x49, value); break;
    case 0x4C: io.cache_lock = value & 3; break;
    case 0x4D: io.program_page = uint16_t((io.program_page & 0x7F00) | value); break;
    case 0x4E: io.program_page = uint16_t((io.program_page & 0x00FF) | (value & 0x7F) << 8); break;
    case 0x4F:
      io.program_pc = value;
      // Writing the counter starts the program, so base and page must be set first. While it runs
      // the value is only stored.
      if (io.halted && !io.locked) {
        c->regs.page = io.program_page;
        c->regs.pc = value;
        io.halted = 0;
        // The mask stands in for a remainder and needs a power-of-two ring size; the newest run
        // overwrites the oldest.
        Cx4RunRecord& e = c->run_ring[c->run_count & (kCx4RunRingEntries - 1)];
        e.start_index = c->run_count;
        e.start_page = io.program_page;
        e.start_pc = value;
        e.program_base = io.program_base;
        c->run_count++;
      }
      break;
    case 0x50: io.ram_wait = value & 7; io.rom_wait = (value >> 4) & 7; break;
    case 0x51:
      io.irq_disable = value & 1;
      // Disabling interrupts also withdraws one already raised.
      if (value & 1) c->regs.irq_status = 0, c->irq = 0;
      break;
    case 0x52: io.bus_mapping = value & 1; break;
    // Stops the program without raising the interrupt that STOP would.
    case 0x53: io.halted = 1; break;
    // 0 cycles means suspended until 0x5D is written.
    case 0x55: io.suspend_active = 1; io.suspend_cycles = 0; break;
    case 0x56: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C:
      io.suspend_active = 1;
      // Runs from 32 cycles at 0x56 to 224 at 0x5C, the limits block_valid expects.
      io.suspend_cycles = 32u * (r - 0x55);
      break;
    case 0x5D: io.suspend_active = 0; io.suspend_cycles = 0; break;
    default:
      if (r >= 0x60 && r <= 0x7F) io.vectors[r - 0x60] = value;
      if (r >= 0x80) set_byte(c->regs.gpr[(r - 0x80) / 3], (r - 0x80) % 3, value);
      break;
  }
}

// --- Snapshot packing ----------------------------------------------------------

void pack(const Cx4* c, uint8_t* p) {
  // The layout is 1024 bytes of program cache, the RAM, 112 of registers, 84 of I/O, 32 of stack,
  // then the interrupt line and cycle counts. pack, block_valid and unpack use the same offsets
  // and must change together.
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 256; ++i) state_put_u16(p + 2 * (s * 256 + i), c->program_cache[s][i]);
  p += 1024;
  std::memcpy(p, c->ram, kCx4RamBytes);
  p += kCx4RamBytes;
  const Cx4Registers& g = c->regs;
  // Clears the padding as well, which block_valid requires to be 0.
  std::memset(p, 0, 112);
  state_put_u16(p + 0, g.page);
  p[2] = g.pc, p[3] = g.n, p[4] = g.z, p[5] = g.c, p[6] = g.v, p[7] = g.irq_status;
  state_put_u32(p + 8, g.a);
  state_put_u16(p + 12, g.p);
  state_put_u64(p + 16, g.mul);
  state_put_u32(p + 24, g.mdr);
  state_put_u32(p + 28, g.rom);
  state_put_u32(p + 32, g.ram);
  state_put_u32(p + 36, g.mar);
  state_put_u32(p + 40, g.dpr);
  for (int i = 0; i < 16; ++i) state_put_u32(p + 44 + 4 * i, g.gpr[i]);
  p += 112;
  const Cx4Io& io = c->io;
  std::memset(p, 0, 84);
  p[0] = io.locked, p[1] = io.halted, p[2] = io.irq_disable, p[3] = io.bus_mapping;
  std::memcpy(p + 4, io.vectors, 32);
  p[36] = io.ram_wait, p[37] = io.rom_wait, p[38] = io.suspend_active;
  state_put_u32(p + 40, io.suspend_cycles);
  p[44] = io.cache_pending, p[45] = io.cache_select, p[46] = io.cache_lock;
  state_put_u32(p + 48, io.cache_base[0]);
  state_put_u32(p + 52, io.cache_base[1]);
  state_put_u32(p + 56, io.program_base);
  state_put_u16(p + 60, io.program_page);
  p[62] = io.program_pc;
  state_put_u32(p + 64, io.dma_source);
  state_put_u32(p + 68, io.dma_target);
  state_put_u16(p + 72, io.dma_length);
  p[74] = io.dma_active, p[75] = io.bus_kind;
  state_put_u32(p + 76, io.bus_wait);
  state_put_u32(p + 80, io.bus_address);
  p += 84;
  for (int i = 0; i < 8; ++i) state_put_u32(p + 4 * i, c->stack[i]);
  p += 32;
  p[0] = c->irq;
  state_put_u64(p + 1, uint64_t(c->cycles));
  state_put_u32(p + 9, c->cycles_remainder);
}

// Every field read back lies in its range, or the block is refused.
bool block_valid(const uint8_t* p) {
  // Checks only and writes nothing, so a refused block leaves the running chip as it was.
  const uint8_t* regs = p + 1024 + kCx4RamBytes;
  const uint8_t* io = regs + 112;
  const uint8_t* rest = io + 84 + 32;
  auto flag = [](uint8_t v) { return v <= 1; };
  // The layouts' padding bytes are always 0.
  for (size_t pad : {size_t(14), size_t(15), size_t(108), size_t(109), size_t(110), size_t(111)})
    if (regs[pad]) return false;
  for (size_t pad : {size_t(39), size_t(47), size_t(63)})
    if (io[pad]) return false;
  auto word24 = [](const uint8_t* q) { return state_get_u32(q) <= 0xFFFFFF; };
  if (state_get_u16(regs) > 0x7FFF || !flag(regs[3]) || !flag(regs[4]) || !flag(regs[5]) || !flag(regs[6]) ||
      !flag(regs[7]) || !word24(regs + 8) || state_get_u16(regs + 12) > 0x7FFF ||
      state_get_u64(regs + 16) > 0xFFFFFFFFFFFFull)
    return false;
  // Covers the 24-bit words from MDR at 24 through the last general register at 104.
  for (int off = 24; off < 108; off += 4)
    if (!word24(regs + off)) return false;
  if (!flag(io[0]) || !flag(io[1]) || !flag(io[2]) || !flag(io[3]) || io[36] > 7 || io[37] > 7 || !flag(io[38]))
    return false;
  uint32_t suspend = state_get_u32(io + 40);
  if (suspend > 224 || suspend % 32) return false;
  if (!flag(io[44]) || io[45] > 1 || io[46] > 3) return false;
  for (int s = 0; s < 2; ++s) {
    // An empty slot is the one value wider than 24 bits that is allowed.
    uint32_t base = state_get_u32(io + 48 + 4 * s);
    if (base != kEmptySlot && base > 0xFFFFFF) return false;
  }
  if (!word24(io + 56) || state_get_u16(io + 60) > 0x7FFF || !word24(io + 64) || !word24(io + 68) ||
      !flag(io[74]) || io[75] > kCx4BusDma || state_get_u32(io + 76) > kMaxBusWait || !word24(io + 80))
    return false;
  // A cache load and a DMA each own the bus record while they run.
  if (io[44] != (io[75] == kCx4BusCache) || io[74] != (io[75] == kCx4BusDma)) return false;
  for (int i = 0; i < 8; ++i)
    if (state_get_u32(io + 84 + 4 * i) > 0x7FFFFF) return false;
  int64_t cycles = int64_t(state_get_u64(rest + 1));
  // A remainder of a full second's divisor or more could not have come from cx4_sync.
  if (!flag(rest[0]) || cycles < kMinCycles || cycles > kMaxSyncCycles || state_get_u32(rest + 9) >= kCx4MasterHz)
    return false;
  return true;
}

// Does no checks of its own: block_valid must have accepted the block, since page and cache_select
// index arrays later. last_clock is not part of the block.
void unpack(Cx4* c, const uint8_t* p) {
  const uint8_t* regs = p + 1024 + kCx4RamBytes;
  const uint8_t* io = regs + 112;
  const uint8_t* rest = io + 84 + 32;
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 256; ++i) c->program_cache[s][i] = state_get_u16(p + 2 * (s * 256 + i));
  std::memcpy(c->ram, p + 1024, kCx4RamBytes);
  Cx4Registers& g = c->regs;
  g.page = state_get_u16(regs);
  g.pc = regs[2], g.n = regs[3], g.z = regs[4], g.c = regs[5], g.v = regs[6], g.irq_status = regs[7];
  g.a = state_get_u32(regs + 8);
  g.p = state_get_u16(regs + 12);
  g.mul = state_get_u64(regs + 16);
  g.mdr = state_get_u32(regs + 24);
  g.rom = state_get_u32(regs + 28);
  g.ram = state_get_u32(regs + 32);
  g.mar = state_get_u32(regs + 36);
  g.dpr = state_get_u32(regs + 40);
  for (int i = 0; i < 16; ++i) g.gpr[i] = state_get_u32(regs + 44 + 4 * i);
  Cx4Io& o = c->io;
  o.locked = io[0], o.halted = io[1], o.irq_disable = io[2], o.bus_mapping = io[3];
  std::memcpy(o.vectors, io + 4, 32);
  o.ram_wait = io[36], o.rom_wait = io[37], o.suspend_active = io[38];
  o.suspend_cycles = state_get_u32(io + 40);
  o.cache_pending = io[44], o.cache_select = io[45], o.cache_lock = io[46];
  o.cache_base[0] = state_get_u32(io + 48);
  o.cache_base[1] = state_get_u32(io + 52);
  o.program_base = state_get_u32(io + 56);
  o.program_page = state_get_u16(io + 60);
  o.program_pc = io[62];
  o.dma_source = state_get_u32(io + 64);
  o.dma_target = state_get_u32(io + 68);
  o.dma_length = state_get_u16(io + 72);
  o.dma_active = io[74], o.bus_kind = io[75];
  o.bus_wait = state_get_u32(io + 76);
  o.bus_address = state_get_u32(io + 80);
  for (int i = 0; i < 8; ++i) c->stack[i] = state_get_u32(io + 84 + 4 * i);
  c->irq = rest[0];
  c->cycles = int64_t(state_get_u64(rest + 1));
  c->cycles_remainder = state_get_u32(rest + 9);
}

}  // namespace

// --- Record ----------------------------------------------------------------------

Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  Cx4* c = static_cast<Cx4*>(std::calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  // A null pointer forces size 0, so the bus functions need no further case. The buffers stay the
  // caller's and must outlive the chip.
  c->rom_size = rom ? rom_size : 0;
  c->sram = sram;
  c->sram_size = sram ? sram_size : 0;
  cx4_reset(c);
  return c;
}

void cx4_destroy(Cx4* c) { std::free(c); }

void cx4_reset(Cx4* c) {
  if (!c) return;
  // Clears the running state field by field, so the data ROM, the observer, the statistics and the
  // run ring survive a reset.
  std::memset(c->program_cache, 0, sizeof c->program_cache);
  std::memset(c->ram, 0, sizeof c->ram);
  std::memset(&c->regs, 0, sizeof c->regs);
  std::memset(&c->io, 0, sizeof c->io);
  std::memset(c->stack, 0, sizeof c->stack);
  c->irq = 0;
  c->cycles = 0;
  c->cycles_remainder = 0;
  // The caller has to set the real time with cx4_set_clock afterwards, or the next sync counts
  // from 0.
  c->last_clock = 0;
  c->io.halted = 1;
  c->io.bus_mapping = 1;
  c->io.ram_wait = c->io.rom_wait = 3;
  c->io.cache_base[0] = c->io.cache_base[1] = kEmptySlot;
}

void cx4_set_clock(Cx4* c, uint64_t master_clock) {
  if (!c) return;
  c->last_clock = master_clock;
}

void cx4_sync(Cx4* c, uint64_t t) {
  // The busy flag turns away a nested call made while a sync is running, for example from an
  // observer.
  if (!c || c->busy) return;
  // A clock that stood still or went back gives no cycles, and counting goes on from the new time.
  if (t <= c->last_clock) {
    c->last_clock = t;
    return;
  }
  // (t - last) * 20,000,000 / 21,477,272 in two parts, so that no product
  // leaves 64 bits however far apart the syncs are.
  uint64_t delta = t - c->last_clock;
  uint64_t whole = delta / kCx4MasterHz, part = delta % kCx4MasterHz;
  // The remainder carries fractions of a cycle between syncs. A delta of 100 gives 2,000,000,000,
  // which is 93 cycles and a remainder of 2,613,704, so nothing is lost over many short syncs.
  uint64_t x = part * kCx4ClockHz + c->cycles_remainder;
  uint64_t add = x / kCx4MasterHz;
  c->cycles_remainder = uint32_t(x % kCx4MasterHz);
  if (whole > 2) whole = 3;  // past the running limit either way: no product leaves 64 bits
  add += whole * kCx4ClockHz;
  c->cycles += int64_t(add);
  c->last_clock = t;
  // An overshoot from the last sync can leave the balance negative; it is paid off before anything
  // runs.
  if (c->cycles < 1) return;
  if (idle(c)) {
    c->cycles = 0;  // idle time is not banked
    return;
  }
  if (c->cycles > kMaxRunningCycles) {
    if (!s_long_span_reported) {
      s_long_span_reported = true;
      std::fprintf(stderr, "[cx4] the machine's clock jumped %.1f s ahead of the running Cx4; it runs 2 s of it\n",
                   double(delta) / double(kCx4MasterHz));
    }
    // Drops the excess time but leaves last_clock at `t`, so it does not come back at the next
    // sync.
    c->cycles = kMaxRunningCycles;
  }
  c->busy = 1;
  // Every step costs at least one cycle, so the loop ends with all of the
  // time handed spent.
  Cx4Io& io = c->io;
  // Worked on in a local copy and written back after the loop; nothing in the loop reads
  // c->cycles.
  int64_t cycles = c->cycles;
  while (cycles >= 1) {
    // The common case first: a running processor with nothing else going on.
    if (__builtin_expect(!(io.halted | io.locked | io.suspend_active | io.cache_pending | io.dma_active), 1)) {
      uint32_t cost = execute(c);
      // This path does not go through step, so the bus has to be advanced here.
      if (io.bus_kind != kCx4BusNone) bus_elapse(c, cost);
      cycles -= cost;
      // The idle test is needed only once the program has halted.
      if (!io.halted) continue;
    } else {
      cycles -= step(c, cycles);
    }
    if (idle(c)) {
      // Time left after the program ends is dropped, but an overshoot stays owed.
      if (cycles > 0) cycles = 0;
      break;
    }
  }
  c->cycles = cycles;
  c->busy = 0;
}

// --- S-CPU side --------------------------------------------------------------------

uint8_t cx4_read(Cx4* c, uint16_t address) {
  if (!c) return 0;
  int o = ram_offset(address);
  if (o >= 0) return c->ram[o];
  if (io_window(address)) return io_read(c, address & 0x3FF);
  return 0;
}

void cx4_write(Cx4* c, uint16_t address, uint8_t value) {
  if (!c) return;
  int o = ram_offset(address);
  if (o >= 0)
    ram_store(c, uint32_t(o), value, 0xFFFFFFFFu, 0);
  else if (io_window(address))
    io_write(c, address & 0x3FF, value);
}

uint8_t* cx4_ram_ptr(Cx4* c, uint16_t address) {
  if (!c) return nullptr;
  int o = ram_offset(address);
  // A direct pointer skips the observer, and the bytes that follow are valid only up to the end of
  // the 3 KiB.
  return o >= 0 ? c->ram + o : nullptr;
}

bool cx4_owns_bus(Cx4* c) {
  return c && (c->io.cache_pending || c->io.dma_active || c->io.bus_kind != kCx4BusNone);
}

uint8_t cx4_read_vector_override(Cx4* c, uint16_t address) {
  if (!c) return 0;
  // The first half of the 64-byte area shows I/O registers 0x340 to 0x35F and the second half the
  // vectors: 0xFFEA is vector byte 0x0A.
  if ((address & 0x3F) < 0x20) return io_read(c, 0x340 + (address & 0x1F));
  return c->io.vectors[address & 0x1F];
}

bool cx4_irq_pending(Cx4* c) { return c && c->irq; }
void cx4_irq_acknowledge(Cx4* c) {
  // The status bit stays set, so a later status read still shows the interrupt.
  if (c) c->irq = 0;
}

void cx4_set_ram_write_observer(Cx4* c, Cx4RamWriteObserver callback, void* user) {
  if (!c) return;
  c->ram_observer = callback;
  // Without a callback the user pointer is dropped too.
  c->ram_observer_user = callback ? user : nullptr;
}

// --- Snapshots ---------------------------------------------------------------------

void cx4_saveload(Cx4* c, StateStream* stream) {
  if (!c || !stream) return;
  uint8_t block[kCx4SnapshotBytes];
  // Packed for loading as well, so one transfer call serves both directions.
  pack(c, block);
  if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  if (RtlStateAccept(stream, block_valid(block))) unpack(c, block);
}

// The master time is kept apart from the main block, so a caller can instead restart the clock
// with cx4_set_clock.
void cx4_saveload_clock(Cx4* c, StateStream* stream) {
  if (!c || !stream) return;
  uint8_t block[8];
  state_put_u64(block, c->last_clock);
  if (RtlStateTransferBlock(stream, block, sizeof block)) c->last_clock = state_get_u64(block);
}

// --- Statistics ---------------------------------------------------------------------

bool cx4_locked(Cx4* c) { return c && c->io.locked; }
uint64_t cx4_instructions_executed(Cx4* c) { return c ? c->instructions : 0; }
uint32_t cx4_rdrom_hits(Cx4* c) { return c ? c->rdrom_hits : 0; }
uint32_t cx4_rdrom_block_hits(Cx4* c, int block) {
  return (c && block >= 0 && block < 4) ? c->rdrom_block_hits[block] : 0;
}
uint32_t cx4_rdrom_distinct(Cx4* c) {
  if (!c) return 0;
  uint32_t n = 0;
  // Adds up the marked bits, so repeated reads of one index count once.
  for (uint8_t b : c->rdrom_seen) n += uint32_t(__builtin_popcount(b));
  return n;
}
void cx4_rdrom_index_range(Cx4* c, uint32_t* min_out, uint32_t* max_out) {
  // Without any RDROM both ends are 0, which looks the same as index 0 alone.
  uint32_t lo = 0, hi = 0;
  if (c && c->rdrom_any) lo = c->rdrom_min, hi = c->rdrom_max;
  if (min_out) *min_out = lo;
  if (max_out) *max_out = hi;
}
// Counts runs since creation and not ring entries, so it can exceed what cx4_run_ring_copy
// returns.
uint32_t cx4_run_ring_count(Cx4* c) { return c ? c->run_count : 0; }
uint32_t cx4_run_ring_copy(Cx4* c, Cx4RunRecord* out, uint32_t max) {
  if (!c || !out || !max) return 0;
  uint32_t n = c->run_count < kCx4RunRingEntries ? c->run_count : kCx4RunRingEntries;
  if (n > max) n = max;
  // Copies the newest entries, oldest first: after 10 runs with n = 4 it returns runs 6 to 9.
  for (uint32_t i = 0; i < n; ++i) out[i] = c->run_ring[(c->run_count - n + i) & (kCx4RunRingEntries - 1)];
  return n;
}
