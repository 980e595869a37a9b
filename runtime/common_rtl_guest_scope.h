// Guest scopes: a guest routine run as a throw-away experiment; the machine
// is put back exactly as it was and only the byte result survives.
#pragma once

#include <cstdint>

#include "execution/guest_scope_checkpoint.h"
#include "runtime/common_rtl.h"

typedef uint32_t (*RtlGuestScopeFn)(uint32_t argument);
uint8_t RtlGuestScopeRun(RtlGuestScopeFn fn, uint32_t argument, uint32_t budget);
