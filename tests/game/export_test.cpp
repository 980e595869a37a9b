// The exporters through the ROM runner with our HiROM image, as the
// launcher's export pages start them (a child process in a folder of its
// own, dummy SDL drivers): the progress lines and files, and the files read
// back by python, file, sndfile-info, libsndfile and ImageMagick. In this
// process: a room drawn from metatiles, the music export without LAME, the
// SPC image played back by the launcher's jukebox, the memory stream.
#include <SDL.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "game/custom_music.h"
#include "game/lame_mp3.h"
#include "game/spc_jukebox.h"
#include "game/zeph_export.h"
#include "game/zeph_wav.h"
#include "common/state_stream.h"
#include "tests/game/game_fixture.h"

namespace {

using namespace ardenfall_test;

// Our image's sound driver: song s plays a square wave of pitch $0200 + 20 s,
// 16 samples a period; effects 64 and up are silent.
double song_hz(unsigned song) { return 32040.0 * (512 + 20 * song) / 65536.0; }

// The constructor runs the whole export and returns once the child has ended, so a test only
// inspects what is left: r for exit code and output, dir for the files.
struct Export {
  TempDir dir;
  ChildResult r;

  // `prepare` runs in the folder before the child starts.
  explicit Export(const std::string& option, std::vector<std::pair<std::string, std::string>> env = {},
                  const std::function<void(const TempDir&)>& prepare = nullptr) {
    const std::string exe = dir.file("ardenfall_rom_runner");
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function, which a
    // constructor does not allow. A failed setup is therefore reported and the child is still
    // started.
    EXPECT_TRUE(copy_file(rom_runner_path(), exe, true)) << rom_runner_path();
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
    mkdir(dir.file("Configs").c_str(), 0755);
    write_text(dir.file("Configs/config.local.ini"), "[General]\nDisableFrameDelay = 1\n");
    ChildOptions o;
    // The exporters write to ./Extract/, so the working folder decides where their files land.
    o.cwd = dir.path();
    o.timeout_seconds = 150;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"}};
    for (auto& e : env) o.set_env.push_back(e);
    // The hook comes after the folder is filled and before the child starts, so a test can put
    // obstacles in the exporter's way.
    if (prepare) prepare(dir);
    std::vector<std::string> argv = {exe, test_rom("zeph_hirom.sfc")};
    // An empty option adds no argument at all; the single-map test uses this and asks for its
    // export through the environment.
    if (!option.empty()) argv.push_back(option);
    r = run_child(argv, o);
  }
  std::string file(const std::string& rel) const { return dir.file(rel); }
  // The lines of standard error that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < r.err.size()) {
      size_t end = r.err.find('\n', at);
      // A last line without a newline still counts: it ends at the end of the text.
      if (end == std::string::npos) end = r.err.size();
      std::string line = r.err.substr(at, end - at);
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // plain prefix test.
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }
};

// The songs the export went through, from its progress lines, which must
// count 1..n over the song count.
std::vector<unsigned> songs_of(const Export& e, const std::string& tag) {
  std::vector<unsigned> songs;
  const auto ls = e.lines("[" + tag + "_PROGRESS] ");
  for (size_t i = 0; i < ls.size(); ++i) {
    int index = 0, count = 0;
    unsigned song = 0;
    const std::string format = "[" + tag + "_PROGRESS] %d / %d (Song %u)";
    // The format starts with the same tag as the filter above, so a line with the right prefix but
    // a different body fails here instead of yielding song 0 unnoticed.
    EXPECT_EQ(std::sscanf(ls[i].c_str(), format.c_str(), &index, &count, &song), 3) << ls[i];
    // The lines count from 1, and their total must equal the number of lines, so a song that is
    // skipped or reported twice shows up.
    EXPECT_EQ(index, int(i + 1)) << ls[i];
    EXPECT_EQ(count, int(ls.size())) << ls[i];
    songs.push_back(song);
  }
  return songs;
}

std::string file_name_of(unsigned song, const char* ext) {
  char buf[96];
  // The name is built with the game's own sanitizer, so it matches the exporter's file for titles
  // with characters a file name cannot hold. If nothing is left of the title, "Track" takes its
  // place, as in "05 - Track.spc".
  ZephSanitizeFilename(ZephGetTrackTitle(int(song)), buf, sizeof buf);
  char name[160];
  std::snprintf(name, sizeof name, "%02u - %s.%s", song, buf[0] ? buf : "Track", ext);
  return name;
}

// Frequency of a channel from its zero crossings.
double tone_hz(const std::vector<int16_t>& left, double rate) {
  int crossings = 0;
  // A period crosses zero twice, hence the division by 2: a tone of 348 Hz gives about 696
  // crossings in a second. Zero counts as positive, so silence has none. The vector must not be
  // empty, since its length in seconds is the divisor.
  for (size_t i = 1; i < left.size(); ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
  return crossings / 2.0 / (double(left.size()) / rate);
}

int peak_of(const std::vector<int16_t>& v, size_t from, size_t to) {
  int p = 0;
  // The cast to int matters for -32768, whose absolute value does not fit in 16 bits. The range
  // excludes its end and stops at the end of the data; an empty range gives 0.
  for (size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::abs(int(v[i])));
  return p;
}

TEST(ExportRun, SoundEffectsAsWavFilesEndedByTheSilenceRule) {
  Export e("--export-sfx");
  ASSERT_EQ(e.r.exit_code, 0) << e.r.err;
  EXPECT_EQ(e.lines("[SFX Exporter] CLI --export-sfx requested...").size(), 1u) << e.r.err;
  EXPECT_EQ(e.lines("[SFX Exporter] Complete: 70 sound effects exported to ./Extract/SFX/").size(), 1u) << e.r.err;
  const auto ls = e.lines("[SFX_PROGRESS] ");
  ASSERT_EQ(ls.size(), 70u);
  // The first number counts from 1 and the effect number from 0, so the last line is 70 / 70 for
  // effect 69.
  for (int k = 0; k < 70; ++k) EXPECT_EQ(ls[k], "[SFX_PROGRESS] " + std::to_string(k + 1) + " / 70 (SFX " +
                                                    std::to_string(k) + ")");
  // The progress file holds the number done, the total and the last effect number.
  EXPECT_EQ(read_text(e.file("Extract/SFX/progress.txt")), "70 70 69\n");
  // python's wave: format, length and loudness of a beep and of a silent effect.
  ChildResult py = run_child(
      {"python3", "-c",
       "import sys, wave, array\n"
       "for n in sys.argv[1:]:\n"
       "  w = wave.open(n); a = array.array('h', w.readframes(w.getnframes()))\n"
       "  print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), max(abs(x) for x in a))",
       e.file("Extract/SFX/sfx_05.wav"), e.file("Extract/SFX/sfx_40.wav")});
  // The files are named in hexadecimal, so sfx_40 is effect 64, the first silent one. Python
  // prints one line of five numbers per file, and sscanf reads both lines with one format because
  // the space before a number also skips a newline.
  ASSERT_EQ(py.exit_code, 0) << py.err;
  int ch[2], width[2], rate[2], frames[2], peak[2];
  ASSERT_EQ(std::sscanf(py.out.c_str(), "%d %d %d %d %d %d %d %d %d %d", &ch[0], &width[0], &rate[0], &frames[0],
                        &peak[0], &ch[1], &width[1], &rate[1], &frames[1], &peak[1]),
            10)
      << py.out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ch[i], 2);
    EXPECT_EQ(width[i], 2);
    EXPECT_EQ(rate[i], 32040);
  }
  // The beep lasts 100 ms (3,204 frames; the frame that starts it is not
  // captured); then more than 6,407 silent frames.
  EXPECT_GT(peak[0], 1000);
  // A video frame is about 534 samples at 32,040 Hz, so 540 covers one. The lower bound, 9,071,
  // allows for the missing first frame; the upper one, 10,691, for a capture that ends only at a
  // frame boundary.
  EXPECT_GT(frames[0], 3204 - 540 + 6407);
  EXPECT_LT(frames[0], 3204 + 6407 + 2 * 540);
  // Effect $40 is silent: the capture ends at the first frame end past 8,009.
  EXPECT_EQ(peak[1], 0);
  // 8,010 frames are a quarter of a second, longer than the fifth of a second of silence that ends
  // the beep.
  EXPECT_GT(frames[1], 8009);
  EXPECT_LT(frames[1], 8010 + 540);
}

TEST(ExportRun, SpcFilesHoldTheDriverAndPlayBackAtTheSongsTone) {
  Export e("--export-spc");
  ASSERT_EQ(e.r.exit_code, 0) << e.r.err;
  const auto songs = songs_of(e, "SPC");
  ASSERT_FALSE(songs.empty()) << e.r.err;
  EXPECT_EQ(read_text(e.file("Extract/SPC/progress.txt")),
            std::to_string(songs.size()) + " " + std::to_string(songs.size()) + " " + std::to_string(songs.back()) +
                "\n");
  EXPECT_EQ(e.lines("[SPC Exporter] Complete: " + std::to_string(songs.size()) + " tracks exported to ./Extract/SPC/")
                .size(),
            1u);
  // Python takes the file apart by the SPC layout: 256 bytes of header, 64 KB of sound RAM, then
  // 128 DSP registers. With the 128 bytes after them that makes 66,048, and those last bytes must
  // add up to 0.
  for (unsigned song : songs) {
    const std::string path = e.file("Extract/SPC/" + file_name_of(song, "spc"));
    ChildResult py = run_child(
        {"python3", "-c",
         "import sys\n"
         "d = open(sys.argv[1], 'rb').read()\n"
         "t = lambda a, n: d[a:a+n].split(b'\\0')[0].decode()\n"
         "ram = d[0x100:0x10100]; dsp = d[0x10100:0x10180]\n"
         "print(len(d), d[:33].decode(), d[0x21:0x25].hex(), '%04x' % (d[0x25] | d[0x26] << 8), d[0x2B],\n"
         "      '|' + t(0x2E, 32) + '|' + t(0x4E, 32) + '|' + t(0x6E, 16) + '|' + t(0xA9, 3) + '|' + t(0xAC, 5) + '|',\n"
         "      ram[0x9DD:0x9E9].hex(), '%02x' % ram[0xF1], '%02x' % ram[0xFA], '%04x' % (dsp[2] | dsp[3] << 8),\n"
         "      sum(d[0x10180:]))",
         path});
    ASSERT_EQ(py.exit_code, 0) << path << py.err;
    char title[40];
    // The title field has 32 bytes, so a longer title is compared only up to there.
    std::snprintf(title, sizeof title, "%.32s", ZephGetTrackTitle(int(song)));
    char pitch[8];
    // DSP registers 2 and 3 hold the pitch of the first voice, low byte first. Song 5 must show
    // 0x200 + 100, printed as 0264.
    std::snprintf(pitch, sizeof pitch, "%04x", 0x200 + 20 * song);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(py.out, m,
                                  std::regex(R"(^66048 SNES-SPC700 Sound File Data v0\.30 1a1a1a1e (\w+) (\d+) )")))
        << py.out;
    // The program counter varies with the moment of the snapshot, so only its range is checked,
    // and it is printed in hexadecimal, hence base 16.
    const unsigned pc = unsigned(std::stoul(m[1], nullptr, 16));
    EXPECT_GE(pc, 0x0900u) << "the driver runs";
    EXPECT_LT(pc, 0x0B00u);
    // The search starts at the first bar and so skips the stack pointer, whose value the test does
    // not fix. From there to the end of the line all must match: the tags, the driver bytes, two
    // of the sound CPU's registers, the pitch and the zero sum.
    EXPECT_NE(py.out.find(std::string("|") + title + "|Ardenfall|Brightwick|120|5000| e880de6c04e45c2f02e45bcf 01 50 " +
                          pitch + " 0\n"),
              std::string::npos)
        << py.out;
  }

  // The launcher's jukebox plays the last one at its song's tone.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(JbPlay(e.file("Extract/SPC/" + file_name_of(songs.back(), "spc")).c_str()), 1);
  JbHoldDeviceForTest(true);
  JbSetVolume(1.0f);
  std::vector<int16_t> left;
  for (int block = 0; block < 16; ++block) {
    // Source and target format are the same, so the stream only passes the samples on and cannot
    // alter the tone being measured.
    SDL_AudioStream* s = SDL_NewAudioStream(AUDIO_S16SYS, 2, kSpcJukeboxRate, AUDIO_S16SYS, 2, kSpcJukeboxRate);
    // The test calls the callback itself instead of waiting for a device. A block of 16,384 bytes
    // is 4,096 stereo frames, so 16 full blocks hold 65,536 frames.
    SpcAudioStreamCallback(nullptr, s, 16384, 16384);
    // The stream reports bytes; half of that is the number of 16-bit samples.
    std::vector<int16_t> out(size_t(SDL_AudioStreamAvailable(s)) / 2);
    if (!out.empty()) SDL_AudioStreamGet(s, out.data(), int(out.size() * 2));
    SDL_FreeAudioStream(s);
    // Left and right alternate, so the left channel is every second sample from 0.
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  }
  // The jukebox is shut down before the audio subsystem it plays through.
  JbShutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  ASSERT_GT(left.size(), size_t(kSpcJukeboxRate));
  EXPECT_GT(peak_of(left, 0, left.size()), 1000);
  EXPECT_NEAR(tone_hz(left, kSpcJukeboxRate), song_hz(songs.back()), song_hz(songs.back()) * 0.01);
}

TEST(ExportRun, SongsAsMp3FilesOfTheirToneWithTheFade) {
  // Ten seconds instead of the default 90 keep the run short and still leave seven seconds before
  // the fade.
  Export e("--export-music", {{"ZEPH_MUSIC_SECONDS", "10"}});
  ASSERT_EQ(e.r.exit_code, 0) << e.r.err;
  const auto songs = songs_of(e, "MUSIC");
  ASSERT_FALSE(songs.empty()) << e.r.err;
  EXPECT_EQ(read_text(e.file("Extract/MUSIC/progress.txt")),
            std::to_string(songs.size()) + " " + std::to_string(songs.size()) + " " + std::to_string(songs.back()) +
                "\n");
  for (unsigned song : songs) {
    const std::string path = e.file("Extract/MUSIC/" + file_name_of(song, "mp3"));
    ChildResult f = run_child({"file", "-b", path});
    // MP3 has no rate of 32,040 Hz, so the files are resampled to 32,000, the rate the later
    // checks divide by.
    for (const char* want : {"layer III", "192 kbps", "32 kHz", "Stereo"})
      EXPECT_NE(f.out.find(want), std::string::npos) << path << ": " << f.out;
    ChildResult info = run_child({"sndfile-info", path});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(Frames\s*:\s*(\d+))"))) << info.out;
    // 320,400 frames at 32,040 Hz are ten seconds at 32,000 (and the
    // encoder's padding).
    const long frames = std::stol(m[1]);
    EXPECT_GE(frames, 320000);
    // Layer III codes 1,152 samples per frame, so up to three frames of padding are accepted.
    EXPECT_LT(frames, 320000 + 3 * 1152);

    // libsndfile wants the format field zeroed before it opens a file for reading.
    SF_INFO sf{};
    SNDFILE* s = sf_open(path.c_str(), SFM_READ, &sf);
    ASSERT_TRUE(s) << sf_strerror(nullptr);
    std::vector<int16_t> pcm(size_t(sf.frames) * size_t(sf.channels));
    // This call counts frames, not single samples, so the buffer needs frames times channels.
    const sf_count_t got = sf_readf_short(s, pcm.data(), sf.frames);
    sf_close(s);
    ASSERT_EQ(sf.channels, 2);
    ASSERT_EQ(sf.samplerate, 32000);
    std::vector<int16_t> left;
    for (sf_count_t i = 0; i < got; ++i) left.push_back(pcm[size_t(i) * 2]);
    const size_t r = 32000;
    // Seconds 1 to 5 lie after the encoder's start and before the fade, which begins at about
    // second 7.
    std::vector<int16_t> middle(left.begin() + r, left.begin() + 5 * r);
    EXPECT_NEAR(tone_hz(middle, 32000), song_hz(song), song_hz(song) * 0.01) << path;
    // The last three seconds fade out linearly.
    const int full = peak_of(left, 4 * r, 6 * r);
    EXPECT_GT(full, 4000) << path;
    // A window of 0.2 seconds around 1.5 seconds before the end, the middle of the fade. The peak
    // comes from its earlier, louder edge, where the fade is at 1.6 / 3 = 0.53, which the
    // tolerance of 0.08 covers.
    const int half = peak_of(left, left.size() - 3 * r / 2 - r / 10, left.size() - 3 * r / 2 + r / 10);
    EXPECT_NEAR(double(half) / full, 0.5, 0.08) << path;
    // In the last tenth of a second the fade is down to about 0.1 / 3, or 3 percent, well under
    // the tenth allowed.
    EXPECT_LT(peak_of(left, left.size() - r / 10, left.size()), full / 10) << path;
  }
}

TEST(ExportRun, MapsAsRgbaPngsOfTheLoadedRoom) {
  Export e("--export-maps");
  ASSERT_EQ(e.r.exit_code, 0) << e.r.err;
  // Maps 0 to 126 are all gone through, so the file ends at 127 even though only one room could be
  // written.
  EXPECT_EQ(read_text(e.file("Extract/MAPS/progress.txt")), "127 127 126\n");
  // Our image loads room 5 whatever is asked: one map, the others skipped.
  EXPECT_EQ(e.lines("[Map Exporter] Complete: 1 maps successfully exported to ./Extract/MAPS/").size(), 1u)
      << e.r.err;
  const auto progress = e.lines("[MAP_PROGRESS] ");
  ASSERT_FALSE(progress.empty());
  // The first number is 1 even on the last line, in step with the single map written, not with the
  // 127 asked for.
  EXPECT_EQ(progress.back().rfind("[MAP_PROGRESS] 1 / 127 (Map ", 0), 0u) << progress.back();
  ChildResult id = run_child({"identify", "-format", "%w %h %[channels]", e.file("Extract/MAPS/map_005.png")});
  // A cell is 16 pixels wide and high: 64 x 16 = 1024 and 32 x 16 = 512. The final "a" in srgba
  // means that the file has an alpha channel.
  EXPECT_EQ(id.out, "1024 512 srgba") << id.err << "our room is 64 x 32 cells";
}

TEST(ExportRun, SingleMapWritesTheRoomShown) {
  Export e("", {{"ZEPH_EXPORT_MAP", "5"}});
  EXPECT_EQ(e.r.exit_code, 0) << e.r.err;
  // The prefix stops at "bright=", so the number behind it is left open.
  const auto ls = e.lines("[Map Exporter] Single map 5: loaded=5 ok=1 bright=");
  EXPECT_EQ(ls.size(), 1u) << e.r.err;
  ChildResult id = run_child({"identify", "-format", "%w %h", e.file("Extract/MAPS/map_005.png")});
  EXPECT_EQ(id.out, "1024 512") << id.err;
}

TEST(ExportRun, AnExportThatWroteNothingKeepsItsLinesAndExitsOne) {
  // A file where the SPC folder would be: no file can be written.
  Export e("--export-spc", {}, [](const TempDir& d) {
    mkdir(d.file("Extract").c_str(), 0755);
    write_text(d.file("Extract/SPC"), "not a folder\n");
  });
  EXPECT_EQ(e.r.exit_code, 1) << e.r.err;
  // The songs are still gone through and reported; only the count of files written and the exit
  // code tell of the failure.
  EXPECT_FALSE(songs_of(e, "SPC").empty()) << e.r.err;
  EXPECT_EQ(e.lines("[SPC Exporter] Complete: 0 tracks exported to ./Extract/SPC/").size(), 1u) << e.r.err;
}

TEST(ExportRun, SetupBuildStillStopsAtSnesInit) {
  TempDir dir;
  const std::string exe = dir.file("Brightwick");
  ASSERT_TRUE(copy_file(brightwick_path(), exe, true)) << brightwick_path();
  const std::vector<uint8_t> rom = read_file(test_rom("host_fixture.sfc"));
  ASSERT_FALSE(rom.empty());
  ASSERT_TRUE(write_file(dir.file("game.sfc"), rom.data(), rom.size()));
  // This empty folder becomes the whole PATH, so the program finds no file chooser to start and
  // cannot stop to wait for an answer.
  mkdir(dir.file("no-choosers").c_str(), 0755);
  ChildOptions o;
  o.cwd = dir.path();
  o.set_env = {{"PATH", dir.file("no-choosers")}, {"ZOVOROROVU_NO_MESSAGE_BOX", "1"}};
  ChildResult r = run_child({exe, "game.sfc", "--export-music"}, o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("This is a setup build with no recompiled game code"), std::string::npos) << r.err;
  // The run has to end before the exporter says anything, and the option must still have been
  // recognized.
  EXPECT_EQ(r.err.find("[Music Exporter]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << "the option became --no-launcher";
}

// In this process, over our image.
struct ExportHere : GameImage {
  // The fixture's own working folder.
  std::string at(const std::string& rel) const { return work.file(rel); }
  // Standard error while `body` runs.
  template <class Body>
  std::string stderr_of(Body body) {
    ::testing::internal::CaptureStderr();
    // An ASSERT inside body would leave only body, not the test. gtest allows one capture of
    // standard error at a time, so body must not start another.
    body();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ExportHere, MapPixelsAreTheMetatilesCharacters) {
  // A room of 2 x 1 cells: cell 0 has a plain BG2 tile under a flipped BG1
  // tile of palette 2 with a transparent half; cell 1 transparent tiles.
  ZephWramWrite16(0x08EE, 2);
  ZephWramWrite16(0x08F0, 1);
  // Each cell has a 16-bit pointer to a record of four bytes, the BG1 word followed by the BG2
  // word, so the two records lie 4 apart.
  ZephWramWrite16(0x10000, 0x4000);  // cell pointers
  ZephWramWrite16(0x10002, 0x4004);
  ZephWramWrite16(0x10000 + 0x4000, 0xC000 | 2 << 10 | 0x020);  // BG1: both flips, palette 2, tile $20
  ZephWramWrite16(0x10000 + 0x4002, 1 << 10 | 0x004);            // BG2: palette 1, tile 4
  ZephWramWrite16(0x10000 + 0x4004, 0x000);
  ZephWramWrite16(0x10000 + 0x4006, 0x000);
  std::memset(ppu->vram, 0, sizeof ppu->vram);
  // The low half of the byte selects BG1's characters and the high half BG2's, in steps of $1000.
  ppu->bg12TileBase = 0x21;                   // BG1 at $1000, BG2 at $2000
  uint8_t solid[64], left_half[64], blank[64] = {};
  for (int i = 0; i < 64; ++i) {
    solid[i] = 3;
    left_half[i] = (i % 8) < 4 ? 5 : 0;  // columns 0-3 colour 5, 4-7 transparent
  }
  // A tile of 16 x 16 pixels uses characters n, n + 1, n + 16 and n + 17, so tile 4 needs 4, 5, 20
  // and 21. A character takes 16 words.
  for (int c : {4, 5, 20, 21}) put_char(0x2000 + 16 * c, solid);
  for (int c : {0x20, 0x21, 0x30, 0x31}) put_char(0x1000 + 16 * c, c == 0x20 ? left_half : blank);
  for (int i = 0; i < 256; ++i) ppu->cgram[i] = 0;
  ppu->cgram[0] = 0x001F;             // red backdrop
  // A palette has 16 colours, so palette 1, colour 3 is entry 19. Colours have 5 bits per channel
  // with red lowest.
  ppu->cgram[16 + 3] = 0x03E0;        // palette 1, colour 3: green
  ppu->cgram[32 + 5] = 0x7C00 | 10;   // palette 2, colour 5: blue with some red
  ASSERT_TRUE(ZephExportCurrentMap("room.png"));
  ChildResult id = run_child({"identify", "-format", "%w %h %[channels]", at("room.png")});
  EXPECT_EQ(id.out, "32 16 srgba") << id.err;
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(load_png(at("room.png"), &w, &h, &px));
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 16);
  // Five bits are scaled to eight by 255 / 31, rounded down: 10 becomes 82.
  const uint32_t green = rgb(0, 255, 0), blue = rgb(255 * 10 / 31, 0, 255), red = rgb(255, 0, 0);
  // Tile $20's left half, flipped both ways, is the bottom-right quarter's
  // right half: x 12-15 of rows 8-15.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t want = (y >= 8 && x >= 12) ? blue : green;
      ASSERT_EQ(px[size_t(y) * 32 + size_t(x)], want) << x << "," << y;
    }
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) ASSERT_EQ(px[size_t(y) * 32 + size_t(x)], red) << x << "," << y;

  // Out of range: 0 or above 160 cells.
  for (uint16_t bad : {uint16_t(0), uint16_t(161)}) {
    ZephWramWrite16(0x08EE, bad);
    // The height is still 1 from above, so the width alone makes the room invalid, and the message
    // shows both.
    std::string err = stderr_of([] { EXPECT_FALSE(ZephExportCurrentMap("bad.png")); });
    EXPECT_NE(err.find("[Map Export] Invalid room dimensions: " + std::to_string(bad) + " x 1\n"), std::string::npos)
        << err;
  }
  EXPECT_FALSE(file_exists(at("bad.png")));
}

TEST_F(ExportHere, MusicWithoutLameKeepsOnlyTheFirstProgressLine) {
  // The list ends with a null pointer and is static, since the global keeps pointing to it until
  // it is put back.
  static const char* const kNone[] = {"libmp3lame-not-here.so.0", nullptr};
  const char* const* saved = g_zeph_lame_names;
  g_zeph_lame_names = kNone;
  // -1 is not a count of songs, so the 0 checked below must have come from the export.
  int n = -1;
  const std::string err = stderr_of([&] { n = ZephExportAllMusic(); });
  // Restored before the first check, so the other tests in this process find the real library
  // names again.
  g_zeph_lame_names = saved;
  EXPECT_EQ(n, 0);
  EXPECT_NE(err.find("[Music Exporter] libmp3lame not found (install libmp3lame0)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[MUSIC_PROGRESS]"), std::string::npos) << err;
  // The progress file already exists when the library turns out to be missing: 0 done of 1, song
  // 0. No temporary file may be left beside it.
  EXPECT_EQ(read_text(at("Extract/MUSIC/progress.txt")), "0 1 0\n");
  EXPECT_FALSE(file_exists(at("Extract/MUSIC/progress.txt.tmp")));
}

TEST(ExportPieces, MusicSecondsTable) {
  const struct {
    const char* value;
    long seconds;
  } rows[] = {{nullptr, 90}, {"", 90}, {"3", 90}, {"4", 90}, {"5", 5}, {"10", 10}, {"10s", 10},
              {"-20", 90}, {"3600", 3600}, {"3601", 90}, {"99999999999999999999", 90}, {"abc", 90}};
  // Values from 5 to 3600 are taken and anything else gives 90, including an empty text, a
  // negative number and one too large for a long. Text after the digits is ignored, so "10s" is
  // 10.
  for (const auto& r : rows) EXPECT_EQ(ZephMusicExportSeconds(r.value), r.seconds) << (r.value ? r.value : "unset");
}

TEST(ExportPieces, WavHeaderAsPythonReadsIt) {
  TempDir dir;
  const int16_t frames[6] = {1, -1, 300, -300, 32767, -32768};
  // The length is given in stereo frames, so six samples count as 3. The file then has 44 bytes of
  // header and 3 x 4 bytes of data, 56 in all.
  ASSERT_TRUE(ZephWriteWavFile(dir.file("a.wav").c_str(), frames, 3));
  ChildResult py = run_child({"python3", "-c",
                              "import sys, wave, array\n"
                              "w = wave.open(sys.argv[1])\n"
                              "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),\n"
                              "      list(array.array('h', w.readframes(3))), len(open(sys.argv[1], 'rb').read()))",
                              dir.file("a.wav")});
  EXPECT_EQ(py.out, "2 2 32040 3 [1, -1, 300, -300, 32767, -32768] 56\n") << py.err;
}

TEST(ExportPieces, MemoryStreamCopiesNothingPastItsCapacity) {
  uint8_t buffer[8] = {};
  StateStream s{};
  s.transfer = ZephApuMemFunc;
  s.mem.buffer = buffer;
  s.mem.capacity = sizeof buffer;
  // One function serves both directions: with saving set it copies into the buffer, otherwise out
  // of it, and position advances either way.
  s.mem.saving = 1;
  uint8_t a[5] = {1, 2, 3, 4, 5}, b[4] = {6, 7, 8, 9};
  ZephApuMemFunc(&s, a, 5);
  ZephApuMemFunc(&s, b, 4);  // 9 > 8: nothing
  // A transfer that does not fit is dropped whole: neither the three bytes that had room nor the
  // position changed.
  EXPECT_EQ(s.mem.position, 5u);
  // 5 + 3 = 8 fills the buffer exactly, so the limit itself is still allowed.
  ZephApuMemFunc(&s, b, 3);
  EXPECT_EQ(s.mem.position, 8u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  s.mem.saving = 0;
  s.mem.position = 2;
  uint8_t back[4] = {};
  ZephApuMemFunc(&s, back, 4);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{3, 4, 5, 6}));
  ZephApuMemFunc(&s, back, 3);  // 6 + 3 > 8: nothing
  // back keeps the bytes of the previous read; a partial copy from position 6 would have put 7
  // here.
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(s.mem.position, 6u);
}

}  // namespace
