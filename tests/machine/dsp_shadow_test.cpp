// The shadow mixer and its verifier: off unless armed, the hardware mix
// untouched until the verifier engages it, calibration of a louder shadow,
// degrade after three failing windows, and no integer made from a value that
// is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "machine/apu.h"
#include "machine/audio_shadow.h"
#include "machine/dsp.h"
#include "machine/dsp_shadow.h"
#include "tests/machine/spc_test_util.h"
#include "tests/support/test_support.h"

using namespace spc_test;

namespace {

constexpr int kWindow = 65536;

// Two voices with echo, started directly on a DSP over `ram`.
void start_voices(Dsp* d, std::vector<uint8_t>& ram) {
  ram[0x200] = 0x00, ram[0x201] = 0x03, ram[0x202] = 0x00, ram[0x203] = 0x03;
  std::vector<uint8_t> brr = brr_bytes({{11, 0, 3, {1, 4, 7, 5, 2, -1, -4, -7, -8, -5, -2, 1, 3, 6, 4, 0}}});
  std::memcpy(ram.data() + 0x300, brr.data(), brr.size());
  dsp_set_output_suppressed(d, true);
  dsp_cycle(d);
  dsp_set_output_suppressed(d, false);
  const uint8_t writes[][2] = {{0x5D, 0x02}, {0x0C, 0x60}, {0x1C, 0x50}, {0x2C, 0x20}, {0x3C, 0x20},
                               {0x6D, 0x40}, {0x7D, 0x01}, {0x0F, 0x40}, {0x00, 0x40}, {0x01, 0x30},
                               {0x03, 0x0C}, {0x05, 0x8A}, {0x06, 0x74}, {0x10, 0x20}, {0x11, 0x50},
                               {0x13, 0x05}, {0x15, 0x00}, {0x17, 0x60}, {0x4D, 0x03}, {0x6C, 0x00},
                               {0x4C, 0x03}};
  for (const auto& w : writes) dsp_write(d, w[0], w[1]);
}

std::vector<int16_t> run(Dsp* d, int samples) {
  std::vector<int16_t> out;
  std::vector<int16_t> pairs(2 * 4096);
  for (int n = 0; n < samples; ++n) {
    dsp_cycle(d);
    if (dsp_available(d) >= 4096 || n == samples - 1) {
      int got = dsp_getSamples(d, pairs.data(), 4096);
      out.insert(out.end(), pairs.begin(), pairs.begin() + 2 * got);
    }
  }
  return out;
}

// The switch is read once per process: each case that sets it runs in a
// process of its own.
TEST(DspShadow, OffWhenUnsetOrZero) {
  ardenfall_test::in_fresh_process([] {
    unsetenv("ZOVOROROVU_AUDIO_SHADOW");
    std::vector<uint8_t> ram(65536);
    Dsp* d = dsp_init(ram.data());
    EXPECT_EQ(d->shadow, nullptr);
    EXPECT_EQ(dsp_shadow_create(), nullptr);
    dsp_free(d);
  });
}

TEST(DspShadow, OffWhenZero) {
  ardenfall_test::in_fresh_process([] {
    setenv("ZOVOROROVU_AUDIO_SHADOW", "0", 1);
    EXPECT_FALSE(dsp_shadow_armed());
    EXPECT_EQ(dsp_shadow_create(), nullptr);
  });
}

// Armed but not engaged (the verifier has not passed a window yet): the
// output is bit for bit the hardware mix.
void not_engaged_leaves_output_bit_identical() {
  setenv("ZOVOROROVU_AUDIO_SHADOW", "1", 1);
  std::vector<uint8_t> ramA(65536), ramB(65536);
  Dsp* a = dsp_init(ramA.data());
  Dsp* b = dsp_init(ramB.data());
  ASSERT_NE(a->shadow, nullptr);
  ASSERT_NE(b->shadow, nullptr);
  dsp_shadow_free(b->shadow);  // b: the plain hardware mix
  b->shadow = nullptr;
  dsp_reset(a);
  dsp_reset(b);
  start_voices(a, ramA);
  start_voices(b, ramB);
  std::vector<int16_t> outA = run(a, kWindow - 100);
  std::vector<int16_t> outB = run(b, kWindow - 100);
  EXPECT_FALSE(a->shadow->engaged);
  EXPECT_EQ(outA, outB);
  // The shadow survives a DSP reset.
  a->shadow->gain = 0.5f;
  dsp_reset(a);
  EXPECT_EQ(a->shadow->gain, 0.5f);
  dsp_free(a);
  dsp_free(b);
}

// Engaged with a broken gain: a value that is not a number never becomes a
// sample; huge values clamp.
void non_finite_shadow_keeps_the_hardware_value() {
  setenv("ZOVOROROVU_AUDIO_SHADOW", "yes", 1);
  std::vector<uint8_t> ramA(65536), ramB(65536);
  Dsp* a = dsp_init(ramA.data());
  Dsp* b = dsp_init(ramB.data());
  ASSERT_NE(a->shadow, nullptr);
  ASSERT_NE(b->shadow, nullptr);
  dsp_shadow_free(b->shadow);
  b->shadow = nullptr;
  dsp_reset(a);
  dsp_reset(b);
  start_voices(a, ramA);
  start_voices(b, ramB);
  a->shadow->engaged = true;
  a->shadow->gain = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(run(a, 3000), run(b, 3000));
  a->shadow->gain = 1e30f;
  std::vector<int16_t> loud = run(a, 3000);
  int extremes = 0;
  for (int16_t s : loud) extremes += (s == 32767 || s == -32768);
  EXPECT_GT(extremes, 100);
  dsp_free(a);
  dsp_free(b);
}

TEST(DspShadow, NotEngagedLeavesOutputBitIdentical) {
  ardenfall_test::in_fresh_process(not_engaged_leaves_output_bit_identical);
}

TEST(DspShadow, NonFiniteShadowKeepsTheHardwareValue) {
  ardenfall_test::in_fresh_process(non_finite_shadow_keeps_the_hardware_value);
}

// Synthetic envelopes for the verifier: a slowly varying level.
float level(int n, double period, double phase = 0.0) {
  return float(0.15 * (1.2 + std::sin(2.0 * M_PI * n / period + phase)));
}

struct Shadow {
  DspShadow* s;
  Shadow() {
    s = static_cast<DspShadow*>(std::calloc(1, sizeof(DspShadow)));
    shadow_verifier_init(s);
    s->armed = 1;
  }
  ~Shadow() { std::free(s); }
  // One window; the shadow is scaled by the gain as the mixer would.
  int window(double scale, double shadowPeriod, double hwPeriod = 9000.0, bool quiet = false) {
    int verdict = kShadowNoVerdict;
    for (int n = 0; n < kWindow; ++n) {
      float hw = quiet ? 0.0005f : level(n, hwPeriod);
      float sh = quiet ? 0.0005f : float(level(n, shadowPeriod, 1.0) * scale * s->gain);
      if (shadowPeriod == hwPeriod && !quiet) sh = float(hw * scale * s->gain);
      int v = shadow_verifier_judge(s, hw, hw, sh, sh);
      if (n < kWindow - 1) {
        EXPECT_EQ(v, kShadowNoVerdict);
      }
      verdict = v;
    }
    return verdict;
  }
};

TEST(ShadowVerifier, SilenceNeverJudges) {
  Shadow sh;
  for (int w = 0; w < 3; ++w) EXPECT_EQ(sh.window(1.0, 9000.0, 9000.0, true), kShadowNoVerdict);
  EXPECT_FALSE(sh.s->engaged);
  EXPECT_EQ(sh.s->degradeCount, 0u);
}

TEST(ShadowVerifier, LouderShadowIsCalibratedThenPasses) {
  Shadow sh;
  for (int w = 0; w < 3; ++w) EXPECT_EQ(sh.window(1.3, 9000.0), kShadowNoVerdict) << w;
  EXPECT_TRUE(sh.s->calibrated);
  EXPECT_NEAR(sh.s->gain, 1.0 / 1.3, 0.01);
  EXPECT_EQ(sh.window(1.3, 9000.0), kShadowPass);
  EXPECT_TRUE(sh.s->engaged);
  EXPECT_NEAR(sh.s->lastRatio, 1.0, 0.02);
  EXPECT_GT(sh.s->lastCorrelation, 0.99);
}

TEST(ShadowVerifier, UncorrelatedNeverEngagesAndDegradesWhenEngaged) {
  Shadow sh;
  sh.s->calibrated = true;  // judge by the normal rule
  for (int w = 0; w < 2; ++w) EXPECT_EQ(sh.window(1.0, 2100.0), kShadowFail) << w;
  EXPECT_FALSE(sh.s->engaged);
  EXPECT_LT(sh.s->lastCorrelation, 0.5);
  sh.s->engaged = true;
  EXPECT_EQ(sh.window(1.0, 2100.0), kShadowFail);
  EXPECT_EQ(sh.window(1.0, 2100.0), kShadowFail);
  EXPECT_TRUE(sh.s->engaged);
  EXPECT_EQ(sh.s->strikes, 2u);
  EXPECT_EQ(sh.window(1.0, 2100.0), kShadowFail);
  EXPECT_FALSE(sh.s->engaged);
  EXPECT_EQ(sh.s->passesNeeded, 2u);
  EXPECT_EQ(sh.s->degradeCount, 1u);
  EXPECT_NE(std::strstr(sh.s->pendingMessage, "shadow/canon correlation"), nullptr);
  // Never more than 16 passing windows asked for.
  sh.s->passesNeeded = 16;
  sh.s->engaged = true;
  for (int w = 0; w < 3; ++w) sh.window(1.0, 2100.0);
  EXPECT_EQ(sh.s->passesNeeded, 16u);
}

TEST(ShadowVerifier, PassesNeededBeforeEngaging) {
  Shadow sh;
  sh.s->passesNeeded = 2;
  EXPECT_EQ(sh.window(1.0, 9000.0), kShadowPass);
  EXPECT_FALSE(sh.s->engaged);
  EXPECT_EQ(sh.window(1.0, 9000.0), kShadowPass);
  EXPECT_TRUE(sh.s->engaged);
}

}  // namespace
