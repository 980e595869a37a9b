// Named start-up marks of the launcher, printed on stderr when
// PSX_LAUNCHER_BOOT_TIMING or ZEV_BOOT_TIMING asks for them.
#pragma once

#include <cstdint>

void launcher_boot_timing_mark(const char* label);

// Tests: replace the monotonic clock (nanoseconds; return false when the
// clock cannot be read) and forget the on/off decision.
using LauncherBootClock = bool (*)(uint64_t* ns);
void launcher_boot_timing_reset_for_test(LauncherBootClock clock);
