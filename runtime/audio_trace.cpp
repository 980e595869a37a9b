/*
 * Keeps a running record of the emulated sound path: totals, a ring of events, a fuller ring of
 * port traffic, the last samples and a snapshot about once a second. The machine reports through
 * hooks set at the end of the code, mostly on the producer side under the APU lock, while the
 * output side reports from the audio thread. Each ring is addressed by a number that only grows,
 * taken modulo its size, so a reader asks from a number and is told the oldest one still kept. The
 * copying functions and the WAV dump take the APU lock themselves, so a caller must not rely on
 * holding it already.
 */
#include "runtime/audio_trace.h"
#include "machine/snes_neighbours.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"

extern int32_t snes_frame_counter;

namespace {

using Counter = std::atomic<uint64_t>;
// Enough for counters that stand alone. Where one value announces another, as with an event's
// body, the code uses release and acquire instead.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Counters shared by the producer (under the APU lock) and the audio thread
// (without it) are atomic; the rest is producer-only and read under the lock.
struct Stats {
  Counter produced, produced_emulation, produced_audio, dropped, drop_runs, dropped_audible;
  Counter consumed, ff_discarded, underflows, priming, missing, consume_calls;
  Counter reg_writes, keyon_writes;
  std::atomic<uint32_t> high_water, occupancy;
  Counter events, snapshots;
  Counter pace_sum, pace_calls;
  std::atomic<uint32_t> pace_flag;
  Counter guest_sync_set, guest_sync_clear;
  Counter cpu_port_writes, spc_port_reads, spc_port_reads_logged, spc_port_writes, cpu_port_reads_logged;
  Counter port_overruns[4];
};
Stats s;

// Comparison statistics: producer side only.
struct Compare {
  // The count and the sum of squares let a reader work out the root mean square without any stored
  // differences; max is the largest absolute one.
  uint64_t count;
  double sum_sq;
  double max;
};
Compare s_shadow, s_faithful, s_echo, s_brr;
// Set at the first BRR mismatch and not cleared here, so the details below describe that one only.
uint32_t s_brr_first_flag;
int16_t s_brr_first_voice;
uint8_t s_brr_first_bytes[2];
int32_t s_brr_first_values[4];

// Events are written from both threads, each slot as two atomic words:
// the sample position and (aux | kind << 32 | port << 40 | value << 48 |
// producer << 56).
struct EventSlot {
  std::atomic<uint64_t> pos;
  std::atomic<uint64_t> body;
};
EventSlot s_events[kAudioTraceEventRing];

AudioTracePortEvent s_port_events[kAudioTracePortRing];
// Number of port events ever logged and so the number of the next one. It is not atomic, so
// writers and readers both need the APU lock.
uint64_t s_port_total;
AudioTraceSnapshot s_snaps[kAudioTraceSnapRing];
int16_t s_samples[kAudioTraceSampleRing][2];

// In audio_trace_on_sample 1 counts as emulation and 2 as audio; with any other value a sample
// enters only the common total.
std::atomic<int> s_producer{0};
// The largest chunk taken by one consume call so far.
std::atomic<uint32_t> s_consume_quantum{0};

// The open run of dropped samples: its event number + 1, 0 when none.
std::atomic<uint64_t> s_drop_run{0};
std::atomic<uint32_t> s_drop_run_length{0};

// Port freshness and last logged values.
bool s_port_pending[4];
bool s_fresh_for_spc[4];
bool s_fresh_for_cpu[4];
// -1 equals no byte, so the first access to each port is logged.
int s_last_spc_read[4] = {-1, -1, -1, -1};
int s_last_spc_write[4] = {-1, -1, -1, -1};
int s_last_cpu_read[4] = {-1, -1, -1, -1};

std::atomic<AudioTraceBeamProbe> s_beam_probe{nullptr};
std::atomic<AudioTraceClockNs> s_clock{nullptr};

uint64_t s_last_snap_ms;
uint32_t s_snap_poll;  // samples seen by maybe_snapshot (producer side)
// Decided at the first snapshot, so the environment is looked at once and not on the sample path.
int s_stats_mode = -1;  // -1 undecided, 0 off, 1 open
FILE* s_stats_file;

// The monotonic clock does not jump when the system time is set, which the one-second spacing of
// snapshots relies on.
uint64_t real_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Claims a number first, so two threads recording together get different ones, and returns it so
// that a drop run can find its event again.
uint64_t record_event(uint8_t kind, uint8_t reg, uint8_t value, uint32_t aux) {
  uint64_t n = s.events.fetch_add(1, kRelaxed);
  EventSlot& e = s_events[n % kAudioTraceEventRing];
  e.pos.store(s.produced.load(kRelaxed), kRelaxed);
  // Kind 3, register 0x4C, value 0x10, aux 0 and producer 1 pack to 0x01104C0300000000. The
  // producer is cut to a byte first so that it fills only the top eight bits.
  uint64_t body = uint64_t(aux) | uint64_t(kind) << 32 | uint64_t(reg) << 40 | uint64_t(value) << 48 |
                  uint64_t(uint8_t(s_producer.load(kRelaxed))) << 56;
  // Stored last and with release, so a reader that acquires this body also sees the position
  // stored before it.
  e.body.store(body, std::memory_order_release);
  return n;
}

// Counters only the producer side writes (always under the APU lock): a
// plain load and store, not a locked read-modify-write; readers still see
// whole values.
template <typename T>
inline T bump(std::atomic<T>& c) {
  T v = c.load(kRelaxed) + 1;
  c.store(v, kRelaxed);
  return v;
}

void close_drop_run() { s_drop_run.store(0, kRelaxed); }

// A failed exchange reloads cur, so the loop ends as soon as v is stored or another thread has
// stored something at least as large.
void update_max(std::atomic<uint32_t>& m, uint32_t v) {
  uint32_t cur = m.load(kRelaxed);
  while (v > cur && !m.compare_exchange_weak(cur, v, kRelaxed)) {
  }
}

// Writes to both rings: the port ring gets the full detail, the common ring a short event whose
// aux is the frame number. The port ring is not atomic, so this needs the APU lock.
void log_port_event(uint8_t kind, int port, uint8_t value) {
  uint64_t n = s_port_total++;
  AudioTracePortEvent& e = s_port_events[n % kAudioTracePortRing];
  e.sample_pos = s.produced.load(kRelaxed);
  e.frame = uint32_t(snes_frame_counter);
  e.scanline = 0;
  e.hclock = 0;
  // Without a probe scanline and hclock stay 0. The probe also receives the event's number and
  // sample position.
  if (AudioTraceBeamProbe probe = s_beam_probe.load(kRelaxed)) probe(&e.scanline, &e.hclock, n, e.sample_pos);
  e.kind = kind;
  e.port = uint8_t(port & 3);
  e.value = value;
  e.zero = 0;
  record_event(kind, uint8_t(port & 3), value, e.frame);
}

void decide_stats_output() {
  // Set to off before anything can fail, so every early return leaves the output off and it is not
  // tried again.
  s_stats_mode = 0;
  const char* v = std::getenv("ZOVOROROVU_AUDIO_STATS");
  // Unset, empty and "0" mean no output, "1" means stderr, and anything else is a file path that
  // is appended to.
  if (!v || !*v || std::strcmp(v, "0") == 0) return;
  if (std::strcmp(v, "1") == 0) {
    s_stats_file = stderr;
  } else {
    s_stats_file = std::fopen(v, "a");
    if (!s_stats_file) return;
  }
  s_stats_mode = 1;
  std::fputs(
      "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
      "prod_cpu prod_audio missing_frames priming\n",
      s_stats_file);
  std::fflush(s_stats_file);
}

void maybe_snapshot(uint32_t occupancy) {
  // The real clock is read once per 32 samples (1 ms of audio): a snapshot
  // comes at most that late, and the clock stays off the per-sample path.
  // An installed test clock is read at every sample.
  if (!s_clock.load(kRelaxed) && (++s_snap_poll & 31) != 1) return;
  // The clock counts in whole milliseconds here, and since s_last_snap_ms starts at 0, a test
  // clock that starts at 0 gets its first snapshot at 1000.
  uint64_t now = uint64_t(audio_trace_wall_ms());
  if (now < s_last_snap_ms + 1000) return;
  s_last_snap_ms = now;
  uint64_t n = s.snapshots.load(kRelaxed);
  AudioTraceSnapshot& snap = s_snaps[n % kAudioTraceSnapRing];
  snap.wall_ms = now;
  snap.produced = s.produced.load(kRelaxed);
  snap.dropped = s.dropped.load(kRelaxed);
  snap.consumed = s.consumed.load(kRelaxed);
  snap.occupancy = occupancy;
  // Raised only after the slot is filled, so the count never includes an unwritten snapshot.
  s.snapshots.store(n + 1, kRelaxed);
  if (s_stats_mode < 0) decide_stats_output();
  if (s_stats_mode == 1) {
    // The order of the values must match the column names written by decide_stats_output.
    std::fprintf(s_stats_file, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
                 (unsigned long long)now, (unsigned long long)s.produced.load(kRelaxed),
                 (unsigned long long)s.consumed.load(kRelaxed), (unsigned long long)s.dropped.load(kRelaxed),
                 (unsigned long long)s.dropped_audible.load(kRelaxed),
                 (unsigned long long)s.drop_runs.load(kRelaxed), (unsigned long long)s.underflows.load(kRelaxed),
                 (unsigned long long)s.consume_calls.load(kRelaxed), occupancy, s.high_water.load(kRelaxed),
                 (unsigned long long)s.produced_emulation.load(kRelaxed),
                 (unsigned long long)s.produced_audio.load(kRelaxed), (unsigned long long)s.missing.load(kRelaxed),
                 (unsigned long long)s.priming.load(kRelaxed));
    // Flushed line by line so that the log can be followed while running and keeps its lines if
    // the process dies.
    std::fflush(s_stats_file);
  }
}

void add_compare(Compare& c, double x) {
  ++c.count;
  double a = std::fabs(x);
  if (a > c.max) c.max = a;
  c.sum_sq += x * x;
}

// Oldest kept number and how many to copy from `from`.
uint64_t window_start(uint64_t from, uint64_t total, uint64_t ring, uint64_t* oldest) {
  // With a ring of 1000 and a total of 2500 the oldest is 1500: a request from 200 starts at 1500,
  // one from 2000 at 2000. A request beyond the total is passed through, and the callers' loops
  // then copy nothing.
  uint64_t first = total > ring ? total - ring : 0;
  if (oldest) *oldest = first;
  return from > first ? from : first;
}

}  // namespace

void audio_trace_set_producer(int producer) { s_producer.store(producer, kRelaxed); }

// Called for each sample the producer makes, kept or dropped. Dropped ones are stored and counted
// in produced too, so a sample position means the place in the generated sound, not in what was
// played.
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy) {
  uint64_t n = s.produced.load(kRelaxed);
  s_samples[n % kAudioTraceSampleRing][0] = left;
  s_samples[n % kAudioTraceSampleRing][1] = right;
  if (dropped) {
    uint64_t run = s_drop_run.load(kRelaxed);
    // A new run starts when none is open or when the ring has gone round and the run's event was
    // overwritten; extending it then would damage a stranger's event.
    if (run == 0 || s.events.load(kRelaxed) - (run - 1) > kAudioTraceEventRing) {
      uint64_t ev = record_event(kAudioEventDropRun, 0, 0, 1);
      // Stored plus one because event number 0 is valid while 0 here means no run.
      s_drop_run.store(ev + 1, kRelaxed);
      s_drop_run_length.store(1, kRelaxed);
      s.drop_runs.fetch_add(1, kRelaxed);
    } else {
      uint32_t len = bump(s_drop_run_length);
      EventSlot& e = s_events[(run - 1) % kAudioTraceEventRing];
      uint64_t body = e.body.load(kRelaxed);
      // Replaces only the low 32 bits, the aux, with the run's length. Three drops in a row thus
      // leave one event with aux 3, not three events.
      e.body.store((body & ~0xFFFFFFFFull) | len, std::memory_order_release);
    }
    bump(s.dropped);
    // Loud enough means beyond 256 in either direction on at least one channel; exactly 256 does
    // not count.
    if (left < -256 || left > 256 || right < -256 || right > 256) bump(s.dropped_audible);
  } else {
    close_drop_run();
  }
  // Raised after the sample is in the ring and after any drop event, so that event carries the
  // position of the run's first dropped sample.
  s.produced.store(n + 1, std::memory_order_release);
  int p = s_producer.load(kRelaxed);
  if (p == 1)
    bump(s.produced_emulation);
  else if (p == 2)
    bump(s.produced_audio);
  update_max(s.high_water, occupancy);
  s.occupancy.store(occupancy, kRelaxed);
  maybe_snapshot(occupancy);
}

// Runs on the audio thread without the APU lock, so its counters use real atomic adds. The first
// argument is ignored.
void audio_trace_on_consume(uint32_t, uint32_t chunk, uint32_t occupancy) {
  s.consume_calls.fetch_add(1, kRelaxed);
  s.consumed.fetch_add(chunk, kRelaxed);
  s.occupancy.store(occupancy, kRelaxed);
  record_event(kAudioEventConsume, 0, 0, occupancy);
  update_max(s_consume_quantum, chunk);
  // Ends the run, so drops before and after a read by the output appear as separate events.
  close_drop_run();
}

// Counts the call once and the absent amount separately, so one long gap can be told from many
// short ones.
void audio_trace_on_output_underflow(uint32_t occupancy, uint32_t missing) {
  s.underflows.fetch_add(1, kRelaxed);
  s.missing.fetch_add(missing, kRelaxed);
  s.occupancy.store(occupancy, kRelaxed);
}

// Kept apart from underflows, so that waiting for the buffer to fill does not look like a fault in
// playback.
void audio_trace_on_output_priming(uint32_t occupancy) {
  s.priming.fetch_add(1, kRelaxed);
  s.occupancy.store(occupancy, kRelaxed);
}

void audio_trace_on_fast_forward_discard(uint32_t samples, uint32_t occupancy) {
  s.ff_discarded.fetch_add(samples, kRelaxed);
  s.occupancy.store(occupancy, kRelaxed);
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  s.reg_writes.fetch_add(1, kRelaxed);
  record_event(kAudioEventRegWrite, reg, value, 0);
  // 0x4C is the S-DSP's key-on register; a zero written there starts no voice and is not counted.
  if (reg == 0x4C && value != 0) s.keyon_writes.fetch_add(1, kRelaxed);
  // Comes after the event, so drops on either side of a register write form separate runs.
  close_drop_run();
}

// Sum and number of calls give the average; only the latest flag is kept.
void audio_trace_on_pace(int flag, uint64_t value) {
  s.pace_flag.store(flag != 0 ? 1u : 0u, kRelaxed);
  s.pace_sum.fetch_add(value, kRelaxed);
  s.pace_calls.fetch_add(1, kRelaxed);
}

void audio_trace_on_guest_sync(int flag, uint64_t amount) {
  // Its callers hold the APU lock: a plain add, not a locked one (this runs
  // on every CPU-port read).
  std::atomic<uint64_t>& c = flag ? s.guest_sync_set : s.guest_sync_clear;
  c.store(c.load(kRelaxed) + amount, kRelaxed);
}

// The write by the CPU and its later arrival at the port, audio_trace_on_cpu_port_apply, are
// separate events, so the delay between them can be read from the trace.
void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  s.cpu_port_writes.fetch_add(1, kRelaxed);
  log_port_event(kAudioEventCpuWrite, port, value);
}

void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  int p = port & 3;
  // Applying 5 and then 7 with no SPC read between them counts one overrun. Applying 0 over an
  // unread 5 counts too, and the port stays pending until it is read.
  if (s_port_pending[p]) s.port_overruns[p].fetch_add(1, kRelaxed);
  // Zero alone does not make a port pending, so overwriting an unread zero is no overrun.
  if (value != 0) s_port_pending[p] = true;
  s_fresh_for_spc[p] = true;
  log_port_event(kAudioEventCpuApply, p, value);
}

void audio_trace_on_spc_port_read(int port, uint8_t value) {
  int p = port & 3;
  // Cleared before the logging test, as a read that is not logged still takes the value.
  s_port_pending[p] = false;
  bump(s.spc_port_reads);
  // Only the first read after an apply and reads with a changed value are logged. A loop polling
  // an unchanged port raises the counter but does not flood the ring.
  if (s_fresh_for_spc[p] || s_last_spc_read[p] != value) {
    s_fresh_for_spc[p] = false;
    s_last_spc_read[p] = value;
    s.spc_port_reads_logged.fetch_add(1, kRelaxed);
    log_port_event(kAudioEventSpcRead, p, value);
  }
}

void audio_trace_on_spc_port_write(int port, uint8_t value) {
  int p = port & 3;
  // Set even for a repeated value that is not logged below, so the CPU's next read of it still
  // appears.
  s_fresh_for_cpu[p] = true;
  bump(s.spc_port_writes);
  if (s_last_spc_write[p] != value) {
    s_last_spc_write[p] = value;
    log_port_event(kAudioEventSpcWrite, p, value);
  }
}

void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  int p = port & 3;
  // Works as for the SPC's reads, except that only the logged reads are counted.
  if (s_fresh_for_cpu[p] || s_last_cpu_read[p] != value) {
    s_fresh_for_cpu[p] = false;
    s_last_cpu_read[p] = value;
    s.cpu_port_reads_logged.fetch_add(1, kRelaxed);
    log_port_event(kAudioEventCpuRead, p, value);
  }
}

void audio_trace_on_shadow_div(double left, double right) {
  ++s_shadow.count;
  double m = std::fmax(std::fabs(left), std::fabs(right));
  if (m > s_shadow.max) s_shadow.max = m;
  // A stereo pair counts as one entry with the mean of its two squares: 0.3 and -0.5 add 0.17,
  // while max takes the louder side, 0.5.
  s_shadow.sum_sq += (left * left + right * right) / 2;
}

void audio_trace_on_faithful_div(double x) { add_compare(s_faithful, x); }
void audio_trace_on_echo_div(double x) { add_compare(s_echo, x); }

void audio_trace_on_brr_compare(int voice, uint8_t a, uint8_t b, int32_t decoded, int32_t expected, int32_t c,
                                int32_t d) {
  // Scaled so that 32768 is 1.0; a difference of 16384 counts as 0.5.
  add_compare(s_brr, double(decoded - expected) / 32768.0);
  // Equal results enter the statistics as zero but do not use up the single place for the first
  // mismatch.
  if (decoded != expected && !s_brr_first_flag) {
    s_brr_first_flag = 1;
    s_brr_first_voice = int16_t(voice);
    s_brr_first_bytes[0] = a;
    s_brr_first_bytes[1] = b;
    s_brr_first_values[0] = decoded;
    s_brr_first_values[1] = expected;
    s_brr_first_values[2] = c;
    s_brr_first_values[3] = d;
  }
}

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) { s_beam_probe.store(probe, kRelaxed); }

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  // The comparison figures are plain variables, so the lock is needed for them. Counters raised by
  // the audio thread can still move during the copy, so the totals need not belong to one instant.
  g_snes_neighbours.apu_lock();
  std::memset(out, 0, sizeof *out);
  out->produced = s.produced.load(kRelaxed);
  out->produced_emulation = s.produced_emulation.load(kRelaxed);
  out->produced_audio = s.produced_audio.load(kRelaxed);
  out->dropped = s.dropped.load(kRelaxed);
  out->drop_runs = s.drop_runs.load(kRelaxed);
  out->dropped_audible = s.dropped_audible.load(kRelaxed);
  out->consumed = s.consumed.load(kRelaxed);
  out->ff_discarded = s.ff_discarded.load(kRelaxed);
  out->underflows = s.underflows.load(kRelaxed);
  out->priming = s.priming.load(kRelaxed);
  out->missing = s.missing.load(kRelaxed);
  out->consume_calls = s.consume_calls.load(kRelaxed);
  out->reg_writes = s.reg_writes.load(kRelaxed);
  out->keyon_writes = s.keyon_writes.load(kRelaxed);
  out->high_water = s.high_water.load(kRelaxed);
  out->occupancy = s.occupancy.load(kRelaxed);
  out->events = s.events.load(kRelaxed);
  out->snapshots = s.snapshots.load(kRelaxed);
  out->pace_sum = s.pace_sum.load(kRelaxed);
  out->pace_calls = s.pace_calls.load(kRelaxed);
  out->pace_flag = s.pace_flag.load(kRelaxed);
  out->guest_sync_set = s.guest_sync_set.load(kRelaxed);
  out->guest_sync_clear = s.guest_sync_clear.load(kRelaxed);
  out->cpu_port_writes = s.cpu_port_writes.load(kRelaxed);
  out->spc_port_reads = s.spc_port_reads.load(kRelaxed);
  out->spc_port_reads_logged = s.spc_port_reads_logged.load(kRelaxed);
  out->spc_port_writes = s.spc_port_writes.load(kRelaxed);
  out->cpu_port_reads_logged = s.cpu_port_reads_logged.load(kRelaxed);
  for (int i = 0; i < 4; ++i) out->port_overruns[i] = s.port_overruns[i].load(kRelaxed);
  out->shadow_count = s_shadow.count;
  out->shadow_sum_sq = s_shadow.sum_sq;
  out->shadow_max = s_shadow.max;
  out->faithful_count = s_faithful.count;
  out->faithful_sum_sq = s_faithful.sum_sq;
  out->faithful_max = s_faithful.max;
  out->brr_count = s_brr.count;
  out->brr_sum_sq = s_brr.sum_sq;
  out->brr_max = s_brr.max;
  out->brr_first_flag = s_brr_first_flag;
  out->brr_first_voice = s_brr_first_voice;
  out->brr_first_bytes[0] = s_brr_first_bytes[0];
  out->brr_first_bytes[1] = s_brr_first_bytes[1];
  for (int i = 0; i < 4; ++i) out->brr_first_values[i] = s_brr_first_values[i];
  out->echo_count = s_echo.count;
  out->echo_sum_sq = s_echo.sum_sq;
  out->echo_max = s_echo.max;
  g_snes_neighbours.apu_unlock();
}

uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent* out, uint64_t* oldest) {
  g_snes_neighbours.apu_lock();
  uint64_t total = s.events.load(std::memory_order_acquire);
  // oldest is filled in even when nothing is copied. If it is above from, the events between them
  // are lost to the caller.
  uint64_t start = window_start(from, total, kAudioTraceEventRing, oldest);
  uint32_t n = 0;
  // A null out copies nothing and returns 0, which allows asking for oldest alone.
  for (uint64_t i = start; i < total && n < max && out; ++i, ++n) {
    const EventSlot& slot = s_events[i % kAudioTraceEventRing];
    // Read before the position, the reverse of record_event's order, to pair with its release
    // store.
    uint64_t body = slot.body.load(std::memory_order_acquire);
    AudioTraceEvent& e = out[n];
    e.sample_pos = slot.pos.load(kRelaxed);
    e.aux = uint32_t(body);
    e.kind = uint8_t(body >> 32);
    e.reg_or_port = uint8_t(body >> 40);
    e.value = uint8_t(body >> 48);
    e.producer = uint8_t(body >> 56);
  }
  g_snes_neighbours.apu_unlock();
  return n;
}

uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* oldest,
                                      uint64_t* total) {
  g_snes_neighbours.apu_lock();
  uint64_t all = s_port_total;
  // Handed out whether or not anything is copied, so a caller can see how far behind it is.
  if (total) *total = all;
  uint64_t start = window_start(from, all, kAudioTracePortRing, oldest);
  uint32_t n = 0;
  for (uint64_t i = start; i < all && n < max && out; ++i, ++n) out[n] = s_port_events[i % kAudioTracePortRing];
  g_snes_neighbours.apu_unlock();
  return n;
}

uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnapshot* out, uint64_t* oldest) {
  g_snes_neighbours.apu_lock();
  uint64_t total = s.snapshots.load(kRelaxed);
  uint64_t start = window_start(from, total, kAudioTraceSnapRing, oldest);
  uint32_t n = 0;
  for (uint64_t i = start; i < total && n < max && out; ++i, ++n) out[n] = s_snaps[i % kAudioTraceSnapRing];
  g_snes_neighbours.apu_unlock();
  return n;
}

// Takes no lock, so it is cheap to call, but the two values are read one after the other and may
// be slightly apart.
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  if (produced) *produced = s.produced.load(kRelaxed);
  if (consumed) *consumed = s.consumed.load(kRelaxed);
}

uint32_t audio_trace_consume_quantum() {
  uint32_t q = s_consume_quantum.load(kRelaxed);
  // Never below 534, also before anything was consumed: a largest chunk of 256 gives 534, one of
  // 1024 gives 1024.
  return q > 534 ? q : 534;
}

uint64_t audio_trace_wall_ns() {
  AudioTraceClockNs clock = s_clock.load(kRelaxed);
  return clock ? clock() : real_now_ns();
}

int64_t audio_trace_wall_ms() { return int64_t(audio_trace_wall_ns() / 1000000ull); }

// Null brings the real clock back. While a clock is set, maybe_snapshot reads it at every sample,
// so snapshots fall at exact times.
void audio_trace_set_clock_for_test(AudioTraceClockNs clock) { s_clock.store(clock, kRelaxed); }

uint32_t audio_trace_dump_wav(const char* path, uint64_t first, uint64_t count, uint64_t* written_first,
                              uint64_t* written_count) {
  // Zeroed at once, so after any failure the caller finds an empty range and not old values.
  if (written_first) *written_first = 0;
  if (written_count) *written_count = 0;
  if (!path || !*path) return 0xFFFFFFFFu;
  // A count of 0, or one larger than the ring, asks for everything kept.
  uint64_t want = count == 0 || count > kAudioTraceSampleRing ? kAudioTraceSampleRing : count;
  // Allocated before the lock is taken, and the samples are copied out under it, so neither the
  // allocation nor the file writing holds up the sound.
  int16_t* buf = new (std::nothrow) int16_t[want * 2];
  if (!buf) {
    std::fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)want);
    return 0xFFFFFFFFu;
  }
  g_snes_neighbours.apu_lock();
  uint64_t produced = s.produced.load(kRelaxed);
  uint64_t oldest = produced > kAudioTraceSampleRing ? produced - kAudioTraceSampleRing : 0;
  // A first that is already overwritten, or negative when seen as signed, such as -1, starts at
  // the oldest sample.
  uint64_t start = (int64_t(first) >= 0 && first >= oldest) ? first : oldest;
  // A first beyond the newest sample gives no frames; the result is then a valid file with only a
  // header, reported as success.
  uint64_t avail = start < produced ? produced - start : 0;
  uint64_t frames = avail < want ? avail : want;
  for (uint64_t i = 0; i < frames; ++i) {
    buf[2 * i] = s_samples[(start + i) % kAudioTraceSampleRing][0];
    buf[2 * i + 1] = s_samples[(start + i) % kAudioTraceSampleRing][1];
  }
  g_snes_neighbours.apu_unlock();

  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "audio_trace_dump_wav: cannot open %s\n", path);
    delete[] buf;
    return 0xFFFFFFFFu;
  }
  uint8_t h[44];
  auto put16 = [&](int at, uint16_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  // A frame is two channels of 16 bits, so four bytes.
  uint32_t data_bytes = uint32_t(frames * 4);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first eight bytes: 32,040 frames make 128,160 data bytes and
  // 128,196 here.
  put32(4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  // Format 1 is plain PCM, followed by two channels, the sample rate and the bytes a second,
  // 32,040 * 4 = 128,160.
  put16(20, 1);
  put16(22, 2);
  put32(24, 32040);
  put32(28, 128160);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, data_bytes);
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  // Samples little-endian whatever the host order.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buf);
  // Converts in place: each sample is read whole before its own two bytes are overwritten, so no
  // second buffer is needed.
  for (uint64_t i = 0; i < frames * 2; ++i) {
    uint16_t v = uint16_t(buf[i]);
    bytes[2 * i] = uint8_t(v);
    bytes[2 * i + 1] = uint8_t(v >> 8);
  }
  if (ok && data_bytes) ok = std::fwrite(bytes, 1, data_bytes, f) == data_bytes;
  // Buffered data may reach the disk only on closing, so a full disk can show up here first.
  if (std::fclose(f) != 0) ok = false;
  delete[] buf;
  if (!ok) {
    std::fprintf(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    // Removes the partial file, so a path that exists after a call holds a complete dump or was
    // never opened by it.
    std::remove(path);
    return 0xFFFFFFFFu;
  }
  if (written_first) *written_first = start;
  if (written_count) *written_count = frames;
  return 0;
}

namespace {
// The S-DSP, the APU ports and the catch-up report to the trace.
[[maybe_unused]] const bool s_machine_links_set = [] {
  // The lambda runs once during static initialisation, which puts the hooks in place without any
  // set-up call; the bool exists only to carry it.
  g_audio_trace_hooks.set_producer = audio_trace_set_producer;
  g_audio_trace_hooks.on_sample = audio_trace_on_sample;
  g_audio_trace_hooks.on_consume = audio_trace_on_consume;
  g_audio_trace_hooks.on_reg_write = audio_trace_on_reg_write;
  g_audio_trace_hooks.on_cpu_port_apply = audio_trace_on_cpu_port_apply;
  g_audio_trace_hooks.on_spc_port_read = audio_trace_on_spc_port_read;
  g_audio_trace_hooks.on_spc_port_write = audio_trace_on_spc_port_write;
  g_audio_trace_hooks.on_cpu_port_read = audio_trace_on_cpu_port_read;
  return true;
}();
}  // namespace
