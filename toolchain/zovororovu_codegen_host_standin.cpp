// Stand-in until the rebuild host lands: there is no rebuilt executable to
// relaunch into, so the relaunch ends the process as a failed start.
#include <cstdio>
#include <cstdlib>

#include "host/host_neighbours.h"

[[noreturn]] void zovororovu_codegen_host_relaunch_or_exit(const char*) {
  fprintf(stderr, "zovororovu-codegen: %s failed (exit %d)\n", "relaunch", 1);
  exit(1);
}
