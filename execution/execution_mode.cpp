// The execution-mode policy: resolved once, logged, then only consulted.
#include "execution/execution_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct ModeName {
  const char* name;
  ExecutionMode mode;
};
// "lle" and "hle" are second spellings of off and on. They are accepted, but the policy line
// prints the mode's first name.
const ModeName kModeNames[] = {
    {"off", 0}, {"on", 1}, {"force", 2}, {"verify", 3}, {"auto", 4}, {"lle", 0}, {"hle", 1},
};

constexpr uint32_t kMaxListed = 32;

// Meaningful only once s_resolved is set.
int s_mode;
bool s_resolved;
// Holds the callers' pointers, not copies, so a registered name has to stay alive until the list
// is printed.
const char* s_optimizations[kMaxListed];
uint32_t s_optimization_count;
uint32_t s_fallbacks;

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool equal_ignoring_case(const char* a, const char* b) {
  size_t n = std::strlen(a);
  if (n != std::strlen(b)) return false;
  for (size_t i = 0; i < n; i++) {
    char ca = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char cb = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (ca != cb) return false;
  }
  return true;
}

}  // namespace

// The first call decides, and later calls return that answer whatever default they pass. The build
// default yields to the mode variable, which yields to the force variable: a default of 1 with the
// mode set to "Verify" gives 3, and a force value of "1" on top gives 0.
ExecutionMode zovororovu_execution_mode(ExecutionMode build_default) {
  if (s_resolved) return s_mode;
  int mode = build_default;
  const char* source = "build default";
  const char* env = std::getenv("ZOVOROROVU_EXECUTION_MODE");
  if (env && *env) {
    bool matched = false;
    for (const ModeName& m : kModeNames) {
      if (equal_ignoring_case(env, m.name)) {
        mode = m.mode;
        source = "ZOVOROROVU_EXECUTION_MODE";
        matched = true;
        break;
      }
    }
    if (!matched)
      std::fprintf(stderr,
                   "[execution_mode] ignoring ZOVOROROVU_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n",
                   env);
  }
  const char* force = std::getenv("ZOVOROROVU_FORCE_FLOOR");
  // Only the first character counts: an empty value or one starting with 0 leaves the mode alone.
  if (force && *force && *force != '0') {
    mode = 0;
    source = "ZOVOROROVU_FORCE_FLOOR";
  }
  // The count is the one at the time of this first call; optimizations registered later show up
  // only in their own log lines.
  std::fprintf(stderr, "[execution_mode] policy=%s (default %s, from %s) \xE2\x80\x94 optimized=%s publishes=%s registered=%u\n",
               zovororovu_execution_mode_name(mode), zovororovu_execution_mode_name(build_default), source,
               mode == 0 ? "blocked" : "allowed", zovororovu_execution_publishes_floor(mode) ? "floor" : "optimized",
               s_optimization_count);
  if (s_optimization_count == 0) {
    std::fprintf(stderr,
                 "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every policy "
                 "runs the faithful floor.\n");
  } else {
    uint32_t listed = s_optimization_count < kMaxListed ? s_optimization_count : kMaxListed;
    for (uint32_t i = 0; i < listed; i++)
      if (s_optimizations[i]) std::fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_optimizations[i]);
  }
  s_mode = mode;
  s_resolved = true;
  return mode;
}

const char* zovororovu_execution_mode_name(ExecutionMode mode) {
  switch (mode) {
    case 1: return "on";
    case 2: return "force";
    case 3: return "verify";
    case 4: return "auto";
    // Mode 0 and any number outside the enum.
    default: return "off";
  }
}

bool zovororovu_execution_optimized_allowed(ExecutionMode mode) { return mode != 0; }
bool zovororovu_execution_publishes_floor(ExecutionMode mode) { return mode == 0 || mode == 3; }
bool zovororovu_execution_fallback_is_failure(ExecutionMode mode) { return mode == 2; }

void zovororovu_execution_register_optimization(const char* name) {
  if (!name || !*name) return;
  // Past kMaxListed the name is dropped but still counted, which is why the listing clamps the
  // count: with 40 registered, 32 are listed.
  if (s_optimization_count < kMaxListed) s_optimizations[s_optimization_count] = name;
  s_optimization_count++;
  std::fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t zovororovu_execution_optimization_count() { return s_optimization_count; }

uint32_t zovororovu_execution_note_fallback(const char* name) {
  s_fallbacks++;
  // Limits the log to fallbacks 1 to 8 and then 256, 512 and so on, while the total keeps
  // counting.
  if (s_fallbacks <= 8 || s_fallbacks % 256 == 0)
    std::fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)",
                 s_fallbacks);
  return s_fallbacks;
}

uint32_t zovororovu_execution_fallback_count() { return s_fallbacks; }
