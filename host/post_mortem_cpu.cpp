#include "host/post_mortem_cpu.h"

#include "execution/cpu_state.h"

// Read straight from the shared record: this also runs inside the crash
// handler, so it must not call into the engine.
void post_mortem_read_cpu(PostMortemCpu* out) {
  const CpuState& c = g_cpu;
  // The flag bytes are authoritative; the packed byte is only refreshed on demand.
  unsigned p = (c.flag_n ? 0x80 : 0) | (c.flag_v ? 0x40 : 0) | (c.flag_m ? 0x20 : 0) |
               (c.flag_x ? 0x10 : 0) | (c.flag_d ? 0x08 : 0) | (c.flag_i ? 0x04 : 0) |
               (c.flag_z ? 0x02 : 0) | (c.flag_c ? 0x01 : 0);
  *out = PostMortemCpu{c.a, c.x, c.y, c.s, c.d, c.db, c.pb, p, c.flag_m, c.flag_x, c.flag_e};
}

const uint8_t* post_mortem_wram() { return g_ram; }
