// Mod audio clips and voices: registration limits, voice choice and handles,
// and the mixer's resampling, gain, channel mapping and saturation.
#include "mods/mod_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_audio.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

class ModAudio : public ::testing::Test {
 protected:
  void TearDown() override {
    snes_mod_audio_stop_all();
    for (int id = 1; id <= kModAudioClips; id++) snes_mod_audio_unregister(id);
  }
  // A clip whose every sample is its frame index (times `scale`).
  int ramp(uint32_t frames, uint32_t rate, uint32_t channels = 1, int scale = 1) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (uint32_t f = 0; f < frames; f++)
      for (uint32_t c = 0; c < channels; c++) s[size_t(f) * channels + c] = int16_t(int(f) * scale + int(c) * 1000);
    return snes_mod_audio_register_pcm_s16(s.data(), frames, rate, channels);
  }
  std::vector<int16_t> mix(int frames, int rate, int channels, int16_t base = 0) {
    std::vector<int16_t> block(size_t(frames) * size_t(channels), base);
    RtlApuLock();
    snes_mod_audio_mix(block.data(), frames, rate, channels);
    RtlApuUnlock();
    return block;
  }
};

TEST_F(ModAudio, RegistrationLimits) {
  const int16_t s[4] = {1, 2, 3, 4};
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(nullptr, 2, 48000, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 0, 48000, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 7999, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 192001, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 48000, 3), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 8000, 2), 1);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 192000, 1), 2);
  snes_mod_audio_unregister(1);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 2, 48000, 1), 1) << "the first free entry";
  // 16 MiB in all: eight 2 MiB clips fit, the ninth does not.
  std::vector<int16_t> big(1 << 20);
  for (int i = 1; i <= kModAudioClips; i++) snes_mod_audio_unregister(i);
  for (int i = 0; i < 8; i++) EXPECT_NE(snes_mod_audio_register_pcm_s16(big.data(), 1 << 20, 48000, 1), 0) << i;
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 1 << 20, 48000, 1), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 48000, 1), 0);
  snes_mod_audio_unregister(3);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 48000, 1), 3);
  // 64 entries.
  for (int i = 1; i <= kModAudioClips; i++) snes_mod_audio_unregister(i);
  for (int i = 1; i <= kModAudioClips; i++) EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 48000, 1), i);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 48000, 1), 0);
}

TEST_F(ModAudio, StepsFollowRateAndPitch) {
  const int clip = ramp(100, 48000);
  const int v = snes_mod_audio_play_voice(clip, 100);
  ASSERT_GT(v, 0);
  std::vector<int16_t> out = mix(4, 48000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 2, 3}));
  ASSERT_EQ(snes_mod_audio_set_voice_pitch(v, 2048), 1);
  out = mix(3, 48000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{4, 6, 8}));
  // Half the rate: every other output frame lies halfway between two frames.
  const int slow = ramp(100, 24000, 1, 10);
  snes_mod_audio_stop_voice(v);
  ASSERT_TRUE(snes_mod_audio_play(slow, 100));
  out = mix(4, 48000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 5, 10, 15}));
  // A voice ends at its clip's end and frees itself.
  const int short_clip = ramp(3, 48000);
  snes_mod_audio_stop_all();
  const int w = snes_mod_audio_play_voice(short_clip, 100);
  out = mix(5, 48000, 1);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 2, 0, 0}));
  EXPECT_EQ(snes_mod_audio_voice_active(w), 0);
  EXPECT_FALSE(snes_mod_audio_voices_playing());
}

TEST_F(ModAudio, ChannelsGainAndSaturation) {
  const int stereo = ramp(10, 48000, 2);  // left f, right f + 1000
  ASSERT_TRUE(snes_mod_audio_play(stereo, 100));
  EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{500, 501})) << "a stereo clip into mono: the average";
  snes_mod_audio_stop_all();
  const int mono = ramp(10, 48000, 1, 7);
  ASSERT_TRUE(snes_mod_audio_play(mono, 50));
  EXPECT_EQ(mix(3, 48000, 2, 1), (std::vector<int16_t>{1, 1, 4, 4, 8, 8})) << "mono into stereo, half gain";
  snes_mod_audio_stop_all();
  std::vector<int16_t> loud = {32767, -32768, 20000, -20000};
  const int full = snes_mod_audio_register_pcm_s16(loud.data(), 4, 48000, 1);
  ASSERT_TRUE(snes_mod_audio_play(full, 400));  // clamped to 200
  EXPECT_EQ(mix(4, 48000, 1, 100), (std::vector<int16_t>{32767, -32768, 32767, -32768}));
}

TEST_F(ModAudio, StereoVoicesFollowTheInterpolationFormula) {
  // Two stereo clips of full-range noise at uneven rates, pitches and gains,
  // one running out before the block ends. Each output sample is the
  // clamped sum over the voices of: the frame's sample moved toward the next
  // frame's by the 32-bit fraction (truncated), times the gain, over 100
  // (truncated).
  struct Voice {
    uint32_t rate, frames;
    int gain, pitch;
    std::vector<int16_t> samples;
  } voices[] = {{44100, 5000, 137, 1500, {}}, {22050, 3000, 60, 1024, {}}};
  uint32_t seed = 7;
  for (Voice& v : voices) {
    v.samples.resize(size_t(v.frames) * 2);
    for (int16_t& x : v.samples) {
      seed = seed * 1664525u + 1013904223u;
      x = int16_t(seed >> 16);
    }
    const int clip = snes_mod_audio_register_pcm_s16(v.samples.data(), v.frames, v.rate, 2);
    const int handle = snes_mod_audio_play_voice(clip, v.gain);
    ASSERT_EQ(snes_mod_audio_set_voice_pitch(handle, v.pitch), 1);
  }
  const int frames = 4000;
  std::vector<int64_t> sum(size_t(frames) * 2, 0);
  for (const Voice& v : voices) {
    const uint64_t step = ((uint64_t(v.rate) << 32) / 48000) * uint64_t(v.pitch) / 1024;
    uint64_t pos = 0;
    for (int k = 0; k < frames && (pos >> 32) < v.frames; k++, pos += step) {
      const uint32_t frame = uint32_t(pos >> 32), t = uint32_t(pos);
      for (int ch = 0; ch < 2; ch++) {
        const int s0 = v.samples[size_t(frame) * 2 + ch];
        int value = s0;
        if (frame + 1 < v.frames)
          value += int(int64_t(v.samples[size_t(frame + 1) * 2 + ch] - s0) * int64_t(t) / 4294967296LL);
        sum[size_t(k) * 2 + ch] += v.gain * value / 100;
      }
    }
  }
  const std::vector<int16_t> out = mix(frames, 48000, 2);
  int wrong = 0;
  for (size_t i = 0; i < sum.size(); i++) {
    const int16_t want = int16_t(std::min<int64_t>(32767, std::max<int64_t>(-32768, sum[i])));
    if (out[i] != want && wrong++ < 5) ADD_FAILURE() << "sample " << i << ": " << out[i] << ", want " << want;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ModAudio, VoiceChoiceAndHandles) {
  const int clip = ramp(1000, 48000);
  int handles[8];
  for (int i = 0; i < 8; i++)
    handles[i] = i == 2 ? snes_mod_audio_play_voice(clip, 100) : snes_mod_audio_play_loop(clip, 100, 0, 0);
  for (int h : handles) EXPECT_EQ(snes_mod_audio_voice_active(h), 1);
  // A ninth start replaces the first voice that does not loop.
  const int ninth = snes_mod_audio_play_voice(clip, 100);
  EXPECT_EQ(ninth & 0xF, 3);
  EXPECT_EQ(snes_mod_audio_voice_active(handles[2]), 0) << "the replaced voice's handle is stale";
  EXPECT_EQ(snes_mod_audio_set_voice_gain(handles[2], 10), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(handles[2], 10), 0);
  // Everything loops now except the ninth; looping voices are replaced at
  // the cursor (moved past voice 2).
  snes_mod_audio_stop_voice(ninth);
  ASSERT_NE(snes_mod_audio_play_loop(clip, 100, 0, 0) & 0xF, 0);
  const int next = snes_mod_audio_play_loop(clip, 100, 0, 0);
  EXPECT_EQ(next & 0xF, 4);
  EXPECT_EQ(snes_mod_audio_voice_active(handles[3]), 0);
  for (int bad : {0, -5, 0x10, 0x19}) EXPECT_EQ(snes_mod_audio_voice_active(bad), 0) << bad;
  const uint32_t generation = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);
  EXPECT_EQ(snes_mod_audio_voice_active(next), 0);
}

TEST_F(ModAudio, LoopsAndUnregistering) {
  const int clip = ramp(40, 48000);
  EXPECT_EQ(snes_mod_audio_play_loop(clip, 100, 10, 11), 0) << "a loop of one frame";
  // Start at or past the end: the loop covers the whole clip.
  const int whole = snes_mod_audio_play_loop(clip, 100, 50, 0);
  ASSERT_GT(whole, 0);
  std::vector<int16_t> out = mix(42, 48000, 1);
  EXPECT_EQ(out[39], 39);
  EXPECT_EQ(out[40], 0);
  EXPECT_EQ(out[41], 1);
  snes_mod_audio_stop_voice(whole);
  // The part before the loop start plays once.
  const int part = snes_mod_audio_play_loop(clip, 100, 30, 35);
  out = mix(37, 48000, 1);
  EXPECT_EQ(out[34], 34);
  EXPECT_EQ(out[35], 30);
  EXPECT_EQ(out[36], 31);
  snes_mod_audio_unregister(clip);
  EXPECT_EQ(snes_mod_audio_voice_active(part), 0);
  EXPECT_EQ(mix(2, 48000, 1), (std::vector<int16_t>{0, 0})) << "silent at once";
  const int16_t two[2] = {5, 6};
  EXPECT_EQ(snes_mod_audio_play_loop(snes_mod_audio_register_pcm_s16(two, 1, 48000, 1), 100, 0, 0), 0)
      << "a one-frame clip cannot loop";
}

TEST_F(ModAudio, SineKeepsItsPitchAcrossRates) {
  // 1 kHz at 32 kHz, mixed at 48 kHz for one second.
  std::vector<int16_t> sine(32000);
  for (size_t i = 0; i < sine.size(); i++)
    sine[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 32000.0)));
  const int clip = snes_mod_audio_register_pcm_s16(sine.data(), uint32_t(sine.size()), 32000, 1);
  ASSERT_TRUE(snes_mod_audio_play(clip, 100));
  std::vector<int16_t> out;
  for (int block = 0; block < 48; block++) {
    std::vector<int16_t> b = mix(1000, 48000, 2);
    out.insert(out.end(), b.begin(), b.end());
  }
  TempDir dir;
  const std::string pcm = dir.file("mixed.raw");
  ASSERT_TRUE(write_file(pcm, out.data(), out.size() * 2));
  // Python finds the strongest frequency by a DFT around the tone.
  ChildResult r = run_child({"python3", "-c",
                             "import sys,struct,math\n"
                             "d=open(sys.argv[1],'rb').read()\n"
                             "s=struct.unpack('<%dh'%(len(d)//2),d)[0::2]\n"
                             "def p(f):\n"
                             "  re=sum(x*math.cos(2*math.pi*f*i/48000) for i,x in enumerate(s[:9600]))\n"
                             "  im=sum(x*math.sin(2*math.pi*f*i/48000) for i,x in enumerate(s[:9600]))\n"
                             "  return re*re+im*im\n"
                             "print(max(range(900,1101,5),key=p))",
                             pcm});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1000\n");
}

}  // namespace
