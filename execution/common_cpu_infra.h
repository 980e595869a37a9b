// What generated code includes: the register record and bus, the book of
// generated frames (entry stack pointers, tail calls, interrupt nesting),
// the rules that turn an unexpected guest return into a number of native
// frames to leave, the frame watchdog and the DRAM refresh charge.
//
// RULE FOR EVERY FUNCTION ON THE GENERATED-CODE PATH
// WatchdogCheck() leaves a runaway frame with longjmp(g_watchdog_jmp, 1), and
// the guest-scope checkpoint it calls leaves an aborted scope the same way.
// A long jump skips destructors and never unlocks anything. So no frame that
// can be active below the frame runner's setjmp -- generated functions, the
// dispatch and floor entries, and anything they call that can reach
// WatchdogCheck -- may own a lock, an object with a destructor (std::string,
// std::vector, std::unique_ptr, lock guards) or any resource that needs
// releasing. Keep such objects in callees that return before the next
// WatchdogCheck, or in statics.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "execution/cpu_state.h"
#include "execution/program_module.h"

constexpr int kVantraStackMax = 64;

extern const char* g_vantra_stack[kVantraStackMax];
extern uint16_t g_cpu_entry_s[kVantraStackMax];
extern uint8_t g_cpu_entry_s_valid[kVantraStackMax];
extern uint8_t g_cpu_entry_tailcall[kVantraStackMax];
extern uint8_t g_cpu_entry_return_frame[kVantraStackMax];
extern int g_vantra_stack_top;  // depth 0..64; slot depth - 1 is the innermost
extern const char* g_last_vantra_func;

struct TailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t hrv;  // inherited return-frame size
};

// Generated-call stack.
void VantraStackPush(const char* name);
void VantraStackPushInterpreter(const char* name);
void VantraStackPop();
const char* VantraStackPopYield();
void VantraStackDump();
void vantra_dump_frame_array(FILE* stream, uint16_t ret_s);
void VantraStackBalDumpStderr();
void VantraStackBalDumpJson(FILE* stream);

// Return contexts.
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv);
bool cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_hrv);
void cpu_tailcall_context_save(TailcallContext* ctx);
void cpu_tailcall_context_restore(const TailcallContext* ctx);
void cpu_interrupt_context_enter();
void cpu_interrupt_context_leave();
bool cpu_interrupt_context_active();
void cpu_guest_scope_unwind();

// Skip resolution: how many native frames a guest return leaves.
int cpu_resolve_post_return_skip(uint16_t s);
int cpu_resolve_ancestor_skip(uint16_t ret_s);
long cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site, uint16_t entry_s, uint8_t hrv);
void CpuUnresolvedAbandonDumpJson(FILE* stream);
int vantra_snap_lookup();

// Watchdog. The frame runner sets g_watchdog_jmp around every game frame.
extern jmp_buf g_watchdog_jmp;
void WatchdogFrameStart();
void WatchdogSetEnabled(int on);
void WatchdogCheck();
int WatchdogTripped();
// The process CPU-time clock the watchdog reads (clock() by default); tests
// and tools may install another. Null restores clock().
typedef clock_t (*WatchdogCpuClock)();
void WatchdogSetCpuClock(WatchdogCpuClock fn);

// DRAM refresh: 40 master clocks per 1364-clock line of generated code.
void snes_refresh_charge();
void snes_refresh_exempt();
// The floor's per-instruction charge: the call is skipped while the clock has
// not reached the next line boundary since the last charge (it would only move
// the phase along), and made up by snes_refresh_settle before anything else
// can see the refresh state or the clock moves any other way. The result is
// the same as charging after every instruction.
extern uint64_t g_refresh_charged;
extern uint64_t g_refresh_window;
extern uint8_t g_refresh_deferred;
// `now` is g_cpu.master_clock's current value (passed in to save reloading a
// clock that was just stored).
inline void snes_refresh_charge_deferred_at(uint64_t now) {
  if (now - g_refresh_charged >= g_refresh_window)
    snes_refresh_charge();
  else
    g_refresh_deferred = 1;
}
void snes_refresh_settle();
void snes_refresh_state_get(uint64_t* phase_out, uint64_t* charged_out);
void snes_refresh_state_set(uint64_t phase, uint64_t charged);
