// The 65816 register record shared by generated code, the interpreter floor
// and the runtime, and the memory bus generated code reaches the machine
// through. The layout of CpuState is part of the binary interface with
// generated sources: do not reorder or resize its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState {
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t frame_kind;  // how the running generated function was entered: 2 JSR, 3 JSL
  uint8_t p;           // packed status, refreshed from the flag bytes on demand
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;  // last byte seen on the data bus
  uint8_t* ram;      // 128 KiB work RAM (g_ram)
  uint64_t cycles;
  uint64_t master_clock;  // S-CPU master clocks; the machine is synced to it
  uint64_t clock_mark;    // the floor's copy of master_clock around each instruction
};

static_assert(offsetof(CpuState, a) == 0);
static_assert(offsetof(CpuState, d) == 8);
static_assert(offsetof(CpuState, db) == 10);
static_assert(offsetof(CpuState, pb) == 11);
static_assert(offsetof(CpuState, frame_kind) == 12);
static_assert(offsetof(CpuState, p) == 13);
static_assert(offsetof(CpuState, flag_m) == 14);
static_assert(offsetof(CpuState, flag_d) == 22);
static_assert(offsetof(CpuState, open_bus) == 23);
static_assert(offsetof(CpuState, ram) == 24);
static_assert(offsetof(CpuState, cycles) == 32);
static_assert(offsetof(CpuState, master_clock) == 40);
static_assert(offsetof(CpuState, clock_mark) == 48);
static_assert(sizeof(CpuState) == 56);

// A generated function: 0 = normal return, n > 0 (below kGenYieldUnwind) =
// the guest returned past its caller, which must return n - 1 at once;
// kGenYieldUnwind = a floor yield or deadline unwind, passed through unchanged.
typedef long (*GeneratedFn)(CpuState*);
constexpr long kGenYieldUnwind = 0x40000000;

constexpr uint32_t kWramSize = 131072;

extern CpuState g_cpu;
extern uint8_t g_ram[kWramSize];
// Save RAM as the bus sees it; set by the generated program's start-up code.
extern uint8_t* g_sram;
extern uint32_t g_sram_size;
// Bit 0 of MEMSEL ($420D), kept by the register services.
extern uint8_t g_memsel;
// Raised by 256 per I/O access (and per APU-port access) of generated code.
extern uint64_t g_main_cpu_cycles_estimate;
extern uint64_t g_apu_pace_cycles_estimate;
// Nonzero while a work-RAM write must take cpu_write8's full path: the write
// logs not yet configured or logging, or a store hook set. Otherwise a WRAM
// store is the byte, the open bus, the cartridge's bus address and the game
// layer's observer (the floor's fast path).
extern int32_t g_cpu_write_watch;

// Every field 0 except s = $01FF, p = $34, m, x, e and i set.
void cpu_state_init(CpuState* state, uint8_t* ram);

uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t offset);
uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t offset);
void cpu_write8(CpuState* state, uint8_t bank, uint16_t offset, uint8_t value);
void cpu_write16(CpuState* state, uint8_t bank, uint16_t offset, uint16_t value);

// The same, first charging the access's master clocks to master_clock.
uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t offset);
uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t offset);
void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t offset, uint8_t value);
void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t offset, uint16_t value);

// Master clocks of one byte access at a 24-bit address: 6, 8 or 12.
int cpu_region_speed(uint32_t addr24);
// Index into g_sram for a bus address, or -1.
long cpu_sram_offset(uint8_t bank, uint16_t offset);
// A side-effect-free ROM byte (LoROM/HiROM, offset $8000 and up); false otherwise.
bool cpu_read8_plain_rom(CpuState* state, uint8_t bank, uint16_t offset, uint8_t* out);

// Called for WRAM stores into $1E71-$1E7A (see the bus for the arguments).
typedef void (*CpuStageWindowStoreHook)(uint16_t addr, uint32_t pc24, int index);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn);

// Write logs (diagnostics switched by environment variables).
bool wlog_scope_available();
void wlog_scope_enter(const char* name);
void wlog_scope_exit();
void wlog_addr_note_direct(uint32_t wram_addr17, uint16_t value, const char* via);

// The floor's recent-history dump, called before the address-log halt stops
// the process; the floor installs it at start-up.
typedef void (*InterpRecentDumpHook)(int entries, FILE* stream);
extern InterpRecentDumpHook g_interp_recent_dump_hook;

// Kept for generated code.
void cpu_dbg_funcname();
uint8_t* SnesRomPtr(uint32_t addr24);
uint8_t* IndirPtrDB(uint16_t dp, uint16_t index);
void SnesEnterNativeMode();
