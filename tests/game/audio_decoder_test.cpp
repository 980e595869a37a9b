// The audio file reader: files written by libsndfile, libFLAC and
// libvorbisenc (and .pcm files by python) read back with their rate, length,
// tone and loop tags; the FLAC metadata walk on hand-made streams.
#include "game/audio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/game/audio_fixtures.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace audio_fixtures;

namespace {

std::vector<float> read_all(AudioDecoder* d) {
  std::vector<float> out;
  float buf[2 * 700];
  for (size_t n; (n = audio_decoder_read(d, buf, 700)) > 0;) out.insert(out.end(), buf, buf + 2 * n);
  return out;
}

std::vector<int16_t> to16(const std::vector<float>& f) {
  std::vector<int16_t> s(f.size());
  for (size_t i = 0; i < f.size(); ++i) s[i] = int16_t(std::lround(std::clamp(f[i], -1.0f, 1.0f) * 32767.0f));
  return s;
}

// python writes an MSU-1 file: header, loop point, then 16-bit stereo frames.
bool write_msu_pcm(const std::string& path, uint32_t loop, int frames, double hz) {
  ChildResult r = run_child({"python3", "-c",
                             "import sys,struct,math,array\n"
                             "p,loop,n,hz=sys.argv[1],int(sys.argv[2]),int(sys.argv[3]),float(sys.argv[4])\n"
                             "a=array.array('h')\n"
                             "for i in range(n):\n"
                             "  v=int(round(16000*math.sin(2*math.pi*hz*i/44100)))\n"
                             "  a.extend((v,-v))\n"
                             "if sys.byteorder!='little': a.byteswap()\n"
                             "open(p,'wb').write(b'MSU1'+struct.pack('<I',loop)+a.tobytes())\n",
                             path, std::to_string(loop), std::to_string(frames), std::to_string(hz)});
  return r.exit_code == 0;
}

struct Case {
  const char* name;
  int kind;
  int rate;
  int channels;
};

TEST(AudioDecoder, EachFormatReadsBackWithItsRateLengthAndTone) {
  TempDir dir;
  const Case cases[] = {
      {"tone.wav", kAudioFileWav, 44100, 2},  {"tone96.wav", kAudioFileWav, 96000, 1},
      {"tone.flac", kAudioFileFlac, 48000, 2}, {"tone.ogg", kAudioFileOgg, 44100, 2},
      {"tone.mp3", kAudioFileMp3, 44100, 2},   {"six.wav", kAudioFileWav, 32000, 6},
  };
  const double hz = 441.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const uint64_t frames = uint64_t(c.rate);  // one second
    // Left and right differ in phase sign so that a swap shows (MP3's joint
    // stereo would turn that into noise: there both carry the same).
    const bool mp3 = c.kind == kAudioFileMp3;
    SampleFn fn = [&](uint64_t i, int ch) {
      double v = 0.5 * std::sin(2 * M_PI * hz * double(i) / c.rate);
      return ch == 1 && !mp3 ? -v : ch >= 2 ? 0.0 : v;
    };
    bool written = c.kind == kAudioFileWav    ? write_wav(path, c.rate, c.channels, frames, fn)
                   : c.kind == kAudioFileFlac ? write_flac(path, c.rate, c.channels, frames, fn)
                   : c.kind == kAudioFileOgg  ? write_ogg(path, c.rate, c.channels, frames, fn)
                                              : write_mp3(path, c.rate, frames, fn);
    ASSERT_TRUE(written);
    AudioFileInfo info{};
    AudioDecoder* d = audio_decoder_open(path.c_str(), c.kind, &info);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(info.rate, uint32_t(c.rate));
    EXPECT_EQ(info.channels, uint32_t(c.channels));
    std::vector<int16_t> s = to16(read_all(d));
    audio_decoder_close(d);
    const size_t got = s.size() / 2;
    if (c.kind == kAudioFileMp3) {
      // The encoder adds its delay and padding.
      EXPECT_GE(got, frames);
      EXPECT_LT(got, frames + 4096);
    } else {
      EXPECT_EQ(info.total_frames, frames);
      EXPECT_EQ(got, frames);
    }
    EXPECT_NEAR(tone_hz(s.data(), got, 2, 0, c.rate), hz, hz * 0.005);
    if (c.channels == 1) {
      // One channel is heard on both sides.
      for (size_t i = 0; i < got; i += 97) ASSERT_EQ(s[2 * i], s[2 * i + 1]) << i;
    } else {
      // The second channel is the file's second, the rest are dropped.
      EXPECT_NEAR(tone_hz(s.data(), got, 2, 1, c.rate), hz, hz * 0.005);
      if (!mp3) {
        size_t opposite = 0;
        for (size_t i = 0; i < got; ++i) opposite += std::abs(s[2 * i] + s[2 * i + 1]) < 300;
        EXPECT_GT(opposite, got * 9 / 10);
      }
    }
  }
}

TEST(AudioDecoder, MsuPcmHeaderGivesRateLengthAndLoopPoint) {
  TempDir dir;
  const std::string path = dir.file("song.pcm");
  ASSERT_TRUE(write_msu_pcm(path, 1234, 44100, 500.0));
  AudioFileInfo info{};
  AudioDecoder* d = audio_decoder_open(path.c_str(), kAudioFileMsuPcm, &info);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(info.rate, 44100u);
  EXPECT_EQ(info.total_frames, 44100u);
  EXPECT_TRUE(info.tags.has_start);
  EXPECT_EQ(info.tags.start, 1234u);
  std::vector<float> f = read_all(d);
  ASSERT_EQ(f.size(), 2u * 44100);
  // 16-bit samples scaled by 1/32,768.
  const int16_t v10 = int16_t(std::lround(16000 * std::sin(2 * M_PI * 500.0 * 10 / 44100)));
  EXPECT_FLOAT_EQ(f[20], float(v10) / 32768.0f);
  EXPECT_FLOAT_EQ(f[21], float(-v10) / 32768.0f);
  // Seeking lands on the frame: byte 8 + 4 x frame.
  ASSERT_TRUE(audio_decoder_seek(d, 10));
  float two[4];
  ASSERT_EQ(audio_decoder_read(d, two, 2), 2u);
  EXPECT_FLOAT_EQ(two[0], f[20]);
  audio_decoder_close(d);

  // A loop point at or past the end, or 0, is no loop point; a header alone
  // is refused.
  ASSERT_TRUE(write_msu_pcm(path, 44100, 44100, 500.0));
  d = audio_decoder_open(path.c_str(), kAudioFileMsuPcm, &info);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(info.tags.has_start);
  audio_decoder_close(d);
  ASSERT_TRUE(write_msu_pcm(path, 5, 0, 500.0));
  EXPECT_EQ(audio_decoder_open(path.c_str(), kAudioFileMsuPcm, &info), nullptr);
  ASSERT_TRUE(write_text(path, "MSU2\x05\0\0\0abcd"));
  EXPECT_EQ(audio_decoder_open(path.c_str(), kAudioFileMsuPcm, &info), nullptr);
}

TEST(AudioDecoder, LoopTagsFromFlacAndOggComments) {
  TempDir dir;
  SampleFn fn = sine(300, 22050);
  ASSERT_TRUE(write_flac(dir.file("a.flac"), 22050, 2, 5000, fn,
                         {"TITLE=x", "loopstart=1000", "LoopLength=250", "LOOPEND=4000", "ARTIST=y"}));
  ASSERT_TRUE(write_ogg(dir.file("a.ogg"), 22050, 2, 5000, fn, {{"LOOPSTART", "77"}, {"LOOPEND", "4999"}}));
  // Values that do not start with a digit, or longer than 63 characters, are
  // not loop points.
  ASSERT_TRUE(write_flac(dir.file("b.flac"), 22050, 1, 5000, fn,
                         {"LOOPSTART= 10", "LOOPLENGTH=" + std::string(64, '1'), "LOOPEND=12x"}));
  struct {
    const char* file;
    int kind;
    AudioLoopTags want;
  } rows[] = {
      {"a.flac", kAudioFileFlac, {true, true, true, 1000, 250, 4000}},
      {"a.ogg", kAudioFileOgg, {true, false, true, 77, 0, 4999}},
      {"b.flac", kAudioFileFlac, {false, false, true, 0, 0, 12}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    AudioFileInfo info{};
    AudioDecoder* d = audio_decoder_open(dir.file(r.file).c_str(), r.kind, &info);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(info.tags.has_start, r.want.has_start);
    EXPECT_EQ(info.tags.has_length, r.want.has_length);
    EXPECT_EQ(info.tags.has_end, r.want.has_end);
    if (r.want.has_start) {
      EXPECT_EQ(info.tags.start, r.want.start);
    }
    if (r.want.has_length) {
      EXPECT_EQ(info.tags.length, r.want.length);
    }
    if (r.want.has_end) {
      EXPECT_EQ(info.tags.end, r.want.end);
    }
    // Seeking to a frame gives the samples a straight read gives there.
    std::vector<float> all = read_all(d);
    ASSERT_TRUE(audio_decoder_seek(d, 1000));
    float f[8];
    ASSERT_EQ(audio_decoder_read(d, f, 4), 4u);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(f[k], all[2000 + k], 1e-4) << k;
    audio_decoder_close(d);
  }
}

TEST(AudioDecoder, RefusesAFileOfAnotherKindOrBroken) {
  TempDir dir;
  ASSERT_TRUE(write_wav(dir.file("x.wav"), 22050, 2, 100, sine(300, 22050)));
  ASSERT_TRUE(write_text(dir.file("junk.flac"), std::string(5000, 'j')));
  AudioFileInfo info{};
  // A WAV file named as FLAC is not read as FLAC.
  EXPECT_EQ(audio_decoder_open(dir.file("x.wav").c_str(), kAudioFileFlac, &info), nullptr);
  EXPECT_EQ(audio_decoder_open(dir.file("x.wav").c_str(), kAudioFileOgg, &info), nullptr);
  EXPECT_EQ(audio_decoder_open(dir.file("junk.flac").c_str(), kAudioFileFlac, &info), nullptr);
  EXPECT_EQ(audio_decoder_open(dir.file("missing.wav").c_str(), kAudioFileWav, &info), nullptr);
  EXPECT_EQ(audio_decoder_open("", kAudioFileWav, &info), nullptr);
  EXPECT_EQ(audio_decoder_open(dir.file("x.wav").c_str(), 9, &info), nullptr);
}

// The metadata walk over a stream in memory.
struct Mem {
  std::vector<uint8_t> b;
};
size_t mem_read(void* user, uint64_t off, void* dst, size_t n) {
  const auto& b = static_cast<Mem*>(user)->b;
  if (off >= b.size()) return 0;
  size_t k = std::min<size_t>(n, b.size() - size_t(off));
  std::memcpy(dst, b.data() + off, k);
  return k;
}
void put_block(std::vector<uint8_t>& s, int type, bool last, const std::vector<uint8_t>& body) {
  s.push_back(uint8_t((last ? 0x80 : 0) | type));
  s.push_back(uint8_t(body.size() >> 16));
  s.push_back(uint8_t(body.size() >> 8));
  s.push_back(uint8_t(body.size()));
  s.insert(s.end(), body.begin(), body.end());
}
std::vector<uint8_t> comment_body(const std::vector<std::string>& comments, uint32_t claimed_count = 0) {
  std::vector<uint8_t> b;
  auto le = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  le(3);
  b.insert(b.end(), {'o', 'u', 'r'});
  le(claimed_count ? claimed_count : uint32_t(comments.size()));
  for (const auto& c : comments) {
    le(uint32_t(c.size()));
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

TEST(AudioDecoder, FlacMetadataWalkIsBounded) {
  auto run = [](const std::vector<uint8_t>& s, AudioLoopTags* t) {
    Mem m{s};
    *t = AudioLoopTags{};
    return audio_flac_loop_tags(mem_read, &m, s.size(), t);
  };
  std::vector<uint8_t> stream = {'f', 'L', 'a', 'C'};
  put_block(stream, 0, false, std::vector<uint8_t>(34, 0));
  put_block(stream, 1, false, std::vector<uint8_t>(10, 0));
  put_block(stream, 4, true, comment_body({"LOOPSTART=42", "LOOPEND=99"}));
  AudioLoopTags t;
  ASSERT_TRUE(run(stream, &t));
  EXPECT_TRUE(t.has_start && t.has_end);
  EXPECT_EQ(t.start, 42u);
  EXPECT_EQ(t.end, 99u);

  // An ID3v2 tag in front is skipped.
  std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
  id3.insert(id3.end(), stream.begin(), stream.end());
  ASSERT_TRUE(run(id3, &t));
  EXPECT_EQ(t.start, 42u);

  // A block running past the end, a comment count larger than what is there,
  // a comment longer than its block, no "fLaC" and no last block all fail.
  std::vector<uint8_t> bad = {'f', 'L', 'a', 'C'};
  put_block(bad, 1, true, std::vector<uint8_t>(10, 0));
  bad.resize(bad.size() - 3);
  EXPECT_FALSE(run(bad, &t));
  bad = {'f', 'L', 'a', 'C'};
  put_block(bad, 4, true, comment_body({"LOOPSTART=7"}, 1000000));
  EXPECT_FALSE(run(bad, &t));
  EXPECT_EQ(t.start, 7u);  // what came before the fault stays
  bad = {'f', 'L', 'a', 'C'};
  std::vector<uint8_t> body = comment_body({"LOOPSTART=7"});
  body[11] = 0xFF;  // the comment's length
  put_block(bad, 4, true, body);
  EXPECT_FALSE(run(bad, &t));
  EXPECT_FALSE(run({'f', 'L', 'a', 'X', 0x80, 0, 0, 0}, &t));
  bad = {'f', 'L', 'a', 'C'};
  put_block(bad, 1, false, {});
  EXPECT_FALSE(run(bad, &t));
}

}  // namespace
