/*
 * Measures the time between named marks and since the first one. The first mark settles whether
 * timing is on and, if so, takes the starting time, so it prints close to 0 ms; later marks reuse
 * that decision until the reset. A failed clock read at the start turns timing off, while a later
 * one only skips that mark.
 */
#include "launcher/launcher_boot_timing.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

bool monotonic_ns(uint64_t* ns) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *ns = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  return true;
}

LauncherBootClock s_clock = monotonic_ns;
int s_on = -1;
uint64_t s_t0 = 0;
uint64_t s_prev = 0;

// Set and not empty: on unless it starts with '0'. Unset or empty: undecided.
int env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return -1;
  return v[0] == '0' ? 0 : 1;
}

void decide() {
  int on = env_switch("PSX_LAUNCHER_BOOT_TIMING");
  // Consulted only when the first variable is unset or empty, so a "0" there keeps timing off
  // whatever this one says.
  if (on < 0) on = env_switch("ZEV_BOOT_TIMING");
  s_on = on > 0 ? 1 : 0;
  if (s_on) {
    uint64_t now = 0;
    if (!s_clock(&now)) {
      s_on = 0;
      return;
    }
    s_t0 = s_prev = now;
  }
}

}  // namespace

void launcher_boot_timing_mark(const char* label) {
  if (s_on < 0) decide();
  if (!s_on) return;
  uint64_t now = 0;
  if (!s_clock(&now)) return;
  double since_prev = double(now - s_prev) / 1e6;
  double total = double(now - s_t0) / 1e6;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, total,
               (label && *label) ? label : "?");
  s_prev = now;
  std::fflush(stderr);
}

void launcher_boot_timing_reset_for_test(LauncherBootClock clock) {
  s_clock = clock ? clock : monotonic_ns;
  s_on = -1;
  s_t0 = s_prev = 0;
}
