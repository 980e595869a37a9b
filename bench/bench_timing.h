// Timing for the benchmarks: the thread's CPU time, so that time spent
// waiting for a core on a busy machine counts less.
#pragma once

#include <ctime>

inline double bench_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Microseconds per call of fn(i), i from 0 to rounds - 1.
template <typename Fn>
double bench_micros(int rounds, Fn fn) {
  const double t0 = bench_cpu_seconds();
  for (int i = 0; i < rounds; ++i) fn(i);
  return (bench_cpu_seconds() - t0) * 1e6 / rounds;
}
