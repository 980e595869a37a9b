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

// The timers over `c` cycles (at most 32) in closed form: a base tick falls
// on every cycle that starts with stepCycles at 0, so within a chunk timers 0
// and 1 tick at most once and timer 2 at most twice.
inline void timer_advance(ApuTimer& t, uint32_t c, uint32_t base) {
  uint32_t s = t.stepCycles;
  if (c <= s) {
    t.stepCycles = uint8_t(s - c);
    return;
  }
  c -= s + 1;
  timer_tick(t);
  if (c >= base) {
    c -= base;
    timer_tick(t);
  }
  t.stepCycles = uint8_t(base - 1 - c);
}

inline void timers_advance(Apu* apu, uint32_t c) {
  timer_advance(apu->timers[0], c, 128);
  timer_advance(apu->timers[1], c, 128);
  timer_advance(apu->timers[2], c, 16);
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
      g_audio_trace_hooks.on_spc_port_read(n, apu->portsIn[n]);
      return apu->portsIn[n];
    }
    case 0xF8:
    case 0xF9:
      return apu->portsIn[4 + (address - 0xF8)];
    default: {  // $FD-$FF: the counter, cleared by the read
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
  apu->bootRomMapped = true;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  std::memset(apu->audioRam, 0, sizeof apu->audioRam);
  apu->dspAddress = 0;
  apu->cycleCounter = 0;
  std::memset(apu->portsIn, 0, sizeof apu->portsIn);
  std::memset(apu->portsOut, 0, sizeof apu->portsOut);
  std::memset(apu->timers, 0, sizeof apu->timers);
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
  apply_due_writes(apu);
  if (apu->opcodeCyclesLeft == 0) apu->opcodeCyclesLeft = uint8_t(spc_runOpcode(apu->spc));
  apu->opcodeCyclesLeft--;
  if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
  timers_step(apu);
  apu->cycleCounter++;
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
  if (!s_run_timing) return run_cycles(apu, cycles);
  uint64_t t0 = steady_ns();
  run_cycles(apu, cycles);
  s_run_time_ns += steady_ns() - t0;
}

namespace {
void run_cycles(Apu* apu, int cycles) {
  int64_t n = cycles;
  while (n > 0) {
    apply_due_writes(apu);
    if (apu->opcodeCyclesLeft == 0) apu->opcodeCyclesLeft = run_instruction(apu);
    if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
    // Run to the next event: sample boundary, end of the instruction, queued write.
    uint64_t chunk = 32 - (apu->cycleCounter & 31);
    if (uint64_t(n) < chunk) chunk = uint64_t(n);
    if (apu->opcodeCyclesLeft < chunk) chunk = apu->opcodeCyclesLeft;
    if (apu->queueWrite != apu->queueRead) {
      uint64_t gap = apu->portQueue[apu->queueRead & (kApuPortQueueSize - 1)].time - apu->apuTime;
      if (gap < chunk) chunk = gap;
    }
    timers_advance(apu, uint32_t(chunk));
    apu->opcodeCyclesLeft = uint8_t(apu->opcodeCyclesLeft - chunk);
    apu->cycleCounter += uint32_t(chunk);
    apu->apuTime += chunk;
    n -= int64_t(chunk);
  }
}
}  // namespace

void apu_writePortNow(Apu* apu, int port, uint8_t value) { set_port_with_hook(apu, port, value); }

bool apu_schedulePortWrite(Apu* apu, int port, uint8_t value, uint64_t guestTime) {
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

bool apu_atGuestCycle(const Apu* apu, uint64_t guestTime) {
  if (!apu->mapValid || guestTime < apu->mapGuestBase) return true;
  if (apu->queueWrite != apu->queueRead) return false;
  return apu->apuTime >= std::max(apu->mapApuBase + (guestTime - apu->mapGuestBase), apu->lastQueuedTime);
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
}

}  // namespace

void apu_saveload(Apu* apu, StateStream* stream) {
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
