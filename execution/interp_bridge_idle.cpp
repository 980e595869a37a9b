// The floor's idle machinery: the two fast-forwards for this game's known
// wait loops, the idle detector that replays idle-poll loops up to the
// deadline or stops a run whose state has become stationary, and the poll
// gate that hands a scheduled run back cooperatively when a loop only polls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state_machine.h"
#include "machine/interp816.h"
#include "execution/interp_bridge_internal.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "machine/superfx.h"
#include "execution/engine_links.h"
#include "execution/guest_scope_checkpoint.h"
#include "machine/snes_neighbours.h"
#include "video/ppu.h"

namespace ibr {
namespace {

constexpr uint64_t kFrameClocks = 357368;
constexpr int64_t kHistoryWindow = 256;
constexpr int64_t kMaxReplayLoop = 32;
constexpr int64_t kStablePollWindow = 256;

// Switches (read once; tests may override).
int s_no_d9 = -1;
int s_no_vblank = -1;
int s_no_pollgate = -1;
int s_vff_log = -1;
int s_override_d9 = -1;
int s_override_vblank = -1;
int s_override_pollgate = -1;
int s_poll_skips = 1;
bool s_no_apu_look_ahead = false;

bool env_off(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

bool d9_on() {
  if (s_override_d9 >= 0) return s_override_d9 != 0;
  if (s_no_d9 < 0) s_no_d9 = env_off("ZOVOROROVU_NO_D9FF");
  return !s_no_d9;
}
bool vblank_on() {
  if (s_override_vblank >= 0) return s_override_vblank != 0;
  if (s_no_vblank < 0) s_no_vblank = env_off("ZOVOROROVU_NO_VBLANK_FF");
  return !s_no_vblank;
}
bool pollgate_on() {
  if (s_override_pollgate >= 0) return s_override_pollgate != 0;
  if (s_no_pollgate < 0) s_no_pollgate = env_off("ZOVOROROVU_NO_POLLGATE");
  return !s_no_pollgate;
}
bool vff_log() {
  if (s_vff_log < 0) s_vff_log = env_off("ZOVOROROVU_VFF_LOG");
  return s_vff_log != 0;
}

// The wait loop's code (LDA $D9; BEQ -4) at $C0:84B2, checked once.
int s_d9_code = -1;
constexpr uint32_t kD9Lda = 0xC084B2;
constexpr uint32_t kD9Beq = 0xC084B4;
// The BEQ at $84B4 is two bytes: falling through continues at $84B6.
constexpr uint32_t kD9Exit = 0xC084B6;

inline bool deadline_reached(const CpuState* cpu) {
  return s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline;
}

inline bool same_machine_state(const IdleSnapshot& a, const IdleSnapshot& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.write_epoch == b.write_epoch;
}

// Whether a matched idle-poll loop of `len` steps starting at `start` may be
// replayed instead of executed.
bool replay_allowed(const FloorRun* r, int64_t start, int64_t len) {
  if (!s_lle_master_deadline || len < 1 || len > kMaxReplayLoop || !g_snes) return false;
  bool irq_enabled = g_snes->h_irq_enabled || g_snes->v_irq_enabled;
  if (!r->in.flag_i && irq_enabled) return false;
  Cart* c = g_snes->cart;
  if (c && ((c->superfx && superfx_is_running(c->superfx)) || c->cx4 || c->sa1)) return false;
  if (Dma* dma = g_snes->dma) {
    for (const DmaChannel& ch : dma->channel)
      if (ch.hdma_active && !ch.terminated && ch.b_addr >= 0x7D && ch.b_addr <= 0x83) return false;
  }
  bool has_poll = false;
  bool any_i_clear = false;
  for (int64_t k = 0; k < len; k++) {
    const IdleSnapshot& h = r->hist(start + k);
    if (is_idle_poll_pc(h.pc24())) has_poll = true;
    if (!h.flag_i()) any_i_clear = true;
  }
  if (!has_poll) return false;
  if (any_i_clear && irq_enabled) return false;
  return true;
}

// Repeats the loop's recorded steps from their cost slots until the deadline
// or the step cap, then takes the registers of the position reached.
int32_t replay(FloorRun* r, int64_t start, int64_t len) {
  CpuState* cpu = r->cpu;
  floor_settle();
  int64_t pos = 0;
  bool at_deadline = false;
  for (;;) {
    if (deadline_reached(cpu)) {
      at_deadline = true;
      break;
    }
    if (r->step + 1 >= r->cap) break;
    const CostSlot& c = r->cost[(start + pos) & 63];
    g_interp_bridge_steps++;
    cpu->cycles += c.cycles;
    cpu->master_clock += c.master;
    snes_refresh_charge();
    cpu->open_bus = c.open_bus;
    apu_charge(cpu, c.master, true);
    r->step++;
    r->total_steps++;
    pos = pos + 1 == len ? 0 : pos + 1;
  }
  const IdleSnapshot& h = r->hist(start + pos);
  uint8_t* block = reinterpret_cast<uint8_t*>(&r->in.a);
  std::memcpy(block, &h.w0, 8);
  std::memcpy(block + 8, &h.w1, 8);
  std::memcpy(block + 16, &h.w2, 7);
  sync_machine(cpu);
  if (at_deadline) return stop_at(r, kSiteDeadline, h.pc24());
  return end_step_cap(r, false);
}

// Hands control back: a scheduled run moves its resume PC, a nested plain
// run arms an unwind for the scheduled run below it.
int32_t cooperative_yield(FloorRun* r, uint8_t site, uint32_t pc24) {
  if (r->kind == kRunPlain)
    arm_unwind(site, pc24, s_interp_bridge_depth - 1, 0, r->in.s);
  else
    set_resume_pc(site, pc24, r->in.s);
  return end_orderly(r);
}

// One instruction of a wait loop as the step loop would charge it: the
// master clocks of its bus accesses and 6 per internal cycle, and its CPU
// cycles (the same tables an interpreted instruction is charged from).
struct LoopInsn {
  uint64_t master;
  uint32_t cycles;
};

LoopInsn insn_cost(std::initializer_list<uint32_t> accesses, uint32_t cycles) {
  uint64_t master = 0;
  for (uint32_t a : accesses) master += bus_access_clocks(a);
  uint32_t n = static_cast<uint32_t>(accesses.size());
  if (cycles > n) master += 6ull * (cycles - n);
  return {master, cycles};
}

inline uint32_t in_bank(uint32_t pc24, uint32_t k) { return (pc24 & 0xFF0000) | ((pc24 + k) & 0xFFFF); }

// The bookkeeping of one executed instruction, as the step loop does it after
// interp816_runOpcode: clock, DRAM refresh, cycles, beam (lazily), the
// coprocessors, the APU debt, progress and the step count.
int32_t commit_insn(FloorRun* r, const LoopInsn& c) {
  CpuState* cpu = r->cpu;
  g_interp_bridge_steps++;
  uint64_t now = cpu->master_clock + c.master;
  cpu->master_clock = now;
  snes_refresh_charge_deferred_at(cpu == &g_cpu ? now : g_cpu.master_clock);
  cpu->cycles += c.cycles;
  cpu->clock_mark = cpu->master_clock;
  if (g_snes) {
    if (cpu->master_clock >= s_beam_deadline) {
      s_beam_pending_on = 0;
      beam_sync_to(cpu->master_clock);
    } else {
      s_beam_pending = cpu->master_clock;
      s_beam_pending_on = 1;
    }
    if (coprocessors_live(r)) cart_sync_coprocessors(g_snes->cart, cpu->master_clock);
  }
  if (!r->apu_sa1_timeline) {
    s_apu_pending_master += c.master;
    if (s_apu_pending_master >= apu_flush_threshold()) {
      if (apu_disabled())
        s_apu_pending_master = 0;
      else
        bridge_apu_flush(cpu);
    }
  }
  if (g_interp_bridge_write_epoch != r->mark_write || s_interp_dynamic_progress_epoch != r->mark_dynamic) {
    r->mark_write = g_interp_bridge_write_epoch;
    r->mark_dynamic = s_interp_dynamic_progress_epoch;
    r->step = 0;
  }
  r->step++;
  r->total_steps++;
  if (r->step >= r->cap) return end_step_cap(r, true);
  return kIdleGoOn;
}

// One instruction's clock, DRAM refresh, cycles, step count and APU debt
// (paid at the threshold), as the step loop charges them.
inline void charge_clock_and_apu(FloorRun* r, uint64_t master, uint32_t cycles, uint64_t threshold, bool apu_off) {
  CpuState* cpu = r->cpu;
  g_interp_bridge_steps++;
  uint64_t now = cpu->master_clock + master;
  cpu->master_clock = now;
  snes_refresh_charge_deferred_at(cpu == &g_cpu ? now : g_cpu.master_clock);
  cpu->cycles += cycles;
  if (!r->apu_sa1_timeline) {
    s_apu_pending_master += master;
    if (s_apu_pending_master >= threshold) {
      if (apu_off)
        s_apu_pending_master = 0;
      else
        bridge_apu_flush(cpu);
    }
  }
}

// Runs whole passes of a two-instruction wait loop by arithmetic, each
// exactly as commit_insn would account it, while nothing a pass does could
// come out differently: no beam event (IRQ point, blank, frame wrap, HDMA)
// and no deadline within reach of a pass and its refresh stalls, no step cap,
// no coprocessor. The beam is brought up at the end. Each pass's load counts
// as a live read (and a volatile one when asked); `counts_steps` is 0 for a
// load whose value moves with the beam (progress), 1 otherwise. Returns the
// passes run.
uint64_t skip_passes(FloorRun* r, const LoopInsn pass[2], int live, int is_volatile, int counts_steps) {
  CpuState* cpu = r->cpu;
  if (!g_snes || coprocessors_live(r) || cpu != &g_cpu) return 0;
  if (!s_beam_pending_on && cpu->master_clock >= s_beam_deadline) sync_machine(cpu);
  uint64_t limit = s_beam_deadline;
  if (s_lle_master_deadline && s_lle_master_deadline < limit) limit = s_lle_master_deadline;
  uint64_t span = pass[0].master + pass[1].master + 2 * 40;  // a refresh stall per instruction at most
  uint64_t threshold = apu_flush_threshold();
  bool apu_off = apu_disabled();
  uint64_t passes = 0;
  while (cpu->master_clock + span < limit && (!counts_steps || r->step + 2 < r->cap)) {
    for (int k = 0; k < 2; k++) {
      charge_clock_and_apu(r, pass[k].master, pass[k].cycles, threshold, apu_off);
    }
    if (counts_steps) r->step += 2;
    r->total_steps += 2;
    passes++;
  }
  if (!passes) return 0;
  cpu->clock_mark = cpu->master_clock;
  if (live) {
    s_interp_continuous_read_epoch += passes;
    s_interp_idle_live_epoch += passes;
  }
  if (is_volatile) s_interp_volatile_read_epoch += passes;
  s_beam_pending = cpu->master_clock;
  s_beam_pending_on = 1;
  return passes;
}

}  // namespace

void idle_reset(FloorRun* r) {
  r->rdnmi.valid = 0;
  std::memset(r->key_mask, 0, sizeof(r->key_mask));
  r->last_detect_write = g_interp_bridge_write_epoch;
  std::memset(r->slot_key, 0xFF, sizeof(r->slot_key));
  r->live_mask = 0;
  r->max_recorded_write = 0;
  for (StablePollSlot& p : r->polls) p.used = 0;
  r->poll_rr = 0;
}

// The code of a wait loop at the run's PC, `length` bytes of plain ROM or of
// work RAM's banks $7E-$7F (programs copy their loops there), or null. Either
// is fetched without a read epoch, and while a pass is charged nothing can
// write the loop: the probe checks that no write came in between.
const uint8_t* loop_code(const FloorRun* r, uint16_t length) {
  uint32_t pc = run_pc(r);
  uint32_t bank = pc >> 16;
  uint16_t a = static_cast<uint16_t>(pc);
  if (!s_poll_skips || a > 0x10000 - length) return nullptr;
  if (bank == 0x7E || bank == 0x7F) return r->cpu->ram + ((bank & 1) << 16) + a;
  const uint8_t* rom = s_rom_bank[bank];
  if (!rom || !(a & 0x8000)) return nullptr;
  return rom + (a - 0x8000);
}

// What every charged pass needs: an 8-bit accumulator reading the I/O
// registers through its data bank, a machine, and nothing that counts the
// floor's steps one by one (coprocessors, the SA-1 timeline, a guest scope).
bool skip_allowed(const FloorRun* r) {
  return r->in.flag_m && !(r->in.db & 0x40) && g_snes && !coprocessors_live(r) && !r->apu_sa1_timeline &&
         !g_rtl_guest_scope_active;
}

// Takes the wait loop's probe at its head; true when the previous probe was
// taken exactly one pass of `steps` steps ago, in the same state, with no
// write and no new value seen in between.
bool take_probe(FloorRun* r, int64_t steps) {
  RdnmiProbe& p = r->rdnmi;
  IdleSnapshot now;
  idle_take_snapshot(r, &now);
  bool same = p.valid && p.step + steps == r->step && p.w0 == now.w0 && p.w1 == now.w1 && p.w2 == now.w2 &&
              p.steps + uint64_t(steps) == g_interp_bridge_steps && p.write == g_interp_bridge_write_epoch &&
              p.dynamic == s_interp_dynamic_progress_epoch;
  p.w0 = now.w0;
  p.w1 = now.w1;
  p.w2 = now.w2;
  p.step = r->step;
  p.steps = g_interp_bridge_steps;
  p.cycles = r->cpu->cycles;
  p.write = g_interp_bridge_write_epoch;
  p.dynamic = s_interp_dynamic_progress_epoch;
  p.volatile_read = s_interp_volatile_read_epoch;
  p.continuous_read = s_interp_continuous_read_epoch;
  p.idle_live = s_interp_idle_live_epoch;
  p.main_estimate = g_main_cpu_cycles_estimate;
  p.apu_estimate = g_apu_pace_cycles_estimate;
  p.open_bus = r->cpu->open_bus;
  p.bus_addr = g_snes && g_snes->cart ? g_snes->cart->cpu_bus_addr : 0;
  p.valid = 1;
  return same;
}

// Charges one interpreted step's recorded cost as the step loop does after
// an instruction: clock, DRAM refresh, cycles, counters, APU debt.
inline void charge_step(FloorRun* r, const CostSlot& c, uint64_t threshold, bool apu_off) {
  charge_clock_and_apu(r, c.master, c.cycles, threshold, apu_off);
  idle_note_cost(r, c.master, c.cycles, c.open_bus);
  r->step++;
  r->total_steps++;
}

// A whole pass of `steps` charged steps (their masters and cycles summed in
// `master` and `cycles`): in one go when no step of it can charge a refresh
// stall or pay the APU (each would only defer the refresh and add to the
// debt), else step by step.
[[gnu::noinline]] void charge_pass_by_steps(FloorRun* r, const CostSlot* c, int64_t steps, uint64_t threshold,
                                            bool apu_off) {
  for (int64_t k = 0; k < steps; k++) charge_step(r, c[k], threshold, apu_off);
}

[[gnu::always_inline]] inline void charge_pass(FloorRun* r, const CostSlot* c, int64_t steps, uint64_t master,
                                               uint64_t cycles, uint64_t threshold, bool apu_off) {
  CpuState* cpu = r->cpu;
  uint64_t end = cpu->master_clock + master;
  if (cpu == &g_cpu && end - g_refresh_charged < g_refresh_window && s_apu_pending_master + master < threshold) {
    cpu->master_clock = end;
    g_refresh_deferred = 1;
    cpu->cycles += cycles;
    g_interp_bridge_steps += uint64_t(steps);
    s_apu_pending_master += master;
    int64_t step = r->step;
    for (int64_t k = 0; k < steps; k++, step++) {
      CostSlot& slot = r->cost[step & 63];
      slot.master = c[k].master;
      slot.cycles = c[k].cycles;
      slot.open_bus = c[k].open_bus;
    }
    r->step = step;
    r->total_steps += steps;
    return;
  }
  charge_pass_by_steps(r, c, steps, threshold, apu_off);
}

// How far a wait loop's passes may be charged: two passes short of the next
// beam event or the run's deadline (0 when not even that far). The beam is
// brought to the CPU's clock first.
// The most steps a skipped poll loop's pass has (a latch, a read, two
// immediates and the branch).
constexpr int64_t kMaxPassSteps = 5;
// Passes the beam-counter skip charged, by their steps (tests).
static uint64_t s_beam_poll_passes[kMaxPassSteps + 1];

// The recorded costs of the pass of `steps` steps just run, and their sums;
// false when they do not make up the `measured` cycles the probes saw.
bool pass_costs(const FloorRun* r, int64_t steps, uint64_t measured, CostSlot* c, uint64_t* cycles,
                uint64_t* master) {
  if (steps > kMaxPassSteps) return false;
  for (int64_t k = 0; k < steps; k++) {
    c[k] = r->cost[(r->step - steps + k) & 63];
    *cycles += c[k].cycles;
    *master += c[k].master;
  }
  return *cycles == measured;
}

uint64_t pass_limit(FloorRun* r, uint64_t pass) {
  CpuState* cpu = r->cpu;
  floor_settle();
  Snes* snes = g_snes;
  if (snes->master_clock != cpu->master_clock) return 0;
  uint64_t until = snes_master_clocks_until_beam_event(snes);
  if (!until) return 0;
  uint64_t limit = snes->master_clock + until;
  if (s_lle_master_deadline && s_lle_master_deadline < limit) limit = s_lle_master_deadline;
  if (limit <= cpu->master_clock + 3 * pass) return 0;
  return limit - 2 * pass;
}

// What a wait loop's instructions change: the accumulator's low byte and N,
// Z and C (8-bit accumulator).
struct PollRegs {
  uint8_t a, n, z, c;
  bool operator==(const PollRegs&) const = default;
};
inline PollRegs poll_regs(const Interp816& in) {
  return {static_cast<uint8_t>(in.a), in.flag_n, in.flag_z, in.flag_c};
}
// The registers after a head instruction reading v, or an immediate one, as
// the interpreter computes them.
inline void apply_poll_op(PollRegs& t, uint8_t op, uint8_t v) {
  uint8_t r;
  switch (op) {
    case 0xAD: t.a = r = v; break;  // LDA
    case 0x29: t.a = r = t.a & v; break;
    case 0x09: t.a = r = t.a | v; break;
    case 0x49: t.a = r = t.a ^ v; break;
    default:  // CMP
      t.c = t.a >= v;
      r = static_cast<uint8_t>(t.a - v);
      break;
  }
  t.n = r >> 7;
  t.z = r == 0;
}
inline bool branch_taken(const PollRegs& t, uint8_t v_flag, uint8_t op) {
  uint8_t flag;
  switch (op >> 6) {
    case 0: flag = t.n; break;
    case 1: flag = v_flag; break;
    case 2: flag = t.c; break;
    default: flag = t.z; break;
  }
  return flag == ((op >> 5) & 1);
}

// A loop that polls RDNMI reads the same value until the beam raises the NMI
// latch at vertical blank, and sees nothing else that moves: no write, no
// other I/O, code in ROM or work RAM. Once one pass has been interpreted and measured
// (its two steps' costs, and what it added to every counter the floor keeps),
// further passes are charged exactly as the interpreter charges them (clock,
// DRAM refresh, APU debt and its payments, steps, cycles, epochs, the I/O
// estimate) up to two passes before the next beam event, the run's deadline
// or its step cap; the interpreter then takes the remaining passes. The
// machine is left as interpreting every pass would have left it.
bool idle_rdnmi_skip(FloorRun* r) {
  CpuState* cpu = r->cpu;
  RdnmiProbe& p = r->rdnmi;
  const uint8_t* code = loop_code(r, 5);
  if (!code) return false;
  uint8_t branch = code[3];
  if (code[1] != 0x10 || code[2] != 0x42 || code[4] != 0xFB ||
      !(branch == 0x10 || branch == 0x30 || branch == 0x50 || branch == 0x70 || branch == 0xD0 || branch == 0xF0))
    return false;
  Snes* snes = g_snes;
  if (!skip_allowed(r) || snes->in_nmi || snes->nmi_flag) {
    p.valid = 0;
    return false;
  }
  RdnmiProbe last = p;
  if (!take_probe(r, 2)) return false;
  // One pass, as interpreted: its two steps' costs and counters.
  const CostSlot c1 = r->cost[(r->step - 2) & 63];
  const CostSlot c2 = r->cost[(r->step - 1) & 63];
  if (uint64_t(c1.cycles) + c2.cycles != p.cycles - last.cycles) return false;
  const uint64_t d_volatile = p.volatile_read - last.volatile_read;
  const uint64_t d_continuous = p.continuous_read - last.continuous_read;
  const uint64_t d_live = p.idle_live - last.idle_live;
  const uint64_t d_main = p.main_estimate - last.main_estimate;
  const uint64_t d_apu = p.apu_estimate - last.apu_estimate;
  // A pass costs its steps and at most one refresh stall.
  const uint64_t stop = pass_limit(r, c1.master + c2.master + 40);
  if (!stop) return false;
  const uint64_t threshold = apu_flush_threshold();
  const bool apu_off = apu_disabled();
  uint64_t passes = 0;
  const CostSlot c[2] = {c1, c2};
  const uint64_t master = c1.master + c2.master, cycles = uint64_t(c1.cycles) + c2.cycles;
  while (cpu->master_clock < stop && r->step + 4 < r->cap) {
    charge_pass(r, c, 2, master, cycles, threshold, apu_off);
    passes++;
  }
  s_interp_volatile_read_epoch += passes * d_volatile;
  s_interp_continuous_read_epoch += passes * d_continuous;
  s_interp_idle_live_epoch += passes * d_live;
  g_main_cpu_cycles_estimate += passes * d_main;
  g_apu_pace_cycles_estimate += passes * d_apu;
  cpu->clock_mark = cpu->master_clock;
  // The beam follows lazily, as after an interpreted step.
  s_beam_pending = cpu->master_clock;
  s_beam_pending_on = 1;
  p.valid = 0;
  return passes != 0;
}

// A loop that polls an APU port sees a new value only when the SPC700 writes
// one, which it can do whenever the APU is caught up: every pass's read is
// made for real, at the head instruction's start as the interpreter makes it
// (the APU paid up to there, every counter and hook of the read). While the
// pass it starts would come back to the head in the same state, the pass's
// steps are charged from the costs measured on an interpreted pass; when it
// would not, the head instruction is finished with the value read and the
// interpreter goes on from the next instruction. Passes stop two short of the
// next beam event, the deadline or the step cap, as for RDNMI.
bool idle_apu_port_skip(FloorRun* r) {
  Interp816& in = r->in;
  CpuState* cpu = r->cpu;
  RdnmiProbe& p = r->rdnmi;
  const uint32_t pc = run_pc(r);
  const uint8_t* code = loop_code(r, 9);
  if (!code) return false;
  uint16_t port = static_cast<uint16_t>(code[1] | code[2] << 8);
  if (port < 0x2140 || port > 0x217F) return false;
  int n = 0;  // immediates after the head
  while (n < 2 && (code[3 + 2 * n] == 0x29 || code[3 + 2 * n] == 0x09 || code[3 + 2 * n] == 0x49 ||
                   code[3 + 2 * n] == 0xC9))
    n++;
  const uint8_t branch = code[3 + 2 * n];
  const int length = 5 + 2 * n;
  if ((branch & 0x1F) != 0x10 || code[4 + 2 * n] != static_cast<uint8_t>(-length)) return false;
  Snes* snes = g_snes;
  if (!skip_allowed(r) || !snes->cart) {
    p.valid = 0;
    return false;
  }
  const int64_t steps = 2 + n;
  RdnmiProbe last = p;
  if (!take_probe(r, steps)) return false;
  CostSlot c[kMaxPassSteps];
  uint64_t cycles = 0, master = 0;
  if (!pass_costs(r, steps, p.cycles - last.cycles, c, &cycles, &master)) return false;
  const uint64_t stop = pass_limit(r, master + 40);
  if (!stop) return false;
  const uint64_t threshold = apu_flush_threshold();
  const bool apu_off = apu_disabled();
  const uint32_t read24 = static_cast<uint32_t>(in.db) << 16 | port;
  const PollRegs start = poll_regs(in);
  bool at_head = true, charged = false;
  int last_v = -1;  // a value already found to keep the loop where it is
  // The APU lock is taken once for all the passes, not at every read and
  // payment of the APU's debt.
  g_snes_neighbours.apu_lock();
  // Once a pass has come back to the head, only an SPC700 port write ends the
  // loop before `stop` or the step cap, so the APU may look ahead to where
  // the catch-ups still sure to come will bring it, stopping at such a write.
  // Each catch-up then only moves the APU's clock until it reaches where the
  // SPC700 stands. Paid by debt, the reads' catch-ups run the APU by the
  // clocks the passes took; on the frame timeline (the main loop's pacing,
  // not the SA-1's), each read brings it to the time of the read's clock.
  Apu* apu = g_snes->apu;
  const bool sa1 = snes->cart->type == kCartSa1 && snes->cart->sa1;
  const bool timeline = apu_timeline_paced();
  const bool look = apu && !apu_off && !s_no_apu_look_ahead && !(timeline && (sa1 || cpu != &g_cpu));
  while (cpu->master_clock < stop && r->step + steps + 2 < r->cap) {
    if (look && charged && !apu->ahead) {
      // The catch-ups still sure to come: this pass's and one per further
      // pass the clock and the step cap leave room for, each at least the
      // pass's clocks after the one before.
      const uint64_t by_stop = (stop - cpu->master_clock - 1) / (master + 80);
      const int64_t room = r->cap - 3 - steps - r->step;
      const uint64_t by_cap = room > 0 ? uint64_t(room / steps) : 0;
      const uint64_t more = by_stop < by_cap ? by_stop : by_cap;
      g_audio_trace_hooks.set_producer(1);
      if (timeline) {
        apu_lookAhead(apu, g_engine_links.apu_timeline_reach(cpu->master_clock + more * master));
      } else {
        const double paid = static_cast<double>(s_apu_pending_master + more * master) * 17088.0 / 357368.0;
        if (paid > 24.0) apu_lookAhead(apu, apu->apuTime + static_cast<uint64_t>(paid) - 2);
      }
      g_audio_trace_hooks.set_producer(0);
    }
    // The beam and the step's bookkeeping stand where the interpreter
    // leaves them before the head instruction.
    s_beam_pending = cpu->master_clock;
    s_beam_pending_on = 1;
    g_interp_wlog_pc24 = pc;
    uint8_t v = bridge_bus_read(cpu, read24);
    PollRegs after_head = start;
    if (v != last_v) {
      apply_poll_op(after_head, code[0], v);
      PollRegs t = after_head;
      for (int k = 0; k < n; k++) apply_poll_op(t, code[3 + 2 * k], code[4 + 2 * k]);
      if (t == start && branch_taken(t, in.flag_v, branch)) last_v = v;
    }
    if (v == last_v && s_interp_dynamic_progress_epoch == r->mark_dynamic) {
      charge_pass(r, c, steps, master, cycles, threshold, apu_off);
      charged = true;
      continue;
    }
    if (v == last_v) apply_poll_op(after_head, code[0], v);
    // The pass leaves the loop's state: finish the head instruction with the
    // value read, as the step loop would, and let the interpreter go on.
    in.a = static_cast<uint16_t>((in.a & 0xFF00) | after_head.a);
    in.flag_n = after_head.n;
    in.flag_z = after_head.z;
    in.flag_c = after_head.c;
    charge_step(r, c[0], threshold, apu_off);
    if (g_interp_bridge_write_epoch != r->mark_write || s_interp_dynamic_progress_epoch != r->mark_dynamic) {
      r->mark_write = g_interp_bridge_write_epoch;
      r->mark_dynamic = s_interp_dynamic_progress_epoch;
      r->step = 1;
    }
    r->prev_pc = pc;
    r->prev_op = code[0];
    r->fallthrough = (pc & 0xFF0000) | ((pc + 3) & 0xFFFF);
    set_run_pc(r, r->fallthrough);
    at_head = false;
    charged = true;
    break;
  }
  if (apu) apu_endLookAhead(apu);
  g_snes_neighbours.apu_unlock();
  if (!charged) return false;
  if (at_head) {
    // Where the last charged pass left the bus.
    cpu->open_bus = p.open_bus;
    snes->cart->cpu_bus_addr = p.bus_addr;
  }
  cpu->clock_mark = cpu->master_clock;
  s_beam_pending = cpu->master_clock;
  s_beam_pending_on = 1;
  p.valid = 0;
  return true;
}

// A loop that latches the beam's counters and reads the line back sees a new
// value only when the beam starts a line: each pass reads the low byte of the
// line the beam stood on at the pass's latch (the latch sets the read back to
// the low byte). Once one pass has been interpreted and measured, further
// passes are charged as the RDNMI skip charges them, each one's line worked
// out from where the beam stood when the skip began, while the pass comes back
// to the latch; a line not seen before counts as progress after the second
// step, as the read does. Passes stop at the one that would leave the loop,
// two short of the next beam event or the deadline, or at the step cap; the
// registers and the PPU's latch are left as that last pass left them.
bool idle_beam_poll_skip(FloorRun* r) {
  Interp816& in = r->in;
  CpuState* cpu = r->cpu;
  RdnmiProbe& p = r->rdnmi;
  const uint8_t* code = loop_code(r, 12);
  if (!code || code[1] != 0x37 || code[2] != 0x21 || code[3] != 0xAD || code[4] != 0x3D || code[5] != 0x21)
    return false;
  int n = 0;  // immediates after the read
  while (n < 2 && (code[6 + 2 * n] == 0x29 || code[6 + 2 * n] == 0x09 || code[6 + 2 * n] == 0x49 ||
                   code[6 + 2 * n] == 0xC9))
    n++;
  const uint8_t branch = code[6 + 2 * n];
  const int length = 8 + 2 * n;
  if ((branch & 0x1F) != 0x10 || code[7 + 2 * n] != static_cast<uint8_t>(-length)) return false;
  Snes* snes = g_snes;
  // With WRIO's bit 7 clear the read latches nothing and the loop reads a
  // stale line.
  if (!skip_allowed(r) || cpu != &g_cpu || !g_ppu || !snes->wrio_latch) {
    p.valid = 0;
    return false;
  }
  const int64_t steps = 3 + n;
  RdnmiProbe last = p;
  if (!take_probe(r, steps)) return false;
  CostSlot c[kMaxPassSteps];
  uint64_t cycles = 0, master = 0;
  if (!pass_costs(r, steps, p.cycles - last.cycles, c, &cycles, &master)) return false;
  const uint64_t d_volatile = p.volatile_read - last.volatile_read;
  const uint64_t d_continuous = p.continuous_read - last.continuous_read;
  const uint64_t d_live = p.idle_live - last.idle_live;
  const uint64_t d_main = p.main_estimate - last.main_estimate;
  const uint64_t d_apu = p.apu_estimate - last.apu_estimate;
  const uint64_t stop = pass_limit(r, master + 40);
  if (!stop) return false;
  const uint64_t threshold = apu_flush_threshold();
  const bool apu_off = apu_disabled();
  // The beam stands at the CPU's clock (pass_limit brought it there).
  const uint64_t m0 = snes->master_clock;
  const uint32_t h0 = snes->h_pos, v0 = snes->v_pos;
  const uint32_t port = static_cast<uint32_t>(in.db) << 16 | 0x213D;
  uint64_t passes = 0;
  uint32_t line = 0, h = 0;
  PollRegs regs = poll_regs(in);
  while (cpu->master_clock < stop && r->step + steps + 2 < r->cap) {
    uint64_t at = h0 + (cpu->master_clock - m0);
    uint32_t pass_line = static_cast<uint32_t>((v0 + at / kSnesLineClocks) % kSnesFrameLines);
    PollRegs t = regs;
    apply_poll_op(t, 0xAD, static_cast<uint8_t>(pass_line));
    for (int k = 0; k < n; k++) apply_poll_op(t, code[6 + 2 * k], code[7 + 2 * k]);
    if (!branch_taken(t, in.flag_v, branch)) break;
    line = pass_line;
    h = static_cast<uint32_t>(at % kSnesLineClocks);
    regs = t;
    if (!note_dynamic_value(port, static_cast<uint8_t>(pass_line))) {
      charge_pass(r, c, steps, master, cycles, threshold, apu_off);
    } else {
      // The read was progress: the step count starts again after it.
      charge_step(r, c[0], threshold, apu_off);
      charge_clock_and_apu(r, c[1].master, c[1].cycles, threshold, apu_off);
      idle_note_cost(r, c[1].master, c[1].cycles, c[1].open_bus);
      r->mark_dynamic = s_interp_dynamic_progress_epoch;
      r->step = 1;
      r->total_steps++;
      for (int64_t k = 2; k < steps; k++) charge_step(r, c[k], threshold, apu_off);
    }
    passes++;
  }
  if (!passes) {
    p.valid = 0;
    return false;
  }
  s_beam_poll_passes[steps] += passes;
  s_interp_volatile_read_epoch += passes * d_volatile;
  s_interp_continuous_read_epoch += passes * d_continuous;
  s_interp_idle_live_epoch += passes * d_live;
  g_main_cpu_cycles_estimate += passes * d_main;
  g_apu_pace_cycles_estimate += passes * d_apu;
  in.a = static_cast<uint16_t>((in.a & 0xFF00) | regs.a);
  in.flag_n = regs.n;
  in.flag_z = regs.z;
  in.flag_c = regs.c;
  Ppu* ppu = g_ppu;
  ppu->hCounterLatch = static_cast<uint16_t>(h / 4);
  ppu->vCounterLatch = static_cast<uint16_t>(line);
  ppu->hCounterSecond = 0;
  ppu->vCounterSecond = 1;
  ppu->countersLatched = 1;
  cpu->clock_mark = cpu->master_clock;
  s_beam_pending = cpu->master_clock;
  s_beam_pending_on = 1;
  p.valid = 0;
  return true;
}

bool idle_poll_skip(FloorRun* r, uint8_t head) {
  // Every skip reads at least the head's three bytes through loop_code:
  // without them none can apply.
  const uint8_t* code = loop_code(r, 3);
  if (!code) return false;
  uint16_t operand = static_cast<uint16_t>(code[1] | code[2] << 8);
  return (maybe_rdnmi_poll(head, operand) && idle_rdnmi_skip(r)) ||
         (maybe_apu_port_poll(head, operand) && idle_apu_port_skip(r)) ||
         (maybe_beam_poll(head, operand) && idle_beam_poll_skip(r));
}

int32_t idle_wait_loop_ff(FloorRun* r) {
  Interp816& in = r->in;
  uint32_t pc = run_pc(r);
  if ((pc != kD9Lda && pc != kD9Beq) || in.flag_i || !in.flag_m || in.flag_e || in.d != 0 || !d9_on())
    return kIdleGoOn;
  if (!g_snes || !g_snes->v_irq_enabled || g_snes->v_timer != 216) return kIdleGoOn;
  CpuState* cpu = r->cpu;
  if (s_d9_code < 0) {
    s_d9_code = peek_code(cpu, kD9Lda) == 0xA5 && peek_code(cpu, kD9Lda + 1) == 0xD9 &&
                peek_code(cpu, kD9Lda + 2) == 0xF0 && peek_code(cpu, kD9Lda + 3) == 0xFC;
  }
  if (!s_d9_code) return kIdleGoOn;
  // LDA $D9 (D = 0): opcode, operand, the work-RAM byte; BEQ: opcode,
  // operand, and one internal cycle when taken.
  const LoopInsn lda = insn_cost({kD9Lda, kD9Lda + 1, 0x0000D9}, cyclesPerOpcode[0xA5]);
  const LoopInsn taken = insn_cost({kD9Beq, kD9Beq + 1}, cyclesPerOpcode[0xF0] + 1);
  const LoopInsn fall = insn_cost({kD9Beq, kD9Beq + 1}, cyclesPerOpcode[0xF0]);
  uint32_t at = pc;
  for (;;) {
    // The checks the step loop makes before every instruction.
    if (r->total_steps >= 1 && irq_source_pending()) return stop_at(r, kSiteD9Irq, at);
    if (deadline_reached(cpu)) return stop_at(r, kSiteD9Deadline, at);
    if (at == kD9Lda && cpu->ram[0xD9] == 0) {
      // Whole passes that read 0 and branch back, up to where the beam or
      // the deadline could make one come out differently.
      const LoopInsn pass[2] = {lda, taken};
      skip_passes(r, pass, 1, 0, 1);
    }
    uint8_t v = 0;
    const LoopInsn* cost;
    uint32_t next;
    if (at == kD9Lda) {
      v = bridge_bus_read(cpu, 0x0000D9);
      in.a = static_cast<uint16_t>((in.a & 0xFF00) | v);
      in.flag_z = v == 0;
      in.flag_n = v >> 7;
      cost = &lda;
      next = kD9Beq;
    } else {
      bridge_bus_read(cpu, kD9Beq + 1);  // the operand fetch: open bus, cartridge bus
      cost = in.flag_z ? &taken : &fall;
      next = in.flag_z ? kD9Lda : kD9Exit;
    }
    set_run_pc(r, next);
    int32_t y = commit_insn(r, *cost);
    if (y != kIdleGoOn) return y;
    if (next == kD9Exit) return kIdleRestart;
    at = next;
  }
}

int32_t idle_vblank_ff(FloorRun* r) {
  Interp816& in = r->in;
  uint32_t pc = run_pc(r);
  if (in.flag_i || !in.flag_m || !vblank_on()) return kIdleGoOn;
  if (s_lle_master_deadline || snes_frame_counter <= 10 || !g_snes || g_snes->h_irq_enabled) return kIdleGoOn;
  if (coprocessors_live(r)) return kIdleGoOn;  // a coprocessor may raise its IRQ at any instruction
  CpuState* cpu = r->cpu;
  auto code = [cpu, pc](uint32_t k) { return peek_code(cpu, in_bank(pc, k)); };
  uint8_t b0 = code(0);
  if ((b0 != 0xAD && b0 != 0xAF) || code(1) != 0x12 || code(2) != 0x42) return kIdleGoOn;
  bool is_long = b0 == 0xAF;
  uint8_t bank = is_long ? code(3) : in.db;
  if (bank & 0x40) return kIdleGoOn;  // not the register
  uint32_t len = is_long ? 4 : 3;
  uint8_t branch = code(len);
  int8_t offset = static_cast<int8_t>(code(len + 1));
  // A branch back to the load: BPL while the blank has not begun, BMI while
  // it lasts.
  if ((branch != 0x10 && branch != 0x30) || static_cast<int32_t>(len + 2) + offset != 0) return kIdleGoOn;
  uint32_t data = static_cast<uint32_t>(bank) << 16 | 0x4212;
  uint32_t bpc = in_bank(pc, len);
  const LoopInsn load = is_long ? insn_cost({pc, in_bank(pc, 1), in_bank(pc, 2), in_bank(pc, 3), data},
                                            cyclesPerOpcode[0xAF])
                                : insn_cost({pc, in_bank(pc, 1), in_bank(pc, 2), data}, cyclesPerOpcode[0xAD]);
  const LoopInsn back = insn_cost({bpc, in_bank(bpc, 1)}, cyclesPerOpcode[branch] + 1);
  sync_machine(cpu);
  bool blank = g_snes->v_pos > 224;
  if ((branch == 0x10) == blank) return kIdleGoOn;  // this pass leaves the loop
  uint64_t m = cpu->master_clock;
  if (vff_log())
    std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                 snes_frame_counter, pc, static_cast<unsigned long long>(m),
                 static_cast<unsigned long long>(m % kFrameClocks), g_snes->v_pos, g_snes->h_pos,
                 static_cast<unsigned long long>(g_snes->master_clock),
                 static_cast<unsigned long long>(s_apu_pending_master));
  const LoopInsn pass[2] = {load, back};
  // Each skipped load reads a live, volatile register.
  uint64_t passes = skip_passes(r, pass, 1, 1, 0);
  if (passes && vff_log())
    std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                 snes_frame_counter, pc, static_cast<unsigned long long>(m), g_snes->v_pos, g_snes->h_pos,
                 static_cast<unsigned long long>(m % kFrameClocks),
                 static_cast<unsigned long long>(cpu->master_clock),
                 static_cast<unsigned long long>(cpu->master_clock - m));
  if (passes) {
    cpu->open_bus = code(len + 1);  // the last access of a pass: the branch operand
    if (Cart* c = g_snes->cart) c->cpu_bus_addr = in_bank(bpc, 1);
  }
  return kIdleGoOn;
}

int32_t idle_detect_match(FloorRun* r, uint64_t mask) {
  IdleSnapshot& cur = r->cur();
  // The slots of the current state's bucket that can still match, in
  // ascending slot order.
  bool refused = false;
  while (mask) {
    int slot = __builtin_ctzll(mask);
    mask &= mask - 1;
    const IdleSnapshot& old = r->hist(slot);
    int64_t d = r->step - old.step;
    if (d <= 0 || d > kHistoryWindow || !same_machine_state(cur, old)) continue;
    if (s_idle_poll_count && !refused && old.idle_live_epoch == cur.idle_live_epoch &&
        old.volatile_epoch == cur.volatile_epoch) {
      uint32_t repeats = old.idle_poll_repeats + 1;
      if (repeats > cur.idle_poll_repeats) cur.idle_poll_repeats = repeats;
      if (repeats >= 2) {
        if (replay_allowed(r, old.step, d)) return replay(r, old.step, d);
        refused = true;
      }
    }
    if (old.continuous_epoch == cur.continuous_epoch) {
      uint32_t q = old.quiescent_repeats + 1;
      if (q > cur.quiescent_repeats) cur.quiescent_repeats = q;
      if (q >= 2) {
        s_lle_quiescent_yield = 1;
        return stop_at(r, kSiteQuiescent, run_pc(r));
      }
    }
  }
  return kIdleGoOn;
}

int32_t poll_gate(FloorRun* r, uint32_t pc) {
  if (!pollgate_on()) return kIdleGoOn;
  Interp816& in = r->in;
  CpuState* cpu = r->cpu;
  if (r->have_prev && (pc >> 16) == (r->prev_pc >> 16) && r->prev_pc > pc && r->prev_pc - pc <= 64) {
    StablePollSlot* slot = nullptr;
    for (StablePollSlot& p : r->polls)
      if (p.used && p.pc24 == pc) slot = &p;
    if (!slot) {
      slot = &r->polls[r->poll_rr];
      r->poll_rr = (r->poll_rr + 1) & 3;
    }
    uint64_t write = g_interp_bridge_write_epoch;
    uint64_t vol = s_interp_volatile_read_epoch;
    if (slot->used && slot->pc24 == pc && r->total_steps - slot->step <= kStablePollWindow && slot->a == in.a &&
        slot->x == in.x && slot->y == in.y && slot->s == in.s && slot->d == in.d && slot->db == in.db &&
        slot->c == in.flag_c && slot->z == in.flag_z && slot->v == in.flag_v && slot->n == in.flag_n &&
        slot->i == in.flag_i && slot->dflag == in.flag_d && slot->m == in.flag_m && slot->xf == in.flag_x &&
        slot->e == in.flag_e && slot->write_epoch == write && slot->volatile_epoch == vol)
      return cooperative_yield(r, kSiteStablePoll, pc);
    *slot = StablePollSlot{pc,          in.a,        in.x,        in.y,        in.s,
                           in.d,        in.db,       in.flag_c,   in.flag_z,   in.flag_v,
                           in.flag_n,   in.flag_i,   in.flag_d,   in.flag_m,   in.flag_x,
                           in.flag_e,   write,       vol,         r->total_steps, 1};
  }
  if (in.flag_z && peek_code(cpu, pc) == 0xF0) {
    int8_t offset = static_cast<int8_t>(peek_code(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)));
    static const uint8_t kJoypadWait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = offset < 0;
    for (int k = 0; k < 8 && match; k++)
      if (peek_code(cpu, (pc & 0xFF0000) | ((pc - 8 + k) & 0xFFFF)) != kJoypadWait[k]) match = false;
    if (match) {
      uint32_t target = (pc & 0xFF0000) | ((pc + 2 + offset) & 0xFFFF);
      return cooperative_yield(r, kSiteJoypadWait, target);
    }
  }
  return kIdleGoOn;
}

}  // namespace ibr

void interp_bridge_set_poll_skips_for_test(int on) { ibr::s_poll_skips = on != 0; }
void interp_bridge_set_apu_look_ahead(bool on) { ibr::s_no_apu_look_ahead = !on; }

uint64_t interp_bridge_beam_poll_passes_for_test(int steps) {
  return steps >= 0 && steps <= ibr::kMaxPassSteps ? ibr::s_beam_poll_passes[steps] : 0;
}

void interp_bridge_set_fast_forwards_for_test(int d9_on, int vblank_on, int pollgate_on) {
  ibr::s_override_d9 = d9_on < 0 ? -1 : (d9_on ? 1 : 0);
  ibr::s_override_vblank = vblank_on < 0 ? -1 : (vblank_on ? 1 : 0);
  ibr::s_override_pollgate = pollgate_on < 0 ? -1 : (pollgate_on ? 1 : 0);
}
