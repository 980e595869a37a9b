// Stand-in until coverage capture and the execution-share counters land:
// settings are accepted, nothing is captured or counted.
#include <cstdio>

#include "host/host_neighbours.h"

void tier2_capture_configure(int, int, int) {}
void tier2_capture_set_default_enabled(int) {}

void InterpExecutionShareDumpJson(FILE* f) {
  fputs("  \"execution_share\": {\"frame\": 0, \"interp_insns\": 0, \"interp_cycles\": 0, \"cpu_cycles\": 0, "
        "\"master_cycles\": 0, \"interp_cycle_pct\": 0.0000, \"aot_cycle_pct\": 0.0000},\n",
        f);
}

void Tier2CoverageTick() {}
