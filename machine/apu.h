// The audio processor: SPC700, S-DSP, 64 KiB of audio RAM, the I/O page with
// its three timers and four ports each way, and what lets a main CPU that
// runs far ahead talk to it at the right moments: a queue of time-stamped
// CPU-to-APU port writes with a guest-time map, and budgeted catch-up runs.
//
// The APU is passive: it runs only when a caller asks for cycles. None of
// these functions locks; whoever owns the running machine's APU holds the APU
// lock (RtlApuLock) around every call. A private Apu (a jukebox) is guarded by
// its owner.
#pragma once

#include <cstddef>
#include <cstdint>

struct Spc;
struct Dsp;
struct StateStream;

struct ApuTimer {
  uint8_t stepCycles;  // cycles to the next base tick
  uint8_t divider;
  uint8_t target;      // $FA-$FC; 0 acts as 256
  uint8_t counter;     // 4 bits, read at $FD-$FF
  bool enabled;        // CONTROL bits 0-2
};
static_assert(sizeof(ApuTimer) == 5);

struct ApuPortWrite {
  uint64_t time;  // apuTime at which it applies
  uint8_t port;   // 0-3
  uint8_t value;
  uint8_t pad[6];
};
static_assert(sizeof(ApuPortWrite) == 16);

inline constexpr uint32_t kApuPortQueueSize = 1024;
inline constexpr uint32_t kApuSnapshotRegBytes = 40;
inline constexpr uint32_t kApuSnapshotBytes = 65536 + kApuSnapshotRegBytes;  // audio RAM + registers
inline constexpr uint32_t kApuPortSchedBytes = 16440;
inline constexpr uint32_t kApuCyclesPerFrame = 17088;  // per frame of 357,368 master clocks

struct Apu {
  Spc* spc;                 // owned
  Dsp* dsp;                 // owned; points at audioRam
  uint8_t audioRam[65536];  // writes to $00F0-$00FF land here too
  bool bootRomMapped;       // $FFC0-$FFFF read the IPL ROM
  uint8_t dspAddress;       // $F2
  uint32_t cycleCounter;    // SPC cycles since reset, wrapping
  uint8_t portsIn[6];       // [0..3] CPU-to-APU ports ($F4-$F7); [4..5] $F8/$F9
  uint8_t portsOut[4];      // APU-to-CPU ports, read by the CPU at $2140-$2143
  ApuTimer timers[3];       // 0, 1: 8 kHz base tick; 2: 64 kHz
  uint32_t timersAt;        // cycleCounter the timers stand at: behind it only inside a run
  uint8_t opcodeCyclesLeft; // cycles still owed by the executed instruction
  ApuPortWrite portQueue[kApuPortQueueSize];
  uint32_t queueRead, queueWrite;  // free-running; depth = queueWrite - queueRead
  uint64_t apuTime;         // SPC cycles run since reset: the queue's clock
  uint64_t mapGuestBase;    // guest time of the time map's anchor
  uint64_t mapApuBase;      // apuTime at that anchor
  uint64_t lastGuestTime;   // guest time of the last queued write
  uint64_t lastQueuedTime;  // stamp of the last queued write; never decreases
  bool mapValid;
  // Look-ahead (apu_lookAhead): the SPC700 and the DSP stand at aheadAt while
  // apuTime, all the CPU side sees, stays behind. The port traffic of the
  // instruction that ended the look-ahead waits in aheadEvents (its writes
  // not yet in portsOut) until apuTime passes aheadAt.
  bool ahead;
  bool aheadRun;        // inside the look-ahead's run: port traffic ends it
  uint8_t aheadEventCount;
  struct AheadEvent {
    uint8_t write, port, value;
  } aheadEvents[8];
  uint64_t aheadAt;
  uint64_t aheadRuns;    // look-aheads run (tests)
  uint64_t aheadForced;  // look-aheads the CPU side never caught up with (tests)
};

// Life cycle. apu_init allocates zero-filled and creates the Spc and the Dsp
// (null on failure) but does not reset.
Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);

// The SPC700's view of memory, the I/O page included.
uint8_t apu_cpuRead(Apu* apu, uint16_t address);
void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value);

// One cycle, single-stepped; a run of `cycles` (same result as that many
// single cycles, done in chunks between events).
void apu_cycle(Apu* apu);
void apu_runCycles(Apu* apu, int cycles);
// Benchmarks' phase clock: with timing on, apu_runCycles adds the time it
// spends to a running total in nanoseconds. Off by default.
void apu_set_run_timing(bool on);
uint64_t apu_run_time_ns();

// CPU-side ports.
void apu_writePortNow(Apu* apu, int port, uint8_t value);
bool apu_schedulePortWrite(Apu* apu, int port, uint8_t value, uint64_t guestTime);
int apu_portQueueDepth(Apu* apu);
void apu_clearPortQueue(Apu* apu);
bool apu_runUntilPortQueueEmpty(Apu* apu, int budget);
bool apu_runToGuestCycle(Apu* apu, uint64_t guestTime, int budget);
// True when apu_runToGuestCycle(apu, guestTime, ...) would return at once
// without changing anything: the APU is already there and no port write
// waits in the queue.
inline bool apu_atGuestCycle(const Apu* apu, uint64_t guestTime) {
  if (!apu->mapValid || guestTime < apu->mapGuestBase) return true;
  if (apu->queueWrite != apu->queueRead) return false;
  const uint64_t mapped = apu->mapApuBase + (guestTime - apu->mapGuestBase);
  return apu->apuTime >= (mapped > apu->lastQueuedTime ? mapped : apu->lastQueuedTime);
}

// apu_runToGuestCycle(apu, guestTime, budget) where it would only move
// apuTime: a standing look-ahead not passed, no port write queued, at most
// `budget` cycles. False (nothing changed) otherwise.
inline bool apu_moveInsideLookAhead(Apu* apu, uint64_t guestTime, int budget) {
  if (!apu->ahead || apu->queueWrite != apu->queueRead || !apu->mapValid || guestTime < apu->mapGuestBase)
    return false;
  const uint64_t mapped = apu->mapApuBase + (guestTime - apu->mapGuestBase);
  const uint64_t to = mapped > apu->lastQueuedTime ? mapped : apu->lastQueuedTime;
  if (to > apu->aheadAt || to < apu->apuTime || to - apu->apuTime > uint64_t(budget)) return false;
  apu->apuTime = to;
  return true;
}

// Look-ahead for a CPU that polls an APU port and changes nothing the APU
// sees (its port queue empty): the SPC700 and the DSP run on toward
// `horizon`, a time the caller's catch-ups are sure to reach, and stop early
// right after an instruction that touches a CPU port. Until apuTime passes
// where they stand, a catch-up only moves apuTime, and what the CPU side can
// see (the ports, the trace's port events) is what plain catch-ups would
// show: the run is the same whole-window run those would make. False (and
// nothing run) when the APU cannot look ahead (queue not empty, halted or
// traced core, a look-ahead already standing, horizon too near).
bool apu_lookAhead(Apu* apu, uint64_t horizon);
// A catch-up of `cycles` that needs no run: none at all, or one short of
// where a look-ahead stands, which only moves apuTime. True when done here;
// false leaves it to apu_runCycles.
inline bool apu_catchUpWithoutRun(Apu* apu, int cycles) {
  if (cycles <= 0) return true;
  if (!apu->ahead || apu->apuTime + uint64_t(cycles) > apu->aheadAt) return false;
  apu->apuTime += uint64_t(cycles);
  return true;
}

// Ends a look-ahead the catch-ups have reached. One they fell short of is
// settled by moving apuTime up to it (counted in aheadForced).
void apu_endLookAhead(Apu* apu);

// Rollback copy of the queue, the time map and apuTime (kApuPortSchedBytes).
// Restore refuses (returns false, changes nothing) a block whose depth or
// ports are out of range.
void apu_port_sched_save(Apu* apu, void* dst);
bool apu_port_sched_restore(Apu* apu, const void* src);

// Snapshot: audio RAM and registers, then dsp_saveload, then spc_saveload.
// A load validates all three blocks before it applies any; an out-of-range
// field fails the stream and leaves the APU as it was. The queue, the time
// map and apuTime are not part of it.
void apu_saveload(Apu* apu, StateStream* stream);

// High-level upload handshake around a direct copy into audio RAM.
bool apu_waitForTransferReady(Apu* apu, int port, uint8_t value, int budget);
bool apu_finishHleTransfer(Apu* apu, uint16_t startAddress, int budget);

const char* apu_time_implementation();

// The IPL boot ROM (64 bytes, mapped at $FFC0).
extern const uint8_t kApuBootRom[64];
