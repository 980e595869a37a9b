// The slide menu's click sounds: three of the game's own effects, rendered
// once through the emulated sound hardware into WAV files under the save
// root, loaded into memory and mixed on the audio thread.
#include "game/ui_sfx.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/custom_music_internal.h"
#include "game/ui_sfx_internal.h"
#include "game/zeph_audio_capture.h"
#include "game/zeph_tools.h"
#include "game/zeph_wav.h"
#include "common/util.h"
#include "runtime/common_rtl_saves.h"

namespace {

constexpr int kClips = 3;
constexpr int kVoices = 4;
constexpr size_t kMaxFileBytes = 4194304;
// Two seconds at 32,040 Hz; the silent tail below is a sixth of a second, about ten video frames.
constexpr size_t kCaptureFrames = 64080;
constexpr size_t kSilentTail = 5340;

// Filled by ZephInitUiSfx before it sets the initialized flag and only read after that, except by
// the test reset. The voices do change during play and are guarded by the mutex.
UiSfxClip s_clips[kClips];
UiSfxVoice s_voices[kVoices];
std::atomic<bool> s_ui_sfx_initialized{false};
// Made by the first ZephInitUiSfx and kept for good, even by the test reset. It is null before
// that, so users test the pointer first.
std::atomic<std::mutex*> s_ui_sfx_mutex{nullptr};

void sfx_dir(char* out, size_t size) {
  const char* root = RtlSaveRoot();
  std::snprintf(out, size, "%s/sfx", root && *root ? root : "saves");
}

void clip_path(int i, char* out, size_t size) {
  char dir[256];
  sfx_dir(dir, sizeof dir);
  std::snprintf(out, size, "%s/sfx_%02X.wav", dir, unsigned(i));
}

bool file_present(const char* path) {
  struct stat st;
  // 44 bytes is a bare WAV header: a file without samples counts as missing and is rendered again.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 44;
}

// Renders clip `i` from the running machine (no file when nothing came).
void render_clip(int i, int16_t* buffer) {
  ZephQueueJukeboxSfx(i);
  // Gives the game up to 600 frames to take the request; the -1 afterwards withdraws one that was
  // not taken.
  for (int f = 0; f < 600 && ZephPendingJukeboxSfx() >= 0; ++f) ZephRunGameFrames(1);
  ZephQueueJukeboxSfx(-1);
  // Sound made while waiting is dropped, so it does not end up at the start of the clip.
  ZephCaptureSkip();
  size_t count = 0, silent = 0;
  for (int f = 0; f < 90; ++f) {
    ZephRunGameFrames(1);
    const size_t before = count;
    count = ZephCaptureTake(buffer, count, kCaptureFrames);
    // Counts the unbroken run of silent frames at the end; one louder frame sets it back to zero,
    // so a short gap inside an effect does not end the capture.
    for (size_t k = before; k < count; ++k) silent = ZephSilentFrame(buffer + 2 * k) ? silent + 1 : 0;
    if ((count >= kSilentTail && silent >= kSilentTail) || count >= kCaptureFrames) break;
  }
  // With no file written, the clip is still missing at the next start and is tried again.
  if (count == 0) return;
  char path[320];
  clip_path(i, path, sizeof path);
  ZephWriteWavFile(path, buffer, count);
}

void render_missing(const bool present[kClips]) {
  // If the machine cannot be used, the body does not run and the files stay absent; their clips
  // then have no data and ZephPlayUiSfx ignores them.
  ZephRenderOnMachine([&] {
    ZephSettleGameForSound();
    int16_t* buffer = static_cast<int16_t*>(std::malloc(kCaptureFrames * 4));
    if (!buffer) return;
    // Music must be off before the first clip: it would be recorded with the effect and keep the
    // silent tail from being reached.
    ZephSilenceGameMusic();
    for (int i = 0; i < kClips; ++i)
      if (!present[i]) render_clip(i, buffer);
    std::free(buffer);
  });
}

void load_clip(int i) {
  char path[320];
  clip_path(i, path, sizeof path);
  size_t size = 0;
  uint8_t* data = ReadWholeFile(path, &size, kMaxFileBytes);
  if (data && size >= 44) ZephParseUiSfxWav(data, size, &s_clips[i]);
  std::free(data);
}

// Built from single bytes, so neither the alignment of the data nor the host's byte order matters.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

}  // namespace

// Walks the chunks from offset 12 and judges the format only afterwards, so "fmt " and "data" may
// come in either order and unknown chunks are passed over. If one appears twice, the later one
// counts.
bool ZephParseUiSfxWav(const uint8_t* data, size_t size, UiSfxClip* clip) {
  if (!data || !clip || size < 12 || std::memcmp(data, "RIFF", 4) || std::memcmp(data + 8, "WAVE", 4)) return false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool have_fmt = false;
  const uint8_t* samples = nullptr;
  size_t sample_bytes = 0;
  for (size_t pos = 12; pos + 8 <= size;) {
    const uint32_t len = le32(data + pos + 4);
    // Compared by subtraction, which cannot wrap since pos + 8 <= size. A chunk that runs past the
    // end stops the walk, but those already found still count.
    if (len > size - pos - 8) break;
    const uint8_t* body = data + pos + 8;
    if (!std::memcmp(data + pos, "fmt ", 4) && len >= 16) {
      format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      have_fmt = true;
    } else if (!std::memcmp(data + pos, "data", 4)) {
      samples = body;
      sample_bytes = len;
    }
    // Chunks start at even offsets: an odd chunk has a pad byte.
    pos += 8 + size_t(len) + (len & 1);
  }
  if (!have_fmt || format != 1 || bits != 16 || (channels != 1 && channels != 2) || rate == 0 || !samples) return false;
  // An incomplete last frame is dropped: 10 bytes of stereo data make 2 frames.
  const size_t frames = sample_bytes / (size_t(channels) * 2);
  if (frames == 0 || frames > UINT32_MAX) return false;
  int16_t* copy = static_cast<int16_t*>(std::malloc(frames * channels * 2));
  if (!copy) return false;
  for (size_t k = 0; k < frames * channels; ++k) copy[k] = int16_t(le16(samples + 2 * k));
  // The old samples go only once the new copy is complete, so a failure above leaves the clip as
  // it was.
  std::free(clip->data);
  clip->data = copy;
  clip->frames = uint32_t(frames);
  clip->channels = channels;
  clip->rate = rate;
  return true;
}

void ZephInitUiSfx() {
  if (s_ui_sfx_initialized.load()) return;
  if (!s_ui_sfx_mutex.load()) s_ui_sfx_mutex.store(new std::mutex);
  RtlEnsureSaveDir();
  char dir[256];
  sfx_dir(dir, sizeof dir);
  // The result is not looked at, since the call also fails when the directory already exists.
  mkdir(dir, 0777);
  bool present[kClips];
  bool all = true;
  for (int i = 0; i < kClips; ++i) {
    char path[320];
    clip_path(i, path, sizeof path);
    present[i] = file_present(path);
    all = all && present[i];
  }
  // The game is run only when a file is missing; with all three present this step is skipped.
  if (!all) render_missing(present);
  for (int i = 0; i < kClips; ++i) load_clip(i);
  // Set last: the audio thread reads the clips without further checks on loading once it sees this
  // flag.
  s_ui_sfx_initialized.store(true);
}

void ZephPlayUiSfx(int index) {
  std::mutex* mutex = s_ui_sfx_mutex.load();
  if (!s_ui_sfx_initialized.load() || !mutex || index < 0 || index >= kClips || !s_clips[index].data ||
      !s_clips[index].frames)
    return;
  std::unique_lock<std::mutex> lock(*mutex, std::try_to_lock);
  // The mixer holds the lock for a whole block, so a click that meets it is dropped and the main
  // thread does not wait.
  if (!lock.owns_lock()) return;
  int chosen = -1;
  for (int v = 0; v < kVoices && chosen < 0; ++v)
    if (!s_voices[v].active) chosen = v;
  if (chosen < 0) {
    // All busy: the one that has played longest (the lower on a tie).
    chosen = 0;
    for (int v = 1; v < kVoices; ++v)
      if (s_voices[v].position > s_voices[chosen].position) chosen = v;
  }
  s_voices[chosen] = UiSfxVoice{1, index, 0.0};
}

void ZephMixUiAudio(int16_t* buffer, int frames, int channels, int rate) {
  if (!buffer || frames < 1 || channels < 1 || rate < 1) return;
  // Comes before the early returns, so custom music is mixed even when the clicks are not loaded
  // or none is sounding.
  ZephCustomMusicMix(buffer, frames, channels, rate);
  std::mutex* mutex = s_ui_sfx_mutex.load();
  if (!s_ui_sfx_initialized.load() || !mutex) return;
  std::unique_lock<std::mutex> lock(*mutex, std::try_to_lock);
  // The audio thread does not wait either: this block goes without clicks, and since no voice
  // advances, they carry on in the next.
  if (!lock.owns_lock()) return;
  UiSfxVoice v[kVoices];
  bool any = false;
  for (int i = 0; i < kVoices; ++i) {
    v[i] = s_voices[i];
    any = any || v[i].active;
  }
  if (!any) return;
  // A chunk at a time: each voice adds into integer accumulators, then the
  // limiter; the sums are the same as voice by voice per frame.
  constexpr int kChunk = 256;
  // Starts from what the buffer already holds. Whole ints leave room for a sum such as 30000 +
  // 20000, which 16 bits cannot hold, until the limiter brings it down.
  int acc[kChunk][2];
  for (int base = 0; base < frames; base += kChunk) {
    const int n = std::min(kChunk, frames - base);
    int16_t* out = buffer + size_t(base) * size_t(channels);
    for (int f = 0; f < n; ++f) {
      acc[f][0] = out[size_t(f) * size_t(channels)];
      acc[f][1] = channels >= 2 ? out[size_t(f) * size_t(channels) + 1] : 0;
    }
    for (UiSfxVoice& voice : v) {
      if (!voice.active) continue;
      const UiSfxClip& clip = s_clips[voice.clip];
      // Clip frames per output frame: a 32040 Hz clip on a 48000 Hz device advances 0.6675 a
      // frame.
      const double step = double(clip.rate) / double(rate);
      const uint32_t ch = clip.channels;
      // A mono clip feeds its one sample to both sides.
      const int right = ch == 2 ? 1 : 0;
      double pos = voice.position;
      for (int f = 0; f < n; ++f) {
        // Positions never go below zero: the cast is the floor.
        if (!clip.data || !clip.frames || pos >= double(clip.frames)) {
          voice.active = 0;
          break;
        }
        const uint32_t b = uint32_t(pos);
        // The last frame is interpolated with itself, so nothing is read past the clip's end.
        const uint32_t nx = b + 1 < clip.frames ? b + 1 : b;
        const double frac = pos - double(b);
        const int16_t* now = clip.data + size_t(b) * ch;
        const int16_t* next = clip.data + size_t(nx) * ch;
        // Linear interpolation at 0.85 gain: samples 100 and 200 with frac 0.25 give 125, which
        // adds 106.
        acc[f][0] += int(((double(next[0]) - now[0]) * frac + now[0]) * 0.85);
        if (channels >= 2) acc[f][1] += int(((double(next[right]) - now[right]) * frac + now[right]) * 0.85);
        pos += step;
      }
      voice.position = pos;
    }
    for (int f = 0; f < n; ++f) {
      out[size_t(f) * size_t(channels)] = int16_t(ZephSoftLimit(acc[f][0]));
      if (channels >= 2) out[size_t(f) * size_t(channels) + 1] = int16_t(ZephSoftLimit(acc[f][1]));
    }
  }
  // Written back under the same lock that covered the copy, so a click started by ZephPlayUiSfx
  // cannot be overwritten.
  for (int i = 0; i < kVoices; ++i) s_voices[i] = v[i];
}

void ZephUiSfxResetForTest() {
  std::mutex* mutex = s_ui_sfx_mutex.load();
  // Waits for the lock, so the samples are not freed under a running mix. The files remain, and
  // the next ZephInitUiSfx loads them again.
  if (mutex) mutex->lock();
  for (UiSfxClip& c : s_clips) {
    std::free(c.data);
    c = UiSfxClip{};
  }
  for (UiSfxVoice& v : s_voices) v = UiSfxVoice{};
  s_ui_sfx_initialized.store(false);
  if (mutex) mutex->unlock();
}

void ZephUiSfxVoicesForTest(UiSfxVoice out[4]) {
  std::mutex* mutex = s_ui_sfx_mutex.load();
  // The caller must not already hold the mutex from ZephUiSfxMutexForTest, since it is not
  // recursive.
  if (mutex) mutex->lock();
  for (int i = 0; i < kVoices; ++i) out[i] = s_voices[i];
  if (mutex) mutex->unlock();
}

const UiSfxClip* ZephUiSfxClipForTest(int index) { return index >= 0 && index < kClips ? &s_clips[index] : nullptr; }

std::mutex* ZephUiSfxMutexForTest() { return s_ui_sfx_mutex.load(); }
