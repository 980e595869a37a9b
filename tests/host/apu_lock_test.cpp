// The APU lock: re-entrant per thread, a try form for the audio thread, and
// harmless before the desktop entry creates it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_audio.h"

namespace {

int try_from_other_thread() {
  int got = -1;
  std::thread t([&] {
    got = RtlTryApuLock();
    if (got) RtlApuUnlock();
  });
  t.join();
  return got;
}

TEST(ApuLock, BeforeCreationOnlyCountsDepth) {
  EXPECT_EQ(RtlTryApuLock(), 0);
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();
  RtlApuUnlock();
  RtlApuUnlock();  // unbalanced: ignored
  ASSERT_TRUE(HostCreateApuLock());
  EXPECT_EQ(try_from_other_thread(), 1);
  HostDestroyApuLock();
}

TEST(ApuLock, ReentrantPerThreadAndExcludesOthers) {
  ASSERT_TRUE(HostCreateApuLock());
  ASSERT_TRUE(HostCreateApuLock());  // a second call keeps the first
  RtlApuLock();
  RtlApuLock();
  EXPECT_EQ(RtlTryApuLock(), 1);  // the holder may nest the try form too
  EXPECT_EQ(try_from_other_thread(), 0);
  RtlApuUnlock();
  RtlApuUnlock();
  EXPECT_EQ(try_from_other_thread(), 0);  // still held once
  RtlApuUnlock();
  EXPECT_EQ(try_from_other_thread(), 1);
  HostDestroyApuLock();
}

TEST(ApuLock, SerialisesTwoThreads) {
  ASSERT_TRUE(HostCreateApuLock());
  int counter = 0;  // plain: only touched under the lock
  auto work = [&] {
    for (int k = 0; k < 20000; ++k) {
      RtlApuLock();
      RtlApuLock();
      ++counter;
      RtlApuUnlock();
      RtlApuUnlock();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  HostDestroyApuLock();
}

TEST(ApuLock, CreatedWhileInsideStillReleases) {
  RtlApuLock();  // depth 1 without a mutex
  ASSERT_TRUE(HostCreateApuLock());
  RtlApuLock();  // now really locked
  EXPECT_EQ(try_from_other_thread(), 0);
  RtlApuUnlock();
  RtlApuUnlock();
  EXPECT_EQ(try_from_other_thread(), 1);
  HostDestroyApuLock();
}

}  // namespace
