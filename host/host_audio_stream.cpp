/*
 * Renders the game's sound in whole blocks and passes it through an SDL audio stream to the
 * playback device. SDL's audio thread enters at device_callback, which pulls through
 * AudioStreamCallback: that drains the current block, renders another whenever it runs out and
 * queues the bytes in the stream, which converts them to the device's format. Volume, reset
 * requests and the mix hook reach the callback as atomics, while swapping or clearing the stream
 * takes the device lock. Separately, HostAudioStart registers HostWaitForAudioProducer, which
 * holds back the emulation thread while the DSP's output ring is too full.
 */
#include "host/host_audio_stream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/halvard_config.h"
#include "host/host_audio.h"
#include "host/host_report.h"
#include "host/sdl_pull_stream.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/rtl_audio.h"

namespace {

constexpr int kChannels = 2;
constexpr int kMaxRate = 192000;
constexpr uint32_t kWaitFrames = 4096;
constexpr uint32_t kWaitLimitMs = 250;

SDL_AudioStream* g_audio_stream = nullptr;
SDL_AudioDeviceID g_audio_device = 0;
std::atomic<bool> g_audio_needs_reopen{false};
int g_audio_rate = 0;      // the stream's (our) side
int g_frames_per_block = 534;
bool g_paused = false;

// The block buffer holds one block at the highest rate, so a reopen at a
// higher rate never outgrows it. Audio thread only while the stream runs.
int16_t* g_audiobuffer = nullptr;
// The unsent part of the block runs from cur to end; cur >= end means it is used up and the next
// pull renders.
int g_audiobuffer_cur = 0;  // in samples
int g_audiobuffer_end = 0;
uint8_t* g_audio_stream_buffer = nullptr;
int g_audio_stream_buffer_size = 0;

std::atomic<int> g_sdl_audio_mixer_volume{128};
std::atomic<int> g_audio_reset_req{0};
std::atomic<int> g_first_callback{0};
std::atomic<void (*)(int16_t*, int, int, int)> g_mix_hook{nullptr};

// Per emulation thread: the consumer stopped moving at the last time-out.
thread_local bool g_audio_consumer_stalled = false;
// Read position of the ring at that time-out. While it has not moved, later waits return at once
// instead of costing 250 ms each.
thread_local uint32_t g_audio_stalled_read = 0;

uint32_t (*s_ticks)() = nullptr;
void (*s_sleep)(uint32_t) = nullptr;

uint32_t ticks_ms() { return s_ticks ? s_ticks() : SDL_GetTicks(); }
void sleep_ms(uint32_t ms) {
  if (s_sleep)
    s_sleep(ms);
  else
    SDL_Delay(ms);
}

// At 192,000 Hz a block is 3,200 frames, so 6,400 samples. The buffer is allocated once and
// survives close_stream.
bool ensure_block_buffer() {
  if (g_audiobuffer) return true;
  int frames = HostAudioFramesForRate(kMaxRate);
  g_audiobuffer = static_cast<int16_t*>(std::calloc(size_t(frames) * kChannels, sizeof(int16_t)));
  return g_audiobuffer != nullptr;
}

// The device side: keeps the stream topped up and hands the device what it
// converted.
void SDLCALL device_callback(void*, Uint8* out, int len) {
  HostPullStreamFill(g_audio_stream, out, len, AudioStreamCallback, nullptr);
}

// The device goes first because its callback uses g_audio_stream; freeing the stream earlier would
// leave a running callback with a dangling pointer. Calling this with nothing open does nothing.
void close_stream() {
  if (g_audio_device) {
    SDL_CloseAudioDevice(g_audio_device);  // waits for the callback to finish
    g_audio_device = 0;
  }
  if (g_audio_stream) {
    SDL_FreeAudioStream(g_audio_stream);
    g_audio_stream = nullptr;
  }
}

// SDL opens a device paused, so this call is also what starts playback after open_stream.
void follow_pause() {
  if (g_audio_device) SDL_PauseAudioDevice(g_audio_device, g_paused ? 1 : 0);
}

bool open_stream(int freq, int samples, SDL_AudioSpec* have_out) {
  close_stream();
  if (!ensure_block_buffer()) return false;
  // The upper limit must not exceed kMaxRate, the rate the block buffer is sized for.
  if (freq < 8000 || freq > kMaxRate) freq = 48000;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = freq;
  want.format = AUDIO_S16SYS;
  want.channels = kChannels;
  want.samples = Uint16(samples > 0 && samples <= 8192 ? samples : 512);
  want.callback = device_callback;
  SDL_AudioSpec have;
  SDL_zero(have);
  // The device may answer with another format, channel count or rate; the stream below converts
  // from our side to whatever it reports.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (dev == 0) return false;
  SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_S16SYS, kChannels, freq, have.format, have.channels, have.freq);
  if (!stream) {
    SDL_CloseAudioDevice(dev);
    return false;
  }
  // The callback sees the stream only once it is complete.
  SDL_LockAudioDevice(dev);
  g_audio_stream = stream;
  g_audio_device = dev;
  // Empties the block, so the next callback renders at the new rate instead of playing samples
  // left from the old one.
  g_audiobuffer_cur = g_audiobuffer_end = 0;
  g_audio_rate = freq;
  RtlSetAudioOutputRate(freq);
  g_frames_per_block = HostAudioFramesForRate(freq);
  SDL_UnlockAudioDevice(dev);
  g_audio_needs_reopen.store(false);
  if (have_out) *have_out = have;
  follow_pause();
  return true;
}

}  // namespace

// Adding half the divisor rounds to nearest: 48,000 Hz gives exactly 800 frames, and 22,050 Hz
// gives 367.5, which becomes 368. The 64-bit product keeps a large rate from overflowing.
int HostAudioFramesForRate(int rate) { return int((int64_t(rate) * 534 + 16020) / 32040); }

void AudioStreamCallback(void*, SDL_AudioStream* stream, int additional_bytes, int) {
  if (additional_bytes <= 0 || !stream) return;
  // The buffer only grows. If realloc fails, the old buffer and its size still match, and this
  // pull adds nothing.
  if (additional_bytes > g_audio_stream_buffer_size) {
    void* grown = std::realloc(g_audio_stream_buffer, size_t(additional_bytes));
    if (!grown) return;
    g_audio_stream_buffer = static_cast<uint8_t*>(grown);
    g_audio_stream_buffer_size = additional_bytes;
  }
  int expected = 0;
  if (g_first_callback.compare_exchange_strong(expected, 1))
    host_report_breadcrumb("first audio callback (len=%d)", additional_bytes);
  // Marks the block as used up, so the loop below renders a new one; the exchange makes each
  // request count once. Bytes already in the stream are not touched.
  if (g_audio_reset_req.exchange(0)) g_audiobuffer_end = g_audiobuffer_cur;
  if (!g_audiobuffer && !ensure_block_buffer()) return;

  int volume = g_sdl_audio_mixer_volume.load(std::memory_order_relaxed);
  int filled = 0;
  while (filled < additional_bytes) {
    if (g_audiobuffer_cur >= g_audiobuffer_end) {
      int frames = g_frames_per_block;
      RtlRenderAudio(g_audiobuffer, frames, kChannels);
      // Hook sounds are added before the gain is applied below, so the volume setting covers them
      // too.
      if (auto mix = g_mix_hook.load(std::memory_order_acquire))
        mix(g_audiobuffer, frames, kChannels, int(RtlAudioOutputRate() + 0.5));
      g_audiobuffer_cur = 0;
      g_audiobuffer_end = frames * kChannels;
    }
    int avail = (g_audiobuffer_end - g_audiobuffer_cur) * int(sizeof(int16_t));
    // Takes what is still needed or what the block has left, whichever is less. With 3,200-byte
    // blocks and none left over, a pull of 4,096 bytes takes 3,200, renders again and takes 896,
    // leaving 2,304 for the next pull.
    int n = additional_bytes - filled < avail ? additional_bytes - filled : avail;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(g_audiobuffer + g_audiobuffer_cur);
    uint8_t* dst = g_audio_stream_buffer + filled;
    if (volume >= SDL_MIX_MAXVOLUME) {
      std::memcpy(dst, src, size_t(n));
    } else {
      // SDL_MixAudioFormat adds to the destination, so it must start as silence or the previous
      // pull's bytes would be heard again.
      std::memset(dst, 0, size_t(n));
      SDL_MixAudioFormat(dst, src, AUDIO_S16SYS, Uint32(n), volume);
    }
    filled += n;
    g_audiobuffer_cur += n / int(sizeof(int16_t));
  }
  SDL_AudioStreamPut(stream, g_audio_stream_buffer, additional_bytes);
}

void HostWaitForAudioProducer() {
  if (!HostAudioProducerActive()) return;
  Snes* snes = g_snes;
  if (!snes || !snes->apu || !snes->apu->dsp) return;
  Dsp* dsp = snes->apu->dsp;
  uint32_t start = ticks_ms();
  for (;;) {
    uint32_t queued = dsp_available(dsp);
    uint32_t read = dsp->ringRead.load(std::memory_order_acquire);
    if (queued <= kWaitFrames) {
      g_audio_consumer_stalled = false;
      return;
    }
    // After a time-out an unchanged read position means the consumer is still stopped, so
    // emulation runs on unpaced; once it moves, waiting starts again.
    if (g_audio_consumer_stalled && read == g_audio_stalled_read) return;
    g_audio_consumer_stalled = false;
    // The unsigned difference stays right when the millisecond counter wraps.
    if (ticks_ms() - start >= kWaitLimitMs) {
      g_audio_consumer_stalled = true;
      g_audio_stalled_read = read;
      return;
    }
    sleep_ms(1);
  }
}

bool HostAudioStart() {
  if (!g_config.enable_audio) return false;
  int n = SDL_GetNumAudioDevices(0);
  host_report_breadcrumb("audio outputs: %d device(s)", n < 0 ? 0 : n);
  for (int i = 0; i < n && i < 8; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "(unnamed)");
  }
  SDL_AudioSpec have;
  int want = g_config.audio_freq;
  if (!open_stream(want, g_config.audio_samples, &have)) {
    host_report_breadcrumb("audio device open FAILED: %s", SDL_GetError());
    return false;
  }
  RtlAudioSetProducerWait(HostWaitForAudioProducer);
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
                         want, int(have.channels), int(have.samples), g_frames_per_block);
  return true;
}

void HostAudioShutdown() {
  RtlAudioSetProducerWait(nullptr);
  close_stream();
}

void HostReopenAudioStream() {
  if (!g_config.enable_audio) return;
  open_stream(g_config.audio_freq, g_config.audio_samples, nullptr);
}

void zovororovu_apply_audio_settings(int reopen) {
  g_config_dirty = true;
  HostAudioApplyVolume();
  // Disabling audio only pauses the device; the stream stays open, so enabling it again without a
  // reopen just resumes.
  if (!g_config.enable_audio) {
    if (g_audio_device) SDL_PauseAudioDevice(g_audio_device, 1);
    return;
  }
  if (!reopen && g_audio_stream) {
    follow_pause();
    return;
  }
  if (!reopen && g_audio_device) return;
  HostReopenAudioStream();
  follow_pause();
}

void HostAudioSetPaused(bool paused) {
  g_paused = paused;
  follow_pause();
}

// Only leaves a request, because the block positions belong to the audio thread while the stream
// runs.
void HostAudioRequestReset() { g_audio_reset_req.store(1); }

void HostAudioClearQueued() {
  if (!g_audio_stream) return;
  // The lock keeps the callback from refilling the stream while it is cleared. The rest of the
  // current block survives this; HostAudioRequestReset drops that.
  if (g_audio_device) SDL_LockAudioDevice(g_audio_device);
  SDL_AudioStreamClear(g_audio_stream);
  if (g_audio_device) SDL_UnlockAudioDevice(g_audio_device);
}

int HostAudioRate() { return g_audio_device ? g_audio_rate : 0; }

void HostAudioNoteDeviceRemoved(SDL_AudioDeviceID id) {
  if (!g_audio_device || id == g_audio_device) g_audio_needs_reopen.store(true);
}

bool HostAudioNeedsReopen() { return g_audio_needs_reopen.load(); }

void HostAudioSetMixHook(void (*mix)(int16_t*, int, int, int)) { g_mix_hook.store(mix, std::memory_order_release); }

SDL_AudioDeviceID HostAudioDevice() { return g_audio_device; }
int HostAudioFramesPerBlock() { return g_frames_per_block; }
int HostAudioMixerVolume() { return g_sdl_audio_mixer_volume.load(std::memory_order_relaxed); }
bool HostAudioSettingsDirty() { return g_config_dirty; }

void HostAudioApplyVolume() {
  if (g_config.volume < 0) g_config.volume = 0;
  if (g_config.volume > 100) g_config.volume = 100;
  // Adding 50 rounds to the nearest step: 50 gives 64, and 33 gives 4,274 / 100 = 42.
  g_sdl_audio_mixer_volume.store((g_config.volume * 128 + 50) / 100, std::memory_order_relaxed);
}

void HostAudioSetTickClockForTest(uint32_t (*ticks)(), void (*sleep_fn)(uint32_t)) {
  s_ticks = ticks;
  s_sleep = sleep_fn;
}
