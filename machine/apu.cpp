#include "machine/apu.h"
#include "machine/snes_neighbours.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "machine/apu_bus.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/spc_core.h"
#include "common/state_stream.h"

const uint8_t kApuBootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr uint8_t kTimerBase[3] = {128, 128, 16};

inline void timer_tick(ApuTimer& t) {
  if (!t.enabled) return;
  if (++t.divider == t.target) {  // u8: a target of 0 matches after 256 ticks
    t.divider = 0;
    t.counter = (t.counter + 1) & 15;
  }
}

inline void timers_step(Apu* apu) {
  for (int k = 0; k < 3; ++k) {
    ApuTimer& t = apu->timers[k];
    if (t.stepCycles == 0) {
      t.stepCycles = kTimerBase[k];
      timer_tick(t);
    }
    t.stepCycles--;
  }
}

// A timer over `c` cycles in closed form: a base tick falls on every cycle
// that starts with stepCycles at 0, and the divider counts ticks up to its
// target (a u8 compare: a target of 0 matches after 256).
inline void timer_advance(ApuTimer& t, uint32_t c, uint32_t base) {
  uint32_t s = t.stepCycles;
  if (c <= s) {
    t.stepCycles = uint8_t(s - c);
    return;
  }
  c -= s + 1;
  uint32_t ticks = 1 + c / base;
  t.stepCycles = uint8_t(base - 1 - c % base);
  if (!t.enabled) return;
  uint32_t first = uint8_t(t.target - t.divider - 1) + 1u;  // ticks to the next match
  if (ticks < first) {
    t.divider = uint8_t(t.divider + ticks);
    return;
  }
  ticks -= first;
  uint32_t period = t.target ? t.target : 256u;
  t.counter = uint8_t((t.counter + 1 + ticks / period) & 15);
  t.divider = uint8_t(ticks % period);
}

// The timers are brought up to the cycle counter only when the program
// touches them and at the end of a run: a run between instructions does not
// step them.
inline void timers_catch_up(Apu* apu) {
  uint32_t c = apu->cycleCounter - apu->timersAt;
  if (c == 0) return;
  timer_advance(apu->timers[0], c, 128);
  timer_advance(apu->timers[1], c, 128);
  timer_advance(apu->timers[2], c, 16);
  apu->timersAt = apu->cycleCounter;
}

// One instruction, with the core inlined into the run loop; the traced path
// (and a halted core) goes through spc_runOpcode.
inline uint8_t run_instruction(Apu* apu) {
  Spc* s = apu->spc;
  if (s->stopped || g_spc_trace_state.load(std::memory_order_relaxed) != 0) return uint8_t(spc_runOpcode(s));
  ApuBus bus{apu};
  return uint8_t(spc_core::step(s, bus));
}

inline void apply_due_writes(Apu* apu) {
  while (apu->queueWrite != apu->queueRead) {
    const ApuPortWrite& e = apu->portQueue[apu->queueRead & (kApuPortQueueSize - 1)];
    if (apu->apuTime < e.time) break;
    apu->portsIn[e.port & 3] = e.value;
    g_audio_trace_hooks.on_cpu_port_apply(e.port & 3, e.value);
    apu->queueRead++;
  }
}

// Port traffic inside a look-ahead's run: kept for when apuTime gets there,
// and the run stops after this instruction.
inline void defer_port_event(Apu* apu, bool write, int port, uint8_t value) {
  if (apu->aheadEventCount < 8) apu->aheadEvents[apu->aheadEventCount] = {uint8_t(write), uint8_t(port), value};
  apu->aheadEventCount++;
}

// The look-ahead's deferred port traffic, in order, as the instruction made it.
inline void release_port_events(Apu* apu) {
  for (int k = 0; k < apu->aheadEventCount && k < 8; ++k) {
    const Apu::AheadEvent& e = apu->aheadEvents[k];
    if (e.write) {
      g_audio_trace_hooks.on_spc_port_write(e.port, e.value);
      apu->portsOut[e.port] = e.value;
    } else {
      g_audio_trace_hooks.on_spc_port_read(e.port, e.value);
    }
  }
  apu->aheadEventCount = 0;
}

inline void set_port_with_hook(Apu* apu, int port, uint8_t value) {
  apu->portsIn[port & 3] = value;
  g_audio_trace_hooks.on_cpu_port_apply(port & 3, value);
}

}  // namespace

uint8_t apu_ioRead(Apu* apu, uint16_t address) {
  switch (address) {
    case 0xF0:
    case 0xF1:
    case 0xFA:
    case 0xFB:
    case 0xFC:
      return 0;
    case 0xF2:
      return apu->dspAddress;
    case 0xF3:
      return dsp_read(apu->dsp, apu->dspAddress & 0x7F);
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: {
      int n = address - 0xF4;
      if (apu->aheadRun) {
        defer_port_event(apu, false, n, apu->portsIn[n]);
        return apu->portsIn[n];
      }
      g_audio_trace_hooks.on_spc_port_read(n, apu->portsIn[n]);
      return apu->portsIn[n];
    }
    case 0xF8:
    case 0xF9:
      return apu->portsIn[4 + (address - 0xF8)];
    default: {  // $FD-$FF: the counter, cleared by the read
      timers_catch_up(apu);
      ApuTimer& t = apu->timers[address - 0xFD];
      uint8_t v = t.counter;
      t.counter = 0;
      return v;
    }
  }
}

void apu_ioWrite(Apu* apu, uint16_t address, uint8_t value) {
  switch (address) {
    case 0xF1:
      timers_catch_up(apu);
      for (int k = 0; k < 3; ++k) {
        bool on = value & (1 << k);
        if (!apu->timers[k].enabled && on) {
          apu->timers[k].divider = 0;
          apu->timers[k].counter = 0;
        }
        apu->timers[k].enabled = on;
      }
      if (value & 0x10) apu->portsIn[0] = apu->portsIn[1] = 0;
      if (value & 0x20) apu->portsIn[2] = apu->portsIn[3] = 0;
      apu->bootRomMapped = value & 0x80;
      break;
    case 0xF2:
      apu->dspAddress = value;
      break;
    case 0xF3:
      if (apu->dspAddress < 0x80) dsp_write(apu->dsp, apu->dspAddress, value);
      break;
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: {
      int n = address - 0xF4;
      if (apu->aheadRun) {
        defer_port_event(apu, true, n, value);
        break;
      }
      g_audio_trace_hooks.on_spc_port_write(n, value);
      apu->portsOut[n] = value;
      break;
    }
    case 0xF8:
    case 0xF9:
      apu->portsIn[4 + (address - 0xF8)] = value;
      break;
    case 0xFA:
    case 0xFB:
    case 0xFC:
      timers_catch_up(apu);
      apu->timers[address - 0xFA].target = value;
      break;
    default:  // $F0, $FD-$FF: only the RAM copy
      break;
  }
}

Apu* apu_init() {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->audioRam);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu* apu) {
  apu->ahead = apu->aheadRun = false;
  apu->aheadEventCount = 0;
  apu->bootRomMapped = true;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  std::memset(apu->audioRam, 0, sizeof apu->audioRam);
  apu->dspAddress = 0;
  apu->cycleCounter = 0;
  std::memset(apu->portsIn, 0, sizeof apu->portsIn);
  std::memset(apu->portsOut, 0, sizeof apu->portsOut);
  std::memset(apu->timers, 0, sizeof apu->timers);
  apu->timersAt = 0;
  apu->opcodeCyclesLeft = 7;
  apu->queueRead = apu->queueWrite = 0;
  apu->apuTime = 0;
  apu->mapGuestBase = apu->mapApuBase = apu->lastGuestTime = apu->lastQueuedTime = 0;
  apu->mapValid = false;
}

uint8_t apu_cpuRead(Apu* apu, uint16_t address) {
  ApuBus bus{apu};
  return bus.read(address);
}

void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value) {
  ApuBus bus{apu};
  bus.write(address, value);
}

void apu_cycle(Apu* apu) {
  apu_endLookAhead(apu);
  apply_due_writes(apu);
  if (apu->opcodeCyclesLeft == 0) apu->opcodeCyclesLeft = uint8_t(spc_runOpcode(apu->spc));
  apu->opcodeCyclesLeft--;
  if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
  timers_step(apu);
  apu->cycleCounter++;
  apu->timersAt = apu->cycleCounter;
  apu->apuTime++;
}

namespace {
bool s_run_timing;
uint64_t s_run_time_ns;
uint64_t steady_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
void run_cycles(Apu* apu, int cycles);
}  // namespace

void apu_set_run_timing(bool on) { s_run_timing = on; }
uint64_t apu_run_time_ns() { return s_run_time_ns; }

void apu_runCycles(Apu* apu, int cycles) {
  // Short of where a look-ahead stands a catch-up only moves the clock (a
  // polling CPU pays the APU a few cycles a pass).
  if (apu_catchUpWithoutRun(apu, cycles)) return;
  if (!s_run_timing) return run_cycles(apu, cycles);
  uint64_t t0 = steady_ns();
  run_cycles(apu, cycles);
  s_run_time_ns += steady_ns() - t0;
}

namespace {

// A wait loop of two instructions: a compare of one byte with a constant
// (CMP dp,#imm or CMP Y,dp) and a branch back to it (BNE or BEQ) while the
// byte stays what it is, as the boot ROM waits for the CPU and sound drivers
// wait on a port.
struct WaitLoop {
  uint16_t head;       // the compare
  uint16_t branch;     // the branch back
  uint16_t address;    // the byte compared: a CPU port or RAM
  uint8_t cmpCycles;
  uint8_t constant;    // CMP dp,#imm: the immediate (CMP Y,dp compares Y)
  bool withY;
  bool onEqual;        // BEQ: loops while the byte equals
  bool page1;          // the direct page the address was taken in
  bool inRom;          // the code is the boot ROM's
  uint8_t code[5];
};

// Code bytes as the SPC700 fetches them; false for the I/O page, whose reads
// have effects.
inline bool code_byte(const Apu* apu, uint32_t a, uint8_t* v) {
  a &= 0xFFFF;
  if ((a & 0xFFF0) == 0x00F0) return false;
  *v = a >= 0xFFC0 && apu->bootRomMapped ? kApuBootRom[a - 0xFFC0] : apu->audioRam[a];
  return true;
}

bool match_wait_loop(const Apu* apu, uint32_t head, WaitLoop* out) {
  // All five bytes in the boot ROM or all in RAM, without wrapping.
  if (head > 0xFFFB || (apu->bootRomMapped && head < 0xFFC0 && head + 4 >= 0xFFC0)) return false;
  WaitLoop w{};
  w.inRom = apu->bootRomMapped && head >= 0xFFC0;
  for (int k = 0; k < 5; ++k)
    if (!code_byte(apu, head + uint32_t(k), &w.code[k])) return false;
  const uint8_t* b = w.code;
  int branchAt;
  w.page1 = apu->spc->p;
  const uint16_t page = w.page1 ? 0x100 : 0;
  if (b[0] == 0x78 && b[4] == 0xFB) {  // CMP dp,#imm: the immediate first, then the byte
    w.constant = b[1];
    w.address = uint16_t(page | b[2]);
    branchAt = 3;
    w.cmpCycles = 5;
  } else if (b[0] == 0x7E && b[3] == 0xFC) {  // CMP Y,dp
    w.withY = true;
    w.address = uint16_t(page | b[1]);
    branchAt = 2;
    w.cmpCycles = 3;
  } else {
    return false;
  }
  if (b[branchAt] != 0xD0 && b[branchAt] != 0xF0) return false;
  // The byte: a CPU port (its read has a hook but no effect) or RAM.
  if ((w.address & 0xFFF0) == 0x00F0 && (w.address < 0xF4 || w.address > 0xF7)) return false;
  w.onEqual = b[branchAt] == 0xF0;
  w.head = uint16_t(head);
  w.branch = uint16_t(head + uint32_t(branchAt));
  *out = w;
  return true;
}

// The wait loop the SPC700 stands in, at its compare or at its branch. Runs
// at every catch-up, which can be a few cycles long: the opcode under the pc
// rules most places out at once.
bool find_wait_loop(const Apu* apu, WaitLoop* w) {
  if (g_spc_trace_state.load(std::memory_order_relaxed) != 0 || apu->spc->stopped) return false;
  const uint32_t pc = apu->spc->pc;
  uint8_t op, rel;
  if (!code_byte(apu, pc, &op)) return false;
  if (op == 0x78 || op == 0x7E) return match_wait_loop(apu, pc, w);
  if ((op != 0xD0 && op != 0xF0) || !code_byte(apu, pc + 1, &rel) || (rel != 0xFB && rel != 0xFC)) return false;
  return match_wait_loop(apu, (pc - (rel == 0xFB ? 3 : 2)) & 0xFFFF, w) && pc == w->branch;
}

// Whether the loop is still the one found: the SPC700's own stores and the
// DSP's echo writes may have changed its code, an instruction its page.
inline bool wait_loop_holds(const Apu* apu, const WaitLoop& w) {
  if (apu->spc->p != w.page1) return false;
  if (w.inRom) return apu->bootRomMapped;  // nothing writes the ROM
  if (apu->bootRomMapped && w.head + 4 >= 0xFFC0) return false;
  return std::memcmp(apu->audioRam + w.head, w.code, 5) == 0;
}

inline uint8_t wait_loop_byte(const Apu* apu, const WaitLoop& w) {
  return (w.address & 0xFFF0) == 0x00F0 ? apu->portsIn[w.address - 0xF4] : apu->audioRam[w.address];
}

// The instructions of the wait loop that start from `start` up to `limit`,
// run in one step (the SPC700 at the loop's compare or branch): nothing inside
// a window can change the byte (a queued port write ends the window, the loop
// writes nothing, the DSP runs only between windows), so every pass reads the
// same value, sets the same flags and comes back to the compare. The port
// read's hook is still called once a pass. The last pass may stop after its
// compare. Returns the time the next instruction starts: `start` when the
// loop would be left (or is no longer there), for the core to run.
uint64_t run_wait_loop(Apu* apu, const WaitLoop& w, uint64_t start, uint64_t limit) {
  Spc* s = apu->spc;
  if ((s->pc != w.head && s->pc != w.branch) || !wait_loop_holds(apu, w)) return start;
  if (s->pc == w.branch) {
    if (s->z != w.onEqual) return start;
    s->pc = w.head;
    s->opcodeCycles = 4;  // the taken branch
    start += 4;
    if (start >= limit) return start;
  }
  const uint8_t v = wait_loop_byte(apu, w);
  const uint8_t a = w.withY ? s->y : v, b = w.withY ? v : w.constant;
  const int r = a - b;
  if ((uint8_t(r) == 0) != w.onEqual) return start;  // this compare leaves the loop
  const uint64_t q = limit - start;
  uint64_t full, rem;
  if (w.cmpCycles == 5) {
    full = q / 9;
    rem = q % 9;
  } else {
    full = q / 7;
    rem = q % 7;
  }
  const uint64_t pass = w.cmpCycles + 4u, compares = rem ? full + 1 : full;
  if ((w.address & 0xFFF0) == 0x00F0)
    for (uint64_t k = 0; k < compares; ++k) g_audio_trace_hooks.on_spc_port_read(w.address - 0xF4, v);
  s->c = r >= 0;
  s->n = uint8_t(r) & 0x80;
  s->z = uint8_t(r) == 0;
  if (rem != 0 && rem <= w.cmpCycles) {  // the last compare's branch starts at or after the limit
    s->pc = w.branch;
    s->opcodeCycles = w.cmpCycles;
    return start + full * pass + w.cmpCycles;
  }
  s->pc = w.head;
  s->opcodeCycles = 4;
  return start + compares * pass;
}

// An instruction that jumps to itself, where a program idles: JMP !abs or
// BRA onto its own address, where a pass changes nothing but time; or BBC0
// on a timer's counter ($FD-$FF) branching onto itself, a wait for the
// timer's next count, where a pass reads the counter (clearing it) and changes
// nothing else while the counter reads 0.
struct SelfLoop {
  uint16_t pc;
  uint8_t length;
  uint8_t cycles;  // a pass
  int8_t timer;    // the timer waited for, -1 none
  bool inRom;      // the code is the boot ROM's
  uint8_t code[3];
};

// Cycles from where a running timer stands (timersAt) until its counter
// next counts up, by timer_advance's steps.
inline uint64_t cycles_to_count(const ApuTimer& t, uint32_t base) {
  const uint32_t first = uint8_t(t.target - t.divider - 1) + 1u;  // ticks to the next match
  return uint64_t(t.stepCycles) + 1 + uint64_t(first - 1) * base;
}

bool find_self_loop(const Apu* apu, SelfLoop* out) {
  if (g_spc_trace_state.load(std::memory_order_relaxed) != 0 || apu->spc->stopped) return false;
  const uint32_t pc = apu->spc->pc;
  SelfLoop l{};
  if (!code_byte(apu, pc, &l.code[0])) return false;
  l.timer = -1;
  if (l.code[0] == 0x5F || l.code[0] == 0x13) {
    l.length = 3;
  } else if (l.code[0] == 0x2F) {
    l.length = 2;
  } else {
    return false;
  }
  // All its bytes in the boot ROM or all in RAM, without wrapping.
  if (pc + l.length > 0x10000 || (apu->bootRomMapped && pc < 0xFFC0 && pc + l.length > 0xFFC0)) return false;
  for (uint32_t k = 1; k < l.length; ++k)
    if (!code_byte(apu, pc + k, &l.code[k])) return false;
  if (l.code[0] == 0x13) {
    // BBC0 dp,rel in page 0 on $FD-$FF, back onto itself: taken, two more cycles.
    if (apu->spc->p || l.code[1] < 0xFD || l.code[2] != 0xFD) return false;
    l.timer = int8_t(l.code[1] - 0xFD);
    l.cycles = uint8_t(kSpcCycles[0x13] + 2);
  } else if (l.length == 3 ? (l.code[1] | l.code[2] << 8) != int(pc) : l.code[1] != 0xFE) {
    return false;
  } else {
    l.cycles = uint8_t(kSpcCycles[l.code[0]]);
  }
  l.pc = uint16_t(pc);
  l.inRom = apu->bootRomMapped && pc >= 0xFFC0;
  *out = l;
  return true;
}

// Whether the SPC700 stands at the loop and the loop is still there (the
// DSP's echo writes may have overwritten it).
inline bool self_loop_holds(const Apu* apu, const SelfLoop& l) {
  if (apu->spc->pc != l.pc || (l.timer >= 0 && apu->spc->p)) return false;
  if (l.inRom) return apu->bootRomMapped;
  if (apu->bootRomMapped && l.pc + l.length > 0xFFC0) return false;
  const uint8_t* r = apu->audioRam + l.pc;
  return r[0] == l.code[0] && r[1] == l.code[1] && (l.length == 2 || r[2] == l.code[2]);
}

// Runs whole windows between events (the next sample, the next queued port
// write, the end of the run); inside a window the instructions follow one
// another with nothing else to check. An instruction that starts on a sample
// runs before the sample, and a queued write lands before the instruction
// that starts at or after its time, as single cycles would have it. kWatch
// (a look-ahead's run) stops right after an instruction that touched a CPU
// port, leaving it run and its cycles owed, as a window does between calls.
template <bool kWatch>
void run_span(Apu* apu, uint64_t cycles) {
  // A catch-up inside the instruction already run (the CPU polling a port
  // pays the APU a few cycles at a time): no instruction starts and no port
  // write lands, only the DSP's samples fall due.
  if (!kWatch && apu->opcodeCyclesLeft >= cycles && apu->queueWrite == apu->queueRead) {
    const uint32_t cc = apu->cycleCounter;
    for (uint32_t k = (0u - cc) & 31; k < uint32_t(cycles); k += 32) dsp_cycle(apu->dsp);
    apu->opcodeCyclesLeft = uint8_t(apu->opcodeCyclesLeft - cycles);
    apu->apuTime += cycles;
    apu->cycleCounter = cc + uint32_t(cycles);
    timers_catch_up(apu);
    return;
  }
  uint64_t t = apu->apuTime;
  const uint64_t end = t + cycles;
  const uint32_t ccOff = apu->cycleCounter - uint32_t(t);  // the counter moves with apuTime
  uint64_t left = apu->opcodeCyclesLeft;
  WaitLoop wait{};
  // The wait loop's steps call the port hook themselves: a look-ahead runs
  // them one by one.
  const bool waiting = !kWatch && find_wait_loop(apu, &wait);
  // A self-loop found where the run starts, or where an instruction lands on
  // itself.
  SelfLoop self{};
  bool idling = find_self_loop(apu, &self);
  auto landed_on_itself = [&](uint16_t pc0) {
    if (apu->spc->pc == pc0 && !(idling && self.pc == pc0)) idling = find_self_loop(apu, &self);
  };
  while (t < end) {
    apply_due_writes(apu);
    const uint32_t cc = uint32_t(t) + ccOff;
    if (left == 0) {
      apu->cycleCounter = cc;
      // One instruction: the loop's own, stepped, or any other.
      uint64_t next = waiting ? run_wait_loop(apu, wait, t, t + 1) : t;
      if (next != t) {
        left = next - t;
      } else {
        const uint16_t pc0 = apu->spc->pc;
        left = run_instruction(apu);
        landed_on_itself(pc0);
      }
      if (kWatch && apu->aheadEventCount) break;  // its sample, if one falls here, comes after it
    }
    if ((cc & 31) == 0) dsp_cycle(apu->dsp);
    uint64_t w = t + (32 - (cc & 31));
    if (w > end) w = end;
    if (apu->queueWrite != apu->queueRead) {
      uint64_t due = apu->portQueue[apu->queueRead & (kApuPortQueueSize - 1)].time;
      if (due < w) w = due;  // later than t: every write due by t has landed
    }
    uint64_t start = t + left;
    while (start < w) {
      if (waiting) {
        uint64_t next = run_wait_loop(apu, wait, start, w);
        if (next != start) {
          start = next;
          continue;
        }
      }
      if (idling && self_loop_holds(apu, self)) {
        // Every pass that starts before the window's end, the last one's
        // cycles owed, as stepping them would leave it; a timer wait's passes
        // only while their reads find the counter at 0. The timers are
        // brought up later in one step, as a read would have brought them.
        uint64_t passes = (w - start + self.cycles - 1) / self.cycles;
        if (self.timer >= 0) {
          const ApuTimer& tm = apu->timers[self.timer];
          // A stopped timer never counts: every pass reads 0.
          const uint64_t due = tm.enabled ? cycles_to_count(tm, kTimerBase[self.timer]) : UINT64_MAX;
          const uint32_t behind = uint32_t(start) + ccOff - apu->timersAt;
          if (tm.counter != 0 || behind >= due) {
            passes = 0;
          } else if (tm.enabled) {
            // A pass at start + k x cycles reads 0 while behind + k x cycles < due.
            const uint64_t quiet = (due - behind + self.cycles - 1) / self.cycles;
            if (quiet < passes) passes = quiet;
          }
        }
        if (passes) {
          start += passes * self.cycles;
          apu->spc->opcodeCycles = self.cycles;
          continue;
        }
      }
      apu->cycleCounter = uint32_t(start) + ccOff;
      const uint64_t at = start;
      const uint16_t pc0 = apu->spc->pc;
      start += run_instruction(apu);
      landed_on_itself(pc0);
      if (kWatch && apu->aheadEventCount) {
        w = at;  // stand where it started, run, its cycles owed
        break;
      }
    }
    left = start - w;
    t = w;
    apu->apuTime = t;
    if (kWatch && apu->aheadEventCount) break;
  }
  apu->apuTime = t;
  apu->opcodeCyclesLeft = uint8_t(left);
  apu->cycleCounter = uint32_t(t) + ccOff;
  timers_catch_up(apu);
}

// Ends a look-ahead: its port traffic shows, apuTime stands where the
// SPC700 does.
void settle_ahead(Apu* apu) {
  release_port_events(apu);
  apu->apuTime = apu->aheadAt;
  apu->ahead = false;
}

void run_cycles(Apu* apu, int cycles) {
  if (cycles <= 0) return;
  if (apu->ahead) {
    const uint64_t target = apu->apuTime + uint64_t(cycles);
    if (target <= apu->aheadAt) {  // not past the look-ahead's run: nothing new to see yet
      apu->apuTime = target;
      return;
    }
    settle_ahead(apu);
    cycles = int(target - apu->apuTime);
  }
  run_span<false>(apu, uint64_t(cycles));
}
}  // namespace

bool apu_lookAhead(Apu* apu, uint64_t horizon) {
  if (apu->ahead || apu->queueWrite != apu->queueRead || apu->spc->stopped ||
      g_spc_trace_state.load(std::memory_order_relaxed) != 0 || horizon <= apu->apuTime + 16)
    return false;
  const uint64_t visible = apu->apuTime;
  apu->aheadEventCount = 0;
  apu->aheadRun = true;
  run_span<true>(apu, horizon - visible);
  apu->aheadRun = false;
  apu->aheadAt = apu->apuTime;
  apu->apuTime = visible;
  apu->ahead = true;
  apu->aheadRuns++;
  return true;
}

void apu_endLookAhead(Apu* apu) {
  if (!apu->ahead) return;
  if (apu->apuTime < apu->aheadAt || (apu->aheadEventCount && apu->apuTime == apu->aheadAt)) apu->aheadForced++;
  settle_ahead(apu);
}

void apu_writePortNow(Apu* apu, int port, uint8_t value) {
  apu_endLookAhead(apu);
  set_port_with_hook(apu, port, value);
}

bool apu_schedulePortWrite(Apu* apu, int port, uint8_t value, uint64_t guestTime) {
  apu_endLookAhead(apu);
  if (apu->queueWrite - apu->queueRead >= kApuPortQueueSize) return false;
  uint64_t now = apu->apuTime;
  uint64_t stamp;
  if (apu->mapValid && guestTime >= apu->lastGuestTime) {
    stamp = apu->mapApuBase + (guestTime - apu->mapGuestBase);
    if (guestTime < apu->mapGuestBase || stamp < now) {
      apu->mapGuestBase = guestTime;
      apu->mapApuBase = now;
      stamp = now;
    }
  } else {
    apu->mapGuestBase = guestTime;
    apu->mapApuBase = now;
    apu->mapValid = true;
    stamp = now;
  }
  stamp = std::max(stamp, apu->lastQueuedTime);
  ApuPortWrite& e = apu->portQueue[apu->queueWrite & (kApuPortQueueSize - 1)];
  e.time = stamp;
  e.port = uint8_t(port & 3);
  e.value = value;
  std::memset(e.pad, 0, sizeof e.pad);
  apu->queueWrite++;
  apu->lastGuestTime = guestTime;
  apu->lastQueuedTime = stamp;
  return true;
}

int apu_portQueueDepth(Apu* apu) { return int(apu->queueWrite - apu->queueRead); }

void apu_clearPortQueue(Apu* apu) {
  apu->queueRead = apu->queueWrite = 0;
  apu->mapGuestBase = apu->mapApuBase = apu->lastGuestTime = apu->lastQueuedTime = 0;
  apu->mapValid = false;
}

bool apu_runUntilPortQueueEmpty(Apu* apu, int budget) {
  while (apu->queueWrite != apu->queueRead) {
    if (budget <= 0) return false;
    const ApuPortWrite& head = apu->portQueue[apu->queueRead & (kApuPortQueueSize - 1)];
    if (apu->apuTime >= head.time) {
      apu_cycle(apu);
      budget--;
      continue;
    }
    uint64_t gap = head.time - apu->apuTime;
    if (gap >= uint64_t(budget)) {
      apu_runCycles(apu, budget);
      return apu->queueWrite == apu->queueRead;
    }
    apu_runCycles(apu, int(gap + 1));
    budget -= int(gap + 1);
  }
  return true;
}

bool apu_runToGuestCycle(Apu* apu, uint64_t guestTime, int budget) {
  if (!apu->mapValid || guestTime < apu->mapGuestBase) return true;
  uint64_t target = std::max(apu->mapApuBase + (guestTime - apu->mapGuestBase), apu->lastQueuedTime);
  for (;;) {
    apply_due_writes(apu);
    if (apu->apuTime >= target) return true;
    if (budget <= 0) return false;
    uint64_t run = std::min<uint64_t>(uint64_t(budget), target - apu->apuTime);
    apu_runCycles(apu, int(run));
    budget -= int(run);
  }
}

void apu_port_sched_save(Apu* apu, void* dst) {
  if (!apu || !dst) return;
  apu_endLookAhead(apu);
  uint8_t* p = static_cast<uint8_t*>(dst);
  std::memset(p, 0, kApuPortSchedBytes);
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k) {
    const ApuPortWrite& e = apu->portQueue[k];
    state_put_u64(p + k * 16, e.time);
    p[k * 16 + 8] = e.port;
    p[k * 16 + 9] = e.value;
  }
  state_put_u32(p + 16384, apu->queueRead);
  state_put_u32(p + 16388, apu->queueWrite);
  state_put_u64(p + 16392, apu->apuTime);
  state_put_u64(p + 16400, apu->mapGuestBase);
  state_put_u64(p + 16408, apu->mapApuBase);
  state_put_u64(p + 16416, apu->lastGuestTime);
  state_put_u64(p + 16424, apu->lastQueuedTime);
  p[16432] = apu->mapValid ? 1 : 0;
}

bool apu_port_sched_restore(Apu* apu, const void* src) {
  if (!apu || !src) return false;
  apu_endLookAhead(apu);
  const uint8_t* p = static_cast<const uint8_t*>(src);
  uint32_t rd = state_get_u32(p + 16384);
  uint32_t wr = state_get_u32(p + 16388);
  if (wr - rd > kApuPortQueueSize || p[16432] > 1) return false;
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k)
    if (p[k * 16 + 8] > 3) return false;
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k) {
    ApuPortWrite& e = apu->portQueue[k];
    e.time = state_get_u64(p + k * 16);
    e.port = p[k * 16 + 8];
    e.value = p[k * 16 + 9];
    std::memset(e.pad, 0, sizeof e.pad);
  }
  apu->queueRead = rd;
  apu->queueWrite = wr;
  apu->apuTime = state_get_u64(p + 16392);
  apu->mapGuestBase = state_get_u64(p + 16400);
  apu->mapApuBase = state_get_u64(p + 16408);
  apu->lastGuestTime = state_get_u64(p + 16416);
  apu->lastQueuedTime = state_get_u64(p + 16424);
  apu->mapValid = p[16432];
  return true;
}

namespace {

// The 40-byte register block that follows audio RAM in the snapshot.
void apu_pack_regs(const Apu* apu, uint8_t* r) {
  std::memset(r, 0, kApuSnapshotRegBytes);
  r[0] = apu->bootRomMapped ? 1 : 0;
  r[1] = apu->dspAddress;
  state_put_u32(r + 4, apu->cycleCounter);
  std::memcpy(r + 8, apu->portsIn, 6);
  std::memcpy(r + 14, apu->portsOut, 4);
  for (int k = 0; k < 3; ++k) {
    const ApuTimer& t = apu->timers[k];
    uint8_t* q = r + 18 + 5 * k;
    q[0] = t.stepCycles;
    q[1] = t.divider;
    q[2] = t.target;
    q[3] = t.counter;
    q[4] = t.enabled ? 1 : 0;
  }
  r[33] = apu->opcodeCyclesLeft;
}

uint32_t max_opcode_cycles() {
  uint32_t m = 0;
  for (uint32_t c : kSpcCycles) m = std::max(m, c);
  return m + 2;  // a taken branch
}

bool apu_regs_valid(const uint8_t* r) {
  if (r[0] > 1) return false;
  for (int k = 0; k < 3; ++k) {
    const uint8_t* q = r + 18 + 5 * k;
    // Between cycles stepCycles lies below the base tick length.
    if (q[0] >= kTimerBase[k] || q[3] > 15 || q[4] > 1) return false;
  }
  return r[33] <= max_opcode_cycles();
}

void apu_unpack_regs(Apu* apu, const uint8_t* r) {
  apu->bootRomMapped = r[0];
  apu->dspAddress = r[1];
  apu->cycleCounter = state_get_u32(r + 4);
  std::memcpy(apu->portsIn, r + 8, 6);
  std::memcpy(apu->portsOut, r + 14, 4);
  for (int k = 0; k < 3; ++k) {
    ApuTimer& t = apu->timers[k];
    const uint8_t* q = r + 18 + 5 * k;
    t.stepCycles = q[0];
    t.divider = q[1];
    t.target = q[2];
    t.counter = q[3];
    t.enabled = q[4];
  }
  apu->opcodeCyclesLeft = r[33];
  apu->timersAt = apu->cycleCounter;
}

}  // namespace

void apu_saveload(Apu* apu, StateStream* stream) {
  apu_endLookAhead(apu);
  // All three blocks are read before any is applied, so that a bad block
  // leaves the whole APU as it was. The scratch space is static so that
  // putting a machine back never needs memory: every caller holds the APU
  // lock.
  static uint8_t s_scratch[kApuSnapshotBytes + kDspSnapshotBytes];
  uint8_t* main = s_scratch;
  uint8_t* dspBlock = main + kApuSnapshotBytes;
  uint8_t spcBlock[kSpcSnapshotBytes];
  std::memcpy(main, apu->audioRam, 65536);
  apu_pack_regs(apu, main + 65536);
  dsp_pack(apu->dsp, dspBlock);
  spc_pack(apu->spc, spcBlock);
  bool l1 = RtlStateTransferBlock(stream, main, kApuSnapshotBytes);
  bool l2 = RtlStateTransferBlock(stream, dspBlock, kDspSnapshotBytes);
  bool l3 = RtlStateTransferBlock(stream, spcBlock, kSpcSnapshotBytes);
  if (!(l1 && l2 && l3)) return;  // saving, checking, or the stream failed
  if (!RtlStateAccept(stream, apu_regs_valid(main + 65536) && dsp_block_valid(dspBlock) && spc_block_valid(spcBlock)))
    return;
  std::memcpy(apu->audioRam, main, 65536);
  apu_unpack_regs(apu, main + 65536);
  dsp_unpack(apu->dsp, dspBlock);
  spc_unpack(apu->spc, spcBlock);
}

bool apu_waitForTransferReady(Apu* apu, int port, uint8_t value, int budget) {
  auto ready = [apu] { return apu->portsOut[0] == 0xAA && apu->portsOut[1] == 0xBB; };
  if (ready()) return true;
  for (;;) {
    if (apu->portsIn[port & 3] != value) set_port_with_hook(apu, port, value);
    if (budget <= 0) return false;
    apu_cycle(apu);
    budget--;
    if (ready()) return true;
  }
}

bool apu_finishHleTransfer(Apu* apu, uint16_t startAddress, int budget) {
  set_port_with_hook(apu, 2, uint8_t(startAddress));
  set_port_with_hook(apu, 3, uint8_t(startAddress >> 8));
  set_port_with_hook(apu, 1, 0);
  set_port_with_hook(apu, 0, 0xCC);
  while (apu->portsOut[0] != 0xCC) {
    if (budget <= 0) return false;
    apu_cycle(apu);
    budget--;
  }
  std::memset(apu->portsIn, 0, 4);
  return true;
}

const char* apu_time_implementation() { return "NATIVE"; }
