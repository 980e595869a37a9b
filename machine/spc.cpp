/*
 * Keeps the SPC700's registers and drives it one instruction at a time. spc_init gives a zeroed
 * record tied to an APU, and spc_reset or a loaded snapshot then supplies the program counter.
 * Each spc_runOpcode call wraps that APU in an ApuBus, lets spc_core::step execute, and returns
 * the cycles used. An optional trace shared by the whole process is gathered on the way and
 * printed when the core halts. Snapshots pass through a fixed byte block that is checked before it
 * reaches the registers.
 */
#include "machine/spc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "machine/apu_bus.h"
#include "machine/spc_core.h"
#include "common/state_stream.h"

// Conditional branches are listed at their cost when not taken: 0xD0 counts 2, and Exec::branch
// adds 2 more on a jump. The largest entry is 12, so the count fits the 8-bit opcodeCycles.
const uint32_t kSpcCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 00
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 10
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 20
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 30
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 40
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 50
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 60
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 70
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 80
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 90
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // A0
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // B0
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // C0
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // D0
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // E0
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // F0
};

// -1 means the environment has not been looked at yet; trace_on settles it to 0 or 1 on first use.
std::atomic<int> g_spc_trace_state{-1};

namespace {

// Instruction trace, one per process, shared by every Spc. Costs one cached
// integer test while ZOVOROROVU_SPC_TRACE is absent.
struct TraceEntry {
  uint8_t opcode;
  uint16_t pc;
};
TraceEntry* g_trace_ring = nullptr;
// The next slot to write. Together with g_trace_count, which stops at 65536, it locates the oldest
// entry.
uint32_t g_trace_head = 0;
uint32_t g_trace_count = 0;

bool trace_on() {
  int st = g_spc_trace_state.load(std::memory_order_relaxed);
  if (st < 0) {
    st = std::getenv("ZOVOROROVU_SPC_TRACE") ? 1 : 0;
    if (st) {
      g_trace_ring = new (std::nothrow) TraceEntry[65536];
      // Without memory for the ring the trace stays off and emulation goes on.
      if (!g_trace_ring) st = 0;
    }
    g_spc_trace_state.store(st, std::memory_order_relaxed);
  }
  return st == 1;
}

void trace_dump_halt(uint16_t pc, uint8_t op) {
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op,
               op == 0xEF ? "SLEEP" : "STOP", g_trace_count);
  // Steps back from the head to the oldest entry: head 5 with 3 entries starts at slot 2. A full
  // ring starts at the head itself.
  uint32_t start = (g_trace_head - g_trace_count) & 0xFFFF;
  for (uint32_t k = 0; k < g_trace_count; ++k) {
    const TraceEntry& e = g_trace_ring[(start + k) & 0xFFFF];
    std::fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.opcode);
  }
  // Makes a later halt print only what ran since this one.
  g_trace_count = 0;
}

}  // namespace

uint8_t spc_getPsw(const Spc* s) {
  return uint8_t((s->n << 7) | (s->v << 6) | (s->p << 5) | (s->b << 4) | (s->h << 3) | (s->i << 2) |
                 (s->z << 1) | (s->c ? 1 : 0));
}

// The flags are bool, so any nonzero masked bit, 0x80 included, is stored as true.
void spc_setPsw(Spc* s, uint8_t psw) {
  s->n = psw & 0x80;
  s->v = psw & 0x40;
  s->p = psw & 0x20;
  s->b = psw & 0x10;
  s->h = psw & 0x08;
  s->i = psw & 0x04;
  s->z = psw & 0x02;
  s->c = psw & 0x01;
}

Spc* spc_init(Apu* apu) {
  // Comes from calloc, so spc_free must release it with free. Returns null when memory runs out.
  Spc* s = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  if (s) s->apu = apu;
  return s;
}

void spc_free(Spc* spc) { std::free(spc); }

void spc_reset(Spc* s) {
  s->a = s->x = s->y = s->sp = 0;
  s->c = s->z = s->v = s->n = s->i = s->h = s->p = s->b = false;
  s->stopped = false;
  s->opcodeCycles = 0;
  uint16_t lo = apu_cpuRead(s->apu, 0xFFFE);
  s->pc = uint16_t(lo | (apu_cpuRead(s->apu, 0xFFFF) << 8));
}

// Expects pc to be past the opcode byte already. It sets no base cycle count, so opcodeCycles
// changes only if a branch is taken.
void spc_doOpcode(Spc* s, uint8_t opcode) {
  ApuBus bus{s->apu};
  spc_core::Exec<ApuBus>(s, bus).run(opcode);
}

int spc_runOpcode(Spc* s) {
  s->opcodeCycles = 0;
  if (s->stopped) return 1;  // a halted core still lets timers and the DSP run
  ApuBus bus{s->apu};
  if (!trace_on()) return spc_core::step(s, bus);
  // Saved before step moves pc on, so the trace shows where the instruction began.
  uint16_t at = s->pc;
  uint8_t op = 0;
  int cycles = spc_core::step(s, bus, &op);
  g_trace_ring[g_trace_head] = {op, at};
  g_trace_head = (g_trace_head + 1) & 0xFFFF;
  if (g_trace_count < 65536) g_trace_count++;
  if (s->stopped) trace_dump_halt(at, op);
  return cycles;
}

void spc_adcm(Spc* s, uint16_t dst, uint16_t src) {
  ApuBus bus{s->apu};
  spc_core::adcm(s, bus, dst, src, false);
}

void spc_sbcm(Spc* s, uint16_t dst, uint16_t src) {
  ApuBus bus{s->apu};
  spc_core::adcm(s, bus, dst, src, true);
}

void spc_pack(const Spc* s, uint8_t out[kSpcSnapshotBytes]) {
  out[0] = s->a;
  out[1] = s->x;
  out[2] = s->y;
  out[3] = s->sp;
  out[4] = uint8_t(s->pc);
  out[5] = uint8_t(s->pc >> 8);
  // The order is that of bytes 6 to 14 in spc_unpack, not of the status byte. opcodeCycles is not
  // part of the block.
  const bool flags[9] = {s->c, s->z, s->v, s->n, s->i, s->h, s->p, s->b, s->stopped};
  for (int k = 0; k < 9; ++k) out[6 + k] = flags[k] ? 1 : 0;
}

// Flag bytes must be 0 or 1; registers and pc may hold any value and are not tested.
bool spc_block_valid(const uint8_t block[kSpcSnapshotBytes]) {
  for (int k = 6; k < 15; ++k)
    if (block[k] > 1) return false;
  return true;
}

void spc_unpack(Spc* s, const uint8_t b[kSpcSnapshotBytes]) {
  s->a = b[0];
  s->x = b[1];
  s->y = b[2];
  s->sp = b[3];
  s->pc = uint16_t(b[4] | (b[5] << 8));
  s->c = b[6];
  s->z = b[7];
  s->v = b[8];
  s->n = b[9];
  s->i = b[10];
  s->h = b[11];
  s->p = b[12];
  s->b = b[13];
  s->stopped = b[14];
}

// Packing first gives the stream the current state to save. Both early returns leave the Spc
// untouched, so a refused block cannot load in part.
void spc_saveload(Spc* s, StateStream* stream) {
  uint8_t block[kSpcSnapshotBytes];
  spc_pack(s, block);
  if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  if (!RtlStateAccept(stream, spc_block_valid(block))) return;
  spc_unpack(s, block);
}
