// A token bucket: `burst` messages at once, then `per_second` on average.
// The clock is the caller's (milliseconds), so a test can step it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vnet {

struct Rate {
  double burst = 1;
  double per_second = 1;
};

struct TokenBucket {
  double tokens = 0;
  int64_t last = 0;
  bool started = false;

  void refill(int64_t now, const Rate& r) {
    if (!started) {
      started = true;
      tokens = r.burst;
      last = now;
      return;
    }
    if (now > last) {
      tokens = std::min(r.burst, tokens + double(now - last) * r.per_second / 1000.0);
      last = now;
    }
  }
  // Takes one token when there is one.
  bool take(int64_t now, const Rate& r) {
    refill(now, r);
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }
  // Full again: the bucket remembers nothing worth keeping.
  bool full(int64_t now, const Rate& r) {
    refill(now, r);
    return tokens >= r.burst;
  }
};

}  // namespace vnet
