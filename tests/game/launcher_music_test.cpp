// The launcher's background song rendered from our image's sound driver:
// the MP3 read back by file and libsndfile (length, tone, fade), the machine
// left as it was, a file of 1,024 bytes rendered again and a longer one kept.
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "game/launcher_music.h"
#include "machine/apu.h"
#include "runtime/common_rtl.h"
#include "tests/game/game_fixture.h"

namespace {

using namespace ardenfall_test;

struct LauncherMusic : GameImage {
  std::string path() const { return work.file("Extract/MUSIC/song_24.mp3"); }
  std::vector<uint8_t> machine() const {
    std::vector<uint8_t> b(kWramSize + 0x10000);
    std::memcpy(b.data(), g_ram, kWramSize);
    std::memcpy(b.data() + kWramSize, m.snes->apu->audioRam, 0x10000);
    return b;
  }
};

int peak_of(const std::vector<int16_t>& v, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::abs(int(v[i])));
  return p;
}

TEST_F(LauncherMusic, RendersSong24OnceAndLeavesTheMachine) {
  for (int i = 0; i < 30; ++i) m.frame(0);
  const std::vector<uint8_t> before = machine();
  const int32_t counter = snes_frame_counter;
  ZephEnsureLauncherMusicExtracted();
  EXPECT_EQ(machine(), before) << "the machine is as before";
  EXPECT_EQ(snes_frame_counter, counter);
  EXPECT_FALSE(file_exists(path() + ".tmp"));

  ChildResult f = run_child({"file", "-b", path()});
  for (const char* want : {"layer III", "192 kbps", "32 kHz", "Stereo"})
    EXPECT_NE(f.out.find(want), std::string::npos) << f.out;
  SF_INFO info{};
  SNDFILE* s = sf_open(path().c_str(), SFM_READ, &info);
  ASSERT_TRUE(s) << sf_strerror(nullptr);
  std::vector<int16_t> pcm(size_t(info.frames) * 2);
  const sf_count_t got = sf_readf_short(s, pcm.data(), info.frames);
  sf_close(s);
  ASSERT_EQ(info.channels, 2);
  ASSERT_EQ(info.samplerate, 32000);
  // 2,883,600 frames at 32,040 Hz: ninety seconds.
  EXPECT_GE(got, 90 * 32000);
  EXPECT_LT(got, 90 * 32000 + 3 * 1152);
  std::vector<int16_t> left;
  for (sf_count_t i = 0; i < got; ++i) left.push_back(pcm[size_t(i) * 2]);
  int crossings = 0;
  for (size_t i = 32000 + 1; i < 5 * 32000; ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
  // Our driver's tone for song $24: pitch $0200 + 20 x 36.
  const double want = 32040.0 * (512 + 20 * 36) / 65536.0;
  EXPECT_NEAR(crossings / 2.0 / 4.0, want, want * 0.01);
  const int full = peak_of(left, 10 * 32000, 12 * 32000);
  EXPECT_GT(full, 4000);
  EXPECT_LT(peak_of(left, left.size() - 3200, left.size()), full / 10) << "the fade";

  // A file longer than 1,024 bytes is kept: no emulation runs.
  const uint64_t apu_time = m.snes->apu->apuTime;
  ASSERT_TRUE(write_text(path(), std::string(1025, 'x')));
  ZephEnsureLauncherMusicExtracted();
  EXPECT_EQ(read_text(path()), std::string(1025, 'x'));
  EXPECT_EQ(m.snes->apu->apuTime, apu_time);
  // One of exactly 1,024 bytes is rendered again.
  ASSERT_TRUE(write_text(path(), std::string(1024, 'x')));
  ZephEnsureLauncherMusicExtracted();
  EXPECT_NE(run_child({"file", "-b", path()}).out.find("layer III"), std::string::npos);
  EXPECT_EQ(machine(), before);
}

}  // namespace
