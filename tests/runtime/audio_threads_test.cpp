// The audio path under two threads, as the game runs it: the emulation thread
// runs the APU under the APU lock, toggles fast-forward and reads the trace;
// the audio thread renders blocks, tops the APU up while the menu pauses, and
// reads the ring without the lock. Built and run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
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

}  // namespace
