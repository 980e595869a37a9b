#include "host/post_mortem_cpu.h"

#include <cstring>

// The shared CPU record and work RAM are not part of this build yet: the
// report shows a machine at power-on (all zero).
void post_mortem_read_cpu(PostMortemCpu* out) { memset(out, 0, sizeof *out); }

const uint8_t* post_mortem_wram() { return nullptr; }
