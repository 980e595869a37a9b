/*
 * Runs the game one frame per call and then brings the APU up to the frame's end. RtlRunFrame
 * passes the input through the game's pre-frame hook, hands it to the pads, stamps the start
 * clocks, runs the game under the watchdog and takes the traces, all before it raises the frame
 * counter. The APU sync follows the increment because, without extended timing, its target is
 * computed from the counter. RtlReset rebuilds the machine under the APU lock and bumps the state
 * generation, which tells the sample capture that its cursor is out of date.
 */
#include "runtime/common_rtl.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "machine/interp816.h"
#include "execution/interp_bridge.h"
#include "execution/tier2_capture.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/rtl_audio.h"
#include "video/ppu.h"
#include "video/ppu_links.h"



namespace {
// The PPU stamps its write log and raster record with the frame number.
[[maybe_unused]] const bool s_ppu_frame_link_set = [] {
  g_ppu_links.frame_counter = [] { return uint32_t(snes_frame_counter); };
  return true;
}();
}  // namespace
uint64_t g_apu_frame_start_master = 0;
RtlApuFrameClock g_apu_frame_clock = {};
uint8_t g_rtl_speculative_frame = 0;
void (*g_framedump_callback)(int32_t frame, const uint8_t* wram) = nullptr;

namespace {

// Most APU cycles a frame-end sync may spend before it gives up, a little over 61 frames' worth.
constexpr uint64_t kApuSyncBudget = 1048576;
// Must stay a power of two, because ring positions are masked with kDspRing - 1.
constexpr uint32_t kDspRing = 8192;

// Read-once switches: -1 undecided.
int s_phase_ms = -1;
int s_fps = -1;
bool s_multitap_read = false;

// ZOVOROROVU_DSPOUT sample capture.
int s_dspout = -1;
FILE* s_dspout_file = nullptr;
bool s_dspout_cursor_valid = false;
uint32_t s_dspout_cursor = 0;
uint64_t s_dspout_generation = 0;

// FPS counter.
time_t s_fps_second = 0;
int s_fps_frames = 0;

// Any non-empty value counts as set, so ZOVOROROVU_FPS=0 still turns the counter on.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

uint64_t master_now() { return g_cpu.master_clock; }

// --- Memory traces -----------------------------------------------------------

struct MemTrace {
  const char* env;
  uint32_t size;
  int state;  // -1 undecided, 0 off, 1 on
  FILE* file;
  uint32_t frame;
  // The region as last logged, size bytes, allocated when the trace opens.
  uint8_t* copy;
};

MemTrace s_traces[3] = {
    {"ZOVOROROVU_WRAM_TRACE_FILE", 8192, -1, nullptr, 0, nullptr},
    {"ZOVOROROVU_APURAM_TRACE_FILE", 65536, -1, nullptr, 0, nullptr},
    {"ZOVOROROVU_DSPREG_TRACE_FILE", 128, -1, nullptr, 0, nullptr},
};

const uint8_t* trace_region(int which) {
  switch (which) {
    case 0:
      return g_snes && g_snes->ram ? g_snes->ram : g_ram;
    case 1:
      return g_snes && g_snes->apu ? g_snes->apu->audioRam : nullptr;
    default: {
      Dsp* dsp = machine_dsp();
      return dsp ? dsp->regs : nullptr;
    }
  }
}

void run_mem_trace(int which) {
  MemTrace& t = s_traces[which];
  if (t.state == 0) return;
  if (t.state < 0) {
    // Off is stored first, so a missing path, a failed open or a failed allocation leaves the
    // trace off for good instead of trying again every frame.
    t.state = 0;
    const char* path = std::getenv(t.env);
    if (!path || !*path) return;
    t.file = std::fopen(path, "a");
    if (!t.file) return;
    t.copy = static_cast<uint8_t*>(std::calloc(t.size, 1));
    if (!t.copy) {
      std::fclose(t.file);
      t.file = nullptr;
      return;
    }
    t.state = 1;
  }
  const uint8_t* now = trace_region(which);
  if (!now) return;
  // Counts the frames this trace has seen, apart from snes_frame_counter; a frame whose region
  // does not exist is not counted.
  ++t.frame;
  bool first = t.frame == 1;
  for (uint32_t a = 0; a < t.size; ++a) {
    // The first frame logs every byte with an old value of 0 as a baseline, and later frames log
    // only the bytes that changed.
    if (!first && now[a] == t.copy[a]) continue;
    std::fprintf(t.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", t.frame, a,
                 first ? 0u : unsigned(t.copy[a]), unsigned(now[a]));
    t.copy[a] = now[a];
  }
  if (t.frame % 30 == 0) std::fflush(t.file);
}

// --- Sample capture ------------------------------------------------------------

bool dspout_on() {
  if (s_dspout < 0) s_dspout = env_set("ZOVOROROVU_DSPOUT") ? 1 : 0;
  return s_dspout == 1 && !g_rtl_speculative_frame;
}

void dspout_arm() {
  if (!dspout_on()) return;
  uint64_t gen = RtlStateGeneration();
  // In the same generation the cursor stays where the last capture ended, so samples made by the
  // frame-end APU sync, which runs after that capture, go out with the next frame.
  if (!s_dspout_cursor_valid || s_dspout_generation != gen) {
    s_dspout_cursor = dsp_output_ring_write(machine_dsp());
    s_dspout_cursor_valid = true;
    s_dspout_generation = gen;
  }
}

void dspout_capture() {
  if (!dspout_on()) return;
  if (!s_dspout_file) {
    s_dspout_file = std::fopen(std::getenv("ZOVOROROVU_DSPOUT"), "wb");
    if (!s_dspout_file) {
      std::fputs("[dsp_capture] cannot open requested output\n", stderr);
      std::exit(1);
    }
  }
  Dsp* dsp = machine_dsp();
  uint32_t write = dsp_output_ring_write(dsp);
  uint32_t span = write - s_dspout_cursor;
  // The unsigned difference holds across the counter's wrap: a cursor of 0xFFFFFFFB and a write
  // position of 5 give 10. A span above 8192 means samples were overwritten, and a changed
  // generation means a reset or load came during the frame; either ends the program rather than
  // leave a gap in the file.
  if (!s_dspout_cursor_valid || s_dspout_generation != RtlStateGeneration() || span > kDspRing) {
    std::fprintf(stderr, "[dsp_capture] invalid epoch or overwritten sample span: %u\n", span);
    std::exit(1);
  }
  uint8_t buf[4 * 256];
  uint32_t n = 0;
  bool ok = true;
  for (uint32_t i = s_dspout_cursor; i != write; ++i) {
    const int16_t* f = dsp->outRing[i & (kDspRing - 1)];
    for (int c = 0; c < 2; ++c) {
      buf[n++] = uint8_t(uint16_t(f[c]));
      buf[n++] = uint8_t(uint16_t(f[c]) >> 8);
    }
    // Each ring entry adds four bytes, so n meets the buffer size exactly after 256 entries.
    if (n == sizeof buf) {
      ok = ok && std::fwrite(buf, 1, n, s_dspout_file) == n;
      n = 0;
    }
  }
  if (n) ok = ok && std::fwrite(buf, 1, n, s_dspout_file) == n;
  s_dspout_cursor = write;
  if (!ok) {
    std::fputs("[dsp_capture] sample write failed\n", stderr);
    std::exit(1);
  }
  if (std::fflush(s_dspout_file) != 0) {
    std::fputs("[dsp_capture] sample flush failed\n", stderr);
    std::exit(1);
  }
}

// --- Frame steps ---------------------------------------------------------------

void read_multitap_once() {
  if (s_multitap_read) return;
  // Set before the value is parsed, so a bad value is reported once; it leaves the multitap
  // settings as they were.
  s_multitap_read = true;
  const char* v = std::getenv("SNES_MULTITAP");
  if (!v || !*v) return;
  int p1, p2;
  if (!std::strcmp(v, "off") || !std::strcmp(v, "none") || !std::strcmp(v, "0")) {
    p1 = 0, p2 = 0;
  } else if (!std::strcmp(v, "port1") || !std::strcmp(v, "1")) {
    p1 = 1, p2 = 0;
  } else if (!std::strcmp(v, "port2") || !std::strcmp(v, "2")) {
    p1 = 0, p2 = 1;
  } else if (!std::strcmp(v, "both") || !std::strcmp(v, "8")) {
    p1 = 1, p2 = 1;
  } else {
    std::fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    return;
  }
  joypad_set_multitap(0, p1 != 0);
  joypad_set_multitap(1, p2 != 0);
  std::fprintf(stderr, "zovororovu: multitap port1=%d port2=%d (%d seats)\n", p1, p2, joypad_player_count());
}

uint32_t clear_opposites(uint32_t w) {
  // Up with down, or left with right, clears both directions instead of choosing one: 0x31 becomes
  // 0x01. The last two masks are the same pairs shifted up 12 bits for player 2.
  if ((w & 0x30) == 0x30) w &= ~0x30u;
  if ((w & 0xC0) == 0xC0) w &= ~0xC0u;
  if ((w & 0x30000) == 0x30000) w &= ~0x30000u;
  if ((w & 0xC0000) == 0xC0000) w &= ~0xC0000u;
  return w;
}

// Kept apart from RtlRunFrame so that nothing there lives across the long
// jump of a tripped watchdog.
void run_game_frame(void (*fn)()) {
  WatchdogFrameStart();
  // The direct call gives 0. A tripped watchdog comes back here with another value, the rest of
  // the game's frame is abandoned, and RtlRunFrame carries on as after a normal frame.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (fn) fn();
  } else {
    // The jump left every floor run and generated frame that was active:
    // their nesting, owner and unwind state go with them, or later guest
    // scopes and gaps would be aimed at runs that no longer exist.
    interp_bridge_guest_scope_unwind();
    cpu_guest_scope_unwind();
  }
}

void sync_apu_to_frame_end() {
  // RtlRunFrame settles this switch just before the call, so it is no longer -1 here.
  bool timed = s_phase_ms == 1;
  int64_t t0 = timed ? zovororovu_host_now_ns() : 0;
  g_snes_neighbours.apu_lock();
  audio_trace_set_producer(1);
  uint64_t target;
  if (g_extended_frame_timing) {
    uint64_t now = master_now();
    uint64_t elapsed = now >= g_apu_frame_clock.start_master ? now - g_apu_frame_clock.start_master : 0;
    uint64_t span = elapsed * kRtlApuCyclesPerFrame / kRtlMasterClocksPerFrame;
    // A frame is at least one nominal period long: 714736 master clocks give 34176 APU cycles,
    // while 178684 would give 8544 and are raised to 17088.
    if (span < kRtlApuCyclesPerFrame) span = kRtlApuCyclesPerFrame;
    target = g_apu_frame_clock.start_target + span;
    g_apu_frame_clock.end_target = target;
    g_apu_frame_clock.last_length = target - g_apu_frame_clock.start_target;
  } else {
    // The counter already includes the frame just run, so the first frame after a reset aims at
    // 17088. The 32-bit cast keeps a negative counter from being sign-extended into an enormous
    // target.
    target = uint64_t(uint32_t(snes_frame_counter)) * kRtlApuCyclesPerFrame;
    g_apu_frame_clock.end_target = target;
  }
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  bool reached = true;
  uint64_t advanced = 0;
  if (apu) {
    uint64_t before = apu->apuTime;
    uint64_t spent = 0;
    reached = false;
    while (spent < kApuSyncBudget) {
      uint64_t start = apu->apuTime;
      if (apu_runToGuestCycle(apu, target, int(kRtlApuCyclesPerFrame))) {
        reached = true;
        break;
      }
      uint64_t ran = apu->apuTime - start;
      // A chunk that moved nothing is charged as a full frame, so a stuck APU ends the loop after
      // 62 rounds instead of hanging it.
      spent += ran ? ran : kRtlApuCyclesPerFrame;
      // Let the audio thread in between chunks.
      audio_trace_set_producer(0);
      g_snes_neighbours.apu_unlock();
      g_snes_neighbours.apu_lock();
      audio_trace_set_producer(1);
      // The lock was dropped for a moment, so the pointer is fetched again before it is used.
      apu = g_snes ? g_snes->apu : nullptr;
      if (!apu) break;
    }
    advanced = apu ? apu->apuTime - before : 0;
  }
  audio_trace_on_guest_sync(reached ? 1 : 0, advanced);
  audio_trace_set_producer(0);
  if (!reached) std::fputs("[apu] frame-boundary guest-clock sync timed out\n", stderr);
  g_snes_neighbours.apu_unlock();
  if (timed) rtl_apu_perf_note(uint64_t(zovororovu_host_now_ns() - t0));
}

void count_fps() {
  if (s_fps < 0) s_fps = env_set("ZOVOROROVU_FPS") ? 1 : 0;
  if (s_fps != 1) return;
  time_t now = std::time(nullptr);
  if (s_fps_second == 0) s_fps_second = now;
  // The first frame of a new second prints the old second's total and is then counted in the new
  // one.
  if (now != s_fps_second) {
    std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_fps_frames, snes_frame_counter);
    s_fps_frames = 0;
    s_fps_second = now;
  }
  ++s_fps_frames;
}

}  // namespace

int RtlRunFrame(uint32_t input) {
  rtl_mark_guest_main_thread();
  const RtlGameInfo* game = g_rtl_game_info;
  uint32_t word = input;
  // A hook that returns false drops the whole frame: the pads, the counter and the post-frame hook
  // are left alone.
  if (game && game->pre_frame && !game->pre_frame(&word)) return 0;
  dspout_arm();

  // Done after the hook, so opposite directions that the hook put in are removed too.
  word = clear_opposites(word);
  read_multitap_once();
  uint16_t p1 = uint16_t(word & 0xFFF), p2 = uint16_t((word >> 12) & 0xFFF);
  if (g_snes) {
    g_snes->pad_state[0] = p1;
    g_snes->pad_state[1] = p2;
  }
  joypad_set_pad(0, p1);
  joypad_set_pad(1, p2);

  // From here port writes are stamped on the frame timeline, so the start clocks below must be set
  // before the game runs.
  g_apu_frame_time_valid = 1;
  g_apu_frame_start_master = master_now();
  g_apu_frame_clock.start_master = g_apu_frame_start_master;
  // Starting from the previous frame's end target joins the frames without a gap in APU time.
  g_apu_frame_clock.start_target = g_apu_frame_clock.end_target;

  run_game_frame(game ? game->run_frame : nullptr);

  // The counter is not yet raised, so the dump and the DMA snapshot carry the number of the frame
  // that just ran.
  if (g_framedump_callback) g_framedump_callback(snes_frame_counter, g_snes && g_snes->ram ? g_snes->ram : g_ram);
  ppudma_frame_snapshot(snes_frame_counter);
  for (int i = 0; i < 3; ++i) run_mem_trace(i);
  dspout_capture();

  ++snes_frame_counter;
  Tier2CoverageTick();

  // A speculative frame leaves the APU short of the frame's end and does not tick the mods.
  if (!g_rtl_speculative_frame) {
    if (s_phase_ms < 0) s_phase_ms = env_set("ZOVOROROVU_PHASE_MS") ? 1 : 0;
    sync_apu_to_frame_end();
    g_runtime_links.mods_frame_tick();
  }
  count_fps();
  if (game && game->post_frame) game->post_frame();
  return 0;
}

void RtlReset(int flags) {
  // The audio thread's paused top-up runs the APU and reads the frame
  // timing under the lock: the whole machine reset is done under it.
  g_snes_neighbours.apu_lock();
  RtlStateGenerationBump();
  // Also sets the frame counter to 0 and takes the pacing's start clocks from the CPU's master
  // clock, which this function does not reset.
  rtl_reset_host_pacing();
  if (g_snes) {
    // The clock first: the reset starts the coprocessors at it.
    g_snes->master_clock = master_now();
    snes_reset(g_snes, true);
  }
  SnesEnterNativeMode();
  if (g_snes && g_snes->ppu) ppu_reset(g_snes->ppu);
  if (!(flags & 1) && g_sram && g_sram_size) std::memset(g_sram, 0, g_sram_size);
  RtlAudioClearFastForwardState();
  RtlAudioRequestReset();
  g_snes_neighbours.apu_unlock();
  const RtlGameInfo* game = g_rtl_game_info;
  // Called with the lock released; a port write through RtlApuWrite, for one, takes that lock
  // itself.
  if (game && game->reset) game->reset();
}

void RtlSetPadState(int player, uint16_t bits) {
  if ((bits & 0x30) == 0x30) bits &= uint16_t(~0x30u);
  if ((bits & 0xC0) == 0xC0) bits &= uint16_t(~0xC0u);
  bits &= 0xFFF;
  joypad_set_pad(player, bits);
  // Only the first two players have a copy in pad_state. RtlRunFrame sets both again from its
  // input, so a value given here for them lasts until the next frame that runs.
  if ((player == 0 || player == 1) && g_snes) g_snes->pad_state[player] = bits;
}

uint16_t RtlGetPadState(int player) { return joypad_get_pad(player); }
void RtlSetPadConnected(int port, int connected) { joypad_set_connected(port, connected != 0); }
int RtlGetPadConnected(int port) { return joypad_get_connected(port) ? 1 : 0; }
void RtlSetMultitap(int port, int on) { joypad_set_multitap(port, on != 0); }
int RtlGetMultitap(int port) { return joypad_get_multitap(port) ? 1 : 0; }
int RtlPlayerCount() { return joypad_player_count(); }

double RtlLastFramePeriods() {
  // The length is kept only under extended timing: 34176 cycles give 2.0. Without it, or before a
  // first frame has ended, the answer is 1.0.
  if (g_extended_frame_timing && g_apu_frame_clock.last_length) return double(g_apu_frame_clock.last_length) / 17088.0;
  return 1.0;
}

void RtlEnableExtendedFrameTiming() { g_extended_frame_timing = 1; }
