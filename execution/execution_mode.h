// How far optimised replacements may stand in for the faithful interpreter
// floor. Resolved once from the build default and two environment variables.
#pragma once

#include <cstdint>

typedef int ExecutionMode;
enum : int {
  kExecutionModeOff = 0,
  kExecutionModeOn = 1,
  kExecutionModeForce = 2,
  kExecutionModeVerify = 3,
  kExecutionModeAuto = 4,
};

ExecutionMode zovororovu_execution_mode(ExecutionMode build_default);
const char* zovororovu_execution_mode_name(ExecutionMode mode);
bool zovororovu_execution_optimized_allowed(ExecutionMode mode);
bool zovororovu_execution_publishes_floor(ExecutionMode mode);
bool zovororovu_execution_fallback_is_failure(ExecutionMode mode);
void zovororovu_execution_register_optimization(const char* name);
uint32_t zovororovu_execution_optimization_count();
uint32_t zovororovu_execution_note_fallback(const char* name);
uint32_t zovororovu_execution_fallback_count();
