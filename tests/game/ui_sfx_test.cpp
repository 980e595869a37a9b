// The slide menu's click sounds: rendered once from our image's sound driver
// into WAV files python reads back, loaded again without emulation, and the
// loader and mixer tables.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "game/custom_music_internal.h"
#include "game/ui_sfx_internal.h"
#include "game/zeph_wav.h"
#include "machine/apu.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/rtl_audio.h"
#include "tests/game/game_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct WavInfo {
  int channels = 0, width = 0, rate = 0, frames = 0, peak = 0;
};

// python's wave module on the file: channels, sample width, rate, frames and
// the largest magnitude.
WavInfo python_wave(const std::string& path) {
  auto r = ardenfall_test::run_child(
      {"python3", "-c",
       "import sys, wave, array\n"
       "w = wave.open(sys.argv[1])\n"
       "a = array.array('h', w.readframes(w.getnframes()))\n"
       "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), max([abs(x) for x in a] or [0]))",
       path});
  WavInfo w;
  if (r.exit_code != 0 ||
      std::sscanf(r.out.c_str(), "%d %d %d %d %d", &w.channels, &w.width, &w.rate, &w.frames, &w.peak) != 5)
    ADD_FAILURE() << "python could not read " << path << ": " << r.err;
  return w;
}

std::string clip_file(int i) { return "saves/sfx/sfx_0" + std::to_string(i) + ".wav"; }

struct UiSfxRender : GameImage {
  ardenfall_test::TempDir dir;
  char cwd[1024] = {};

  void SetUp() override {
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RtlSetSaveRoot(nullptr);
    ZephUiSfxResetForTest();
    GameImage::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 30; ++i) m.frame(0);
  }
  void TearDown() override {
    ZephUiSfxResetForTest();
    ASSERT_EQ(chdir(cwd), 0);
  }
  Bytes machine() {
    Bytes b(g_ram, g_ram + kWramSize);
    b.insert(b.end(), m.snes->apu->audioRam, m.snes->apu->audioRam + 0x10000);
    return b;
  }
};

TEST_F(UiSfxRender, FirstRunWritesTheClipsTheSecondRunsNoEmulation) {
  const Bytes before = machine();
  const int32_t counter = snes_frame_counter;
  ZephInitUiSfx();
  EXPECT_EQ(machine(), before) << "the render leaves the machine as it was";
  EXPECT_EQ(snes_frame_counter, counter);
  EXPECT_FALSE(RtlAudioCaptureActive());
  for (int i = 0; i < 3; ++i) {
    const WavInfo w = python_wave(clip_file(i));
    EXPECT_EQ(w.channels, 2) << i;
    EXPECT_EQ(w.width, 2) << i;
    EXPECT_EQ(w.rate, 32040) << i;
    // The silence rule ends the capture: the 100 ms beep and 5,340 silent
    // frames fit in 90 frames of about 534.
    EXPECT_GE(w.frames, 5340) << i;
    EXPECT_LT(w.frames, 90 * 540) << i;
    EXPECT_GT(w.peak, 1000) << "the driver's beep is in clip " << i;
    const UiSfxClip* c = ZephUiSfxClipForTest(i);
    ASSERT_TRUE(c && c->data) << i;
    EXPECT_EQ(int(c->frames), w.frames);
    EXPECT_EQ(c->channels, 2u);
  }

  // Present files: loading alone, the APU does not move.
  ZephUiSfxResetForTest();
  const uint64_t cycles = m.snes->apu->apuTime;
  const int32_t counter2 = snes_frame_counter;
  ZephInitUiSfx();
  EXPECT_EQ(m.snes->apu->apuTime, cycles);
  EXPECT_EQ(snes_frame_counter, counter2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ZephUiSfxClipForTest(i)->data) << i;

  // A header alone counts as absent and is rendered again.
  ZephUiSfxResetForTest();
  uint8_t header[44];
  ZephWavHeader(header, 0);
  ASSERT_TRUE(ardenfall_test::write_file(clip_file(1), header, sizeof header));
  ZephInitUiSfx();
  EXPECT_GE(python_wave(clip_file(1)).frames, 5340);
}

// A WAV image of `frames` frames of `channels` with an optional odd chunk
// before "data".
Bytes wav_image(int channels, int frames, bool odd_chunk, uint16_t format = 1, uint16_t bits = 16) {
  Bytes b;
  auto put = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> 8 * i));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  put("RIFF");
  u32(0);
  put("WAVE");
  put("fmt ");
  u32(16);
  u16(format);
  u16(uint16_t(channels));
  u32(22050);
  u32(22050 * 2 * channels);
  u16(uint16_t(2 * channels));
  u16(bits);
  if (odd_chunk) {
    put("LIST");
    u32(3);
    b.insert(b.end(), {'a', 'b', 'c', 0});
  }
  put("data");
  u32(uint32_t(frames * channels * 2));
  for (int i = 0; i < frames * channels; ++i) u16(uint16_t(int16_t(100 * (i + 1))));
  return b;
}

TEST(UiSfxWav, LoaderTable) {
  struct Case {
    const char* name;
    Bytes image;
    bool ok;
    uint32_t frames, channels;
  } cases[] = {
      {"stereo", wav_image(2, 5, false), true, 5, 2},
      {"mono", wav_image(1, 7, false), true, 7, 1},
      {"odd chunk padded", wav_image(2, 3, true), true, 3, 2},
      {"8-bit", wav_image(2, 3, false, 1, 8), false, 0, 0},
      {"float format", wav_image(2, 3, false, 3), false, 0, 0},
      {"three channels", wav_image(3, 3, false), false, 0, 0},
      {"no frames", wav_image(2, 0, false), false, 0, 0},
  };
  for (const Case& c : cases) {
    UiSfxClip clip{};
    EXPECT_EQ(ZephParseUiSfxWav(c.image.data(), c.image.size(), &clip), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(clip.data, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(clip.frames, c.frames) << c.name;
    EXPECT_EQ(clip.channels, c.channels) << c.name;
    EXPECT_EQ(clip.rate, 22050u) << c.name;
    EXPECT_EQ(clip.data[0], 100) << c.name;
    EXPECT_EQ(clip.data[c.frames * c.channels - 1], int16_t(100 * c.frames * c.channels)) << c.name;
    std::free(clip.data);
  }
  // A data chunk running past the file is not taken.
  Bytes cut = wav_image(2, 8, false);
  cut.resize(cut.size() - 2);
  UiSfxClip clip{};
  EXPECT_FALSE(ZephParseUiSfxWav(cut.data(), cut.size(), &clip));
}

// The mixer over clips written to the save folder.
struct UiSfxMix : ::testing::Test {
  ardenfall_test::TempDir dir;
  char cwd[1024] = {};
  void SetUp() override {
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RtlSetSaveRoot(nullptr);
    ZephUiSfxResetForTest();
  }
  void TearDown() override {
    ZephUiSfxResetForTest();
    ASSERT_EQ(chdir(cwd), 0);
  }
  // Clips 0-2 from sample lists (mono when `mono`), at the output rate.
  void load(const std::vector<std::vector<int16_t>>& clips, bool mono, uint32_t rate = 48000) {
    mkdir("saves", 0777);
    mkdir("saves/sfx", 0777);
    for (size_t i = 0; i < clips.size(); ++i) {
      Bytes b = wav_image(mono ? 1 : 2, int(clips[i].size()) / (mono ? 1 : 2), false);
      b[24] = uint8_t(rate);
      b[25] = uint8_t(rate >> 8);
      b[26] = uint8_t(rate >> 16);
      std::memcpy(b.data() + 44, clips[i].data(), clips[i].size() * 2);
      ASSERT_TRUE(ardenfall_test::write_file(clip_file(int(i)), b.data(), b.size()));
    }
    ZephInitUiSfx();  // no machine: nothing renders, the files load
  }
};

TEST_F(UiSfxMix, MonoAndStereoClipsIntoOneTwoAndFourChannels) {
  struct Case {
    bool mono;
    int channels;
    std::vector<int16_t> expect;  // one frame
  } cases[] = {
      {true, 1, {10 + 850}},
      {true, 2, {10 + 850, 20 + 850}},
      {true, 4, {10 + 850, 20 + 850, 30, 40}},
      {false, 1, {10 + 850}},
      {false, 2, {10 + 850, 20 + 1700}},
      {false, 4, {10 + 850, 20 + 1700, 30, 40}},
  };
  for (const Case& c : cases) {
    ZephUiSfxResetForTest();
    load({c.mono ? std::vector<int16_t>{1000, 1000} : std::vector<int16_t>{1000, 2000, 1000, 2000}}, c.mono);
    ZephPlayUiSfx(0);
    std::vector<int16_t> out = {10, 20, 30, 40};
    ZephMixUiAudio(out.data(), 1, c.channels, 48000);
    out.resize(c.channels);
    EXPECT_EQ(out, c.expect) << (c.mono ? "mono" : "stereo") << " into " << c.channels;
  }
}

TEST_F(UiSfxMix, VoiceStealingLimiterAndBusyLock) {
  load({std::vector<int16_t>(200, 32000), std::vector<int16_t>(200, 32000), std::vector<int16_t>(8, 0)}, false);
  // Four voices started at different times; a fifth takes the oldest.
  std::vector<int16_t> out(8);
  for (int v = 0; v < 4; ++v) {
    ZephPlayUiSfx(v & 1);
    ZephMixUiAudio(out.data(), 2, 2, 48000);
  }
  UiSfxVoice voices[4];
  ZephUiSfxVoicesForTest(voices);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(voices[v].position, double(8 - 2 * v)) << v;
  ZephPlayUiSfx(2);
  ZephUiSfxVoicesForTest(voices);
  EXPECT_EQ(voices[0].clip, 2);
  EXPECT_EQ(voices[0].position, 0.0);
  // Loud voices pass the soft limiter and never wrap.
  out.assign(4, 30000);
  ZephMixUiAudio(out.data(), 2, 2, 48000);
  for (int16_t s : out) {
    EXPECT_GT(s, 20000);
    EXPECT_EQ(s, int16_t(ZephSoftLimit(30000 + 3 * int(32000 * 0.85)))) << "three loud voices over 30,000";
  }
  // Equal positions: voice 0 is taken.
  ZephUiSfxResetForTest();
  load({std::vector<int16_t>(200, 0), std::vector<int16_t>(200, 0)}, false);
  for (int v = 0; v < 4; ++v) ZephPlayUiSfx(0);
  ZephPlayUiSfx(1);
  ZephUiSfxVoicesForTest(voices);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(voices[v].clip, v == 0 ? 1 : 0) << v;
  // A busy lock: no sound starts and the block is left alone.
  ZephUiSfxResetForTest();
  load({std::vector<int16_t>(200, 1000)}, false);
  std::mutex* held = ZephUiSfxMutexForTest();
  ASSERT_TRUE(held);
  held->lock();
  std::vector<int16_t> block(4, 5);
  std::thread t([&] {
    ZephPlayUiSfx(0);
    ZephMixUiAudio(block.data(), 2, 2, 48000);
  });
  t.join();
  held->unlock();
  EXPECT_EQ(block, std::vector<int16_t>(4, 5));
  ZephUiSfxVoicesForTest(voices);
  for (const UiSfxVoice& v : voices) EXPECT_FALSE(v.active);
  // The lock free again: the sound starts.
  ZephPlayUiSfx(0);
  ZephUiSfxVoicesForTest(voices);
  EXPECT_TRUE(voices[0].active);
}

}  // namespace
