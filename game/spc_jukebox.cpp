/*
 * Plays SPC files on an emulated APU whose output goes to a pull stream, with the player's state
 * in statics guarded by one mutex. JbPlay reads and checks a file, opens the stream on first use
 * and loads the image. From then on the stream callback runs the APU just far enough for each
 * request and applies volume and fade. The control functions take the same mutex, so a change
 * falls between two callback blocks, while opening and closing the stream happen with the mutex
 * released. JbShutdown gives everything back, and a later JbPlay builds it again.
 */
#include "game/spc_jukebox.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "game/zeph_game.h"
#include "host/sdl_pull_stream.h"
#include "common/util.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"

namespace {

constexpr char kSpcHeader[] = "SNES-SPC700 Sound File Data";
// The cap on one apu_runCycles call: at 32 cycles a frame, 32768 cycles make 1024 frames, so an
// empty ring needs several steps to fill a 4096-frame chunk.
constexpr int kMaxCyclesPerStep = 32768;
constexpr uint32_t kJbChunkFrames = 4096;

std::mutex s_spc_mutex;  // everything below
HostPullStream* s_stream = nullptr;
Apu* s_apu = nullptr;
int32_t s_state = kSpcJukeboxStopped;
float s_volume = 0.85f;
// Fade length and position, counted in output frames; the position moves only in the callback, so
// a fade follows the audio and not the wall clock.
uint32_t s_fade_len = 0;
uint32_t s_fade_pos = 0;
int16_t* s_mix = nullptr;
uint32_t s_mix_cap = 0;  // frames

// Truncates toward zero, so -3 at gain 0.5 gives -1. The clamp keeps the conversion to 16 bits in
// range.
int16_t scale(int16_t sample, float gain) {
  float v = std::trunc(float(sample) * gain);
  return int16_t(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

// The minimum size is 0x10180, the end of the DSP register block at 0x10100, so the size check
// covers each offset read below. The checks come before the reset, which clears what an earlier
// song left in the APU.
bool ZephLoadSpcImage(Apu* apu, const uint8_t* d, size_t size) {
  if (!apu || !apu->spc || !apu->dsp || !d || size < kSpcFileMinBytes || size > kSpcFileMaxBytes) return false;
  if (std::memcmp(d, kSpcHeader, sizeof kSpcHeader - 1) != 0) return false;
  apu_reset(apu);
  std::memcpy(apu->audioRam, d + 0x100, 65536);
  Spc* spc = apu->spc;
  // The program counter is stored low byte first: 0x00 then 0x05 gives 0x0500.
  spc->pc = uint16_t(d[0x25] | d[0x26] << 8);
  spc->a = d[0x27];
  spc->x = d[0x28];
  spc->y = d[0x29];
  spc->sp = d[0x2B];
  spc_setPsw(spc, d[0x2A]);
  const uint8_t* ram = apu->audioRam;
  for (int k = 0; k < 3; ++k) {
    // The RAM image holds the I/O page as plain bytes, and copying them does not set up the
    // hardware behind them. Bits 0 to 2 of $F1 enable the timers and $FA to $FC are their targets;
    // a value of 0x05 in $F1 turns on timers 0 and 2.
    apu->timers[k].enabled = (ram[0xF1] >> k) & 1;
    apu->timers[k].target = ram[0xFA + k];
    apu->timers[k].counter = 0;
    apu->timers[k].divider = 0;
  }
  apu->bootRomMapped = (ram[0xF1] & 0x80) != 0;
  apu->dspAddress = ram[0xF2];
  // No SNES is attached to write these ports, so the song's program reads what they held in the
  // image.
  for (int k = 0; k < 6; ++k) apu->portsIn[k] = ram[0xF4 + k];
  const uint8_t* regs = d + 0x10100;
  for (int r = 0; r < 128; ++r)
    if (r != 0x4C && r != 0x7C) dsp_write(apu->dsp, uint8_t(r), regs[r]);
  // Key-on goes last: it starts voices, which need their volume, pitch and source registers in
  // place already.
  dsp_write(apu->dsp, 0x4C, regs[0x4C]);
  apu->dsp->regs[0x7C] = regs[0x7C];  // the end flags, without a write's clearing
  return true;
}

// Says why a file cannot be played, for the jukebox and on standard error.
static int refuse_play(const char* path, const std::string& reason) {
  // Returns 0, JbPlay's failure value, so that a caller can report and return in one statement.
  vantra_launcher_set_spc_play_error(reason.c_str());
  std::fprintf(stderr, "[SPC Jukebox] cannot play %s: %s\n", path ? path : "(none)", reason.c_str());
  return 0;
}

int JbPlay(const char* path) {
  // The refusals before the image is loaded leave the state alone, so a song that is playing goes
  // on when the new file is missing, too short or too large.
  if (!path || !*path) return refuse_play(path, "no file was given");
  size_t size = 0;
  uint8_t* data = ReadWholeFile(path, &size, kSpcFileMaxBytes);
  if (!data) {
    if (errno == EFBIG)
      return refuse_play(path, "the file is larger than " + std::to_string(kSpcFileMaxBytes) +
                                   " bytes, too large for an SPC file");
    return refuse_play(path, std::string("the file cannot be read: ") + FileErrorText(errno));
  }
  if (size < kSpcFileMinBytes) {
    std::free(data);
    return refuse_play(path, "the file is " + std::to_string(size) + " bytes, too short for an SPC file (at least " +
                                 std::to_string(kSpcFileMinBytes) + ")");
  }
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    const std::string why = std::string("no audio: ") + SDL_GetError();
    std::free(data);
    return refuse_play(path, why);
  }
  bool have_stream;
  {
    std::lock_guard<std::mutex> lock(s_spc_mutex);
    have_stream = s_stream != nullptr;
  }
  if (!have_stream) {
    // Opened outside the lock: the device's first callback takes it.
    HostPullStream* stream = HostOpenPullStream(kSpcJukeboxRate, 2, SpcAudioStreamCallback, nullptr);
    if (!stream) {
      const std::string why = std::string("no audio device: ") + SDL_GetError();
      std::free(data);
      return refuse_play(path, why);
    }
    {
      std::lock_guard<std::mutex> lock(s_spc_mutex);
      s_stream = stream;
    }
    // Started only once s_stream is set, so the other functions can already find the stream when
    // callbacks begin.
    HostPausePullStream(stream, 0);
  }
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // One APU serves song after song until JbShutdown. If it could not be made, the loader's own
  // null check refuses it below.
  if (!s_apu) s_apu = apu_init();
  // A file of an SPC's size that is not one stops what was playing.
  if (!ZephLoadSpcImage(s_apu, data, size)) {
    s_state = kSpcJukeboxStopped;
    // The size has passed by now, so a failed load means either a wrong header or an unusable APU;
    // comparing the header again tells which message fits.
    const bool header = std::memcmp(data, kSpcHeader, sizeof kSpcHeader - 1) == 0;
    std::free(data);
    return refuse_play(path, header ? std::string("the sound processor could not be started")
                                    : std::string("the file does not begin with \"") + kSpcHeader +
                                          "\", so it is no SPC file");
  }
  std::free(data);
  vantra_launcher_set_spc_play_error("");
  s_state = kSpcJukeboxPlaying;
  s_fade_len = s_fade_pos = 0;
  // Drops frames the ring may still hold, so the new song does not begin with old sound.
  dsp_advance(s_apu->dsp, dsp_available(s_apu->dsp));
  return 1;
}

void JbStop() {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // The stream stays open and gets silence from the callback. The reset discards the song, so only
  // another JbPlay brings sound back.
  s_state = kSpcJukeboxStopped;
  s_fade_len = s_fade_pos = 0;
  if (s_apu) apu_reset(s_apu);
}

void JbSetPaused(int paused) {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // Only playing and paused change places: a fade cannot be paused and a stopped song cannot be
  // resumed. The callback does not run the APU while paused, so the song goes on from the same
  // point.
  if (paused && s_state == kSpcJukeboxPlaying) s_state = kSpcJukeboxPaused;
  else if (!paused && s_state == kSpcJukeboxPaused) s_state = kSpcJukeboxPlaying;
}

void JbSetVolume(float volume) {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // NaN would pass any clamp and reach the samples: it means silence.
  s_volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

int JbGetState() {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  return s_state;
}

void JbBeginFadeout(int milliseconds) {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // Zero or less means half a second: 500 x 32040 / 1000 = 16020 frames.
  if (milliseconds <= 0) milliseconds = 500;
  if (s_state == kSpcJukeboxPlaying) {
    s_fade_pos = 0;
    s_state = kSpcJukeboxFading;
    s_fade_len = uint32_t(std::max<int64_t>(1, int64_t(milliseconds) * kSpcJukeboxRate / 1000));
  } else if (s_state != kSpcJukeboxFading) {
    // A paused song makes no sound to fade, so it stops at once. A fade already under way keeps
    // its own length and position.
    s_state = kSpcJukeboxStopped;
  }
}

int JbIsFading() {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  return s_state == kSpcJukeboxFading;
}

void JbShutdown() {
  HostPullStream* stream;
  {
    std::lock_guard<std::mutex> lock(s_spc_mutex);
    s_state = kSpcJukeboxStopped;
    s_fade_len = s_fade_pos = 0;
    stream = s_stream;
    // Cleared under the lock, so that a later JbPlay opens a new stream and does not use the one
    // being closed.
    s_stream = nullptr;
  }
  // Outside the lock: closing waits for a callback that may be taking it.
  HostDestroyPullStream(stream);
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  // Freed only after the stream is closed, when no device callback can still be using the APU or
  // the mix buffer.
  apu_free(s_apu);
  s_apu = nullptr;
  std::free(s_mix);
  s_mix = nullptr;
  s_mix_cap = 0;
}

void SpcAudioStreamCallback(void*, SDL_AudioStream* stream, int additional_bytes, int) {
  if (additional_bytes <= 0) return;
  // A frame is two 16-bit samples, 4 bytes: a request for 4096 bytes is 1024 frames.
  const uint32_t frames = uint32_t(additional_bytes) / 4;
  if (frames == 0) return;
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  if (s_mix_cap < frames) {
    void* grown = std::realloc(s_mix, size_t(frames) * 4);
    // A failed realloc leaves the old buffer and its capacity valid; this request just gets no
    // data.
    if (!grown) return;
    s_mix = static_cast<int16_t*>(grown);
    s_mix_cap = frames;
  }
  int16_t* out = s_mix;
  uint32_t n = 0;
  if (s_apu && s_apu->dsp && (s_state == kSpcJukeboxPlaying || s_state == kSpcJukeboxFading)) {
    Dsp* dsp = s_apu->dsp;
    bool silent = false;
    // In parts that fit the DSP's ring: a block larger than the ring would
    // never find it holding the whole block.
    while (n < frames) {
      const uint32_t want = std::min(frames - n, kJbChunkFrames);
      uint32_t avail = dsp_available(dsp);
      for (int guard = 0; avail < want && guard < 64; ++guard, avail = dsp_available(dsp)) {
        // A frame takes 32 APU cycles, and four spare frames are added: wanting 1024 with 1000
        // ready runs 28 x 32 = 896 cycles. The guard ends the loop after 64 steps if the DSP
        // yields too little.
        uint64_t cycles = uint64_t(want - avail + 4) * 32;
        apu_runCycles(s_apu, int(std::min<uint64_t>(cycles, kMaxCyclesPerStep)));
      }
      const uint32_t m = std::min(avail, want);
      // No progress at all: leave, and let the memset below fill the rest of the block with
      // silence.
      if (m == 0) break;
      for (uint32_t i = 0; i < m; ++i) {
        int16_t l = 0, r = 0;
        dsp_peek(dsp, i, &l, &r);
        float gain = s_volume;
        if (s_state == kSpcJukeboxFading) {
          if (s_fade_pos >= s_fade_len) {
            // The fade ends in the middle of a chunk. The state is now stopped, so the fade test
            // fails for the frames after this one, and it is `silent` that keeps them at zero.
            s_state = kSpcJukeboxStopped;
            silent = true;
          } else {
            const float t = 1.0f - float(s_fade_pos) / float(s_fade_len);
            // The square makes the fade drop quickly at first: halfway, t is 0.5 and the gain a
            // quarter of the volume.
            gain *= t * t;
            ++s_fade_pos;
          }
        }
        int16_t* o = out + 2 * size_t(n + i);
        o[0] = silent ? 0 : scale(l, gain);
        o[1] = silent ? 0 : scale(r, gain);
      }
      // Peeking consumed nothing, so the frames leave the ring here, including those that were
      // silenced.
      dsp_advance(dsp, m);
      n += m;
      if (silent) break;
    }
  }
  std::memset(out + 2 * size_t(n), 0, size_t(frames - n) * 4);
  // Still under the lock: the mix buffer is shared with any other caller.
  if (stream) SDL_AudioStreamPut(stream, out, int(frames * 4));
}

void JbHoldDeviceForTest(bool hold) {
  HostPullStream* stream;
  {
    std::lock_guard<std::mutex> lock(s_spc_mutex);
    stream = s_stream;
  }
  HostPausePullStream(stream, hold);
}

void JbFadeCountersForTest(uint32_t* position, uint32_t* length) {
  std::lock_guard<std::mutex> lock(s_spc_mutex);
  if (position) *position = s_fade_pos;
  if (length) *length = s_fade_len;
}

void ZephRegisterLauncherSpcJukebox() {
  // Static, so the pointer handed over stays valid after the return. The entries are positional
  // and must keep the order of the struct's members.
  static const VantraLauncherCSpcPlayer kTable = {
      JbPlay, JbStop, JbSetPaused, JbSetVolume, JbGetState, JbBeginFadeout, JbIsFading, JbShutdown,
  };
  vantra_launcher_set_spc_player(&kTable);
}
