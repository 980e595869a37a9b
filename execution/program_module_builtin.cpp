// The tables linked into an executable without generated code: no dispatch
// rows, and one guard row that matches no PC. Weak, so that the generated
// sources' tables take their place.
#include "execution/program_module.h"

__attribute__((weak)) extern const DispatchEntry g_dispatch_table[1] = {};
__attribute__((weak)) extern const int g_dispatch_table_count = 0;
__attribute__((weak)) extern const RamRoutineGuard g_ram_routine_guards[1] = {{0xFFFFFFFFu, 0, 0}};
__attribute__((weak)) extern const int g_ram_routine_guard_count = 1;
