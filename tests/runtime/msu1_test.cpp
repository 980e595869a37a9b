// MSU-1: registers, the data file, tracks with and without the header,
// looping, mixing at the host's output rate, playback records, pack folders
// and the ROM-path base. Files are made here; every case runs in its own
// process, so the one-per-process MSU-1 starts fresh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/msu1.h"
#include "runtime/rtl_audio.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Frame f of our test tracks: left 10*f, right -7*f (wrapping in 16 bits).
int16_t left_of(int f) { return int16_t(10 * f); }
int16_t right_of(int f) { return int16_t(-7 * f); }

// The track's frames are those of our pattern from `first` on.
void write_track(const std::string& path, int frames, bool header, uint32_t loop, int first = 0) {
  std::vector<uint8_t> b;
  if (header) {
    b = {'M', 'S', 'U', '1', uint8_t(loop), uint8_t(loop >> 8), uint8_t(loop >> 16), uint8_t(loop >> 24)};
  }
  for (int f = first; f < first + frames; ++f) {
    for (int16_t v : {left_of(f), right_of(f)}) {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  ASSERT_TRUE(write_file(path, b.data(), b.size()));
}

struct Msu {
  TempDir dir;
  std::string base;
  explicit Msu(const char* value = nullptr) {
    base = dir.file("game");
    std::vector<uint8_t> data(300);
    for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 7 + 1);
    write_file(base + ".msu", data.data(), data.size());
    write_track(base + "-1.pcm", 1000, true, 200);
    write_track(base + "-2.pcm", 500, false, 0);
    setenv("ZOVOROROVU_MSU1", value ? value : base.c_str(), 1);
  }
  static void play(uint16_t track, uint8_t control) {
    msu1_write(0x2004, uint8_t(track));
    msu1_write(0x2005, uint8_t(track >> 8));
    msu1_write(0x2007, control);
  }
};

std::vector<int16_t> mix(int frames, int16_t fillValue = 0) {
  std::vector<int16_t> out(size_t(2 * frames), fillValue);
  msu1_mix(out.data(), frames);
  return out;
}

uint64_t consumed_of(const Msu1Playback& r) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v |= uint64_t(r.bytes[16 + k]) << (8 * k);
  return v;
}

double phase_of(const Msu1Playback& r) {
  double p;
  std::memcpy(&p, r.bytes + 24, 8);
  return p;
}

TEST(Msu1, DisabledWithoutTheVariable) {
  unsetenv("ZOVOROROVU_MSU1");
  EXPECT_EQ(msu1_init(), 0);
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0);
  Msu::play(1, 1);
  EXPECT_EQ(msu1_read(0x2000), 0);
}

TEST(Msu1, IdentityStatusAndDataFile) {
  Msu m;
  EXPECT_EQ(msu1_init(), 1);
  EXPECT_TRUE(msu1_enabled());
  const char* id = "S-MSU1";
  for (int k = 0; k < 6; ++k) EXPECT_EQ(msu1_read(uint16_t(0x2002 + k)), uint8_t(id[k]));
  EXPECT_EQ(msu1_read(0x2000), 1);  // revision, nothing playing
  // Seek to 290 and read past the end.
  msu1_write(0x2000, 290 & 0xFF);
  msu1_write(0x2001, 290 >> 8);
  msu1_write(0x2002, 0);
  msu1_write(0x2003, 0);
  for (int k = 290; k < 300; ++k) EXPECT_EQ(msu1_read(0x2001), uint8_t(k * 7 + 1)) << k;
  EXPECT_EQ(msu1_read(0x2001), 0);
  for (uint16_t r = 0x2000; r <= 0x2003; ++r) msu1_write(r, 0);  // back to 0
  EXPECT_EQ(msu1_read(0x2001), 1);
}

TEST(Msu1, MissingTrackSetsItsBitAndCannotPlay) {
  Msu m;
  msu1_init();
  Msu::play(3, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 1 | 8);
  Msu::play(1, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 1 | 16 | 32);
}

// At 44,100 Hz each output frame is one source frame; the header's loop
// point (frame 200) is where a repeating track goes on after its end.
TEST(Msu1, PlaysAndLoopsAtTheSourceRate) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  Msu::play(1, 0x03);
  std::vector<int16_t> out;
  for (int chunk : {900, 300, 777, 1024}) {
    std::vector<int16_t> part = mix(chunk);
    out.insert(out.end(), part.begin(), part.end());
  }
  int bad = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    int f = i < 1000 ? int(i) : 200 + int((i - 1000) % 800);
    if (out[2 * i] != left_of(f) || out[2 * i + 1] != right_of(f)) ++bad;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(msu1_read(0x2000), 1 | 16 | 32);
}

// Also when one block needs the 500-frame track more than twice over.
TEST(Msu1, TrackWithoutHeaderLoopsToItsStart) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  Msu::play(2, 0x03);
  std::vector<int16_t> out = mix(1200);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(out[size_t(2 * i)], left_of(i % 500)) << i;
  EXPECT_EQ(msu1_read(0x2000), 1 | 16 | 32);
}

// A loop point at the very end leaves nothing to repeat: the track stops
// instead of spinning.
TEST(Msu1, EmptyLoopSectionStops) {
  Msu m;
  write_track(m.base + "-4.pcm", 100, true, 100);
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  Msu::play(4, 0x03);
  std::vector<int16_t> out = mix(300);
  EXPECT_EQ(out[2 * 99], left_of(99));
  EXPECT_EQ(out[2 * 100], 0);
  EXPECT_EQ(msu1_read(0x2000), 1 | 32);
}

TEST(Msu1, WithoutRepeatStopsAtTheEnd) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  Msu::play(2, 0x01);
  std::vector<int16_t> out = mix(700);
  EXPECT_EQ(out[2 * 499], left_of(499));
  for (int i = 500; i < 700; ++i) ASSERT_EQ(out[size_t(2 * i)], 0) << i;
  EXPECT_EQ(msu1_read(0x2000), 1);  // stopped
  std::vector<int16_t> after = mix(10, 5);
  for (int16_t s : after) EXPECT_EQ(s, 5);  // nothing mixed any more
}

// Read calls this process has made (the kernel's count), or -1.
long read_calls() {
  const std::string io = read_text("/proc/self/io");
  const size_t at = io.find("syscr:");
  return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 6);
}

// A second of audio in the blocks the audio thread asks for: the samples,
// and the read calls it took.
std::vector<int16_t> play_second(uint16_t track, long* reads) {
  Msu::play(track, 0x03);
  std::vector<int16_t> out;
  const long before = read_calls();
  for (int done = 0; done < 44100; done += 441) {
    std::vector<int16_t> part = mix(441);
    out.insert(out.end(), part.begin(), part.end());
  }
  *reads = read_calls() - before;
  return out;
}

// A repeating track whose loop is short plays it from memory: the 12-byte
// track (the header and one frame) costs the read calls of a track that
// holds the whole second, and the samples go round the loop in order.
TEST(Msu1, AShortLoopCostsTheReadsOfALongTrack) {
  Msu m;
  write_track(m.base + "-5.pcm", 44100, true, 0);
  write_track(m.base + "-6.pcm", 1, true, 0, 77);
  write_track(m.base + "-7.pcm", 5, true, 2, 77);
  ASSERT_EQ(std::filesystem::file_size(m.base + "-6.pcm"), 12u);
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  long whole = -1;
  play_second(5, &whole);
  ASSERT_GT(whole, 0) << "the kernel does not count this process's reads (/proc/self/io)";
  const struct {
    uint16_t track;
    const char* what;
    int frames, loop;
  } cases[] = {{6, "one frame from its start", 1, 0}, {7, "three frames after two", 5, 2}};
  for (const auto& c : cases) {
    long reads = -1;
    const std::vector<int16_t> out = play_second(c.track, &reads);
    EXPECT_LE(reads, whole) << c.what << ": read calls for a second of audio; the whole track took " << whole;
    int bad = 0;
    for (int i = 0; i < 44100; ++i) {
      const int f = 77 + (i < c.frames ? i : c.loop + (i - c.frames) % (c.frames - c.loop));
      bad += out[size_t(2 * i)] != left_of(f) || out[size_t(2 * i + 1)] != right_of(f);
    }
    EXPECT_EQ(bad, 0) << c.what << ": frames off the loop's pattern";
    EXPECT_EQ(msu1_read(0x2000), 1 | 16 | 32) << c.what << ": still playing";
  }
}

// At 48,000 Hz: 44,100 / 48,000 source frames per output frame, linear
// interpolation between neighbours, the fraction carried to the next call.
TEST(Msu1, ResamplesToTheOutputRate) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(48000.0);
  Msu::play(1, 0x03);
  const double step = 44100.0 / 48000.0;
  std::vector<int16_t> a = mix(512);
  Msu1Playback r;
  msu1_capture_playback(&r);
  EXPECT_EQ(consumed_of(r), uint64_t(512 * step));
  std::vector<int16_t> b = mix(512);
  msu1_capture_playback(&r);
  EXPECT_EQ(consumed_of(r), 940u);  // 1024 output frames: 940.8 source frames
  EXPECT_NEAR(phase_of(r), 1024 * step - 940, 1e-9);
  a.insert(a.end(), b.begin(), b.end());
  int bad = 0;
  for (int i = 0; i < 1024; ++i) {
    double x = i * step;
    int k = int(x);
    double t = x - k;
    int l = int(left_of(k) + (left_of(k + 1) - left_of(k)) * t);
    int rr = int(right_of(k) + (right_of(k + 1) - right_of(k)) * t);
    // The second call starts from the carried fraction, which accumulates
    // the same value; allow one step for the rounding of x.
    if (std::abs(a[size_t(2 * i)] - l) > 1 || std::abs(a[size_t(2 * i + 1)] - rr) > 1) ++bad;
  }
  EXPECT_EQ(bad, 0);
}

TEST(Msu1, VolumeScalesAndZeroStillAdvances) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  Msu::play(1, 0x01);
  msu1_write(0x2006, 128);
  std::vector<int16_t> out = mix(100, 1000);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[size_t(2 * i)], 1000 + 128 * left_of(i) / 255) << i;
  msu1_write(0x2006, 0);
  std::vector<int16_t> silent = mix(100, 7);
  for (int16_t s : silent) EXPECT_EQ(s, 7);
  Msu1Playback r;
  msu1_capture_playback(&r);
  EXPECT_EQ(consumed_of(r), 200u);
  // Mixing clamps to 16 bits.
  msu1_write(0x2006, 255);
  std::vector<int16_t> loud = mix(10, 32767);
  EXPECT_EQ(loud[2 * 5], 32767);
}

TEST(Msu1, PlaybackRecordRoundTripsAndIsValidated) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(48000.0);
  Msu::play(1, 0x03);
  mix(3000);  // past the end once: consumed counts on
  Msu1Playback r;
  msu1_capture_playback(&r);
  EXPECT_TRUE(msu1_playback_state_valid(&r));
  EXPECT_EQ(r.bytes[4], 1);
  EXPECT_EQ(std::memcmp(r.bytes, "MSUP", 4), 0);
  std::vector<int16_t> expected = mix(400);
  mix(1234);
  ASSERT_TRUE(msu1_restore_playback(&r));
  EXPECT_EQ(mix(400), expected);

  Msu1Playback bad = r;
  bad.bytes[0] = 'X';
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.bytes[5] = 16;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.bytes[12] = 1;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.bytes[5] = 2;  // playing without a track
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  for (double p : {std::nan(""), 1.0, -0.5, double(INFINITY)}) {
    bad = r;
    std::memcpy(bad.bytes + 24, &p, 8);
    EXPECT_FALSE(msu1_playback_state_valid(&bad)) << p;
    EXPECT_FALSE(msu1_restore_playback(&bad)) << p;
  }
  // Seeking moves the track; without a track it fails.
  ASSERT_TRUE(msu1_seek_playback(10));
  RtlSetAudioOutputRate(44100.0);
  std::vector<int16_t> out = mix(4);
  EXPECT_EQ(out[0], left_of(10));
  Msu::play(3, 0);  // missing track
  msu1_capture_playback(&r);
  EXPECT_TRUE(msu1_playback_state_valid(&r));
  EXPECT_TRUE(msu1_restore_playback(&r));
  EXPECT_EQ(msu1_read(0x2000), 1 | 8);
}

TEST(Msu1, PackFolderPicksThePrefixWithMostTracks) {
  TempDir d;
  for (const char* n : {"a-1.pcm", "a-2.pcm", "b-1.pcm", "notes.txt", "x.pcm", "-3.pcm", "c-x.pcm"})
    write_track(d.file(n), 10, false, 0);
  setenv("ZOVOROROVU_MSU1", (d.path() + "/").c_str(), 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(msu1_init(), 1);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("[MSU-1] pack base auto-detected: " + d.path() + "/a (2 tracks)"), std::string::npos) << said;
  Msu::play(2, 1);
  EXPECT_EQ(msu1_read(0x2000), 1 | 16);
}

TEST(Msu1, BaseFromTheRomPath) {
  TempDir d;
  std::string folder = d.file("y.z");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const uint8_t data[] = {0x42, 0x43};
  write_file(folder + "/game.msu", data, 2);
  setenv("ZOVOROROVU_MSU1", "Auto", 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(msu1_init(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("(awaiting ROM path)"), std::string::npos);
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0);  // no base yet
  msu1_set_rom_path("");
  EXPECT_FALSE(msu1_enabled());
  msu1_set_rom_path((folder + "/game.sfc").c_str());
  EXPECT_TRUE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2001), 0x42);
  msu1_set_rom_path("/elsewhere/other.sfc");  // the first path stays
  EXPECT_EQ(msu1_read(0x2001), 0x43);
}

TEST(Msu1, RomPathWithoutExtensionIsUsedWhole) {
  TempDir d;
  std::string folder = d.file("y.z");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const uint8_t data[] = {0x55};
  write_file(folder + "/game.msu", data, 1);
  setenv("ZOVOROROVU_MSU1", "on", 1);
  msu1_init();
  msu1_set_rom_path((folder + "/game").c_str());
  EXPECT_EQ(msu1_read(0x2001), 0x55);
}

TEST(Msu1, ResolverMapsTracks) {
  Msu m;
  msu1_init();
  RtlSetAudioOutputRate(44100.0);
  static std::string target;
  target = m.base + "-2.pcm";
  msu1_set_track_resolver(
      [](void*, const char*, unsigned track, char* out, size_t size) {
        if (track != 7) return false;
        std::snprintf(out, size, "%s", target.c_str());
        return true;
      },
      nullptr);
  Msu::play(7, 1);
  EXPECT_EQ(msu1_read(0x2000), 1 | 16);
  EXPECT_EQ(mix(3)[2], left_of(1));
  Msu::play(1, 1);  // the resolver refuses: missing, even though the file exists
  EXPECT_EQ(msu1_read(0x2000), 1 | 8);
  msu1_set_track_resolver(nullptr, nullptr);
  Msu::play(1, 1);
  EXPECT_EQ(msu1_read(0x2000), 1 | 16);
}

}  // namespace
