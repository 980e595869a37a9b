// Stand-in until the rebuild host lands: there is no rebuilt executable to
// relaunch into, so the relaunch ends the process as a failed start.
#include <cstdio>
#include <cstdlib>

#include "host/host_neighbours.h"

[[noreturn]] void zovororovu_codegen_host_relaunch_or_exit(const char*) {
  fprintf(stderr, "zovororovu-codegen: %s failed (exit %d)\n", "relaunch", 1);
  exit(1);
}

// Without the rebuild host there is no setup flow to offer: the record stays
// as the host filled it.
void zovororovu_codegen_host_autowire(VantraLauncherCGameInfo*, const char*) {}
