/*
 * Turns the DSP ring's frames into device blocks, moving between priming, playing and underflow.
 * RtlRenderAudio checks for a capture, tops the ring up while a menu is open, resamples, mixes in
 * the MSU-1 and mod voices and lastly applies the fast-forward crossfade. Inside render the ring's
 * fill decides the resampling step, render_frames consumes what the block covered, and a shortage
 * fades out and returns to priming. Other threads steer this through the atomics, while the plain
 * variables carry phase, history and fades from one block to the next.
 */
#include "runtime/rtl_audio.h"
#include "machine/snes_neighbours.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/msu1.h"
#include "machine/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/common_rtl.h"

namespace {

constexpr double kDspRate = 32040.0;
// The fill that ends priming and that rate steering aims for, about 50 ms of sound.
constexpr uint32_t kPrimeFrames = 1600;
constexpr uint32_t kLowFrames = 800;
constexpr uint32_t kHighFrames = 3200;
// Lies above kPrimeFrames, so the menu top-up alone can fill the ring far enough to end priming.
constexpr uint32_t kMenuTarget = 1920;
constexpr int kMenuMaxCycles = 32768;
constexpr int kFadeFrames = 64;
constexpr int kRecoveryFrames = 30;
constexpr int kCrossfadeFrames = 128;
constexpr double kLimitKnee = 28000.0;
// Knee plus room is 32767, the ceiling that the limiter's curve approaches.
constexpr double kLimitRoom = 4767.0;

constexpr auto kRelaxed = std::memory_order_relaxed;

// Shared with the emulation thread.
std::atomic<double> s_rate{kDspRate};
std::atomic<int> s_reset_request{0};
std::atomic<int> s_menu_paused{0};
std::atomic<uint8_t> s_fast_forward{0};
// Calls with fast-forward off that must still pass without a trim before recovery ends.
std::atomic<int> s_recovery_frames{0};
// Crossfade frames left, from 128 down to 0. A new count is stored after its anchor, so a reader
// that sees the count also sees the anchor.
std::atomic<int> s_recovery_remaining{0};
std::atomic<uint32_t> s_recovery_anchor{0};  // left in the low half, right in the high half
std::atomic<uint32_t> s_last_output{0};
std::atomic<RtlAudioProducerWaitFn> s_producer_wait{nullptr};
// The capture's hand-over: the audio thread marks each render busy and then
// looks for a capture; the capture is published and then waits for no render
// to be busy (both sequentially consistent, so one of them sees the other).
std::atomic<int> s_capture_depth{0};
std::atomic<bool> s_render_busy{false};
thread_local bool t_waiting = false;

// Audio thread only.
double s_phase = 0.0;
bool s_priming = true;
// Smoothed ring fill; a negative value means there is none yet and the next reading is taken
// whole.
double s_average = -1.0;
bool s_starved = false;
int s_fade_in = 0;
int s_fade_out = 0;
int16_t s_hold[2] = {0, 0};
int16_t s_hist_old[2] = {0, 0};  // older of the last two consumed ring frames
int16_t s_hist_new[2] = {0, 0};

// Going through uint16_t stops sign extension: a left sample of -1 must give 0x0000FFFF and not
// fill the right half too. One word keeps both channels from the same frame.
inline uint32_t pack(int16_t l, int16_t r) { return uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16; }
inline int16_t unpack_l(uint32_t v) { return int16_t(uint16_t(v)); }
inline int16_t unpack_r(uint32_t v) { return int16_t(uint16_t(v >> 16)); }

Dsp* machine_dsp() {
  Snes* snes = g_snes;
  return snes && snes->apu ? snes->apu->dsp : nullptr;
}

// Takes the lock only if it is free, because the audio thread must not wait here; a missed top-up
// is made good by a later block.
void menu_top_up() {
  if (!s_menu_paused.load(kRelaxed)) return;
  Snes* snes = g_snes;
  if (!snes || !snes->apu || !snes->apu->dsp) return;
  if (!g_runtime_links.apu_try_lock()) return;
  Apu* apu = snes->apu;
  // Both may have changed between the first look and getting the lock.
  if (s_menu_paused.load(kRelaxed) && g_snes == snes) {
    uint32_t available = dsp_available(apu->dsp);
    if (available < kMenuTarget) {
      // One DSP frame takes 32 APU cycles: a fill of 1500 asks for 420 * 32 = 13440 cycles. An
      // empty ring would ask for 61440 and is cut to 32768, or 1024 frames.
      uint64_t cycles = uint64_t(kMenuTarget - available) * 32;
      if (cycles > uint64_t(kMenuMaxCycles)) cycles = kMenuMaxCycles;
      // The guest timeline stays where it is: queued port writes keep their
      // moment and the frame sync asks for the same target afterwards.
      uint64_t time = apu->apuTime;
      audio_trace_set_producer(2);
      apu_runCycles(apu, int(cycles));
      audio_trace_set_producer(0);
      apu->apuTime = time;
    }
  }
  g_snes_neighbours.apu_unlock();
}

// Writes the rest of a fade-out from the held sample, then silence.
void write_fade_out(int16_t* out, int from, int count) {
  for (int k = from; k < count; ++k) {
    if (s_fade_out > 0) {
      --s_fade_out;
      out[2 * k] = int16_t(s_hold[0] * s_fade_out / kFadeFrames);
      out[2 * k + 1] = int16_t(s_hold[1] * s_fade_out / kFadeFrames);
    } else {
      out[2 * k] = 0;
      out[2 * k + 1] = 0;
    }
  }
  if (s_fade_out == 0) s_hold[0] = s_hold[1] = 0;
}

// Fills the block from frame `from` on and goes back to priming. The fade starts at s_hold, so
// render_frames must have stored its last frame before this runs.
void underflow(int16_t* out, int from, int count, uint32_t available) {
  audio_trace_on_output_underflow(available, uint32_t(count - from));
  s_starved = true;
  s_fade_in = 0;
  s_priming = true;
  s_phase = 0.0;
  s_fade_out = kFadeFrames;
  write_fade_out(out, from, count);
}

// Leaves values up to the knee alone and bends the excess: 32767 has an excess of 4767, which
// becomes 2383.5, so the result is 30383.
inline int16_t finish_sample(double y) {
  double a = std::fabs(y);
  if (a > kLimitKnee) {
    double e = a - kLimitKnee;
    a = kLimitKnee + e * kLimitRoom / (e + kLimitRoom);
    y = y < 0 ? -a : a;
  }
  if (y > 32767.0) y = 32767.0;
  if (y < -32768.0) y = -32768.0;
  return int16_t(std::trunc(y));
}

// Catmull-Rom interpolation between x1 (f = 0) and x2 (f = 1); x0 and x3 only shape the slope.
inline double cubic(double x0, double x1, double x2, double x3, double f) {
  return x1 + f * (0.5 * (x2 - x0) +
                   f * ((x0 - 2.5 * x1 + 2.0 * x2 - 0.5 * x3) + f * (0.5 * (x3 - x0) + 1.5 * (x1 - x2))));
}

// The ring's samples the frames of one render reach, read under one claim.
int16_t s_window[kDspRingSize][2];

// Renders h frames from the ring and consumes what they covered.
void render_frames(Dsp* dsp, int16_t* out, int h, double step, uint32_t available) {
  if (h <= 0) return;
  // The last position's index plus its two following neighbours, as a count. With h = 512, step
  // 0.6675 and phase 0 that is 341 + 3 = 344 frames.
  uint32_t reach = uint32_t((h - 1) * step + s_phase) + 3;
  uint32_t n = reach < kDspRingSize ? reach : kDspRingSize;
  dsp_peek_range(dsp, 0, n, &s_window[0][0]);
  auto peek = [dsp, n](uint32_t i, int16_t* l, int16_t* r) {
    if (i < n) {
      *l = s_window[i][0];
      *r = s_window[i][1];
    } else {
      dsp_peek(dsp, i, l, r);
    }
  };
  for (int k = 0; k < h; ++k) {
    double pos = k * step + s_phase;
    uint32_t i = uint32_t(pos);
    double f = pos - double(i);
    int16_t l0, r0, l1, r1, l2, r2, l3, r3;
    // The frame before index 0 was consumed by the previous render, so it comes from the history.
    if (i == 0) {
      l0 = s_hist_new[0];
      r0 = s_hist_new[1];
    } else {
      peek(i - 1, &l0, &r0);
    }
    peek(i, &l1, &r1);
    // Near the end of the ring the last frame stands in for missing neighbours. The caller ensures
    // available is not 0, so this can't wrap.
    uint32_t last = available - 1;
    peek(i + 1 < last ? i + 1 : last, &l2, &r2);
    peek(i + 2 < last ? i + 2 : last, &l3, &r3);
    int16_t left = finish_sample(cubic(l0, l1, l2, l3, f));
    int16_t right = finish_sample(cubic(r0, r1, r2, r3, f));
    if (s_starved) {
      int s = s_fade_in < kFadeFrames ? s_fade_in : kFadeFrames;
      left = int16_t(left * s / kFadeFrames);
      right = int16_t(right * s / kFadeFrames);
      if (++s_fade_in >= kFadeFrames) s_starved = false;
    }
    out[2 * k] = left;
    out[2 * k + 1] = right;
  }
  s_hold[0] = out[2 * (h - 1)];
  s_hold[1] = out[2 * (h - 1) + 1];
  // Continuing the example, end is 341.76: 341 frames are consumed and 0.76 is kept as phase, so
  // the next block resumes at the exact position.
  double end = h * step + s_phase;
  uint32_t w = uint32_t(end);
  // The history must be read before dsp_advance moves the ring's start. With w = 0 nothing was
  // consumed and the old history still holds.
  if (w == 1) {
    s_hist_old[0] = s_hist_new[0];
    s_hist_old[1] = s_hist_new[1];
    peek(0, &s_hist_new[0], &s_hist_new[1]);
  } else if (w >= 2) {
    peek(w - 2, &s_hist_old[0], &s_hist_old[1]);
    peek(w - 1, &s_hist_new[0], &s_hist_new[1]);
  }
  if (w) dsp_advance(dsp, w);
  s_phase = end - double(w);
}

void render(int16_t* out, int count) {
  // Reads and clears in one step, so repeated requests make one restart and a request arriving
  // later is kept for the next block.
  if (s_reset_request.exchange(0)) {
    s_phase = 0.0;
    s_priming = true;
    s_average = -1.0;
    s_starved = true;
    s_fade_in = 0;
    s_fade_out = kFadeFrames;
    s_hist_old[0] = s_hist_new[0] = s_hold[0];
    s_hist_old[1] = s_hist_new[1] = s_hold[1];
  }
  Dsp* dsp = machine_dsp();
  uint32_t available = dsp_available(dsp);

  if (s_priming) {
    // A running fade-out finishes even when the ring is full enough, so the new sound fades in
    // from silence.
    if (available < kPrimeFrames || s_fade_out != 0) {
      write_fade_out(out, 0, count);
      audio_trace_on_output_priming(available);
      return;
    }
    s_priming = false;
    s_starved = true;
    s_fade_in = 0;
    s_average = double(available);
    // Nothing has been consumed yet, so the first frame doubles as its own left neighbour.
    dsp_peek(dsp, 0, &s_hist_new[0], &s_hist_new[1]);
    s_hist_old[0] = s_hist_new[0];
    s_hist_old[1] = s_hist_new[1];
  } else {
    s_average = s_average < 0 ? double(available) : s_average + 0.05 * (double(available) - s_average);
  }

  double step = kDspRate / s_rate.load(kRelaxed);
  int h;
  bool all = false;
  if (available >= kLowFrames) {
    double ratio;
    if (available > kHighFrames) {
      ratio = 1.002;
    } else {
      // An average fill of 2400 gives 1.002 and one of 800 gives 0.998, so the pitch moves by at
      // most 0.2 percent.
      ratio = 1.0 + 0.004 * (s_average - double(kPrimeFrames)) / double(kPrimeFrames);
      if (ratio < 0.998) ratio = 0.998;
      if (ratio > 1.002) ratio = 1.002;
    }
    step *= ratio;
    // True when even the last output frame has both its following neighbours in the ring.
    all = double(available) >= std::trunc(step * (count - 1) + s_phase) + 3;
  } else {
    step *= 0.998;
    all = double(available) >= std::trunc(step * (count - 1) + s_phase) + 3;
    if (!all && available <= 1) {
      underflow(out, 0, count, available);
      return;
    }
  }
  if (all) {
    h = count;
  } else {
    double room = double(available) - 2.0 - s_phase;
    if (room <= 0) {
      underflow(out, 0, count, available);
      return;
    }
    // Keeps the last position at or below available - 2. With 100 frames, phase 0 and step
    // 0.666165, 98 / step is 147.1, so 148 frames fit.
    double fit = std::trunc(room / step) + 1;
    h = fit < double(count) ? int(fit) : count;
  }
  render_frames(dsp, out, h, step, available);
  if (h < count) underflow(out, h, count, available);
}

// Weights go from 1/128 new sound and 127/128 anchor at r = 128 to all new sound at r = 1.
void apply_recovery(int16_t* out, int count) {
  int r0 = s_recovery_remaining.load(std::memory_order_acquire);
  if (r0 <= 0) return;
  uint32_t anchor = s_recovery_anchor.load(std::memory_order_acquire);
  int al = unpack_l(anchor), ar = unpack_r(anchor);
  int r = r0;
  for (int k = 0; k < count && r > 0; ++k, --r) {
    out[2 * k] = int16_t((out[2 * k] * (129 - r) + al * (r - 1)) / 128);
    out[2 * k + 1] = int16_t((out[2 * k + 1] * (129 - r) + ar * (r - 1)) / 128);
  }
  // A crossfade restarted meanwhile by the emulation thread wins.
  s_recovery_remaining.compare_exchange_strong(r0, r, std::memory_order_acq_rel);
}

}  // namespace

void RtlRenderAudio(int16_t* out, int count, int channels) {
  s_render_busy.store(true, std::memory_order_seq_cst);
  if (s_capture_depth.load(std::memory_order_seq_cst) > 0) {
    // Without this RtlAudioBeginCapture would wait forever.
    s_render_busy.store(false, std::memory_order_release);
    if (out && count > 0) std::memset(out, 0, size_t(count) * 2 * sizeof(int16_t));
    return;
  }
  menu_top_up();
  if (count > 0 && out) render(out, count);
  if (!out) count = 0;
  // Mod clips are freed under the APU lock, so their voices mix with it held;
  // with neither the MSU-1 nor a voice playing the device never waits for it.
  const bool msu1 = msu1_enabled();
  if (msu1 || g_runtime_links.mods_audio_voices_playing()) {
    g_snes_neighbours.apu_lock();
    if (msu1) msu1_mix(out, count);
    g_runtime_links.mods_audio_mix(out, count, int(s_rate.load(kRelaxed) + 0.5), channels);
    g_snes_neighbours.apu_unlock();
  }
  if (count > 0) {
    apply_recovery(out, count);
    // Taken after mixing and crossfade, so a later crossfade starts from what was really played.
    s_last_output.store(pack(out[2 * (count - 1)], out[2 * (count - 1) + 1]), std::memory_order_release);
  }
  s_render_busy.store(false, std::memory_order_release);
}

void RtlAudioBeginCapture() {
  if (s_capture_depth.fetch_add(1, std::memory_order_seq_cst) > 0) return;
  while (s_render_busy.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

// An unmatched call leaves the depth at 0; only the step from 1 to 0 asks for a reset.
void RtlAudioEndCapture() {
  int depth = s_capture_depth.load(std::memory_order_relaxed);
  while (depth > 0 && !s_capture_depth.compare_exchange_weak(depth, depth - 1, std::memory_order_seq_cst)) {
  }
  if (depth == 1) RtlAudioRequestReset();
}

bool RtlAudioCaptureActive() { return s_capture_depth.load(std::memory_order_relaxed) > 0; }

double RtlAudioOutputRate() { return s_rate.load(kRelaxed); }

void RtlSetAudioOutputRate(double rate) {
  // NaN fails both comparisons and is ignored too.
  if (rate >= 8000.0 && rate <= 192000.0) s_rate.store(rate, kRelaxed);
}

void RtlSetAudioMenuPaused(int paused) { s_menu_paused.store(paused, kRelaxed); }
int RtlAudioMenuPaused() { return s_menu_paused.load(kRelaxed); }

int RtlAudioFastForward() { return s_fast_forward.load(kRelaxed); }

// Turning off starts a crossfade and 30 recovery calls; repeated off calls trim the ring until 30
// in a row drop nothing.
void RtlAudioSetFastForward(int on) {
  if (on) {
    g_snes_neighbours.apu_lock();
    if (!s_fast_forward.load(kRelaxed)) {
      s_recovery_frames.store(0, kRelaxed);
      s_recovery_remaining.store(0, std::memory_order_release);
    }
    s_fast_forward.store(1, kRelaxed);
    g_snes_neighbours.apu_unlock();
    return;
  }
  if (!s_fast_forward.load(kRelaxed) && s_recovery_frames.load(kRelaxed) <= 0) return;
  g_snes_neighbours.apu_lock();
  if (s_fast_forward.load(kRelaxed)) {
    s_recovery_frames.store(kRecoveryFrames, kRelaxed);
    s_recovery_anchor.store(s_last_output.load(std::memory_order_acquire), std::memory_order_release);
    s_recovery_remaining.store(kCrossfadeFrames, std::memory_order_release);
  }
  if (s_recovery_frames.load(kRelaxed) > 0) {
    Dsp* dsp = machine_dsp();
    int dropped = dsp_trimSamples(dsp, kPrimeFrames);
    if (dropped > 0) {
      audio_trace_on_fast_forward_discard(uint32_t(dropped), dsp_available(dsp));
      // Dropped frames make a jump in the sound, so the crossfade and the count start over.
      s_recovery_anchor.store(s_last_output.load(std::memory_order_acquire), std::memory_order_release);
      s_recovery_remaining.store(kCrossfadeFrames, std::memory_order_release);
      s_recovery_frames.store(kRecoveryFrames, kRelaxed);
    } else {
      s_recovery_frames.fetch_sub(1, kRelaxed);
    }
  }
  s_fast_forward.store(0, kRelaxed);
  g_snes_neighbours.apu_unlock();
}

void RtlAudioRequestReset() { s_reset_request.store(1, std::memory_order_release); }

void RtlAudioClearFastForwardState() {
  s_fast_forward.store(0, kRelaxed);
  s_recovery_frames.store(0, kRelaxed);
  s_recovery_remaining.store(0, std::memory_order_release);
  s_recovery_anchor.store(0, std::memory_order_release);
  s_last_output.store(0, std::memory_order_release);
}

void RtlAudioSetProducerWait(RtlAudioProducerWaitFn fn) { s_producer_wait.store(fn, std::memory_order_release); }

void RtlAudioWaitForConsumer() {
  RtlAudioProducerWaitFn fn = s_producer_wait.load(std::memory_order_acquire);
  // A capture consumes the ring itself; the audio thread is not draining it.
  if (!fn || s_fast_forward.load(kRelaxed) || g_rtl_speculative_frame || t_waiting ||
      s_capture_depth.load(kRelaxed) > 0)
    return;
  // Makes a nested call on this thread, reached from within fn, return at once.
  t_waiting = true;
  fn();
  t_waiting = false;
}

namespace {
// The MSU-1 resamples its track to the output's rate.
[[maybe_unused]] const bool s_machine_links_set = [] {
  g_snes_neighbours.audio_output_rate = RtlAudioOutputRate;
  return true;
}();
}  // namespace
