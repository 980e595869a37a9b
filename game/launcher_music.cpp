/*
 * Plays one song on the emulated machine, records it and stores it as an MP3. The existing file,
 * the machine and LAME are checked first, so the emulation is not touched when the result could
 * not be encoded. The callback then queues the song, captures from the APU alone, fades, encodes
 * and writes.
 */
#include "game/launcher_music.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/lame_mp3.h"
#include "game/zeph_audio_capture.h"
#include "game/zeph_tools.h"
#include "game/zeph_wav.h"
#include "host/host_audio.h"
#include "common/util.h"
#include "machine/apu.h"
#include "machine/snes.h"

namespace {

constexpr char kPath[] = "Extract/MUSIC/song_24.mp3";
constexpr int kSong = 0x24;
constexpr size_t kFrames = 2883600;  // 90 seconds at 32,040 Hz
constexpr uint64_t kMaxCycles = 120000000;
constexpr int kStep = 256;  // APU cycles between looks at the ring

bool done_already() {
  struct stat st;
  return stat(kPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 1024;
}

// The APU alone (the main CPU stands still) until the buffer is full or the
// cycle bound is reached.
size_t capture_apu_only(Apu* apu, int16_t* buffer) {
  ZephCaptureSkip();
  size_t count = 0;
  // The cycle bound ends the loop after 468,750 steps even if no audio arrives; the caller treats
  // a count of 0 as failure.
  for (uint64_t cycles = 0; cycles < kMaxCycles && count < kFrames; cycles += kStep) {
    // The lock is held for one step at a time and released before the samples are taken.
    RtlApuLock();
    apu_runCycles(apu, kStep);
    RtlApuUnlock();
    count = ZephCaptureTake(buffer, count, kFrames);
  }
  return count;
}

}  // namespace

void ZephEnsureLauncherMusicExtracted() {
  if (done_already()) return;
  Snes* snes = g_snes;
  if (!snes || !snes->apu || !snes->apu->dsp) return;
  ZephLame lame{};
  if (ZephLoadLame(&lame) != kZephLameOk) return;
  // mkdir creates one level only, so the parent comes first; an already existing directory merely
  // makes the call fail, which is ignored.
  mkdir("Extract", 0777);
  mkdir("Extract/MUSIC", 0777);
  ZephRenderOnMachine([&] {
    ZephSettleGameForSound();
    ZephQueueJukeboxSong(kSong);
    // Waits until the queued song is no longer pending, but for 600 frames at most.
    for (int f = 0; f < 600 && ZephPendingJukeboxSong() >= 0; ++f) ZephRunGameFrames(1);
    ZephQueueJukeboxSong(-1);
    ZephRunGameFrames(15);
    std::vector<int16_t> pcm;
    try {
      // Two samples per stereo frame make 5,767,200 values, about 11.5 MB; the catch keeps a
      // failed allocation from leaving the callback as an exception.
      pcm.resize(2 * kFrames);
    } catch (...) {
      return;
    }
    const size_t count = capture_apu_only(snes->apu, pcm.data());
    if (count == 0) return;
    ZephFadeOut(pcm.data(), count);
    std::vector<uint8_t> mp3;
    if (ZephEncodeMp3(lame, pcm.data(), count, int(kZephWavRate), 32000, 192, &mp3))
      WriteFileAtomic(kPath, mp3.data(), mp3.size());
  });
}
