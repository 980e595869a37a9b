// The checkpoints of a guest scope (runtime/common_rtl_guest_scope.h runs
// the scope): the engine's floor runs and generated code spend its budget,
// and leave the scope by a long jump when the budget is gone.
#pragma once

#include <csetjmp>
#include <cstdint>

bool RtlGuestScopeActive();
// Inside a scope: spends one unit of its budget and leaves the scope by a
// long jump when the budget is gone. Outside one it costs one flag test.
extern uint8_t g_rtl_guest_scope_active;
void RtlGuestScopeSpend();
inline void RtlGuestScopeCheckpoint() {
  if (g_rtl_guest_scope_active) RtlGuestScopeSpend();
}
// The running scope's budget and where a spent budget jumps to (set by the
// scope's runner).
extern uint32_t g_rtl_guest_scope_budget;
extern jmp_buf g_rtl_guest_scope_jump;
