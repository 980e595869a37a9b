// The interpreter core against tables of our own, worked out from the
// published 65816 rules and the core's documented differences: every
// addressing mode (both bytes of a 16-bit access), cycle counts with their
// penalties, decimal arithmetic, block moves, interrupts, the emulation-mode
// stack, mode switches, the word callbacks, the snapshot block and the
// counters.
#include "machine/interp816.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/state_stream.h"
#include "tests/support/test_support.h"

namespace {

// One bus transaction as the byte callbacks record it. Equality covers kind, address and value, so
// comparing two vectors of these also checks the order and number of accesses.
struct Access {
  char kind;  // 'r' or 'w'
  uint32_t addr;
  uint8_t value;
  bool operator==(const Access& o) const { return kind == o.kind && addr == o.addr && value == o.value; }
};

// Sparse memory behind the core's callbacks. An address nobody has written reads as 0, so a test
// places only the bytes it cares about. The log is filled by the byte callbacks alone; word
// accesses show up in the two members below it instead.
struct TestBus {
  std::unordered_map<uint32_t, uint8_t> mem;
  std::vector<Access> log;
  int word_reads = 0;
  // One entry per word write, in call order, holding the byte order the core asked for.
  std::vector<bool> word_writes_high_first;
};

// Looks the address up with find, so reading an absent byte adds nothing to the map. The read is
// still logged, with value 0.
uint8_t bus_read(void* user, uint32_t addr) {
  auto* b = static_cast<TestBus*>(user);
  auto it = b->mem.find(addr);
  uint8_t v = it == b->mem.end() ? 0 : it->second;
  b->log.push_back({'r', addr, v});
  return v;
}

void bus_write(void* user, uint32_t addr, uint8_t value) {
  auto* b = static_cast<TestBus*>(user);
  b->mem[addr] = value;
  b->log.push_back({'w', addr, value});
}

// Takes the two byte addresses separately, so the high byte need not follow the low one in memory.
// With 0x34 at lo and 0x12 at hi the result is 0x34 | 0x12 << 8 = 0x1234. Nothing goes to the log,
// only the counter moves.
bool bus_read_word(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  auto* b = static_cast<TestBus*>(user);
  b->word_reads++;
  *out = static_cast<uint16_t>(b->mem[lo] | b->mem[hi] << 8);
  return true;
}

// The requested byte order is recorded but does not alter how the bytes are stored, so a test
// checks the order through the vector and the data through memory.
bool bus_write_word(void* user, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  auto* b = static_cast<TestBus*>(user);
  b->word_writes_high_first.push_back(high_first);
  b->mem[lo] = static_cast<uint8_t>(v);
  b->mem[hi] = static_cast<uint8_t>(v >> 8);
  return true;
}

// GoogleTest builds a new fixture for each test, so memory, log and core start fresh. The
// interpreter's counters belong to the process and outlive the fixture, which is why tests on them
// compare differences or run in a fresh process.
class Interp : public ::testing::Test {
 protected:
  // Starts from a zeroed core and leaves the word callbacks null, so 16-bit accesses arrive as
  // single bytes in the log. The common starting point is native mode with 8-bit registers, S at
  // 0x01FF and code at 00:8000.
  void SetUp() override {
    cpu.user_data = &bus;
    cpu.read_byte = bus_read;
    cpu.write_byte = bus_write;
    // Keeps BRKs in ordinary tests from printing; the report test turns this on for itself.
    cpu.brk_report_enabled = 0;
    cpu.s = 0x01FF;
    cpu.pc = 0x8000;
    set_mode(false, true, true);
  }
  // Native or emulation mode with the given register widths (true = 8-bit).
  void set_mode(bool emulation, bool m8, bool x8) {
    // The mode flag has to be in place before the flags are set, because interp816_setFlags
    // applies the emulation rules according to it: M and X forced to 1 and S put back in page 1. A
    // test that needs particular index or S values should therefore load them after this call.
    cpu.flag_e = emulation;
    uint8_t p = static_cast<uint8_t>((m8 ? 0x20 : 0) | (x8 ? 0x10 : 0));
    // Replaces only bits 5 and 4 of P and keeps the other flags. With m8 true and x8 false, for
    // instance, the new bits are 0x20.
    interp816_setFlags(&cpu, static_cast<uint8_t>((interp816_getFlags(&cpu) & ~0x30) | p));
  }
  // Stores consecutive bytes, wrapping at 24 bits: a list that starts at 0xFFFFFF continues at
  // 0x000000.
  void put(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) bus.mem[addr++ & 0xFFFFFF] = v;
  }
  // Writes at the current PB:PC without moving it, for example at 0x058000 for PB 0x05 and PC
  // 0x8000. Calling it again after a step puts the next instruction exactly where the core
  // stopped. The address counts on into the next bank, so keep the bytes clear of the end of a
  // bank.
  void code(std::initializer_list<uint8_t> bytes) { put(static_cast<uint32_t>(cpu.pb) << 16 | cpu.pc, bytes); }
  // Reads memory directly, without an entry in the log.
  uint8_t at(uint32_t addr) { return bus.mem[addr]; }
  // Returns the cycles the core reports. One call is not necessarily one instruction: it can also
  // be an interrupt entry, or a single idle cycle of a waiting or stopped core.
  int step() { return interp816_runOpcode(&cpu); }

  TestBus bus;
  Interp816 cpu{};
};

// ---------------------------------------------------------------------------
// Addressing modes: a 16-bit LDA (or LDX) through each mode reads its low
// byte at `lo` and its high byte at `hi`; nothing else holds those values.

struct Regs {
  // The defaults stand for native mode with 16-bit registers, so a case names only what differs.
  // Designated initializers must follow the declaration order, so moving a member here can stop
  // the table below from compiling.
  uint16_t d = 0, x = 0, y = 0, s = 0x01F0;
  uint8_t db = 0, pb = 0;
  bool e = false, m8 = false, x8 = false;
};

// One instruction with its starting registers and expected outcome. The length of the code vector
// also gives the expected advance of PC.
struct ModeCase {
  const char* name;
  std::vector<uint8_t> code;
  Regs regs;
  std::vector<std::pair<uint32_t, uint8_t>> pointers;  // pointer bytes the mode reads first
  // The emulation cases load a single byte, so their hi is just a 0 placeholder that the loop
  // never uses.
  uint32_t lo, hi;                                      // where the data bytes must come from
  int cycles;
};

// Plants 0xCD at the expected low address and 0xAB at the expected high one, then runs the load.
// Memory is otherwise zero apart from code and pointers, so a wrongly computed address shows up as
// a wrong half of the result, and the half tells which access went astray.
TEST_F(Interp, EveryAddressingModeReadsTheRightBytes) {
  // Two cases traced. "(dp),Y": the pointer bytes 0xF0, 0xFF give 0xFFF0, bank 0x12 makes
  // 0x12FFF0, and adding Y = 0x20 carries into 0x130010. "dp,X" in emulation mode: 0xFF + 0x10 is
  // 0x10F, which stays in the page as 0x020F when D is 0x0200, but with D = 0x0201 the full sum
  // 0x0310 is used and a cycle is added.
  const ModeCase cases[] = {
      {"immediate", {0xA9, 0xCD, 0xAB}, {}, {}, 0x008001, 0x008002, 3},
      {"dp", {0xA5, 0x10}, {.d = 0x1234}, {}, 0x001244, 0x001245, 5},
      {"dp at bank end", {0xA5, 0xFF}, {.d = 0xFF00}, {}, 0x00FFFF, 0x000000, 4},
      {"dp,X", {0xB5, 0xF0}, {.d = 0x0000, .x = 0x0020}, {}, 0x000110, 0x000111, 5},
      {"dp,X emulation DL=0 wraps in the page", {0xB5, 0xFF}, {.d = 0x0200, .x = 0x10, .e = true}, {}, 0x00020F, 0,
       4},
      {"dp,X emulation DL!=0 leaves the page", {0xB5, 0xFF}, {.d = 0x0201, .x = 0x10, .e = true}, {}, 0x000310, 0,
       5},
      {"dp,Y emulation DL=0 wraps in the page", {0xB6, 0xF8}, {.d = 0x0300, .y = 0x0A, .e = true}, {}, 0x000302, 0,
       4},
      {"(dp) emulation DL=0: pointer wraps in the page, data does not",
       {0xB2, 0xFF},
       {.d = 0x0100, .db = 0x12, .e = true},
       {{0x0001FF, 0xFF}, {0x000100, 0xFF}},
       0x12FFFF,
       0,
       5},
      {"(dp,X) emulation DL=0 pointer wraps in the page",
       {0xA1, 0xF0},
       {.x = 0x0F, .db = 0x7E, .e = true},
       {{0x0000FF, 0x34}, {0x000000, 0x12}},
       0x7E1234,
       0,
       6},
      {"(dp),Y emulation DL=0 pointer wraps, data crosses the bank",
       {0xB1, 0xFF},
       {.y = 0x02, .db = 0x12, .e = true},
       {{0x0000FF, 0xFF}, {0x000000, 0xFF}},
       0x130001,
       0,
       6},
      {"[dp] emulation DL=0 pointer does not wrap",
       {0xA7, 0xFE},
       {.e = true},
       {{0x0000FE, 0x00}, {0x0000FF, 0x30}, {0x000100, 0x7F}},
       0x7F3000,
       0,
       6},
      {"dp,Y (LDX)", {0xB6, 0x10}, {.d = 0x0200, .y = 0x0005}, {}, 0x000215, 0x000216, 5},
      {"(dp)", {0xB2, 0x10}, {.d = 0x0100, .db = 0x12}, {{0x000110, 0x78}, {0x000111, 0x56}}, 0x125678, 0x125679, 6},
      {"(dp) pointer at bank end", {0xB2, 0xFF}, {.d = 0xFF00, .db = 0x12}, {{0x00FFFF, 0x00}, {0x000000, 0x30}},
       0x123000, 0x123001, 6},
      {"(dp) data crossing bank", {0xB2, 0x10}, {.db = 0x12}, {{0x000010, 0xFF}, {0x000011, 0xFF}}, 0x12FFFF,
       0x130000, 6},
      {"(dp,X)", {0xA1, 0x10}, {.x = 0x0004, .db = 0x7E}, {{0x000014, 0x00}, {0x000015, 0x20}}, 0x7E2000, 0x7E2001,
       7},
      {"(dp),Y", {0xB1, 0x10}, {.y = 0x0020, .db = 0x12}, {{0x000010, 0xF0}, {0x000011, 0xFF}}, 0x130010, 0x130011,
       7},
      {"[dp]", {0xA7, 0x10}, {.d = 0x0300}, {{0x000310, 0x34}, {0x000311, 0x12}, {0x000312, 0x7E}}, 0x7E1234,
       0x7E1235, 7},
      {"[dp],Y", {0xB7, 0x10}, {.y = 0x0001}, {{0x000010, 0xFF}, {0x000011, 0xFF}, {0x000012, 0x7E}}, 0x7F0000,
       0x7F0001, 7},
      {"abs", {0xAD, 0x34, 0x12}, {.db = 0x7E}, {}, 0x7E1234, 0x7E1235, 5},
      {"abs crossing bank", {0xAD, 0xFF, 0xFF}, {.db = 0x12}, {}, 0x12FFFF, 0x130000, 5},
      {"abs,X", {0xBD, 0xFF, 0xFF}, {.x = 0x0001, .db = 0x12}, {}, 0x130000, 0x130001, 6},
      {"abs,Y", {0xB9, 0x00, 0x10}, {.y = 0x0234, .db = 0x7F}, {}, 0x7F1234, 0x7F1235, 6},
      {"long", {0xAF, 0x56, 0x34, 0x12}, {}, {}, 0x123456, 0x123457, 6},
      {"long,X wraps the address space", {0xBF, 0xFF, 0xFF, 0xFF}, {.x = 0x0002}, {}, 0x000001, 0x000002, 6},
      {"sr,S", {0xA3, 0x03}, {.s = 0x01F0}, {}, 0x0001F3, 0x0001F4, 5},
      {"(sr,S),Y", {0xB3, 0x03}, {.y = 0x0010, .s = 0x01F0, .db = 0x7E}, {{0x0001F3, 0x00}, {0x0001F4, 0x20}},
       0x7E2010, 0x7E2011, 8},
  };
  // The cases share one core, so whatever a case depends on is set again at the top of each round.
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    bus.mem.clear();
    cpu.pc = 0x8000;
    cpu.pb = c.regs.pb;
    cpu.d = c.regs.d;
    cpu.db = c.regs.db;
    cpu.s = c.regs.s;
    // Emulation mode forces both widths to 8 bits, so the request matches what the core will hold.
    // The index registers follow afterwards, since narrowing them clears their high bytes.
    set_mode(c.regs.e, c.regs.e || c.regs.m8, c.regs.e || c.regs.x8);
    cpu.x = c.regs.x;
    cpu.y = c.regs.y;
    code({});
    uint32_t at_pc = static_cast<uint32_t>(cpu.pb) << 16 | cpu.pc;
    // The case keeps its code in a vector, which code() does not accept, so the bytes are stored
    // one by one from PB:PC.
    for (size_t i = 0; i < c.code.size(); i++) bus.mem[at_pc + i] = c.code[i];
    for (const auto& p : c.pointers) bus.mem[p.first] = p.second;
    // 0xB6 is the one LDX opcode in the table. Its width follows the X flag and its result lands
    // in X; the other cases load A under the M flag.
    bool ldx = c.code[0] == 0xB6;
    bool wide = ldx ? !cpu.flag_x : !cpu.flag_m;
    // For the immediate case the data bytes are the operand itself and already sit in the code.
    if (c.lo != 0x008001) {
      bus.mem[c.lo] = 0xCD;
      // Only a 16-bit load may plant the high byte. In the 8-bit cases hi is 0, and writing there
      // would destroy pointer bytes: "(dp,X)" in emulation mode keeps the high half of its
      // pointer, 0x12, at 0x000000.
      if (wide) bus.mem[c.hi] = 0xAB;
    }
    // The comparison below covers all 16 bits of A, so an 8-bit load must start from a cleared
    // high half to end as 0x00CD.
    cpu.a = 0;
    int cycles = step();
    uint16_t got = ldx ? cpu.x : cpu.a;
    EXPECT_EQ(got, wide ? 0xABCD : 0x00CD);
    EXPECT_EQ(cycles, c.cycles);
    EXPECT_EQ(cpu.pc, 0x8000 + c.code.size());
  }
}

TEST_F(Interp, IndirectJumpsFollowTheirPointers) {
  // JMP (abs,X): pointer in the program bank.
  cpu.pb = 0x05;
  // The index is added before the pointer is read: 0x9000 + 2 in bank 0x05 is 0x059002.
  cpu.x = 2;
  code({0x7C, 0x00, 0x90});
  put(0x059002, {0x34, 0x12});
  step();
  EXPECT_EQ(cpu.pc, 0x1234);
  EXPECT_EQ(cpu.pb, 0x05);
  // JMP (abs): pointer in bank 0, wrapping at $FFFF; PB unchanged.
  cpu.pc = 0x8000;
  // PB is still 0x05, so the instruction sits in that bank while its pointer is split between
  // 0x00FFFF and 0x000000.
  code({0x6C, 0xFF, 0xFF});
  put(0x00FFFF, {0x78});
  put(0x000000, {0x56});
  step();
  EXPECT_EQ(cpu.pc, 0x5678);
  EXPECT_EQ(cpu.pb, 0x05);
  // JML [abs]: PC and PB from bank 0.
  cpu.pc = 0x8000;
  code({0xDC, 0x00, 0x20});
  put(0x002000, {0xCD, 0xAB, 0x7E});
  step();
  EXPECT_EQ(cpu.pc, 0xABCD);
  EXPECT_EQ(cpu.pb, 0x7E);
  // JSR (abs,X) pushes the address of its last byte between its two
  // operand fetches, then reads its pointer from the program bank.
  cpu.pb = 0x05;
  cpu.pc = 0x8000;
  cpu.s = 0x01FF;
  cpu.x = 4;
  code({0xFC, 0x00, 0xA0});
  put(0x05A004, {0x00, 0xC0});
  // Drops the accesses of the earlier jumps so that the log holds this one instruction.
  bus.log.clear();
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pc, 0xC000);
  // The opcode is at 0x8000, so the address pushed is 0x8002, high byte first. Both pushes come
  // before the read of the operand's last byte, 0xA0. With X = 4 the pointer is then read at
  // 0x05A004. An extra or repeated access fails the comparison too.
  const std::vector<Access> order = {{'r', 0x058000, 0xFC}, {'r', 0x058001, 0x00}, {'w', 0x0001FF, 0x80},
                                     {'w', 0x0001FE, 0x02}, {'r', 0x058002, 0xA0}, {'r', 0x05A004, 0x00},
                                     {'r', 0x05A005, 0xC0}};
  EXPECT_EQ(bus.log, order);
}

// One continuous run: each return must land where the next code() call places its bytes, so an
// error early on also upsets the later checks. The stacked return address is that of the call's
// last byte and the return adds one. The four-byte JSL at 0x8000 stacks 0x8003 and RTL resumes at
// 0x8004.
TEST_F(Interp, CallsAndReturns) {
  cpu.pb = 0x02;
  cpu.s = 0x01FF;
  code({0x22, 0x56, 0x34, 0x12});  // JSL $123456
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pb, 0x12);
  EXPECT_EQ(cpu.pc, 0x3456);
  EXPECT_EQ(at(0x0001FF), 0x02);
  EXPECT_EQ(at(0x0001FE), 0x80);
  EXPECT_EQ(at(0x0001FD), 0x03);
  code({0x6B});  // RTL
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu.pb, 0x02);
  EXPECT_EQ(cpu.pc, 0x8004);
  EXPECT_EQ(cpu.s, 0x01FF);
  // At 0x8004 this three-byte call stacks 0x8006, so RTS comes back to 0x8007.
  code({0x20, 0x00, 0x90});  // JSR $9000
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu.pc, 0x9000);
  code({0x60});  // RTS
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu.pc, 0x8007);
  // The displacement counts from the following instruction: 0x800A - 3 = 0x8007.
  code({0x82, 0xFD, 0xFF});  // BRL -3: to itself
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(cpu.pc, 0x8007);
  // Overwrites the BRL, as PC has not moved. The value pushed is 0x800A + 0x10 = 0x801A; S is back
  // at 0x01FF after the matched calls and returns.
  code({0x62, 0x10, 0x00});  // PER +$10
  step();
  EXPECT_EQ(at(0x0001FF), 0x80);
  EXPECT_EQ(at(0x0001FE), 0x1A);
}

// ---------------------------------------------------------------------------
// Cycle counts: the base table plus the penalties, per mode and width.

struct CycleCase {
  const char* name;
  std::vector<uint8_t> code;
  // The cases all run in native mode. Width, the low byte of D and the index values are what move
  // the count away from the base.
  bool m8, x8;
  uint16_t d, x, y;
  int cycles;
};

TEST_F(Interp, CycleCountsPerModeAndWidth) {
  // Three cases added up. "LDA abs,X cross": 0x20F0 + 0x20 is 0x2110, in another page, so 4 + 1 =
  // 5. "LDY abs,X x16": 4, one for the 16-bit index and one for the second data byte, 6. "ASL dp
  // m16 DL!=0": 5, two for the extra read and write, one for D's low byte, 8. Indexed stores start
  // from the higher base of 5 and take no page penalty, so "STA abs,X cross" stays at 5.
  const CycleCase cases[] = {
      {"LDA dp m8", {0xA5, 0x10}, true, true, 0, 0, 0, 3},
      {"LDA dp m16", {0xA5, 0x10}, false, true, 0, 0, 0, 4},
      {"LDA dp m8 DL!=0", {0xA5, 0x10}, true, true, 0x0001, 0, 0, 4},
      {"LDA dp m16 DL!=0", {0xA5, 0x10}, false, true, 0x0001, 0, 0, 5},
      {"LDA dp m8 DH only", {0xA5, 0x10}, true, true, 0x0100, 0, 0, 3},
      {"LDA abs,X no cross", {0xBD, 0x10, 0x20}, true, true, 0, 0x20, 0, 4},
      {"LDA abs,X cross", {0xBD, 0xF0, 0x20}, true, true, 0, 0x20, 0, 5},
      {"LDA abs,X x16", {0xBD, 0x10, 0x20}, true, false, 0, 0x20, 0, 5},
      {"LDA abs,X m16 x16", {0xBD, 0x10, 0x20}, false, false, 0, 0x20, 0, 6},
      {"LDA abs,Y cross", {0xB9, 0xF0, 0x20}, true, true, 0, 0, 0x20, 5},
      {"LDX abs,Y cross", {0xBE, 0xF0, 0x20}, true, true, 0, 0, 0x20, 5},
      {"LDY abs,X x16", {0xBC, 0x10, 0x20}, true, false, 0, 0x20, 0, 6},
      {"STA abs,X cross", {0x9D, 0xF0, 0x20}, true, true, 0, 0x20, 0, 5},
      {"STA abs,X m16", {0x9D, 0x10, 0x20}, false, false, 0, 0x20, 0, 6},
      {"STA abs,Y", {0x99, 0xF0, 0x20}, true, true, 0, 0, 0x20, 5},
      {"LDA (dp),Y", {0xB1, 0x10}, true, true, 0, 0, 0x01, 5},
      {"LDA (dp),Y cross", {0xB1, 0x10}, true, true, 0, 0, 0xFF, 6},
      {"LDA (dp),Y x16 DL!=0", {0xB1, 0x10}, true, false, 0x0002, 0, 0x01, 7},
      {"STA (dp),Y", {0x91, 0x10}, true, true, 0, 0, 0xFF, 6},
      {"STA (dp),Y m16", {0x91, 0x10}, false, true, 0, 0, 0xFF, 7},
      {"LDA (dp)", {0xB2, 0x10}, true, true, 0, 0, 0, 5},
      {"LDA (dp,X)", {0xA1, 0x10}, true, true, 0, 0, 0, 6},
      {"LDA [dp]", {0xA7, 0x10}, true, true, 0, 0, 0, 6},
      {"LDA [dp],Y m16 DL!=0", {0xB7, 0x10}, false, true, 0x0001, 0, 0, 8},
      {"LDA sr,S", {0xA3, 0x01}, true, true, 0, 0, 0, 4},
      {"LDA (sr,S),Y m16", {0xB3, 0x01}, false, true, 0, 0, 0, 8},
      {"LDA long,X", {0xBF, 0x00, 0x00, 0x7E}, true, true, 0, 0, 0, 5},
      {"LDA #imm m16", {0xA9, 0x00, 0x00}, false, true, 0, 0, 0, 3},
      {"LDY #imm x16", {0xA0, 0x00, 0x00}, true, false, 0, 0, 0, 3},
      {"CPX #imm x16", {0xE0, 0x00, 0x00}, true, false, 0, 0, 0, 3},
      {"BIT #imm m16", {0x89, 0x00, 0x00}, false, true, 0, 0, 0, 3},
      {"STZ dp m16", {0x64, 0x10}, false, true, 0, 0, 0, 4},
      {"STZ abs,X m16", {0x9E, 0x10, 0x20}, false, true, 0, 0, 0, 6},
      {"STX dp x16", {0x86, 0x10}, true, false, 0, 0, 0, 4},
      {"ASL dp", {0x06, 0x10}, true, true, 0, 0, 0, 5},
      {"ASL dp m16", {0x06, 0x10}, false, true, 0, 0, 0, 7},
      {"ASL dp m16 DL!=0", {0x06, 0x10}, false, true, 0x0080, 0, 0, 8},
      {"ASL abs,X", {0x1E, 0xF0, 0x20}, true, true, 0, 0x20, 0, 7},
      {"ASL abs,X m16", {0x1E, 0x10, 0x20}, false, true, 0, 0, 0, 9},
      {"INC abs m16", {0xEE, 0x10, 0x20}, false, true, 0, 0, 0, 8},
      {"TSB dp m16", {0x04, 0x10}, false, true, 0, 0, 0, 7},
      {"TRB abs", {0x1C, 0x10, 0x20}, true, true, 0, 0, 0, 6},
      {"ASL A m16", {0x0A}, false, true, 0, 0, 0, 2},
      {"INC A m16", {0x1A}, false, true, 0, 0, 0, 2},
      {"INX x16", {0xE8}, true, false, 0, 0, 0, 2},
      {"PHA m16", {0x48}, false, true, 0, 0, 0, 4},
      {"PLA m16", {0x68}, false, true, 0, 0, 0, 5},
      {"PHX x16", {0xDA}, true, false, 0, 0, 0, 4},
      {"PLY x16", {0x7A}, true, false, 0, 0, 0, 5},
      {"PHD", {0x0B}, true, true, 0, 0, 0, 4},
      {"PLD", {0x2B}, true, true, 0, 0, 0, 5},
      {"PHB", {0x8B}, true, true, 0, 0, 0, 3},
      {"PLB", {0xAB}, true, true, 0, 0, 0, 4},
      {"PEA", {0xF4, 0x00, 0x00}, true, true, 0, 0, 0, 5},
      {"PEI", {0xD4, 0x10}, true, true, 0, 0, 0, 6},
      {"PEI DL!=0", {0xD4, 0x10}, true, true, 0x0001, 0, 0, 7},
      {"PER", {0x62, 0x00, 0x00}, true, true, 0, 0, 0, 6},
      {"BNE taken", {0xD0, 0x02}, true, true, 0, 0, 0, 3},
      {"BEQ not taken", {0xF0, 0x02}, true, true, 0, 0, 0, 2},
      {"BRA", {0x80, 0x02}, true, true, 0, 0, 0, 3},
      {"BRL", {0x82, 0x00, 0x00}, true, true, 0, 0, 0, 4},
      {"JMP abs", {0x4C, 0x00, 0x90}, true, true, 0, 0, 0, 3},
      {"JML long", {0x5C, 0x00, 0x90, 0x00}, true, true, 0, 0, 0, 4},
      {"JMP (abs)", {0x6C, 0x00, 0x10}, true, true, 0, 0, 0, 5},
      {"JMP (abs,X)", {0x7C, 0x00, 0x10}, true, true, 0, 0, 0, 6},
      {"JML [abs]", {0xDC, 0x00, 0x10}, true, true, 0, 0, 0, 6},
      {"COP", {0x02, 0x00}, true, true, 0, 0, 0, 8},
      {"BRK native", {0x00, 0x00}, true, true, 0, 0, 0, 8},
      {"MVN", {0x54, 0x7E, 0x7F}, true, true, 0, 0, 0, 7},
      {"XBA", {0xEB}, true, true, 0, 0, 0, 3},
      {"REP", {0xC2, 0x00}, true, true, 0, 0, 0, 3},
      {"WDM", {0x42, 0x00}, true, true, 0, 0, 0, 2},
      {"WAI", {0xCB}, true, true, 0, 0, 0, 3},
      {"STP", {0xDB}, true, true, 0, 0, 0, 3},
      {"NOP", {0xEA}, true, true, 0, 0, 0, 2},
      {"XCE", {0xFB}, true, true, 0, 0, 0, 2},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    bus.mem.clear();
    cpu.pb = 0;
    cpu.pc = 0x8000;
    cpu.s = 0x01F0;
    // The WAI and STP cases leave these set, and the case after them would then see an idle step
    // instead of its own instruction.
    cpu.waiting = cpu.stopped = 0;
    set_mode(false, c.m8, c.x8);
    cpu.d = c.d;
    cpu.x = c.x;
    cpu.y = c.y;
    cpu.flag_z = 0;  // BNE taken, BEQ not taken
    put(0x008000, {});
    for (size_t i = 0; i < c.code.size(); i++) bus.mem[0x008000 + i] = c.code[i];
    // The pointer reads as 0x1080, so Y = 0x01 stays in the page at 0x1081 while Y = 0xFF reaches
    // 0x117F and crosses. The third byte serves as the bank for the long indirect modes.
    put(0x000010, {0x80, 0x10, 0x7E});  // a harmless pointer for the indirect modes
    EXPECT_EQ(step(), c.cycles);
  }
}

// Checks the tables directly, without running the core. They hold base values: BRK and COP are 7
// here although a native run takes 8, because the cycle for the fourth stacked byte is added on
// top.
TEST_F(Interp, CycleTableMatchesPublishedBaseCounts) {
  const std::pair<uint8_t, uint32_t> base[] = {
      {0x00, 7}, {0x02, 7}, {0x20, 6}, {0x22, 8}, {0xFC, 8}, {0x40, 6}, {0x44, 7}, {0x54, 7}, {0xCB, 3},
      {0xDB, 3}, {0xEB, 3}, {0x42, 2}, {0xEA, 2}, {0x82, 4}, {0x62, 6}, {0xD4, 6}, {0x9D, 5}, {0x99, 5},
      {0x91, 6}, {0x1E, 7}, {0xF4, 5}, {0x80, 3}, {0x6B, 6}, {0x13, 7}, {0x17, 6}, {0x0F, 5}, {0x2B, 5},
  };
  // The cast makes a failure print the opcode as a hexadecimal number; a uint8_t would be streamed
  // as a character.
  for (auto [op, cycles] : base) EXPECT_EQ(cyclesPerOpcode[op], cycles) << std::hex << int(op);
  // Immediate loads are listed with their 8-bit length of 2; a 16-bit operand takes one byte more
  // than the table says.
  const std::pair<uint8_t, uint8_t> lengths[] = {
      {0x00, 2}, {0x02, 2}, {0x42, 2}, {0x20, 3}, {0x22, 4}, {0x5C, 4}, {0xDC, 3}, {0xFC, 3}, {0x54, 3},
      {0x44, 3}, {0x82, 3}, {0x62, 3}, {0xF4, 3}, {0xD4, 2}, {0xA9, 2}, {0xA0, 2}, {0xEA, 1}, {0xBF, 4},
  };
  for (auto [op, len] : lengths) EXPECT_EQ(k_interp_op_len[op], len) << std::hex << int(op);
}

// ---------------------------------------------------------------------------
// Decimal arithmetic.

struct DecimalCase {
  // In the 8-bit cases only the low byte of a, operand and result is meaningful.
  bool adc, m16;
  uint16_t a, operand;
  // For subtraction a carry of 1 means no borrow: 0x21 - 0x12 with carry 0 takes one more away and
  // gives 0x08.
  uint8_t carry_in;
  uint16_t result;
  uint8_t carry, v;
};

// Each case runs one immediate ADC or SBC with the decimal flag set and compares the result and
// the C, V and Z flags.
TEST_F(Interp, DecimalAddAndSubtract) {
  // First case by digits: 8 + 6 + 1 = 15 leaves 5 and carries, 5 + 4 + 1 = 10 leaves 0 and
  // carries, so 0x05 with C set. V reflects the sum before its top digit is corrected: 0x50 + 0x50
  // gives 0xA0 there, a change of sign, so V is 1 although the final result is 0x00.
  const DecimalCase cases[] = {
      {true, false, 0x58, 0x46, 1, 0x05, 1, 1},   {true, false, 0x12, 0x34, 0, 0x46, 0, 0},
      {true, false, 0x99, 0x01, 0, 0x00, 1, 0},   {true, false, 0x50, 0x50, 0, 0x00, 1, 1},
      {true, false, 0x09, 0x01, 0, 0x10, 0, 0},   {false, false, 0x12, 0x21, 1, 0x91, 0, 0},
      {false, false, 0x46, 0x12, 1, 0x34, 1, 0},  {false, false, 0x40, 0x01, 1, 0x39, 1, 0},
      {false, false, 0x00, 0x01, 1, 0x99, 0, 0},  {false, false, 0x21, 0x12, 0, 0x08, 1, 0},
      {true, true, 0x1234, 0x4321, 0, 0x5555, 0, 0}, {true, true, 0x9999, 0x0001, 0, 0x0000, 1, 0},
      {true, true, 0x0999, 0x0001, 0, 0x1000, 0, 0}, {true, true, 0x5000, 0x5000, 1, 0x0001, 1, 1},
      {false, true, 0x1000, 0x0001, 1, 0x0999, 1, 0}, {false, true, 0x0000, 0x0001, 1, 0x9999, 0, 0},
      {false, true, 0x5432, 0x1234, 1, 0x4198, 1, 0},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.adc ? "ADC " : "SBC ") << std::hex << c.a << " " << c.operand);
    cpu.pc = 0x8000;
    set_mode(false, !c.m16, true);
    cpu.flag_d = 1;
    cpu.flag_c = c.carry_in;
    // The 0xAB in the high half of an 8-bit case must come through untouched, which the check on A
    // below confirms.
    cpu.a = c.m16 ? c.a : static_cast<uint16_t>(0xAB00 | c.a);
    uint8_t op = c.adc ? 0x69 : 0xE9;
    if (c.m16)
      code({op, static_cast<uint8_t>(c.operand), static_cast<uint8_t>(c.operand >> 8)});
    else
      code({op, static_cast<uint8_t>(c.operand)});
    step();
    EXPECT_EQ(cpu.a, c.m16 ? c.result : static_cast<uint16_t>(0xAB00 | c.result));
    EXPECT_EQ(cpu.flag_c, c.carry);
    EXPECT_EQ(cpu.flag_v, c.v);
    // Z follows the active width: 0x99 + 0x01 sets it even though the whole of A is then 0xAB00.
    EXPECT_EQ(cpu.flag_z, c.result == 0);
  }
}

TEST_F(Interp, BinaryArithmeticFlags) {
  cpu.flag_d = 0;
  cpu.flag_c = 0;
  cpu.a = 0x7F;
  code({0x69, 0x01});  // $7F + 1: overflow
  step();
  EXPECT_EQ(cpu.a & 0xFF, 0x80);
  EXPECT_EQ(cpu.flag_v, 1);
  EXPECT_EQ(cpu.flag_n, 1);
  EXPECT_EQ(cpu.flag_c, 0);
  // A carries over as 0x80 from the addition; setting C means no borrow goes in. As signed bytes
  // this is -128 - (-127) = -1, which fits, so V stays clear while the unsigned borrow clears C.
  cpu.flag_c = 1;
  code({0xE9, 0x81});  // $80 - $81: borrow
  step();
  EXPECT_EQ(cpu.a & 0xFF, 0xFF);
  EXPECT_EQ(cpu.flag_c, 0);
  EXPECT_EQ(cpu.flag_v, 0);
}

// ---------------------------------------------------------------------------
// Block moves.

TEST_F(Interp, MvnMovesOneBytePerStep) {
  set_mode(false, false, false);
  // A holds the byte count minus one, so 2 moves three bytes. It drops by one for each byte and
  // the move ends when it passes 0 and becomes 0xFFFF.
  cpu.a = 2;
  cpu.x = 0x1000;
  cpu.y = 0x2000;
  code({0x54, 0x7F, 0x7E});  // MVN dest $7F, src $7E
  put(0x7E1000, {0x11, 0x22, 0x33});
  // PC stays on the opcode until the last byte, so repeated steps run the same instruction again
  // at 7 cycles a time.
  for (int i = 0; i < 3; i++) EXPECT_EQ(step(), 7);
  EXPECT_EQ(at(0x7F2000), 0x11);
  EXPECT_EQ(at(0x7F2001), 0x22);
  EXPECT_EQ(at(0x7F2002), 0x33);
  EXPECT_EQ(cpu.a, 0xFFFF);
  EXPECT_EQ(cpu.x, 0x1003);
  EXPECT_EQ(cpu.y, 0x2003);
  EXPECT_EQ(cpu.pc, 0x8003);
  // The move leaves DB set to the destination bank, which later absolute accesses will use.
  EXPECT_EQ(cpu.db, 0x7F);
}

// Starts X at 0 so that the first decrement underflows. The second byte then has to come from
// 0x7F00FF, not 0x7FFFFF, which shows that the shortened index is really used for the next
// address.
TEST_F(Interp, MvpMovesDownwardAndClearsHighIndexBytesWithEightBitIndexes) {
  set_mode(false, true, true);
  cpu.a = 1;
  cpu.x = 0x0000;
  cpu.y = 0x0001;
  code({0x44, 0x7E, 0x7F});  // MVP dest $7E, src $7F
  put(0x7F0000, {0xAA});
  put(0x7F00FF, {0xBB});
  step();
  EXPECT_EQ(at(0x7E0001), 0xAA);
  EXPECT_EQ(cpu.x, 0x00FF);  // $FFFF with its high byte cleared
  EXPECT_EQ(cpu.y, 0x0000);
  // A went from 1 to 0, not yet 0xFFFF, so PC still points at the opcode. The count uses all 16
  // bits of A even with 8-bit M.
  EXPECT_EQ(cpu.pc, 0x8000);
  step();
  EXPECT_EQ(at(0x7E0000), 0xBB);
  EXPECT_EQ(cpu.a, 0xFFFF);
  EXPECT_EQ(cpu.pc, 0x8003);
}

// ---------------------------------------------------------------------------
// Interrupts.

TEST_F(Interp, IrqMaskedWhileWaitingResumesWithRequestPending) {
  code({0xCB, 0xEA});  // WAI; NOP
  step();
  EXPECT_EQ(cpu.waiting, 1);
  EXPECT_EQ(step(), 1);
  cpu.flag_i = 1;
  cpu.irq_pending = 1;
  EXPECT_EQ(step(), 2);  // the NOP ran
  EXPECT_EQ(cpu.waiting, 0);
  EXPECT_EQ(cpu.irq_pending, 1);
  EXPECT_EQ(cpu.pc, 0x8002);
}

// Native mode: PB, PC, P and the native vectors, 8 cycles; RTI pulls four
// bytes. Emulation mode: PC and P with the break bit clear, within page 1,
// and the emulation vectors, 7 cycles; RTI pulls three bytes.
TEST_F(Interp, InterruptEntryAndReturnInBothModes) {
  struct Case {
    bool emulation, nmi;
    uint16_t s;
    uint16_t vector, target;
    std::vector<uint32_t> pushed;  // addresses of PB (native), PCH, PCL, P
    uint16_t s_after;
    int cycles, rti_cycles;
  };
  // The NMI rows start S near the bottom of page 1 to separate the two stack rules: native pushes
  // run on from 0x0100 to 0x00FF, while emulation pushes wrap from 0x0100 to 0x01FF.
  const Case cases[] = {
      {false, false, 0x01FF, 0xFFEE, 0x9000, {0x01FF, 0x01FE, 0x01FD, 0x01FC}, 0x01FB, 8, 7},
      {false, true, 0x0100, 0xFFEA, 0x9100, {0x0100, 0x00FF, 0x00FE, 0x00FD}, 0x00FC, 8, 7},
      {true, false, 0x01FF, 0xFFFE, 0xA000, {0x01FF, 0x01FE, 0x01FD}, 0x01FC, 7, 6},
      {true, true, 0x0101, 0xFFFA, 0xA100, {0x0101, 0x0100, 0x01FF}, 0x01FE, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.emulation ? "emulation " : "native ") << (c.nmi ? "NMI" : "IRQ"));
    bus.mem.clear();
    cpu.pb = 0x03;
    cpu.pc = 0x4567;
    set_mode(c.emulation, true, true);
    cpu.s = c.s;
    cpu.flag_i = 0;
    cpu.flag_d = 1;
    cpu.flag_c = 1;
    put(0x00FFEE, {0x00, 0x90});
    put(0x00FFEA, {0x00, 0x91});
    put(0x00FFFE, {0x00, 0xA0});
    put(0x00FFFA, {0x00, 0xA1});
    (c.nmi ? cpu.nmi_pending : cpu.irq_pending) = 1;
    uint8_t p = interp816_getFlags(&cpu);
    EXPECT_EQ(step(), c.cycles);
    EXPECT_EQ(cpu.pc, c.target);
    EXPECT_EQ(cpu.pb, 0);
    EXPECT_EQ(cpu.irq_pending, 0);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.flag_i, 1);
    EXPECT_EQ(cpu.flag_d, 0);
    EXPECT_EQ(cpu.s, c.s_after);
    // Listed in push order: PCH, PCL, P. In emulation mode getFlags reports bit 4 as set, since X
    // is forced on, but a hardware interrupt stacks it as 0; that is how a handler tells it from
    // BRK.
    std::vector<uint8_t> want = {0x45, 0x67, static_cast<uint8_t>(c.emulation ? p & ~0x10 : p)};
    if (!c.emulation) want.insert(want.begin(), 0x03);
    for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(at(c.pushed[k]), want[k]) << "byte " << k;
    // RTI pulls the same bytes back.
    cpu.pc = 0xB000;
    // Entry cleared PB, so the RTI belongs in bank 0.
    put(0x00B000, {0x40});
    EXPECT_EQ(step(), c.rti_cycles);
    // The emulation entry does not stack PB, so RTI has nothing to restore and the bank stays 0
    // despite starting at 0x03.
    EXPECT_EQ(cpu.pb, c.emulation ? 0x00 : 0x03);
    EXPECT_EQ(cpu.pc, 0x4567);
    EXPECT_EQ(cpu.s, c.s);
    // D = 1 and I = 0 can only come from the pulled P, as the entry had changed both.
    EXPECT_EQ(cpu.flag_d, 1);
    EXPECT_EQ(cpu.flag_i, 0);
  }
}

// With both requests pending the NMI is taken first and the IRQ is kept. The handler's first
// instruction runs because the entry set I; once CLI has cleared it, the very next step enters the
// IRQ.
TEST_F(Interp, NmiBeforeIrq) {
  put(0x00FFEA, {0x00, 0x91});
  put(0x00FFEE, {0x00, 0x92});
  put(0x009100, {0xEA});
  put(0x009101, {0x58});  // CLI
  put(0x009102, {0xEA});
  cpu.flag_i = 0;
  cpu.nmi_pending = 1;
  cpu.irq_pending = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pc, 0x9100);
  EXPECT_EQ(cpu.irq_pending, 1);
  EXPECT_EQ(cpu.nmi_pending, 0);
  step();  // NOP: I is set by the NMI entry
  EXPECT_EQ(cpu.pc, 0x9101);
  step();  // CLI
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pc, 0x9200);
}

// A stopped core ignores even an NMI. The steps still report one cycle each and count as opcode
// runs, but not as instructions, so only one of the two totals moves.
TEST_F(Interp, StoppedCoreDoesNothing) {
  code({0xDB, 0xEA});
  step();
  EXPECT_EQ(cpu.stopped, 1);
  cpu.nmi_pending = 1;
  cpu.irq_pending = 1;
  // These totals cover the whole process, so the test looks at how much they change.
  uint64_t insns = interp816_insns_total();
  uint64_t runs = interp816_opcodes_run_total();
  for (int i = 0; i < 100; i++) EXPECT_EQ(step(), 1);
  EXPECT_EQ(cpu.pc, 0x8001);
  EXPECT_EQ(interp816_insns_total(), insns);
  EXPECT_EQ(interp816_opcodes_run_total(), runs + 100);
}

TEST_F(Interp, BrkAndCop) {
  put(0x00FFE6, {0x00, 0xB0});
  put(0x00FFFE, {0x00, 0xB1});
  put(0x00FFE4, {0x00, 0xB2});
  // Native BRK: four bytes, $FFE6, return address after the signature byte.
  cpu.pb = 0x04;
  // The second byte is the signature. It is skipped, so the address stacked is 0x8002.
  code({0x00, 0x77});
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pc, 0xB000);
  EXPECT_EQ(cpu.s, 0x01FB);
  EXPECT_EQ(at(0x0001FF), 0x04);
  EXPECT_EQ(at(0x0001FE), 0x80);
  EXPECT_EQ(at(0x0001FD), 0x02);
  // Emulation BRK: three bytes, P with bit 4 set, $FFFE.
  cpu.pb = 0;
  cpu.pc = 0x8000;
  cpu.s = 0x01FF;
  set_mode(true, true, true);
  code({0x00, 0x77});
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu.pc, 0xB100);
  EXPECT_EQ(cpu.s, 0x01FC);
  EXPECT_EQ(at(0x0001FF), 0x80);
  EXPECT_EQ(at(0x0001FE), 0x02);
  // In emulation mode BRK shares vector 0xFFFE with IRQ, and this bit in the stacked P is what
  // distinguishes them.
  EXPECT_EQ(at(0x0001FD) & 0x10, 0x10);
  // COP in emulation mode: PC and P, vector $FFF4.
  put(0x00FFF4, {0x00, 0xB3});
  cpu.pc = 0x8000;
  // Three pushes from here use 0x0101, 0x0100 and then 0x01FF, covering the wrap within page 1.
  cpu.s = 0x0101;
  code({0x02, 0x01});
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu.pc, 0xB300);
  EXPECT_EQ(cpu.s, 0x01FE);
  EXPECT_EQ(at(0x000101), 0x80);
  EXPECT_EQ(at(0x000100), 0x02);
  EXPECT_EQ(at(0x0001FF) & 0x30, 0x30);
  // COP in native mode: four bytes and $FFE4.
  set_mode(false, true, true);
  cpu.pb = 0x06;
  cpu.pc = 0x8000;
  // Set after the switch to native mode, where S may lie outside page 1.
  cpu.s = 0x1FFF;
  code({0x02, 0x01});
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu.pc, 0xB200);
  EXPECT_EQ(cpu.pb, 0x00);
  EXPECT_EQ(cpu.s, 0x1FFB);
  EXPECT_EQ(at(0x001FFF), 0x06);
}

// The limit of eight is counted per process, so this holds only while no earlier test in the same
// process runs BRK with reporting on. Ten BRKs are run to show that the last two stay silent.
TEST_F(Interp, BrkReportsTheFirstEightInTheProcess) {
  put(0x00FFE6, {0x00, 0x80});
  cpu.brk_report_enabled = 1;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; i++) {
    cpu.pc = 0x8000;
    code({0x00, 0x00});
    step();
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t count = 0;
  for (size_t pos = err.find("[brk] architectural BRK at $00:8000"); pos != std::string::npos;
       pos = err.find("[brk]", pos + 1))
    count++;
  EXPECT_EQ(count, 8u);
  interp816_set_brk_hook_enabled(&cpu, 0);
  EXPECT_EQ(cpu.brk_report_enabled, 0);
  // The test passes only if this call returns with no core given.
  interp816_set_brk_hook_enabled(nullptr, 1);
}

// ---------------------------------------------------------------------------
// Emulation-mode stack and mode switches.

// In emulation mode the 6502's own stack instructions keep S in page 1 at
// every byte; the 65816's own (PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL,
// JSR (abs,X)) step S over 16 bits and put it back in page 1 at the end.
TEST_F(Interp, EmulationStackAtTheEdgeOfPageOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint16_t s;
    std::vector<std::pair<uint32_t, uint8_t>> stack;  // bytes there before
    // The expected accesses in order, with values, so a wrap in the wrong place shows even when
    // the final S is right.
    std::vector<Access> stack_traffic;               // accesses in bank 0 page 0-2
    uint16_t s_after;
  };
  // PHA and PEA both start at 0x0100. PHA wraps S to 0x01FF at once. PEA writes 0x0100 and then
  // 0x00FF, leaving the page for its second byte; S reaches 0x00FE and only then becomes 0x01FE.
  // Pulls mirror this: PLA from 0x01FF reads 0x0100, PLB reads 0x0200.
  const Case cases[] = {
      {"PHA", {0x48}, 0x0100, {}, {{'w', 0x0100, 0x42}}, 0x01FF},
      {"PLA", {0x68}, 0x01FF, {{0x0100, 0x99}}, {{'r', 0x0100, 0x99}}, 0x0100},
      {"JSR", {0x20, 0x00, 0x90}, 0x0100, {}, {{'w', 0x0100, 0x80}, {'w', 0x01FF, 0x02}}, 0x01FE},
      {"RTS", {0x60}, 0x01FF, {{0x0100, 0x10}, {0x0101, 0x90}}, {{'r', 0x0100, 0x10}, {'r', 0x0101, 0x90}}, 0x0101},
      {"PEA", {0xF4, 0x34, 0x12}, 0x0100, {}, {{'w', 0x0100, 0x12}, {'w', 0x00FF, 0x34}}, 0x01FE},
      {"PER", {0x62, 0x00, 0x00}, 0x0100, {}, {{'w', 0x0100, 0x80}, {'w', 0x00FF, 0x03}}, 0x01FE},
      {"PHD", {0x0B}, 0x0100, {}, {{'w', 0x0100, 0xAB}, {'w', 0x00FF, 0x00}}, 0x01FE},
      {"PLD", {0x2B}, 0x01FF, {{0x0200, 0x34}, {0x0201, 0x12}}, {{'r', 0x0200, 0x34}, {'r', 0x0201, 0x12}}, 0x0101},
      {"PLB", {0xAB}, 0x01FF, {{0x0200, 0x7E}}, {{'r', 0x0200, 0x7E}}, 0x0100},
      {"JSL", {0x22, 0x00, 0x90, 0x00}, 0x0100, {},
       {{'w', 0x0100, 0x00}, {'w', 0x00FF, 0x80}, {'w', 0x00FE, 0x03}}, 0x01FD},
      {"RTL", {0x6B}, 0x01FE, {{0x01FF, 0x10}, {0x0200, 0x90}, {0x0201, 0x00}},
       {{'r', 0x01FF, 0x10}, {'r', 0x0200, 0x90}, {'r', 0x0201, 0x00}}, 0x0101},
      {"JSR (abs,X)", {0xFC, 0x00, 0x90}, 0x0100, {}, {{'w', 0x0100, 0x80}, {'w', 0x00FF, 0x02}}, 0x01FE},
      {"PEI", {0xD4, 0x10}, 0x0100, {}, {{'w', 0x0100, 0x00}, {'w', 0x00FF, 0x00}}, 0x01FE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.mem.clear();
    cpu.pb = 0;
    cpu.pc = 0x8000;
    set_mode(true, true, true);
    cpu.s = c.s;
    cpu.a = 0x42;
    cpu.x = 0;
    // Puts the direct page at 0xAB00, so that PEI reads its operand at 0xAB10, outside the pages
    // treated as stack. That memory is empty, hence the two zeros pushed. It is also the value PHD
    // stores.
    cpu.d = 0xAB00;
    for (size_t i = 0; i < c.code.size(); i++) bus.mem[0x008000 + i] = c.code[i];
    for (const auto& [addr, value] : c.stack) bus.mem[addr] = value;
    bus.log.clear();
    step();
    std::vector<Access> traffic;
    // Code fetches from 0x8000 up, the pointer reads at 0x9000 and the direct page reads lie above
    // this limit, which leaves just the stack accesses.
    for (const Access& a : bus.log)
      if (a.addr < 0x0300) traffic.push_back(a);
    EXPECT_EQ(traffic, c.stack_traffic);
    EXPECT_EQ(cpu.s, c.s_after);
  }
}

// Only the low byte of the source reaches S in emulation mode: 0x1234 gives 0x0134. X still holds
// 0x56 for the native TXS at the end.
TEST_F(Interp, EmulationTcsAndTxsKeepSInPageOne) {
  set_mode(true, true, true);
  cpu.a = 0x1234;
  code({0x1B});  // TCS
  step();
  EXPECT_EQ(cpu.s, 0x0134);
  cpu.x = 0x56;
  code({0x9A});  // TXS
  step();
  EXPECT_EQ(cpu.s, 0x0156);
  // Native mode: all 16 bits; with 8-bit indexes TXS gives S = $00xx.
  set_mode(false, true, true);
  cpu.a = 0x1234;
  code({0x1B});
  step();
  EXPECT_EQ(cpu.s, 0x1234);
  code({0x9A});
  step();
  EXPECT_EQ(cpu.s, 0x0056);
}

// In emulation mode a taken branch that lands in another page takes one
// more cycle; in native mode it does not.
TEST_F(Interp, EmulationBranchIntoAnotherPageCostsACycle) {
  struct Case {
    bool emulation;
    uint16_t pc;
    std::vector<uint8_t> code;
    int cycles;
  };
  // The page is judged from the target. BRA at 0x80F0 with 0x20 goes to 0x80F2 + 0x20 = 0x8112,
  // another page, so 3 + 1 = 4; with 0x02 it goes to 0x80F4 and stays at 3. BNE at 0x8000 with
  // 0xF0, which is -16, goes back to 0x7FF2 and pays the extra cycle as well.
  const Case cases[] = {
      {true, 0x80F0, {0x80, 0x20}, 4},  {true, 0x80F0, {0x80, 0x02}, 3},  {false, 0x80F0, {0x80, 0x20}, 3},
      {true, 0x8000, {0xD0, 0xF0}, 4},  {true, 0x8010, {0xD0, 0xF0}, 3},  {false, 0x8000, {0xD0, 0xF0}, 3},
      {true, 0x8000, {0xF0, 0xF0}, 2},  {true, 0x80FD, {0x82, 0x10, 0x00}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc << " " << int(c.code[0]) << " e=" << c.emulation);
    bus.mem.clear();
    set_mode(c.emulation, true, true);
    cpu.pc = c.pc;
    // With Z clear, 0xD0 is taken and 0xF0 is not; the untaken branch costs 2 whatever its target.
    cpu.flag_z = 0;
    code({});
    for (size_t i = 0; i < c.code.size(); i++) bus.mem[c.pc + i] = c.code[i];
    EXPECT_EQ(step(), c.cycles);
  }
}

// The byte goes to the current S and S is lowered afterwards, so 0x0000 is written before S
// becomes 0xFFFF.
TEST_F(Interp, NativeStackWrapsAtBankZeroEnd) {
  cpu.s = 0x0000;
  cpu.a = 0x55;
  code({0x48});
  step();
  EXPECT_EQ(at(0x000000), 0x55);
  EXPECT_EQ(cpu.s, 0xFFFF);
}

// Runs through the switches in sequence on one core, each step starting from the registers and PC
// the last one left.
TEST_F(Interp, ModeSwitches) {
  // Native 16-bit with high index bytes, then XCE into emulation.
  set_mode(false, false, false);
  cpu.x = 0x1234;
  cpu.y = 0x5678;
  cpu.s = 0x0345;
  cpu.a = 0xBEEF;
  cpu.flag_c = 1;
  // XCE swaps C and E, so C = 1 enters emulation and C receives the old E, 0. Entering cuts the
  // index registers to their low bytes and moves S from 0x0345 to 0x0145.
  code({0xFB});
  step();
  EXPECT_EQ(cpu.flag_e, 1);
  EXPECT_EQ(cpu.flag_c, 0);
  EXPECT_EQ(cpu.flag_m, 1);
  EXPECT_EQ(cpu.flag_x, 1);
  EXPECT_EQ(cpu.x, 0x34);
  EXPECT_EQ(cpu.y, 0x78);
  EXPECT_EQ(cpu.s, 0x0145);
  EXPECT_EQ(cpu.a, 0xBEEF);  // A's high half is untouched
  // REP in emulation mode cannot clear M or X.
  code({0xC2, 0x30});
  step();
  EXPECT_EQ(cpu.flag_m, 1);
  EXPECT_EQ(cpu.flag_x, 1);
  // Back to native: M and X stay set until REP.
  cpu.flag_c = 0;
  code({0xFB});
  step();
  EXPECT_EQ(cpu.flag_e, 0);
  EXPECT_EQ(cpu.flag_c, 1);
  EXPECT_EQ(cpu.flag_m, 1);
  EXPECT_EQ(cpu.flag_x, 1);
  code({0xC2, 0x30});
  step();
  EXPECT_EQ(cpu.flag_m, 0);
  EXPECT_EQ(cpu.flag_x, 0);
  cpu.x = 0xABCD;
  code({0xE2, 0x10});  // SEP #$10 clears the index high bytes
  step();
  EXPECT_EQ(cpu.x, 0x00CD);
  // setFlags in emulation mode.
  cpu.flag_e = 1;
  // An S outside page 1 is planted by hand to show that setting the flags alone brings it back,
  // from 0x0A22 to 0x0122.
  cpu.s = 0x0A22;
  interp816_setFlags(&cpu, 0x00);
  EXPECT_EQ(cpu.flag_m, 1);
  EXPECT_EQ(cpu.flag_x, 1);
  EXPECT_EQ(cpu.s, 0x0122);
  // PLP applies the same rules.
  set_mode(false, false, false);
  cpu.x = 0x1234;
  cpu.s = 0x01F0;
  // PLP raises S before reading, so with S at 0x01F0 the new P comes from 0x01F1. Its 0x10 sets X
  // and clears M.
  put(0x0001F1, {0x10});
  code({0x28});
  step();
  EXPECT_EQ(cpu.flag_x, 1);
  EXPECT_EQ(cpu.x, 0x34);
}

// PC comes from the vector at 0x00FFFC. The flag value 0x34 is M (0x20), X (0x10) and I (0x04).
// Reset releases a stopped core but keeps the BRK report setting.
TEST_F(Interp, ResetState) {
  put(0x00FFFC, {0x34, 0x92});
  cpu.brk_report_enabled = 1;
  cpu.stopped = 1;
  interp816_reset(&cpu);
  EXPECT_EQ(cpu.pc, 0x9234);
  EXPECT_EQ(cpu.s, 0x0100);
  EXPECT_EQ(cpu.flag_e, 1);
  EXPECT_EQ(interp816_getFlags(&cpu), 0x34);
  EXPECT_EQ(cpu.stopped, 0);
  EXPECT_EQ(cpu.brk_report_enabled, 1);
}

// The core treats the operand 0xC2AE specially: the push happens as usual and Y is set to 0 as
// well. The neighbouring value 0xC2AF shows that the match is exact. 16-bit index registers are
// needed for Y to hold 0x1234.
TEST_F(Interp, PeaSpecialOperandClearsY) {
  set_mode(false, true, false);
  cpu.y = 0x1234;
  code({0xF4, 0xAE, 0xC2});
  step();
  EXPECT_EQ(cpu.y, 0);
  EXPECT_EQ(at(0x0001FF), 0xC2);
  EXPECT_EQ(at(0x0001FE), 0xAE);
  cpu.y = 0x1234;
  code({0xF4, 0xAF, 0xC2});
  step();
  EXPECT_EQ(cpu.y, 0x1234);
}

TEST_F(Interp, TransfersAndExchange) {
  set_mode(false, true, true);
  cpu.a = 0x12F0;
  code({0xEB});  // XBA
  step();
  EXPECT_EQ(cpu.a, 0xF012);
  // N and Z come from the new low byte, 0x12, not from the whole of A, whose top bit is now set.
  EXPECT_EQ(cpu.flag_n, 0);
  EXPECT_EQ(cpu.flag_z, 0);
  cpu.s = 0x01AB;
  code({0xBA});  // TSX with 8-bit index
  step();
  EXPECT_EQ(cpu.x, 0xAB);
  // Copies all of S even though M is 8-bit, so the high half of A changes from 0xF0 to 0x01.
  code({0x3B});  // TSC always 16-bit
  step();
  EXPECT_EQ(cpu.a, 0x01AB);
  cpu.x = 0x80;
  code({0x8A});  // TXA with 8-bit A keeps the high half
  step();
  EXPECT_EQ(cpu.a, 0x0180);
  EXPECT_EQ(cpu.flag_n, 1);
}

// ---------------------------------------------------------------------------
// Word callbacks and byte order.

TEST_F(Interp, WordCallbacksServeSixteenBitAccesses) {
  // The fixture leaves these null; installing them sends 16-bit data accesses to the word counters
  // instead of the byte log.
  cpu.read_word = bus_read_word;
  cpu.write_word = bus_write_word;
  set_mode(false, false, true);
  put(0x7E1000, {0x34, 0x12});
  cpu.db = 0x7E;
  code({0xAD, 0x00, 0x10});  // LDA $1000
  step();
  EXPECT_EQ(cpu.a, 0x1234);
  EXPECT_EQ(bus.word_reads, 1);
  code({0x8D, 0x00, 0x20});  // STA $2000
  step();
  code({0xEE, 0x00, 0x10});  // INC $1000
  step();
  // One entry for the STA and one for the INC. A plain store asks for low byte first, a
  // read-modify-write for high byte first.
  ASSERT_EQ(bus.word_writes_high_first.size(), 2u);
  EXPECT_FALSE(bus.word_writes_high_first[0]);
  EXPECT_TRUE(bus.word_writes_high_first[1]);
  EXPECT_EQ(at(0x7E1000), 0x35);
  // BIT immediate fetches its operand byte by byte.
  int reads = bus.word_reads;
  code({0x89, 0x00, 0x80});
  step();
  EXPECT_EQ(bus.word_reads, reads);
}

// The same byte order seen through the byte callbacks. 0x00FF + 1 = 0x0100 changes both halves, so
// the two writes cannot be mistaken for each other.
TEST_F(Interp, SixteenBitReadModifyWriteWritesHighByteFirst) {
  set_mode(false, false, true);
  cpu.db = 0x7E;
  put(0x7E1000, {0xFF, 0x00});
  code({0xEE, 0x00, 0x10});
  bus.log.clear();
  step();
  std::vector<Access> writes;
  for (const Access& a : bus.log)
    if (a.kind == 'w') writes.push_back(a);
  ASSERT_EQ(writes.size(), 2u);
  // The parentheses keep the preprocessor from splitting the braced initializer at its commas into
  // extra macro arguments.
  EXPECT_EQ(writes[0], (Access{'w', 0x7E1001, 0x01}));
  EXPECT_EQ(writes[1], (Access{'w', 0x7E1000, 0x00}));
  // A 16-bit store writes low first.
  cpu.a = 0xA1B2;
  code({0x8D, 0x00, 0x20});
  bus.log.clear();
  step();
  writes.clear();
  for (const Access& a : bus.log)
    if (a.kind == 'w') writes.push_back(a);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Access{'w', 0x7E2000, 0xB2}));
  EXPECT_EQ(writes[1], (Access{'w', 0x7E2001, 0xA1}));
}

// ---------------------------------------------------------------------------
// Snapshot block.

TEST_F(Interp, SnapshotBlockRoundTrips) {
  // Distinct register values make a swapped or shifted field visible in the byte table below.
  cpu.a = 0x1234;
  cpu.x = 0x56;
  cpu.y = 0x78;
  cpu.s = 0x01AB;
  cpu.pc = 0xCDEF;
  cpu.d = 0x4321;
  cpu.pb = 0x7E;
  cpu.db = 0x80;
  cpu.flag_c = 1;
  cpu.flag_v = 1;
  cpu.waiting = 1;
  cpu.flag_n = 1;
  // Larger than the block, so the stream position shows how much was really written.
  uint8_t buf[64] = {};
  StateStream save = StateStreamMemorySave(buf, sizeof(buf));
  interp816_saveload(&cpu, &save);
  ASSERT_FALSE(RtlStateStreamFailed(&save));
  EXPECT_EQ(save.mem.position, kInterp816SnapshotSize);
  // The byte layout: A, X, Y, S, PC and D as 16-bit values with the low byte first, then PB and DB
  // at offsets 12 and 13, then one byte per flag from offset 14. Reordering the saved members
  // fails here.
  const uint8_t expected[kInterp816SnapshotSize] = {0x34, 0x12, 0x56, 0x00, 0x78, 0x00, 0xAB, 0x01, 0xEF, 0xCD,
                                                    0x21, 0x43, 0x7E, 0x80, 1,    0,    1,    1,    0,    0,
                                                    1,    1,    0,    0,    0,    1,    0,    0};
  for (size_t i = 0; i < kInterp816SnapshotSize; i++) EXPECT_EQ(buf[i], expected[i]) << "offset " << i;

  Interp816 other{};
  other.user_data = &bus;
  other.read_byte = bus_read;
  other.write_byte = bus_write;
  // An arbitrary mark outside the block; loading must leave it and the callbacks as they are.
  other.cycles_used = 9;
  StateStream load = StateStreamMemoryLoad(buf, kInterp816SnapshotSize);
  interp816_saveload(&other, &load);
  ASSERT_FALSE(RtlStateStreamFailed(&load));
  // Compares raw struct bytes from member a onwards, so it relies on the saved members lying
  // together from there in the order of the block.
  EXPECT_EQ(std::memcmp(&other.a, &cpu.a, kInterp816SnapshotSize), 0);
  EXPECT_EQ(other.user_data, &bus);
  EXPECT_EQ(other.cycles_used, 9);
  // The restored core resumes waiting.
  EXPECT_EQ(interp816_runOpcode(&other), 1);
}

// Starts from a valid block and spoils one byte at a time. Each load must fail the stream and must
// not apply any of the block, not even the fields that were still good.
TEST_F(Interp, CorruptSnapshotBlockLeavesTheCoreUnchanged) {
  uint8_t buf[kInterp816SnapshotSize] = {};
  // The block carries 0x1111 while each target is set to another value, so a partly applied load
  // would show up in A.
  cpu.a = 0x1111;
  StateStream save = StateStreamMemorySave(buf, sizeof(buf));
  interp816_saveload(&cpu, &save);
  struct Corruption {
    size_t offset;
    uint8_t value;
  };
  const Corruption bad[] = {
      {14, 2},    // a flag byte that is not 0 or 1
      {26, 0xFF}, // the stopped byte
      {3, 0x12},  // X high byte with 8-bit index registers
  };
  for (const Corruption& c : bad) {
    uint8_t copy[kInterp816SnapshotSize];
    std::memcpy(copy, buf, sizeof(copy));
    copy[c.offset] = c.value;
    Interp816 target = cpu;
    target.a = 0x2222;
    StateStream load = StateStreamMemoryLoad(copy, sizeof(copy));
    interp816_saveload(&target, &load);
    EXPECT_TRUE(RtlStateStreamFailed(&load)) << "offset " << c.offset;
    EXPECT_EQ(target.a, 0x2222) << "offset " << c.offset;
  }
  // A short block fails the stream and changes nothing.
  Interp816 target = cpu;
  target.a = 0x3333;
  // Ten bytes would be enough for A and several other registers, yet none of them may be taken
  // over.
  StateStream load = StateStreamMemoryLoad(buf, 10);
  interp816_saveload(&target, &load);
  EXPECT_TRUE(RtlStateStreamFailed(&load));
  EXPECT_EQ(target.a, 0x3333);
}

// The core returned by interp816_init is released with interp816_free. It is zeroed but not reset:
// flag_e and flag_m are 0 here, whereas a reset sets them. BRK reporting starts on, unlike in the
// fixture.
TEST_F(Interp, InitAndFree) {
  Interp816* c = interp816_init(&bus, bus_read, bus_write);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->user_data, &bus);
  EXPECT_EQ(c->read_word, nullptr);
  EXPECT_EQ(c->write_word, nullptr);
  EXPECT_EQ(c->brk_report_enabled, 1);
  // ORing the values gives 0 only if each of them is 0.
  EXPECT_EQ(c->a | c->x | c->y | c->s | c->pc | c->flag_e | c->flag_m, 0);
  interp816_free(c);
}

// ---------------------------------------------------------------------------
// Counters, the PC sampler and the opcode histogram.

TEST_F(Interp, PageCountersCountInstructionsAndCycles) {
  cpu.pb = 0x7E;
  cpu.pc = 0x1234;
  code({0xEA});
  // A page number is the bank and the high byte of PC: 0x7E1234 belongs to page 0x7E12. The
  // earlier counts are saved because they cover the whole process.
  uint64_t insns = interp816_page_insns(0x7E12);
  uint64_t cycles = interp816_page_cycles(0x7E12);
  uint64_t total = interp816_insns_total();
  uint64_t total_cycles = interp816_cycles_total();
  step();
  EXPECT_EQ(interp816_page_insns(0x7E12), insns + 1);
  EXPECT_EQ(interp816_page_cycles(0x7E12), cycles + 2);
  EXPECT_EQ(interp816_insns_total(), total + 1);
  EXPECT_EQ(interp816_cycles_total(), total_cycles + 2);
  // Valid pages end at 0xFFFF, 256 banks of 256 pages; the first index past them reads as 0.
  EXPECT_EQ(interp816_page_insns(0x10000), 0u);
  EXPECT_EQ(interp816_page_cycles(0x10000), 0u);
  EXPECT_EQ(interp816_page_count(), 65536u);
  // Holds the address of the instruction that just ran, not of the next one.
  EXPECT_EQ(g_interp816_cur_pc, 0x7E1234u);
}

// Sampling state belongs to the process, so a fresh one is needed to begin at zero samples.
TEST_F(Interp, PcSamplerTakesEveryEighthStepAndDumps) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_PHASE_MS", "", 1);
    testing::internal::CaptureStderr();
    interp816_perf_dump();
    std::string empty = testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty, "[phase] top interp PCs (sampled 0):\n");
    cpu.pb = 0x01;
    cpu.pc = 0x8000;
    // The displacement 0xFE is -2, and 0x8002 - 2 = 0x8000. Every sample thus falls on one
    // address, and 80 steps at one sample in eight give the 10 expected below, 100% of them at
    // 0x018000.
    code({0x80, 0xFE});  // BRA to itself
    for (int i = 0; i < 80; i++) step();
    testing::internal::CaptureStderr();
    interp816_perf_dump();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[phase] top interp PCs (sampled 10):"), std::string::npos) << out;
    EXPECT_NE(out.find("  $018000  10 (100.0%)"), std::string::npos) << out;
  });
}

TEST_F(Interp, OpcodeHistogramTimesEverySixtyFourthInstruction) {
  ardenfall_test::in_fresh_process([&] {
    setenv("ZOVOROROVU_INTERP_OPCODE_HIST", "yes", 1);
    code({0x80, 0xFE});
    // 128 steps with one sample in 64 give exactly two, both for opcode 0x80. The measured time
    // varies from run to run, so only the start of each output line is checked.
    for (int i = 0; i < 128; i++) step();
    testing::internal::CaptureStderr();
    interp816_opcode_hist_dump();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[opcode_hist] samples=2 "), std::string::npos) << out;
    EXPECT_NE(out.find("  op=80 cnt=2 "), std::string::npos) << out;
    // The first dump also clears the samples, so a second one with no steps between reports zero.
    testing::internal::CaptureStderr();
    interp816_opcode_hist_dump();
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[opcode_hist] samples=0 totalhost_ns=0\n");
  });
}

TEST_F(Interp, OpcodeHistogramOffForZeroOrEmpty) {
  ardenfall_test::in_fresh_process([&] {
    for (const char* value : {"0", ""}) {
      // Each case runs in its own process, so only the first value is read;
      // both are "off", so a dump after steps stays empty either way.
      setenv("ZOVOROROVU_INTERP_OPCODE_HIST", value, 1);
      code({0x80, 0xFE});
      // More than 64 steps, so a histogram that was on would have at least one sample to show.
      for (int i = 0; i < 70; i++) step();
      testing::internal::CaptureStderr();
      interp816_opcode_hist_dump();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "[opcode_hist] samples=0 totalhost_ns=0\n");
    }
  });
}

TEST(Interp816Clock, MonotonicNanoseconds) {
  int64_t a = zovororovu_host_now_ns();
  int64_t b = zovororovu_host_now_ns();
  EXPECT_GT(a, 0);
  // Two calls close together may return the same reading, so equality is allowed.
  EXPECT_GE(b, a);
}

}  // namespace
