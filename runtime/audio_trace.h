// Audio trace: an always-on, allocation-free recorder of the audio path.
// The S-DSP, the APU port logic and the runtime's pacing and output stages
// call its hooks; it keeps counters, the last 65,536 output samples, recent
// events, APU port events and once-a-second snapshots, can print a statistics
// line every second (ZOVOROROVU_AUDIO_STATS) and can write recent output as a
// WAV file.
//
// Threads: the hooks take no lock. Producer-side hooks (samples, register and
// port traffic) run under the APU lock; consumer-side hooks (consume, priming,
// underflow) run on the audio thread without it, so every counter they share
// is atomic. The copy queries and the WAV dump take the APU lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioTraceStats {
  uint64_t produced;
  uint64_t produced_emulation;
  uint64_t produced_audio;
  uint64_t dropped;
  uint64_t drop_runs;
  uint64_t dropped_audible;
  uint64_t consumed;
  uint64_t ff_discarded;
  uint64_t underflows;
  uint64_t priming;
  uint64_t missing;
  uint64_t consume_calls;
  uint64_t reg_writes;
  uint64_t keyon_writes;
  uint32_t high_water;
  uint32_t occupancy;
  uint64_t events;
  uint64_t snapshots;
  uint64_t pace_sum;
  uint64_t pace_calls;
  uint32_t pace_flag;
  uint64_t guest_sync_set;
  uint64_t guest_sync_clear;
  uint64_t cpu_port_writes;
  uint64_t spc_port_reads;
  uint64_t spc_port_reads_logged;
  uint64_t spc_port_writes;
  uint64_t cpu_port_reads_logged;
  uint64_t port_overruns[4];
  uint64_t shadow_count;
  double shadow_sum_sq;
  double shadow_max;
  uint64_t faithful_count;
  double faithful_sum_sq;
  double faithful_max;
  uint64_t brr_count;
  double brr_sum_sq;
  double brr_max;
  uint32_t brr_first_flag;
  int16_t brr_first_voice;
  uint8_t brr_first_bytes[2];
  int32_t brr_first_values[4];  // decoded, expected and the two others
  uint64_t echo_count;
  double echo_sum_sq;
  double echo_max;
};

enum : uint8_t {
  kAudioEventRegWrite = 1,
  kAudioEventDropRun = 2,
  kAudioEventConsume = 3,
  kAudioEventCpuWrite = 4,
  kAudioEventSpcRead = 5,
  kAudioEventSpcWrite = 6,
  kAudioEventCpuRead = 7,
  kAudioEventCpuApply = 8,
};

struct AudioTraceEvent {
  uint64_t sample_pos;  // produced count when it happened
  uint32_t aux;
  uint8_t kind;
  uint8_t reg_or_port;
  uint8_t value;
  uint8_t producer;
};
static_assert(sizeof(AudioTraceEvent) == 16);

struct AudioTracePortEvent {
  uint64_t sample_pos;
  uint32_t frame;     // guest frame number
  uint16_t scanline;  // filled by the beam probe, else 0
  uint16_t hclock;
  uint8_t kind;       // 4..8
  uint8_t port;       // 0..3
  uint8_t value;
  uint8_t zero;
};
static_assert(sizeof(AudioTracePortEvent) == 24);
static_assert(offsetof(AudioTracePortEvent, kind) == 16);

struct AudioTraceSnapshot {
  uint64_t wall_ms;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t occupancy;
};
static_assert(sizeof(AudioTraceSnapshot) == 40);

constexpr uint32_t kAudioTraceSampleRing = 65536;
constexpr uint32_t kAudioTraceEventRing = 16384;
constexpr uint32_t kAudioTracePortRing = 65536;
constexpr uint32_t kAudioTraceSnapRing = 512;

// Hooks.
void audio_trace_set_producer(int producer);  // 0 none, 1 emulation, 2 audio thread
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_on_consume(uint32_t read_index_before, uint32_t chunk, uint32_t occupancy);
void audio_trace_on_output_underflow(uint32_t occupancy, uint32_t missing);
void audio_trace_on_output_priming(uint32_t occupancy);
void audio_trace_on_fast_forward_discard(uint32_t samples, uint32_t occupancy);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
// The APU pacing's decision (flag: the wall-clock part charged) and the
// cycles it added.
void audio_trace_on_pace(int flag, uint64_t value);
void audio_trace_on_guest_sync(int flag, uint64_t amount);
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void audio_trace_on_shadow_div(double left, double right);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(int voice, uint8_t a, uint8_t b, int32_t decoded, int32_t expected, int32_t c,
                                int32_t d);
// Fills a port event's scanline and horizontal clock.
typedef void (*AudioTraceBeamProbe)(uint16_t* scanline, uint16_t* hclock, uint64_t event_number,
                                    uint64_t sample_pos);
void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);

// Queries.
void audio_trace_get_stats(AudioTraceStats* out);
uint32_t audio_trace_copy_events(uint64_t from, uint32_t max, AudioTraceEvent* out, uint64_t* oldest);
uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* oldest,
                                      uint64_t* total);
uint32_t audio_trace_copy_snaps(uint64_t from, uint32_t max, AudioTraceSnapshot* out, uint64_t* oldest);
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
uint32_t audio_trace_consume_quantum();
int64_t audio_trace_wall_ms();
uint64_t audio_trace_wall_ns();
// Writes recent output as a 16-bit stereo 32,040 Hz WAV. `first` < 0 (as a
// signed number) or older than the ring means the oldest kept frame; `count`
// 0 means 65,536. 0 on success, 0xFFFFFFFF on failure (both outputs 0).
uint32_t audio_trace_dump_wav(const char* path, uint64_t first, uint64_t count, uint64_t* written_first,
                              uint64_t* written_count);

// The monotonic clock the snapshots and the statistics line read; null
// restores the real one. For tests.
typedef uint64_t (*AudioTraceClockNs)();
void audio_trace_set_clock_for_test(AudioTraceClockNs clock);
