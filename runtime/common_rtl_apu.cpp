// APU pacing: keeps the SPC700 in step with a CPU that does not count its
// cycles. Inside a frame every CPU write to an APU port is stamped in APU
// cycles from the master clock and queued in the APU's port schedule; outside
// that timeline the APU is driven by a catch-up debt that grows with the
// CPU's port accesses and, while the audio device consumes nothing, with
// wall-clock time. Observers may watch, rewrite or swallow port traffic.
#include <cmath>
#include "machine/snes_neighbours.h"
#include <cstdio>
#include <cstdlib>

#include "execution/common_cpu_infra.h"
#include "execution/engine_links.h"
#include "execution/interp_bridge.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"

bool snes_runahead_active();

uint64_t g_apu_last_sync_cycles = 0;

namespace {

constexpr int kObserverSlots = 8;
RtlApuPortObserver s_write_observers[kObserverSlots];
int s_write_observer_count;
RtlApuPortReadObserver s_read_observers[kObserverSlots];
int s_read_observer_count;

double s_touch_scale = -1.0;

// Consumer watch of the wall-clock charge.
bool s_read_seen;
uint32_t s_last_read_index;
bool s_read_change_seen;
int64_t s_read_change_ms;
bool s_charge_seen;
int64_t s_last_charge_ms;

RtlApuWallClock s_wall_clock;

uint64_t s_perf_ns;
uint64_t s_perf_calls;

// A full port queue is drained by running the APU cycle by cycle; a queue
// whose head lies absurdly far ahead must not hang the emulation thread.
constexpr int kQueueFullBudget = 65536;
bool s_queue_full_reported;

constexpr int kSyncChunk = 17088;
constexpr int kSyncBudget = 1048576;

double touch_scale() {
  if (s_touch_scale < 0) {
    s_touch_scale = 1.0;
    const char* v = std::getenv("ZOVOROROVU_APU_TOUCH_CYCLES");
    if (v && *v) {
      char* end = nullptr;
      double n = std::strtod(v, &end);
      if (end != v && std::isfinite(n) && n > 0) s_touch_scale = n / 256.0;
    }
  }
  return s_touch_scale;
}

inline int64_t wall_ms() { return s_wall_clock ? s_wall_clock() : audio_trace_wall_ms(); }

inline Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }

// The wall-clock part of the catch-up: the APU keeps moving with real time
// while nothing consumes its output, so a game waiting on the APU does not
// stall with the audio device closed. Returns the cycles added.
double wall_clock_charge() {
  int64_t now = wall_ms();
  if (snes_runahead_active()) {
    s_charge_seen = true;
    s_last_charge_ms = now;
    return 0;
  }
  Apu* apu = machine_apu();
  if (apu && apu->dsp) {
    uint32_t read = apu->dsp->ringRead.load(std::memory_order_acquire);
    if (s_read_seen && read != s_last_read_index) {
      s_last_read_index = read;
      s_read_change_seen = true;
      s_read_change_ms = now;
      s_charge_seen = true;
      s_last_charge_ms = now;
      return 0;
    }
    if (!s_read_seen) {
      s_read_seen = true;
      s_last_read_index = read;
    }
  }
  if (s_read_change_seen && now - s_read_change_ms < 250) {
    s_charge_seen = true;
    s_last_charge_ms = now;
    return 0;
  }
  double added = 0;
  if (s_charge_seen) {
    int64_t elapsed = now - s_last_charge_ms;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > 32) elapsed = 32;
    added = static_cast<double>(elapsed) * 1024.0;
  }
  s_charge_seen = true;
  s_last_charge_ms = now;
  return added;
}

// Runs the APU to `target` on the frame timeline, in chunks with the lock
// dropped between them so the audio thread can render.
[[gnu::noinline]] void run_to_timeline(Apu* apu, uint64_t target) {
  audio_trace_set_producer(1);
  uint64_t start = apu->apuTime;
  int spent = 0;
  bool reached = false;
  for (;;) {
    int chunk = kSyncBudget - spent < kSyncChunk ? kSyncBudget - spent : kSyncChunk;
    uint64_t before = apu->apuTime;
    reached = apu_runToGuestCycle(apu, target, chunk);
    spent += static_cast<int>(apu->apuTime - before);
    if (reached || spent >= kSyncBudget || apu->apuTime == before) break;
    g_snes_neighbours.apu_unlock();
    g_snes_neighbours.apu_lock();
  }
  audio_trace_on_guest_sync(1, apu->apuTime - start);
  audio_trace_set_producer(0);
  if (!reached) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

// The APU brought to the present on the frame timeline. Already there (the
// usual case when a port read follows the catch-up that paid the floor's
// debt): nothing runs and the statistics gain nothing. Short of where a
// look-ahead left the SPC700 (a polling loop's catch-ups), only the APU's
// clock moves, as the run would move it.
inline void sync_on_timeline(Apu* apu) {
  uint64_t target = rtl_apu_guest_time(g_cpu.master_clock);
  if (apu_atGuestCycle(apu, target)) {
    audio_trace_set_producer(0);
    return;
  }
  const uint64_t before = apu->apuTime;
  if (apu_moveInsideLookAhead(apu, target, kSyncChunk)) {
    audio_trace_on_guest_sync(1, apu->apuTime - before);
    audio_trace_set_producer(0);
    return;
  }
  run_to_timeline(apu, target);
}

}  // namespace

uint64_t rtl_apu_guest_time(uint64_t master) {
  if (g_extended_frame_timing) {
    uint64_t elapsed = master >= g_apu_frame_clock.start_master ? master - g_apu_frame_clock.start_master : 0;
    return g_apu_frame_clock.start_target + elapsed * kRtlApuCyclesPerFrame / kRtlMasterClocksPerFrame;
  }
  uint64_t elapsed = master >= g_apu_frame_start_master ? master - g_apu_frame_start_master : 0;
  if (elapsed > kRtlMasterClocksPerFrame - 1) elapsed = kRtlMasterClocksPerFrame - 1;
  return static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) * kRtlApuCyclesPerFrame +
         elapsed * kRtlApuCyclesPerFrame / kRtlMasterClocksPerFrame;
}

void rtl_accumulate_apu_catchup() {
  if (g_interp_apu_driving || !g_snes) return;
  uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  double touched = std::trunc(static_cast<double>(delta) * touch_scale()) * 2.0 / 7.0;
  g_snes->apu_cycles_owed += touched;
  g_apu_last_sync_master = g_cpu.master_clock;
  double wall = wall_clock_charge();
  g_snes->apu_cycles_owed += wall;
  audio_trace_on_pace(wall > 0 ? 1 : 0, static_cast<uint64_t>(touched + wall));
}

void rtl_sync_apu_to_cpu_locked() {
  Apu* apu = machine_apu();
  if (!apu) return;
  if (!g_apu_frame_time_valid) {
    if (!g_interp_apu_driving) rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
    return;
  }
  sync_on_timeline(apu);
}

void RtlApuWrite(uint16_t port_address, uint8_t value) {
  if (RtlGuestScopeActive()) return;
  if (rtl_apu_port_observers_filter(port_address, value)) return;
  Apu* apu = machine_apu();
  if (!apu) return;
  int port = port_address & 3;
  g_snes_neighbours.apu_lock();
  if (!g_apu_frame_time_valid) {
    if (!g_interp_apu_driving) rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
  }
  audio_trace_on_cpu_port_write(port, value);
  if (g_apu_frame_time_valid) {
    uint64_t stamp = rtl_apu_guest_time(g_cpu.master_clock);
    int spent = 0;
    while (!apu_schedulePortWrite(apu, port, value, stamp)) {
      if (spent >= kQueueFullBudget) {
        // Still full: apply the queued writes in order, then this one, so no
        // write is lost and the ports end as the CPU left them.
        if (!s_queue_full_reported) {
          s_queue_full_reported = true;
          std::fprintf(stderr, "[apu] port queue stayed full for %d cycles; applying queued writes at once\n",
                       kQueueFullBudget);
        }
        while (apu->queueRead != apu->queueWrite) {
          const ApuPortWrite& e = apu->portQueue[apu->queueRead & (kApuPortQueueSize - 1)];
          apu_writePortNow(apu, e.port, e.value);
          apu->queueRead++;
        }
        apu_clearPortQueue(apu);
        apu_writePortNow(apu, port, value);
        break;
      }
      apu_cycle(apu);
      spent++;
    }
  } else {
    apu_writePortNow(apu, port, value);
  }
  g_snes_neighbours.apu_unlock();
}

bool RtlAddApuPortObserver(RtlApuPortObserver fn) {
  if (!fn) return false;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i] == fn) return true;
  if (s_write_observer_count >= kObserverSlots) return false;
  s_write_observers[s_write_observer_count++] = fn;
  return true;
}

bool RtlRemoveApuPortObserver(RtlApuPortObserver fn) {
  for (int i = 0; i < s_write_observer_count; i++) {
    if (s_write_observers[i] != fn) continue;
    for (int j = i + 1; j < s_write_observer_count; j++) s_write_observers[j - 1] = s_write_observers[j];
    s_write_observers[--s_write_observer_count] = nullptr;
    return true;
  }
  return false;
}

bool RtlAddApuPortReadObserver(RtlApuPortReadObserver fn) {
  if (!fn) return false;
  for (int i = 0; i < s_read_observer_count; i++)
    if (s_read_observers[i] == fn) return true;
  if (s_read_observer_count >= kObserverSlots) return false;
  s_read_observers[s_read_observer_count++] = fn;
  return true;
}

bool RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn) {
  for (int i = 0; i < s_read_observer_count; i++) {
    if (s_read_observers[i] != fn) continue;
    for (int j = i + 1; j < s_read_observer_count; j++) s_read_observers[j - 1] = s_read_observers[j];
    s_read_observers[--s_read_observer_count] = nullptr;
    return true;
  }
  return false;
}

uint8_t rtl_apu_port_observers_read(uint16_t port_address, uint8_t value) {
  if (RtlGuestScopeActive()) return value;
  for (int i = 0; i < s_read_observer_count; i++)
    if (s_read_observers[i](port_address, &value)) break;
  return value;
}

bool rtl_apu_port_observers_filter(uint16_t port_address, uint8_t value) {
  if (RtlGuestScopeActive()) return true;
  bool swallow = false;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i](port_address, value)) swallow = true;
  return swallow;
}

void rtl_apu_snapshot_pacing(uint64_t* start_master_out, uint8_t* valid_out) {
  if (start_master_out) *start_master_out = g_apu_frame_start_master;
  if (valid_out) *valid_out = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t start_master, uint8_t valid) {
  g_apu_frame_start_master = start_master;
  g_apu_frame_time_valid = valid ? 1 : 0;
}

void rtl_reset_host_pacing() {
  snes_frame_counter = 0;
  g_apu_frame_start_master = g_cpu.master_clock;
  g_apu_last_sync_master = g_cpu.master_clock;
  g_apu_frame_time_valid = 0;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  g_apu_frame_clock = RtlApuFrameClock{};
  g_runtime_links.mods_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_clock);
}

void rtl_apu_perf_note(uint64_t ns) {
  s_perf_ns += ns;
  s_perf_calls++;
}

void rtl_apu_perf_snapshot(uint64_t* ns_out, uint64_t* calls_out) {
  if (ns_out) *ns_out = s_perf_ns;
  if (calls_out) *calls_out = s_perf_calls;
}

void RtlNetplayAudioReset() {}

void RtlApuSetWallClock(RtlApuWallClock fn) { s_wall_clock = fn; }

namespace {
// Where a port read at `master` syncs the APU to on the frame timeline (as
// sync_on_timeline maps it), for the floor's look-ahead in polling loops.
uint64_t apu_timeline_reach(uint64_t master) {
  Apu* apu = machine_apu();
  if (!apu || !g_apu_frame_time_valid || !apu->mapValid) return 0;
  const uint64_t guest = rtl_apu_guest_time(master);
  return guest < apu->mapGuestBase ? 0 : apu->mapApuBase + (guest - apu->mapGuestBase);
}

// The machine's APU port traffic goes through the runtime's pacing.
[[maybe_unused]] const bool s_machine_links_set = [] {
  g_engine_links.apu_timeline_reach = apu_timeline_reach;
  g_snes_neighbours.apu_write = RtlApuWrite;
  g_snes_neighbours.sync_apu_to_cpu_locked = rtl_sync_apu_to_cpu_locked;
  g_snes_neighbours.apu_port_read_observed = rtl_apu_port_observers_read;
  return true;
}();
}  // namespace
