// Music speeds: 44.1 kHz FLAC and OGG decoded and resampled to 48 kHz as the
// decoder thread does (times real time; aim 100x), the custom-music and
// UI-sound mixers per 512-frame block at 48 kHz (microseconds; aim under
// 10), and the song export of our HiROM image (times real time; aim 10x).
//
// Usage: bench_music [path of zeph_hirom.sfc, default the build's]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/custom_music.h"
#include "game/custom_music_internal.h"
#include "game/ui_sfx_internal.h"
#include "game/zeph_export.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "tests/game/audio_fixtures.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"

using namespace audio_fixtures;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int kSeconds = 60;

double decode_speed(CustomMusicFormat format, const std::string& path) {
  std::vector<int16_t> out(size_t(2) * 48000 * (kSeconds + 1));
  CmStreamPlan plan{};
  const double t0 = now();
  const size_t got = CmDecodeForTest(format, path.c_str(), CustomMusicLoopGain{}, 0, 48000, out.data(),
                                     out.size() / 2, &plan);
  const double t = now() - t0;
  if (got < size_t(48000) * (kSeconds - 1)) {
    std::fprintf(stderr, "decode of %s gave %zu frames\n", path.c_str(), got);
    return 0;
  }
  return double(got) / 48000.0 / t;
}

}  // namespace

int main(int argc, char** argv) {
  ardenfall_test::TempDir dir;
  if (chdir(dir.path().c_str()) != 0) return 1;
  mkdir("soundtracks", 0755);
  const auto tone = sine(440, 44100);
  if (!write_flac("soundtracks/05.flac", 44100, 2, uint64_t(44100) * kSeconds, tone) ||
      !write_ogg("soundtracks/06.ogg", 44100, 2, uint64_t(44100) * kSeconds, tone)) {
    std::fprintf(stderr, "cannot write the test files\n");
    return 1;
  }
  std::printf("FLAC 44.1 kHz to 48 kHz: %.0fx real time\n", decode_speed(5, "soundtracks/05.flac"));
  std::printf("OGG 44.1 kHz to 48 kHz: %.0fx real time\n", decode_speed(4, "soundtracks/06.ogg"));

  // The custom-music mix over a playing file (our driver's bytes in APU RAM).
  static uint8_t wram[kWramSize];
  Snes* snes = snes_init(wram);
  snes_reset(snes, true);
  uint8_t* aram = snes->apu->audioRam;
  const uint8_t sig[] = {0xE8, 0x80, 0xDE, 0x6C, 0x04, 0xE4, 0x5C, 0x2F, 0x02, 0xE4, 0x5B, 0xCF};
  std::memcpy(aram + 0x09DD, sig, sizeof sig);
  aram[0x005B] = 255;
  aram[0x0085] = 1;
  g_ram[0x0E4B] = 1;
  setenv("APPIMAGE", dir.file("bin/Brightwick").c_str(), 1);
  ZephCustomMusicInit();
  ZephCustomMusicSetVolumePercent(100);
  g_ram[0x0E4D] = 5;
  ZephCustomMusicSyncFrame();
  std::vector<int16_t> block(2 * 512);
  int mixed = 0;
  double mix_time = 0;
  for (int spins = 0; mixed < 2000 && spins < 200000; ++spins) {
    std::fill(block.begin(), block.end(), 0);
    const double t0 = now();
    const int got = ZephCustomMusicMix(block.data(), 512, 2, 48000);
    const double t = now() - t0;
    if (got) {
      mix_time += t;
      ++mixed;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ZephCustomMusicResetForTest();
  snes_free(snes);
  std::printf("custom music mix, 512 frames: %.2f us\n", mixed ? mix_time * 1e6 / mixed : 0.0);

  // The UI sounds: four voices of 44.1 kHz stereo clips.
  mkdir("saves", 0755);
  mkdir("saves/sfx", 0755);
  for (int i = 0; i < 3; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "saves/sfx/sfx_%02X.wav", unsigned(i));
    write_wav(name, 44100, 2, 441000, tone);
  }
  ZephInitUiSfx();
  const double t0 = now();
  const int rounds = 20000;
  for (int r = 0; r < rounds; ++r) {
    if (r % 400 == 0)
      for (int v = 0; v < 4; ++v) ZephPlayUiSfx(v % 3);
    ZephMixUiAudio(block.data(), 512, 2, 48000);
  }
  std::printf("UI sound mix, 4 voices, 512 frames: %.2f us\n", (now() - t0) * 1e6 / rounds);

  // The song export: three songs of ten seconds.
  const std::string rom = argc > 1 ? argv[1] : ardenfall_test::test_rom("zeph_hirom.sfc");
  rom_harness::Machine m;
  if (!m.load(ardenfall_test::read_file(rom), "zeph_hirom", rom_harness::Machine::Driver::kBeam)) {
    std::fprintf(stderr, "cannot load %s: %s\n", rom.c_str(), m.error.c_str());
    return 1;
  }
  for (int i = 0; i < 60; ++i) m.frame(0);
  setenv("ZEPH_MUSIC_SECONDS", "10", 1);
  std::FILE* saved = std::freopen("/dev/null", "w", stderr);
  const double e0 = now();
  const int songs = ZephExportAllMusic();
  const double e = now() - e0;
  (void)saved;
  std::printf("song export: %.1fx real time (%d songs of 10 s)\n", songs ? 10.0 * songs / e : 0.0, songs);
  return 0;
}
