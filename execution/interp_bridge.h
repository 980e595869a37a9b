// The interpreter floor: runs guest 65816 code that has no generated
// function on the interpreter against the same CpuState, bus and master clock
// that generated code uses, bouncing into generated code wherever the guest
// calls a routine that has one. Generated code hands its gaps to the floor
// through the interp_tier_* entries and gets control back.
//
// Everything here belongs to the emulation thread. The floor keeps no lock
// across a guest access and no object with a destructor on its frames: a
// guest-scope checkpoint may leave a run by longjmp (see common_cpu_infra.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/cpu_state.h"
#include "machine/snes_neighbours.h"  // g_interp_apu_driving: a floor run (not a bounce in it) advances the APU

struct Interp816;

// ---------------------------------------------------------------------------
// Runs. Every entry takes a 24-bit start PC; the exit S is the CpuState's S
// unless given. Result: 1 orderly stop or return, 0 step cap or contained
// bail, n + 2 a nested run whose bounce asked for n more generated frames to
// be left.

int32_t interp_bridge_run(CpuState* cpu, uint32_t pc24);
int32_t interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc24);  // ends at RTI
int32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc24, uint16_t exit_s, const uint32_t* stop_pcs,
                                  int32_t stop_count);
int32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr,
                               uint8_t flag_value);
int32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr);
int32_t interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc24);

// The common run. yield_pc 0 = plain run, kInterpYieldQuiescent = until
// quiescent, anything else a scheduled run with that yield PC.
constexpr uint32_t kInterpYieldQuiescent = 0xFFFFFFFEu;
int32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc24, uint16_t exit_s, uint32_t* first_pc_out,
                              uint32_t* return_pc_out, uint32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                              int32_t restart_after_bounce, const uint32_t* stop_pcs, int32_t stop_count,
                              int32_t interrupt_mode);

// ---------------------------------------------------------------------------
// Queries and settings.

void interp_bridge_set_master_deadline(uint64_t master);  // 0 clears
uint64_t interp_bridge_master_deadline();
uint32_t interp_bridge_lle_resume_pc();
void interp_bridge_set_lle_resume_pc(uint32_t pc24);
int32_t interp_bridge_lle_took_wai();        // read and clear
int32_t interp_bridge_lle_took_quiescent();  // read and clear
bool interp_bridge_in_lle_scheduler();
int32_t interp_bridge_lle_unwind_pending();
bool interp_bridge_lle_master_deadline_reached(CpuState* cpu);
long interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc);
bool interp_bridge_has_direct_paired_bounce();
bool interp_bridge_return_targets_owner(uint16_t s_return, uint16_t s_after);
int32_t interp_bridge_depth();

extern uint64_t g_interp_bridge_steps;    // instructions executed, replayed ones included
extern uint64_t g_interp_bridge_bounces;  // bounces into generated code
extern uint32_t g_interp_wlog_pc24;       // instruction being executed; 0 outside
typedef void (*InterpBridgePcHook)(uint32_t pc24, uint8_t m, uint8_t x);
extern InterpBridgePcHook g_interp_bridge_pc_hook;      // optional per-instruction observer
extern InterpBridgePcHook g_interp_bridge_bounce_hook;  // optional observer of bounces (target)
// Nonzero when the game layer's debug_on_block_enter watches interpreted
// instructions (it sets this itself): the floor then copies the registers out
// and calls it before every instruction. This game's observer is empty, so by
// default the floor skips that work.
extern int32_t g_interp_block_observer;

// ---------------------------------------------------------------------------
// Entries from generated code at a gap. Each returns the generated-function
// result: 0 go on, n > 0 leave n more generated frames, kGenYieldUnwind an
// unwind travelling towards the floor run that owns the guest program.

long interp_tier_dispatch(CpuState* cpu, uint32_t target);
long interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t target);
long interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site, uint16_t restore_s);
long interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t target, uint32_t site);
long interp_tier_dispatch_balanced(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t frame_size,
                                   uint8_t site_kind);
long interp_tier_dispatch_tail(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t frame_size);
long interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s,
                                  uint8_t frame_size, uint8_t site_kind);
long interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t frame_size);
long interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site);
long interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t frame_size,
                                uint32_t* return_pc_out);
uint64_t interp_tier_hit_count();
void interp_tier_hit_reset();

// Gap site kinds as coverage names them.
enum : uint8_t {
  kTierSiteIndirectDispatch = 0,
  kTierSiteIndirectGoto = 1,
  kTierSiteBankMiss = 2,
  kTierSiteCallGap = 3,
  kTierSiteGotoGap = 4,
};

// ---------------------------------------------------------------------------
// Bus of the floor (the interpreter's callbacks; user data is the CpuState).

uint8_t bridge_bus_read(void* cpu, uint32_t addr24);
void bridge_bus_write(void* cpu, uint32_t addr24, uint8_t value);
bool bridge_bus_read_word(void* cpu, uint32_t addr_low, uint32_t addr_high, uint16_t* out);
bool bridge_bus_write_word(void* cpu, uint32_t addr_low, uint32_t addr_high, uint16_t value, bool high_first);
void bridge_apu_flush(CpuState* cpu);
void sync_interp_to_cpu(const Interp816* interp, CpuState* cpu);

extern uint64_t g_interp_bridge_write_epoch;
// The epoch counters and the APU debt of the floor, for diagnostics and tests.
struct InterpBridgeEpochs {
  uint64_t write, volatile_read, continuous_read, idle_live, dynamic_progress;
  uint64_t apu_pending_master;
};
void interp_bridge_epochs(InterpBridgeEpochs* out);

// ---------------------------------------------------------------------------
// Hooks, idle polls, exclusions, guest scope and rollback state.

typedef void (*InterpPreOpcodeHook)(CpuState* cpu, uint32_t pc24);
int32_t interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook);
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook);
void interp_bridge_pre_opcode_redirect(uint32_t pc24);
int32_t interp_bridge_set_idle_poll(uint32_t pc);
void interp_bridge_clear_idle_polls();
void interp_bridge_reset_dynamic_cache();
int64_t interp816_opcode_hook();
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, size_t n);
void interp_bridge_set_scheduler_aot_policy(int32_t p);
bool rtl_aot_node_denied(uint32_t pc);
bool interp_bridge_guest_scope_idle();
void interp_bridge_guest_scope_unwind();

constexpr int32_t kInterpBridgeRbStateSize = 584;
int32_t interp_bridge_rb_state_size();
void interp_bridge_rb_state_save(void* block);
void interp_bridge_rb_state_load(const void* block);
bool interp_bridge_rb_state_valid(const void* block, size_t n);

// ---------------------------------------------------------------------------
// Tests compare the same guest program with and without the fast-forwards and
// with other APU batch sizes in one process; the environment is read once.
// -1 goes back to what the environment says.
void interp_bridge_set_fast_forwards_for_test(int d9_on, int vblank_on, int pollgate_on);
void interp_bridge_set_apu_flush_threshold_for_test(int64_t master_clocks);
// The APU's look-ahead while the floor skips a port-polling loop (on by
// default); off runs every pass's catch-up in full (tests compare the two).
void interp_bridge_set_apu_look_ahead(bool on);
// The RDNMI and APU-port wait-loop skips (on by default): 0 off, else on.
void interp_bridge_set_poll_skips_for_test(int on);
// Passes of beam-counter wait loops of `steps` steps (3-5) that the skip
// charged without interpreting them, since the start of the process.
uint64_t interp_bridge_beam_poll_passes_for_test(int steps);
