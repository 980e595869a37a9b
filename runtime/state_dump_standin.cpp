// Stand-in until the state dumps land: nothing is written, and the caller is
// told so (the input script reports the dump as partial).
#include <cstdio>

#include "runtime/state_dump.h"

int snes_state_dump(const char* dir, const char* name, const uint32_t*, int, int, int, uint32_t) {
  std::fprintf(stderr, "state dump '%s': state dumps are not in this build\n", name ? name : "");
  return -1;
}
