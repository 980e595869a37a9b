// The emulated CPU's registers and work RAM as the report and the crash line
// show them.
#pragma once

#include <cstdint>

struct PostMortemCpu {
  unsigned a, x, y, s, d, db, pb, p, m, xf, e;
};

void post_mortem_read_cpu(PostMortemCpu* out);
// The 128 KiB work RAM, or null when there is none.
const uint8_t* post_mortem_wram();
