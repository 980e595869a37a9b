// Plugins play and unregister clips on the emulation thread while the audio
// thread mixes them through the render path: the APU lock keeps a clip from
// being freed under the mixer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "mods/mod_audio.h"
#include "runtime/rtl_audio.h"

TEST(ModAudioThreads, PlayAndUnregisterWhileTheAudioThreadMixes) {
  ASSERT_TRUE(HostCreateApuLock());
  std::atomic<bool> done{false};
  std::atomic<uint64_t> blocks{0};
  std::thread audio([&] {
    std::vector<int16_t> block(512 * 2);
    while (!done.load()) {
      RtlRenderAudio(block.data(), 512, 2);
      blocks.fetch_add(1);
    }
  });
  std::vector<int16_t> samples(4096);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = int16_t((i * 37) & 0x3FFF);
  int started = 0;
  for (int round = 0; round < 400; round++) {
    const int clip = snes_mod_audio_register_pcm_s16(samples.data(), 2048, 32000 + round, 2);
    ASSERT_NE(clip, 0);
    const int handle = round % 2 ? snes_mod_audio_play_voice(clip, 150) : snes_mod_audio_play_loop(clip, 80, 10, 0);
    started += handle > 0;
    snes_mod_audio_set_voice_pitch(handle, 512 + round);
    // Give the mixer a block now and then with the voice playing.
    const uint64_t seen = blocks.load();
    while (round % 16 == 0 && blocks.load() == seen) std::this_thread::yield();
    snes_mod_audio_unregister(clip);
    if (round % 50 == 0) snes_mod_audio_stop_all();
  }
  done.store(true);
  audio.join();
  EXPECT_EQ(started, 400);
  EXPECT_GT(blocks.load(), 0u);
  EXPECT_FALSE(snes_mod_audio_voices_playing());
  HostDestroyApuLock();
}
