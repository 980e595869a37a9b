// The audio render path: priming, rate steering, the soft limiter, fades
// around underruns, the paused-menu top-up, fast-forward recovery and the
// producer wait, checked against values worked out by hand from the rules.
// Each case runs in a process of its own: the state under test is
// process-wide and read once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/rtl_audio.h"
#include "tests/support/test_support.h"

namespace {

struct AudioRender : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSnesWramBytes);
  Snes* snes = nullptr;
  Dsp* dsp = nullptr;

  void SetUp() override {
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    dsp = snes->apu->dsp;
    RtlSetAudioOutputRate(32040);
  }
  void TearDown() override { snes_free(snes); }

  // Appends frames to the output ring as the S-DSP would.
  void push(uint32_t n, const std::function<int16_t(uint32_t)>& value) {
    std::vector<uint8_t> block(kDspRingBlockBytes);
    dsp_output_ring_save(dsp, block.data());
    uint32_t w = dsp_output_ring_write(dsp);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t slot = (w + i) & kDspRingMask;
      int16_t v = value(i);
      std::memcpy(&block[slot * 4], &v, 2);
      std::memcpy(&block[slot * 4 + 2], &v, 2);
    }
    uint32_t nw = w + n;
    std::memcpy(&block[32768], &nw, 4);
    dsp_output_ring_restore(dsp, block.data());
  }
  void push_dc(uint32_t n, int16_t v) {
    push(n, [v](uint32_t) { return v; });
  }
  std::vector<int16_t> render(int count) {
    std::vector<int16_t> out(size_t(count) * 2, 0x5555);
    RtlRenderAudio(out.data(), count, 2);
    return out;
  }
  AudioTraceStats stats() {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
  }
};

TEST_F(AudioRender, PrimesUntil1600FramesThenRampsIn) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(1599, 10000);
    uint64_t priming = stats().priming;
    std::vector<int16_t> out = render(100);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(stats().priming, priming + 1);
    EXPECT_EQ(dsp_available(dsp), 1599u);

    push_dc(1, 10000);
    out = render(100);
    for (int k = 0; k < 100; ++k) {
      int16_t want = k < 64 ? int16_t(10000 * k / 64) : 10000;
      ASSERT_EQ(out[2 * k], want) << k;
      ASSERT_EQ(out[2 * k + 1], want) << k;
    }
    EXPECT_EQ(dsp_available(dsp), 1500u);  // one ring frame per output frame at 32,040 Hz
  });
}

TEST_F(AudioRender, CaptureTakesTheConsumersPlace) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(2000, 10000);
    RtlAudioBeginCapture();
    RtlAudioBeginCapture();
    EXPECT_TRUE(RtlAudioCaptureActive());
    for (int16_t s : render(300)) ASSERT_EQ(s, 0) << "the device gets silence";
    EXPECT_EQ(dsp_available(dsp), 2000u) << "the ring is left to the capture";
    RtlAudioEndCapture();
    render(100);
    EXPECT_EQ(dsp_available(dsp), 2000u) << "one capture still runs";
    RtlAudioEndCapture();
    EXPECT_FALSE(RtlAudioCaptureActive());
    // From priming again, as after a reset.
    render(100);
    render(100);
    EXPECT_LT(dsp_available(dsp), 2000u) << "the render path consumes again";
  });
}

TEST_F(AudioRender, ConsumesTheRateRatioAt48kHz) {
  ardenfall_test::in_fresh_process([&] {
    RtlSetAudioOutputRate(48000);
    push_dc(1600, 1000);
    render(800);
    // 800 x 32,040 / 48,000 = 534 ring frames.
    EXPECT_EQ(dsp_available(dsp), 1600u - 534u);
  });
}

TEST_F(AudioRender, SteersTwoPerMilleFastWhenFull) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(3500, 1000);
    render(1000);
    EXPECT_EQ(dsp_available(dsp), 3500u - 1002u);
  });
}

TEST_F(AudioRender, SteersSlowBelow800Frames) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(1600, 1000);
    render(900);  // average starts at 1,600: ratio 1
    ASSERT_EQ(dsp_available(dsp), 700u);
    render(600);
    EXPECT_EQ(dsp_available(dsp), 700u - 598u);  // trunc(600 x 0.998)
  });
}

TEST_F(AudioRender, SoftLimitsOvershoot) {
  ardenfall_test::in_fresh_process([&] {
    RtlSetAudioOutputRate(64080);  // half a ring frame per output frame
    push(1600, [](uint32_t n) -> int16_t {
      if (n == 50 || n == 53) return -32000;
      if (n == 51 || n == 52) return 32000;
      return 0;
    });
    std::vector<int16_t> out = render(200);
    // Frame 103 sits halfway between ring frames 51 and 52: the cubic gives
    // 1.25 x 32,000 = 40,000, limited to 28,000 + 12,000 x 4,767 / 16,767.
    EXPECT_EQ(out[2 * 103], 31411);
    EXPECT_EQ(out[2 * 103 + 1], 31411);
  });
}

TEST_F(AudioRender, UnderflowFadesOutAndReprimes) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(1600, 6400);
    uint64_t underflows = stats().underflows, missing = stats().missing;
    std::vector<int16_t> out = render(1600);
    // 1,599 frames fit; the last one is missing and starts the fade.
    EXPECT_EQ(out[2 * 1598], 6400);
    EXPECT_EQ(out[2 * 1599], 6400 * 63 / 64);
    EXPECT_EQ(stats().underflows, underflows + 1);
    EXPECT_EQ(stats().missing, missing + 1);
    out = render(70);
    for (int k = 0; k < 63; ++k) ASSERT_EQ(out[2 * k], 6400 * (62 - k) / 64) << k;
    for (int k = 63; k < 70; ++k) ASSERT_EQ(out[2 * k], 0) << k;
  });
}

TEST_F(AudioRender, ResetRestartsFromPriming) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(2000, 8000);
    render(200);
    RtlAudioRequestReset();
    std::vector<int16_t> out = render(100);
    // The fade from the last held sample runs first, whatever is buffered.
    EXPECT_EQ(out[0], 8000 * 63 / 64);
    EXPECT_EQ(out[2 * 63], 0);
    out = render(100);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2 * 10], 8000 * 10 / 64);
  });
}

TEST_F(AudioRender, IgnoresRatesOutsideTheRange) {
  ardenfall_test::in_fresh_process([&] {
    RtlSetAudioOutputRate(44100);
    RtlSetAudioOutputRate(7999);
    EXPECT_EQ(RtlAudioOutputRate(), 44100);
    RtlSetAudioOutputRate(192001);
    EXPECT_EQ(RtlAudioOutputRate(), 44100);
    RtlSetAudioOutputRate(8000);
    EXPECT_EQ(RtlAudioOutputRate(), 8000);
  });
}

TEST_F(AudioRender, MenuTopUpRunsTheApuWithoutMovingGuestTime) {
  ardenfall_test::in_fresh_process([&] {
    ASSERT_TRUE(HostCreateApuLock());
    push_dc(100, 0);
    uint64_t time = snes->apu->apuTime;
    RtlSetAudioMenuPaused(1);
    RtlRenderAudio(nullptr, 0, 2);
    // (1,920 - 100) x 32 cycles, capped at 32,768: 1,024 S-DSP frames.
    EXPECT_EQ(dsp_available(dsp), 100u + 1024u);
    EXPECT_EQ(snes->apu->apuTime, time);
    RtlSetAudioMenuPaused(0);
    RtlRenderAudio(nullptr, 0, 2);
    EXPECT_EQ(dsp_available(dsp), 1124u);
    HostDestroyApuLock();
  });
}

TEST_F(AudioRender, FastForwardTrimsAndCrossfades) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(1600, 12800);
    render(100);  // past the fade-in: the last output is 12800
    RtlAudioSetFastForward(1);
    EXPECT_EQ(RtlAudioFastForward(), 1);
    push_dc(5000, 0);
    uint32_t queued = dsp_available(dsp);
    uint64_t discarded = stats().ff_discarded;
    RtlAudioSetFastForward(0);
    EXPECT_EQ(RtlAudioFastForward(), 0);
    EXPECT_EQ(dsp_available(dsp), 1600u);
    EXPECT_EQ(stats().ff_discarded, discarded + (queued - 1600));
    // The first 1,500 ring frames still hold 12800: crossfading from 12800 to
    // 12800 gives 12800; the anchor weighting is checked on a silent ring below.
    std::vector<int16_t> out = render(10);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(out[2 * k], 12800) << k;
  });
}

TEST_F(AudioRender, CrossfadeWeightsFollowTheRule) {
  ardenfall_test::in_fresh_process([&] {
    push(1600, [](uint32_t n) -> int16_t { return n < 100 ? 6400 : 0; });
    render(100);  // the last output is 6400
    RtlAudioSetFastForward(1);
    RtlAudioSetFastForward(0);  // anchor 6400, 128 crossfade frames
    std::vector<int16_t> out = render(3);
    // The ring is silent now: frame k, r = 128 - k, gives 6400 (r - 1) / 128.
    EXPECT_EQ(out[0], 6350);
    EXPECT_EQ(out[2], 6300);
    EXPECT_EQ(out[4], 6250);
  });
}

TEST_F(AudioRender, RecoveryStopsAfterThirtyQuietCalls) {
  ardenfall_test::in_fresh_process([&] {
    push_dc(1600, 100);
    RtlAudioSetFastForward(1);
    RtlAudioSetFastForward(0);
    uint64_t discarded = stats().ff_discarded;
    for (int i = 0; i < 29; ++i) RtlAudioSetFastForward(0);
    // A 31st call finds no recovery frames left: an overfull ring stays.
    push_dc(3000, 100);
    RtlAudioSetFastForward(0);
    EXPECT_EQ(dsp_available(dsp), 4600u);
    EXPECT_EQ(stats().ff_discarded, discarded);
  });
}

int g_waits = 0;
void counting_wait() {
  ++g_waits;
  RtlAudioWaitForConsumer();  // re-entry does nothing
}

TEST_F(AudioRender, ProducerWaitIsSkippedWhenFastForwarding) {
  ardenfall_test::in_fresh_process([&] {
    RtlAudioWaitForConsumer();
    RtlAudioSetProducerWait(counting_wait);
    RtlAudioWaitForConsumer();
    EXPECT_EQ(g_waits, 1);
    RtlAudioSetFastForward(1);
    RtlAudioWaitForConsumer();
    EXPECT_EQ(g_waits, 1);
    RtlAudioSetFastForward(0);
    RtlAudioWaitForConsumer();
    EXPECT_EQ(g_waits, 2);
    RtlAudioSetProducerWait(nullptr);
  });
}

}  // namespace
