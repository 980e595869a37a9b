// The SPC700 instruction set over a memory bus given as a template argument.
// The product instantiates it over the APU's memory (boot ROM, I/O page);
// tests may instantiate it over flat memory. A bus provides:
//   uint8_t read(uint16_t address);
//   void write(uint16_t address, uint8_t value);
//   void dummyRead(uint16_t address);  // the read some stores do before writing
// Only spc.cpp and tests include this file.
#pragma once

#include <cstdint>

#include "machine/spc.h"

namespace spc_core {

// A short-lived view that owns neither the Spc nor the bus; all lasting state is in the Spc. The
// address helpers that call imm consume instruction bytes by advancing pc, so the order in which
// they are called must match the order of the operand bytes.
template <class Bus>
class Exec {
 public:
  Exec(Spc* s, Bus& bus) : s_(s), bus_(bus) {}

  // Needs pc just past the opcode and, for a correct total, opcodeCycles already holding the base
  // count. step arranges both.
  [[gnu::always_inline]] inline void run(uint8_t op);

 private:
  Spc* s_;
  Bus& bus_;

  [[gnu::always_inline]] uint8_t rd(uint16_t a) { return bus_.read(a); }
  [[gnu::always_inline]] void wr(uint16_t a, uint8_t v) { bus_.write(a, v); }
  [[gnu::always_inline]] uint8_t imm() { return rd(s_->pc++); }
  // The low byte is fetched in its own statement because C++ does not fix the order of two calls
  // within one expression.
  [[gnu::always_inline]] uint16_t imm16() {
    uint16_t lo = imm();
    return uint16_t(lo | (imm() << 8));
  }
  uint16_t page() const { return s_->p ? 0x100 : 0; }
  // The P flag selects page 0 or page 1 for direct-page operands.
  uint16_t dp(uint8_t o) const { return uint16_t(page() | o); }
  // The sum is cut to 8 bits before the page is added, so it wraps within the page: operand 0xF0
  // with X = 0x20 gives offset 0x10.
  uint16_t dpX() { return dp(uint8_t(imm() + s_->x)); }
  uint16_t dpY() { return dp(uint8_t(imm() + s_->y)); }
  // Here the index is added to a full address and wraps only at 64 KiB.
  uint16_t absX() { return uint16_t(imm16() + s_->x); }
  uint16_t absY() { return uint16_t(imm16() + s_->y); }
  // X is added before the pointer is read. The pointer's high byte also stays in the page: with
  // the offset at 0xFF it comes from offset 0.
  [[gnu::always_inline]] uint16_t indX() {  // [dp+X]
    uint8_t o = uint8_t(imm() + s_->x);
    uint16_t lo = rd(dp(o));
    return uint16_t(lo | (rd(dp(uint8_t(o + 1))) << 8));
  }
  // Y is added after the pointer is read, with carry into the high byte: pointer 0x12F0 and Y =
  // 0x20 give 0x1310.
  [[gnu::always_inline]] uint16_t indY() {  // [dp]+Y
    uint8_t o = imm();
    uint16_t lo = rd(dp(o));
    uint16_t base = uint16_t(lo | (rd(dp(uint8_t(o + 1))) << 8));
    return uint16_t(base + s_->y);
  }
  uint16_t readWord(uint8_t o) {  // low byte at dp(o), high byte wraps within the page
    uint16_t lo = rd(dp(o));
    return uint16_t(lo | (rd(dp(uint8_t(o + 1))) << 8));
  }

  void nz(uint8_t v) {
    s_->n = v & 0x80;
    s_->z = v == 0;
  }
  // The stack lies in page 1 whatever P says. sp points at the next free byte, so push writes and
  // then decrements, while pop increments and then reads. sp wraps within the page.
  void push(uint8_t v) {
    wr(uint16_t(0x100 | s_->sp), v);
    s_->sp--;
  }
  uint8_t pop() {
    s_->sp++;
    return rd(uint16_t(0x100 | s_->sp));
  }
  // High byte first, so that popPc meets the low byte first.
  void pushPc() {
    push(uint8_t(s_->pc >> 8));
    push(uint8_t(s_->pc));
  }
  void popPc() {
    uint16_t lo = pop();
    s_->pc = uint16_t(lo | (pop() << 8));
  }

  // ALU.
  uint8_t adc(uint8_t a, uint8_t b) {
    // Kept as an int because the sum can reach 0x1FF, and the carry is read from beyond bit 7.
    int r = a + b + (s_->c ? 1 : 0);
    // Overflow means that both operands share a sign which the result lacks: 0x50 + 0x50 = 0xA0
    // sets V.
    s_->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    // The exclusive or leaves the carry into each bit, and bit 4 shows the carry out of the low
    // nibble: 0x08 + 0x08 = 0x10 sets H.
    s_->h = ((a ^ b ^ r) & 0x10) != 0;
    s_->c = r > 0xFF;
    nz(uint8_t(r));
    return uint8_t(r);
  }
  // Subtraction is addition of the complement, so a set carry means no borrow. With C set, 5 - 3
  // is 5 + 0xFC + 1 = 0x102, giving 2 with C still set.
  uint8_t sbc(uint8_t a, uint8_t b) { return adc(a, uint8_t(~b)); }
  // Unlike sbc, this ignores the incoming carry and leaves V and H alone. C is set when a is at
  // least b.
  void cmp(uint8_t a, uint8_t b) {
    int r = a - b;
    s_->c = r >= 0;
    nz(uint8_t(r));
  }
  uint8_t orr(uint8_t a, uint8_t b) { uint8_t r = a | b; nz(r); return r; }
  uint8_t andd(uint8_t a, uint8_t b) { uint8_t r = a & b; nz(r); return r; }
  uint8_t eor(uint8_t a, uint8_t b) { uint8_t r = a ^ b; nz(r); return r; }
  // C takes the bit that falls out, so it is read before v is shifted.
  uint8_t asl(uint8_t v) { s_->c = v & 0x80; v = uint8_t(v << 1); nz(v); return v; }
  uint8_t lsr(uint8_t v) { s_->c = v & 1; v >>= 1; nz(v); return v; }
  uint8_t rol(uint8_t v) {
    // The old carry enters at the other end, so it is saved before the outgoing bit replaces it.
    bool c = s_->c;
    s_->c = v & 0x80;
    v = uint8_t((v << 1) | (c ? 1 : 0));
    nz(v);
    return v;
  }
  uint8_t ror(uint8_t v) {
    bool c = s_->c;
    s_->c = v & 1;
    v = uint8_t((v >> 1) | (c ? 0x80 : 0));
    nz(v);
    return v;
  }
  // Increment and decrement wrap at 8 bits and leave C as it was.
  uint8_t inc(uint8_t v) { v++; nz(v); return v; }
  uint8_t dec(uint8_t v) { v--; nz(v); return v; }

  // The offset byte is consumed even when the branch is not taken, or the next instruction would
  // start on it. The offset counts from the byte after it, so 0xFE in a two-byte branch jumps back
  // to the branch itself. Callers must fetch their other operands first.
  void branch(bool take) {
    int8_t rel = int8_t(imm());
    if (take) {
      s_->pc = uint16_t(s_->pc + rel);
      s_->opcodeCycles += 2;
    }
  }

  // Read-modify-write of a memory byte.
  template <class F>
  void rmw(uint16_t a, F f) { wr(a, f(rd(a))); }

  // Absolute bit address: 13-bit address, bit number in the top three bits.
  void bitAddr(uint16_t* addr, int* bit) {
    // For example, 0xA123 means address 0x0123, bit 5.
    uint16_t w = imm16();
    *addr = w & 0x1FFF;
    *bit = w >> 13;
  }
  uint16_t ya() const { return uint16_t(s_->a | (s_->y << 8)); }
  void setYa(uint16_t v) {
    s_->a = uint8_t(v);
    s_->y = uint8_t(v >> 8);
  }
  // The vectors run downwards: TCALL 0 uses 0xFFDE and TCALL 15 uses 0xFFC0. pc is already past
  // the one-byte opcode, so it is the return address.
  void tcall(int n) {
    pushPc();
    uint16_t vec = uint16_t(0xFFDE - 2 * n);
    uint16_t lo = rd(vec);
    s_->pc = uint16_t(lo | (rd(uint16_t(vec + 1)) << 8));
  }
};

template <class Bus>
inline void Exec<Bus>::run(uint8_t op) {
  Spc* s = s_;
  switch (op) {
    // The ALU columns of rows 0-B: A op= memory, memory op= memory.
#define SPC_ALU(B, OP)                                                                   \
  case B + 0x04: s->a = OP(s->a, rd(dp(imm()))); break;                                \
  case B + 0x05: s->a = OP(s->a, rd(imm16())); break;                                  \
  case B + 0x06: s->a = OP(s->a, rd(dp(s->x))); break;                                 \
  case B + 0x07: s->a = OP(s->a, rd(indX())); break;                                   \
  case B + 0x08: s->a = OP(s->a, imm()); break;                                        \
  case B + 0x09: { /* dd = dd op ds, the source operand first */                       \
    uint8_t src_ = rd(dp(imm()));                                                      \
    uint16_t d_ = dp(imm());                                                           \
    wr(d_, OP(rd(d_), src_));                                                          \
    break;                                                                             \
  }                                                                                    \
  case B + 0x14: s->a = OP(s->a, rd(dpX())); break;                                    \
  case B + 0x15: s->a = OP(s->a, rd(absX())); break;                                   \
  case B + 0x16: s->a = OP(s->a, rd(absY())); break;                                   \
  case B + 0x17: s->a = OP(s->a, rd(indY())); break;                                   \
  case B + 0x18: { /* dp = dp op #imm, the immediate first */                          \
    uint8_t v_ = imm();                                                                \
    uint16_t d_ = dp(imm());                                                           \
    wr(d_, OP(rd(d_), v_));                                                            \
    break;                                                                             \
  }                                                                                    \
  case B + 0x19: { /* (X) = (X) op (Y) */                                              \
    uint8_t src_ = rd(dp(s->y));                                                       \
    uint16_t d_ = dp(s->x);                                                            \
    wr(d_, OP(rd(d_), src_));                                                          \
    break;                                                                             \
  }
    // The first argument is the row's base opcode: 0x80 with adc yields 0x84 to 0x89 and 0x94 to
    // 0x99. In the memory forms the destination is passed as the left operand, which matters for
    // sbc. Row 0x60 is absent because a compare writes nothing back.
    SPC_ALU(0x00, orr)
    SPC_ALU(0x20, andd)
    SPC_ALU(0x40, eor)
    SPC_ALU(0x80, adc)
    SPC_ALU(0xA0, sbc)
#undef SPC_ALU
    // CMP forms of the same columns: no write back.
    case 0x64: cmp(s->a, rd(dp(imm()))); break;
    case 0x65: cmp(s->a, rd(imm16())); break;
    case 0x66: cmp(s->a, rd(dp(s->x))); break;
    case 0x67: cmp(s->a, rd(indX())); break;
    case 0x68: cmp(s->a, imm()); break;
    // The source offset comes first in the instruction, yet the compare is destination minus
    // source.
    case 0x69: {
      uint8_t src = rd(dp(imm()));
      cmp(rd(dp(imm())), src);
      break;
    }
    case 0x74: cmp(s->a, rd(dpX())); break;
    case 0x75: cmp(s->a, rd(absX())); break;
    case 0x76: cmp(s->a, rd(absY())); break;
    case 0x77: cmp(s->a, rd(indY())); break;
    case 0x78: {
      uint8_t v = imm();
      cmp(rd(dp(imm())), v);
      break;
    }
    case 0x79: {
      uint8_t src = rd(dp(s->y));
      cmp(rd(dp(s->x)), src);
      break;
    }
    // Column 1: TCALL n; columns 2 and 3: SET1/CLR1 and BBS/BBC of bit b.
#define SPC_TCALL(n) case 0x01 + 0x10 * n: tcall(n); break;
// Each bit has its own rows, 0x20 apart: bit 3 gives SET1 at 0x62, CLR1 at 0x72, BBS at 0x63 and
// BBC at 0x73. None of them changes a flag. The branch forms read the memory byte before branch
// fetches the offset.
#define SPC_BIT(b)                                                              \
  case 0x02 + 0x20 * b: rmw(dp(imm()), [](uint8_t v) { return uint8_t(v | (1 << b)); }); break; \
  case 0x12 + 0x20 * b: rmw(dp(imm()), [](uint8_t v) { return uint8_t(v & ~(1 << b)); }); break; \
  case 0x03 + 0x20 * b: {                                                       \
    uint8_t v_ = rd(dp(imm()));                                                 \
    branch(v_ & (1 << b));                                                      \
    break;                                                                      \
  }                                                                             \
  case 0x13 + 0x20 * b: {                                                       \
    uint8_t v_ = rd(dp(imm()));                                                 \
    branch(!(v_ & (1 << b)));                                                   \
    break;                                                                      \
  }
    SPC_TCALL(0) SPC_TCALL(1) SPC_TCALL(2) SPC_TCALL(3) SPC_TCALL(4) SPC_TCALL(5) SPC_TCALL(6) SPC_TCALL(7)
    SPC_TCALL(8) SPC_TCALL(9) SPC_TCALL(10) SPC_TCALL(11) SPC_TCALL(12) SPC_TCALL(13) SPC_TCALL(14)
    SPC_TCALL(15)
    SPC_BIT(0) SPC_BIT(1) SPC_BIT(2) SPC_BIT(3) SPC_BIT(4) SPC_BIT(5) SPC_BIT(6) SPC_BIT(7)
#undef SPC_TCALL
#undef SPC_BIT

    case 0x00: break;  // NOP
    // Branches.
    case 0x10: branch(!s->n); break;
    case 0x30: branch(s->n); break;
    case 0x50: branch(!s->v); break;
    case 0x70: branch(s->v); break;
    case 0x90: branch(!s->c); break;
    case 0xB0: branch(s->c); break;
    case 0xD0: branch(!s->z); break;
    case 0xF0: branch(s->z); break;
    // Does not use branch, because the table's 4 cycles for this opcode already include the jump.
    case 0x2F: {  // BRA
      int8_t rel = int8_t(imm());
      s->pc = uint16_t(s->pc + rel);
      break;
    }
    // The comparison bypasses cmp, so the flags stay as they were.
    case 0x2E: {  // CBNE dp,rel
      uint8_t v = rd(dp(imm()));
      branch(v != s->a);
      break;
    }
    case 0xDE: {  // CBNE dp+X,rel
      uint8_t v = rd(dpX());
      branch(v != s->a);
      break;
    }
    // The decremented value is stored before the branch is decided, and no flag changes. A byte of
    // 0 becomes 0xFF and the branch is taken.
    case 0x6E: {  // DBNZ dp,rel
      uint16_t a = dp(imm());
      uint8_t v = uint8_t(rd(a) - 1);
      wr(a, v);
      branch(v != 0);
      break;
    }
    case 0xFE: s->y--; branch(s->y != 0); break;  // DBNZ Y,rel

    // Shifts and rotates, increments and decrements.
    case 0x0B: rmw(dp(imm()), [this](uint8_t v) { return asl(v); }); break;
    // rmw receives the address once, so the operand bytes are fetched a single time for both the
    // read and the write. The lambda captures this because the shift also updates the flags.
    case 0x0C: rmw(imm16(), [this](uint8_t v) { return asl(v); }); break;
    case 0x1B: rmw(dpX(), [this](uint8_t v) { return asl(v); }); break;
    case 0x1C: s->a = asl(s->a); break;
    case 0x2B: rmw(dp(imm()), [this](uint8_t v) { return rol(v); }); break;
    case 0x2C: rmw(imm16(), [this](uint8_t v) { return rol(v); }); break;
    case 0x3B: rmw(dpX(), [this](uint8_t v) { return rol(v); }); break;
    case 0x3C: s->a = rol(s->a); break;
    case 0x4B: rmw(dp(imm()), [this](uint8_t v) { return lsr(v); }); break;
    case 0x4C: rmw(imm16(), [this](uint8_t v) { return lsr(v); }); break;
    case 0x5B: rmw(dpX(), [this](uint8_t v) { return lsr(v); }); break;
    case 0x5C: s->a = lsr(s->a); break;
    case 0x6B: rmw(dp(imm()), [this](uint8_t v) { return ror(v); }); break;
    case 0x6C: rmw(imm16(), [this](uint8_t v) { return ror(v); }); break;
    case 0x7B: rmw(dpX(), [this](uint8_t v) { return ror(v); }); break;
    case 0x7C: s->a = ror(s->a); break;
    case 0x8B: rmw(dp(imm()), [this](uint8_t v) { return dec(v); }); break;
    case 0x8C: rmw(imm16(), [this](uint8_t v) { return dec(v); }); break;
    case 0x9B: rmw(dpX(), [this](uint8_t v) { return dec(v); }); break;
    case 0x9C: s->a = dec(s->a); break;
    case 0xAB: rmw(dp(imm()), [this](uint8_t v) { return inc(v); }); break;
    case 0xAC: rmw(imm16(), [this](uint8_t v) { return inc(v); }); break;
    case 0xBB: rmw(dpX(), [this](uint8_t v) { return inc(v); }); break;
    case 0xBC: s->a = inc(s->a); break;
    case 0x1D: s->x = dec(s->x); break;
    case 0x3D: s->x = inc(s->x); break;
    case 0xDC: s->y = dec(s->y); break;
    case 0xFC: s->y = inc(s->y); break;

    // Compares of X and Y.
    case 0x1E: cmp(s->x, rd(imm16())); break;
    case 0x3E: cmp(s->x, rd(dp(imm()))); break;
    case 0xC8: cmp(s->x, imm()); break;
    case 0x5E: cmp(s->y, rd(imm16())); break;
    case 0x7E: cmp(s->y, rd(dp(imm()))); break;
    case 0xAD: cmp(s->y, imm()); break;

    // Word operations.
    case 0x1A: {  // DECW dp
      // The offset is kept because it is needed again for the two writes, and fetching it twice
      // would move pc too far. N and Z describe the whole word; C is untouched, even when 0x0000
      // becomes 0xFFFF.
      uint8_t o = imm();
      uint16_t v = uint16_t(readWord(o) - 1);
      wr(dp(o), uint8_t(v));
      wr(dp(uint8_t(o + 1)), uint8_t(v >> 8));
      s->n = v & 0x8000;
      s->z = v == 0;
      break;
    }
    case 0x3A: {  // INCW dp
      uint8_t o = imm();
      uint16_t v = uint16_t(readWord(o) + 1);
      wr(dp(o), uint8_t(v));
      wr(dp(uint8_t(o + 1)), uint8_t(v >> 8));
      s->n = v & 0x8000;
      s->z = v == 0;
      break;
    }
    case 0x5A: {  // CMPW YA,dp
      uint16_t w = readWord(imm());
      // The difference is a signed int, so a borrow shows as a negative value. YA = 0x1000 against
      // 0x2000 clears C and sets N. V and H do not change.
      int r = ya() - w;
      s->c = r >= 0;
      s->n = r & 0x8000;
      s->z = uint16_t(r) == 0;
      break;
    }
    case 0x7A: {  // ADDW YA,dp: two byte adds, flags of the high one
      uint16_t w = readWord(imm());
      // The incoming carry plays no part. Clearing it leaves s->c free to carry from the low byte
      // add into the high one.
      s->c = false;
      uint8_t lo = adc(s->a, uint8_t(w));
      uint8_t hi = adc(s->y, uint8_t(w >> 8));
      setYa(uint16_t(lo | (hi << 8)));
      // adc set Z from the high byte alone, so it is redone for the word: 0x0001 + 0x0001 would
      // otherwise count as zero.
      s->z = ya() == 0;
      break;
    }
    case 0x9A: {  // SUBW YA,dp
      uint16_t w = readWord(imm());
      // A set carry means no borrow, so the low byte starts without one and passes its own on to
      // the high byte.
      s->c = true;
      uint8_t lo = sbc(s->a, uint8_t(w));
      uint8_t hi = sbc(s->y, uint8_t(w >> 8));
      setYa(uint16_t(lo | (hi << 8)));
      s->z = ya() == 0;
      break;
    }
    case 0xBA: {  // MOVW YA,dp
      setYa(readWord(imm()));
      // Writes the flags by hand, as N comes from the high byte and Z from all 16 bits.
      s->n = s->y & 0x80;
      s->z = ya() == 0;
      break;
    }
    case 0xDA: {  // MOVW dp,YA
      uint8_t o = imm();
      // Only the low byte's address gets the extra read.
      bus_.dummyRead(dp(o));
      wr(dp(o), s->a);
      wr(dp(uint8_t(o + 1)), s->y);
      break;
    }

    // Bit operations on absolute bits.
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
      // The six opcodes share the fetch of one memory bit and differ in how it is combined with C.
      // No other flag changes, and memory is not written.
      uint16_t a;
      int bit;
      bitAddr(&a, &bit);
      bool m = (rd(a) >> bit) & 1;
      switch (op) {
        case 0x0A: s->c = s->c || m; break;
        case 0x2A: s->c = s->c || !m; break;
        case 0x4A: s->c = s->c && m; break;
        case 0x6A: s->c = s->c && !m; break;
        case 0x8A: s->c = s->c != m; break;
        case 0xAA: s->c = m; break;
      }
      break;
    }
    case 0xCA: {  // MOV1 m.b,C
      uint16_t a;
      int bit;
      bitAddr(&a, &bit);
      uint8_t v = rd(a);
      // Rewrites the whole byte with just the addressed bit replaced by C; the flags are left
      // alone.
      v = uint8_t(s->c ? (v | (1 << bit)) : (v & ~(1 << bit)));
      wr(a, v);
      break;
    }
    case 0xEA: {  // NOT1 m.b
      uint16_t a;
      int bit;
      bitAddr(&a, &bit);
      wr(a, uint8_t(rd(a) ^ (1 << bit)));
      break;
    }
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1 !abs
      uint16_t a = imm16();
      uint8_t v = rd(a);
      // N and Z compare A with the byte as it was before the change. C is not touched, unlike in
      // cmp.
      nz(uint8_t(s->a - v));
      wr(a, op == 0x0E ? uint8_t(v | s->a) : uint8_t(v & ~s->a));
      break;
    }

    // Stack, calls and returns.
    case 0x0D: push(spc_getPsw(s)); break;
    case 0x2D: push(s->a); break;
    case 0x4D: push(s->x); break;
    case 0x6D: push(s->y); break;
    case 0x8E: spc_setPsw(s, pop()); break;
    case 0xAE: s->a = pop(); break;
    case 0xCE: s->x = pop(); break;
    case 0xEE: s->y = pop(); break;
    case 0x0F: {  // BRK
      pushPc();
      push(spc_getPsw(s));
      s->b = true;
      s->i = false;
      uint16_t lo = rd(0xFFDE);
      s->pc = uint16_t(lo | (rd(0xFFDF) << 8));
      break;
    }
    // X is added to the address of the pointer, not to the jump target.
    case 0x1F: {  // JMP [!abs+X]
      uint16_t a = absX();
      uint16_t lo = rd(a);
      s->pc = uint16_t(lo | (rd(uint16_t(a + 1)) << 8));
      break;
    }
    // The target is fetched before pc is pushed; the other way round, RET would return into the
    // operand bytes.
    case 0x3F: {  // CALL !abs
      uint16_t a = imm16();
      pushPc();
      s->pc = a;
      break;
    }
    case 0x4F: {  // PCALL up
      uint8_t u = imm();
      pushPc();
      // The target is always in the top page: operand 0x80 calls 0xFF80.
      s->pc = uint16_t(0xFF00 | u);
      break;
    }
    case 0x5F: s->pc = imm16(); break;  // JMP !abs
    case 0x6F: popPc(); break;         // RET
    // Pops in the reverse of BRK's order, status first and then pc.
    case 0x7F: spc_setPsw(s, pop()); popPc(); break;  // RETI

    // Flags.
    case 0x20: s->p = false; break;
    case 0x40: s->p = true; break;
    case 0x60: s->c = false; break;
    case 0x80: s->c = true; break;
    case 0xA0: s->i = true; break;
    case 0xC0: s->i = false; break;
    // Clearing V with this opcode also clears H.
    case 0xE0: s->v = false; s->h = false; break;
    case 0xED: s->c = !s->c; break;

    // Register moves.
    case 0x5D: s->x = s->a; nz(s->x); break;
    case 0x7D: s->a = s->x; nz(s->a); break;
    case 0x9D: s->x = s->sp; nz(s->x); break;
    // Setting the stack pointer leaves the flags alone, unlike the other register moves.
    case 0xBD: s->sp = s->x; break;
    case 0xDD: s->a = s->y; nz(s->a); break;
    case 0xFD: s->y = s->a; nz(s->y); break;

    // Loads.
    case 0x8D: s->y = imm(); nz(s->y); break;
    case 0xCD: s->x = imm(); nz(s->x); break;
    case 0xE4: s->a = rd(dp(imm())); nz(s->a); break;
    case 0xE5: s->a = rd(imm16()); nz(s->a); break;
    case 0xE6: s->a = rd(dp(s->x)); nz(s->a); break;
    case 0xE7: s->a = rd(indX()); nz(s->a); break;
    case 0xE8: s->a = imm(); nz(s->a); break;
    case 0xF4: s->a = rd(dpX()); nz(s->a); break;
    case 0xF5: s->a = rd(absX()); nz(s->a); break;
    case 0xF6: s->a = rd(absY()); nz(s->a); break;
    case 0xF7: s->a = rd(indY()); nz(s->a); break;
    // X steps on after the read and wraps at 8 bits; the flags describe A, not X.
    case 0xBF: s->a = rd(dp(s->x)); s->x++; nz(s->a); break;  // MOV A,(X)+
    case 0xE9: s->x = rd(imm16()); nz(s->x); break;
    case 0xF8: s->x = rd(dp(imm())); nz(s->x); break;
    case 0xF9: s->x = rd(dpY()); nz(s->x); break;
    case 0xEB: s->y = rd(dp(imm())); nz(s->y); break;
    case 0xEC: s->y = rd(imm16()); nz(s->y); break;
    case 0xFB: s->y = rd(dpX()); nz(s->y); break;

    // Stores: these read their destination first.
    case 0xC4: { uint16_t a = dp(imm()); bus_.dummyRead(a); wr(a, s->a); break; }
    // The address is worked out once and kept, because fetching the operand again for the write
    // would advance pc twice. Stores leave the flags unchanged.
    case 0xC5: { uint16_t a = imm16(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xC6: { uint16_t a = dp(s->x); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xC7: { uint16_t a = indX(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xD4: { uint16_t a = dpX(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xD5: { uint16_t a = absX(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xD6: { uint16_t a = absY(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xD7: { uint16_t a = indY(); bus_.dummyRead(a); wr(a, s->a); break; }
    case 0xC9: { uint16_t a = imm16(); bus_.dummyRead(a); wr(a, s->x); break; }
    case 0xCB: { uint16_t a = dp(imm()); bus_.dummyRead(a); wr(a, s->y); break; }
    case 0xCC: { uint16_t a = imm16(); bus_.dummyRead(a); wr(a, s->y); break; }
    case 0xD8: { uint16_t a = dp(imm()); bus_.dummyRead(a); wr(a, s->x); break; }
    case 0xD9: { uint16_t a = dpY(); bus_.dummyRead(a); wr(a, s->x); break; }
    case 0xDB: { uint16_t a = dpX(); bus_.dummyRead(a); wr(a, s->y); break; }
    // The immediate comes before the destination offset in the instruction.
    case 0x8F: {  // MOV dp,#imm
      uint8_t v = imm();
      uint16_t a = dp(imm());
      bus_.dummyRead(a);
      wr(a, v);
      break;
    }
    // Writes without the extra read of the other stores, then advances X.
    case 0xAF: wr(dp(s->x), s->a); s->x++; break;  // MOV (X)+,A
    case 0xFA: {  // MOV dp,dp (source first)
      uint8_t v = rd(dp(imm()));
      wr(dp(imm()), v);
      break;
    }

    // Arithmetic.
    case 0xCF: {  // MUL YA
      // The largest product, 255 * 255 = 65025, fits the 16 bits.
      uint16_t r = uint16_t(s->y * s->a);
      setYa(r);
      s->n = r & 0x8000;
      // N and Z follow the high byte only, so 2 * 3 = 6 sets Z although the product is not zero.
      s->z = (r >> 8) == 0;
      break;
    }
    case 0x9E: {  // DIV YA,X
      uint8_t oldY = s->y;
      uint8_t oldA = s->a;
      uint16_t yav = ya();
      // Compares low nibbles, so it must run before Y is overwritten.
      s->h = (oldY & 0xF) >= (s->x & 0xF);
      // Keeps the host from dividing by zero; the result is then A = 0xFF, with the old A in Y.
      if (s->x == 0) {
        s->y = oldA;
        s->a = 0xFF;
        s->v = true;
      } else {
        // The quotient can exceed 8 bits: YA = 0x0500 with X = 2 gives 0x280, so A keeps 0x80 and
        // V is set.
        unsigned q = yav / s->x;
        s->a = uint8_t(q);
        s->y = uint8_t(yav % s->x);
        s->v = q > 0xFF;
      }
      nz(s->a);
      break;
    }
    case 0x9F: s->a = uint8_t((s->a >> 4) | (s->a << 4)); nz(s->a); break;  // XCN
    case 0xDF: {  // DAA
      // Corrects a binary add of two decimal bytes. 0x19 + 0x28 leaves 0x41 with H set, and adding
      // 6 gives 0x47. The high digit goes first; adding 0x60 leaves the low digit alone for the
      // second test.
      if (s->c || s->a > 0x99) {
        s->a = uint8_t(s->a + 0x60);
        s->c = true;
      }
      if (s->h || (s->a & 0x0F) > 9) s->a = uint8_t(s->a + 6);
      nz(s->a);
      break;
    }
    case 0xBE: {  // DAS
      // The counterpart after a subtraction, where clear flags mean a borrow. 0x42 - 0x15 leaves
      // 0x2D with H clear, and taking off 6 gives 0x27.
      if (!s->c || s->a > 0x99) {
        s->a = uint8_t(s->a - 0x60);
        s->c = false;
      }
      if (!s->h || (s->a & 0x0F) > 9) s->a = uint8_t(s->a - 6);
      nz(s->a);
      break;
    }

    // Only sets the flag; spc_runOpcode tests it before the next fetch.
    case 0xEF: case 0xFF: s->stopped = true; break;  // SLEEP, STOP
    default: break;
  }
}

// Fetches and executes one instruction; returns its cycle count.
template <class Bus>
int step(Spc* s, Bus& bus, uint8_t* fetched = nullptr) {
  uint8_t op = bus.read(s->pc);
  if (fetched) *fetched = op;
  s->pc++;
  // Must be set before run, because a taken branch adds its 2 cycles to it.
  s->opcodeCycles = uint8_t(kSpcCycles[op]);
  Exec<Bus>(s, bus).run(op);
  return s->opcodeCycles;
}

// Memory-to-memory ADC/SBC on one bus.
template <class Bus>
void adcm(Spc* s, Bus& bus, uint16_t dst, uint16_t src, bool subtract) {
  // Works on resolved addresses and leaves pc alone. The destination is read before the source,
  // the reverse of the memory forms in Exec.
  uint8_t a = bus.read(dst);
  uint8_t b = bus.read(src);
  // As in Exec::sbc, the complement turns the add into a subtraction with C as the inverted
  // borrow.
  if (subtract) b = uint8_t(~b);
  int r = a + b + (s->c ? 1 : 0);
  s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
  s->h = ((a ^ b ^ r) & 0x10) != 0;
  s->c = r > 0xFF;
  s->n = r & 0x80;
  s->z = uint8_t(r) == 0;
  bus.write(dst, uint8_t(r));
}

}  // namespace spc_core
