// The 65816 interpreter core: one step per call, every bus access through
// the owner's callbacks, cycle counts from the base table plus the
// penalties of the width, direct-page and indexing rules.
//
// Speed: one 256-way switch per instruction, handlers inlined and
// specialised by register width, no allocation and no locks in a step.
#include "machine/interp816.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/state_stream.h"
#include "machine/sa1_bus.h"

// Set just before an instruction executes, so bus callbacks can see the address of its opcode.
// Interrupt entry and idle steps leave the previous address in place.
uint32_t g_interp816_cur_pc;

// Base counts for 8-bit registers, a page-aligned D, no indexing penalty and branches not taken.
// The handlers add the rest: LDA absolute (0xAD) is 4 here and becomes 5 with a 16-bit
// accumulator.
const uint32_t cyclesPerOpcode[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

// Lengths in bytes with immediates taken as 8 bits wide. 0xA9 is listed as 2, although it occupies
// 3 bytes when the accumulator is 16 bits wide.
const uint8_t k_interp_op_len[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 0x
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 1x
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 2x
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 3x
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 4x
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // 5x
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 6x
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 7x
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 8x
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 9x
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // Ax
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // Bx
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // Cx
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // Dx
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // Ex
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // Fx
};

// Every helper of a step is folded into the one switch: a call per
// addressing mode would cost more than the work it does.
#define AF_INLINE inline __attribute__((always_inline))

namespace {

// ---------------------------------------------------------------------------
// Counters (process-wide, fed by every instance).

uint64_t s_interp816_opcodes_run;
// Counts executed instructions only, while s_interp816_opcodes_run also counts steps that entered
// an interrupt or idled.
uint64_t s_interp816_insns;
uint64_t s_interp816_cycles;
// Indexed by the 24-bit address shifted right by 8, that is, bank and page of the opcode.
uint64_t s_interp_page_insns[65536];
uint64_t s_interp_page_cycles[65536];
// Hashed program counter samples. s_pc24 remembers the latest address that fell into each bucket,
// so colliding addresses share a count shown under that one.
uint32_t s_pc_buckets[4096];
uint32_t s_pc24[4096];
uint32_t s_pc_bucket_total;
int s_pc_sample_skip;
uint32_t s_oh_count[256];
uint32_t s_oh_tot[256];
int s_oh_sample;
// -1 means that the environment has not been read yet; the first step replaces it through
// read_switches.
int s_phase_ms = -1;
int s_oh_on = -1;
int s_brk_reports;

void read_switches() {
  // Being set is enough here, even to an empty string or "0", whereas the histogram switch needs a
  // value that does not begin with '0'.
  s_phase_ms = std::getenv("ZOVOROROVU_PHASE_MS") != nullptr;
  const char* h = std::getenv("ZOVOROROVU_INTERP_OPCODE_HIST");
  s_oh_on = (h && *h && *h != '0') ? 1 : 0;
}

void sample_pc(const Interp816* c) {
  // Seven steps are skipped for each one sampled.
  if (s_pc_sample_skip + 1 <= 7) {
    s_pc_sample_skip++;
    return;
  }
  s_pc_sample_skip = 0;
  uint32_t pc24 = static_cast<uint32_t>(c->pb) << 16 | c->pc;
  // Multiplicative hash: the top 12 bits of the 32-bit product select one of the 4096 buckets.
  uint32_t bucket = (pc24 * 2654435761u) >> 20;
  s_pc_buckets[bucket]++;
  s_pc24[bucket] = pc24;
  s_pc_bucket_total++;
}

// ---------------------------------------------------------------------------
// Bus access.

using C = Interp816;

// The SA-1's bus, this core's one user in the machine, is taken inline.
AF_INLINE uint8_t rd8(C* c, uint32_t a) {
  if (c->read_byte == sa1_bus_read) return sa1_bus_read_inline(c->user_data, a);
  return c->read_byte(c->user_data, a);
}
AF_INLINE void wr8(C* c, uint32_t a, uint8_t v) {
  if (c->write_byte == sa1_bus_write) return sa1_bus_write_inline(c->user_data, a, v);
  c->write_byte(c->user_data, a, v);
}

// The two addresses come separately because the high byte may wrap within a page or a bank instead
// of following the low one. The word callback is optional and may decline by returning false,
// after which the bytes are read singly, low first.
AF_INLINE uint16_t rd16(C* c, uint32_t lo, uint32_t hi) {
  if (c->read_word) {
    uint16_t v;
    if (c->read_word(c->user_data, lo, hi, &v)) return v;
  }
  uint8_t l = rd8(c, lo);
  return static_cast<uint16_t>(l | rd8(c, hi) << 8);
}

// A 16-bit store: low byte first.
AF_INLINE void wr16(C* c, uint32_t lo, uint32_t hi, uint16_t v) {
  // The last argument tells the word callback the byte order: false for low first, true for the
  // high-first order of wr16_rmw.
  if (c->write_word && c->write_word(c->user_data, lo, hi, v, false)) return;
  wr8(c, lo, static_cast<uint8_t>(v));
  wr8(c, hi, static_cast<uint8_t>(v >> 8));
}

// The write-back of a 16-bit read-modify-write: high byte first.
AF_INLINE void wr16_rmw(C* c, uint32_t lo, uint32_t hi, uint16_t v) {
  if (c->write_word && c->write_word(c->user_data, lo, hi, v, true)) return;
  wr8(c, hi, static_cast<uint8_t>(v >> 8));
  wr8(c, lo, static_cast<uint8_t>(v));
}

AF_INLINE uint8_t fetch8(C* c) {
  uint8_t v = rd8(c, static_cast<uint32_t>(c->pb) << 16 | c->pc);
  // PC is 16 bits wide and does not carry into PB, so code runs from $FFFF on to $0000 of the same
  // bank.
  c->pc++;
  return v;
}

AF_INLINE uint16_t fetch16(C* c) {
  uint8_t lo = fetch8(c);
  return static_cast<uint16_t>(lo | fetch8(c) << 8);
}

AF_INLINE uint32_t fetch24(C* c) {
  uint16_t lo = fetch16(c);
  return static_cast<uint32_t>(fetch8(c)) << 16 | lo;
}

// Emulation mode keeps S in page 1 after every single step of S.
AF_INLINE void fix_s(C* c) {
  if (c->flag_e) c->s = static_cast<uint16_t>(0x100 | (c->s & 0xFF));
}

// S points at the next free byte, hence write first and then step down. In emulation mode S =
// $0100 steps to $00FF, which fix_s turns into $01FF.
AF_INLINE void push8(C* c, uint8_t v) {
  wr8(c, c->s, v);
  c->s--;
  fix_s(c);
}

AF_INLINE uint8_t pull8(C* c) {
  c->s++;
  fix_s(c);
  return rd8(c, c->s);
}

// The high byte goes first, which leaves the word in memory in low, high order.
AF_INLINE void push16(C* c, uint16_t v) {
  push8(c, static_cast<uint8_t>(v >> 8));
  push8(c, static_cast<uint8_t>(v));
}

// The 65816's own stack instructions (PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL,
// JSR (abs,X)) step S over all 16 bits, even in emulation mode, where S goes
// back into page 1 only once the instruction is done (fix_s).
AF_INLINE void push8_long(C* c, uint8_t v) {
  wr8(c, c->s, v);
  c->s--;
}

AF_INLINE uint8_t pull8_long(C* c) {
  c->s++;
  return rd8(c, c->s);
}

AF_INLINE void push16_long(C* c, uint16_t v) {
  push8_long(c, static_cast<uint8_t>(v >> 8));
  push8_long(c, static_cast<uint8_t>(v));
}

AF_INLINE uint16_t pull16_long(C* c) {
  uint8_t lo = pull8_long(c);
  return static_cast<uint16_t>(lo | pull8_long(c) << 8);
}

AF_INLINE uint16_t pull16(C* c) {
  uint8_t lo = pull8(c);
  return static_cast<uint16_t>(lo | pull8(c) << 8);
}

// ---------------------------------------------------------------------------
// Status.

AF_INLINE uint8_t pack_flags(const C* c) {
  // Relies on each flag byte being exactly 0 or 1. In emulation mode M and X are held at 1, so
  // bits 5 and 4 read as set.
  return static_cast<uint8_t>(c->flag_n << 7 | c->flag_v << 6 | c->flag_m << 5 | c->flag_x << 4 | c->flag_d << 3 |
                              c->flag_i << 2 | c->flag_z << 1 | c->flag_c);
}

// Restores the register invariants and so must follow a change to E, M or X: emulation mode has
// 8-bit registers and S in page 1, and 8-bit indexes have clear high bytes. The high byte of A
// survives.
AF_INLINE void status_rules(C* c) {
  if (c->flag_e) {
    c->flag_m = 1;
    c->flag_x = 1;
    c->s = static_cast<uint16_t>(0x100 | (c->s & 0xFF));
    c->x &= 0xFF;
    c->y &= 0xFF;
  } else if (c->flag_x) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

AF_INLINE void unpack_flags(C* c, uint8_t p) {
  c->flag_n = p >> 7;
  c->flag_v = (p >> 6) & 1;
  c->flag_m = (p >> 5) & 1;
  c->flag_x = (p >> 4) & 1;
  c->flag_d = (p >> 3) & 1;
  c->flag_i = (p >> 2) & 1;
  c->flag_z = (p >> 1) & 1;
  c->flag_c = p & 1;
  status_rules(c);
}

AF_INLINE void nz8(C* c, uint8_t v) {
  c->flag_z = v == 0;
  c->flag_n = v >> 7;
}

AF_INLINE void nz16(C* c, uint16_t v) {
  c->flag_z = v == 0;
  c->flag_n = v >> 15;
}

// An 8-bit result leaves the upper half of A alone, where XBA can still reach it.
AF_INLINE void set_a8(C* c, uint8_t v) { c->a = static_cast<uint16_t>((c->a & 0xFF00) | v); }

// ---------------------------------------------------------------------------
// Effective addresses: the low byte's address and the high byte's.

struct Ea {
  uint32_t lo, hi;
};

// Data addresses carry into the bank: the byte after $7EFFFF is at $7F0000. Only the top of the
// 24-bit space wraps.
AF_INLINE Ea linear(uint32_t a) {
  a &= 0xFFFFFF;
  return {a, (a + 1) & 0xFFFFFF};
}

AF_INLINE void dp_penalty(C* c) {
  // Direct-page modes cost one cycle more when D is not aligned to a page.
  if (c->d & 0xFF) c->cycles_used++;
}

// Read forms of indexed modes pay a cycle for a page crossing, and always
// with 16-bit index registers.
AF_INLINE void index_penalty(C* c, uint16_t base, uint16_t index) {
  // With 8-bit indexes only a carry out of the low byte costs: $12F0 + $20 gives $110 for the low
  // parts and so one cycle.
  if (!c->flag_x || (base & 0xFF) + index > 0xFF) c->cycles_used++;
}

// Returns where the operand lies, not its value, so that immediates share read_m and read_x with
// the memory modes. PC moves past the operand at once, and the high byte's address wraps within
// the program bank.
AF_INLINE Ea am_imm(C* c, bool wide) {
  uint32_t b = static_cast<uint32_t>(c->pb) << 16;
  Ea e{b | c->pc, b | static_cast<uint16_t>(c->pc + 1)};
  c->pc = static_cast<uint16_t>(c->pc + (wide ? 2 : 1));
  return e;
}

// A direct-page address of the 6502's own modes (dp, dp,X, dp,Y and the
// pointers of (dp), (dp,X), (dp),Y): in emulation mode with DL = 0 it wraps
// within the direct page; otherwise D + offset within bank 0.
AF_INLINE uint32_t dp_addr(const C* c, uint32_t offset) {
  // With D = $0200 and offset $110 this gives $0210, while native mode gives $0310.
  if (__builtin_expect(c->flag_e, 0) && !(c->d & 0xFF)) return c->d | (offset & 0xFF);
  return (c->d + offset) & 0xFFFF;
}

// The wrap rule is applied to each byte on its own, so a word at the end of the direct page can
// take its high byte from the start.
AF_INLINE Ea dp_ea(const C* c, uint32_t offset) { return {dp_addr(c, offset), dp_addr(c, offset + 1)}; }

AF_INLINE uint16_t dp_pointer(C* c, uint32_t offset) { return rd16(c, dp_addr(c, offset), dp_addr(c, offset + 1)); }

AF_INLINE Ea am_dp(C* c) {
  uint8_t o = fetch8(c);
  dp_penalty(c);
  return dp_ea(c, o);
}

AF_INLINE Ea am_dp_idx(C* c, uint16_t index) {
  uint8_t o = fetch8(c);
  dp_penalty(c);
  return dp_ea(c, static_cast<uint32_t>(o) + index);
}

AF_INLINE Ea am_dp_ind(C* c) {  // (dp)
  uint8_t o = fetch8(c);
  dp_penalty(c);
  uint16_t ptr = dp_pointer(c, o);
  return linear(static_cast<uint32_t>(c->db) << 16 | ptr);
}

AF_INLINE Ea am_dp_x_ind(C* c) {  // (dp,X)
  uint8_t o = fetch8(c);
  dp_penalty(c);
  uint16_t ptr = dp_pointer(c, static_cast<uint32_t>(o) + c->x);
  return linear(static_cast<uint32_t>(c->db) << 16 | ptr);
}

AF_INLINE Ea am_dp_ind_y(C* c, bool read) {  // (dp),Y
  uint8_t o = fetch8(c);
  dp_penalty(c);
  uint16_t ptr = dp_pointer(c, o);
  // Only reads pay here, because the base count of the store already includes the cycle: 6 for
  // 0x91 against 5 for 0xB1.
  if (read) index_penalty(c, ptr, c->y);
  // Y is added to the full 24-bit address, so indexing can run into the next bank.
  return linear((static_cast<uint32_t>(c->db) << 16 | ptr) + c->y);
}

// [dp], [dp],Y and PEI are the 65816's own: their pointer bytes never wrap
// within the page.
AF_INLINE uint32_t dp_long_pointer(C* c) {
  uint8_t o = fetch8(c);
  dp_penalty(c);
  uint32_t a = (c->d + o) & 0xFFFF;
  uint16_t ptr = rd16(c, a, (a + 1) & 0xFFFF);
  uint8_t bank = rd8(c, (a + 2) & 0xFFFF);
  return static_cast<uint32_t>(bank) << 16 | ptr;
}

AF_INLINE Ea am_dp_long(C* c) { return linear(dp_long_pointer(c)); }                  // [dp]
AF_INLINE Ea am_dp_long_y(C* c) { return linear(dp_long_pointer(c) + c->y); }         // [dp],Y

AF_INLINE Ea am_abs(C* c) {
  uint16_t op = fetch16(c);
  return linear(static_cast<uint32_t>(c->db) << 16 | op);
}

AF_INLINE Ea am_abs_idx(C* c, uint16_t index, bool read) {
  uint16_t op = fetch16(c);
  if (read) index_penalty(c, op, index);
  return linear((static_cast<uint32_t>(c->db) << 16 | op) + index);
}

AF_INLINE Ea am_long(C* c) { return linear(fetch24(c)); }
AF_INLINE Ea am_long_x(C* c) { return linear(fetch24(c) + c->x); }

// The stack-relative address lies in bank 0 and wraps at 16 bits. Since S points at the free byte,
// offset 1 is the last byte pushed.
AF_INLINE Ea am_sr(C* c) {
  uint8_t o = fetch8(c);
  uint32_t a = (c->s + o) & 0xFFFF;
  return {a, (a + 1) & 0xFFFF};
}

AF_INLINE Ea am_sr_ind_y(C* c) {  // (sr,S),Y
  uint8_t o = fetch8(c);
  uint32_t a = (c->s + o) & 0xFFFF;
  uint16_t ptr = rd16(c, a, (a + 1) & 0xFFFF);
  return linear((static_cast<uint32_t>(c->db) << 16 | ptr) + c->y);
}

// ---------------------------------------------------------------------------
// Operations on the accumulator width (M) and the index width (X).

AF_INLINE void adc8(C* c, uint8_t v) {
  int a = c->a & 0xFF;
  int r;
  // Decimal mode corrects digit by digit. $19 + $28: the low digits make 17, which becomes 7 plus
  // a carry of $10, and the high digits bring the sum to $47.
  if (c->flag_d) {
    r = (a & 0x0F) + (v & 0x0F) + c->flag_c;
    if (r > 0x09) r = ((r + 0x06) & 0x0F) + 0x10;
    r = (a & 0xF0) + (v & 0xF0) + r;
  } else {
    r = a + v + c->flag_c;
  }
  // Overflow is taken before the correction of the top digit, so the order of this line and the
  // next matters in decimal mode.
  c->flag_v = (~(a ^ v) & (v ^ r) & 0x80) != 0;
  // $58 + $46 stands at $A4 here; adding $60 makes $104, so A becomes $04 with carry set.
  if (c->flag_d && r > 0x9F) r += 0x60;
  c->flag_c = r > 0xFF;
  set_a8(c, static_cast<uint8_t>(r));
  nz8(c, static_cast<uint8_t>(r));
}

AF_INLINE void sbc8(C* c, uint8_t operand) {
  int a = c->a & 0xFF;
  // Subtraction adds the complement, so a set carry means that no borrow is owed.
  int v = operand ^ 0xFF;
  int r;
  if (c->flag_d) {
    r = (a & 0x0F) + (v & 0x0F) + c->flag_c;
    // No carry out of the low digit means a borrow, corrected by 6. $42 - $15 with carry set: 2 +
    // $A + 1 = $D becomes 7 and the result is $27. The narrower mask serves sums below 6, which
    // only a non-decimal operand digit can produce.
    if (r < 0x10) r = (r - 0x06) & ((r - 0x06) < 0 ? 0x0F : 0x1F);
    r = (a & 0xF0) + (v & 0xF0) + r;
  } else {
    r = a + v + c->flag_c;
  }
  c->flag_v = (~(a ^ v) & (v ^ r) & 0x80) != 0;
  // A borrow out of the whole byte: $10 - $20 stands at $F0 and becomes $90 with carry clear.
  if (c->flag_d && r < 0x100) r -= 0x60;
  c->flag_c = r > 0xFF;
  set_a8(c, static_cast<uint8_t>(r));
  nz8(c, static_cast<uint8_t>(r));
}

AF_INLINE void adc16(C* c, uint16_t v) {
  int a = c->a;
  int r;
  // The same correction over four digits, with each digit's carry left in r for the next. $1999 +
  // $0001 runs through $10, $100 and $1000 to end at $2000.
  if (c->flag_d) {
    r = (a & 0x000F) + (v & 0x000F) + c->flag_c;
    if (r > 0x0009) r = ((r + 0x0006) & 0x000F) + 0x0010;
    r = (a & 0x00F0) + (v & 0x00F0) + r;
    if (r > 0x009F) r = ((r + 0x0060) & 0x00FF) + 0x0100;
    r += (a & 0x0F00) + (v & 0x0F00);
    if (r > 0x09FF) r = ((r + 0x0600) & 0x0FFF) + 0x1000;
    r += (a & 0xF000) + (v & 0xF000);
  } else {
    r = a + v + c->flag_c;
  }
  c->flag_v = (~(a ^ v) & (v ^ r) & 0x8000) != 0;
  if (c->flag_d && r > 0x9FFF) r += 0x6000;
  c->flag_c = r > 0xFFFF;
  c->a = static_cast<uint16_t>(r);
  nz16(c, c->a);
}

AF_INLINE void sbc16(C* c, uint16_t operand) {
  int a = c->a;
  int v = operand ^ 0xFFFF;
  int r;
  // Mirrors sbc8 across four digits. $2000 - $0001 with carry set goes through 9, $99 and $999 to
  // $11999, so A is $1999 and carry stays set.
  if (c->flag_d) {
    r = (a & 0x000F) + (v & 0x000F) + c->flag_c;
    if (r < 0x0010) r = (r - 0x0006) & ((r - 0x0006) < 0 ? 0x000F : 0x001F);
    r = (a & 0x00F0) + (v & 0x00F0) + r;
    if (r < 0x0100) r = (r - 0x0060) & ((r - 0x0060) < 0 ? 0x00FF : 0x01FF);
    r += (a & 0x0F00) + (v & 0x0F00);
    if (r < 0x1000) r = (r - 0x0600) & ((r - 0x0600) < 0 ? 0x0FFF : 0x1FFF);
    r += (a & 0xF000) + (v & 0xF000);
  } else {
    r = a + v + c->flag_c;
  }
  c->flag_v = (~(a ^ v) & (v ^ r) & 0x8000) != 0;
  if (c->flag_d && r < 0x10000) r -= 0x6000;
  c->flag_c = r > 0xFFFF;
  c->a = static_cast<uint16_t>(r);
  nz16(c, c->a);
}

// These operation types are template arguments to read_m and read_x, which pick op8 or op16 by the
// current width. Each op sets the flags itself, and the accumulator's op8 forms keep the high byte
// of A.
struct OpOra {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(c->a) | v;
    set_a8(c, r);
    nz8(c, r);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->a |= v;
    nz16(c, c->a);
  }
};
struct OpAnd {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(c->a) & v;
    set_a8(c, r);
    nz8(c, r);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->a &= v;
    nz16(c, c->a);
  }
};
struct OpEor {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(c->a) ^ v;
    set_a8(c, r);
    nz8(c, r);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->a ^= v;
    nz16(c, c->a);
  }
};
struct OpAdc {
  AF_INLINE static void op8(C* c, uint8_t v) { adc8(c, v); }
  AF_INLINE static void op16(C* c, uint16_t v) { adc16(c, v); }
};
struct OpSbc {
  AF_INLINE static void op8(C* c, uint8_t v) { sbc8(c, v); }
  AF_INLINE static void op16(C* c, uint16_t v) { sbc16(c, v); }
};
struct OpLda {
  AF_INLINE static void op8(C* c, uint8_t v) {
    set_a8(c, v);
    nz8(c, v);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->a = v;
    nz16(c, v);
  }
};
// Carry set means A >= operand, unsigned. Only C, Z and N change, and decimal mode plays no part.
struct OpCmp {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t a = static_cast<uint8_t>(c->a);
    c->flag_c = a >= v;
    nz8(c, static_cast<uint8_t>(a - v));
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->flag_c = c->a >= v;
    nz16(c, static_cast<uint16_t>(c->a - v));
  }
};
// Z comes from A & operand, but N and V are copied from the operand's own top two bits.
struct OpBit {
  AF_INLINE static void op8(C* c, uint8_t v) {
    c->flag_z = (static_cast<uint8_t>(c->a) & v) == 0;
    c->flag_n = v >> 7;
    c->flag_v = (v >> 6) & 1;
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->flag_z = (c->a & v) == 0;
    c->flag_n = v >> 15;
    c->flag_v = (v >> 14) & 1;
  }
};
struct OpLdx {
  AF_INLINE static void op8(C* c, uint8_t v) {
    // The assignment also clears the high byte, as 8-bit index mode requires.
    c->x = v;
    nz8(c, v);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->x = v;
    nz16(c, v);
  }
};
struct OpLdy {
  AF_INLINE static void op8(C* c, uint8_t v) {
    c->y = v;
    nz8(c, v);
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->y = v;
    nz16(c, v);
  }
};
struct OpCpx {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t x = static_cast<uint8_t>(c->x);
    c->flag_c = x >= v;
    nz8(c, static_cast<uint8_t>(x - v));
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->flag_c = c->x >= v;
    nz16(c, static_cast<uint16_t>(c->x - v));
  }
};
struct OpCpy {
  AF_INLINE static void op8(C* c, uint8_t v) {
    uint8_t y = static_cast<uint8_t>(c->y);
    c->flag_c = y >= v;
    nz8(c, static_cast<uint8_t>(y - v));
  }
  AF_INLINE static void op16(C* c, uint16_t v) {
    c->flag_c = c->y >= v;
    nz16(c, static_cast<uint16_t>(c->y - v));
  }
};

// The address has been formed before the width is looked at, so addressing penalties and the extra
// cycle for a 16-bit operand add up independently.
template <class Op>
AF_INLINE void read_m(C* c, Ea e) {
  if (c->flag_m) {
    Op::op8(c, rd8(c, e.lo));
  } else {
    c->cycles_used++;
    Op::op16(c, rd16(c, e.lo, e.hi));
  }
}

template <class Op>
AF_INLINE void read_x(C* c, Ea e) {
  if (c->flag_x) {
    Op::op8(c, rd8(c, e.lo));
  } else {
    c->cycles_used++;
    Op::op16(c, rd16(c, e.lo, e.hi));
  }
}

// Also used for STZ, with the value 0; the cast drops the high byte in 8-bit mode.
AF_INLINE void store_m(C* c, Ea e, uint16_t v) {
  if (c->flag_m) {
    wr8(c, e.lo, static_cast<uint8_t>(v));
  } else {
    c->cycles_used++;
    wr16(c, e.lo, e.hi, v);
  }
}

AF_INLINE void store_x(C* c, Ea e, uint16_t v) {
  if (c->flag_x) {
    wr8(c, e.lo, static_cast<uint8_t>(v));
  } else {
    c->cycles_used++;
    wr16(c, e.lo, e.hi, v);
  }
}

// Read-modify-write operations: op8/op16 return the value to write back.
struct RmwAsl {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    c->flag_c = v >> 7;
    v = static_cast<uint8_t>(v << 1);
    nz8(c, v);
    return v;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    c->flag_c = v >> 15;
    v = static_cast<uint16_t>(v << 1);
    nz16(c, v);
    return v;
  }
};
struct RmwLsr {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    c->flag_c = v & 1;
    v >>= 1;
    nz8(c, v);
    return v;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    c->flag_c = v & 1;
    v >>= 1;
    nz16(c, v);
    return v;
  }
};
struct RmwRol {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    // The old carry has to enter the result before the next line replaces it with the bit shifted
    // out.
    uint8_t r = static_cast<uint8_t>(v << 1 | c->flag_c);
    c->flag_c = v >> 7;
    nz8(c, r);
    return r;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    uint16_t r = static_cast<uint16_t>(v << 1 | c->flag_c);
    c->flag_c = v >> 15;
    nz16(c, r);
    return r;
  }
};
struct RmwRor {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v >> 1 | c->flag_c << 7);
    c->flag_c = v & 1;
    nz8(c, r);
    return r;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    uint16_t r = static_cast<uint16_t>(v >> 1 | c->flag_c << 15);
    c->flag_c = v & 1;
    nz16(c, r);
    return r;
  }
};
struct RmwInc {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    // Wraps silently and leaves carry alone: $FF becomes 0 with Z set.
    v++;
    nz8(c, v);
    return v;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    v++;
    nz16(c, v);
    return v;
  }
};
struct RmwDec {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    v--;
    nz8(c, v);
    return v;
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    v--;
    nz16(c, v);
    return v;
  }
};
struct RmwTsb {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    // Z reports A & the old memory value, not what is written back, and N stays unchanged. RmwTrb
    // follows the same rule.
    c->flag_z = (static_cast<uint8_t>(c->a) & v) == 0;
    return static_cast<uint8_t>(v | c->a);
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    c->flag_z = (c->a & v) == 0;
    return static_cast<uint16_t>(v | c->a);
  }
};
struct RmwTrb {
  AF_INLINE static uint8_t op8(C* c, uint8_t v) {
    c->flag_z = (static_cast<uint8_t>(c->a) & v) == 0;
    return static_cast<uint8_t>(v & ~c->a);
  }
  AF_INLINE static uint16_t op16(C* c, uint16_t v) {
    c->flag_z = (c->a & v) == 0;
    return static_cast<uint16_t>(v & ~c->a);
  }
};

template <class Op>
AF_INLINE void rmw_m(C* c, Ea e) {
  if (c->flag_m) {
    wr8(c, e.lo, Op::op8(c, rd8(c, e.lo)));
  } else {
    // Two extra cycles, one for the additional byte read and one for the additional byte written.
    c->cycles_used += 2;
    uint16_t v = Op::op16(c, rd16(c, e.lo, e.hi));
    wr16_rmw(c, e.lo, e.hi, v);
  }
}

// Works on the register without a bus access, so it adds no cycles at either width.
template <class Op>
AF_INLINE void rmw_acc(C* c) {
  if (c->flag_m)
    set_a8(c, Op::op8(c, static_cast<uint8_t>(c->a)));
  else
    c->a = Op::op16(c, c->a);
}

// Truncating to 8 bits before storing keeps the high byte clear: $00FF + 1 becomes 0 rather than
// $0100.
AF_INLINE void inc_index(C* c, uint16_t* r, int delta) {
  if (c->flag_x) {
    *r = static_cast<uint8_t>(*r + delta);
    nz8(c, static_cast<uint8_t>(*r));
  } else {
    *r = static_cast<uint16_t>(*r + delta);
    nz16(c, *r);
  }
}

// A to X or Y (index width), X/Y to A (accumulator width), X<->Y.
AF_INLINE void transfer_to_index(C* c, uint16_t* dst, uint16_t src) {
  if (c->flag_x) {
    *dst = src & 0xFF;
    nz8(c, static_cast<uint8_t>(src));
  } else {
    *dst = src;
    nz16(c, src);
  }
}

// The width follows the destination. A 16-bit accumulator receives the whole index register, whose
// high byte is 0 in 8-bit index mode.
AF_INLINE void transfer_to_a(C* c, uint16_t src) {
  if (c->flag_m) {
    set_a8(c, static_cast<uint8_t>(src));
    nz8(c, static_cast<uint8_t>(src));
  } else {
    c->a = src;
    nz16(c, src);
  }
}

// A taken branch; in emulation mode one more cycle when it lands in
// another page.
AF_INLINE void branch_to(C* c, int8_t off) {
  uint16_t from = c->pc;
  c->pc = static_cast<uint16_t>(from + off);
  if (__builtin_expect(c->flag_e, 0) && ((from ^ c->pc) & 0xFF00)) c->cycles_used++;
}

// The displacement counts from the following instruction, as PC has already passed the operand.
// The taken cycle is added here and not in branch_to, because BRA uses that directly and has the
// cycle in its base count.
AF_INLINE void branch(C* c, bool taken) {
  int8_t off = static_cast<int8_t>(fetch8(c));
  if (taken) {
    branch_to(c, off);
    c->cycles_used++;
  }
}

// Interrupt entry (BRK, COP, NMI, IRQ). Native mode pushes PB, PC and P and
// takes one more cycle; emulation mode pushes PC and P only, within page 1.
// PB = 0, I = 1, D = 0, PC from the vector.
AF_INLINE void enter_vector(C* c, uint8_t p, uint16_t vector) {
  if (!c->flag_e) {
    push8(c, c->pb);
    c->cycles_used++;
  }
  push16(c, c->pc);
  push8(c, p);
  c->flag_i = 1;
  c->flag_d = 0;
  c->pb = 0;
  c->pc = rd16(c, vector, static_cast<uint16_t>(vector + 1));
}

// Moves one byte per step and rewinds PC onto the opcode while more remain, which lets interrupts
// in between bytes. A holds the count minus one: 2 moves three bytes and ends as $FFFF. All 16
// bits of A count, whatever M says.
AF_INLINE void block_move(C* c, int step) {
  uint8_t dst = fetch8(c);
  uint8_t src = fetch8(c);
  // The destination bank comes first in the operand and stays in DB after the move.
  c->db = dst;
  uint8_t v = rd8(c, static_cast<uint32_t>(src) << 16 | c->x);
  wr8(c, static_cast<uint32_t>(dst) << 16 | c->y, v);
  // Tested before the decrement, so A = 0 still moves one byte.
  uint16_t before = c->a;
  c->a--;
  c->x = static_cast<uint16_t>(c->x + step);
  c->y = static_cast<uint16_t>(c->y + step);
  if (before != 0) c->pc = static_cast<uint16_t>(c->pc - 3);
  if (c->flag_x) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

void brk_report(const C* c) {
  // The limit of eight reports is shared by all instances in the process.
  if (!c->brk_report_enabled || s_brk_reports >= 8) return;
  s_brk_reports++;
  std::fprintf(stderr,
               "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that reaches "
               "BRK is off the rails\n",
               c->pb, static_cast<uint16_t>(c->pc - 1), c->flag_m, c->flag_x, c->flag_e, c->s);
}

// One instruction; the opcode byte has been fetched and PC is past it.
AF_INLINE void execute(C* c, uint8_t op) {
  switch (op) {
// Fifteen addressing modes at the same offsets from each operation's base: 0xA0 + 0x0D is LDA
// absolute. The store group at 0x80 is written out separately, since offset 0x09 there is an
// immediate BIT.
#define ALU_READ_GROUP(base, OP)                                 \
  case base + 0x01: read_m<OP>(c, am_dp_x_ind(c)); break;        \
  case base + 0x03: read_m<OP>(c, am_sr(c)); break;              \
  case base + 0x05: read_m<OP>(c, am_dp(c)); break;              \
  case base + 0x07: read_m<OP>(c, am_dp_long(c)); break;         \
  case base + 0x09: read_m<OP>(c, am_imm(c, !c->flag_m)); break; \
  case base + 0x0D: read_m<OP>(c, am_abs(c)); break;             \
  case base + 0x0F: read_m<OP>(c, am_long(c)); break;            \
  case base + 0x11: read_m<OP>(c, am_dp_ind_y(c, true)); break;  \
  case base + 0x12: read_m<OP>(c, am_dp_ind(c)); break;          \
  case base + 0x13: read_m<OP>(c, am_sr_ind_y(c)); break;        \
  case base + 0x15: read_m<OP>(c, am_dp_idx(c, c->x)); break;    \
  case base + 0x17: read_m<OP>(c, am_dp_long_y(c)); break;       \
  case base + 0x19: read_m<OP>(c, am_abs_idx(c, c->y, true)); break; \
  case base + 0x1D: read_m<OP>(c, am_abs_idx(c, c->x, true)); break; \
  case base + 0x1F: read_m<OP>(c, am_long_x(c)); break;
    ALU_READ_GROUP(0x00, OpOra)
    ALU_READ_GROUP(0x20, OpAnd)
    ALU_READ_GROUP(0x40, OpEor)
    ALU_READ_GROUP(0x60, OpAdc)
    ALU_READ_GROUP(0xA0, OpLda)
    ALU_READ_GROUP(0xC0, OpCmp)
    ALU_READ_GROUP(0xE0, OpSbc)
#undef ALU_READ_GROUP

    // STA
    case 0x81: store_m(c, am_dp_x_ind(c), c->a); break;
    case 0x83: store_m(c, am_sr(c), c->a); break;
    case 0x85: store_m(c, am_dp(c), c->a); break;
    case 0x87: store_m(c, am_dp_long(c), c->a); break;
    case 0x8D: store_m(c, am_abs(c), c->a); break;
    case 0x8F: store_m(c, am_long(c), c->a); break;
    case 0x91: store_m(c, am_dp_ind_y(c, false), c->a); break;
    case 0x92: store_m(c, am_dp_ind(c), c->a); break;
    case 0x93: store_m(c, am_sr_ind_y(c), c->a); break;
    case 0x95: store_m(c, am_dp_idx(c, c->x), c->a); break;
    case 0x97: store_m(c, am_dp_long_y(c), c->a); break;
    // The false argument keeps index_penalty out of stores, whose base count of 5 already covers
    // the index cycle that the loads pay separately.
    case 0x99: store_m(c, am_abs_idx(c, c->y, false), c->a); break;
    case 0x9D: store_m(c, am_abs_idx(c, c->x, false), c->a); break;
    case 0x9F: store_m(c, am_long_x(c), c->a); break;
    // STX, STY, STZ
    case 0x86: store_x(c, am_dp(c), c->x); break;
    case 0x8E: store_x(c, am_abs(c), c->x); break;
    case 0x96: store_x(c, am_dp_idx(c, c->y), c->x); break;
    case 0x84: store_x(c, am_dp(c), c->y); break;
    case 0x8C: store_x(c, am_abs(c), c->y); break;
    case 0x94: store_x(c, am_dp_idx(c, c->x), c->y); break;
    case 0x64: store_m(c, am_dp(c), 0); break;
    case 0x74: store_m(c, am_dp_idx(c, c->x), 0); break;
    case 0x9C: store_m(c, am_abs(c), 0); break;
    case 0x9E: store_m(c, am_abs_idx(c, c->x, false), 0); break;
    // LDX, LDY, CPX, CPY
    case 0xA2: read_x<OpLdx>(c, am_imm(c, !c->flag_x)); break;
    case 0xA6: read_x<OpLdx>(c, am_dp(c)); break;
    case 0xAE: read_x<OpLdx>(c, am_abs(c)); break;
    case 0xB6: read_x<OpLdx>(c, am_dp_idx(c, c->y)); break;
    case 0xBE: read_x<OpLdx>(c, am_abs_idx(c, c->y, true)); break;
    case 0xA0: read_x<OpLdy>(c, am_imm(c, !c->flag_x)); break;
    case 0xA4: read_x<OpLdy>(c, am_dp(c)); break;
    case 0xAC: read_x<OpLdy>(c, am_abs(c)); break;
    case 0xB4: read_x<OpLdy>(c, am_dp_idx(c, c->x)); break;
    case 0xBC: read_x<OpLdy>(c, am_abs_idx(c, c->x, true)); break;
    case 0xE0: read_x<OpCpx>(c, am_imm(c, !c->flag_x)); break;
    case 0xE4: read_x<OpCpx>(c, am_dp(c)); break;
    case 0xEC: read_x<OpCpx>(c, am_abs(c)); break;
    case 0xC0: read_x<OpCpy>(c, am_imm(c, !c->flag_x)); break;
    case 0xC4: read_x<OpCpy>(c, am_dp(c)); break;
    case 0xCC: read_x<OpCpy>(c, am_abs(c)); break;
    // BIT
    case 0x24: read_m<OpBit>(c, am_dp(c)); break;
    case 0x2C: read_m<OpBit>(c, am_abs(c)); break;
    case 0x34: read_m<OpBit>(c, am_dp_idx(c, c->x)); break;
    case 0x3C: read_m<OpBit>(c, am_abs_idx(c, c->x, true)); break;
    case 0x89:
      // Immediate BIT reads its operand byte by byte and changes only Z.
      if (c->flag_m) {
        c->flag_z = (static_cast<uint8_t>(c->a) & fetch8(c)) == 0;
      } else {
        c->cycles_used++;
        c->flag_z = (c->a & fetch16(c)) == 0;
      }
      break;
    // Read-modify-write.
    case 0x06: rmw_m<RmwAsl>(c, am_dp(c)); break;
    case 0x0E: rmw_m<RmwAsl>(c, am_abs(c)); break;
    case 0x16: rmw_m<RmwAsl>(c, am_dp_idx(c, c->x)); break;
    // Indexed read-modify-write forms likewise carry the index cycle in the table, 7 for this one.
    case 0x1E: rmw_m<RmwAsl>(c, am_abs_idx(c, c->x, false)); break;
    case 0x0A: rmw_acc<RmwAsl>(c); break;
    case 0x26: rmw_m<RmwRol>(c, am_dp(c)); break;
    case 0x2E: rmw_m<RmwRol>(c, am_abs(c)); break;
    case 0x36: rmw_m<RmwRol>(c, am_dp_idx(c, c->x)); break;
    case 0x3E: rmw_m<RmwRol>(c, am_abs_idx(c, c->x, false)); break;
    case 0x2A: rmw_acc<RmwRol>(c); break;
    case 0x46: rmw_m<RmwLsr>(c, am_dp(c)); break;
    case 0x4E: rmw_m<RmwLsr>(c, am_abs(c)); break;
    case 0x56: rmw_m<RmwLsr>(c, am_dp_idx(c, c->x)); break;
    case 0x5E: rmw_m<RmwLsr>(c, am_abs_idx(c, c->x, false)); break;
    case 0x4A: rmw_acc<RmwLsr>(c); break;
    case 0x66: rmw_m<RmwRor>(c, am_dp(c)); break;
    case 0x6E: rmw_m<RmwRor>(c, am_abs(c)); break;
    case 0x76: rmw_m<RmwRor>(c, am_dp_idx(c, c->x)); break;
    case 0x7E: rmw_m<RmwRor>(c, am_abs_idx(c, c->x, false)); break;
    case 0x6A: rmw_acc<RmwRor>(c); break;
    case 0xE6: rmw_m<RmwInc>(c, am_dp(c)); break;
    case 0xEE: rmw_m<RmwInc>(c, am_abs(c)); break;
    case 0xF6: rmw_m<RmwInc>(c, am_dp_idx(c, c->x)); break;
    case 0xFE: rmw_m<RmwInc>(c, am_abs_idx(c, c->x, false)); break;
    case 0x1A: rmw_acc<RmwInc>(c); break;
    case 0xC6: rmw_m<RmwDec>(c, am_dp(c)); break;
    case 0xCE: rmw_m<RmwDec>(c, am_abs(c)); break;
    case 0xD6: rmw_m<RmwDec>(c, am_dp_idx(c, c->x)); break;
    case 0xDE: rmw_m<RmwDec>(c, am_abs_idx(c, c->x, false)); break;
    case 0x3A: rmw_acc<RmwDec>(c); break;
    case 0x04: rmw_m<RmwTsb>(c, am_dp(c)); break;
    case 0x0C: rmw_m<RmwTsb>(c, am_abs(c)); break;
    case 0x14: rmw_m<RmwTrb>(c, am_dp(c)); break;
    case 0x1C: rmw_m<RmwTrb>(c, am_abs(c)); break;
    // Index registers.
    case 0xE8: inc_index(c, &c->x, 1); break;
    case 0xC8: inc_index(c, &c->y, 1); break;
    case 0xCA: inc_index(c, &c->x, -1); break;
    case 0x88: inc_index(c, &c->y, -1); break;
    // Transfers.
    case 0xAA: transfer_to_index(c, &c->x, c->a); break;
    case 0xA8: transfer_to_index(c, &c->y, c->a); break;
    case 0xBA: transfer_to_index(c, &c->x, c->s); break;
    case 0x9B: transfer_to_index(c, &c->y, c->x); break;
    case 0xBB: transfer_to_index(c, &c->x, c->y); break;
    case 0x8A: transfer_to_a(c, c->x); break;
    case 0x98: transfer_to_a(c, c->y); break;
    // TXS, TCS: in emulation mode S keeps its page-1 high byte.
    case 0x9A:
      // Copies X whole, so in native mode with 8-bit indexes the high byte of S becomes 0. Unlike
      // TSX, it sets no flags.
      c->s = c->x;
      fix_s(c);
      break;
    case 0x1B:
      c->s = c->a;
      fix_s(c);
      break;
    case 0x3B:
      // TSC, TCD and TDC move all 16 bits and set the flags from them, even when the accumulator
      // is 8 bits wide.
      c->a = c->s;
      nz16(c, c->a);
      break;
    case 0x5B:
      c->d = c->a;
      nz16(c, c->d);
      break;
    case 0x7B:
      c->a = c->d;
      nz16(c, c->a);
      break;
    case 0xEB:
      c->a = static_cast<uint16_t>(c->a >> 8 | c->a << 8);
      // After the swap the flags follow the new low byte, at either accumulator width.
      nz8(c, static_cast<uint8_t>(c->a));
      break;
    // Stack.
    case 0x48:
      if (c->flag_m) {
        push8(c, static_cast<uint8_t>(c->a));
      } else {
        c->cycles_used++;
        push16(c, c->a);
      }
      break;
    case 0x68:
      if (c->flag_m) {
        uint8_t v = pull8(c);
        set_a8(c, v);
        nz8(c, v);
      } else {
        c->cycles_used++;
        c->a = pull16(c);
        nz16(c, c->a);
      }
      break;
    case 0xDA:
    case 0x5A: {
      uint16_t v = op == 0xDA ? c->x : c->y;
      if (c->flag_x) {
        push8(c, static_cast<uint8_t>(v));
      } else {
        c->cycles_used++;
        push16(c, v);
      }
      break;
    }
    case 0xFA:
    case 0x7A: {
      uint16_t* r = op == 0xFA ? &c->x : &c->y;
      if (c->flag_x) {
        *r = pull8(c);
        nz8(c, static_cast<uint8_t>(*r));
      } else {
        c->cycles_used++;
        *r = pull16(c);
        nz16(c, *r);
      }
      break;
    }
    case 0x8B: push8(c, c->db); break;
    case 0xAB:
      // In emulation mode with S = $01FF the byte comes from $0200, not $0100, because S is put
      // back into page 1 only afterwards.
      c->db = pull8_long(c);
      fix_s(c);
      nz8(c, c->db);
      break;
    case 0x0B:
      push16_long(c, c->d);
      fix_s(c);
      break;
    case 0x2B:
      c->d = pull16_long(c);
      fix_s(c);
      nz16(c, c->d);
      break;
    case 0x4B: push8(c, c->pb); break;
    case 0x08: push8(c, pack_flags(c)); break;
    // unpack_flags applies the mode rules, so a pulled P cannot clear M or X in emulation mode,
    // and setting X clears the index high bytes.
    case 0x28: unpack_flags(c, pull8(c)); break;
    case 0xF4: {
      uint16_t v = fetch16(c);
      // The runtime's compatibility rule for the game (not the hardware's):
      // PEA $C2AE clears Y first.
      if (v == 0xC2AE) c->y = 0;
      push16_long(c, v);
      fix_s(c);
      break;
    }
    case 0xD4: {
      uint8_t o = fetch8(c);
      dp_penalty(c);
      uint32_t a = (c->d + o) & 0xFFFF;
      // Pushes the word stored at the direct-page address, not the address itself.
      push16_long(c, rd16(c, a, (a + 1) & 0xFFFF));
      fix_s(c);
      break;
    }
    case 0x62: {
      // Relative to the next instruction: PC has passed both operand bytes when the sum is formed.
      uint16_t rel = fetch16(c);
      push16_long(c, static_cast<uint16_t>(c->pc + rel));
      fix_s(c);
      break;
    }
    // Flags.
    case 0x18: c->flag_c = 0; break;
    case 0x38: c->flag_c = 1; break;
    case 0x58: c->flag_i = 0; break;
    case 0x78: c->flag_i = 1; break;
    case 0xB8: c->flag_v = 0; break;
    case 0xD8: c->flag_d = 0; break;
    case 0xF8: c->flag_d = 1; break;
    // REP and SEP repack all the flags instead of editing single ones, so that a change of M or X
    // also goes through status_rules.
    case 0xC2: unpack_flags(c, static_cast<uint8_t>(pack_flags(c) & ~fetch8(c))); break;
    case 0xE2: unpack_flags(c, static_cast<uint8_t>(pack_flags(c) | fetch8(c))); break;
    // Swaps carry with the emulation flag. Entering emulation mode trims S, X and Y at once; on
    // leaving it M and X stay 1 until a later instruction clears them.
    case 0xFB: {
      uint8_t t = c->flag_c;
      c->flag_c = c->flag_e;
      c->flag_e = t;
      status_rules(c);
      break;
    }
    // Branches.
    case 0x10: branch(c, !c->flag_n); break;
    case 0x30: branch(c, c->flag_n); break;
    case 0x50: branch(c, !c->flag_v); break;
    case 0x70: branch(c, c->flag_v); break;
    case 0x90: branch(c, !c->flag_c); break;
    case 0xB0: branch(c, c->flag_c); break;
    case 0xD0: branch(c, !c->flag_z); break;
    case 0xF0: branch(c, c->flag_z); break;
    case 0x80: branch_to(c, static_cast<int8_t>(fetch8(c))); break;
    case 0x82: {
      uint16_t rel = fetch16(c);
      // The 16-bit sum wraps, so a long branch stays within its bank.
      c->pc = static_cast<uint16_t>(c->pc + rel);
      break;
    }
    // Jumps, calls and returns.
    case 0x4C: c->pc = fetch16(c); break;
    case 0x5C: {
      uint32_t t = fetch24(c);
      c->pc = static_cast<uint16_t>(t);
      c->pb = static_cast<uint8_t>(t >> 16);
      break;
    }
    // The pointer lies in bank 0 and wraps there, while PB keeps its value.
    case 0x6C: {
      uint16_t op16 = fetch16(c);
      c->pc = rd16(c, op16, static_cast<uint16_t>(op16 + 1));
      break;
    }
    case 0x7C: {
      // Unlike JMP (abs), this form reads its pointer from the program bank, and the indexed
      // address wraps at 16 bits.
      uint16_t p = static_cast<uint16_t>(fetch16(c) + c->x);
      uint32_t b = static_cast<uint32_t>(c->pb) << 16;
      c->pc = rd16(c, b | p, b | static_cast<uint16_t>(p + 1));
      break;
    }
    case 0xDC: {
      // Reads a three-byte pointer from bank 0, with the new bank in its last byte.
      uint16_t op16 = fetch16(c);
      uint16_t target = rd16(c, op16, static_cast<uint16_t>(op16 + 1));
      c->pb = rd8(c, static_cast<uint16_t>(op16 + 2));
      c->pc = target;
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(c);
      // The pushed address is that of the last operand byte, one short of the next instruction;
      // RTS adds the 1 back.
      push16(c, static_cast<uint16_t>(c->pc - 1));
      c->pc = target;
      break;
    }
    case 0xFC: {
      // The return address (that of the last operand byte) is pushed
      // between the two operand fetches, before the pointer is read.
      uint8_t lo = fetch8(c);
      push16_long(c, c->pc);
      uint16_t p = static_cast<uint16_t>((lo | fetch8(c) << 8) + c->x);
      uint32_t b = static_cast<uint32_t>(c->pb) << 16;
      c->pc = rd16(c, b | p, b | static_cast<uint16_t>(p + 1));
      fix_s(c);
      break;
    }
    case 0x22: {
      // PB is pushed before the bank byte is fetched.
      uint16_t target = fetch16(c);
      push8_long(c, c->pb);
      uint8_t bank = fetch8(c);
      // With the bank byte fetched, PC - 1 is the last operand byte. PB changes only after the
      // pushes, as that fetch still needs the old bank.
      push16_long(c, static_cast<uint16_t>(c->pc - 1));
      fix_s(c);
      c->pb = bank;
      c->pc = target;
      break;
    }
    case 0x60: c->pc = static_cast<uint16_t>(pull16(c) + 1); break;
    case 0x6B:
      // Undoes JSL in reverse order: the address first, plus 1, and then the bank.
      c->pc = static_cast<uint16_t>(pull16_long(c) + 1);
      c->pb = pull8_long(c);
      fix_s(c);
      break;
    case 0x40:
      // Emulation mode pulls no program bank.
      unpack_flags(c, pull8(c));
      // Taken as it stands, without the 1 that RTS adds, because interrupt entry pushes the exact
      // address to resume at.
      c->pc = pull16(c);
      if (!c->flag_e) {
        c->pb = pull8(c);
        c->cycles_used++;
      }
      break;
    // Software interrupts: the signature byte is fetched and skipped. In
    // emulation mode P goes out as it reads, bit 4 (the break bit) set.
    case 0x00:
      // Runs before the signature fetch, because the report derives the opcode's address from PC -
      // 1.
      brk_report(c);
      fetch8(c);
      // In emulation mode BRK shares $FFFE with IRQ, and only the break bit in the pushed P tells
      // them apart.
      enter_vector(c, pack_flags(c), c->flag_e ? 0xFFFE : 0xFFE6);
      break;
    case 0x02:
      fetch8(c);
      enter_vector(c, pack_flags(c), c->flag_e ? 0xFFF4 : 0xFFE4);
      break;
    // Block moves.
    case 0x54: block_move(c, 1); break;
    case 0x44: block_move(c, -1); break;
    // The rest.
    case 0xEA: break;
    case 0x42: c->pc++; break;  // WDM skips its operand
    // Takes effect on the next step, when interp816_runOpcode finds the flag set.
    case 0xCB: c->waiting = 1; break;
    // Interrupts do not end this state, but interp816_reset does.
    case 0xDB: c->stopped = 1; break;
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations.

Interp816* interp816_init(void* user_data, Interp816ReadByte read_byte, Interp816WriteByte write_byte) {
  // Everything starts at 0, including the optional word callbacks, so accesses go byte by byte
  // until an owner fills them in. PC is not loaded here; call interp816_reset for that. The record
  // is released with interp816_free.
  Interp816* c = static_cast<Interp816*>(std::calloc(1, sizeof(Interp816)));
  if (!c) return nullptr;
  c->user_data = user_data;
  c->read_byte = read_byte;
  c->write_byte = write_byte;
  c->brk_report_enabled = 1;
  return c;
}

void interp816_free(Interp816* cpu) { std::free(cpu); }

// Starts in emulation mode with interrupts masked and drops pending requests and wait states. It
// reads the reset vector over the bus, so the callbacks must already work.
void interp816_reset(Interp816* c) {
  if (!c) return;
  c->s = 0x0100;
  c->a = c->x = c->y = 0;
  c->d = 0;
  c->pb = c->db = 0;
  uint8_t lo = rd8(c, 0x00FFFC);
  uint8_t hi = rd8(c, 0x00FFFD);
  c->pc = static_cast<uint16_t>(lo | hi << 8);
  c->flag_i = c->flag_x = c->flag_m = c->flag_e = 1;
  c->flag_c = c->flag_z = c->flag_v = c->flag_n = c->flag_d = 0;
  c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;
  c->cycles_used = 0;
}

void interp816_set_brk_hook_enabled(Interp816* cpu, int enabled) {
  if (cpu) cpu->brk_report_enabled = enabled ? 1 : 0;
}

void interp816_saveload(Interp816* cpu, StateStream* stream) {
  if (!cpu || !stream) return;
  uint8_t block[kInterp816SnapshotSize];
  // The snapshot is the raw run of bytes beginning at field a, so reordering or resizing those
  // fields breaks both stored states and the offsets tested below. The local copy keeps a failed
  // or rejected load away from the core.
  std::memcpy(block, &cpu->a, sizeof(block));
  if (!RtlStateTransferBlock(stream, block, sizeof(block))) return;
  // A loaded block applies only when every flag and run-state byte is 0 or 1,
  // the index registers' high bytes are clear with 8-bit indexes, and
  // emulation mode has 8-bit registers; otherwise the core stays as it was.
  bool valid = true;
  for (size_t i = 14; i < kInterp816SnapshotSize; i++) valid = valid && block[i] <= 1;
  uint8_t flag_x = block[20], flag_m = block[21], flag_e = block[22];
  // Bytes 3 and 5 are the high bytes of X and Y, as words are stored low byte first.
  valid = valid && !(flag_x && (block[3] || block[5])) && !(flag_e && (!flag_x || !flag_m));
  if (!RtlStateAccept(stream, valid)) return;
  std::memcpy(&cpu->a, block, sizeof(block));
}

uint8_t interp816_getFlags(const Interp816* cpu) { return pack_flags(cpu); }

void interp816_setFlags(Interp816* cpu, uint8_t p) { unpack_flags(cpu, p); }

// One step is an interrupt entry, an idle cycle or an instruction, tried in that order, and the
// cycles it took are returned. A stopped or waiting core reports 1, so the owner's clock keeps
// moving.
int interp816_runOpcode(Interp816* c) {
  c->cycles_used = 0;
  s_interp816_opcodes_run++;
  // The environment is read once, on the first step of any instance.
  if (__builtin_expect(s_phase_ms < 0, 0)) read_switches();
  if (s_phase_ms) sample_pc(c);
  uint32_t requests;
  // Tests four neighbouring flag bytes with one comparison, which requires irq_pending,
  // nmi_pending, waiting and stopped to stay adjacent in the structure.
  std::memcpy(&requests, &c->irq_pending, sizeof(requests));  // irq, nmi, waiting, stopped
  if (__builtin_expect(requests != 0, 0)) {
    // Checked first, so a pending NMI or IRQ is left pending while stopped.
    if (c->stopped) return 1;
    // In emulation mode a hardware interrupt pushes P with the break bit
    // clear and takes the emulation vectors.
    if (c->nmi_pending) {
      c->waiting = 0;
      c->nmi_pending = 0;
      c->cycles_used = 7;
      if (c->flag_e)
        enter_vector(c, pack_flags(c) & 0xEF, 0xFFFA);
      else
        enter_vector(c, pack_flags(c), 0xFFEA);
      return c->cycles_used;
    }
    if (c->irq_pending) {
      c->waiting = 0;
      if (!c->flag_i) {
        // Taking the interrupt consumes the request, so a source that is still active has to raise
        // it again.
        c->irq_pending = 0;
        c->cycles_used = 7;
        if (c->flag_e)
          enter_vector(c, pack_flags(c) & 0xEF, 0xFFFE);
        else
          enter_vector(c, pack_flags(c), 0xFFEE);
        return c->cycles_used;
      }
    } else if (c->waiting) {
      return 1;
    }
  }
  uint32_t pc24 = static_cast<uint32_t>(c->pb) << 16 | c->pc;
  uint8_t op = rd8(c, pc24);
  c->pc++;
  // Must be set before execute, which only adds penalties to it.
  c->cycles_used = static_cast<uint8_t>(cyclesPerOpcode[op]);
  g_interp816_cur_pc = pc24;
  int64_t t0 = 0;
  bool timed = false;
  if (__builtin_expect(s_oh_on != 0, 0)) {
    // Times one instruction in 64, to keep the cost of reading the clock down.
    timed = (s_oh_sample++ % 64) == 0;
    if (timed) t0 = zovororovu_host_now_ns();
  }
  execute(c, op);
  if (__builtin_expect(timed, 0)) {
    int64_t dt = zovororovu_host_now_ns() - t0;
    // Bounds the difference to what the 32-bit total can accept in one addition.
    if (dt < 0) dt = 0;
    if (dt > 4294967295LL) dt = 4294967295LL;
    s_oh_count[op]++;
    s_oh_tot[op] += static_cast<uint32_t>(dt);
  }
  uint32_t cycles = c->cycles_used;
  s_interp816_insns++;
  s_interp816_cycles += cycles;
  // The whole instruction is charged to the page of its opcode, even when its operands or its
  // target lie elsewhere.
  s_interp_page_insns[pc24 >> 8]++;
  s_interp_page_cycles[pc24 >> 8] += cycles;
  return static_cast<int>(cycles);
}

// ---------------------------------------------------------------------------
// Counters and dumps.

uint64_t interp816_insns_total() { return s_interp816_insns; }
uint64_t interp816_cycles_total() { return s_interp816_cycles; }
uint64_t interp816_opcodes_run_total() { return s_interp816_opcodes_run; }
// An index beyond the table yields 0 instead of reading past the end.
uint64_t interp816_page_insns(uint32_t index) { return index > 0xFFFF ? 0 : s_interp_page_insns[index]; }
uint64_t interp816_page_cycles(uint32_t index) { return index > 0xFFFF ? 0 : s_interp_page_cycles[index]; }
uint32_t interp816_page_count() { return 65536; }

void interp816_perf_dump() {
  static uint16_t order[4096];
  // Sorts bucket numbers rather than the buckets, with ties going to the lower number so that the
  // order is repeatable. The array is static, so two dumps must not run at once.
  for (int i = 0; i < 4096; i++) order[i] = static_cast<uint16_t>(i);
  std::sort(order, order + 4096, [](uint16_t a, uint16_t b) {
    if (s_pc_buckets[a] != s_pc_buckets[b]) return s_pc_buckets[a] > s_pc_buckets[b];
    return a < b;
  });
  std::fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_bucket_total);
  for (int i = 0; i < 16; i++) {
    uint32_t n = s_pc_buckets[order[i]];
    // The order is descending, so the first empty bucket ends the list early.
    if (n == 0) break;
    std::fprintf(stderr, "  $%06X  %u (%.1f%%)\n", s_pc24[order[i]], n,
                 s_pc_bucket_total ? n * 100.0 / s_pc_bucket_total : 0.0);
  }
  // Clearing makes each dump cover only the time since the previous one.
  std::memset(s_pc_buckets, 0, sizeof(s_pc_buckets));
  std::memset(s_pc24, 0, sizeof(s_pc24));
  s_pc_bucket_total = 0;
}

void interp816_opcode_hist_dump() {
  uint64_t samples = 0, total = 0;
  for (int i = 0; i < 256; i++) {
    samples += s_oh_count[i];
    total += s_oh_tot[i];
  }
  uint8_t order[256];
  for (int i = 0; i < 256; i++) order[i] = static_cast<uint8_t>(i);
  std::sort(order, order + 256, [](uint8_t a, uint8_t b) {
    // Ranks by total host time, not by count, so a rare but slow opcode can come before a common
    // one.
    if (s_oh_tot[a] != s_oh_tot[b]) return s_oh_tot[a] > s_oh_tot[b];
    return a < b;
  });
  std::fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", static_cast<int>(samples),
               static_cast<unsigned long long>(total));
  for (int i = 0; i < 24; i++) {
    uint8_t op = order[i];
    uint32_t n = s_oh_count[op];
    // Also protects the average below from a division by zero.
    if (n == 0) break;
    std::fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, n, s_oh_tot[op],
                 static_cast<unsigned long long>(s_oh_tot[op] / n), total ? s_oh_tot[op] * 100.0 / total : 0.0);
  }
  std::memset(s_oh_count, 0, sizeof(s_oh_count));
  std::memset(s_oh_tot, 0, sizeof(s_oh_tot));
}

int64_t zovororovu_host_now_ns() {
  timespec ts;
  // The monotonic clock is unaffected by changes to the wall clock, so differences between
  // readings are usable, but a single value is not a time of day.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
