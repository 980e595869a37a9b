// A gate a hook on another thread waits at until the test opens it; the
// test may wait until the hook has come to it.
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
  // On the hook's thread.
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
