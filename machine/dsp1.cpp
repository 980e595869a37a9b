/*
 * Runs the DSP-1 firmware as an instruction interpreter paced by the master clock, or hands time
 * and host accesses to the command emulation when hleActive is set. dsp1_sync turns elapsed master
 * clocks into DSP cycles, and run executes one instruction per cycle on a local copy of the
 * registers that goes back to the record at the end. Host and program meet in the data register DR
 * with RQM as the handshake: the program raises it when it takes or supplies a word, and a
 * completed host transfer drops it. A reset, and so a firmware load too, puts the reference clock
 * at 0, so dsp1_restart_clock belongs between either of them and the next sync.
 */
#include "machine/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/state_stream.h"

namespace {

#if defined(ZOVOROROVU_DSP1_IMPL_HLE)
constexpr bool kBuildHle = true;
#else
constexpr bool kBuildHle = false;
#endif

// The loader compares the image's first three bytes with this word, read in both byte orders, to
// find out how the file is stored.
constexpr uint32_t kFirstProgramWord = 0x97C000;
// One second of DSP cycles. A snapshot whose balance lies further from zero, in either direction,
// is refused.
constexpr int64_t kMaxOwedCycles = int64_t(kDsp1CyclesPerSecond);

// -1 until the environment has been read, then 0 or 1, so the variable is looked up once per
// process.
int s_timing_trace = -1;

bool timing_trace() {
  if (s_timing_trace < 0) {
    const char* v = std::getenv("ZOVOROROVU_DSP1_TIMING_TRACE");
    s_timing_trace = v && v[0] == '1' ? 1 : 0;
  }
  return s_timing_trace != 0;
}

// --- Registers --------------------------------------------------------------

inline uint16_t read_sr(const Dsp1Regs& r) {
  // Bits 2-6 read as 0. The siAck and soAck flags are not part of this register; only the jump
  // conditions see them.
  return uint16_t(r.rqm << 15 | r.usf1 << 14 | r.usf0 << 13 | r.drs << 12 | r.dma << 11 | r.drc << 10 |
                  r.soc << 9 | r.sic << 8 | r.ei << 7 | r.p1 << 1 | r.p0);
}

// The program may set only these; RQM and DRS belong to the host port.
inline void write_sr(Dsp1Regs& r, uint16_t v) {
  r.p0 = v & 1;
  r.p1 = (v >> 1) & 1;
  r.ei = (v >> 7) & 1;
  r.sic = (v >> 8) & 1;
  r.soc = (v >> 9) & 1;
  r.drc = (v >> 10) & 1;
  r.dma = (v >> 11) & 1;
  r.usf0 = (v >> 13) & 1;
  r.usf1 = (v >> 14) & 1;
}

// Logs the instructions run between the host transfer that dropped RQM and the one that raised it
// again. The command byte makes the stage 1 and each input word adds one, so a command with two
// inputs reaches stage 3 when its last word is in. The interval that ends at stage inputs + 1 is
// therefore the computing time, and it gets a second line with the input words.
void note_rqm_rise(const Dsp1* d) {
  uint64_t cycles = d->instructionsExecuted - d->traceInstructionsAtTransfer;
  std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand, d->traceStage,
               static_cast<unsigned long long>(cycles));
  uint8_t inputs = 0;
  if (dsp1_hle_command_shape(d->traceCommand, &inputs, nullptr) && d->traceStage == inputs + 1u) {
    std::string line = "[dsp1-compute] command=";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x input=", d->traceCommand);
    line += buf;
    for (uint32_t i = 0; i < d->traceInputCount; ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%04x" : "%04x", d->traceInputs[i]);
      line += buf;
    }
    std::fprintf(stderr, "%s dsp_cycles=%llu\n", line.c_str(), static_cast<unsigned long long>(cycles));
  }
}

// The registers and flags in locals while a sync runs instructions, so the
// compiler keeps them out of memory; written back when the run ends.
struct Core {
  Dsp1* d;
  Dsp1Regs r;
  uint8_t fa[6], fb[6];
  const uint32_t* program;
  Dsp1Decoded* decoded;
  const uint16_t* rom;
  uint16_t* ram;
  uint64_t executed;

  uint16_t* stack;  // the record's own: indexed, so not worth a local copy

  explicit Core(Dsp1* dsp)
      : d(dsp), r(dsp->regs), program(dsp->programRom), decoded(dsp->decoded), rom(dsp->dataRom), ram(dsp->dataRam),
        stack(dsp->regs.stack) {
    std::memcpy(fa, dsp->flagsA, 6);
    std::memcpy(fb, dsp->flagsB, 6);
    executed = dsp->instructionsExecuted;
  }
  // Calls push straight into the record's stack, so the copy inside r is out of date by now. It
  // has to be refreshed first, or assigning r would undo every push of this run.
  void store() {
    std::memcpy(r.stack, stack, sizeof r.stack);
    d->regs = r;
    std::memcpy(d->flagsA, fa, 6);
    std::memcpy(d->flagsB, fb, 6);
    d->instructionsExecuted = executed;
  }
};

// Returns early when RQM is already up, so the trace sees rising edges only.
inline void set_rqm(Core& c) {
  if (c.r.rqm) return;
  c.r.rqm = 1;
  if (timing_trace()) {
    // The running count lives in the Core until store(), and the trace reads it from the record.
    c.d->instructionsExecuted = c.executed;
    note_rqm_rise(c.d);
  }
}

// Value a source code puts on the internal bus. Codes 8 and 9 both read DR, but only 8 raises RQM
// and so lets the host go on with the next transfer.
inline uint16_t read_src(Core& c, uint32_t src) {
  Dsp1Regs& r = c.r;
  switch (src) {
    case 0x0: return r.trb;
    case 0x1: return r.a;
    case 0x2: return r.b;
    case 0x3: return r.tr;
    case 0x4: return r.dp;
    case 0x5: return r.rp;
    case 0x6: return c.rom[r.rp & 0x3FF];
    // The saturation value for accumulator A, chosen by S1. After 0x7FFF + 1 = 0x8000 S1 is 1,
    // which selects 0x7FFF, the limit the sum went past.
    case 0x7: return c.fa[kDsp1S1] ? 0x7FFF : 0x8000;
    case 0x8:
      set_rqm(c);
      return r.dr;
    case 0x9: return r.dr;
    case 0xA: return read_sr(r);
    case 0xB:
    case 0xC: return r.si;
    case 0xD: return uint16_t(r.k);
    case 0xE: return uint16_t(r.l);
    default: return c.ram[r.dp & 0xFF];
  }
}

// M and N follow K and L; they change only when one of those does.
inline void update_product(Dsp1Regs& r) {
  // K and L act as signed fractions with 15 fraction bits: 0x4000 x 0x4000 (0.5 x 0.5) gives M =
  // 0x2000 (0.25). N holds the low 15 product bits moved up by one, so 3 x 5 gives M = 0 and N =
  // 30. The shift is done unsigned because the signed one could overflow.
  int32_t product = int32_t(r.k) * int32_t(r.l);
  r.m = int16_t(product >> 15);
  r.n = int16_t(uint32_t(product) << 1);
}

// Stores the bus value in a destination. RP and DP are cut to their widths here, which the
// snapshot range check relies on. A write to DR also raises RQM, which is how the program offers a
// result to the host.
inline void write_dst(Core& c, uint32_t dst, uint16_t v) {
  Dsp1Regs& r = c.r;
  switch (dst) {
    case 0x0: break;
    case 0x1: r.a = v; break;
    case 0x2: r.b = v; break;
    case 0x3: r.tr = v; break;
    case 0x4: r.dp = v & 0xFF; break;
    case 0x5: r.rp = v & 0x3FF; break;
    case 0x6:
      r.dr = v;
      set_rqm(c);
      break;
    case 0x7: write_sr(r, v); break;
    case 0x8:
    case 0x9: r.so = v; break;
    case 0xA:
      r.k = int16_t(v);
      update_product(r);
      break;
    case 0xB:  // KLR
      // Loads both factors in one instruction: K from the bus and L from data ROM at RP. RP is
      // still the value from before this instruction's own decrement, which comes later in
      // execute.
      r.k = int16_t(v);
      r.l = int16_t(c.rom[r.rp & 0x3FF]);
      update_product(r);
      break;
    case 0xC:  // KLM
      r.l = int16_t(v);
      // The second factor comes from the RAM word at DP with bit 6 forced on, so DP = 0x05 reads
      // word 0x45.
      r.k = int16_t(c.ram[(r.dp | 0x40) & 0xFF]);
      update_product(r);
      break;
    case 0xD:
      r.l = int16_t(v);
      update_product(r);
      break;
    case 0xE: r.trb = v; break;
    default: c.ram[r.dp & 0xFF] = v; break;
  }
}

// Applies one operation to A (which = 0) or B (which = 1) and updates that accumulator's flags
// only. The work is done in 32 bits, so bit 16 of the result is the carry of an addition or the
// borrow of a subtraction: 0 - 1 gives 0xFFFFFFFF, whose bit 16 is set.
template <int which>
inline __attribute__((always_inline)) void alu(Core& c, uint32_t op, uint16_t p) {
  uint16_t& acc = which ? c.r.b : c.r.a;
  uint8_t* f = which ? c.fb : c.fa;
  const uint8_t* other = which ? c.fa : c.fb;
  uint32_t a = acc, r = 0, q = p;
  bool arith = false, sub = false;
  uint8_t carry = 0;
  switch (op) {
    case 0x1: r = a | p; break;
    case 0x2: r = a & p; break;
    case 0x3: r = a ^ p; break;
    case 0x4: r = a - q; arith = sub = true; break;
    case 0x5: r = a + q; arith = true; break;
    case 0x6: r = a - q - other[kDsp1C]; arith = sub = true; break;  // borrow of the other accumulator
    case 0x7: r = a + q + other[kDsp1C]; arith = true; break;
    case 0x8: q = 1; r = a - 1; arith = sub = true; break;
    case 0x9: q = 1; r = a + 1; arith = true; break;
    case 0xA: r = ~a; break;
    // Arithmetic shift right: bit 15 stays in place to keep the sign, and the bit shifted out
    // becomes the carry.
    case 0xB: r = (a >> 1) | (a & 0x8000); carry = a & 1; break;
    case 0xC: r = a << 1; carry = (a >> 15) & 1; break;
    case 0xD: r = (a << 2) | 3; break;
    case 0xE: r = (a << 4) | 15; break;
    default: r = (a << 8) | (a >> 8); break;  // XCHG
  }
  uint16_t v = uint16_t(r);
  f[kDsp1S0] = (v >> 15) & 1;
  f[kDsp1Z] = v == 0;
  if (arith) {
    f[kDsp1C] = (r >> 16) & 1;
    // A subtraction overflows when the operands differ in sign and the result's sign differs from
    // the accumulator's; an addition does when both operands share a sign the result lacks. 0x8000
    // - 1 = 0x7FFF is an overflow of the first sort.
    uint32_t ov = sub ? ((a ^ q) & (a ^ v)) : ((a ^ v) & (q ^ v));
    f[kDsp1Ov0] = (ov >> 15) & 1;
    // OV1 counts overflows modulo two; S1 keeps the sign of the first
    // overflowed result until a second overflow brings the value back.
    if (f[kDsp1Ov0]) f[kDsp1Ov1] ^= 1;
    // Example from OV1 = 0: 0x7FFF + 1 = 0x8000 sets OV1 and S1. Adding 1 gives 0x8001 without
    // overflow, so S1 stays. Subtracting 2 gives 0x7FFF and overflows again, which clears OV1 and
    // lets S1 follow S0 back to 0.
    if (f[kDsp1Ov0] || !f[kDsp1Ov1]) f[kDsp1S1] = f[kDsp1S0];
  } else {
    // Logic and shift operations clear both overflow flags, so the next arithmetic operation
    // starts a new overflow count.
    f[kDsp1C] = carry;
    f[kDsp1Ov0] = 0;
    f[kDsp1Ov1] = 0;
    f[kDsp1S1] = f[kDsp1S0];
  }
  acc = v;
}

inline bool jump_taken(const Core& c, uint32_t cond) {
  const uint8_t* fa = c.fa;
  const uint8_t* fb = c.fb;
  uint32_t dpl = c.r.dp & 0xF;
  // JDPL0 / JDPLN0 / JDPLF / JDPLNF.
  if ((cond & 0x1FC) == 0x0B0) {
    bool hit = (cond & 2) ? dpl == 0xF : dpl == 0;
    return (cond & 1) ? !hit : hit;
  }
  bool v;
  switch (cond & 0x1FC) {
    case 0x080: v = fa[kDsp1C]; break;
    case 0x084: v = fb[kDsp1C]; break;
    case 0x088: v = fa[kDsp1Z]; break;
    case 0x08C: v = fb[kDsp1Z]; break;
    case 0x090: v = fa[kDsp1Ov0]; break;
    case 0x094: v = fb[kDsp1Ov0]; break;
    case 0x098: v = fa[kDsp1Ov1]; break;
    case 0x09C: v = fb[kDsp1Ov1]; break;
    case 0x0A0: v = fa[kDsp1S0]; break;
    case 0x0A4: v = fb[kDsp1S0]; break;
    case 0x0A8: v = fa[kDsp1S1]; break;
    case 0x0AC: v = fb[kDsp1S1]; break;
    case 0x0B4: v = c.r.siAck; break;
    case 0x0B8: v = c.r.soAck; break;
    case 0x0BC: v = c.r.rqm; break;
    // A condition code outside the table never jumps; execution goes on with the next word.
    default: return false;
  }
  // Even codes jump on a clear flag, the next code on a set one.
  return (cond & 2) ? v : !v;
}

// One ALU operation, its function, P source and accumulator fixed.
template <unsigned kAlu>
inline __attribute__((always_inline)) void alu_op(Core& c, uint16_t idb) {
  constexpr unsigned fn = kAlu & 15, psel = (kAlu >> 4) & 3, which = kAlu >> 6;
  uint16_t p;
  if constexpr (psel == 0)
    p = c.ram[c.r.dp & 0xFF];
  else if constexpr (psel == 1)
    p = idb;
  else if constexpr (psel == 2)
    p = uint16_t(c.r.m);
  else
    p = uint16_t(c.r.n);
  alu<which>(c, fn, p);
}

// Fills a cache entry from a program word. Bits 22-23 give the kind, and only the fields that kind
// uses are set; the rest stay 0 from the initial clear.
void decode(Dsp1Decoded& dec, uint32_t op) {
  dec = Dsp1Decoded{};
  dec.word = op;
  uint32_t type = op >> 22;
  dec.kind = uint8_t(type < 3 ? type : 3);
  if (type <= 1) {
    dec.src = uint8_t((op >> 4) & 15);
    dec.dst = uint8_t(op & 15);
    uint32_t fn = (op >> 16) & 15;
    // Without a function the whole code stays 0, whatever the P and accumulator bits say, so
    // execute skips the ALU and leaves the flags alone.
    if (fn) dec.alu = uint8_t(fn | ((op >> 20) & 3) << 4 | ((op >> 15) & 1) << 6);
    // DPL: keep, +1, -1 (+15 in four bits) or clear; DPH: XOR.
    static constexpr uint8_t kDpAdd[4] = {0, 1, 15, 0}, kDpLow[4] = {0x0F, 0x0F, 0x0F, 0x00};
    dec.dpAdd = kDpAdd[(op >> 13) & 3];
    dec.dpLowMask = kDpLow[(op >> 13) & 3];
    dec.dphXor = uint8_t(((op >> 9) & 15) << 4);
    dec.rpDec = uint8_t((op >> 8) & 1);
    // Bits 8-14 hold the RP and DP adjustments. When they are all clear a plain operation can skip
    // the tail, but a return needs it in any case to pop the stack.
    dec.tail = type == 1 || ((op >> 8) & 0x7F) != 0;
  } else if (type == 2) {
    dec.cond = uint16_t((op >> 13) & 0x1FF);
    dec.value = uint16_t((op >> 2) & 0x7FF);
  } else {
    dec.dst = uint8_t(op & 15);
    dec.value = uint16_t(op >> 6);
  }
}

// Executes one instruction at PC. The steps of an operation are ordered: read the bus value, run
// the ALU, store the bus value, then move the pointers and return.
inline __attribute__((always_inline)) void execute(Core& c) {
  Dsp1Regs& r = c.r;
  uint32_t pc = r.pc & 0x7FF;
  uint32_t op = c.program[pc];
  Dsp1Decoded& dec = c.decoded[pc];
  // The entry is checked against the program word on each execution, so loading another image
  // needs no separate flush of the cache.
  if (__builtin_expect(dec.word != op, 0)) decode(dec, op);
  // PC moves on before the instruction acts, so a call pushes the address after itself. It wraps
  // from 2047 to 0.
  r.pc = uint16_t((pc + 1) & 0x7FF);
  c.executed++;
  switch (dec.kind) {
    case 0:
    case 1: {
      uint16_t idb = read_src(c, dec.src);
      switch (dec.alu) {
// Expands to one case for each code from 1 to 127. Codes whose low four bits are 0, such as 16,
// get a case as well, but decode never produces them.
#define DSP1_ALU_1(n) \
  case n: alu_op<n>(c, idb); break;
#define DSP1_ALU_4(n) DSP1_ALU_1(n) DSP1_ALU_1(n + 1) DSP1_ALU_1(n + 2) DSP1_ALU_1(n + 3)
#define DSP1_ALU_16(n) DSP1_ALU_4(n) DSP1_ALU_4(n + 4) DSP1_ALU_4(n + 8) DSP1_ALU_4(n + 12)
        DSP1_ALU_16(1) DSP1_ALU_16(17) DSP1_ALU_16(33) DSP1_ALU_16(49)
        DSP1_ALU_16(65) DSP1_ALU_16(81) DSP1_ALU_16(97) DSP1_ALU_4(113) DSP1_ALU_4(117) DSP1_ALU_4(121)
        DSP1_ALU_1(125) DSP1_ALU_1(126) DSP1_ALU_1(127)
#undef DSP1_ALU_16
#undef DSP1_ALU_4
#undef DSP1_ALU_1
        default: break;
      }
      // Comes after the ALU: an operation that takes P from RAM uses the old word even when the
      // move overwrites it, and if the destination is the same accumulator the moved value
      // replaces the ALU result.
      write_dst(c, dec.dst, idb);
      if (dec.tail) {
        // DPL steps inside its own four bits without carrying into DPH: DP = 0x30 with -1 becomes
        // 0x3F. The XOR then changes DPH only.
        r.dp = uint16_t(((r.dp & 0xF0) | ((r.dp + dec.dpAdd) & dec.dpLowMask)) ^ dec.dphXor);
        r.rp = (r.rp - dec.rpDec) & 0x3FF;
        // A return does its ALU operation and move like any other, then pops. The stack is a ring
        // of 16, so SP goes from 0 to 15.
        if (dec.kind) {
          r.sp = (r.sp - 1) & 15;
          r.pc = c.stack[r.sp] & 0x7FF;
        }
      }
      break;
    }
    case 2: {
      uint32_t cond = dec.cond;
      if (cond == 0x000) {
        r.pc = r.so & 0x7FF;
      } else if (cond == 0x100) {
        r.pc = dec.value;
      } else if (cond == 0x140) {
        // PC already points behind the call. SP names the next free slot and wraps, so a
        // seventeenth nested call overwrites the oldest return address.
        c.stack[r.sp] = r.pc;
        r.sp = (r.sp + 1) & 15;
        r.pc = dec.value;
      } else if (jump_taken(c, cond)) {
        r.pc = dec.value;
      }
      break;
    }
    default:
      write_dst(c, dec.dst, dec.value);
      break;
  }
}

// Runs n instructions.
void run(Dsp1* d, int64_t n) {
  // Until store() the registers and flags in the record are those from before the run; only RAM
  // and stack writes reach it at once.
  Core c(d);
  for (; n > 0; --n) execute(c);
  c.store();
}

// --- Host port (firmware interpreter) ---------------------------------------

void end_stage(Dsp1* d, bool input_word) {
  // Called after a host transfer has dropped RQM; the trace interval starts here. For an input
  // word DR must already hold both bytes. At most seven words are kept, the size of traceInputs.
  d->traceStage++;
  d->traceInstructionsAtTransfer = d->instructionsExecuted;
  if (input_word && d->traceInputCount < 7) d->traceInputs[d->traceInputCount++] = d->regs.dr;
}

// Data register read by the host. With DRC set a single read completes the transfer. Otherwise the
// low byte comes first and DRS remembers that the high byte is due; only that second read drops
// RQM.
uint8_t lle_read(Dsp1* d) {
  Dsp1Regs& r = d->regs;
  if (r.drc) {
    r.rqm = 0;
    end_stage(d, false);
    return uint8_t(r.dr);
  }
  if (!r.drs) {
    r.drs = 1;
    return uint8_t(r.dr);
  }
  r.drs = 0;
  r.rqm = 0;
  end_stage(d, false);
  return uint8_t(r.dr >> 8);
}

void lle_write(Dsp1* d, uint8_t value) {
  Dsp1Regs& r = d->regs;
  if (r.drc) {
    // A byte that arrives in 8-bit mode while RQM is up counts as a new command and restarts the
    // trace. The transfer itself goes ahead either way.
    if (r.rqm) {
      d->commandCounts[value]++;
      d->traceCommand = value;
      d->traceStage = 0;
      d->traceInputCount = 0;
    }
    r.dr = uint16_t((r.dr & 0xFF00) | value);
    r.rqm = 0;
    end_stage(d, false);
    return;
  }
  if (!r.drs) {
    r.dr = uint16_t((r.dr & 0xFF00) | value);
    r.drs = 1;
    return;
  }
  // Second half of a 16-bit write: 0x34 followed by 0x12 leaves 0x1234 in DR. RQM drops only now,
  // so the program does not take half a word.
  r.dr = uint16_t((r.dr & 0x00FF) | value << 8);
  r.drs = 0;
  r.rqm = 0;
  end_stage(d, true);
}

bool try_file(Dsp1* d, const std::string& path) { return !path.empty() && dsp1_load_firmware_file(d, path.c_str()); }

Dsp1* create(bool hle) {
  Dsp1* d = static_cast<Dsp1*>(std::calloc(1, sizeof(Dsp1)));
  if (!d) return nullptr;
  d->hleActive = hle ? 1 : 0;
  // Loaded program words have 24 bits, so none equals this marker and each address is decoded when
  // it first runs.
  for (Dsp1Decoded& dec : d->decoded) decode(dec, 0xFFFFFFFFu);
  dsp1_reset(d);
  return d;
}

}  // namespace

// --- Life cycle ---------------------------------------------------------------

Dsp1* dsp1_create() { return create(kBuildHle); }
Dsp1* dsp1_create_with_implementation(bool hle) { return create(hle); }

void dsp1_destroy(Dsp1* d) { std::free(d); }

// Clears registers, flags and clock state, and the port state under command emulation. The
// firmware, the data RAM, the decode cache and the counters survive.
void dsp1_reset(Dsp1* d) {
  if (!d) return;
  std::memset(&d->regs, 0, sizeof d->regs);
  std::memset(d->flagsA, 0, sizeof d->flagsA);
  std::memset(d->flagsB, 0, sizeof d->flagsB);
  d->owedCycles = 0;
  d->clockRemainder = 0;
  d->lastSyncMaster = 0;
  if (d->hleActive) dsp1_hle_port_reset(d);
}

void dsp1_restart_clock(Dsp1* d, uint64_t master) {
  if (d) d->lastSyncMaster = master;
}

const char* dsp1_build_implementation() { return kBuildHle ? "HLE" : "LLE"; }

namespace {

Dsp1NoticeFn s_notice = nullptr;

// A folder as a prefix for file names ("" stays "": the working folder).
std::string folder_prefix(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A folder as the message names it.
std::string folder_name(const std::string& prefix) {
  if (prefix.empty()) return ".";
  // Drops the closing slash, so "roms/" is shown as "roms", but keeps a lone "/" for the root.
  return prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
}

}  // namespace

void dsp1_set_notice_handler(Dsp1NoticeFn fn) { s_notice = fn; }

// Returns true only when an image was loaded, so it is false under command emulation as well,
// where that is no error.
bool dsp1_load_firmware(Dsp1* d, const char* romPath, const char* exeDir) {
  if (!d) return false;
  d->firmwareLoaded = 0;
  d->missingFolders[0] = '\0';
  std::fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", d->hleActive ? "HLE" : "LLE");
  // The command emulation needs no firmware.
  if (d->hleActive) return false;
  // A path from the environment that fails to load does not end the search; the folders are tried
  // next.
  const char* env = std::getenv("ZOVOROROVU_DSP1_ROM");
  if (env && *env && try_file(d, env)) return true;
  // Beside the ROM first, then beside the executable.
  std::string rom_folder, exe_folder;
  // The limit keeps the message whole: two names of up to 1,003 characters and 44 characters of
  // wording make 2,050, which fits missingFolders. A longer path is treated as not given.
  const bool have_rom = romPath && *romPath && std::strlen(romPath) < 1004;
  const bool have_exe = exeDir && *exeDir && std::strlen(exeDir) < 1004;
  if (have_rom) {
    std::string rom(romPath);
    size_t slash = rom.find_last_of("/\\");
    rom_folder = slash == std::string::npos ? std::string() : rom.substr(0, slash + 1);
  }
  if (have_exe) exe_folder = folder_prefix(exeDir);
  std::vector<std::string> folders;
  if (have_rom) folders.push_back(rom_folder);
  if (have_exe) folders.push_back(exe_folder);
  if (folders.empty()) folders.push_back(std::string());  // neither known: the working folder
  static const char* const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
  // Folder is the outer loop, so a file in firmware/ beside the ROM wins over one directly beside
  // the executable.
  for (const std::string& folder : folders)
    for (const char* sub : {"", "firmware/"})
      for (const char* name : kNames)
        if (try_file(d, folder + sub + name)) return true;
  std::string where;
  if (have_rom) where = "beside the ROM in " + folder_name(rom_folder);
  if (have_exe)
    where += (where.empty() ? "" : " or ") + std::string("beside the program in ") + folder_name(exe_folder);
  if (where.empty()) where = "in the working folder";
  // Kept for dsp1_sync, which reports the missing firmware only when the game really makes the
  // DSP-1 run.
  std::snprintf(d->missingFolders, sizeof d->missingFolders, "%s", where.c_str());
  dsp1_reset(d);
  return false;
}

bool dsp1_load_firmware_file(Dsp1* d, const char* path) {
  if (!d || !path) return false;
  FILE* f = FopenRegularFile(path);
  if (!f) return false;
  // One buffer serves all calls, so two loads must not overlap.
  static uint8_t image[kDsp1FirmwareBytes];
  size_t n = std::fread(image, 1, sizeof image, f);
  uint8_t extra;
  // One more byte is requested to tell a file of exactly 8,192 bytes from a longer one.
  size_t more = std::fread(&extra, 1, 1, f);
  std::fclose(f);
  if (n != kDsp1FirmwareBytes || more) {
    std::fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, unsigned(n + more));
    return false;
  }
  uint32_t le = uint32_t(image[0]) | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16;
  uint32_t be = uint32_t(image[0]) << 16 | uint32_t(image[1]) << 8 | uint32_t(image[2]);
  // A first word that matches in little-endian order settles it. Otherwise the image is taken as
  // reversed if the word matches that way round, or if its kind bits say LD when read reversed but
  // not when read little-endian.
  bool big = le != kFirstProgramWord && (be == kFirstProgramWord || (((le >> 22) & 3) != 3 && image[0] >= 0xC0));
  for (uint32_t i = 0; i < kDsp1ProgramWords; ++i) {
    const uint8_t* p = image + i * 3;
    d->programRom[i] = big ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                           : (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
  }
  for (uint32_t i = 0; i < kDsp1DataRomWords; ++i) {
    // Data ROM starts behind the program at byte 2,048 x 3 = 6,144 and fills the remaining 2,048
    // bytes.
    const uint8_t* p = image + kDsp1ProgramWords * 3 + i * 2;
    d->dataRom[i] = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
  }
  d->firmwareLoaded = 1;
  dsp1_reset(d);
  std::fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, big ? "reversed" : "little-endian");
  return true;
}

// --- Running ------------------------------------------------------------------

void dsp1_sync(Dsp1* d, uint64_t now) {
  // The busy flag turns a nested call into a no-op, since a second run would work on registers the
  // outer one still holds locally.
  if (!d || d->syncBusy) return;
  // A clock that stands still or goes back owes nothing; the reference just follows it.
  if (now <= d->lastSyncMaster) {
    d->lastSyncMaster = now;
    return;
  }
  uint64_t delta = now - d->lastSyncMaster;
  uint64_t cycles;
  // The floor syncs after every instruction: a step's few clocks fit 64-bit
  // arithmetic, whose division by the constant is a multiply.
  constexpr uint64_t kNarrowDelta = (UINT64_MAX - kDsp1MasterClocksPerSecond) / kDsp1CyclesPerSecond;
  if (delta <= kNarrowDelta) {
    // The remainder carries the fraction of a cycle to the next call, so short steps lose no time.
    // Three clocks from remainder 0 give 22,800,000, which is one cycle with 1,322,728 left over.
    uint64_t t = delta * kDsp1CyclesPerSecond + d->clockRemainder;
    cycles = t / kDsp1MasterClocksPerSecond;
    d->clockRemainder = uint32_t(t % kDsp1MasterClocksPerSecond);
  } else {
    unsigned __int128 t = static_cast<unsigned __int128>(delta) * kDsp1CyclesPerSecond + d->clockRemainder;
    unsigned __int128 cycles128 = t / kDsp1MasterClocksPerSecond;
    d->clockRemainder = uint32_t(t % kDsp1MasterClocksPerSecond);
    // UINT64_MAX / 2 equals INT64_MAX, the most the signed balance can hold.
    cycles = cycles128 > UINT64_MAX / 2 ? UINT64_MAX / 2 : uint64_t(cycles128);
  }
  d->lastSyncMaster = now;
  if (d->hleActive) {
    dsp1_hle_port_cycles(d, cycles);
    return;
  }
  if (!d->firmwareLoaded) {
    // Only the first sync without firmware reports it. The counter stops at its maximum, as
    // wrapping to 0 would bring the message back.
    if (d->missingReports < UINT32_MAX && d->missingReports++ == 0) {
      std::fprintf(stderr,
                   "[dsp1] DSP-1 firmware not found: put dsp1b.rom (the chip's 8,192-byte program and data ROM) "
                   "%s. The DSP-1 does not run without it.\n",
                   d->missingFolders[0] ? d->missingFolders : "in the working folder");
      if (s_notice) s_notice("No DSP-1 firmware: put dsp1b.rom beside the ROM or the program");
    }
    // Time without firmware is dropped, so an image loaded later does not start with a backlog.
    d->owedCycles = 0;
    return;
  }
  d->owedCycles = cycles > uint64_t(INT64_MAX - d->owedCycles) ? INT64_MAX : d->owedCycles + int64_t(cycles);
  // A snapshot may bring in a negative balance; nothing runs until elapsed time has paid it off.
  if (d->owedCycles <= 0) return;
  d->syncBusy = 1;
  int64_t n = d->owedCycles;
  d->owedCycles = 0;
  run(d, n);
  d->syncBusy = 0;
}

uint8_t dsp1_status(const Dsp1* d) {
  if (!d) return 0;
  const Dsp1Regs& r = d->regs;
  // The upper byte of what read_sr builds, except that DRS shows as 0 in 8-bit mode, where there
  // is no second half to wait for.
  return uint8_t(r.rqm << 7 | r.usf1 << 6 | r.usf0 << 5 | (r.drc ? 0 : r.drs) << 4 | r.dma << 3 | r.drc << 2 |
                 r.soc << 1 | r.sic);
}

// Bit 0 of the selector picks status (1) or data (0). The interpreter does not run here, so the
// host sees the state the last dsp1_sync left.
uint8_t dsp1_read(Dsp1* d, int selector) {
  if (!d) return 0;
  d->hostReads++;
  // Comes before the status read too, so that a host polling RQM sees the latency aged by this
  // access.
  if (d->hleActive) dsp1_hle_port_access(d);
  if (selector & 1) return dsp1_status(d);
  return d->hleActive ? dsp1_hle_port_read(d) : lle_read(d);
}

void dsp1_write(Dsp1* d, int selector, uint8_t value) {
  if (!d) return;
  if (d->hleActive) dsp1_hle_port_access(d);
  // The status register ignores writes. They are not counted in hostWrites, while status reads do
  // count in hostReads.
  if (selector & 1) return;
  d->hostWrites++;
  if (d->hleActive)
    dsp1_hle_port_write(d, value);
  else
    lle_write(d, value);
}

// Byte view of the data RAM, low byte at the even address, repeating every 512 bytes: address
// 0x203 is the high byte of word 1. It does not touch RQM or DR.
uint8_t dsp1_read_data_ram(Dsp1* d, uint16_t address) {
  if (!d) return 0;
  uint16_t w = d->dataRam[(address >> 1) & 0xFF];
  return (address & 1) ? uint8_t(w >> 8) : uint8_t(w);
}

void dsp1_write_data_ram(Dsp1* d, uint16_t address, uint8_t value) {
  if (!d) return;
  uint16_t& w = d->dataRam[(address >> 1) & 0xFF];
  w = (address & 1) ? uint16_t((w & 0x00FF) | value << 8) : uint16_t((w & 0xFF00) | value);
}

// --- Snapshots ----------------------------------------------------------------

void dsp1_saveload(Dsp1* d, StateStream* stream) {
  if (!d || !stream) return;
  uint16_t ram[kDsp1DataRamWords];
  Dsp1Regs regs = d->regs;
  uint8_t fa[6], fb[6];
  uint8_t owed[8], remainder[4];
  Dsp1HleState hle = d->hle;
  std::memcpy(ram, d->dataRam, sizeof ram);
  std::memcpy(fa, d->flagsA, 6);
  std::memcpy(fb, d->flagsB, 6);
  state_put_u64(owed, uint64_t(d->owedCycles));
  state_put_u32(remainder, d->clockRemainder);
  // Every block lands in a copy; the record changes only when all of them
  // arrived and hold values in range.
  bool loaded = RtlStateTransferBlock(stream, ram, sizeof ram);
  // The combining assignment does not short-circuit, so each block is transferred whatever the
  // earlier ones returned.
  loaded |= RtlStateTransferBlock(stream, &regs, sizeof regs);
  loaded |= RtlStateTransferBlock(stream, fa, sizeof fa);
  loaded |= RtlStateTransferBlock(stream, fb, sizeof fb);
  loaded |= RtlStateTransferBlock(stream, owed, sizeof owed);
  loaded |= RtlStateTransferBlock(stream, remainder, sizeof remainder);
  loaded |= RtlStateTransferBlock(stream, &hle, sizeof hle);
  if (!loaded || RtlStateStreamFailed(stream)) return;
  // SP indexes the 16-entry stack without a mask when a call pushes, so a larger value must not
  // get in. Stack entries need no check because a return masks them.
  bool ok = regs.pc <= 0x7FF && regs.rp <= 0x3FF && regs.dp <= 0xFF && regs.sp <= 15;
  for (uint8_t v : {regs.p0, regs.p1, regs.ei, regs.sic, regs.soc, regs.drc, regs.dma, regs.drs, regs.usf0,
                    regs.usf1, regs.rqm, regs.siAck, regs.soAck})
    ok = ok && v <= 1;
  for (int i = 0; i < 6; ++i) ok = ok && fa[i] <= 1 && fb[i] <= 1;
  int64_t owed_cycles = int64_t(state_get_u64(owed));
  uint32_t clock_remainder = state_get_u32(remainder);
  ok = ok && owed_cycles >= -kMaxOwedCycles && owed_cycles <= kMaxOwedCycles;
  ok = ok && clock_remainder < kDsp1MasterClocksPerSecond && dsp1_hle_state_valid(&hle);
  // If the values are refused, the record keeps the state it had before the load.
  if (!RtlStateAccept(stream, ok)) return;
  std::memcpy(d->dataRam, ram, sizeof ram);
  d->regs = regs;
  std::memcpy(d->flagsA, fa, 6);
  std::memcpy(d->flagsB, fb, 6);
  d->owedCycles = owed_cycles;
  d->clockRemainder = clock_remainder;
  d->hle = hle;
}

// --- Queries --------------------------------------------------------------------

bool dsp1_firmware_loaded(const Dsp1* d) { return d && d->firmwareLoaded; }
bool dsp1_hle_active(const Dsp1* d) { return d && d->hleActive; }
bool dsp1_hle_failed(const Dsp1* d) { return d && d->hleActive && d->hle.phase == 3; }
// 0 is also the answer for a null record, so ask dsp1_hle_failed first.
uint8_t dsp1_hle_failed_command(const Dsp1* d) { return d ? d->hle.failedCommand : 0; }
// Counts over the record's whole life, as dsp1_reset and snapshot loads leave it alone.
uint64_t dsp1_instructions_executed(const Dsp1* d) { return d ? d->instructionsExecuted : 0; }
uint64_t dsp1_host_reads(const Dsp1* d) { return d ? d->hostReads : 0; }
uint64_t dsp1_host_writes(const Dsp1* d) { return d ? d->hostWrites : 0; }
uint64_t dsp1_command_count(const Dsp1* d, uint8_t command) { return d ? d->commandCounts[command] : 0; }
