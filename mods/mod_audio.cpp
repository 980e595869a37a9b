#include "mods/mod_audio.h"

#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/host_audio.h"

namespace {

struct Clip {
  int16_t* samples;  // interleaved; null = free entry
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

struct Voice {
  int32_t clip;       // 0 = free
  uint64_t position;  // 32.32 frames
  int32_t gain;       // percent, 0 to 200
  int32_t pitch;      // 1,024 = normal
  int32_t loop;
  uint32_t loop_start;
  uint32_t loop_end;  // exclusive
  uint32_t generation;
};

Clip s_clips[kModAudioClips];
uint64_t s_clip_bytes;
Voice s_voices[kModAudioVoices];
uint32_t s_voice_generation;
int s_replace_cursor;
std::atomic<uint32_t> s_reset_generation{0};
// Voices in use, published after every change made under the lock.
std::atomic<int> s_live_voices{0};

void publish_live() {
  int n = 0;
  for (const Voice& v : s_voices) n += v.clip != 0;
  s_live_voices.store(n, std::memory_order_release);
}

struct ApuLock {
  ApuLock() { RtlApuLock(); }
  ~ApuLock() { RtlApuUnlock(); }
  ApuLock(const ApuLock&) = delete;
  ApuLock& operator=(const ApuLock&) = delete;
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int handle_of(int index) {
  return int((uint32_t(index) + 1) | ((s_voices[index].generation << 4) & 0x7FFFFFF0u));
}

// The voice a handle names, or -1 when it is stale.
int voice_of(int handle) {
  if (handle <= 0) return -1;
  const int index = (handle & 0xF) - 1;
  if (index < 0 || index >= kModAudioVoices) return -1;
  const Voice& v = s_voices[index];
  if (!v.clip) return -1;
  if (((uint32_t(handle) >> 4) & 0x7FFFFFFu) != (v.generation & 0x7FFFFFFu)) return -1;
  return index;
}

bool clip_live(int clip) { return clip >= 1 && clip <= kModAudioClips && s_clips[clip - 1].samples; }

// A voice entry for a new start, cleared and given the next generation.
int take_voice() {
  int chosen = -1;
  for (int i = 0; i < kModAudioVoices && chosen < 0; i++)
    if (!s_voices[i].clip) chosen = i;
  if (chosen < 0) {
    for (int k = 0; k < kModAudioVoices && chosen < 0; k++) {
      const int i = (s_replace_cursor + k) % kModAudioVoices;
      if (!s_voices[i].loop) chosen = i;
    }
    if (chosen < 0) chosen = s_replace_cursor;
    s_replace_cursor = (chosen + 1) % kModAudioVoices;
  }
  s_voices[chosen] = Voice{};
  s_voices[chosen].generation = ++s_voice_generation;
  return chosen;
}

int start(int clip, int gain, bool loop, uint32_t loop_start, uint32_t loop_end) {
  const int index = take_voice();
  Voice& v = s_voices[index];
  v.clip = clip;
  v.gain = clamp(gain, 0, 200);
  v.pitch = 1024;
  v.loop = loop;
  v.loop_start = loop_start;
  v.loop_end = loop_end;
  publish_live();
  return handle_of(index);
}

// The clip's sample of one channel at a 32.32 position, interpolated toward
// the next frame when there is one.
inline int sample_at(const Clip& c, uint32_t frame, uint32_t fraction, uint32_t channel) {
  const int16_t* s = c.samples + size_t(frame) * c.channels + channel;
  int value = s[0];
  if (frame + 1 < c.frames) value += int((int64_t(s[c.channels] - s[0]) * int64_t(fraction)) / 4294967296LL);
  return value;
}

// Stereo into stereo, two frames at a time while both stay below `limit`,
// with AVX2 where the processor has it. The integer results come out of
// doubles exactly: a difference of two samples times the 32-bit fraction
// needs at most 49 bits, a gain times a sample at most 24, so every product
// is exact, and a quotient by 100 rounded to the nearest double still
// truncates to the integer quotient (its fraction, when it has one, is at
// least 0.01). Returns the frames mixed; `pos` moves past them.
__attribute__((target("avx2"))) int mix_pairs_avx2(const int16_t* samples, int gain, int32_t* acc, int count,
                                                    uint64_t& pos, uint64_t step, uint64_t limit) {
  const __m256d g = _mm256_set1_pd(double(gain));
  const __m256d hundred = _mm256_set1_pd(100.0);
  const __m256d unit = _mm256_set1_pd(1.0 / 4294967296.0);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  uint64_t p = pos;
  int k = 0;
  for (; k + 1 < count && p + step < limit; k += 2) {
    const uint64_t q = p + step;
    uint64_t a, b;
    std::memcpy(&a, samples + size_t(p >> 32) * 2, 8);
    std::memcpy(&b, samples + size_t(q >> 32) * 2, 8);
    // Both frames' samples and the frames after them, then current and next apart.
    const __m256i wide = _mm256_cvtepi16_epi32(_mm_set_epi64x(int64_t(b), int64_t(a)));
    const __m256i split = _mm256_permutevar8x32_epi32(wide, order);
    const __m128i now = _mm256_castsi256_si128(split);
    const __m128i diff = _mm_sub_epi32(_mm256_extracti128_si256(split, 1), now);
    const __m256d t = _mm256_mul_pd(
        _mm256_setr_pd(double(uint32_t(p)), double(uint32_t(p)), double(uint32_t(q)), double(uint32_t(q))), unit);
    const __m128i value = _mm_add_epi32(now, _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(diff), t)));
    const __m256d scaled = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(value), g), hundred);
    __m128i* out = reinterpret_cast<__m128i*>(acc + 2 * k);
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm256_cvttpd_epi32(scaled)));
    p = q + step;
  }
  pos = p;
  return k;
}

const bool s_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Frames mixed while the voice stays clear of its clip's last frame and of
// its loop end: no checks but one compare per frame. Returns how many.
template <int kClipChannels, int kOutChannels>
int mix_run(Voice& v, const Clip& c, int32_t* acc, int count, uint64_t step, uint64_t limit) {
  const int16_t* samples = c.samples;
  const int g = v.gain;
  uint64_t pos = v.position;
  int k = 0;
  if (kClipChannels == 2 && kOutChannels == 2 && s_avx2) k = mix_pairs_avx2(samples, g, acc, count, pos, step, limit);
  for (; k < count && pos < limit; k++) {
    const int16_t* s = samples + size_t(pos >> 32) * kClipChannels;
    const int64_t t = int64_t(uint32_t(pos));
    // A frame's sample, moved toward the next frame's by the fraction.
    const int left = s[0] + int((int64_t(s[kClipChannels] - s[0]) * t) / 4294967296LL);
    if (kClipChannels == 2) {
      const int right = s[1] + int((int64_t(s[3] - s[1]) * t) / 4294967296LL);
      if (kOutChannels == 1) {
        acc[k] += g * ((left + right) / 2) / 100;
      } else {
        acc[2 * k] += g * left / 100;
        acc[2 * k + 1] += g * right / 100;
      }
    } else {
      const int value = g * left / 100;
      acc[kOutChannels * k] += value;
      if (kOutChannels == 2) acc[2 * k + 1] += value;
    }
    pos += step;
  }
  v.position = pos;
  return k;
}

// One frame with every rule: the last frame (no interpolation), the loop's
// wrap, the end of the clip and a position that would overflow. False once
// the voice ended (it is then free).
bool mix_frame(Voice& v, const Clip& c, int32_t* acc, int channels, uint64_t step) {
  const uint32_t frame = uint32_t(v.position >> 32);
  if (frame >= c.frames) {
    v.clip = 0;
    return false;
  }
  const uint32_t t = uint32_t(v.position);
  const int g = v.gain;
  if (c.channels == 2 && channels == 1) {
    acc[0] += g * ((sample_at(c, frame, t, 0) + sample_at(c, frame, t, 1)) / 2) / 100;
  } else {
    const int left = sample_at(c, frame, t, 0);
    acc[0] += g * left / 100;
    if (channels == 2) acc[1] += g * (c.channels == 2 ? sample_at(c, frame, t, 1) : left) / 100;
  }
  uint64_t next;
  if (__builtin_add_overflow(v.position, step, &next)) {
    v.clip = 0;
    return false;
  }
  v.position = next;
  const uint32_t now = uint32_t(next >> 32);
  if (v.loop) {
    if (now >= v.loop_end) {
      v.position -= uint64_t(v.loop_end - v.loop_start) << 32;
      const uint32_t again = uint32_t(v.position >> 32);
      if (again < v.loop_start || again >= v.loop_end) v.position = uint64_t(v.loop_start) << 32;
    }
  } else if (now >= c.frames) {
    v.clip = 0;
    return false;
  }
  return true;
}

// Adds one voice into `count` frames of the accumulator.
void mix_voice(Voice& v, int32_t* acc, int count, int rate_hz, int channels) {
  const Clip& c = s_clips[v.clip - 1];
  const int pitch = v.pitch > 0 ? v.pitch : 1024;
  const uint64_t step = ((uint64_t(c.rate) << 32) / uint64_t(rate_hz)) * uint64_t(pitch) / 1024;
  // Before this position a frame has a next frame to move toward, and the
  // advance neither wraps the loop nor ends the clip.
  uint32_t clear = c.frames - 1;
  if (v.loop && v.loop_end < clear) clear = v.loop_end;
  const uint64_t clear_pos = uint64_t(clear) << 32;
  const uint64_t limit = clear_pos > step ? clear_pos - step : 0;
  int k = 0;
  while (k < count) {
    if (c.channels == 2)
      k += channels == 2 ? mix_run<2, 2>(v, c, acc + 2 * k, count - k, step, limit)
                         : mix_run<2, 1>(v, c, acc + k, count - k, step, limit);
    else
      k += channels == 2 ? mix_run<1, 2>(v, c, acc + 2 * k, count - k, step, limit)
                         : mix_run<1, 1>(v, c, acc + k, count - k, step, limit);
    if (k >= count) break;
    if (!mix_frame(v, c, acc + size_t(k) * channels, channels, step)) return;
    k++;
  }
}

}  // namespace

int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate_hz, uint32_t channels) {
  if (!samples || frames == 0 || rate_hz < 8000 || rate_hz > 192000 || (channels != 1 && channels != 2)) return 0;
  const uint64_t bytes = uint64_t(channels) * frames * 2;
  if (bytes > kModAudioMaxBytes) return 0;
  // The copy is made outside the lock, so the audio thread never waits on it.
  int16_t* copy = static_cast<int16_t*>(std::malloc(size_t(bytes)));
  if (!copy) return 0;
  std::memcpy(copy, samples, size_t(bytes));
  int id = 0;
  {
    ApuLock lock;
    if (s_clip_bytes + bytes <= kModAudioMaxBytes) {
      for (int i = 0; i < kModAudioClips && !id; i++) {
        if (s_clips[i].samples) continue;
        s_clips[i] = Clip{copy, frames, rate_hz, channels};
        s_clip_bytes += bytes;
        id = i + 1;
      }
    }
  }
  if (!id) std::free(copy);
  return id;
}

void snes_mod_audio_unregister(int clip) {
  int16_t* samples = nullptr;
  {
    ApuLock lock;
    if (!clip_live(clip)) return;
    for (Voice& v : s_voices)
      if (v.clip == clip) v = Voice{};
    publish_live();
    Clip& c = s_clips[clip - 1];
    s_clip_bytes -= uint64_t(c.channels) * c.frames * 2;
    samples = c.samples;
    c = Clip{};
  }
  // No voice and no mix can reach the samples once they left the table.
  std::free(samples);
}

int snes_mod_audio_play(int clip, int gain_percent) { return snes_mod_audio_play_voice(clip, gain_percent) ? 1 : 0; }

int snes_mod_audio_play_voice(int clip, int gain_percent) {
  ApuLock lock;
  if (!clip_live(clip)) return 0;
  return start(clip, gain_percent, false, 0, 0);
}

int snes_mod_audio_play_loop(int clip, int gain_percent, uint32_t loop_start, uint32_t loop_end) {
  ApuLock lock;
  if (!clip_live(clip)) return 0;
  uint32_t end = s_clips[clip - 1].frames;
  if (loop_end && loop_end < end) end = loop_end;
  if (loop_start >= end) {
    if (end < 2) return 0;
    loop_start = 0;
  }
  if (end - loop_start == 1) return 0;
  return start(clip, gain_percent, true, loop_start, end);
}

int snes_mod_audio_set_voice_gain(int handle, int gain_percent) {
  ApuLock lock;
  const int index = voice_of(handle);
  if (index < 0) return 0;
  s_voices[index].gain = clamp(gain_percent, 0, 200);
  return 1;
}

int snes_mod_audio_set_voice_pitch(int handle, int pitch) {
  ApuLock lock;
  const int index = voice_of(handle);
  if (index < 0) return 0;
  s_voices[index].pitch = clamp(pitch, 256, 4096);
  return 1;
}

void snes_mod_audio_stop_voice(int handle) {
  ApuLock lock;
  const int index = voice_of(handle);
  if (index >= 0) s_voices[index] = Voice{};
  publish_live();
}

int snes_mod_audio_voice_active(int handle) {
  ApuLock lock;
  return voice_of(handle) >= 0 ? 1 : 0;
}

void snes_mod_audio_stop_all() {
  ApuLock lock;
  s_reset_generation.fetch_add(1, std::memory_order_relaxed);
  for (Voice& v : s_voices) v = Voice{};
  s_replace_cursor = 0;
  publish_live();
}

bool snes_mod_audio_voices_playing() { return s_live_voices.load(std::memory_order_acquire) != 0; }

uint32_t snes_mod_audio_reset_generation() { return s_reset_generation.load(std::memory_order_relaxed); }

void snes_mod_audio_mix(int16_t* block, int frames, int rate_hz, int channels) {
  if (!block || frames <= 0 || rate_hz < 8000 || rate_hz > 192000 || (channels != 1 && channels != 2)) return;
  bool any = false;
  for (Voice& v : s_voices) {
    if (!v.clip) continue;
    if (!clip_live(v.clip)) {
      v.clip = 0;
      continue;
    }
    any = true;
  }
  if (!any) {
    publish_live();
    return;
  }
  // Voices are summed in chunks into a wide accumulator and clamped once per
  // sample, as if each frame added every voice in turn.
  constexpr int kChunk = 256;
  int32_t acc[kChunk * 2];
  for (int done = 0; done < frames; done += kChunk) {
    const int count = frames - done < kChunk ? frames - done : kChunk;
    int16_t* out = block + size_t(done) * channels;
    for (int i = 0; i < count * channels; i++) acc[i] = out[i];
    for (Voice& v : s_voices)
      if (v.clip) mix_voice(v, acc, count, rate_hz, channels);
    for (int i = 0; i < count * channels; i++) out[i] = int16_t(clamp(acc[i], -32768, 32767));
  }
  publish_live();
}
