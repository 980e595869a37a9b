// The audio device stream: the pull callback's block bookkeeping and volume
// paths, the device under SDL's dummy driver, and the producer wait.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_audio.h"
#include "host/host_audio_stream.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/rtl_audio.h"

namespace {

// Drives the audio callback by hand through a plain SDL stream, then through a real device opened
// on SDL, and finally checks how long the producer is held back. Renders are counted through the
// trace's priming counter, so each case reads it first and compares differences. Block, volume and
// config state outlives a single case, which is why the fixture resets it before the callback
// runs. The producer test replaces clock and sleep, so its waits cost no real time.
uint64_t renders() {
  // Without a machine every render call primes once.
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s.priming;
}

void fill_1000(int16_t* buf, int frames, int channels, int) {
  for (int i = 0; i < frames * channels; ++i) buf[i] = 1000;
}

struct Stream : ::testing::Test {
  SDL_AudioStream* stream = nullptr;
  void SetUp() override {
    // Source and destination formats are identical, so nothing is resampled and the bytes put in
    // can be compared exactly with the bytes available.
    stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, 32040, AUDIO_S16SYS, 2, 32040);
    ASSERT_NE(stream, nullptr);
    // The block being handed out is process-wide: start each case on a new one.
    HostAudioRequestReset();
    g_config.enable_audio = false;
    g_config.volume = 100;
    zovororovu_apply_audio_settings(0);
  }
  void TearDown() override {
    HostAudioSetMixHook(nullptr);
    SDL_FreeAudioStream(stream);
  }
  // Draining matters as much as reading: samples left behind would be mixed into the next check.
  // On a short read the tail of the vector stays zero, which could pass for silence, so the byte
  // count is checked too.
  std::vector<int16_t> take(int bytes) {
    std::vector<int16_t> out(size_t(bytes) / 2);
    EXPECT_EQ(SDL_AudioStreamGet(stream, out.data(), bytes), bytes);
    return out;
  }
};

TEST(AudioStreamBlocks, FramesPerBlockFollowTheRate) {
  EXPECT_EQ(HostAudioFramesForRate(32040), 534);
  EXPECT_EQ(HostAudioFramesForRate(48000), 800);
  EXPECT_EQ(HostAudioFramesForRate(44100), 735);
  // 22050 / 60 is 367.5, so this case pins the rounding up to 368; the other three rates divide
  // evenly.
  EXPECT_EQ(HostAudioFramesForRate(22050), 368);
}

TEST_F(Stream, SmallRequestsShareOneBlock) {
  uint64_t r0 = renders();
  AudioStreamCallback(nullptr, stream, 400, 400);
  EXPECT_EQ(renders(), r0 + 1);
  AudioStreamCallback(nullptr, stream, 400, 400);
  EXPECT_EQ(renders(), r0 + 1);  // continues from the cursor
  EXPECT_EQ(SDL_AudioStreamAvailable(stream), 800);
}

TEST_F(Stream, LargeRequestRendersSeveralBlocks) {
  uint64_t r0 = renders();
  int block = HostAudioFramesPerBlock() * 4;
  // A stereo 16-bit frame is 4 bytes, so this asks for one frame more than three blocks hold and
  // forces a fourth render.
  AudioStreamCallback(nullptr, stream, 3 * block + 4, 0);
  EXPECT_EQ(renders(), r0 + 4);
  EXPECT_EQ(SDL_AudioStreamAvailable(stream), 3 * block + 4);
}

TEST_F(Stream, VolumeZeroIsSilentAndFullVolumeCopies) {
  HostAudioSetMixHook(fill_1000);
  g_config.enable_audio = false;
  g_config.volume = 100;
  zovororovu_apply_audio_settings(0);
  EXPECT_EQ(HostAudioMixerVolume(), 128);
  AudioStreamCallback(nullptr, stream, 64, 64);
  for (int16_t s : take(64)) ASSERT_EQ(s, 1000);
  g_config.volume = 0;
  zovororovu_apply_audio_settings(0);
  EXPECT_EQ(HostAudioMixerVolume(), 0);
  AudioStreamCallback(nullptr, stream, 64, 64);
  for (int16_t s : take(64)) ASSERT_EQ(s, 0);
  g_config.volume = 50;
  zovororovu_apply_audio_settings(0);
  EXPECT_EQ(HostAudioMixerVolume(), 64);
  AudioStreamCallback(nullptr, stream, 64, 64);
  // Volume 50 of 100 maps to 64 of 128, and 1000 * 64 / 128 = 500.
  for (int16_t s : take(64)) ASSERT_EQ(s, 500);
  g_config.volume = 150;
  zovororovu_apply_audio_settings(0);
  // An out-of-range volume is written back to the config as 100, and the settings are then
  // reported dirty.
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_TRUE(HostAudioSettingsDirty());
}

TEST_F(Stream, ResetRequestDropsTheRestOfTheBlock) {
  uint64_t r0 = renders();
  AudioStreamCallback(nullptr, stream, 40, 40);
  HostAudioRequestReset();
  AudioStreamCallback(nullptr, stream, 40, 40);
  // Both requests total only 80 bytes, so without the reset the second would continue in the first
  // block and the count would rise by one.
  EXPECT_EQ(renders(), r0 + 2);
}

TEST(AudioDevice, DummyDriverPullsBlocks) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  g_config.enable_audio = true;
  g_config.audio_freq = 48000;
  g_config.audio_samples = 512;
  g_config.volume = 100;
  ASSERT_TRUE(HostAudioStart());
  EXPECT_NE(HostAudioDevice(), 0u);
  EXPECT_EQ(HostAudioFramesPerBlock(), 800);
  EXPECT_EQ(RtlAudioOutputRate(), 48000);
  uint64_t r0 = renders();
  // Wait for the audio thread's pulls (bounded; the dummy device runs in
  // real time).
  for (int i = 0; i < 5000 && renders() < r0 + 3; ++i) SDL_Delay(1);
  EXPECT_GE(renders(), r0 + 3);
  HostAudioSetPaused(true);
  HostAudioShutdown();
  EXPECT_EQ(HostAudioDevice(), 0u);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint32_t g_now = 0;
int g_sleeps = 0;
uint32_t fake_ticks() { return g_now; }
// Time advances only here, so a wait loop that polls the fake clock must sleep to reach its
// deadline.
void fake_sleep(uint32_t ms) {
  g_now += ms;
  ++g_sleeps;
}

TEST(AudioProducerWait, WaitsAtMost250MsAndNotAgainWhileStalled) {
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  snes_reset(snes, true);
  Dsp* dsp = snes->apu->dsp;
  HostAudioSetTickClockForTest(fake_ticks, fake_sleep);
  std::vector<uint8_t> block(kDspRingBlockBytes, 0);
  uint32_t w = 5000;
  // With the rest of the block zero, this one word makes the restored ring report 5000 queued
  // samples.
  std::memcpy(&block[32768], &w, 4);
  dsp_output_ring_restore(dsp, block.data());
  ASSERT_EQ(dsp_available(dsp), 5000u);

  HostWaitForAudioProducer();  // not producing: returns at once
  EXPECT_EQ(g_sleeps, 0);
  HostSetAudioProducerActive(true);
  HostWaitForAudioProducer();
  EXPECT_EQ(g_sleeps, 250);
  HostWaitForAudioProducer();  // the consumer has not moved: no second wait
  EXPECT_EQ(g_sleeps, 250);
  // Leaves 4990 queued, still enough to wait on, so another 250 sleeps bring the total to 500.
  dsp_advance(dsp, 10);  // it moved: wait again
  HostWaitForAudioProducer();
  EXPECT_EQ(g_sleeps, 500);
  dsp_advance(dsp, 1000);  // 3,990 queued: nothing to wait for
  HostWaitForAudioProducer();
  EXPECT_EQ(g_sleeps, 500);
  HostSetAudioProducerActive(false);
  HostAudioSetTickClockForTest(nullptr, nullptr);
  snes_free(snes);
}

}  // namespace
