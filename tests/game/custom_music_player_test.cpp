// The soundtrack player: where loops restart (from tags and pack.json), the
// resampler's pitch, the frame sync against the sound driver's bytes in APU
// RAM, the mix on an audio thread, a corrupt file's fallback, and the three
// threads together (also under ThreadSanitizer).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "execution/cpu_state.h"
#include "game/custom_music.h"
#include "game/custom_music_internal.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "tests/game/audio_fixtures.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace audio_fixtures;

namespace {

// Waits for a condition another thread makes true (bounded).
template <class F>
bool eventually(F f, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

// The source index of each output frame: files hold a ramp (sample = frame
// index + 100); the decoder outputs the previous source frame at step 1 and
// scales by 32,767/32,768, which takes one off.
std::vector<int> source_indices(const std::vector<int16_t>& out, size_t frames) {
  std::vector<int> idx;
  for (size_t k = 1; k < frames; ++k) idx.push_back(out[2 * k] + 1 - 100);
  return idx;
}

// Positions where the source index does not go up by one: (from, to).
std::vector<std::pair<int, int>> jumps(const std::vector<int>& idx) {
  std::vector<std::pair<int, int>> j;
  for (size_t k = 1; k < idx.size(); ++k)
    if (idx[k] != idx[k - 1] + 1) j.push_back({idx[k - 1], idx[k]});
  return j;
}

SampleFn ramp100() {
  return [](uint64_t i, int) { return double(i + 100) / 32768.0; };
}

TEST(CustomMusicDecode, LoopRestartPositionsTable) {
  TempDir dir;
  const int rate = 8000, n = 3000;  // 0.375 s
  const std::string wav = dir.file("r.wav");
  ASSERT_TRUE(write_wav(wav, rate, 2, n, ramp100()));
  auto flac = [&](const std::string& name, std::vector<std::string> tags) {
    std::string p = dir.file(name);
    EXPECT_TRUE(write_flac(p, rate, 2, n, ramp100(), tags));
    return p;
  };
  const std::string start1000 = flac("s.flac", {"LOOPSTART=1000"});
  const std::string len500 = flac("l.flac", {"LOOPSTART=1000", "LOOPLENGTH=500"});
  const std::string end1800 = flac("e.flac", {"LOOPSTART=1000", "LOOPEND=1800"});
  const std::string end900 = flac("e9.flac", {"LOOPSTART=1000", "LOOPEND=900"});
  const std::string len0 = flac("l0.flac", {"LOOPSTART=1000", "LOOPLENGTH=0"});
  const std::string big = flac("b.flac", {"LOOPSTART=1000", "LOOPLENGTH=1500"});
  auto block = [](int loop, int sg, int ss, double s, int eg, int es, double e) {
    CustomMusicLoopGain b{};
    b.loop_given = loop >= 0;
    b.loop_on = loop > 0;
    b.start_given = uint8_t(sg), b.start_in_seconds = uint8_t(ss), b.start = s;
    b.end_given = uint8_t(eg), b.end_in_seconds = uint8_t(es), b.end = e;
    return b;
  };
  const CustomMusicLoopGain none{};
  struct Row {
    const char* what;
    std::string path;
    int format;
    uint8_t default_loop;
    CustomMusicLoopGain block;
    bool loop;
    uint64_t start, end;
    std::vector<std::pair<int, int>> jumps;  // in the first 7,000 frames
    size_t produced;                         // 7,000 unless the stream ends
  } rows[] = {
      {"plain loop", wav, 3, 1, none, true, 0, 0, {{2999, 0}, {2999, 0}}, 7000},
      {"one-shot", wav, 3, 0, none, false, 0, 0, {}, 3000},
      {"LOOPSTART", start1000, 5, 1, none, true, 1000, 0, {{2999, 1000}, {2999, 1000}}, 7000},
      // A region of at most 1,024 frames: once, then two restarts, then the end.
      {"LOOPLENGTH", len500, 5, 1, none, true, 1000, 1500, {{1499, 1000}, {1499, 1000}}, 2500},
      {"LOOPLENGTH big", big, 5, 1, none, true, 1000, 2500, {{2499, 1000}, {2499, 1000}, {2499, 1000}}, 7000},
      {"LOOPEND", end1800, 5, 1, none, true, 1000, 1800, {{1799, 1000}, {1799, 1000}}, 3400},
      {"LOOPEND not above", end900, 5, 1, none, true, 1000, 0, {{2999, 1000}, {2999, 1000}}, 7000},
      {"no loop flag", start1000, 5, 0, none, false, 1000, 0, {}, 3000},
      {"json loop off", start1000, 5, 1, block(0, 0, 0, 0, 0, 0, 0), false, 1000, 0, {}, 3000},
      {"json loop on", wav, 3, 0, block(1, 0, 0, 0, 0, 0, 0), true, 0, 0, {{2999, 0}, {2999, 0}}, 7000},
      // 0.1 has a decimal point: seconds, 800 frames.
      {"json seconds", wav, 3, 1, block(-1, 1, 1, 0.1, 0, 0, 0), true, 800, 0, {{2999, 800}, {2999, 800}}, 7000},
      // 100 is past the limit (0.375 s + 2 s): frames.
      {"json frames", wav, 3, 1, block(-1, 1, 0, 100, 0, 0, 0), true, 100, 0, {{2999, 100}, {2999, 100}}, 7000},
      // 2 is within the limit: seconds, 16,000 frames, past the end: 0.
      {"json small", wav, 3, 1, block(-1, 1, 0, 2, 0, 0, 0), true, 0, 0, {{2999, 0}, {2999, 0}}, 7000},
      {"json end frames", wav, 3, 1, block(-1, 1, 0, 100, 1, 0, 2100), true, 100, 2100,
       {{2099, 100}, {2099, 100}, {2099, 100}}, 7000},
      {"json end 0.2 s", wav, 3, 1, block(-1, 0, 0, 0, 1, 1, 0.2), true, 0, 1600, {{1599, 0}, {1599, 0}, {1599, 0}, {1599, 0}}, 7000},
      {"json end removed", start1000, 5, 1, block(-1, 0, 0, 0, 1, 0, -5), true, 1000, 0, {{2999, 1000}, {2999, 1000}}, 7000},
      // Not finite, or past what 64-bit frames hold: past the end.
      {"json start 1e300", wav, 3, 1, block(-1, 1, 1, 1e300, 0, 0, 0), true, 0, 0, {{2999, 0}, {2999, 0}}, 7000},
      {"json end 1e300", start1000, 5, 1, block(-1, 0, 0, 0, 1, 1, 1e300), true, 1000, 3000, {{2999, 1000}, {2999, 1000}}, 7000},
      {"json start NaN", start1000, 5, 1, block(-1, 1, 1, std::nan(""), 0, 0, 0), true, 0, 0, {{2999, 0}, {2999, 0}}, 7000},
      // LOOPSTART 1,000, LOOPLENGTH 0, "loop_end_samples" 500: not above the
      // start, so the loop runs to the end.
      {"end below start", len0, 5, 1, block(-1, 0, 0, 0, 1, 0, 500), true, 1000, 0, {{2999, 1000}, {2999, 1000}}, 7000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<int16_t> out(2 * 7000);
    CmStreamPlan plan{};
    size_t got = CmDecodeForTest(r.format, r.path.c_str(), r.block, r.default_loop, rate, out.data(), 7000, &plan);
    ASSERT_TRUE(plan.opened);
    EXPECT_EQ(plan.total, uint64_t(n));
    EXPECT_EQ(plan.loop, r.loop);
    EXPECT_EQ(plan.loop_start, r.start);
    EXPECT_EQ(plan.loop_end, r.end);
    EXPECT_EQ(got, r.produced);
    EXPECT_EQ(out[0], 0);  // the resampler starts from an empty frame
    std::vector<int> idx = source_indices(out, got);
    EXPECT_EQ(idx.front(), 0);
    EXPECT_EQ(jumps(idx), r.jumps);
  }
}

TEST(CustomMusicDecode, ResamplesToTheOutputRateAtTheFilesPitch) {
  TempDir dir;
  struct Row {
    int file_rate, kind, out_rate, used_rate;
  } rows[] = {
      {44100, 3, 48000, 48000},  {96000, 3, 48000, 48000}, {44100, 4, 48000, 48000},
      {96000, 3, 44100, 44100},  {22050, 5, 4000, 48000},  // out of range: 48 kHz
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.file_rate) + " -> " + std::to_string(r.out_rate));
    const std::string path = dir.file("t" + std::to_string(r.file_rate) + "." + std::to_string(r.kind));
    const uint64_t frames = uint64_t(r.file_rate);  // one second
    bool ok = r.kind == 3   ? write_wav(path, r.file_rate, 2, frames, sine(1000, r.file_rate))
              : r.kind == 4 ? write_ogg(path, r.file_rate, 2, frames, sine(1000, r.file_rate))
                            : write_flac(path, r.file_rate, 2, frames, sine(1000, r.file_rate));
    ASSERT_TRUE(ok);
    CustomMusicLoopGain b{};
    b.gain_given = 1;
    b.gain_db = -6.0f;
    std::vector<int16_t> out(2 * 100000);
    CmStreamPlan plan{};
    size_t got = CmDecodeForTest(r.kind, path.c_str(), b, 0, r.out_rate, out.data(), 100000, &plan);
    EXPECT_NEAR(plan.gain, 0.501187, 1e-5);
    // One second of file is one second at the rate used.
    EXPECT_NEAR(double(got), double(r.used_rate), 3.0);
    EXPECT_NEAR(tone_hz(out.data(), got, 2, 0, r.used_rate), 1000.0, 3.0);
    int peak = 0;
    for (size_t i = 0; i < got; ++i) peak = std::max(peak, std::abs(int(out[2 * i])));
    EXPECT_NEAR(peak, 0.5 * 0.501187 * 32767, 400);
  }
}

// A bare machine with the sound driver's bytes in APU RAM, a Default pack in
// a temporary folder, and the soundtracks started.
struct CmPlayer : ::testing::Test {
  TempDir dir;
  std::string old_cwd;
  Snes* snes = nullptr;

  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    setenv("APPIMAGE", dir.file("bin/Brightwick").c_str(), 1);
    mkdir("soundtracks", 0755);
    ZephCustomMusicResetForTest();
    std::memset(g_ram, 0, kWramSize);
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    uint8_t* ram = snes->apu->audioRam;
    const uint8_t sig[] = {0xE8, 0x80, 0xDE, 0x6C, 0x04, 0xE4, 0x5C, 0x2F, 0x02, 0xE4, 0x5B, 0xCF};
    std::memcpy(ram + 0x09DD, sig, sizeof sig);
    ram[0x005B] = 255;  // music volume
    ram[0x0085] = 1;
    for (int v = 0; v < 8; ++v) {
      ram[0x006C + v] = v == 3 ? 0x80 : 0;  // voice 3 plays an effect
      dsp_write(snes->apu->dsp, uint8_t(v * 0x10), 0x40);
      dsp_write(snes->apu->dsp, uint8_t(v * 0x10 + 1), 0x41);
    }
    g_ram[0x0E4B] = 1;
  }
  void TearDown() override {
    ZephCustomMusicResetForTest();
    snes_free(snes);
    unsetenv("APPIMAGE");
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
  }
  uint8_t* aram() { return snes->apu->audioRam; }
  bool silenced() { return aram()[0x09E6] == 0xE8 && aram()[0x09E7] == 0x00; }
  bool restored() { return aram()[0x09E6] == 0xE4 && aram()[0x09E7] == 0x5B; }
  void play(int song) {
    g_ram[0x0E4D] = uint8_t(song);
    ZephCustomMusicSyncFrame();
  }
  // Mixes `frames` frames at 48 kHz, waiting for the decoder as a device
  // would (silence while it has nothing yet).
  std::vector<int16_t> mix(size_t frames) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(2 * 512);
    for (int spins = 0; out.size() < 2 * frames && spins < 20000; ++spins) {
      std::fill(block.begin(), block.end(), 0);
      if (ZephCustomMusicMix(block.data(), 512, 2, 48000)) out.insert(out.end(), block.begin(), block.end());
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }
};

TEST_F(CmPlayer, SilencesTheDriverAndPostsOnePlayPerSong) {
  ASSERT_TRUE(write_wav("soundtracks/05.wav", 44100, 2, 44100, sine(500, 44100)));
  ASSERT_TRUE(write_wav("soundtracks/06.wav", 44100, 2, 44100, sine(700, 44100)));
  ZephCustomMusicInit();
  ASSERT_EQ(ZephCustomMusicGetPackTrackCount(0), 2);
  const uint32_t base = CmRequestCountForTest();

  play(4);  // no file for song 4: the game's music
  EXPECT_TRUE(restored());
  EXPECT_EQ(CmRequestCountForTest(), base);

  for (int i = 0; i < 10; ++i) play(5);
  EXPECT_EQ(CmRequestCountForTest(), base + 1);
  EXPECT_TRUE(silenced());
  for (int v = 0; v < 8; ++v) {
    EXPECT_EQ(snes->apu->dsp->regs[v * 0x10], v == 3 ? 0x40 : 0) << v;
    EXPECT_EQ(snes->apu->dsp->regs[v * 0x10 + 1], v == 3 ? 0x41 : 0) << v;
  }
  uint8_t song = 0;
  int32_t format = 0;
  EXPECT_TRUE(ZephCustomMusicIsCurrentlyPlayingCustom(&song, &format));
  EXPECT_EQ(song, 5);
  EXPECT_EQ(format, 3);

  play(6);
  EXPECT_EQ(CmRequestCountForTest(), base + 2);
  ZephCustomMusicNotifyJukeboxPlay();  // the same song again from the jukebox
  play(6);
  play(6);
  EXPECT_EQ(CmRequestCountForTest(), base + 3);

  // The game's music fading out (volume 0, $85 clear): a stop, the driver
  // back as it was.
  aram()[0x005B] = 0;
  aram()[0x0085] = 0;
  play(6);
  EXPECT_EQ(CmRequestCountForTest(), base + 4);
  EXPECT_TRUE(restored());
  EXPECT_FALSE(ZephCustomMusicIsCurrentlyPlayingCustom(&song, &format));
  aram()[0x005B] = 200;
  play(6);  // back: a new play
  EXPECT_EQ(CmRequestCountForTest(), base + 5);

  // The exporters' bypass: stop, driver restored, nothing replaced.
  ZephCustomMusicSetExportBypass(1);
  EXPECT_EQ(CmRequestCountForTest(), base + 6);
  play(6);
  EXPECT_TRUE(restored());
  ZephCustomMusicSetExportBypass(0);
  play(6);
  EXPECT_TRUE(silenced());

  // Song ids from $80 on and the "Original" pack never replace anything; the
  // driver flag off leaves the bytes alone.
  play(0x85);
  EXPECT_TRUE(restored());
  play(6);
  ZephCustomMusicSetPackIndex(1);
  play(6);
  EXPECT_TRUE(restored());
  ZephCustomMusicSetPackIndex(0);
  play(6);
  g_ram[0x0E4B] = 0;
  play(6);
  EXPECT_TRUE(silenced());
}

TEST_F(CmPlayer, MixCarriesTheFilesToneAtTheDriversVolume) {
  ASSERT_TRUE(write_flac("soundtracks/07 - x.flac", 44100, 2, 2 * 44100, sine(441, 44100, 0.25)));
  ZephCustomMusicInit();
  ZephCustomMusicSetVolumePercent(100);
  aram()[0x005B] = 255;
  play(7);
  std::vector<int16_t> out = mix(48000);
  ASSERT_GE(out.size(), 2u * 48000);
  // Past the 5 ms ramp the level is the file's (gain 1.0).
  EXPECT_NEAR(tone_hz(out.data() + 2 * 2000, 40000, 2, 0, 48000), 441.0, 1.5);
  int peak = 0;
  for (size_t i = 2000; i < 48000; ++i) peak = std::max(peak, std::abs(int(out[2 * i])));
  EXPECT_NEAR(peak, 0.25 * 32767, 150);
  // Half the driver's volume and 50%: a quarter of the level.
  ZephCustomMusicSetVolumePercent(50);
  aram()[0x005B] = 128;
  play(7);
  out = mix(12000);
  peak = 0;
  for (size_t i = 6000; i < 12000; ++i) peak = std::max(peak, std::abs(int(out[2 * i])));
  EXPECT_NEAR(peak, 0.25 * 32767 * 0.5 * 128.0 / 255.0, 80);
}

TEST_F(CmPlayer, CorruptFileWarnsOnceAndTheGameMusicReturns) {
  ASSERT_TRUE(write_text("soundtracks/09.ogg", std::string(4000, 'x')));
  ZephCustomMusicInit();
  ASSERT_EQ(ZephCustomMusicGetTrackFormat(9), 4);
  testing::internal::CaptureStderr();
  play(9);
  EXPECT_TRUE(silenced());
  // The decoder reports; the next frame marks the slot and restores the
  // driver.
  bool back = eventually([&] {
    play(9);
    return ZephCustomMusicGetTrackFormat(9) == 0;
  });
  for (int i = 0; i < 5; ++i) play(9);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(back);
  EXPECT_TRUE(restored());
  const std::string warning =
      "[CustomMusic] Warning: Failed to open/decode 'soundtracks/09.ogg' \u2014 falling back to native SPC700.\n";
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
  // A rescan forgets the mark.
  ZephCustomMusicRescan();
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(9), 4);
}

TEST_F(CmPlayer, SoftLimiterTable) {
  struct Row {
    int in, out;
  } rows[] = {{0, 0},           {28000, 28000},   {28001, 28000},   {30000, 28000 + 2000 * 4767 / 6767},
              {-30000, -29408}, {100000, 32470},  {1000000, 32743}, {-2000000, -32755},
              {-28000, -28000}, {INT_MAX, 32766}, {INT_MIN + 1, -32766}};
  for (const Row& r : rows) EXPECT_EQ(ZephSoftLimit(r.in), r.out) << r.in;
}

// Main thread syncing and changing songs, an audio thread mixing, the
// decoder thread decoding.
TEST_F(CmPlayer, ThreeThreads) {
  for (int s = 10; s < 14; ++s)
    ASSERT_TRUE(write_wav("soundtracks/" + std::to_string(s) + ".wav", 32000, 1, 8000, sine(300 + 50 * s, 32000)));
  ZephCustomMusicInit();
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread audio([&] {
    std::vector<int16_t> block(2 * 256);
    while (!stop.load()) {
      std::fill(block.begin(), block.end(), 0);
      mixed += ZephCustomMusicMix(block.data(), 256, 2, 44100);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int f = 0; f < 400; ++f) {
    play(10 + (f / 25) % 4);
    if (f % 50 == 49) ZephCustomMusicSetVolumePercent(f % 150);
    if (f == 200) ZephCustomMusicRescan();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  eventually([&] { return mixed.load() > 10; });
  stop = true;
  audio.join();
  ZephCustomMusicShutdown();
  EXPECT_GT(mixed.load(), 10);
}

}  // namespace
