// The lock of the breadcrumb ring and of the post-mortem writer. A crash can
// strike while its own thread holds the lock (the handler then writes the
// report from the same thread) or while another thread is stuck holding it;
// neither may hang the crash path, so re-entry from the owner passes through
// and a wait gives up after a bounded time.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

class ReportLock {
 public:
  // True when the caller must call unlock().
  bool lock() {
    long self = syscall(SYS_gettid);
    if (owner_.load(std::memory_order_relaxed) == self) return false;
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    if (pthread_mutex_timedlock(&mutex_, &deadline) != 0) return false;
    owner_.store(self, std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
  }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<long> owner_{0};
};

class ReportLockGuard {
 public:
  explicit ReportLockGuard(ReportLock& lock) : lock_(lock), held_(lock.lock()) {}
  ~ReportLockGuard() {
    if (held_) lock_.unlock();
  }
  ReportLockGuard(const ReportLockGuard&) = delete;
  ReportLockGuard& operator=(const ReportLockGuard&) = delete;

 private:
  ReportLock& lock_;
  bool held_;
};
