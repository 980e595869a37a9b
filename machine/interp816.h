// A self-contained 65816 interpreter. It owns no memory: every byte it reads
// or writes goes through the owner's callbacks. One call of
// interp816_runOpcode performs one step (an instruction, or the entry into an
// interrupt) and returns the CPU cycles it took.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

typedef uint8_t (*Interp816ReadByte)(void* user_data, uint32_t addr24);
typedef void (*Interp816WriteByte)(void* user_data, uint32_t addr24, uint8_t value);
// Optional 16-bit fast paths: true = served. Absent or false = byte calls.
typedef bool (*Interp816ReadWord)(void* user_data, uint32_t lo_addr, uint32_t hi_addr, uint16_t* out);
typedef bool (*Interp816WriteWord)(void* user_data, uint32_t lo_addr, uint32_t hi_addr, uint16_t value,
                                   bool high_first);

struct Interp816 {
  void* user_data;
  Interp816ReadByte read_byte;
  Interp816WriteByte write_byte;
  Interp816ReadWord read_word;
  Interp816WriteWord write_word;
  // From here to brk_report_enabled: the 28-byte snapshot block.
  uint16_t a;     // both halves; 8-bit operations keep the high half
  uint16_t x, y;  // high bytes 0 whenever flag_x is 1
  uint16_t s;
  uint16_t pc;  // within bank pb
  uint16_t d;
  uint8_t pb, db;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m;
  uint8_t flag_e;
  uint8_t irq_pending;  // written by the owner between steps
  uint8_t nmi_pending;
  uint8_t waiting;  // set by WAI
  uint8_t stopped;  // set by STP
  uint8_t brk_report_enabled;
  uint8_t cycles_used;  // cycles of the step in progress
};

constexpr size_t kInterp816SnapshotSize = 28;
static_assert(offsetof(Interp816, brk_report_enabled) + 1 - offsetof(Interp816, a) == kInterp816SnapshotSize);
static_assert(offsetof(Interp816, a) == 40);
static_assert(offsetof(Interp816, pb) == 40 + 12);
static_assert(offsetof(Interp816, flag_c) == 40 + 14);
static_assert(offsetof(Interp816, flag_e) == 40 + 22);
static_assert(offsetof(Interp816, cycles_used) == 40 + 28);

// Base cycles per opcode: 8-bit registers, direct page low byte 0, no page
// crossing; indexed stores and read-modify-writes include their index cycle.
extern const uint32_t cyclesPerOpcode[256];
// Instruction length with 8-bit immediates. Add 1 for the accumulator
// immediates (low five bits 9) when M is 0 and for $A0/$A2/$C0/$E0 when X is 0.
extern const uint8_t k_interp_op_len[256];

// 24-bit address of the opcode being executed by whichever instance runs.
extern uint32_t g_interp816_cur_pc;

Interp816* interp816_init(void* user_data, Interp816ReadByte read_byte, Interp816WriteByte write_byte);
void interp816_free(Interp816* cpu);
void interp816_reset(Interp816* cpu);
void interp816_set_brk_hook_enabled(Interp816* cpu, int enabled);
void interp816_saveload(Interp816* cpu, StateStream* stream);
int interp816_runOpcode(Interp816* cpu);
uint8_t interp816_getFlags(const Interp816* cpu);
void interp816_setFlags(Interp816* cpu, uint8_t p);

// Counters over every instance (process-wide, never cleared).
uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
uint64_t interp816_opcodes_run_total();
uint64_t interp816_page_insns(uint32_t index);  // index = 24-bit opcode address / 256
uint64_t interp816_page_cycles(uint32_t index);
uint32_t interp816_page_count();
// Print and clear the PC sampler (ZOVOROROVU_PHASE_MS) and the opcode cost
// histogram (ZOVOROROVU_INTERP_OPCODE_HIST).
void interp816_perf_dump();
void interp816_opcode_hist_dump();
// Monotonic clock in nanoseconds.
int64_t zovororovu_host_now_ns();
