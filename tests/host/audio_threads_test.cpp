// The audio path under two threads, as the game runs it: the emulation thread
// runs the APU under the APU lock, toggles fast-forward and reads the trace;
// the audio thread renders blocks, tops the APU up while the menu pauses, and
// reads the ring without the lock. Built and run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/msu1.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/audio_trace.h"
#include "runtime/rtl_audio.h"

namespace {

TEST(AudioThreads, RenderPathRingAndTraceUnderTwoThreads) {
  ASSERT_TRUE(HostCreateApuLock());
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, true);
  RtlSetAudioOutputRate(48000);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> blocks{0};
  std::thread audio([&] {
    std::vector<int16_t> buf(800 * 2);
    while (!done.load()) {
      RtlRenderAudio(buf.data(), 800, 2);
      uint64_t produced, consumed;
      audio_trace_sample_clocks(&produced, &consumed);
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });

  AudioTraceEvent events[64];
  for (int i = 0; i < 120; ++i) {
    RtlApuLock();
    audio_trace_set_producer(1);
    apu_runCycles(snes->apu, 17088);
    audio_trace_set_producer(0);
    RtlApuUnlock();
    if (i % 10 == 3) RtlAudioSetFastForward(1);
    if (i % 10 == 6) RtlAudioSetFastForward(0);
    if (i % 40 == 20) RtlSetAudioMenuPaused(1);
    if (i % 40 == 30) RtlSetAudioMenuPaused(0);
    if (i % 25 == 0) RtlAudioRequestReset();
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    audio_trace_copy_events(0, 64, events, nullptr);
    // Give the audio thread a turn now and then, as a real device would.
    while (i % 8 == 0 && blocks.load() < uint64_t(i / 8)) std::this_thread::yield();
  }
  RtlSetAudioMenuPaused(0);
  done.store(true);
  audio.join();

  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_GT(stats.produced, 0u);
  EXPECT_GT(stats.consume_calls + stats.priming, 0u);
  snes_free(snes);
  HostDestroyApuLock();
}

// With the MSU-1 off, the audio callback never waits for the APU lock: an
// emulation thread holding it does not hold up the device.
TEST(AudioThreads, CallbackWithTheMsu1OffDoesNotWaitForTheApuLock) {
  ASSERT_TRUE(HostCreateApuLock());
  unsetenv("ZOVOROROVU_MSU1");
  msu1_init();
  ASSERT_FALSE(msu1_enabled());
  std::mutex m;
  std::condition_variable cv;
  bool rendered = false;
  RtlApuLock();
  std::thread audio([&] {
    std::vector<int16_t> buf(256 * 2);
    RtlRenderAudio(buf.data(), 256, 2);
    std::lock_guard<std::mutex> g(m);
    rendered = true;
    cv.notify_one();
  });
  bool while_held;
  {
    // The bound only keeps a broken build from hanging: a callback that
    // waits for the lock cannot finish before it is released.
    std::unique_lock<std::mutex> g(m);
    while_held = cv.wait_for(g, std::chrono::milliseconds(300), [&] { return rendered; });
  }
  RtlApuUnlock();
  audio.join();
  EXPECT_TRUE(while_held) << "the callback waited for the APU lock";
  HostDestroyApuLock();
}

// A reset runs the APU's reset under the lock, so the paused-menu top-up on
// the audio thread never runs the same APU at the same time.
TEST(AudioThreads, ResetWhileThePausedMenuTopsTheApuUp) {
  ASSERT_TRUE(HostCreateApuLock());
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, true);
  RtlSetAudioOutputRate(48000);
  RtlSetAudioMenuPaused(1);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread audio([&] {
    std::vector<int16_t> buf(800 * 2);
    while (!done.load()) {
      RtlRenderAudio(buf.data(), 800, 2);
      calls.fetch_add(1);
    }
  });
  for (int i = 0; i < 40; ++i) {
    RtlReset(1);
    // Let the audio thread top the APU up between resets.
    int seen = calls.load();
    while (calls.load() < seen + 2) std::this_thread::yield();
  }
  done.store(true);
  audio.join();
  RtlSetAudioMenuPaused(0);
  EXPECT_GE(calls.load(), 80);
  snes_free(snes);
  HostDestroyApuLock();
}

}  // namespace
