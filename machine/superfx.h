// SuperFX (GSU): the cartridge's RISC coprocessor. It runs its own program
// from ROM, its 512-byte instruction cache or the cartridge RAM and plots
// pixels into a bit-planar frame buffer in that RAM. Time is counted in
// master clocks against a budget that superfx_sync tops up; the GSU never
// runs ahead of its target by more than one instruction.
//
// Besides the real job, two optional enhancements run a second copy of one
// configured job: a widescreen re-render into an 8-bit frame up to 800
// pixels wide, and a presentation replay handed to the game's callbacks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct StateStream;
struct SuperFx;
struct SuperFxPcHook;
struct SuperFxReplay;

typedef void (*SuperFxHookFn)(SuperFx* sfx, uint32_t pc, void* user, SuperFxPcHook* hook);
typedef uint8_t (*SuperFxReplayStartFn)(void* user, SuperFx* live, uint8_t* ram_copy);
typedef void (*SuperFxReplayDoneFn)(void* user, SuperFxReplay* replay);

struct SuperFxPcHook {
  uint32_t pc;  // 24 bits
  SuperFxHookFn callback;
  void* user;
};
static_assert(sizeof(SuperFxPcHook) == 24);

struct SuperFxReg {
  uint16_t value;
  uint8_t written;
  uint8_t pad;
};

// One 8-pixel block on its way to the frame buffer.
struct SuperFxPixelCache {
  uint16_t offset;  // (y << 5) | (x >> 3); 0xFFFF empty
  uint8_t pending;  // bit i: slot i holds a pixel
  uint8_t color[8]; // slot 7 - (x & 7)
};
static_assert(sizeof(SuperFxPixelCache) == 12);

// SFR bits.
enum : uint16_t {
  kSfrZ = 1 << 1,
  kSfrCy = 1 << 2,
  kSfrS = 1 << 3,
  kSfrOv = 1 << 4,
  kSfrGo = 1 << 5,
  kSfrR = 1 << 6,
  kSfrAlt1 = 1 << 8,
  kSfrAlt2 = 1 << 9,
  kSfrIl = 1 << 10,
  kSfrIh = 1 << 11,
  kSfrB = 1 << 12,
  kSfrIrq = 1 << 15,
};

constexpr uint32_t kSuperFxWsMaxWidth = 800;
constexpr uint32_t kSuperFxWsMaxHeight = 192;
constexpr uint32_t kSuperFxWsMaxMargin = 288;
constexpr uint32_t kSuperFxWsFrameBytes = kSuperFxWsMaxWidth * kSuperFxWsMaxHeight;
constexpr uint32_t kSuperFxStateBytes = 696;
constexpr uint32_t kSuperFxJobLogEntries = 4096;
constexpr uint64_t kSuperFxReplayStepLimit = 20000000;

struct SuperFxTraceEntry {
  uint64_t count;
  uint32_t sfr_pc;  // sfr << 16 | R15
  uint16_t pbr_op;  // pbr | opcode << 8
  uint16_t pad;
};
static_assert(sizeof(SuperFxTraceEntry) == 16);

struct SuperFxJob {
  uint64_t start_master;
  uint64_t stop_master;  // 0 while the job runs
  uint32_t pc24;
  uint32_t pad;
};
static_assert(sizeof(SuperFxJob) == 24);

struct SuperFx {
  uint8_t* rom;  // not owned
  uint32_t rom_size;
  uint32_t rom_mask;
  uint8_t* ram;  // not owned
  uint32_t ram_size;
  uint32_t ram_mask;

  // --- The saved block (kSuperFxStateBytes from r) ---
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr;
  uint8_t rombr;
  uint8_t rambr;
  uint16_t cbr;
  uint8_t scbr;
  uint8_t scmr;
  uint8_t colr;
  uint8_t por;
  uint8_t bramr;
  uint8_t vcr;
  uint8_t cfgr;
  uint8_t clsr;
  uint8_t pipeline;
  uint16_t ram_address;
  uint8_t sreg;
  uint8_t dreg;
  uint32_t rom_buffer_clocks;
  uint8_t rom_buffer;
  uint32_t ram_buffer_clocks;
  uint16_t ram_buffer_address;
  uint8_t ram_buffer_data;
  uint8_t cache[512];
  uint8_t cache_valid[32];
  SuperFxPixelCache pixel_primary;
  SuperFxPixelCache pixel_secondary;
  uint64_t sync_clock;
  int64_t budget;
  uint8_t irq;
  // --- end of the saved block ---

  uint64_t trace_count;
  SuperFxTraceEntry trace[256];
  uint32_t current_pc;  // 0xFFFFFFFF when stopped or unknown
  SuperFxPcHook* hooks;
  uint16_t hook_count;
  uint16_t hook_capacity;
  uint8_t redirect_pending;
  uint16_t redirect_target;
  uint32_t enhancement_mode;  // 0 off, 1 widescreen re-render, 2 presentation replay

  // Widescreen re-render and presentation replay.
  uint8_t* ws_color;
  uint8_t* ws_mask;
  uint8_t* ws_front_color;
  uint8_t* ws_front_mask;
  SuperFx* ws_snapshot;
  uint8_t* ws_ram_copy;
  uint16_t ws_width;
  uint16_t ws_margin;
  uint8_t ws_height;
  uint8_t ws_captured;
  uint8_t ws_rerender_pending;
  uint8_t ws_plot;
  uint8_t ws_front_valid;
  uint8_t ws_rendered;
  uint8_t ws_zero_count;
  uint16_t ws_zero_words[8];
  uint16_t ws_param_a;
  uint16_t ws_param_b;
  uint16_t job_start_pc;
  uint16_t ws_job_pc;
  uint16_t ws_param_a_address;
  uint16_t ws_param_b_address;
  uint8_t ws_job_bank;
  SuperFxReplay* replay;
};

static_assert(std::endian::native == std::endian::little, "the saved block is little-endian");
static_assert(offsetof(SuperFx, r) == 32);
static_assert(offsetof(SuperFx, sfr) - offsetof(SuperFx, r) == 64);
static_assert(offsetof(SuperFx, cbr) - offsetof(SuperFx, r) == 70);
static_assert(offsetof(SuperFx, scbr) - offsetof(SuperFx, r) == 72);
static_assert(offsetof(SuperFx, pipeline) - offsetof(SuperFx, r) == 80);
static_assert(offsetof(SuperFx, ram_address) - offsetof(SuperFx, r) == 82);
static_assert(offsetof(SuperFx, sreg) - offsetof(SuperFx, r) == 84);
static_assert(offsetof(SuperFx, rom_buffer_clocks) - offsetof(SuperFx, r) == 88);
static_assert(offsetof(SuperFx, ram_buffer_clocks) - offsetof(SuperFx, r) == 96);
static_assert(offsetof(SuperFx, ram_buffer_data) - offsetof(SuperFx, r) == 102);
static_assert(offsetof(SuperFx, cache) - offsetof(SuperFx, r) == 103);
static_assert(offsetof(SuperFx, cache_valid) - offsetof(SuperFx, r) == 615);
static_assert(offsetof(SuperFx, pixel_primary) - offsetof(SuperFx, r) == 648);
static_assert(offsetof(SuperFx, pixel_secondary) - offsetof(SuperFx, r) == 660);
static_assert(offsetof(SuperFx, sync_clock) - offsetof(SuperFx, r) == 672);
static_assert(offsetof(SuperFx, budget) - offsetof(SuperFx, r) == 680);
static_assert(offsetof(SuperFx, irq) - offsetof(SuperFx, r) == 688);
static_assert(offsetof(SuperFx, trace_count) - offsetof(SuperFx, r) == kSuperFxStateBytes);

struct SuperFxReplay {
  SuperFx gsu;
  uint8_t* ram_copy;
  uint8_t job_bank;
  uint16_t job_pc;
  uint8_t armed;
  uint8_t pending;
  SuperFxReplayStartFn on_start;
  SuperFxReplayDoneFn on_done;
  void* user;
};

// Life cycle. Both sizes must be powers of two (every index is masked).
SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_destroy(SuperFx* sfx);
void superfx_reset(SuperFx* sfx);
// Starts the GSU's clock at `master` with nothing owed (after a reset or a
// load: the time before belongs to nobody).
void superfx_restart_clock(SuperFx* sfx, uint64_t master);
void superfx_sync(SuperFx* sfx, uint64_t target);
void superfx_saveload(SuperFx* sfx, StateStream* stream);

// The S-CPU's side.
uint8_t superfx_cpu_read_io(SuperFx* sfx, uint16_t address);
void superfx_cpu_write_io(SuperFx* sfx, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* sfx, uint32_t offset);
uint8_t superfx_cpu_read_ram(SuperFx* sfx, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* sfx, uint32_t offset, uint8_t value);
// The GSU's IRQ line to the S-CPU (set by STOP unless masked, cleared by a
// read of $3031).
bool superfx_irq_pending(const SuperFx* sfx);
// True while the GSU runs with the ROM (RON): the S-CPU then reads its
// interrupt-vector table instead of ROM.
bool superfx_holds_rom(const SuperFx* sfx);

// The game layer's side.
uint8_t superfx_is_running(const SuperFx* sfx);
uint16_t superfx_reg(const SuperFx* sfx, int n);
void superfx_set_reg(SuperFx* sfx, int n, uint16_t value);
uint8_t superfx_ram_peek(const SuperFx* sfx, uint16_t address);
int superfx_set_pc_hook(SuperFx* sfx, uint32_t pc, SuperFxHookFn callback, void* user);
void superfx_clear_pc_hooks(SuperFx* sfx);
void superfx_hook_redirect(SuperFx* sfx, uint16_t target);
int superfx_job_log(SuperFxJob* out, int max);

// Widescreen re-render and presentation replay.
void superfx_set_enhancement_mode(SuperFx* sfx, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx* sfx);
void superfx_set_widescreen(SuperFx* sfx, uint16_t margin, uint8_t job_bank, uint16_t job_pc,
                            uint16_t param_a_address, uint16_t param_b_address, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx* sfx, const uint16_t* addresses, int count);
void superfx_latch_widescreen_frame(SuperFx* sfx);
int superfx_get_widescreen_frame(SuperFx* sfx, const uint8_t** color_out, const uint8_t** mask_out,
                                 uint16_t* width_out, uint8_t* height_out);
int superfx_set_presentation_replay(SuperFx* sfx, uint8_t job_bank, uint16_t job_pc, SuperFxReplayStartFn on_start,
                                    SuperFxReplayDoneFn on_done, void* user);
// Runs a copy of `source` (in presentation-replay mode) on the caller's RAM
// (`ram_size` bytes, at least the GSU's) to its STOP; 1 when it stopped.
uint8_t superfx_replay_snapshot(const SuperFx* source, uint8_t* ram, uint32_t ram_size, SuperFx* target);
uint8_t superfx_replay_snapshot_with_hooks(const SuperFx* source, uint8_t* ram, uint32_t ram_size, SuperFx* target,
                                           const SuperFxPcHook* hooks, uint32_t count);
