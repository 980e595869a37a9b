// The launcher's SPC player over SPC files that python builds from the
// published layout (a looped square wave on voice 0 at pitch $0400, that is
// 32,040 / 4 / 16 = 500.625 Hz): what it refuses, the states, fades and
// volume, the callback with a table of block sizes, playback pulled by SDL's
// dummy and disk drivers, and controls racing the device (also under
// ThreadSanitizer).
#include "game/spc_jukebox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_ng_capi_exports.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "tests/game/audio_fixtures.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

constexpr double kTone = 32040.0 / 4 / 16;

// argv: path, size, header text
const char kMakeSpc[] =
    "import sys\n"
    "path,size,head=sys.argv[1],int(sys.argv[2]),sys.argv[3].encode()\n"
    "f=bytearray(max(size,0x10200))\n"
    "f[0:len(head)]=head\n"
    "f[0x21:0x23]=b'\\x1a\\x1a';f[0x23]=26;f[0x24]=30\n"
    "f[0x25:0x27]=(0x0200).to_bytes(2,'little')\n"
    "f[0x27]=0x11;f[0x28]=0x22;f[0x29]=0x33;f[0x2A]=0x02;f[0x2B]=0xEF\n"
    "ram=bytearray(65536)\n"
    "ram[0x200:0x202]=b'\\x2f\\xfe'\n"                       // BRA $
    "ram[0x300:0x304]=b'\\x04\\x03\\x04\\x03'\n"             // directory
    "ram[0x304:0x30D]=bytes([0xB3]+[0x77]*4+[0x88]*4)\n"   // BRR: loop, end
    "ram[0xF1]=0x00;ram[0xF2]=0x4C;ram[0xF4:0xF8]=b'\\x01\\x02\\x03\\x04';ram[0xFA]=0x10\n"
    "f[0x100:0x10100]=ram\n"
    "d=bytearray(128)\n"
    "for r,v in [(0x6C,0x20),(0x0C,0x7F),(0x1C,0x7F),(0x5D,3),(0,0x7F),(1,0x7F),(2,0),(3,4),(4,0),"
    "(5,0),(7,0x7F),(0x4C,1),(0x7C,0x80)]:\n"
    "  d[r]=v\n"
    "f[0x10100:0x10180]=d\n"
    "open(path,'wb').write(bytes(f[:size]))\n";

std::string make_spc(const TempDir& dir, const std::string& name, size_t size = 66048,
                     const std::string& header = "SNES-SPC700 Sound File Data v0.30") {
  std::string path = dir.file(name);
  ChildResult r = run_child({"python3", "-c", kMakeSpc, path, std::to_string(size), header});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

// Calls the stream callback as the device would and returns what it put.
std::vector<int16_t> pull(int bytes) {
  SDL_AudioStream* s = SDL_NewAudioStream(AUDIO_S16SYS, 2, kSpcJukeboxRate, AUDIO_S16SYS, 2, kSpcJukeboxRate);
  SpcAudioStreamCallback(nullptr, s, bytes, bytes);
  std::vector<int16_t> out(size_t(SDL_AudioStreamAvailable(s)) / 2);
  if (!out.empty()) SDL_AudioStreamGet(s, out.data(), int(out.size() * 2));
  SDL_FreeAudioStream(s);
  return out;
}

int peak(const std::vector<int16_t>& v, size_t from = 0) {
  int p = 0;
  for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::abs(int(v[i])));
  return p;
}

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

struct Jukebox : ::testing::Test {
  TempDir dir;
  void TearDown() override {
    JbShutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // Plays and holds the device, so that the test is the only consumer.
  void play_held(const std::string& path) {
    ASSERT_EQ(JbPlay(path.c_str()), 1);
    JbHoldDeviceForTest(true);
  }
};

TEST_F(Jukebox, LoadsRegistersRamIoAndDspFromTheFile) {
  const std::string spc = make_spc(dir, "a.spc");
  std::vector<uint8_t> bytes = read_file(spc);
  ASSERT_EQ(bytes.size(), 66048u);
  Apu* apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu_reset(apu);
  ASSERT_TRUE(ZephLoadSpcImage(apu, bytes.data(), bytes.size()));
  EXPECT_EQ(apu->spc->pc, 0x0200);
  EXPECT_EQ(apu->spc->a, 0x11);
  EXPECT_EQ(apu->spc->x, 0x22);
  EXPECT_EQ(apu->spc->y, 0x33);
  EXPECT_EQ(apu->spc->sp, 0xEF);
  EXPECT_EQ(spc_getPsw(apu->spc), 0x02);
  EXPECT_EQ(apu->audioRam[0x0304], 0xB3);
  EXPECT_FALSE(apu->bootRomMapped);
  EXPECT_EQ(apu->dspAddress, 0x4C);
  EXPECT_EQ(apu->portsIn[0], 1);
  EXPECT_EQ(apu->portsIn[3], 4);
  EXPECT_EQ(apu->timers[0].target, 0x10);
  EXPECT_FALSE(apu->timers[0].enabled);
  EXPECT_EQ(apu->dsp->regs[0x03], 4);
  EXPECT_EQ(apu->dsp->regs[0x7C], 0x80);  // stored, not cleared by a write
  // A bad size or header changes nothing.
  apu->audioRam[0x0304] = 0x55;
  bytes[20] = 'x';
  EXPECT_FALSE(ZephLoadSpcImage(apu, bytes.data(), bytes.size()));
  EXPECT_EQ(apu->audioRam[0x0304], 0x55);
  apu_free(apu);
}

TEST_F(Jukebox, RefusesWrongSizesAndHeaders) {
  in_fresh_process([&] {
    EXPECT_EQ(JbPlay(nullptr), 0);
    EXPECT_EQ(JbPlay(""), 0);
    EXPECT_EQ(JbPlay(dir.file("missing.spc").c_str()), 0);
    EXPECT_EQ(JbPlay(make_spc(dir, "short.spc", 65919).c_str()), 0);
    EXPECT_EQ(JbPlay(make_spc(dir, "long.spc", 131073).c_str()), 0);
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped);
    EXPECT_EQ(JbPlay(make_spc(dir, "max.spc", 131072).c_str()), 1);
    EXPECT_EQ(JbGetState(), kSpcJukeboxPlaying);
    EXPECT_EQ(JbPlay(make_spc(dir, "min.spc", 65920).c_str()), 1);
    // A header that differs after byte 16 stops playback.
    EXPECT_EQ(JbPlay(make_spc(dir, "bad.spc", 66048, "SNES-SPC700 SounX File Data v0.30").c_str()), 0);
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped);
  });
}

// A folder or a FIFO named like an SPC file is no file to play: it is
// refused at once, and the player reads why.
TEST_F(Jukebox, RefusesWhatIsNotARegularFile) {
  const std::string folder = dir.file("folder.spc"), fifo = dir.file("fifo.spc");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo}) {
    EXPECT_EQ(JbPlay(path.c_str()), 0) << path;
    EXPECT_STREQ(vantra_launcher_spc_play_error(), "the file cannot be read: not a regular file") << path;
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped) << path;
  }
}

TEST_F(Jukebox, CallbackBlockSizesTable) {
  in_fresh_process([&] {
    play_held(make_spc(dir, "a.spc"));
    JbSetVolume(1.0f);
    struct Row {
      int bytes;
      size_t frames;
    } rows[] = {{0, 0}, {-4, 0}, {3, 0}, {4, 1}, {7, 1}, {2052, 513}, {16384, 4096}, {131072, 32768}};
    std::vector<int16_t> all;
    for (const Row& r : rows) {
      std::vector<int16_t> got = pull(r.bytes);
      EXPECT_EQ(got.size(), 2 * r.frames) << r.bytes;
      all.insert(all.end(), got.begin(), got.end());
    }
    // One continuous tone across the blocks.
    EXPECT_NEAR(audio_fixtures::tone_hz(all.data(), all.size() / 2, 2, 0, 32040), kTone, 0.5);
    EXPECT_NEAR(audio_fixtures::tone_hz(all.data(), all.size() / 2, 2, 1, 32040), kTone, 0.5);
    // Paused: silence, and the APU does not run.
    JbSetPaused(1);
    EXPECT_EQ(JbGetState(), kSpcJukeboxPaused);
    EXPECT_EQ(peak(pull(4000)), 0);
    JbSetPaused(0);
    EXPECT_GT(peak(pull(4000)), 1000);
    JbSetPaused(0);  // playing stays playing
    EXPECT_EQ(JbGetState(), kSpcJukeboxPlaying);
    JbStop();
    EXPECT_EQ(peak(pull(4000)), 0);
    JbSetPaused(1);  // stopped stays stopped
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped);
  });
}

TEST_F(Jukebox, VolumeTable) {
  in_fresh_process([&] {
    play_held(make_spc(dir, "a.spc"));
    JbSetVolume(1.0f);
    pull(8000);  // past the envelope's start
    const int full = peak(pull(8000));
    ASSERT_GT(full, 1000);
    struct Row {
      float volume;
      double scale;
    } rows[] = {{2.0f, 1.0}, {0.5f, 0.5}, {-1.0f, 0.0}, {std::nanf(""), 0.0}, {0.85f, 0.85}};
    for (const Row& r : rows) {
      JbSetVolume(r.volume);
      EXPECT_NEAR(peak(pull(8000)), full * r.scale, 2) << r.volume;
    }
  });
}

TEST_F(Jukebox, FadeLengthsAndEnds) {
  in_fresh_process([&] {
    play_held(make_spc(dir, "a.spc"));
    uint32_t pos, len;
    JbBeginFadeout(0);
    JbFadeCountersForTest(&pos, &len);
    EXPECT_EQ(len, 16020u);
    EXPECT_EQ(JbIsFading(), 1);
    JbBeginFadeout(1);  // already fading: unchanged
    JbFadeCountersForTest(&pos, &len);
    EXPECT_EQ(len, 16020u);

    ASSERT_EQ(JbPlay(dir.file("a.spc").c_str()), 1);
    JbSetVolume(1.0f);
    pull(8000);
    JbBeginFadeout(1);
    JbFadeCountersForTest(&pos, &len);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(JbGetState(), kSpcJukeboxFading);
    // A fade ending inside a block: the rest of the block is silent.
    std::vector<int16_t> b = pull(100 * 4);
    ASSERT_EQ(b.size(), 200u);
    EXPECT_EQ(peak(std::vector<int16_t>(b.begin() + 64, b.end())), 0);
    EXPECT_GT(peak(std::vector<int16_t>(b.begin(), b.begin() + 8)), 0);
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped);
    EXPECT_EQ(JbIsFading(), 0);

    // A fade asked for while paused stops at once.
    ASSERT_EQ(JbPlay(dir.file("a.spc").c_str()), 1);
    JbSetPaused(1);
    JbBeginFadeout(300);
    EXPECT_EQ(JbGetState(), kSpcJukeboxStopped);
  });
}

TEST_F(Jukebox, DummyDriverPullsTheStreamAndTheLauncherHasTheTable) {
  in_fresh_process([&] {
    ZephRegisterLauncherSpcJukebox();
    const VantraLauncherCSpcPlayer* p = vantra_launcher_get_spc_player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->play, &JbPlay);
    EXPECT_EQ(p->shutdown, &JbShutdown);
    ASSERT_EQ(p->play(make_spc(dir, "a.spc").c_str()), 1);
    p->begin_fadeout(20);
    // The device's own callbacks run the fade to its end.
    EXPECT_TRUE(eventually([&] { return p->get_state() == kSpcJukeboxStopped; }));
    // A second play reuses the stream.
    ASSERT_EQ(p->play(dir.file("a.spc").c_str()), 1);
    p->shutdown();
    EXPECT_EQ(p->get_state(), kSpcJukeboxStopped);
    // And a play after shutdown builds everything again.
    ASSERT_EQ(p->play(dir.file("a.spc").c_str()), 1);
  });
}

// SDL's disk driver writes what the device got: the tone.
TEST_F(Jukebox, DiskDriverGetsTheTone) {
  in_fresh_process([&] {
    const std::string out = dir.file("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(JbPlay(make_spc(dir, "a.spc").c_str()), 1);
    JbSetVolume(1.0f);
    ASSERT_TRUE(eventually([&] { return read_file(out).size() > 32040 * 4; }));
    JbShutdown();
    std::vector<uint8_t> raw = read_file(out);
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    EXPECT_NEAR(audio_fixtures::tone_hz(s.data(), s.size() / 2, 2, 0, 32040), kTone, 0.5);
    EXPECT_GT(peak(s), 1000);
  });
}

// Controls from one thread while the device pulls on its own.
TEST_F(Jukebox, ControlsRaceTheDevice) {
  in_fresh_process([&] {
    const std::string spc = make_spc(dir, "a.spc");
    std::atomic<bool> stop{false};
    std::thread ui([&] {
      for (int i = 0; !stop.load(); ++i) {
        switch (i % 6) {
          case 0: JbPlay(spc.c_str()); break;
          case 1: JbSetVolume(float(i % 7) / 5.0f); break;
          case 2: JbSetPaused(i & 8); break;
          case 3: JbBeginFadeout(i % 3); break;
          case 4: JbGetState(); JbIsFading(); break;
          case 5: if (i % 60 == 5) JbStop(); break;
        }
      }
    });
    for (int i = 0; i < 200; ++i) pull(256 + 4 * (i % 100));
    stop = true;
    ui.join();
    JbShutdown();
    SUCCEED();
  });
}

}  // namespace
