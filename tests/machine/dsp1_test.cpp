// DSP-1 firmware interpreter: small uPD77C25 programs of ours, encoded word
// by word from the chip's instruction format into 8,192-byte images in both
// byte orders, run through the host port and the master-clock sync; the
// firmware search and its refusals; snapshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/dsp1.h"
#include "common/state_stream.h"
#include "tests/support/test_support.h"

using ardenfall_test::TempDir;

namespace {

// --- A tiny assembler for the uPD77C25 ---------------------------------------

enum Src : uint32_t { sTRB, sA, sB, sTR, sDP, sRP, sRO, sSGN, sDR, sDRNF, sSR, sSIM, sSIL, sK, sL, sMEM };
// The order of the names is the encoding: a name's position is its 4-bit code, here bits 0 to 3 of
// both the OP and the LD word. Moving or inserting one silently changes the machine words the
// tests assemble.
enum Dst : uint32_t { dNON, dA, dB, dTR, dDP, dRP, dDR, dSR, dSOL, dSOM, dK, dKLR, dKLM, dL, dTRB, dMEM };
enum Alu : uint32_t { aNOP, aOR, aAND, aXOR, aSUB, aADD, aSBB, aADC, aDEC, aINC, aCMP, aSHR1, aSHL1, aSHL2, aSHL4, aXCHG };
enum Psel : uint32_t { pRAM, pIDB, pM, pN };
// Nine-bit branch codes, which jp() places from bit 13 up. Unlike the enumerations above they are
// not consecutive, so they are written out one by one.
enum Cond : uint32_t {
  cJMPSO = 0x000, cJMP = 0x100, cCALL = 0x140,
  cJNCA = 0x080, cJCA = 0x082, cJNCB = 0x084, cJCB = 0x086, cJNZA = 0x088, cJZA = 0x08A, cJNZB = 0x08C,
  cJZB = 0x08E, cJNOVA0 = 0x090, cJOVA0 = 0x092, cJNOVA1 = 0x098, cJOVA1 = 0x09A, cJNSA0 = 0x0A0, cJSA0 = 0x0A2,
  cJNSA1 = 0x0A8, cJSA1 = 0x0AA, cJDPL0 = 0x0B0, cJDPLN0 = 0x0B1, cJDPLF = 0x0B2, cJDPLNF = 0x0B3,
  cJNRQM = 0x0BC, cJRQM = 0x0BE,
};

// The defaults encode to zero, an instruction that moves TRB to nowhere and leaves the ALU idle,
// so a test names just the fields it cares about. asl picks the accumulator the ALU works on: 0
// for A, 1 for B.
struct OpFields {
  uint32_t psel = pRAM, alu = aNOP, asl = 0, dpl = 0, dphm = 0, rpdcr = 0, src = sTRB, dst = dNON;
};

// Fields are shifted into place without masks, so a value too wide for its field would spill into
// the next one. A += B, that is pIDB (1), aADD (5) and sB (2), gives 1 << 20 | 5 << 16 | 2 << 4 =
// $150020.
uint32_t encode_op(uint32_t kind, const OpFields& f) {
  return kind << 22 | f.psel << 20 | f.alu << 16 | f.asl << 15 | f.dpl << 13 | f.dphm << 9 | f.rpdcr << 8 |
         f.src << 4 | f.dst;
}
uint32_t op(const OpFields& f) { return encode_op(0, f); }
// Same fields as an OP, but the chip also pops the return address, so one RT can do ALU work and
// return.
uint32_t rt(const OpFields& f) { return encode_op(1, f); }
uint32_t mov(uint32_t src, uint32_t dst) { return op({.src = src, .dst = dst}); }
// The target is an absolute word address and starts at bit 2. A jump to address 12 is $800000 |
// $100 << 13 | 12 << 2 = $A00030.
uint32_t jp(uint32_t cond, uint32_t target) { return 2u << 22 | cond << 13 | target << 2; }
// The 16-bit value sits above two unused bits and the destination code: ld($0400, dSR) is $C00000
// | $10000 | 7 = $C10007.
uint32_t ld(uint16_t value, uint32_t dst) { return 3u << 22 | uint32_t(value) << 6 | dst; }

// The DSP-1's own first word: JRQM 0, which falls through while RQM is clear.
constexpr uint32_t kFirstWord = 0x97C000;

// Lays out the image as the loader expects it: 2,048 program words of three bytes, then 1,024 data
// words of two. Whatever the caller leaves out stays zero. Lengths are not checked, so a longer
// program would run into the data area.
std::vector<uint8_t> image_bytes(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data, bool big) {
  std::vector<uint8_t> out(kDsp1FirmwareBytes);
  for (size_t i = 0; i < program.size(); ++i) {
    uint32_t w = program[i];
    uint8_t* p = &out[i * 3];
    if (big) {
      p[0] = uint8_t(w >> 16), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w);
    } else {
      p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16);
    }
  }
  for (size_t i = 0; i < data.size(); ++i) {
    // 6,144 is 2,048 program words times 3 bytes, the start of the data ROM.
    uint8_t* p = &out[6144 + i * 2];
    if (big) {
      p[0] = uint8_t(data[i] >> 8), p[1] = uint8_t(data[i]);
    } else {
      p[0] = uint8_t(data[i]), p[1] = uint8_t(data[i] >> 8);
    }
  }
  return out;
}

// A DSP-1 running one of our programs, driven instruction by instruction.
struct Chip {
  TempDir dir;
  Dsp1* d = dsp1_create_with_implementation(false);
  // Running total since power-on. dsp1_sync() takes an absolute clock, not a step, so run() needs
  // the sum.
  uint64_t executed = 0;

  ~Chip() { dsp1_destroy(d); }
  // The program is taken by value because the first word is put in front of it. The caller's first
  // instruction therefore sits at address 1, jump targets count from there, and run() counts need
  // one extra for address 0. False means the file could not be written or the loader refused it.
  bool load(std::vector<uint32_t> program, const std::vector<uint16_t>& data = {}, bool big = false) {
    program.insert(program.begin(), kFirstWord);
    std::string path = dir.file(big ? "be.rom" : "le.rom");
    std::vector<uint8_t> bytes = image_bytes(program, data, big);
    if (!ardenfall_test::write_file(path, bytes.data(), bytes.size())) return false;
    testing::internal::CaptureStderr();
    bool ok = dsp1_load_firmware_file(d, path.c_str());
    testing::internal::GetCapturedStderr();
    return ok;
  }
  // Master clock at which exactly n instructions have run since power-on.
  static uint64_t master_for(uint64_t n) {
    // Rounds up, because rounding down would stop one instruction short. 1,000 instructions take
    // 2,825.96 master clocks: at 2,825 the last one is still owed, at 2,826 it has run.
    return (n * kDsp1MasterClocksPerSecond + kDsp1CyclesPerSecond - 1) / kDsp1CyclesPerSecond;
  }
  // Runs n more instructions, not up to instruction n.
  void run(uint64_t n) {
    executed += n;
    dsp1_sync(d, master_for(executed));
  }
  // Goes through the host port like a game's poll, so it adds to the count that dsp1_host_reads()
  // returns.
  uint8_t status() { return dsp1_read(d, 1); }
};

// --- Host port ------------------------------------------------------------------

// Program: 8-bit mode, take a command byte into A, switch to 16-bit mode,
// take a word into B, answer A + B through DR, wait, halt.
std::vector<uint32_t> adder() {
  // Reading DR through sDR raises RQM and asks the host for the next transfer; reading through
  // sDRNF takes the value without asking again. Each JRQM names its own address and so spins until
  // the host has completed the transfer.
  return {
      ld(0x0400, dSR),                      // 1: DRC = 1, 8-bit transfers
      mov(sDR, dNON),                       // 2: request a byte (RQM = 1)
      jp(cJRQM, 3),                         // 3: wait for the host
      mov(sDRNF, dA),                       // 4: A = command byte
      ld(0x0000, dSR),                      // 5: 16-bit transfers
      mov(sDR, dNON),                       // 6: request a word
      jp(cJRQM, 7),                         // 7
      mov(sDRNF, dB),                       // 8: B = word
      op({.psel = pIDB, .alu = aADD, .src = sB}),  // 9: A += B
      mov(sA, dDR),                         // 10: result, RQM = 1
      jp(cJRQM, 11),                        // 11: wait until read
      jp(cJMP, 12),                         // 12: halt
  };
}

TEST(Dsp1Port, CommandByteThenWordThenResult) {
  Chip c;
  ASSERT_TRUE(c.load(adder()));
  // Addresses 0 to 2: the first word falls through, SR is set, and the dummy read of DR raises
  // RQM.
  c.run(3);
  EXPECT_EQ(c.status(), 0x84);  // RQM, DRC (8-bit)
  dsp1_write(c.d, 0, 0x12);
  EXPECT_EQ(dsp1_command_count(c.d, 0x12), 1u);
  EXPECT_EQ(c.status() & 0x80, 0);
  // Addresses 3 to 6: the wait loop falls through now that RQM is clear, A takes the byte, and the
  // 16-bit request goes out.
  c.run(4);
  EXPECT_EQ(c.status(), 0x80);  // 16-bit, word wanted
  dsp1_write(c.d, 0, 0x34);
  EXPECT_EQ(c.status(), 0x90);  // DRS: the high byte is due
  dsp1_write(c.d, 0, 0x12);
  EXPECT_EQ(c.status(), 0x00);
  EXPECT_EQ(dsp1_command_count(c.d, 0x34), 0u);  // 16-bit bytes are no commands
  // Addresses 7 to 10, ending with the move to DR that raises RQM for the answer.
  c.run(4);
  EXPECT_EQ(c.status(), 0x80);
  EXPECT_EQ(dsp1_read(c.d, 0), 0x46);  // $12 + $1234
  EXPECT_EQ(c.status(), 0x90);
  EXPECT_EQ(dsp1_read(c.d, 0), 0x12);
  EXPECT_EQ(c.status(), 0x00);
  EXPECT_EQ(dsp1_host_writes(c.d), 3u);
  // Eight looks at the status and the two data bytes: both registers count as host reads.
  EXPECT_EQ(dsp1_host_reads(c.d), 8u + 2u);
}

// With DRC set a single byte is the whole transfer, so the first read already drops RQM. In 16-bit
// mode it would stay up until the second byte.
TEST(Dsp1Port, EightBitReadClearsRqmAtOnce) {
  Chip c;
  ASSERT_TRUE(c.load({ld(0x0400, dSR), ld(0x00AB, dDR), jp(cJMP, 3)}));
  c.run(3);
  EXPECT_EQ(c.status(), 0x84);
  EXPECT_EQ(dsp1_read(c.d, 0), 0xAB);
  EXPECT_EQ(c.status(), 0x04);
  dsp1_write(c.d, 1, 0xFF);  // the status register takes no writes
  EXPECT_EQ(dsp1_host_writes(c.d), 0u);
}

// --- Instructions ---------------------------------------------------------------

struct AluCase {
  const char* what;
  uint32_t alu;
  // A before the operation, and the operand, which reaches the ALU from TR over the internal bus.
  uint16_t a, p;
  bool carry_b;  // B's carry before the operation (SBB, ADC take it)
  uint16_t result;
  // Expected flags of accumulator A, each 0 or 1.
  uint8_t ov0, ov1, z, c, s0, s1;
};

TEST(Dsp1Alu, ResultsAndFlags) {
  // DEC, INC and CMP get $5555 as an operand to show that they ignore it. SBB and ADC use up B's
  // carry: 5 - 1 - 1 = 3 and 1 + 1 + 1 = 3.
  const AluCase cases[] = {
      {"OR", aOR, 0xF000, 0x000F, false, 0xF00F, 0, 0, 0, 0, 1, 1},
      {"AND", aAND, 0xF0F0, 0x0FF0, false, 0x00F0, 0, 0, 0, 0, 0, 0},
      {"XOR to zero", aXOR, 0x1234, 0x1234, false, 0x0000, 0, 0, 1, 0, 0, 0},
      {"SUB borrow", aSUB, 0x0000, 0x0001, false, 0xFFFF, 0, 0, 0, 1, 1, 1},
      {"SUB overflow", aSUB, 0x8000, 0x0001, false, 0x7FFF, 1, 1, 0, 0, 0, 0},
      {"ADD carry", aADD, 0xFFFF, 0x0001, false, 0x0000, 0, 0, 1, 1, 0, 0},
      {"ADD overflow", aADD, 0x7FFF, 0x0001, false, 0x8000, 1, 1, 0, 0, 1, 1},
      {"SBB other carry", aSBB, 0x0005, 0x0001, true, 0x0003, 0, 0, 0, 0, 0, 0},
      {"ADC other carry", aADC, 0x0001, 0x0001, true, 0x0003, 0, 0, 0, 0, 0, 0},
      {"DEC", aDEC, 0x0000, 0x5555, false, 0xFFFF, 0, 0, 0, 1, 1, 1},
      {"INC", aINC, 0xFFFF, 0x5555, false, 0x0000, 0, 0, 1, 1, 0, 0},
      {"CMP complements", aCMP, 0x00FF, 0x5555, false, 0xFF00, 0, 0, 0, 0, 1, 1},
      {"SHR1 keeps the sign", aSHR1, 0x8001, 0, false, 0xC000, 0, 0, 0, 1, 1, 1},
      {"SHL1", aSHL1, 0x8001, 0, false, 0x0002, 0, 0, 0, 1, 0, 0},
      {"SHL2 fills ones", aSHL2, 0x0001, 0, false, 0x0007, 0, 0, 0, 0, 0, 0},
      {"SHL4 fills ones", aSHL4, 0x0001, 0, false, 0x001F, 0, 0, 0, 0, 0, 0},
      {"XCHG", aXCHG, 0x1234, 0, false, 0x3412, 0, 0, 0, 0, 0, 0},
  };
  for (const AluCase& k : cases) {
    SCOPED_TRACE(k.what);
    Chip c;
    std::vector<uint32_t> prog;
    // The carry has to be made in B, since an operation on A takes the carry of the other
    // accumulator.
    if (k.carry_b) {  // B = $FFFF + 1 leaves B's carry set
      prog.push_back(ld(0xFFFF, dB));
      prog.push_back(ld(0x0001, dTR));
      prog.push_back(op({.psel = pIDB, .alu = aADD, .asl = 1, .src = sTR}));
    }
    prog.push_back(ld(k.a, dA));
    prog.push_back(ld(k.p, dTR));
    prog.push_back(op({.psel = pIDB, .alu = k.alu, .src = sTR}));
    // Halts by jumping to itself. Entry i of the vector lies at address i + 1, and the size is
    // read before the push: after three instructions the jump goes to address 4 and names 4.
    prog.push_back(jp(cJMP, uint32_t(prog.size() + 1)));
    ASSERT_TRUE(c.load(prog));
    // One more than the program's length, for the first word at address 0.
    c.run(prog.size() + 1);
    EXPECT_EQ(c.d->regs.a, k.result);
    const uint8_t* f = c.d->flagsA;
    EXPECT_EQ(f[kDsp1Ov0], k.ov0);
    EXPECT_EQ(f[kDsp1Ov1], k.ov1);
    EXPECT_EQ(f[kDsp1Z], k.z);
    EXPECT_EQ(f[kDsp1C], k.c);
    EXPECT_EQ(f[kDsp1S0], k.s0);
    EXPECT_EQ(f[kDsp1S1], k.s1);
  }
}

// A second overflow the other way cancels the first: OV1 clears and S1
// follows the result again; SGN saturates by S1.
TEST(Dsp1Alu, OverflowCountAndSaturation) {
  Chip c;
  ASSERT_TRUE(c.load({
      ld(0x7FFF, dA), ld(0x0001, dTR), op({.psel = pIDB, .alu = aADD, .src = sTR}),  // $8000, OV1 = 1
      mov(sSGN, dB),                                                                  // S1 = 1: $7FFF
      ld(0x8000, dTR), op({.psel = pIDB, .alu = aADD, .src = sTR}),                   // $0000, OV1 = 0
      mov(sSGN, dTRB), jp(cJMP, 8),
  }));
  // Addresses 0 to 4, up to the first read of SGN.
  c.run(5);
  EXPECT_EQ(c.d->flagsA[kDsp1Ov1], 1);
  EXPECT_EQ(c.d->regs.b, 0x7FFF);
  // $8000 + $8000 leaves $0000 and overflows the opposite way. SGN still gives a limit, $8000,
  // although the sum itself is 0: it looks at S1 alone and not at whether an overflow is pending.
  c.run(4);
  EXPECT_EQ(c.d->regs.a, 0x0000);
  EXPECT_EQ(c.d->flagsA[kDsp1Ov1], 0);
  EXPECT_EQ(c.d->flagsA[kDsp1S1], 0);
  EXPECT_EQ(c.d->regs.trb, 0x8000);
}

TEST(Dsp1Alu, ProductsOfKAndL) {
  struct Case {
    int16_t k, l;
  } cases[] = {{0x4000, 0x4000}, {-0x8000, -0x8000}, {0x7FFF, -0x0001}, {0x1234, 0x5678}, {-0x1234, 0x0003}};
  for (const Case& k : cases) {
    Chip c;
    ASSERT_TRUE(c.load({ld(uint16_t(k.k), dK), ld(uint16_t(k.l), dL), jp(cJMP, 3)}));
    // Address 0 and the two loads. The product is there as soon as K and L are; no multiply
    // instruction is needed.
    c.run(3);
    int64_t p = int64_t(k.k) * k.l;
    // M is the product without its 15 low bits: $4000 * $4000 = $10000000 gives $2000. -$8000 *
    // -$8000 = $40000000 gives $8000, which wraps to the most negative value.
    EXPECT_EQ(c.d->regs.m, int16_t(p >> 15)) << k.k << "*" << k.l;
    // N holds the 15 low bits moved up by one, with bit 0 clear. $7FFF * -1 is -$7FFF, doubled
    // -$FFFE, and its low 16 bits are $0002. The shift is done unsigned because the product may be
    // negative.
    EXPECT_EQ(c.d->regs.n, int16_t(uint16_t(uint64_t(p) << 1))) << k.k << "*" << k.l;
  }
}

// KLR takes L from the data ROM at RP, KLM takes K from data RAM at DP|$40;
// the P input M then carries the product into the ALU.
TEST(Dsp1Alu, KlrKlmAndProductInput) {
  Chip c;
  std::vector<uint16_t> data(1024);
  // KLR reads this word through RP = 5. $4000 * $2000 = $8000000, and shifted down by 15 that is
  // the $1000 expected in A.
  data[5] = 0x2000;
  ASSERT_TRUE(c.load({ld(5, dRP), ld(0x4000, dKLR),                          // K = $4000, L = $2000
                      ld(0, dA), op({.psel = pM, .alu = aADD}),              // A = M = $1000
                      ld(0x43, dDP), ld(0x0300, dMEM), ld(0x03, dDP),        // RAM[$43] = $0300
                      ld(0x0100, dKLM),                                      // L = $0100, K = RAM[$43]
                      jp(cJMP, 9)},
                     data));
  c.run(11);
  EXPECT_EQ(c.d->regs.a, 0x1000);
  EXPECT_EQ(c.d->regs.l, 0x0100);
  EXPECT_EQ(c.d->regs.k, 0x0300);
  // $0300 * $0100 = $30000, doubled $60000, so the low 16 bits expected here are 0.
  EXPECT_EQ(c.d->regs.n, int16_t((0x0300 * 0x0100) << 1));
}

TEST(Dsp1Jumps, TakenOnFlagsAndDataPointer) {
  struct Case {
    const char* what;
    uint16_t a, p;
    uint32_t alu, cond;
    bool taken;
  } cases[] = {
      {"JZA on zero", 5, 5, aSUB, cJZA, true},    {"JNZA on zero", 5, 5, aSUB, cJNZA, false},
      {"JCA on borrow", 0, 1, aSUB, cJCA, true},  {"JNCA on borrow", 0, 1, aSUB, cJNCA, false},
      {"JSA0 negative", 0, 1, aSUB, cJSA0, true}, {"JNSA0 negative", 0, 1, aSUB, cJNSA0, false},
      {"JOVA0", 0x7FFF, 1, aADD, cJOVA0, true},   {"JNOVA0", 0x7FFF, 1, aADD, cJNOVA0, false},
      {"JOVA1", 0x7FFF, 1, aADD, cJOVA1, true},   {"JSA1", 0x7FFF, 1, aADD, cJSA1, true},
      {"JZB untouched", 5, 5, aSUB, cJZB, false}, {"JNZB untouched", 5, 5, aSUB, cJNZB, true},
  };
  // B is loaded but takes no part in the ALU operation, so the two B cases show that flags set for
  // A do not leak into B's.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chip c;
    // The condition at address 5 goes to 8 and leaves 2 in TRB, or falls through to 6 and leaves
    // 1. Both ways then halt, and both are eight instructions long, so one run count fits either.
    ASSERT_TRUE(c.load({ld(0x0001, dB), ld(k.a, dA), ld(k.p, dTR), op({.psel = pIDB, .alu = k.alu, .src = sTR}),
                        jp(k.cond, 8), ld(1, dTRB), jp(cJMP, 7), ld(2, dTRB), jp(cJMP, 9)}));
    c.run(8);
    EXPECT_EQ(c.d->regs.trb, k.taken ? 2 : 1);
  }
  // DPL tests and DP/RP updates of an OP: increment wraps within DPL, DPH is
  // exclusive-ored, RP counts down within 10 bits.
  Chip c;
  ASSERT_TRUE(c.load({ld(0x3F, dDP), jp(cJDPLF, 4), jp(cJMP, 3),  // 1-3: DPL = $F, taken
                      op({.dpl = 1}),                             // 4: DPL $F -> 0
                      jp(cJDPL0, 7), jp(cJMP, 6),                 // 5-6: taken
                      op({.dpl = 2, .dphm = 0x5, .rpdcr = 1}),    // 7: DPL 0 -> $F, DPH ^= 5, RP 0 -> $3FF
                      op({.dpl = 3}),                             // 8: DPL cleared
                      jp(cJMP, 9)}));
  // Addresses 0, 1, 2, 4 and 5. DP went from $3F to $30: the increment did not carry into DPH.
  c.run(5);
  EXPECT_EQ(c.d->regs.dp, 0x30);
  c.run(1);
  // DPL went from 0 down to $F without borrowing, and DPH is 3 ^ 5 = 6.
  EXPECT_EQ(c.d->regs.dp, 0x6F);
  EXPECT_EQ(c.d->regs.rp, 0x3FF);
  c.run(1);
  EXPECT_EQ(c.d->regs.dp, 0x60);
}

// CALL pushes onto a 16-entry stack that wraps; RT pops; JMPSO jumps to SO.
TEST(Dsp1Jumps, CallReturnStackWrapAndJumpToSo) {
  // 1-17: each calls the next; 18: returns, counting in A.
  std::vector<uint32_t> prog;
  // The call at address i pushes i + 1, so calls 1 to 16 fill entries 0 to 15 with 2 to 17, and
  // call 17 writes 18 over the 2 in entry 0.
  for (uint32_t i = 1; i <= 17; ++i) prog.push_back(jp(cCALL, i + 1));
  prog.push_back(rt({.alu = aINC}));
  Chip c;
  ASSERT_TRUE(c.load(prog));
  c.run(18);
  // Seventeen pushes on sixteen entries: the last overwrote the first.
  EXPECT_EQ(c.d->regs.sp, 1);
  EXPECT_EQ(c.d->regs.stack[0], 18);
  EXPECT_EQ(c.d->regs.stack[1], 3);
  EXPECT_EQ(c.d->regs.stack[15], 17);
  EXPECT_EQ(c.d->regs.pc, 18);
  // The RT at 18 pops 18, its own address, and so runs again. The second pop wraps the pointer
  // from 0 to 15 and finds 17. A counts the returns.
  c.run(1);
  EXPECT_EQ(c.d->regs.pc, 18);
  EXPECT_EQ(c.d->regs.sp, 0);
  EXPECT_EQ(c.d->regs.a, 1);
  c.run(1);
  EXPECT_EQ(c.d->regs.pc, 17);
  EXPECT_EQ(c.d->regs.sp, 15);
  EXPECT_EQ(c.d->regs.a, 2);

  Chip j;
  // Addresses 3 and 4 halt, so a jump that falls through or lands short cannot reach the load at
  // 5. Bit 11 of SO is set on purpose, to show that it is dropped.
  ASSERT_TRUE(j.load({ld(0x0805, dSOL), jp(cJMPSO, 0), jp(cJMP, 3), jp(cJMP, 4), ld(0x77, dTR), jp(cJMP, 6)}));
  j.run(5);
  EXPECT_EQ(j.d->regs.tr, 0x77);  // SO & $7FF = 5
}

TEST(Dsp1Registers, StatusWritesKeepRqmAndDrs) {
  Chip c;
  ASSERT_TRUE(c.load({ld(0x0000, dSR), mov(sDR, dNON), ld(0xFFFF, dSR), mov(sSR, dTR), jp(cJMP, 5)}));
  c.run(3);
  dsp1_write(c.d, 0, 0x11);  // 16-bit mode: DRS = 1, RQM still 1
  c.run(3);
  const Dsp1Regs& r = c.d->regs;
  EXPECT_EQ(r.rqm, 1);
  EXPECT_EQ(r.drs, 1);
  // Bits 2 to 6 read back as 0 even though the program wrote ones.
  EXPECT_EQ(r.tr, 0xFF83);  // every bit the program may set, RQM and DRS kept
  for (uint8_t v : {r.p0, r.p1, r.ei, r.sic, r.soc, r.drc, r.dma, r.usf0, r.usf1}) EXPECT_EQ(v, 1);
}

// --- Timing ---------------------------------------------------------------------------

TEST(Dsp1Timing, OneSecondIsExactlySevenPointSixMillionInstructionsInAnySplit) {
  // Master clocks in one second. The ratio to DSP cycles is not whole, so the count comes out
  // exact only if each sync carries its fraction on to the next.
  constexpr uint64_t kSecond = 21477272;
  uint64_t seed = 12345;
  for (uint64_t step : {kSecond, uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(977), uint64_t(65536),
                        uint64_t(1364 * 262), uint64_t(0)}) {
    Chip c;
    ASSERT_TRUE(c.load({jp(cJMP, 1)}));
    uint64_t m = 0;
    // Many small syncs of this size (0: random sizes), then the rest at once.
    for (int i = 0; i < 50000 && m < kSecond; ++i) {
      // A fixed seed and a simple generator make the random split the same on every run.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // m is an absolute clock and is capped at the end of the second. With a step of 1 the loop
      // stops after 50,000 clocks and the sync below covers the rest.
      m = std::min(kSecond, m + (step ? step : (seed >> 33) % 3000));
      dsp1_sync(c.d, m);
    }
    dsp1_sync(c.d, kSecond);
    EXPECT_EQ(dsp1_instructions_executed(c.d), 7600000u) << "step " << step;
    dsp1_sync(c.d, kSecond);  // the same clock again runs nothing
    EXPECT_EQ(dsp1_instructions_executed(c.d), 7600000u);
  }
}

TEST(Dsp1Timing, BackwardsSyncMovesOnlyTheReference) {
  Chip c;
  ASSERT_TRUE(c.load({jp(cJMP, 1)}));
  dsp1_sync(c.d, 1000000);
  uint64_t n = dsp1_instructions_executed(c.d);
  // The clock jumps back: nothing runs and nothing is taken back, but later syncs count from 10. A
  // full second is a whole number of instructions, so the fraction left by the first sync cannot
  // change the second count.
  dsp1_sync(c.d, 10);
  EXPECT_EQ(dsp1_instructions_executed(c.d), n);
  dsp1_sync(c.d, 10 + 21477272);
  EXPECT_EQ(dsp1_instructions_executed(c.d) - n, 7600000u);
}

// A reset keeps the machine's clock: the chip starts there and owes nothing.
TEST(Dsp1Timing, RestartAtTheMachineClockOwesNothing) {
  Chip c;
  ASSERT_TRUE(c.load({jp(cJMP, 1)}));
  dsp1_reset(c.d);
  // Measured from clock 0 instead, the sync below would owe some 233 seconds, about 1,770 million
  // instructions.
  dsp1_restart_clock(c.d, 5000000000ull);
  dsp1_sync(c.d, 5000000000ull + 2826);  // 2826 clocks: 1000 instructions
  EXPECT_EQ(dsp1_instructions_executed(c.d), 1000u);
}

// The fraction of a DSP cycle left over is exact for a step's few clocks and
// for spans too long for 64-bit products (remainders worked out by Python).
TEST(Dsp1Timing, LongSpansKeepTheExactFraction) {
  struct Row {
    uint64_t span;
    uint32_t remainder;
  };
  // 2,427,203,167,590 is the longest span whose product with 7,600,000, plus the largest possible
  // leftover, still fits in 64 bits; one clock more does not. The pair tests both sides of that
  // edge, and 2^62 goes far past it.
  for (Row row : {Row{2826, 328000}, Row{2427203167590ull, 6808688}, Row{2427203167591ull, 14408688},
                  Row{uint64_t(1) << 62, 1727472}}) {
    Dsp1* d = dsp1_create_with_implementation(false);  // no firmware: only the clock moves
    dsp1_restart_clock(d, 0);
    testing::internal::CaptureStderr();
    dsp1_sync(d, row.span);
    testing::internal::GetCapturedStderr();
    // The leftover is span * 7,600,000 modulo 21,477,272: for 2,826 clocks, 21,477,600,000 less
    // 1,000 * 21,477,272 is 328,000.
    EXPECT_EQ(d->clockRemainder, row.remainder) << "span " << row.span;
    dsp1_destroy(d);
  }
}

// --- Firmware -----------------------------------------------------------------------

// The build picks the implementation a cartridge's DSP-1 gets.
TEST(Dsp1Firmware, TheBuildChoosesTheImplementation) {
  Dsp1* d = dsp1_create();
  std::string impl = dsp1_build_implementation();
  EXPECT_TRUE(impl == "LLE" || impl == "HLE") << impl;
  EXPECT_EQ(dsp1_hle_active(d), impl == "HLE");
  testing::internal::CaptureStderr();
  // The result is ignored, since an interpreter build may find no firmware here. The line that
  // names the implementation is what counts.
  dsp1_load_firmware(d, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] implementation=" + impl + " (build-fixed)\n"), std::string::npos) << err;
  dsp1_destroy(d);
}

// Changes the working folder of the whole process for one scope. Declare it after the TempDir it
// enters, so that it leaves the folder before the TempDir is destroyed.
struct CwdGuard {
  std::string old;
  explicit CwdGuard(const std::string& to) {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  ~CwdGuard() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Sets a variable for one scope, or removes it when value is null, and then puts back what was
// there.
struct EnvGuard {
  std::string name, old;
  // Tells a variable that was unset from one that was set but empty, so the destructor restores
  // the right one.
  bool had;
  EnvGuard(const char* n, const char* value) : name(n) {
    const char* v = std::getenv(n);
    had = v != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had) old = v;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A failed ASSERT leaves just this helper: the test is marked as failed, but its body goes on.
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  ASSERT_TRUE(ardenfall_test::write_file(path, b.data(), b.size())) << path;
}

TEST(Dsp1Firmware, BothByteOrdersLoadTheSameProgram) {
  // The first word, $97C000, is stored as 00 C0 97 in one image and 97 C0 00 in the other.
  std::vector<uint32_t> prog = {kFirstWord, ld(0x1234, dA), jp(cCALL, 7), 0x000000};
  std::vector<uint16_t> data = {0xBEEF, 0x0102};
  TempDir dir;
  write_bytes(dir.file("le.rom"), image_bytes(prog, data, false));
  write_bytes(dir.file("be.rom"), image_bytes(prog, data, true));
  Dsp1* le = dsp1_create_with_implementation(false);
  Dsp1* be = dsp1_create_with_implementation(false);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dsp1_load_firmware_file(le, dir.file("le.rom").c_str()));
  ASSERT_TRUE(dsp1_load_firmware_file(be, dir.file("be.rom").c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(reversed firmware byte order)"), std::string::npos) << err;
  for (size_t i = 0; i < prog.size(); ++i) {
    EXPECT_EQ(le->programRom[i], prog[i]);
    EXPECT_EQ(be->programRom[i], prog[i]);
  }
  EXPECT_EQ(le->dataRom[0], 0xBEEF);
  EXPECT_EQ(be->dataRom[1], 0x0102);
  EXPECT_TRUE(dsp1_firmware_loaded(be));
  dsp1_destroy(le);
  dsp1_destroy(be);
}

TEST(Dsp1Firmware, WrongSizesAreReportedAndSkipped) {
  TempDir dir;
  write_bytes(dir.file("dsp1b.rom"), std::vector<uint8_t>(100));
  write_bytes(dir.file("dsp1.rom"), std::vector<uint8_t>(8193));
  write_bytes(dir.file("dsp1.bin"), image_bytes({kFirstWord}, {}, true));
  CwdGuard cwd(dir.path());
  // The variable names a file that does not exist, so the search has to move on to the working
  // folder.
  EnvGuard env("ZOVOROROVU_DSP1_ROM", dir.file("missing.rom").c_str());
  Dsp1* d = dsp1_create_with_implementation(false);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(dsp1_load_firmware(d, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] implementation=LLE (build-fixed)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] dsp1b.rom is 100 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] dsp1.rom is 8193 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] loaded dsp1.bin (reversed firmware byte order)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("missing.rom"), std::string::npos) << err;  // a path that does not open is silent
  dsp1_destroy(d);
}

TEST(Dsp1Firmware, SearchOrder) {
  TempDir dir;
  // mkdir makes one level at a time, so "program" must come before "program/firmware".
  for (const char* d : {"firmware", "game", "program", "program/firmware"})
    ASSERT_EQ(::mkdir(dir.file(d).c_str(), 0700), 0) << d;
  std::vector<uint8_t> img = image_bytes({kFirstWord}, {}, false);
  write_bytes(dir.file("env.rom"), img);
  write_bytes(dir.file("dsp1b.rom"), img);  // the working folder's: never used when a folder is known
  write_bytes(dir.file("game/dsp1.rom"), img);
  write_bytes(dir.file("program/firmware/dsp1.bin"), img);
  CwdGuard cwd(dir.path());
  const std::string rom = dir.path() + "/game/x.sfc", program = dir.path() + "/program";
  struct Step {
    const char* env;
    const char* remove;  // before the step
    std::string expect;
  } steps[] = {
      {"env.rom", nullptr, "loaded env.rom "},
      {"", nullptr, "loaded " + dir.path() + "/game/dsp1.rom "},
      {"", "game/dsp1.rom", "loaded " + program + "/firmware/dsp1.bin "},
  };
  // The steps build on each other: a file removed in one stays removed in the next. An empty
  // variable counts as no path, and the space that ends each expected text makes sure the file
  // name is complete.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expect);
    if (s.remove) {
      ASSERT_EQ(::unlink(dir.file(s.remove).c_str()), 0);
    }
    EnvGuard env("ZOVOROROVU_DSP1_ROM", s.env);
    Dsp1* d = dsp1_create_with_implementation(false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dsp1_load_firmware(d, rom.c_str(), program.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(s.expect), std::string::npos) << err;
    dsp1_destroy(d);
  }
  // Neither folder known: the working folder.
  Dsp1* d = dsp1_create_with_implementation(false);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(dsp1_load_firmware(d, nullptr, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("loaded dsp1b.rom "), std::string::npos) << err;
  dsp1_destroy(d);
}

TEST(Dsp1Firmware, WithoutFirmwareOneMessageNamingBothFoldersAndNothingRuns) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  EnvGuard env("ZOVOROROVU_DSP1_ROM", nullptr);
  // Static because the handler is a plain function pointer: its lambda can capture nothing and
  // reaches only static storage. It is cleared below in case the test is repeated in one process.
  static std::vector<std::string> notices;
  notices.clear();
  dsp1_set_notice_handler([](const char* text) { notices.push_back(text); });
  Dsp1* d = dsp1_create_with_implementation(false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dsp1_load_firmware(d, "/games/nowhere.sfc", "/opt/ardenfall/"));
  // Four syncs, at 1,000 to 1,000,000 clocks, to show that neither the message nor any instruction
  // follows later.
  for (uint64_t m = 1000; m <= 5000000; m *= 10) dsp1_sync(d, m);
  std::string err = testing::internal::GetCapturedStderr();
  dsp1_set_notice_handler(nullptr);
  // /games is the folder of the ROM path, and the program's folder is given without its closing
  // slash.
  const std::string message =
      "[dsp1] DSP-1 firmware not found: put dsp1b.rom (the chip's 8,192-byte program and data ROM) beside the ROM "
      "in /games or beside the program in /opt/ardenfall. The DSP-1 does not run without it.\n";
  size_t at = err.find(message);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("firmware", at + message.size()), std::string::npos) << "said once\n" << err;
  // "firmware" stands 13 characters into the message, after "[dsp1] DSP-1 ", so its first
  // appearance in the output must be that one.
  EXPECT_EQ(err.find("firmware"), err.find(message) + 13) << "and not before\n" << err;
  EXPECT_EQ(notices, std::vector<std::string>{"No DSP-1 firmware: put dsp1b.rom beside the ROM or the program"});
  EXPECT_EQ(dsp1_instructions_executed(d), 0u);
  EXPECT_EQ(dsp1_read(d, 1) & 0x80, 0);  // RQM clear for ever
  dsp1_destroy(d);
}

// --- Snapshots --------------------------------------------------------------------------

std::vector<uint8_t> save(Dsp1* d) {
  // A first pass without a buffer just measures: the position advances and gives the size for the
  // real pass below.
  StateStream m = StateStreamMemorySave(nullptr, 0);
  dsp1_saveload(d, &m);
  std::vector<uint8_t> out(m.mem.position);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  dsp1_saveload(d, &s);
  return out;
}

TEST(Dsp1Snapshot, SavesAndLoadsByteIdentically) {
  Chip c;
  ASSERT_TRUE(c.load(adder()));
  c.run(3);
  dsp1_write(c.d, 0, 0x12);
  // Stops in the middle of an exchange: the command byte is in A and the program spins at address
  // 7, waiting for its word.
  c.run(5);
  std::vector<uint8_t> a = save(c.d);
  // 716 bytes. Whoever changes the saved layout must change this sum and the offsets in the next
  // test.
  ASSERT_EQ(a.size(), 512u + 76 + 6 + 6 + 8 + 4 + 104);
  Chip other;
  ASSERT_TRUE(other.load(adder()));
  StateStream in = StateStreamMemoryLoad(a.data(), a.size());
  dsp1_saveload(other.d, &in);
  ASSERT_FALSE(in.mem.failed);
  EXPECT_EQ(save(other.d), a);
  // Both go on alike.
  dsp1_write(c.d, 0, 0x01);
  dsp1_write(other.d, 0, 0x01);
  dsp1_write(c.d, 0, 0x00);
  dsp1_write(other.d, 0, 0x00);
  for (Chip* k : {&c, &other}) k->run(4);
  // $12, restored from the snapshot, plus the $0001 just written.
  EXPECT_EQ(dsp1_read(c.d, 0), 0x13);
  EXPECT_EQ(dsp1_read(other.d, 0), 0x13);
}

TEST(Dsp1Snapshot, RefusesTruncatedAndOutOfRangeBlocks) {
  Chip c;
  ASSERT_TRUE(c.load(adder()));
  c.run(3);
  std::vector<uint8_t> good = save(c.d);
  // Where a field has two bytes, the high one is changed, to the first value out of range: $08
  // makes pc at least $0800, one past the last of 2,048 addresses, and $04 does the same to rp at
  // $0400. For the owed cycles the top byte of eight makes the number enormous.
  struct Case {
    const char* what;
    size_t offset;  // byte to change, or the length to keep
    uint8_t value;
    bool truncate;
  } cases[] = {
      {"truncated", good.size() - 1, 0, true},
      {"pc beyond 11 bits", 512 + 33, 0x08, false},
      {"rp beyond 10 bits", 512 + 35, 0x04, false},
      {"dp beyond 8 bits", 512 + 37, 0x01, false},
      {"sp beyond 4 bits", 512 + 38, 16, false},
      {"flag not 0 or 1", 512 + 72, 2, false},
      {"command phase", 512 + 76 + 12 + 8 + 4 + 62, 4, false},
      {"input bytes", 512 + 76 + 12 + 8 + 4 + 66, 15, false},
      {"owed cycles", 512 + 76 + 12 + 7, 0x7F, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> bad = good;
    if (k.truncate)
      bad.resize(k.offset);
    else
      bad[k.offset] = k.value;
    Chip fresh;
    ASSERT_TRUE(fresh.load(adder()));
    // This chip has not run yet, so its state differs from the saved one and a partly applied
    // block would show. A refused block must leave everything as it was, even when just its last
    // byte is missing.
    std::vector<uint8_t> before = save(fresh.d);
    StateStream in = StateStreamMemoryLoad(bad.data(), bad.size());
    dsp1_saveload(fresh.d, &in);
    EXPECT_TRUE(in.mem.failed);
    EXPECT_EQ(save(fresh.d), before);
  }
}

}  // namespace
