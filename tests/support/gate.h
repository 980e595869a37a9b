// A gate one thread waits at until another opens it (a hook held by its
// test, or a test waiting for a hook's signal); the opener may wait until
// the waiter has come to it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ardenfall_test {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  bool reached = false;
  void close() {
    std::lock_guard<std::mutex> l(mu);
    open = false;
    reached = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(mu);
      open = true;
    }
    cv.notify_all();
  }
  // On the waiting thread.
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    reached = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return reached; });
  }
};

}  // namespace ardenfall_test
