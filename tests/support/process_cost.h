// What a piece of work costs this process, as the kernel counts it: CPU
// time (user and system, from getrusage) and how far the peak resident set
// rose while it ran. The peak is reset first (/proc/self/clear_refs), after
// freed memory went back to the system, so an earlier case's peak hides
// nothing of a later one's.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ardenfall_test {

struct ProcessCost {
  double cpu_seconds = 0;
  // The user part alone: the program's own work, without what the kernel
  // spends on files (which a disk under load makes vary several times over).
  double user_seconds = 0;
  long peak_growth_kib = 0;
};

inline double process_user_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmHWM (the resident peak) in KiB of the process whose status file is
// given, or -1 when /proc cannot say.
inline long peak_rss_kib(const char* status_path = "/proc/self/status") {
  FILE* f = std::fopen(status_path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

// False when the kernel would not reset the peak.
inline bool reset_peak_rss() {
  malloc_trim(0);
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

template <class Work>
ProcessCost measure_cost(Work work) {
  ProcessCost cost;
  const bool reset = reset_peak_rss();
  const long peak_before = peak_rss_kib();
  const double cpu_before = process_cpu_seconds();
  const double user_before = process_user_seconds();
  work();
  cost.cpu_seconds = process_cpu_seconds() - cpu_before;
  cost.user_seconds = process_user_seconds() - user_before;
  // Without a reset or a peak to read the growth cannot be known: count it
  // as unbounded, so that a check of it fails instead of passing blind. (A
  // peak below the first reading is no growth: memory given back without a
  // new peak being taken.)
  const long peak_after = peak_rss_kib();
  cost.peak_growth_kib = reset && peak_before >= 0 && peak_after >= 0
                             ? (peak_after > peak_before ? peak_after - peak_before : 0)
                             : 1L << 40;
  return cost;
}

}  // namespace ardenfall_test
