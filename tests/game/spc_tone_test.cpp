// A ROM of ours uploads an SPC700 program through the APU ports and the S-DSP
// plays a 500.625 Hz square wave: the tone comes out of RtlRenderAudio at
// 48 kHz with that frequency, and the WAV dump reads back in python's wave
// module as 2 channels, 16 bit, 32,040 Hz with the same tone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rom_harness.h"
#include "runtime/audio_trace.h"
#include "runtime/rtl_audio.h"
#include "tests/support/test_support.h"

namespace {

// Zero crossings with hysteresis, counted on the left channel.
double tone_hz(const std::vector<int16_t>& stereo, double rate) {
  int crossings = 0;
  int sign = 0;
  for (size_t i = 0; i < stereo.size(); i += 2) {
    int s = stereo[i];
    int now = s > 1000 ? 1 : (s < -1000 ? -1 : sign);
    if (sign != 0 && now != sign) ++crossings;
    sign = now;
  }
  double seconds = double(stereo.size() / 2) / rate;
  return crossings / 2.0 / seconds;
}

TEST(SpcTone, UploadedProgramPlaysTheExpectedTone) {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("spc_tone.sfc"));
  ASSERT_FALSE(image.empty());
  rom_harness::Machine m;
  ASSERT_TRUE(m.load(image, "spc_tone")) << m.error;
  RtlSetAudioOutputRate(48000);

  // Upload, key on, and let the ring fill past priming.
  for (int f = 0; f < 30; ++f) m.frame(0);
  std::vector<int16_t> block(2 * 800), out;
  for (int f = 0; f < 150; ++f) {
    m.frame(0);
    RtlRenderAudio(block.data(), 799, 2);
    if (f >= 30) out.insert(out.end(), block.begin(), block.begin() + 2 * 799);
  }
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
  ASSERT_GT(peak, 3000) << "no tone came out";
  double hz = tone_hz(out, 48000.0);
  // 500.625 Hz; the rate steering moves it by at most 0.2 %.
  EXPECT_NEAR(hz, 500.625, 500.625 * 0.01);

  ardenfall_test::TempDir dir;
  std::string wav = dir.file("tone.wav");
  uint64_t first = 0, count = 0;
  ASSERT_EQ(audio_trace_dump_wav(wav.c_str(), ~0ull, 32040, &first, &count), 0u);
  EXPECT_EQ(count, 32040u);
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c",
       "import sys,wave,array\n"
       "w=wave.open(sys.argv[1],'rb')\n"
       "a=array.array('h',w.readframes(w.getnframes()))\n"
       "if sys.byteorder=='big': a.byteswap()\n"
       "left=a[0::2]\n"
       "c=0;s=0\n"
       "for v in left:\n"
       "  n=1 if v>1000 else (-1 if v<-1000 else s)\n"
       "  c+=1 if s and n!=s else 0\n"
       "  s=n\n"
       "print(w.getnchannels(),w.getsampwidth(),w.getframerate())\n"
       "print(c/2/(len(left)/w.getframerate()))\n",
       wav});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(0, nl), "2 2 32040");
  EXPECT_NEAR(std::atof(r.out.c_str() + nl + 1), 500.625, 500.625 * 0.01) << r.out;
}

}  // namespace
