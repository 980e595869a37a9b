// The soundtrack player: once a frame the main thread looks at the game's
// sound driver in APU RAM and asks for the song's file; the decoder thread
// decodes, loops and resamples it into a ring; the audio thread mixes the
// ring into each block with a short gain ramp.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "execution/cpu_state.h"
#include "game/audio_decoder.h"
#include "game/custom_music_internal.h"
#include "host/host_audio.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"

namespace {

// The ring counters run freely and wrap at 2^32. The size must stay a power of two so that the
// slot index continues without a jump across that wrap. The decoder stops at kAheadFrames queued,
// half the ring, so it does not overwrite frames still waiting to be mixed.
constexpr uint32_t kRingFrames = 32768;
constexpr uint32_t kAheadFrames = 16384;
constexpr uint32_t kRoundFrames = 2048;
constexpr size_t kDecodeFrames = 1024;
constexpr int kMaxRestarts = 3;

// The game's sound driver in APU RAM.
constexpr uint16_t kSigAddr = 0x09DD;
constexpr uint8_t kSignature[8] = {0xE8, 0x80, 0xDE, 0x6C, 0x04, 0xE4, 0x5C, 0x2F};
constexpr uint16_t kVolumeLoad = 0x09E6;  // E4 5B: MOV A,$5B; E8 00: MOV A,#0

struct DecodeRequest {
  uint8_t command;  // 0 stop, 1 play
  uint32_t seq;
  int32_t pack_rev;
  uint8_t song;
  CustomMusicFormat format;
  char path[kCmPathMax];
  CustomMusicLoopGain loop_gain;
  uint8_t default_loop;
};

std::mutex s_dec_mutex;
std::condition_variable s_dec_cond;
std::thread s_dec_thread;
bool s_dec_quit = false;  // under s_dec_mutex
DecodeRequest s_dec_req;  // under s_dec_mutex
uint32_t s_dec_cmd_seq = 0;

int16_t s_ring[kRingFrames][2];
// The decoder advances the write counter and the audio thread the read counter. Their unsigned
// difference is the number of queued frames, also after a wrap.
std::atomic<uint32_t> s_ring_write{0};
std::atomic<uint32_t> s_ring_read{0};
std::atomic<uint32_t> s_ring_flush_pos{0};
std::atomic<uint32_t> s_ring_gen{0};
// Audio thread only.
uint32_t s_cb_seen_gen = 0;
float s_cb_cur_gain = 0.0f;

std::atomic<int32_t> s_stream_active{0};
std::atomic<int32_t> s_target_gain_q16{0};
std::atomic<int32_t> s_audio_rate{48000};
// The decoder's failure: revision in the high half, song + 1 in the low (0: none).
std::atomic<uint64_t> s_decoder_failure{0};

// Main thread.
int s_playing_song_id = -1;
int s_playing_pack_rev = 0;
uint32_t s_applied_jukebox_seq = 0;
uint32_t s_jukebox_restart_seq = 0;
bool s_spc_bgm_muted = false;
bool s_prev_spc_bgm_active = false;
bool s_export_bypass = false;
int s_debug_env = -1;
uint32_t s_debug_calls = 0;

bool thread_running() { return s_dec_thread.joinable(); }

// There is one request slot, not a queue: a newer request overwrites one the decoder has not yet
// taken. The fresh sequence number is what tells the decoder that something changed, even when the
// same song is asked for again.
void post_request(const DecodeRequest& base) {
  std::lock_guard<std::mutex> lock(s_dec_mutex);
  s_dec_req = base;
  s_dec_req.seq = ++s_dec_cmd_seq;
  s_dec_cond.notify_all();
}

void post_stop() {
  DecodeRequest r{};
  r.command = 0;
  post_request(r);
  s_stream_active.store(0);
}

// ---- decoder thread ----

struct Stream {
  AudioDecoder* dec = nullptr;
  int format = 0;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint64_t total = 0;
  uint64_t position = 0;
  bool loop = false;
  uint64_t loop_start = 0;
  uint64_t loop_end = 0;  // 0: the file's end
  float gain = 1.0f;
  float buf[kDecodeFrames * 2];
  size_t fill = 0, index = 0;
  int restarts = 0;
  float prev[2] = {0, 0}, cur[2] = {0, 0};
  // Position between prev and cur, in source frames. Starting at 1.0 makes the first output frame
  // load a source frame before it interpolates.
  double phase = 1.0;

  void close() {
    audio_decoder_close(dec);
    dec = nullptr;
  }
};

// Seconds or frames from pack.json to frames; a value past what 64-bit frames
// hold (or not finite) reads as past the end.
uint64_t to_frames(double v, bool seconds, double limit, uint32_t rate) {
  // A number without a stated unit counts as seconds up to the limit and as frames above it. For a
  // 60-second file at 44,100 Hz the limit is 62, so 12.5 becomes frame 551,250 while 600000 is
  // taken as a frame number.
  if (v <= 0) return 0;
  double f = (seconds || v <= limit) ? std::floor(double(rate) * v + 0.5) : std::floor(v + 0.5);
  if (!std::isfinite(f) || f >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(f);
}

bool open_stream(Stream& s, const DecodeRequest& req) {
  AudioFileInfo info{};
  s.dec = req.path[0] ? audio_decoder_open(req.path, req.format, &info) : nullptr;
  if (!s.dec) return false;
  if (req.format != kAudioFileMsuPcm &&
      (info.rate < 4000 || info.rate > 384000 || info.channels < 1 || info.channels > 8))
    return false;
  s.format = req.format;
  s.rate = info.rate;
  s.channels = info.channels;
  s.total = info.total_frames;
  s.loop = req.default_loop != 0;
  s.loop_start = 0;
  s.loop_end = 0;
  s.gain = 1.0f;
  // Settings are layered: defaults first, then the file's tags, then the pack's values, and the
  // range checks last. LOOPLENGTH and LOOPEND count only beside a LOOPSTART, and a length that
  // would overflow becomes the largest value.
  if (info.tags.has_start) {
    s.loop_start = info.tags.start;
    if (info.tags.has_length && info.tags.length != 0)
      s.loop_end = s.loop_start + info.tags.length < s.loop_start ? UINT64_MAX : s.loop_start + info.tags.length;
    else if (info.tags.has_end && info.tags.end > s.loop_start)
      s.loop_end = info.tags.end;
  }
  const CustomMusicLoopGain& b = req.loop_gain;
  if (b.loop_given) s.loop = b.loop_on != 0;
  // With a known length, anything more than two seconds past the end cannot sensibly be seconds.
  // With an unknown length the border is 602.
  const double limit = s.total ? double(s.total) / double(s.rate) + 2.0 : 602.0;
  if (b.start_given) s.loop_start = to_frames(b.start, b.start_in_seconds, limit, s.rate);
  if (b.end_given) s.loop_end = b.end <= 0 ? 0 : to_frames(b.end, b.end_in_seconds, limit, s.rate);
  if (b.gain_given) s.gain = float(std::pow(10.0, double(b.gain_db) / 20.0));
  // A start at or past the end falls back to 0, and an end not after the start is dropped to 0,
  // the file's end. Clamping the end to the total comes last and keeps it above the start, because
  // the start is already below the total.
  if (s.total) {
    if (s.loop_start >= s.total) s.loop_start = 0;
    if (s.loop_end && s.loop_end <= s.loop_start) s.loop_end = 0;
    if (s.loop_end > s.total) s.loop_end = s.total;
  } else if (s.loop_end && s.loop_end <= s.loop_start) {
    s.loop_end = 0;
  }
  s.position = 0;
  s.fill = s.index = 0;
  s.restarts = 0;
  s.prev[0] = s.prev[1] = s.cur[0] = s.cur[1] = 0;
  s.phase = 1.0;
  return true;
}

size_t read_into(Stream& s, uint64_t want) {
  size_t got = audio_decoder_read(s.dec, s.buf, size_t(std::min<uint64_t>(want, kDecodeFrames)));
  s.fill = got;
  s.index = 0;
  s.position += got;
  return got;
}

// Refills the decode buffer; false when the stream ended.
bool refill(Stream& s) {
  // With a loop end set, reads are cut so that position lands exactly on it. If 300 frames remain
  // before the loop end, 300 are requested instead of 1,024, and the next call seeks back to the
  // loop start.
  const bool bounded = s.loop && s.loop_end;
  if (!(bounded && s.position >= s.loop_end)) {
    uint64_t want = bounded ? std::min<uint64_t>(s.loop_end - s.position, kDecodeFrames) : kDecodeFrames;
    if (read_into(s, want) > 0) {
      s.restarts = 0;
      return true;
    }
  }
  if (!s.loop) return false;
  if (++s.restarts >= kMaxRestarts) return false;
  if (s.loop_end && s.loop_start >= s.loop_end) return false;
  if (!audio_decoder_seek(s.dec, s.loop_start)) return false;
  s.position = s.loop_start;
  uint64_t want = s.loop_end ? std::min<uint64_t>(s.loop_end - s.loop_start, kDecodeFrames) : kDecodeFrames;
  return read_into(s, want) > 0;
}

bool next_frame(Stream& s) {
  if (s.index >= s.fill && !refill(s)) return false;
  s.prev[0] = s.cur[0];
  s.prev[1] = s.cur[1];
  s.cur[0] = s.buf[2 * s.index];
  s.cur[1] = s.buf[2 * s.index + 1];
  ++s.index;
  return true;
}

inline int16_t to_sample(float v) {
  // Written as a negated comparison so that NaN lands in this branch too, where x != x turns it
  // into silence. Converting NaN or an out-of-range float to int16_t would be undefined.
  float x = std::trunc(v * 32767.0f);
  if (!(x >= -32768.0f)) return x != x ? 0 : -32768;
  if (x > 32767.0f) return 32767;
  return int16_t(x);
}

// One round of up to 2,048 frames; false when the stream ended in it.
bool decode_round(Stream& s) {
  const uint32_t w = s_ring_write.load(std::memory_order_relaxed);
  const uint32_t r = s_ring_read.load(std::memory_order_acquire);
  const uint32_t queued = w - r;
  // Fills up to the look-ahead limit, at most one round at a time: with 15,000 frames queued it
  // makes 1,384. Short rounds let the decoder thread return to its request check soon.
  const uint32_t n = std::min(kAheadFrames - std::min(queued, kAheadFrames), kRoundFrames);
  int32_t rate = s_audio_rate.load(std::memory_order_relaxed);
  if (rate < 8000 || rate > 192000) rate = 48000;
  // Source frames per output frame. From 44,100 to 48,000 Hz this is 0.91875, so some output
  // frames reuse the same source pair; a source faster than the output makes the inner loop
  // consume several.
  const double step = double(s.rate) / double(rate);
  uint32_t i = 0;
  bool ended = false;
  for (; i < n; ++i) {
    while (s.phase >= 1.0) {
      if (!next_frame(s)) {
        ended = true;
        break;
      }
      s.phase -= 1.0;
    }
    if (ended) break;
    const float f = float(s.phase);
    int16_t* slot = s_ring[(w + i) % kRingFrames];
    slot[0] = to_sample((s.prev[0] + (s.cur[0] - s.prev[0]) * f) * s.gain);
    slot[1] = to_sample((s.prev[1] + (s.cur[1] - s.prev[1]) * f) * s.gain);
    s.phase += step;
  }
  // The release store publishes the samples written above, and the mixer's acquire load pairs with
  // it. Frames made before the stream ended are published as well.
  s_ring_write.store(w + i, std::memory_order_release);
  return !ended;
}

void flush_ring() {
  // The read counter belongs to the audio thread, so the decoder only leaves a position to skip
  // to. The position must be stored before the generation is raised; the mixer reads them in the
  // opposite order.
  s_ring_flush_pos.store(s_ring_write.load(std::memory_order_relaxed), std::memory_order_relaxed);
  s_ring_gen.fetch_add(1, std::memory_order_release);
}

void decoder_thread_main() {
  pthread_setname_np(pthread_self(), "ZephCustomMusic");
  Stream s;
  uint32_t last_seq = 0;
  bool open = false, ended = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(s_dec_mutex);
    if (s_dec_quit) break;
    // An unchanged sequence number means no new request: sleep if nothing is playing or the ring
    // is full enough, otherwise decode one round. The audio thread does not signal when it drains
    // the ring, hence the timed 8 ms wait.
    if (s_dec_req.seq == last_seq) {
      if (!open || ended) {
        s_dec_cond.wait_for(lock, std::chrono::milliseconds(25));
        continue;
      }
      const uint32_t queued =
          s_ring_write.load(std::memory_order_relaxed) - s_ring_read.load(std::memory_order_acquire);
      if (queued >= kAheadFrames) {
        s_dec_cond.wait_for(lock, std::chrono::milliseconds(8),
                            [&] { return s_dec_quit || s_dec_req.seq != last_seq; });
        continue;
      }
      // Decoding runs without the mutex, so the main thread can post a request without waiting for
      // a round to finish.
      lock.unlock();
      if (!decode_round(s)) ended = true;
      continue;
    }
    // Copied under the lock, since the main thread may overwrite the slot while the file is being
    // opened. The old stream is closed and its queued frames flushed before the command is looked
    // at, so a stop drops them too.
    DecodeRequest req = s_dec_req;
    last_seq = req.seq;
    lock.unlock();
    s.close();
    open = ended = false;
    flush_ring();
    if (req.command != 1) {
      s_stream_active.store(0);
      continue;
    }
    if (!open_stream(s, req)) {
      s.close();
      std::fprintf(stderr, "[CustomMusic] Warning: Failed to open/decode '%s' \u2014 falling back to native SPC700.\n",
                   req.path);
      s_stream_active.store(0);
      // Song 5 of revision 3 is stored as 0x0000000300000006. Adding 1 to the song keeps a failure
      // of song 0 in revision 0 distinct from no failure.
      s_decoder_failure.store(uint64_t(uint32_t(req.pack_rev)) << 32 | (uint32_t(req.song) + 1));
      continue;
    }
    open = true;
    s_stream_active.store(1);
    const MusicTrackInfo* row = ZephGetTrackInfo(req.song);
    std::fprintf(stderr,
                 "[CustomMusic] Streaming track %02u (0x%02X %s) from '%s' (%u Hz, %uch, loop=%s, loop_start=%llu, "
                 "loop_end=%llu)\n",
                 unsigned(req.song), unsigned(req.song), row ? row->title : "Unknown Track", req.path, s.rate,
                 s.channels, s.loop ? "on" : "off",
                 (unsigned long long)s.loop_start, (unsigned long long)s.loop_end);
  }
  s.close();
}

// Compares the bytes around the volume load but not the two at 0x09E6 and 0x09E7. Those are
// rewritten while a custom song plays, and comparing them would make the driver unrecognisable
// after the first patch.
bool driver_signature(const uint8_t* ram) {
  return std::memcmp(ram + kSigAddr, kSignature, sizeof kSignature) == 0 && ram[0x09E5] == 0x02 &&
         ram[0x09E8] == 0xCF;
}

}  // namespace

int ZephSoftLimit(int value) {
  int64_t v = value;
  if (v > 28000) {
    // Above 28,000 the excess bends towards 4,767, so the result approaches 32,767: an input of
    // 32,767 gives 30,383. The product needs 64 bits for large excesses.
    int64_t e = v - 28000;
    v = 28000 + (e * 4767) / (e + 4767);
  } else if (v < -28000) {
    int64_t e = -28000 - v;
    v = -28000 - (e * 4767) / (e + 4767);
  }
  return int(std::clamp<int64_t>(v, -32768, 32767));
}

void CmEnsureDecoderThread() {
  if (thread_running()) return;
  // Whatever process started it stops it before its statics go away.
  static const bool registered = std::atexit(ZephCustomMusicShutdown) == 0;
  (void)registered;
  {
    std::lock_guard<std::mutex> lock(s_dec_mutex);
    // Needed after a shutdown, which leaves the flag set; the new thread would otherwise leave at
    // its first check.
    s_dec_quit = false;
  }
  s_dec_thread = std::thread(decoder_thread_main);
}

void CmClearDecoderRequest() {
  std::lock_guard<std::mutex> lock(s_dec_mutex);
  // Keeping the sequence number hides the change from a running decoder. A thread started later
  // compares it with 0 and would otherwise pick up the last song again; it now finds a stop.
  const uint32_t seq = s_dec_req.seq;
  s_dec_req = DecodeRequest{};
  s_dec_req.seq = seq;
}

void CmForgetDecoderFailure() { s_decoder_failure.store(0); }

void ZephCustomMusicSyncFrame() {
  if (!CmInitialized()) return;
  Snes* snes = g_snes;
  if (!snes || !snes->apu || !snes->apu->dsp) return;
  CmEnsureDecoderThread();

  const uint64_t failure = s_decoder_failure.load();
  // The revision check keeps a late failure from marking the same song slot of a pack that has
  // since replaced the one it came from.
  if (failure && int32_t(failure >> 32) == CmPackRevision()) {
    const int song = int(uint32_t(failure) - 1);
    if (song >= 0 && song < kCmSongSlots) {
      if (CustomMusicTrack* slot = CmActiveSlot(song)) slot->failed = 1;
    }
    s_decoder_failure.store(0);
  }

  const uint8_t driver = g_ram[0x0E4B];
  const uint8_t sid = g_ram[0x0E4D];
  bool sig = false, bgm = false, want = false;
  uint8_t vol = 0;
  int consulted_format = -1;
  CustomMusicTrack* slot = nullptr;
  // The lock covers both the look at the driver and the patch, so the APU cannot run between
  // recognising the code and changing it.
  RtlApuLock();
  Apu* apu = snes->apu;
  uint8_t* ram = apu->audioRam;
  if (driver != 0 && driver_signature(ram)) {
    sig = true;
    // The patch changes the instruction that loads this byte, not the byte itself, so the song's
    // own volume can still be read here and drives the custom stream's gain.
    vol = ram[0x005B];
    bgm = !(ram[0x0007] & 0x10) && (ram[0x0085] != 0 || vol != 0);
    if (bgm && sid < 0x80 && !s_export_bypass) {
      slot = CmActiveSlot(sid);
      if (slot) {
        consulted_format = slot->format;
        want = slot->format != 0 && !slot->failed;
      }
    }
    const bool silenced = ram[kVolumeLoad] == 0xE8 && ram[kVolumeLoad + 1] == 0x00;
    if (want) {
      ram[kVolumeLoad] = 0xE8;
      ram[kVolumeLoad + 1] = 0x00;
      // Only on the frame that applies the patch: the left and right volume registers of the
      // voices are zeroed at once, voice 3 at 0x30 and 0x31. Voices whose byte at 0x6C + v is 0x80
      // are left alone.
      if (!silenced) {
        for (int v = 0; v < 8; ++v) {
          if (ram[0x006C + v] == 0x80) continue;
          dsp_write(apu->dsp, uint8_t(v * 0x10), 0);
          dsp_write(apu->dsp, uint8_t(v * 0x10 + 1), 0);
        }
      }
    } else if (silenced) {
      ram[kVolumeLoad] = 0xE4;
      ram[kVolumeLoad + 1] = 0x5B;
    }
  }
  RtlApuUnlock();

  if (s_debug_env < 0) s_debug_env = std::getenv("ZEPH_CM_DEBUG") != nullptr;
  if (s_debug_env && s_debug_calls++ % 30 == 0)
    std::fprintf(stderr, "[CustomMusic DBG] drv=%d sig=%d act=%d sid=0x%02X vol=%u pack=%d fmt=%d want=%d\n",
                 driver != 0, sig, bgm, unsigned(sid), unsigned(vol), ZephCustomMusicGetActivePackIndex(),
                 consulted_format, want);

  s_spc_bgm_muted = want;
  if (want) {
    const int rev = CmPackRevision();
    // A new request goes out when the driver's music has just become active, the song or pack
    // revision changed, or the jukebox asked for a restart. In all other frames only the gain is
    // updated.
    if (!s_prev_spc_bgm_active || sid != s_playing_song_id || rev != s_playing_pack_rev ||
        s_jukebox_restart_seq != s_applied_jukebox_seq) {
      s_playing_song_id = sid;
      s_playing_pack_rev = rev;
      s_applied_jukebox_seq = s_jukebox_restart_seq;
      DecodeRequest r{};
      r.command = 1;
      r.pack_rev = rev;
      r.song = sid;
      r.format = slot->format;
      std::memcpy(r.path, slot->path, sizeof r.path);
      r.loop_gain = slot->loop_gain;
      const MusicTrackInfo* row = ZephGetTrackInfo(sid);
      r.default_loop = row ? row->loops : 1;
      post_request(r);
    }
    const double x = double(ZephCustomMusicGetVolumePercent()) / 100.0 * (double(vol) / 255.0);
    // The gain is fixed point with 16 fraction bits, capped at 2.5. At 80 percent and a driver
    // volume of 204 it is 0.8 * 0.8 = 0.64, stored as 41,943.
    s_target_gain_q16.store(x < 0 ? 0 : x > 2.5 ? 0x28000 : int32_t(std::floor(x * 65536.0 + 0.5)));
  } else {
    s_target_gain_q16.store(0);
    if (s_playing_song_id >= 0) post_stop();
    s_playing_song_id = -1;
  }
  s_prev_spc_bgm_active = bgm;
}

int ZephCustomMusicMix(int16_t* buffer, int frames, int channels, int rate) {
  if (!buffer || frames < 1 || channels < 1 || rate < 1) return 0;
  s_audio_rate.store(rate, std::memory_order_relaxed);
  const uint32_t gen = s_ring_gen.load(std::memory_order_acquire);
  // A flush happened since the last block: skip to the position the decoder left and restart the
  // gain at 0, so the new stream ramps in instead of starting with a click.
  if (gen != s_cb_seen_gen) {
    s_cb_seen_gen = gen;
    s_cb_cur_gain = 0.0f;
    s_ring_read.store(s_ring_flush_pos.load(std::memory_order_relaxed), std::memory_order_release);
  }
  const uint32_t r = s_ring_read.load(std::memory_order_relaxed);
  const uint32_t w = s_ring_write.load(std::memory_order_acquire);
  const uint32_t queued = int32_t(w - r) > 0 ? w - r : 0;
  float target;
  if (s_stream_active.load(std::memory_order_relaxed)) {
    target = float(s_target_gain_q16.load(std::memory_order_relaxed)) / 65536.0f;
    if (queued == 0) return 0;
  } else {
    // With the stream stopped, queued frames fade towards 0 until the gain is negligible or the
    // ring is empty. A flush ends this sooner.
    if (s_cb_cur_gain <= 0.0001f || queued == 0) {
      s_cb_cur_gain = 0.0f;
      return 0;
    }
    target = 0.0f;
  }
  const uint32_t m = std::min<uint32_t>(queued, uint32_t(frames));
  // The gain closes 1/240 of its distance to the target per frame at 48,000 Hz, a time constant of
  // 5 ms. The cap at 1 prevents overshoot at very low rates.
  const float k = std::min(1.0f, 1.0f / (float(rate) * 0.005f));
  float gain = s_cb_cur_gain;
  for (uint32_t i = 0; i < m; ++i) {
    gain += (target - gain) * k;
    const int16_t* in = s_ring[(r + i) % kRingFrames];
    int16_t* out = buffer + size_t(i) * size_t(channels);
    out[0] = int16_t(ZephSoftLimit(out[0] + int(std::trunc(float(in[0]) * gain))));
    if (channels >= 2) out[1] = int16_t(ZephSoftLimit(out[1] + int(std::trunc(float(in[1]) * gain))));
  }
  s_cb_cur_gain = gain;
  s_ring_read.store(r + m, std::memory_order_release);
  return 1;
}

void ZephCustomMusicNotifyJukeboxPlay() { ++s_jukebox_restart_seq; }

void ZephCustomMusicSetExportBypass(int on) {
  s_export_bypass = on != 0;
  // Stops the stream without waiting for the next frame. Clearing the song number makes the song
  // count as new once the bypass is lifted.
  if (s_export_bypass && s_playing_song_id >= 0) {
    post_stop();
    s_playing_song_id = -1;
  }
}

bool ZephCustomMusicIsCurrentlyPlayingCustom(uint8_t* song, int32_t* format) {
  if (s_playing_song_id < 0 || !s_spc_bgm_muted || s_playing_song_id >= 128) return false;
  const CustomMusicTrack* slot = CmActiveSlot(s_playing_song_id);
  if (!slot || slot->failed || slot->format == 0) return false;
  if (song) *song = uint8_t(s_playing_song_id);
  if (format) *format = slot->format;
  return true;
}

void ZephCustomMusicShutdown() {
  if (!thread_running()) return;
  {
    std::lock_guard<std::mutex> lock(s_dec_mutex);
    s_dec_quit = true;
    s_dec_cond.notify_all();
  }
  // The lock has to be released before joining, because the decoder needs the mutex to see the
  // quit flag. A round in progress is finished first.
  s_dec_thread.join();
  s_stream_active.store(0);
}

size_t CmDecodeForTest(CustomMusicFormat format, const char* path, const CustomMusicLoopGain& loop_gain,
                       uint8_t default_loop, int rate, int16_t* out, size_t max_frames, CmStreamPlan* plan) {
  DecodeRequest req{};
  req.command = 1;
  req.format = format;
  std::snprintf(req.path, sizeof req.path, "%s", path ? path : "");
  req.loop_gain = loop_gain;
  req.default_loop = default_loop;
  Stream s;
  const bool opened = open_stream(s, req);
  if (plan) *plan = CmStreamPlan{opened, s.rate, s.total, s.loop, s.loop_start, s.loop_end, s.gain};
  size_t done = 0;
  if (opened) {
    // The calling thread acts as both decoder and mixer of the shared ring, so neither may be
    // running meanwhile. Emptying the ring after each round gives the next one full room. A
    // looping stream ends at max_frames, and frames past it are discarded.
    s_audio_rate.store(rate);
    bool more = true;
    while (more && done < max_frames) {
      more = decode_round(s);
      const uint32_t w = s_ring_write.load();
      for (uint32_t r = s_ring_read.load(); r != w; ++r) {
        if (done < max_frames) {
          out[2 * done] = s_ring[r % kRingFrames][0];
          out[2 * done + 1] = s_ring[r % kRingFrames][1];
          ++done;
        }
      }
      s_ring_read.store(w);
    }
  }
  s.close();
  return done;
}

uint32_t CmRequestCountForTest() {
  std::lock_guard<std::mutex> lock(s_dec_mutex);
  return s_dec_cmd_seq;
}

void CmPlayerResetForTest() {
  // Joining the decoder comes first, as the plain variables below are reset without a lock. The
  // request and counter both return to 0, which a new thread reads as nothing to do.
  ZephCustomMusicShutdown();
  {
    std::lock_guard<std::mutex> lock(s_dec_mutex);
    s_dec_req = DecodeRequest{};
    s_dec_quit = false;
  }
  s_dec_cmd_seq = 0;
  s_ring_write.store(0);
  s_ring_read.store(0);
  s_ring_flush_pos.store(0);
  s_ring_gen.store(0);
  s_cb_seen_gen = 0;
  s_cb_cur_gain = 0.0f;
  s_stream_active.store(0);
  s_target_gain_q16.store(0);
  s_audio_rate.store(48000);
  s_decoder_failure.store(0);
  s_playing_song_id = -1;
  s_playing_pack_rev = 0;
  s_applied_jukebox_seq = s_jukebox_restart_seq = 0;
  s_spc_bgm_muted = s_prev_spc_bgm_active = s_export_bypass = false;
  s_debug_calls = 0;
}
