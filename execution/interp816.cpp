// The 65816 interpreter core.
#include "execution/interp816.h"

uint32_t g_interp816_cur_pc;
