// State the floor's files share: the bridge-wide nesting and unwind state,
// the registries, the bus counters and one run's own state. Emulation thread
// only. Nothing here has a constructor or destructor: a run may be left by
// longjmp at any step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state_machine.h"
#include "execution/engine_links.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/interp816.h"
#include "execution/interp_bridge.h"
#include "machine/snes.h"
#include "machine/superfx.h"

namespace ibr {

// The APU paced on the frame timeline (the main loop's pacing, or the
// SA-1's): a sync brings it to the time of the CPU's clock, whatever the
// syncs before it (no debt is paid). The frame cycle's flags, read directly:
// this runs at every APU-port access.
inline bool apu_timeline_paced() {
  if (!g_snes || !g_snes->apu || !g_apu_frame_time_valid) return false;
  const Cart* cart = bus_cart();
  return (cart && cart->type == kCartSa1 && cart->sa1) || (g_extended_frame_timing && g_snes->apu->mapValid);
}

// ---------------------------------------------------------------------------
// Bus counters (interp_bridge_bus.cpp).

inline int32_t s_interp_bus_timing_active;
inline uint32_t s_interp_bus_cycles;
inline uint64_t s_interp_bus_master;
inline uint64_t s_interp_volatile_read_epoch;
inline uint64_t s_interp_continuous_read_epoch;
inline uint64_t s_interp_idle_live_epoch;
inline uint64_t s_interp_dynamic_progress_epoch;
inline int32_t s_idle_poll_now;
struct DynamicValue {
  uint32_t address;
  uint8_t value;
  uint8_t used;
};
inline DynamicValue s_bridge_dynamic_values[64];
// A live register read: a value not seen last time at its address (one slot
// per address hash) is progress. True when it was.
inline bool note_dynamic_value(uint32_t addr24, uint8_t value) {
  uint32_t idx = ((addr24 >> 8) ^ (addr24 >> 16) ^ addr24) & 63;
  DynamicValue& e = s_bridge_dynamic_values[idx];
  if (e.used && e.address == addr24 && e.value == value) return false;
  s_interp_dynamic_progress_epoch++;
  e.address = addr24;
  e.value = value;
  e.used = 1;
  return true;
}
inline uint64_t s_apu_pending_master;

// The APU batch size and the no-APU switch, read on first need.
uint64_t apu_flush_threshold();
bool apu_disabled();
// Adds one instruction's master clocks to the APU debt and pays it at the
// threshold; sync_first brings beam and coprocessors to the CPU before paying
// (callers that have not synced them yet).
void apu_charge(CpuState* cpu, uint64_t master_delta, bool sync_first);
// Pays at the threshold only (before a bounce).
void apu_flush_if_due(CpuState* cpu);
// Master clocks of one bus access at an address, as an instruction's cost
// counts it (the same table the bus uses while timing is on).
uint32_t bus_access_clocks(uint32_t addr24);
// A side-effect-free look at a code byte: no epoch, no timing, no I/O.
uint8_t peek_code(CpuState* cpu, uint32_t addr24);
// Plain ROM of boards with a fixed map (LoROM, HiROM, DSP, CX4): per bank,
// the host pointer of $8000-$FFFF when the board maps that half-bank to
// 32 KiB of contiguous image, else null (such addresses take the general
// path).
inline const uint8_t* s_rom_bank[256];
inline uint8_t peek_code_fast(CpuState* cpu, uint32_t addr24) {
  const uint8_t* base = s_rom_bank[addr24 >> 16];
  if ((addr24 & 0x8000) && base) return base[(addr24 & 0xFFFF) - 0x8000];
  return peek_code(cpu, addr24);
}
// Refreshes the per-bank plain-ROM pointers when the cartridge changed.
void bus_refresh_rom_map();

// The lazy beam. The floor's rule is that the beam follows the CPU after
// every instruction; it is kept only where someone can tell. After an
// instruction the beam is synced at once when the CPU's clock has reached
// s_beam_deadline (the next point where the beam raises an IRQ, runs HDMA,
// enters vblank or wraps the frame); otherwise the sync is only noted as
// pending and made before anything that can see the beam: an I/O or
// cartridge access, a bounce, a hook, the end of the run. Syncing in fewer,
// longer pieces between those points leaves the machine exactly as syncing
// after each instruction does.
inline uint64_t s_beam_deadline;
inline uint64_t s_beam_pending;  // where the skipped sync would have brought the beam
inline uint8_t s_beam_pending_on;
// Syncs beam and coprocessor-free machine state to `target` and computes the
// next deadline.
void beam_sync_to(uint64_t target);
inline void beam_settle() {
  if (s_beam_pending_on) {
    s_beam_pending_on = 0;
    beam_sync_to(s_beam_pending);
  }
}
// Forget the pending sync and force a real one after the next instruction
// (run start, after bounces and hooks, after I/O writes).
inline void beam_invalidate() { s_beam_deadline = 0; }
// Everything the floor keeps lazily (beam, DRAM refresh bookkeeping) brought
// to where per-instruction work would have left it: before code outside the
// floor runs and before the floor moves the clock by other means.
inline void floor_settle() {
  beam_settle();
  snes_refresh_settle();
}

// ---------------------------------------------------------------------------
// Nesting, scheduling and unwinds (interp_bridge.cpp).

inline int32_t s_interp_bridge_depth;
inline int32_t s_lle_sched_depth;
inline uint16_t s_interp_owner_exit_s;
inline int32_t s_interp_owner_exit_valid;
inline int32_t s_interp_owner_is_scheduler;
inline uint32_t s_sched_yield_pc;
inline uint16_t s_sched_yield_flag_addr;
inline uint8_t s_sched_yield_flag_value;
inline int32_t s_interp_bounce_owner_depth;
inline int32_t s_interp_bounce_vantra_base = -1;
inline uint64_t s_lle_master_deadline;
inline uint32_t s_lle_resume_pc24;
inline int32_t s_lle_wai_yield;
inline int32_t s_lle_quiescent_yield;
inline int32_t s_lle_unwind_active;
inline uint32_t s_lle_unwind_pc24;
inline int32_t s_lle_unwind_owner_depth;
inline int32_t s_lle_unwind_is_deadline;
inline int32_t s_lle_next_unwind_is_deadline;
inline int32_t s_scheduler_aot_policy = -1;

// ---------------------------------------------------------------------------
// Registries (interp_bridge_hooks.cpp).

struct PreOpcodeHookEntry {
  uint32_t pc;  // 23 bits: bank bit 7 dropped
  InterpPreOpcodeHook fn;
};
constexpr int kMaxPreOpcodeHooks = 256;
inline PreOpcodeHookEntry s_pre_opcode_hooks[kMaxPreOpcodeHooks];
inline int32_t s_pre_opcode_hook_count;
inline int32_t s_redirect_pending;
inline uint32_t s_redirect_pc;
constexpr int kMaxIdlePolls = 8;
inline uint32_t s_idle_polls[kMaxIdlePolls];
inline int32_t s_idle_poll_count;
constexpr int kMaxBounceExclusions = 16;
inline uint32_t s_lle_bounce_exclusions[kMaxBounceExclusions];
inline int32_t s_lle_bounce_exclusion_count;

inline uint32_t mirror23(uint32_t pc) { return pc & 0x7FFFFF; }
inline bool is_idle_poll_pc(uint32_t pc24) {
  uint32_t p = mirror23(pc24);
  for (int32_t i = 0; i < s_idle_poll_count; i++)
    if (s_idle_polls[i] == p) return true;
  return false;
}
// Bounce exclusions: the single environment target, the list, the file.
bool bounce_excluded(uint32_t pc24);

// ---------------------------------------------------------------------------
// Rings and coverage (diagnostics of their own modules).

enum ResumeSite : uint8_t {
  kSiteIrqPending = 0,
  kSiteDeadline = 1,
  kSiteD9Irq = 2,
  kSiteD9Deadline = 3,
  kSiteQuiescent = 4,
  kSiteStablePoll = 5,
  kSiteJoypadWait = 6,
  kSiteNestedHandoff = 7,
  kSiteYieldFlag = 8,
  kSiteWai = 9,
  kSiteDeadlineUnwind = 10,
  kSiteYieldUnwind = 11,
  kSiteYieldPrimitive = 12,
  kSiteStepCap = 13,
  kSiteExternal = 14,
  kSiteRollback = 15,
};
enum ResumeKind : uint8_t { kResumeSet = 0, kResumeUnwindArm = 1, kResumeUnwindConsume = 2, kResumeRestore = 3 };
enum EdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};

// ---------------------------------------------------------------------------
// One run (interp_bridge.cpp), with the idle machinery's state
// (interp_bridge_idle.cpp).

enum RunKind : uint8_t { kRunPlain = 0, kRunScheduled = 1, kRunQuiescent = 2 };

// A state as the idle detector compares it: the interpreter's register
// block read as three words (A X Y S; PC D PB DB C Z; V N I D X M E), and the
// epochs.
struct IdleSnapshot {
  uint64_t w0, w1, w2;
  uint64_t write_epoch, continuous_epoch, idle_live_epoch, volatile_epoch;
  int64_t step;
  uint32_t quiescent_repeats, idle_poll_repeats;
  uint32_t pc24() const { return static_cast<uint32_t>((w1 >> 32) & 0xFF) << 16 | static_cast<uint32_t>(w1 & 0xFFFF); }
  bool flag_i() const { return (w2 >> 16) & 1; }
};
static_assert(offsetof(Interp816, x) == offsetof(Interp816, a) + 2 && offsetof(Interp816, s) == offsetof(Interp816, a) + 6);
static_assert(offsetof(Interp816, pc) == offsetof(Interp816, a) + 8 && offsetof(Interp816, d) == offsetof(Interp816, a) + 10);
static_assert(offsetof(Interp816, pb) == offsetof(Interp816, a) + 12 && offsetof(Interp816, flag_c) == offsetof(Interp816, a) + 14);
static_assert(offsetof(Interp816, flag_v) == offsetof(Interp816, a) + 16 && offsetof(Interp816, flag_e) == offsetof(Interp816, a) + 22);

struct CostSlot {
  uint64_t master;
  uint8_t cycles;
  uint8_t open_bus;
};

struct StablePollSlot {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t db, c, z, v, n, i, dflag, m, xf, e;
  uint64_t write_epoch, volatile_epoch;
  int64_t step;
  uint8_t used;
};

// Where a wait loop stood at its head one pass ago (idle_rdnmi_skip,
// idle_apu_port_skip).
struct RdnmiProbe {
  uint64_t w0, w1, w2;  // the registers, as the idle snapshot reads them
  int64_t step;
  uint64_t steps, cycles, write, dynamic, volatile_read, continuous_read, idle_live, main_estimate, apu_estimate;
  uint32_t bus_addr;  // the cartridge's last CPU bus address
  uint8_t open_bus;
  uint8_t valid;
};

struct FloorRun {
  CpuState* cpu;
  Interp816 in;
  uint32_t start_pc;
  uint16_t exit_s;
  uint8_t kind;           // RunKind
  uint8_t interrupt_mode;
  uint8_t real_yield;     // scheduled run with its own yield PC
  uint32_t yield_pc;
  uint16_t flag_addr;
  uint8_t flag_value;
  int32_t restart_after_bounce;
  const uint32_t* stop_pcs;
  int32_t stop_count;
  uint32_t* first_pc_out;
  uint32_t* return_pc_out;
  int64_t step;
  int64_t cap;
  int64_t total_steps;  // never restarted; for reports
  uint32_t prev_pc;
  uint8_t prev_op;
  uint8_t have_prev;
  uint32_t fallthrough;
  uint32_t head_pc[8];
  uint8_t head_op[8];
  int32_t head_count;
  uint8_t trace_on;
  uint32_t trace_pc[256];
  uint8_t trace_op[256];
  // Idle machinery.
  IdleSnapshot hist_store[64];
  IdleSnapshot cur_state;  // this step's state, recorded once it has run without a write
  const IdleSnapshot& hist(int64_t slot) const { return hist_store[slot & 63]; }
  IdleSnapshot& cur() { return cur_state; }
  // Slots by a cheap key over the registers (key_mask[key] = its slots), and
  // the slots that can still match: only states recorded under the current
  // write epoch can (all slots when the epoch ever went back).
  uint64_t key_mask[64];
  uint8_t slot_key[64];
  uint64_t live_mask;
  uint64_t max_recorded_write;
  uint8_t cur_key;
  CostSlot cost[64];
  StablePollSlot polls[4];
  int32_t poll_rr;
  uint64_t mark_write, mark_dynamic;
  uint64_t last_detect_write;  // write epoch at the previous idle check
  uint8_t apu_sa1_timeline;    // the SA-1 frame timeline pays the APU itself
  uint8_t coprocessors;        // the cartridge has a coprocessor to sync
  uint8_t irq_coprocessors;    // the cartridge has a coprocessor that can raise an IRQ
  SuperFx* lone_gsu;           // the cartridge's only coprocessor, when a SuperFX
  uint64_t idle_seg_write;     // write and idle-live epochs at the previous step's start
  uint64_t idle_seg_live;
  RdnmiProbe rdnmi;
};

// Whether the coprocessors are synced after every instruction. A stopped
// SuperFX does nothing until the S-CPU writes to its registers, and that
// write catches it up first: until then the floor runs as on a plain
// cartridge (its wait loops skipped too).
inline bool coprocessors_live(const FloorRun* r) {
  return r->coprocessors && (!r->lone_gsu || superfx_is_running(r->lone_gsu));
}

// Pushes the CpuState's registers (PC excepted) into the interpreter.
inline void load_interp_from_cpu(Interp816* in, const CpuState* cpu) {
  std::memcpy(&in->a, &cpu->a, 8);  // A X Y S: the same order in both records
  in->d = cpu->d;
  in->db = cpu->db;
  in->pb = cpu->pb;
  in->flag_c = cpu->flag_c & 1;
  in->flag_z = cpu->flag_z & 1;
  in->flag_v = cpu->flag_v & 1;
  in->flag_n = cpu->flag_n & 1;
  in->flag_i = cpu->flag_i & 1;
  in->flag_d = cpu->flag_d & 1;
  in->flag_x = cpu->flag_x & 1;
  in->flag_m = cpu->flag_m & 1;
  in->flag_e = cpu->flag_e & 1;
}
// sync_interp_to_cpu, inline for the step loop.
inline void sync_to_cpu_inline(const Interp816* in, CpuState* cpu) {
  std::memcpy(&cpu->a, &in->a, 8);
  cpu->d = in->d;
  cpu->db = in->db;
  cpu->pb = in->pb;
  cpu->flag_c = in->flag_c;
  cpu->flag_z = in->flag_z;
  cpu->flag_v = in->flag_v;
  cpu->flag_n = in->flag_n;
  cpu->flag_i = in->flag_i;
  cpu->flag_d = in->flag_d;
  cpu->flag_x = in->flag_x;
  cpu->flag_m = in->flag_m;
  cpu->flag_e = in->flag_e;
  cpu->p = static_cast<uint8_t>(in->flag_c | in->flag_z << 1 | in->flag_i << 2 | in->flag_d << 3 | in->flag_x << 4 |
                                in->flag_m << 5 | in->flag_v << 6 | in->flag_n << 7);
}
static_assert(offsetof(CpuState, x) == offsetof(CpuState, a) + 2 && offsetof(CpuState, s) == offsetof(CpuState, a) + 6);
static_assert(offsetof(CpuState, flag_d) < 24 && offsetof(CpuState, a) == 0);  // the registers lie in the first three words
inline uint32_t run_pc(const FloorRun* r) { return static_cast<uint32_t>(r->in.pb) << 16 | r->in.pc; }
inline void set_run_pc(FloorRun* r, uint32_t pc24) {
  r->in.pb = static_cast<uint8_t>(pc24 >> 16);
  r->in.pc = static_cast<uint16_t>(pc24);
}
// Moves the resume PC, noting the change in the resume ring.
void set_resume_pc(uint8_t site, uint32_t pc24, uint16_t s);
// An orderly end: registers to the CpuState, the APU paid, result 1.
int32_t end_orderly(FloorRun* r);
// An orderly end that moves the resume PC first.
int32_t stop_at(FloorRun* r, uint8_t site, uint32_t resume_pc24);
// The step-cap end (the reports only when `report` is set).
int32_t end_step_cap(FloorRun* r, bool report);
// Arms an unwind that the floor run at owner_depth will consume.
void arm_unwind(uint8_t site, uint32_t pc24, int32_t owner_depth, int32_t is_deadline, uint16_t s);
// Pays `total` pending master clocks in chunks of at most `chunk`, at most
// `max_chunks` of them; what is left stays pending.
void apu_pay_in_chunks(CpuState* cpu, uint64_t total, uint64_t chunk, int max_chunks);
// The I flag, IRQ line and coprocessor IRQ sources of the machine.
bool irq_source_pending();
// Syncs beam and coprocessors to the CpuState's clock.
void sync_machine(CpuState* cpu);
// irq_source_pending for the step loop: the coprocessors are asked only on a
// board that has one that can raise an IRQ.
inline bool run_irq_pending(const FloorRun* r) {
  if (!g_snes) return false;
  if (g_snes->irq_flag) return true;
  return r->irq_coprocessors && irq_source_pending();
}

// Idle machinery (interp_bridge_idle.cpp). Each returns -1 to go on with the
// step, or the run's result when it ended the run. The fast-forwards look at
// a few known PCs only: maybe_* is their inline pre-check.
// kIdleRestart: the step was consumed; start the next one.
enum : int32_t { kIdleGoOn = -1, kIdleRestart = -2 };
void idle_reset(FloorRun* r);
int32_t idle_wait_loop_ff(FloorRun* r);
// Only at a PC that is_vblank_wait_pc (below) accepts: the step loop asks it
// first.
int32_t idle_vblank_ff(FloorRun* r);
inline bool maybe_wait_loop_pc(uint32_t pc24) { return pc24 == 0xC084B2 || pc24 == 0xC084B4; }
// This game's vertical-blank waits: LDA $4212 or LDA $xx4212, then BPL/BMI
// back to it.
constexpr uint32_t kVblankWaitPcs[] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                       0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                       0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
inline bool is_vblank_wait_pc(uint32_t pc24) {
  for (uint32_t p : kVblankWaitPcs)
    if (p == pc24) return true;
  return false;
}
// RDNMI wait loops: BIT $4210 or LDA $4210 (8-bit, I/O data bank) and a
// branch back to it. idle_rdnmi_skip charges whole passes of such a loop
// without interpreting them while nothing it reads can change, and answers
// whether it did (the step then starts again); maybe_* is its pre-check on
// the instruction at the loop head (opcode and operand): most loads are not
// waits.
inline bool rdnmi_poll_op(uint8_t op) { return op == 0x2C || op == 0xAD; }
inline bool maybe_rdnmi_poll(uint8_t op, uint16_t operand) { return rdnmi_poll_op(op) && operand == 0x4210; }
bool idle_rdnmi_skip(FloorRun* r);
// APU port wait loops: LDA or CMP of an APU port (8-bit, I/O data bank), up
// to two of AND, ORA, EOR and CMP immediate, and a branch back to it.
// idle_apu_port_skip makes each pass's port read as the interpreter makes it
// and charges the rest of the pass without interpreting it while the loop
// comes back to where it started; maybe_* is its inline pre-check.
inline bool apu_port_poll_op(uint8_t op) { return op == 0xAD || op == 0xCD; }
inline bool maybe_apu_port_poll(uint8_t op, uint16_t operand) {
  return apu_port_poll_op(op) && operand >= 0x2140 && operand <= 0x217F;
}
bool idle_apu_port_skip(FloorRun* r);
// Beam-counter wait loops: LDA $2137 (latch the counters), LDA $213D (the
// latched line's low byte), up to two of AND, ORA, EOR and CMP immediate, and
// a branch back to the latch (8-bit, I/O data bank). idle_beam_poll_skip
// charges whole passes without interpreting them, each pass's value worked
// out from the line the beam stands on at its latch, up to the pass that
// leaves the loop; maybe_* is its inline pre-check.
inline bool beam_poll_op(uint8_t op) { return op == 0xAD; }
inline bool maybe_beam_poll(uint8_t op, uint16_t operand) { return beam_poll_op(op) && operand == 0x2137; }
// The opcode of any of the three kinds.
inline bool maybe_poll_head(uint8_t op) { return rdnmi_poll_op(op) || apu_port_poll_op(op) || beam_poll_op(op); }
bool idle_beam_poll_skip(FloorRun* r);
// The three above for a step whose head opcode passed maybe_poll_head: one
// call, and a skip is tried only when the operand is its register.
bool idle_poll_skip(FloorRun* r, uint8_t head);
// The idle detector's comparison of the current state with the candidate
// slots in `mask` (same key, possibly live).
int32_t idle_detect_match(FloorRun* r, uint64_t mask);

// This step's state as the idle detector compares it.
inline void idle_take_snapshot(const FloorRun* r, IdleSnapshot* s) {
  const uint8_t* block = reinterpret_cast<const uint8_t*>(&r->in.a);
  std::memcpy(&s->w0, block, 8);
  std::memcpy(&s->w1, block + 8, 8);
  std::memcpy(&s->w2, block + 16, 8);
  s->w2 &= 0x00FFFFFFFFFFFFFFull;  // V N I D X M E; not the IRQ latch
  s->write_epoch = g_interp_bridge_write_epoch;
  s->continuous_epoch = s_interp_continuous_read_epoch;
  s->idle_live_epoch = s_interp_idle_live_epoch;
  s->volatile_epoch = s_interp_volatile_read_epoch;
  s->step = r->step;
  s->quiescent_repeats = 0;
  s->idle_poll_repeats = 0;
}
// The history bucket: the top 6 bits of a mix of the registers and the
// idle-live epoch (the write epoch is left to the live mask: only states of
// the current write epoch are candidates). Equal states give equal buckets.
inline uint8_t idle_key(const IdleSnapshot& s) {
  uint64_t h = (s.w0 ^ (s.w1 << 7) ^ s.w2) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>(((h ^ s.idle_live_epoch) * 0x9E3779B97F4A7C15ull) >> 58);
}

// The idle detector, run before each step of an until-quiescent run.
inline int32_t idle_detect(FloorRun* r) {
  IdleSnapshot& cur = r->cur();
  idle_take_snapshot(r, &cur);
  uint8_t key = idle_key(cur);
  r->cur_key = key;
  if (cur.write_epoch != r->last_detect_write) {
    // Every state recorded before is older than the write: none can match
    // (unless the epoch was set back: then everything stays a candidate).
    r->last_detect_write = cur.write_epoch;
    r->live_mask = cur.write_epoch > r->max_recorded_write ? 0 : ~0ull;
    return kIdleGoOn;
  }
  uint64_t mask = r->key_mask[key] & r->live_mask;
  if (!mask) return kIdleGoOn;
  return idle_detect_match(r, mask);
}

// Copies N words with one 8-byte load and store each (unrolled).
template <size_t N>
inline void copy_words(uint64_t* to, const uint64_t* from) {
  [&]<size_t... K>(std::index_sequence<K...>) {
    ((to[K] = __atomic_load_n(from + K, __ATOMIC_RELAXED)), ...);
  }(std::make_index_sequence<N>());
}

// Records this step's state for later matches; a step whose instruction wrote
// is left out (no later state can match it: the write epoch moved on).
inline void idle_record(FloorRun* r) {
  const IdleSnapshot& cur = r->cur();
  if (g_interp_bridge_write_epoch != cur.write_epoch) return;
  int slot = static_cast<int>(cur.step & 63);
  uint64_t bit = 1ull << slot;
  if (r->slot_key[slot] != 0xFF) r->key_mask[r->slot_key[slot]] &= ~bit;
  // Word by word, as the snapshot was just stored: a wider copy would wait
  // for those stores to reach the cache.
  static_assert(sizeof(IdleSnapshot) % 8 == 0);
  const uint64_t* from = reinterpret_cast<const uint64_t*>(&cur);
  uint64_t* to = reinterpret_cast<uint64_t*>(&r->hist_store[slot]);
  copy_words<sizeof(IdleSnapshot) / 8>(to, from);
  r->slot_key[slot] = r->cur_key;
  r->key_mask[r->cur_key] |= bit;
  r->live_mask |= bit;
  if (r->last_detect_write > r->max_recorded_write) r->max_recorded_write = r->last_detect_write;
}
int32_t poll_gate(FloorRun* r, uint32_t pc24);
// Records one executed step's cost for replay.
inline void idle_note_cost(FloorRun* r, uint64_t master, uint32_t cycles, uint8_t open_bus) {
  CostSlot& c = r->cost[r->step & 63];
  c.master = master;
  c.cycles = static_cast<uint8_t>(cycles);
  c.open_bus = open_bus;
}

}  // namespace ibr

#include "execution/interp_bridge_rings.h"
#include "execution/tier2_capture.h"
