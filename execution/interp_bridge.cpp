// The interpreter floor's run loop: one Interp816 per run, filled from the
// CpuState, stepped instruction by instruction against the floor bus with
// the stop conditions of each run kind, bouncing into generated code at calls
// that have a generated entry and consuming the unwinds that come back.
//
// No frame of a run owns a destructor or a lock: the guest-scope checkpoint
// at the top of every step may leave by longjmp.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "execution/cpu_state_machine.h"
#include "execution/interp_bridge_internal.h"
#include "execution/program_module.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "machine/superfx.h"
#include "execution/engine_links.h"
#include "execution/guest_scope_checkpoint.h"
#include "machine/snes_neighbours.h"

// Coprocessor IRQ outputs.
bool cx4_irq_pending(Cx4* cx4);
bool sa1_cpu_irq_pending(Sa1* sa1);

uint64_t g_interp_bridge_steps;
// Nonzero makes the run loop call the block_enter link before each step and turns off the skipping
// of poll loops.
int32_t g_interp_block_observer;
uint64_t g_interp_bridge_bounces;
// Set to the instruction's PC just before it executes and put back to 0 before a bounce and at the
// end of a run, so that writes made by generated code are not booked to an interpreted PC.
uint32_t g_interp_wlog_pc24;
// Called after an instruction has executed, with that instruction's PC but with M and X as it left
// them.
InterpBridgePcHook g_interp_bridge_pc_hook;
InterpBridgePcHook g_interp_bridge_bounce_hook;

// At start-up: the address write log's halt dumps the floor's recent history
// before it stops the process.
[[gnu::constructor]] void itrace_install_dump_hook() { g_interp_recent_dump_hook = interp_bridge_dump_recent; }

namespace ibr {
namespace {

// ---------------------------------------------------------------------------
// Switches, read once on first need.

struct Range {
  bool on;
  unsigned long lo, hi;
};

struct Switches {
  bool read;
  int64_t step_cap;
  int bounce_default;  // 1 allowed, 0 forbidden
  bool trace;
  bool dtrace;
  long pctrace;
  Range ibrwatch;
  bool ibrwatch_frame_any;
  long ibrwatch_frame;
  bool yield_diag;
  bool yield_stack_diag;
  bool xce_trace;
  bool c2watch;
  Range cyc_watch;
  bool trap_badpb;
  bool deadline_diag;
  Range trap_yield;
  bool wlog_state;
  bool any_step_diag;  // one of the per-step reports is on
};
Switches s_sw;

// Takes two hexadecimal numbers joined by a dash, as in 8000-80FF. Anything that does not give
// both leaves the range off. The users of a range treat both ends as included.
Range read_range(const char* name) {
  Range r{};
  const char* v = std::getenv(name);
  if (v && std::sscanf(v, "%lx-%lx", &r.lo, &r.hi) == 2) r.on = true;
  return r;
}

// Only the presence of the variable counts, so setting it to 0 turns the switch on as well.
bool set(const char* name) { return std::getenv(name) != nullptr; }

void read_switches() {
  Switches& s = s_sw;
  s.read = true;
  s.step_cap = 2000000;
  if (const char* v = std::getenv("ZOVOROROVU_INTERP_STEP_CAP")) {
    if (*v) {
      long long n = std::strtoll(v, nullptr, 10);
      // Text that is not a number parses as 0 and so also ends up at the minimum of 1000 steps.
      s.step_cap = n < 1000 ? 1000 : n;
    }
  }
  const char* b = std::getenv("ZOVOROROVU_LLE_BOUNCE");
  s.bounce_default = (b && b[0] == '0') ? 0 : 1;
  s.trace = set("ZOVOROROVU_INTERP_TRACE");
  s.dtrace = set("ZOVOROROVU_INTERP_DTRACE");
  if (const char* v = std::getenv("ZOVOROROVU_INTERP_PCTRACE")) s.pctrace = std::strtol(v, nullptr, 10);
  s.ibrwatch = read_range("ZOVOROROVU_IBRWATCH");
  s.ibrwatch_frame_any = true;
  if (const char* v = std::getenv("ZOVOROROVU_IBRWATCH_FRAME")) {
    s.ibrwatch_frame_any = false;
    // Base 0 lets the frame be given in decimal or, with 0x, in hexadecimal.
    s.ibrwatch_frame = std::strtol(v, nullptr, 0);
  }
  s.yield_diag = set("ZOVOROROVU_YIELD_DIAG");
  s.yield_stack_diag = set("ZOVOROROVU_YIELD_STACK_DIAG");
  s.xce_trace = set("ZOVOROROVU_XCE_TRACE");
  s.c2watch = set("ZOVOROROVU_C2WATCH");
  s.cyc_watch = read_range("ZOVOROROVU_CYC_WATCH");
  s.trap_badpb = set("ZOVOROROVU_TRAP_BADPB");
  s.deadline_diag = set("ZOVOROROVU_DEADLINE_DIAG");
  s.trap_yield = read_range("ZOVOROROVU_TRAP_YIELD");
  s.wlog_state = set("ZOVOROROVU_WLOG_STATE");
  // A new report inside the step has to be added here, or the step will not take the path that
  // prints it. The yield, deadline and unwind reports are left out because they test their own
  // switches.
  s.any_step_diag = s.trace || s.dtrace || s.pctrace > 0 || s.xce_trace || s.c2watch || s.cyc_watch.on ||
                    s.trap_badpb || s.ibrwatch.on;
}

// The environment is read on the first call only; later changes to it have no effect.
inline const Switches& sw() {
  if (!s_sw.read) read_switches();
  return s_sw;
}

// Message budgets.
int s_bail_reports;
int s_cap_reports;
int s_low_exec_reports;
int s_cop_reports;
int s_c2_reports;
int s_yield_diag_reports;
int s_deadline_quiet_reports;
int s_deadline_fired_reports;
// Not a 24-bit PC, so the first capped run differs from it and prints its state.
uint32_t s_last_cap_pc = 0xFFFFFFFF;
uint32_t s_cov_counter;

// ---------------------------------------------------------------------------
// Scope names for the generated-call stack.

constexpr int kScopeSlots = 4096;
struct ScopeName {
  uint8_t used;
  uint32_t pc;
  char name[20];
};
ScopeName s_scope_names[kScopeSlots];

// An open-addressed table with linear probing. Entries are not removed, so the first unused slot
// proves that the PC is absent and becomes its slot. $008000 and $018000 both start at slot 0;
// whichever comes second moves on to the next free slot. The returned pointer stays valid for the
// life of the program, which the generated-call stack and g_last_vantra_func rely on.
const char* scope_name(uint32_t pc24) {
  uint32_t slot = (pc24 * 0x9E3779B1u) & (kScopeSlots - 1);
  for (int i = 0; i < kScopeSlots; i++) {
    ScopeName& e = s_scope_names[(slot + i) & (kScopeSlots - 1)];
    if (e.used && e.pc == pc24) return e.name;
    if (!e.used) {
      e.used = 1;
      e.pc = pc24;
      std::snprintf(e.name, sizeof(e.name), "interp@$%06X", pc24);
      return e.name;
    }
  }
  return "interp@(table full)";
}

// ---------------------------------------------------------------------------
// Step helpers.

// The edge kind of a transfer by the opcode that made it.
constexpr auto kEdgeKindOf = [] {
  std::array<uint8_t, 256> t{};
  // Whatever is in none of the lists below counts as external, such as a PC that moved away after
  // an ordinary instruction.
  for (auto& k : t) k = kEdgeExternal;
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0}) t[op] = kEdgeBranch;
  for (int op : {0x4C, 0x5C, 0x6C, 0x7C, 0xDC}) t[op] = kEdgeJump;
  for (int op : {0x20, 0x22, 0xFC}) t[op] = kEdgeCall;
  for (int op : {0x40, 0x60, 0x6B}) t[op] = kEdgeReturn;
  for (int op : {0x00, 0x02}) t[op] = kEdgeVector;
  return t;
}();

// The 65816 does not carry from the program counter into the bank, so $00FFFF plus 1 is $000000,
// not $010000.
inline uint32_t advance_in_bank(uint32_t pc24, uint32_t n) {
  return (pc24 & 0xFF0000) | ((pc24 + n) & 0xFFFF);
}

// Packs E, M and X into bits 2, 1 and 0: native mode with 8-bit A and 16-bit index registers gives
// 2.
inline uint8_t entry_mode(const Interp816& in) {
  return static_cast<uint8_t>((in.flag_e & 1) << 2 | (in.flag_m & 1) << 1 | (in.flag_x & 1));
}

bool ibrwatch_run(uint32_t start_pc) {
  const Switches& s = sw();
  if (!s.ibrwatch.on || start_pc < s.ibrwatch.lo || start_pc > s.ibrwatch.hi) return false;
  return s.ibrwatch_frame_any || s.ibrwatch_frame == snes_frame_counter;
}

// Runs the hooks registered at pc. True when one asked for a redirect (the
// run's PC then is the redirect target).
bool run_hooks(FloorRun* r, uint32_t pc) {
  uint32_t key = mirror23(pc);
  for (int32_t i = 0; i < s_pre_opcode_hook_count; i++) {
    if (s_pre_opcode_hooks[i].pc != key) continue;
    // The hook works on the CpuState, not on the interpreter's registers. They are stored before
    // the call and loaded again after it, so that changes made by the hook take effect.
    floor_settle();
    beam_invalidate();
    sync_interp_to_cpu(&r->in, r->cpu);
    // Cleared first, so that only a request made by this hook counts. The first redirect ends the
    // search, and further hooks on the same PC do not run.
    s_redirect_pending = 0;
    s_pre_opcode_hooks[i].fn(r->cpu, pc);
    load_interp_from_cpu(&r->in, r->cpu);
    if (s_redirect_pending) {
      s_redirect_pending = 0;
      set_run_pc(r, s_redirect_pc);
      return true;
    }
  }
  return false;
}

void step_reports(FloorRun* r, uint32_t pc, uint8_t op) {
  const Switches& s = sw();
  CpuState* cpu = r->cpu;
  Interp816& in = r->in;
  if (op == 0x02 && s.trace && s_cop_reports < 8) {
    s_cop_reports++;
    std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, in.flag_m, in.flag_x,
                 in.db, in.s, in.a);
    int64_t n = r->total_steps < 16 ? r->total_steps : 16;
    for (int64_t k = n; k >= 1; k--) {
      // The trace is a ring of 256 entries indexed by step. At step 300 the entry for k = 1 is 299
      // & 255 = 43; the current instruction stands at 44 and is left out.
      int64_t idx = (r->total_steps - k) & 255;
      std::fprintf(stderr, " $%06X/%02X", r->trace_pc[idx], r->trace_op[idx]);
    }
    std::fputc('\n', stderr);
  }
  if (op == 0xFB && s.xce_trace)
    std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", snes_frame_counter, pc, in.flag_e, in.flag_c,
                 in.s);
  if (s.c2watch && pc >= 0xC2FC40 && pc <= 0xC2FF00 && s_c2_reports < 3000) {
    s_c2_reports++;
    uint8_t regs[4] = {255, 255, 255, 255};
    // Other cartridges leave the four values at FF, so those addresses are not read there.
    if (bus_cart_type() == kCartSdd1)
      for (int k = 0; k < 4; k++) regs[k] = peek_code(cpu, 0x4804 + k);
    std::fprintf(stderr,
                 "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X "
                 "r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
                 snes_frame_counter, pc, in.flag_m, in.flag_x, in.flag_e, in.db, in.s, in.a, op,
                 peek_code(cpu, advance_in_bank(pc, 1)), peek_code(cpu, advance_in_bank(pc, 2)),
                 peek_code(cpu, advance_in_bank(pc, 3)), regs[0], regs[1], regs[2], regs[3]);
  }
  // Bit 6 selects banks $40 to $7F and $C0 to $FF; the two work RAM banks are exempt. A hit prints
  // the recent history and ends the process with status 43.
  if (s.trap_badpb && (in.pb & 0x40) && in.pb != 0x7E && in.pb != 0x7F) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
                 "control transfer\n",
                 in.pb, pc, op, snes_frame_counter, in.s);
    if (r->trace_on)
      itrace_dump(r->start_pc, r->head_pc, r->head_op, r->head_count, r->trace_pc, r->trace_op, r->total_steps);
    interp_bridge_dump_recent(512, stderr);
    std::fflush(stderr);
    std::exit(43);
  }
}

void low_exec_report(FloorRun* r, uint32_t pc) {
  // Reports only a step from the upper half of a bank into the lower half, and only the first
  // eight. It prints from the trace ring, so it may be called only while the run is tracing.
  if (!r->have_prev || !(r->prev_pc & 0x8000) || (pc & 0x8000) || s_low_exec_reports >= 8) return;
  s_low_exec_reports++;
  Interp816& in = r->in;
  std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
               r->prev_pc, r->prev_op, pc, in.flag_m, in.flag_x, in.db, in.s, in.a);
  int64_t n = r->total_steps < 64 ? r->total_steps : 64;
  for (int64_t k = n; k >= 1; k--) {
    int64_t idx = (r->total_steps - k) & 255;
    std::fprintf(stderr, " $%06X/%02X", r->trace_pc[idx], r->trace_op[idx]);
  }
  std::fputc('\n', stderr);
}

// The bounce after a JSR, JSL or JSR (abs,X). Returns kIdleGoOn to go on
// stepping, else the run's result.
int32_t bounce(FloorRun* r, uint32_t call_pc, uint8_t op) {
  CpuState* cpu = r->cpu;
  Interp816& in = r->in;
  // The call instruction has already executed, so the run's PC is the callee and the return
  // address is on the guest stack.
  uint32_t target = run_pc(r);
  // Plain runs bounce whenever an entry exists. For the other kinds a negative policy falls back
  // to the environment switch, 0 forbids bouncing and any other value allows it.
  if (r->kind != kRunPlain) {
    int32_t policy = s_scheduler_aot_policy < 0 ? sw().bounce_default : s_scheduler_aot_policy;
    if (!policy) return kIdleGoOn;
  }
  if (bounce_excluded(target)) return kIdleGoOn;
  // Without an entry for the target the callee is simply interpreted; coverage capture notes the
  // gap.
  if (!cpu_dispatch_has_entry(cpu, target)) {
    if (g_tier2_capture_active) tier2_record(call_pc, target, entry_mode(in), kTierSiteCallGap, 2);
    return kIdleGoOn;
  }
  bool watch = ibrwatch_run(r->start_pc);
  uint16_t sp_pre = in.s;
  apu_flush_if_due(cpu);
  g_interp_bridge_bounces++;
  // Generated code may start another run, which bounces in turn. These values describe the
  // innermost bounce, so they are kept on the host stack and restored below.
  int32_t saved_driving = g_interp_apu_driving;
  int32_t saved_base = s_interp_bounce_vantra_base;
  int32_t saved_owner = s_interp_bounce_owner_depth;
  g_interp_apu_driving = 0;
  // The stack top before the dispatch is the index the first generated frame will take.
  // interp_bridge_has_direct_paired_bounce and interp_bridge_return_targets_owner measure from it,
  // and interp_bridge_lle_yield_unwind addresses its unwind to the depth stored next.
  s_interp_bounce_vantra_base = g_vantra_stack_top;
  s_interp_bounce_owner_depth = s_interp_bridge_depth;
  if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, in.flag_m, in.flag_x);
  // Drops a deadline mark left from earlier, so that an ordinary yield inside this bounce is not
  // taken for a deadline.
  s_lle_next_unwind_is_deadline = 0;
  interp_edge_note(call_pc, target, kEdgeAotCall, op, in.s);
  g_interp_wlog_pc24 = 0;
  // Generated code reads the CpuState, so the registers must be stored before the dispatch; they
  // are loaded back after it.
  sync_interp_to_cpu(&in, cpu);
  floor_settle();
  // JSL pushes three bytes of return address, the two JSR forms push two; the dispatcher is told
  // which.
  long rr = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
  // The remembered beam position dates from before the call and may be behind the clock by now.
  s_beam_pending_on = 0;
  beam_invalidate();
  s_interp_bounce_vantra_base = saved_base;
  s_interp_bounce_owner_depth = saved_owner;
  g_interp_apu_driving = saved_driving;
  load_interp_from_cpu(&in, cpu);
  if (watch)
    std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%ld sp_post=$%04X\n", op, call_pc,
                 target, sp_pre, rr, cpu->s);

  // An armed unwind is looked at before the dispatch result, because it overrides any ordinary
  // return.
  if (s_lle_unwind_active) {
    // A deadline unwind goes to the nearest scheduled or until-quiescent run, which clears it and
    // keeps its PC as the resume point. A plain run ends with the unwind still armed, so its
    // caller goes on unwinding.
    if (s_lle_unwind_is_deadline) {
      if (r->kind != kRunPlain) {
        s_lle_unwind_active = 0;
        s_lle_unwind_owner_depth = 0;
        s_lle_unwind_is_deadline = 0;
        set_resume_pc(kSiteDeadlineUnwind, s_lle_unwind_pc24, cpu->s);
      }
      return end_orderly(r);
    }
    // A yield unwind belongs to the run at the recorded depth. Any other run ends and leaves it
    // armed; the owner clears it and goes on stepping at the unwind's PC.
    if (s_interp_bridge_depth != s_lle_unwind_owner_depth) return end_orderly(r);
    uint32_t to = s_lle_unwind_pc24;
    s_lle_unwind_active = 0;
    s_lle_unwind_owner_depth = 0;
    resume_ring_note(kSiteYieldUnwind, kResumeUnwindConsume, call_pc, to, cpu->s);
    interp_edge_note(call_pc, to, kEdgeExternal, op, cpu->s);
    if (watch) std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to,
                            cpu->s, s_sched_yield_pc, s_lle_sched_depth, s_interp_bridge_depth);
    if (sw().yield_stack_diag && snes_frame_counter > 5389)
      std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                   snes_frame_counter, target, sp_pre, cpu->s, to);
    set_run_pc(r, to);
    return kIdleGoOn;
  }
  // A result of 1 can still be a return within this run. The signed 16-bit difference tells: with
  // an exit S of $1FF0 and S now $1FEE it is -2, so the stack has not risen past the run's entry
  // and stepping goes on after the call.
  bool returned_inside = rr == 1 && s_interp_owner_exit_valid && !s_interp_owner_is_scheduler &&
                         static_cast<int16_t>(static_cast<uint16_t>(cpu->s - s_interp_owner_exit_s)) <= 0;
  if (rr == 0 || returned_inside) {
    // Continues behind the call and any inline arguments. A JSL at $008000 whose callee takes two
    // argument bytes resumes at $008000 + 4 + 2 = $008006.
    uint32_t len = op == 0x22 ? 4 : 3;
    set_run_pc(r, advance_in_bank(call_pc, len + static_cast<uint32_t>(cpu_dispatch_inline_arg_bytes(target))));
    // Counts the bounce as progress, so the step cap measures only the steps since the last one.
    if (r->restart_after_bounce) r->step = 0;
    return kIdleGoOn;
  }
  if (r->kind == kRunPlain) {
    // The outermost run has no enclosing run to pass the result to and ends normally. A deeper one
    // returns rr + 2, so a result of 1 leaves as 3 and cannot be mistaken for the ordinary 0 or 1.
    if (s_interp_bridge_depth <= 1) return end_orderly(r);
    floor_settle();
    sync_interp_to_cpu(&in, cpu);
    bridge_apu_flush(cpu);
    return static_cast<int32_t>(rr + 2);
  }
  if (s_bail_reports < 8) {
    s_bail_reports++;
    std::fprintf(stderr,
                 "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%ld target=$%06X frame=%d site=$%06X "
                 "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                 rr, target, snes_frame_counter, call_pc, sp_pre, cpu->s, r->exit_s);
  }
  // The run gives up with result 0: registers are stored and the APU brought up, but no resume PC
  // is set.
  floor_settle();
  sync_interp_to_cpu(&in, cpu);
  bridge_apu_flush(cpu);
  return 0;
}

// Two separate budgets: eight reports of a deadline that passed but was not acted on, and four of
// one that was.
void deadline_diag(CpuState* cpu, bool fired) {
  if (!sw().deadline_diag) return;
  if (!fired) {
    if (s_deadline_quiet_reports >= 8) return;
    s_deadline_quiet_reports++;
    std::fprintf(stderr, "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
                 "deadline=%llu\n",
                 s_lle_sched_depth, s_interp_bounce_owner_depth, static_cast<unsigned long long>(cpu->master_clock),
                 static_cast<unsigned long long>(s_lle_master_deadline));
    return;
  }
  if (s_deadline_fired_reports >= 4) return;
  s_deadline_fired_reports++;
  std::fprintf(stderr,
               "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
               "D=%04X PB=%02X m=%u x=%u\n",
               static_cast<unsigned long long>(cpu->master_clock),
               static_cast<unsigned long long>(s_lle_master_deadline), s_lle_sched_depth,
               s_interp_bounce_owner_depth, cpu->s, cpu->x, cpu->y, cpu->db, cpu->d, cpu->pb, cpu->flag_m,
               cpu->flag_x);
}

// ---------------------------------------------------------------------------
// The core of one run (set-up and steps).

// Features that are off in an ordinary run, folded into one word so that the
// step pays one test for all of them. Read again after anything that could
// switch one (hooks, observers, bounces).
enum : uint32_t {
  kXDiag = 1u << 0,      // a per-step report or the run trace
  kXObserver = 1u << 1,  // the game layer's block observer
  kXHooks = 1u << 2,     // pre-opcode hooks registered
  kXMid = 1u << 3,       // low-execution report, poll gate, yield flag, hand-off or stop PCs
  kXIdlePoll = 1u << 4,  // idle-poll PCs registered
  kXWlogState = 1u << 5, // registers to the CpuState before every instruction
  kXPcHook = 1u << 6,    // per-instruction observer
  kXTier2 = 1u << 7,     // coverage capture
};

inline uint32_t run_extras(const FloorRun* r, const Switches& s, bool wlog_state, bool mid) {
  uint32_t x = 0;
  if (s.any_step_diag) x |= kXDiag;
  if (g_interp_block_observer) x |= kXObserver;
  if (s_pre_opcode_hook_count) x |= kXHooks;
  // The run trace belongs to this bit as well, because low_exec_report sits in the block it opens.
  if (mid || r->trace_on) x |= kXMid;
  if (s_idle_poll_count) x |= kXIdlePoll;
  if (wlog_state) x |= kXWlogState;
  if (g_interp_bridge_pc_hook) x |= kXPcHook;
  if (g_tier2_capture_active) x |= kXTier2;
  return x;
}

// What the step does after an instruction, by opcode.
enum : uint8_t { kOpCall = 1, kOpReturn = 2, kOpRti = 4, kOpJumpIndirect = 8 };
constexpr auto kOpClass = [] {
  std::array<uint8_t, 256> t{};
  t[0x20] = t[0x22] = t[0xFC] = kOpCall;
  t[0x60] = t[0x6B] = kOpReturn;
  t[0x40] = kOpRti;
  // The targets of these jumps come from memory, so a missing entry can be noticed only when they
  // run. Jumps with a literal target are left out.
  t[0x6C] = t[0x7C] = t[0xDC] = kOpJumpIndirect;
  return t;
}();

// Instruction length by width and opcode: [M][X][op] (the flags are 0 or 1).
const auto kOpLength = [] {
  std::array<std::array<std::array<uint8_t, 256>, 2>, 2> t{};
  for (int m = 0; m < 2; m++)
    for (int xf = 0; xf < 2; xf++)
      for (int op = 0; op < 256; op++) {
        int len = k_interp_op_len[op];
        // Immediate operands grow by one byte when the register is 16 bits wide. The low five bits
        // 01001 pick the accumulator group, such as $A9; the four opcodes on the next line load or
        // compare X and Y and follow the X flag.
        if ((op & 0x1F) == 0x09 && !m) len++;
        if ((op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) && !xf) len++;
        t[m][xf][op] = static_cast<uint8_t>(len);
      }
  return t;
}();

inline uint32_t op_length_fast(uint8_t op, const Interp816& in) { return kOpLength[in.flag_m & 1][in.flag_x & 1][op]; }

// One body per run kind class: the until-quiescent checks are compiled in
// or out instead of tested at every step.
template <bool kQuiescent>
int32_t run_core(FloorRun* r) {
  CpuState* cpu = r->cpu;
  Interp816& in = r->in;
  const Switches& s = sw();
  // Everything starts from zero, so the bus callbacks and registers have to be set after this.
  std::memset(&in, 0, sizeof(in));
  in.user_data = cpu;
  in.read_byte = bridge_bus_read;
  in.write_byte = bridge_bus_write;
  in.read_word = bridge_bus_read_word;
  in.write_word = bridge_bus_write_word;
  in.brk_report_enabled = 1;
  load_interp_from_cpu(&in, cpu);
  // Must follow the load, so that the run begins at start_pc whatever PC the CpuState held.
  set_run_pc(r, r->start_pc);
  r->trace_on = s.trace ? 1 : 0;
  const bool wlog_state = s.wlog_state;
  bus_refresh_rom_map();
  interp_edge_note(0, r->start_pc, kEdgeEntry, 0, cpu->s);
  idle_reset(r);
  r->cap = s.step_cap;
  r->step = 0;
  r->total_steps = 0;
  r->have_prev = 0;
  // No 24-bit PC equals this value, so a comparison with it cannot look like sequential flow.
  r->fallthrough = 0xFFFFFFFF;
  r->head_count = 0;
  r->mark_write = g_interp_bridge_write_epoch;
  r->mark_dynamic = s_interp_dynamic_progress_epoch;
  bool watch = ibrwatch_run(r->start_pc);
  if (watch)
    std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", snes_frame_counter, r->start_pc,
                 r->exit_s, cpu->s);

  uint64_t apu_threshold = apu_flush_threshold();
  bool apu_off = apu_disabled();
  // The beam stands where the caller left it; the first instruction's end
  // syncs it.
  s_beam_pending_on = 0;
  beam_invalidate();
  {
    Cart* c = bus_cart();
    // When this holds, the step adds nothing to the pending APU time.
    r->apu_sa1_timeline = !rtl_apu_extended_frame_timing() && c && c->type == kCartSa1 && c->sa1 &&
                          rtl_apu_frame_timeline_active();
    // Without a coprocessor the cartridge's sync has nothing to advance.
    r->coprocessors = c && (c->superfx || c->cx4 || c->dsp1 || c->sdd1 || c->sa1);
    r->irq_coprocessors = c && (c->superfx || c->cx4 || c->sa1);
    // Set only when the SuperFX is the single one of these five chips on the cartridge.
    r->lone_gsu = c && c->superfx && !(c->cx4 || c->dsp1 || c->sdd1 || c->sa1) ? c->superfx : nullptr;
  }
  constexpr bool quiescent = kQuiescent;
  const bool real_sched = r->kind == kRunScheduled && r->real_yield;
  // A plain run nested in a scheduled run with a real yield PC (neither
  // changes while this run lasts: nested runs restore both).
  const bool nested_plain = r->kind == kRunPlain && s_interp_bridge_depth >= 2 && s_sched_yield_pc != 0;
  // Fixed for the whole run, so it is worked out once; run_extras combines it with switches that
  // can change between steps.
  const bool mid = real_sched || nested_plain || r->stop_count;
  uint32_t x = run_extras(r, s, wlog_state, mid);
  // One step runs in this order: reasons to stop before the instruction, hooks and yield points,
  // fetch and records, execution, clock and devices, then what a call, return or WAI asks for. A
  // stop found before execution leaves the PC on an instruction that has not run, so resuming
  // there loses nothing.
  for (;;) {
    RtlGuestScopeCheckpoint();
    // The refresh was charged after the last instruction: again only when
    // something moved the clock since (a bounce, an observer, a hook).
    if (cpu->master_clock != cpu->clock_mark) snes_refresh_charge();
    uint32_t pc = run_pc(r);
    if (x & (kXDiag | kXObserver)) {
      // Prints the first four steps and then one in every pctrace steps.
      if (s.pctrace > 0 && (r->total_steps % s.pctrace == 0 || r->total_steps < 4))
        std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", static_cast<long>(r->total_steps), pc,
                     peek_code(cpu, pc));
      // The game layer's observer may change any register: they are taken
      // back when it did (the register area of the CpuState is three words).
      if (g_interp_block_observer) {
        floor_settle();
        beam_invalidate();
        sync_to_cpu_inline(&in, cpu);
        uint64_t seen[3];
        std::memcpy(seen, cpu, sizeof(seen));
        g_engine_links.block_enter(pc, cpu->a, cpu->x, cpu->y);
        if (std::memcmp(seen, cpu, sizeof(seen)) != 0) load_interp_from_cpu(&in, cpu);
        x = run_extras(r, s, wlog_state, mid);
      }
    }

    if (quiescent) {
      // At least one instruction runs before a pending IRQ can end the run, so entering again with
      // the IRQ still raised makes progress.
      if (!in.flag_i && r->total_steps >= 1 && run_irq_pending(r)) return stop_at(r, kSiteIrqPending, pc);
      // A deadline of 0 means that none is set.
      if (cpu->master_clock >= s_lle_master_deadline && s_lle_master_deadline) return stop_at(r, kSiteDeadline, pc);
      if (pc >= 0xC00000) {
        int32_t y;
        if (maybe_wait_loop_pc(pc)) {
          y = idle_wait_loop_ff(r);
          if (y == kIdleRestart) continue;
          if (y != kIdleGoOn) return y;
        }
        if (is_vblank_wait_pc(pc)) {
          y = idle_vblank_ff(r);
          if (y != kIdleGoOn) return y;
        }
      }
      // Skipping a loop passes over its single instructions, so it is allowed only when no hook,
      // observer or report is waiting to see them.
      if (!x) {
        // Wait loops charged without interpreting them: the step starts
        // again where they left the run.
        uint8_t head = peek_code_fast(cpu, pc);
        if (maybe_poll_head(head) && idle_poll_skip(r, head)) continue;
      }
      int32_t y = idle_detect(r);
      if (y != kIdleGoOn) return y;
    }

    if (x & (kXHooks | kXMid)) {
      if (s_pre_opcode_hook_count) {
        bool redirected = run_hooks(r, pc);
        x = run_extras(r, s, wlog_state, mid);
        if (redirected) {
          // A redirect executes nothing but still counts as a step; otherwise a hook that
          // redirects to its own PC would loop here without reaching the cap.
          if (quiescent) idle_record(r);
          r->step++;
          r->total_steps++;
          if (r->step >= r->cap) return end_step_cap(r, true);
          continue;
        }
      }

      if (r->trace_on) low_exec_report(r, pc);

      if (real_sched || nested_plain) {
        int32_t y = poll_gate(r, pc);
        if (y != kIdleGoOn) return y;
      }

      if (real_sched) {
        if (mirror23(pc) == mirror23(r->yield_pc)) {
          uint8_t flag = bridge_bus_read(cpu, r->flag_addr);
          // Recognises LDA flag followed by BNE back to the LDA. The displacement $FB is -5, the
          // length of both instructions: for a flag at $0044 the bytes are AD 44 00 D0 FB.
          bool wait_loop = peek_code(cpu, pc) == 0xAD &&
                           peek_code(cpu, advance_in_bank(pc, 1)) == (r->flag_addr & 0xFF) &&
                           peek_code(cpu, advance_in_bank(pc, 2)) == (r->flag_addr >> 8) &&
                           peek_code(cpu, advance_in_bank(pc, 3)) == 0xD0 &&
                           peek_code(cpu, advance_in_bank(pc, 4)) == 0xFB;
          // The flag holds the wanted value, so the run stops here and this PC becomes its resume
          // point.
          if (flag == r->flag_value) return stop_at(r, kSiteYieldFlag, pc);
          if (wait_loop) {
            // LDA absolute reads through the data bank, and M decides its width; these settings
            // make the loop read one byte from the program bank.
            in.flag_m = 1;
            in.db = in.pb;
          }
          if (r->total_steps > 16 && s.yield_diag && s_yield_diag_reports < 64) {
            s_yield_diag_reports++;
            std::fprintf(stderr,
                         "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc,
                         flag, r->flag_value, in.flag_m, in.flag_x, in.db, in.s, in.a, in.flag_z);
          }
          // Past the first 16 steps the wait is not spun through: the run ends as finished,
          // without setting a resume PC.
          if (wait_loop && r->total_steps > 16) return end_orderly(r);
        }
      } else if (nested_plain && mirror23(pc) == mirror23(s_sched_yield_pc)) {
        if (bridge_bus_read(cpu, s_sched_yield_flag_addr) == s_sched_yield_flag_value) {
          if (watch)
            std::fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc,
                         in.s, s_sched_yield_flag_value, s_interp_bridge_depth - 1);
          // The yield PC belongs to the scheduled run outside, so this nested run does not stop
          // there itself. It arms an unwind for the depth one below and ends; a bounce at that
          // depth picks the PC up.
          arm_unwind(kSiteNestedHandoff, pc, s_interp_bridge_depth - 1, 0, in.s);
          return end_orderly(r);
        }
      }

      if (r->stop_count) {
        for (int32_t k = 0; k < r->stop_count; k++) {
          if (mirror23(r->stop_pcs[k]) != mirror23(pc)) continue;
          // The state has to be in the CpuState before the entry at the stop PC is dispatched,
          // since generated code works from there. The run returns 1 whether or not such an entry
          // exists.
          floor_settle();
          sync_interp_to_cpu(&in, cpu);
          bridge_apu_flush(cpu);
          if (cpu_dispatch_has_entry(cpu, pc)) cpu_dispatch_pc_paired(cpu, pc, 0);
          return 1;
        }
      }
    }

    uint8_t op = peek_code_fast(cpu, pc);
    // Keeps the first eight instructions for the step cap report, even when tracing is off.
    if (r->head_count < 8) {
      r->head_pc[r->head_count] = pc;
      r->head_op[r->head_count] = op;
      r->head_count++;
    }
    if (r->trace_on) {
      r->trace_pc[r->total_steps & 255] = pc;
      r->trace_op[r->total_steps & 255] = op;
    }
    interp_step_note(pc, op, in.s);
    // Only a PC that does not follow the previous instruction makes an edge, and its kind comes
    // from the opcode that left.
    if (pc != r->fallthrough && r->have_prev) interp_edge_note(r->prev_pc, pc, kEdgeKindOf[r->prev_op], r->prev_op, in.s);
    // Taken before execution, with the widths this instruction is decoded under; REP, SEP or PLP
    // may change M and X while it runs.
    r->fallthrough = advance_in_bank(pc, op_length_fast(op, in));
    r->prev_pc = pc;
    r->prev_op = op;
    r->have_prev = 1;
    if (x & kXDiag) step_reports(r, pc, op);

    // Execute, with the clock accounting of one instruction.
    uint16_t d_before = 0, s_before = 0;
    if (x & kXDiag) {
      d_before = in.d;
      s_before = in.s;
    }
    // The bus callbacks add up this instruction's transfers and their master clocks in these two
    // counters while timing is active, so both start from zero.
    s_interp_bus_master = 0;
    s_interp_bus_cycles = 0;
    g_interp_wlog_pc24 = pc;
    s_interp_bus_timing_active = 1;
    cpu->clock_mark = cpu->master_clock;
    if (x & (kXIdlePoll | kXWlogState | kXDiag)) {
      // Valid for this one instruction and cleared right after it.
      if (s_idle_poll_count) s_idle_poll_now = is_idle_poll_pc(pc) ? 1 : 0;
      if (wlog_state) sync_interp_to_cpu(&in, cpu);
      if (s.pctrace > 0 && r->total_steps < 4)
        std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", static_cast<long>(r->total_steps), pc);
    }
    int c = interp816_runOpcode(&in);
    s_idle_poll_now = 0;
    s_interp_bus_timing_active = 0;
    if (c < 1) c = 1;
    uint32_t cycles = static_cast<uint32_t>(c);
    uint64_t delta = s_interp_bus_master;
    // Transfers cost what the bus booked, and the remaining internal cycles cost 6 master clocks
    // each. Five cycles with three transfers booked at 24 clocks give 24 + 2 * 6 = 36.
    if (cycles > s_interp_bus_cycles) delta += 6ull * (cycles - s_interp_bus_cycles);
    g_interp_bridge_steps++;
    {
      uint64_t now = cpu->master_clock + delta;
      cpu->master_clock = now;
      snes_refresh_charge_deferred_at(cpu == &g_cpu ? now : g_cpu.master_clock);
    }
    cpu->cycles += cycles;
    // Taken after the refresh charge, so the comparison at the top of the loop reacts only to time
    // added elsewhere.
    cpu->clock_mark = cpu->master_clock;
    if (g_snes) {
      // The beam is brought up only when the clock reaches its next deadline. Before that the time
      // is merely remembered, which spares a sync on most steps.
      if (cpu->master_clock >= s_beam_deadline) {
        s_beam_pending_on = 0;
        beam_sync_to(cpu->master_clock);
      } else {
        s_beam_pending = cpu->master_clock;
        s_beam_pending_on = 1;
      }
      if (coprocessors_live(r)) cart_sync_coprocessors(g_snes->cart, cpu->master_clock);
    }
    if (quiescent) idle_record(r);
    if (!r->apu_sa1_timeline) {
      s_apu_pending_master += delta;
      // APU time is gathered and paid in portions. With the APU disabled the sum is thrown away,
      // so that it does not grow without end.
      if (s_apu_pending_master >= apu_threshold) {
        if (apu_off)
          s_apu_pending_master = 0;
        else
          bridge_apu_flush(cpu);
      }
    }
    // Only the idle replay of until-quiescent runs reads the costs.
    if (quiescent) idle_note_cost(r, delta, cycles, cpu->open_bus);
    if (x & (kXPcHook | kXTier2 | kXDiag)) {
      if (g_interp_bridge_pc_hook) {
        floor_settle();
        beam_invalidate();
        g_interp_bridge_pc_hook(pc, in.flag_m, in.flag_x);
      }
      if (g_tier2_capture_active) {
        tier2_capture_instruction(pc, static_cast<uint8_t>(in.flag_m << 1 | in.flag_x), in.flag_e, cycles);
        // Ticks the coverage writer once every 16384 captured instructions.
        if ((++s_cov_counter & 16383) == 0) Tier2CoverageTick();
      }
      if (s.any_step_diag) {
        if (s.pctrace > 0 && r->total_steps < 4)
          std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n",
                       static_cast<long>(r->total_steps), c, in.pb, in.pc);
        if (s.dtrace && in.d != d_before)
          std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                       snes_frame_counter, pc, op, d_before, in.d, s_before, in.s);
        if (s.cyc_watch.on && pc >= s.cyc_watch.lo && pc <= s.cyc_watch.hi)
          std::fprintf(stderr,
                       "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u "
                       "master_delta=%llu\n",
                       snes_frame_counter, pc, op, c, s_interp_bus_cycles,
                       static_cast<unsigned long long>(s_interp_bus_master),
                       cycles > s_interp_bus_cycles ? cycles - s_interp_bus_cycles : 0,
                       static_cast<unsigned long long>(delta));
      }
      x = run_extras(r, s, wlog_state, mid);
    }

    // WAI and progress. The APU is not paid here: it sees the CPU only
    // through the ports, and every port access pays it first.
    if (quiescent &&
        (g_interp_bridge_write_epoch != r->mark_write || s_interp_dynamic_progress_epoch != r->mark_dynamic)) {
      if (!in.waiting) {
        r->mark_write = g_interp_bridge_write_epoch;
        r->mark_dynamic = s_interp_dynamic_progress_epoch;
        // A write or other progress starts the count again, so in an until-quiescent run the cap
        // measures steps without progress. total_steps keeps counting.
        r->step = 0;
      }
    }
    if (in.waiting) {
      // Outside plain runs WAI ends the run at the instruction after it and leaves a mark for
      // interp_bridge_lle_took_wai. A plain run drops the wait and goes on.
      if (r->kind != kRunPlain) {
        in.waiting = 0;
        s_lle_wai_yield = 1;
        return stop_at(r, kSiteWai, run_pc(r));
      }
      in.waiting = 0;
    }
    // Gives the caller the PC reached after the first instruction.
    if (r->total_steps == 0 && r->first_pc_out) *r->first_pc_out = run_pc(r);

    if (uint8_t cls = kOpClass[op]) {
      if (cls == kOpRti) {
        // Only RTI ends an interrupt run; RTS and RTL inside the handler just go on.
        if (r->interrupt_mode) return end_orderly(r);
      } else if (cls == kOpJumpIndirect) {
        if (g_tier2_capture_active) {
          uint32_t to = run_pc(r);
          if (!cpu_dispatch_has_entry(cpu, to)) tier2_record(pc, to, entry_mode(in), kTierSiteGotoGap, 2);
        }
      } else if (cls == kOpCall) {
        int32_t y = bounce(r, pc, op);
        // Any value other than kIdleGoOn is the result of the whole run.
        if (y != kIdleGoOn) return y;
        x = run_extras(r, s, wlog_state, mid);
      } else if (r->kind == kRunPlain && !r->interrupt_mode && in.s > r->exit_s) {
        // The return pulled more than was pushed since entry, so it left the routine. Entered with
        // S at $1FF0, an inner JSR and RTS come back to $1FF0 and go on, while the routine's own
        // RTS gives $1FF2 and ends the run.
        if (watch)
          std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, in.s,
                       r->exit_s, 1);
        if (r->return_pc_out) *r->return_pc_out = run_pc(r);
        return end_orderly(r);
      }
    }

    r->step++;
    r->total_steps++;
    if (r->step >= r->cap) return end_step_cap(r, true);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.

void set_resume_pc(uint8_t site, uint32_t pc24, uint16_t s) {
  uint32_t old = s_lle_resume_pc24;
  s_lle_resume_pc24 = pc24 & 0xFFFFFF;
  // The ring keeps the old and new PC together with the site, so a wrong resume point can be
  // traced to whoever set it.
  resume_ring_note(site, kResumeSet, old, s_lle_resume_pc24, s);
}

// The shared ending for a run that finished or stopped on purpose. Registers go back to the
// CpuState before the APU is flushed, since the flush works from that record; the result is 1.
int32_t end_orderly(FloorRun* r) {
  floor_settle();
  sync_interp_to_cpu(&r->in, r->cpu);
  bridge_apu_flush(r->cpu);
  return 1;
}

// The resume PC is noted first, then the run ends normally; callers tell the reasons apart by the
// site and the took flags, not by the result.
int32_t stop_at(FloorRun* r, uint8_t site, uint32_t resume_pc24) {
  set_resume_pc(site, resume_pc24, r->in.s);
  return end_orderly(r);
}

// Ends a run that used up its steps, with result 0. The detailed report is limited to 32, and the
// short state line appears only when the PC differs from that of the previous capped run, so a
// repeated hang at one place does not flood the log.
int32_t end_step_cap(FloorRun* r, bool report) {
  CpuState* cpu = r->cpu;
  Interp816& in = r->in;
  uint32_t pc = run_pc(r);
  uint8_t op = peek_code(cpu, pc);
  if (report && s_cap_reports < 32) {
    s_cap_reports++;
    uint8_t flag = r->kind == kRunScheduled && r->real_yield ? peek_code(cpu, r->flag_addr) : 0;
    std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                 r->start_pc, pc, op, in.flag_m, in.flag_x, in.db, in.s, in.a, flag);
    std::fprintf(stderr, "[interp_cap] head:");
    for (int32_t k = 0; k < r->head_count; k++) std::fprintf(stderr, " $%06X/%02X", r->head_pc[k], r->head_op[k]);
    std::fprintf(stderr, "\n[interp_cap] edges:");
    uint64_t total = interp_bridge_edge_total();
    for (uint64_t k = total > 8 ? total - 8 : 0; k < total; k++) {
      InterpEdgeRecord e;
      if (interp_bridge_edge_get(k, &e))
        std::fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    std::fputc('\n', stderr);
    if (r->trace_on) {
      itrace_dump(r->start_pc, r->head_pc, r->head_op, r->head_count, r->trace_pc, r->trace_op, r->total_steps);
      interp_bridge_dump_recent_edges(64, stderr);
      interp_bridge_dump_resume_ring(32, stderr);
    }
  }
  // An interrupt run leaves the resume PC alone, because it belongs to the code that was
  // interrupted.
  if (!r->interrupt_mode) set_resume_pc(kSiteStepCap, pc, in.s);
  floor_settle();
  sync_interp_to_cpu(&in, cpu);
  bridge_apu_flush(cpu);
  if (pc != s_last_cap_pc) {
    s_last_cap_pc = pc;
    std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
                 in.flag_m, in.flag_x, in.db, in.a, in.x, in.y, in.s);
    if (op == 0xCD) {
      // The operand is stored low byte first, and CMP absolute reads its memory through the data
      // bank.
      uint16_t operand = static_cast<uint16_t>(peek_code(cpu, advance_in_bank(pc, 1)) |
                                               peek_code(cpu, advance_in_bank(pc, 2)) << 8);
      std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand,
                   peek_code(cpu, static_cast<uint32_t>(in.db) << 16 | operand));
    }
  }
  return 0;
}

// Records where to resume and which run depth has to consume the unwind; nothing is unwound here.
// Arming again replaces the earlier target, which stays visible as the old PC in the ring.
void arm_unwind(uint8_t site, uint32_t pc24, int32_t owner_depth, int32_t is_deadline, uint16_t s) {
  uint32_t old = s_lle_unwind_active ? s_lle_unwind_pc24 : 0;
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc24 & 0xFFFFFF;
  s_lle_unwind_owner_depth = owner_depth;
  s_lle_unwind_is_deadline = is_deadline ? 1 : 0;
  resume_ring_note(site, kResumeUnwindArm, old, s_lle_unwind_pc24, s);
}

bool irq_source_pending() {
  if (!g_snes) return false;
  // The machine's own IRQ flag comes first, then each coprocessor present on the cartridge.
  if (g_snes->irq_flag) return true;
  Cart* c = g_snes->cart;
  if (!c) return false;
  if (c->superfx && superfx_irq_pending(c->superfx)) return true;
  if (c->cx4 && cx4_irq_pending(c->cx4)) return true;
  if (c->sa1 && sa1_cpu_irq_pending(c->sa1)) return true;
  return false;
}

void sync_machine(CpuState* cpu) {
  cpu->clock_mark = cpu->master_clock;
  if (!g_snes) return;
  // A pending beam time is dropped because the beam goes straight to the present clock.
  s_beam_pending_on = 0;
  beam_sync_to(cpu->master_clock);
  if (g_snes->cart) cart_sync_coprocessors(g_snes->cart, cpu->master_clock);
}

}  // namespace ibr

using namespace ibr;

// ---------------------------------------------------------------------------
// Run entries.

int32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc24, uint16_t exit_s, uint32_t* first_pc_out,
                              uint32_t* return_pc_out, uint32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                              int32_t restart_after_bounce, const uint32_t* stop_pcs, int32_t stop_count,
                              int32_t interrupt_mode) {
  if (!cpu) return 0;
  pc24 &= 0xFFFFFF;
  // These globals describe the innermost run. A run can start inside generated code called by
  // another run, so each one saves them and restores them after run_core.
  uint16_t saved_exit_s = s_interp_owner_exit_s;
  int32_t saved_exit_valid = s_interp_owner_exit_valid;
  int32_t saved_is_sched = s_interp_owner_is_scheduler;
  uint32_t saved_yield_pc = s_sched_yield_pc;
  uint16_t saved_flag_addr = s_sched_yield_flag_addr;
  uint8_t saved_flag_value = s_sched_yield_flag_value;
  const char* saved_func = g_last_vantra_func;
  int32_t saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;

  bool scheduled = yield_pc != 0;
  if (scheduled) {
    s_lle_sched_depth++;
    // An until-quiescent run has no yield PC of its own and leaves the outer one in force.
    if (yield_pc != kInterpYieldQuiescent) {
      s_sched_yield_pc = yield_pc & 0xFFFFFF;
      s_sched_yield_flag_addr = flag_addr;
      s_sched_yield_flag_value = flag_value;
    }
  }
  s_interp_owner_is_scheduler = scheduled ? 1 : 0;
  s_interp_owner_exit_s = exit_s;
  s_interp_owner_exit_valid = 1;
  s_interp_bridge_depth++;
  const char* name = scope_name(pc24);
  g_last_vantra_func = name;
  VantraStackPushInterpreter(name);

  FloorRun r;
  r.cpu = cpu;
  r.start_pc = pc24;
  r.exit_s = exit_s;
  // yield_pc picks the kind: 0 is plain, kInterpYieldQuiescent runs until quiescent, and any other
  // value is a PC to yield at.
  r.kind = !scheduled ? kRunPlain : (yield_pc == kInterpYieldQuiescent ? kRunQuiescent : kRunScheduled);
  r.interrupt_mode = interrupt_mode ? 1 : 0;
  r.real_yield = r.kind == kRunScheduled ? 1 : 0;
  r.yield_pc = yield_pc & 0xFFFFFF;
  r.flag_addr = flag_addr;
  r.flag_value = flag_value;
  r.restart_after_bounce = restart_after_bounce;
  r.stop_pcs = stop_pcs;
  // Without a list the count is forced to 0, so the loop does not read through a null pointer.
  r.stop_count = stop_pcs ? stop_count : 0;
  r.first_pc_out = first_pc_out;
  r.return_pc_out = return_pc_out;
  int32_t result = r.kind == kRunQuiescent ? run_core<true>(&r) : run_core<false>(&r);

  g_interp_wlog_pc24 = 0;
  VantraStackPop();
  s_interp_bridge_depth--;
  s_interp_owner_exit_s = saved_exit_s;
  s_interp_owner_exit_valid = saved_exit_valid;
  s_interp_owner_is_scheduler = saved_is_sched;
  s_sched_yield_pc = saved_yield_pc;
  s_sched_yield_flag_addr = saved_flag_addr;
  s_sched_yield_flag_value = saved_flag_value;
  g_last_vantra_func = saved_func;
  g_interp_apu_driving = saved_driving;
  if (scheduled) {
    s_lle_sched_depth--;
    // The run an unwind was addressed to is gone once the scheduler has left. Left armed, it would
    // be consumed by the first bounce of some later run.
    if (s_lle_unwind_active) {
      std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                   s_lle_unwind_pc24);
      s_lle_unwind_active = 0;
      s_lle_unwind_owner_depth = 0;
      s_lle_unwind_is_deadline = 0;
      s_lle_next_unwind_is_deadline = 0;
    }
  }
  return result;
}

int32_t interp_bridge_run(CpuState* cpu, uint32_t pc24) {
  if (!cpu) return 0;
  // The current S becomes the exit level, so the run ends when a return lifts the stack above it.
  return interp_bridge_run_ex2(cpu, pc24, cpu->s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

int32_t interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc24) {
  if (!cpu) return 0;
  g_engine_links.note_interrupt(g_snes ? g_snes->in_nmi : 0);
  // The last argument selects interrupt mode, in which the run ends at RTI and not at a return.
  return interp_bridge_run_ex2(cpu, pc24, cpu->s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

int32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc24, uint16_t exit_s, const uint32_t* stop_pcs,
                                  int32_t stop_count) {
  // The caller gives the exit level, because a resumed task may already be deep in its own stack.
  // Bounces restart the step count, so a long task that keeps calling generated code is not
  // capped.
  return interp_bridge_run_ex2(cpu, pc24, exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, stop_count, 0);
}

int32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr,
                               uint8_t flag_value) {
  if (!cpu) return 0;
  return interp_bridge_run_ex2(cpu, pc24, cpu->s, nullptr, nullptr, yield_pc, flag_addr, flag_value, 0, nullptr, 0,
                               0);
}

int32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr) {
  // The scheduler yields when the flag reads 0.
  return interp_bridge_run_loop(cpu, pc24, yield_pc, flag_addr, 0);
}

int32_t interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc24) {
  if (!cpu) return 0;
  return interp_bridge_run_ex2(cpu, pc24, cpu->s, nullptr, nullptr, kInterpYieldQuiescent, 0, 0, 0, nullptr, 0, 0);
}

// ---------------------------------------------------------------------------
// Queries and settings.

void interp_bridge_set_master_deadline(uint64_t master) { s_lle_master_deadline = master; }
uint64_t interp_bridge_master_deadline() { return s_lle_master_deadline; }
uint32_t interp_bridge_lle_resume_pc() { return s_lle_resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc24) {
  uint32_t old = s_lle_resume_pc24;
  s_lle_resume_pc24 = pc24 & 0xFFFFFF;
  // The stack pointer is not known here and is noted as 0.
  resume_ring_note(kSiteExternal, kResumeSet, old, s_lle_resume_pc24, 0);
}

// Reading clears the mark, so a WAI is reported once.
int32_t interp_bridge_lle_took_wai() {
  int32_t v = s_lle_wai_yield;
  s_lle_wai_yield = 0;
  return v;
}

int32_t interp_bridge_lle_took_quiescent() {
  int32_t v = s_lle_quiescent_yield;
  s_lle_quiescent_yield = 0;
  return v;
}

bool interp_bridge_in_lle_scheduler() { return s_lle_sched_depth > 0; }
int32_t interp_bridge_lle_unwind_pending() { return s_lle_unwind_active; }
int32_t interp_bridge_depth() { return s_interp_bridge_depth; }

bool interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
  if (!cpu || !s_lle_master_deadline || cpu->master_clock < s_lle_master_deadline) return false;
  // The deadline can be acted on only from generated code bounced out of a scheduler, since only
  // then is there a run to receive the unwind.
  if (s_lle_sched_depth <= 0 || s_interp_bounce_owner_depth <= 0) {
    deadline_diag(cpu, false);
    return false;
  }
  // Marks the next unwind as a deadline; interp_bridge_lle_yield_unwind takes the mark, so a true
  // answer should be followed by that call.
  s_lle_next_unwind_is_deadline = 1;
  deadline_diag(cpu, true);
  return true;
}

long interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc) {
  cpu_take_tailcall_return_context(nullptr, nullptr);
  // Taken and cleared before arming, so the mark applies to this unwind only.
  int32_t is_deadline = s_lle_next_unwind_is_deadline;
  s_lle_next_unwind_is_deadline = 0;
  arm_unwind(kSiteYieldPrimitive, resume_pc, s_interp_bounce_owner_depth, is_deadline, cpu ? cpu->s : 0);
  const Range& ty = sw().trap_yield;
  uint32_t pc = resume_pc & 0xFFFFFF;
  if (ty.on && pc >= ty.lo && pc <= ty.hi)
    std::fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", snes_frame_counter,
                 pc, cpu ? cpu->s : 0, g_last_vantra_func ? g_last_vantra_func : "(none)", is_deadline,
                 s_interp_bridge_depth);
  // The armed state carries the unwind: bounce checks it before looking at the returned value.
  return kGenYieldUnwind;
}

bool interp_bridge_has_direct_paired_bounce() {
  if (s_interp_bounce_owner_depth <= 0) return false;
  int32_t base = s_interp_bounce_vantra_base;
  if (base < 0) return true;
  // The stack counter may exceed the array, so the scan is clamped to the entries that exist.
  int top = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
  if (top <= base + 1) return true;
  if (base >= kVantraStackMax) return true;
  // Frames above the bounced one are allowed as long as they were entered at the same S, meaning
  // nothing was pushed in between. With base 5 and top 8, entries 6 and 7 are compared with entry
  // 5.
  for (int i = base + 1; i < top; i++)
    if (g_cpu_entry_s[i] != g_cpu_entry_s[base]) return false;
  return true;
}

bool interp_bridge_return_targets_owner(uint16_t s_return, uint16_t s_after) {
  if (s_interp_bounce_owner_depth <= 0) return false;
  int32_t base = s_interp_bounce_vantra_base;
  if (base < 0 || base >= g_vantra_stack_top || base >= kVantraStackMax || !s_interp_owner_exit_valid) return false;
  // Differences are taken as signed 16-bit values. The return must start above the S at which the
  // bounced routine was entered: $1FF0 against $1FEE gives 2 and passes, while equal values do
  // not.
  if (static_cast<int16_t>(static_cast<uint16_t>(s_return - g_cpu_entry_s[base])) <= 0) return false;
  // Above the owner's exit level the return would leave the owner too, so it is refused. A
  // scheduler has no such level to respect.
  if (!s_interp_owner_is_scheduler &&
      static_cast<int16_t>(static_cast<uint16_t>(s_after - s_interp_owner_exit_s)) > 0)
    return false;
  return true;
}
