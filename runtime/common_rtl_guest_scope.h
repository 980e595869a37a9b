// Guest scopes: a guest routine run as a throw-away experiment; the machine
// is put back exactly as it was and only the byte result survives.
#pragma once

#include <cstdint>

#include "runtime/common_rtl.h"

typedef uint32_t (*RtlGuestScopeFn)(uint32_t argument);
uint8_t RtlGuestScopeRun(RtlGuestScopeFn fn, uint32_t argument, uint32_t budget);
bool RtlGuestScopeActive();
// Inside a scope: spends one unit of its budget and leaves the scope by a
// long jump when the budget is gone. Outside one it costs one flag test.
extern uint8_t g_rtl_guest_scope_active;
void RtlGuestScopeSpend();
inline void RtlGuestScopeCheckpoint() {
  if (g_rtl_guest_scope_active) RtlGuestScopeSpend();
}
