// Stand-in until coverage capture and the execution-share counters land:
// settings are accepted, nothing is captured or counted.
#include <cstdint>
#include <cstdio>

#include "execution/tier2_capture.h"
#include "host/host_neighbours.h"

void tier2_capture_configure(int, int, int) {}
void tier2_capture_set_default_enabled(int) {}

void InterpExecutionShareDumpJson(FILE* f) {
  fputs("  \"execution_share\": {\"frame\": 0, \"interp_insns\": 0, \"interp_cycles\": 0, \"cpu_cycles\": 0, "
        "\"master_cycles\": 0, \"interp_cycle_pct\": 0.0000, \"aot_cycle_pct\": 0.0000},\n",
        f);
}

// What the interpreter floor reports: capture is off, so every call is a
// no-op and no discovery row is ever made.
int32_t g_tier2_capture_active = 0;
void tier2_capture_instruction(uint32_t, uint8_t, uint8_t, uint32_t) {}
void tier2_capture_cpu_instruction(uint8_t, uint32_t, uint8_t, uint8_t, uint32_t) {}
int32_t tier2_discover(uint32_t, uint32_t, uint8_t, uint8_t, int32_t) { return -1; }
void tier2_record(uint32_t, uint32_t, uint8_t, uint8_t, int32_t) {}
void Tier2CoverageTick() {}

// Capture stays off and unexposed; the mod runtime's selection is noted only
// as the policy's lowest input, which decides nothing while capture is absent.
int tier2_capture_enabled() { return 0; }
int tier2_capture_exposed() { return 0; }
void tier2_capture_set_selection(int) {}
const char* tier2_capture_setting_source() { return "default"; }
