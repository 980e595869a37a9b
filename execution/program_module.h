// Dispatch by program counter: the generated program's rows of entry points
// (one per 24-bit PC, one entry per M/X combination), the guards of routines
// generated from work RAM, computed jumps and calls, and the registry of
// program modules selected by ROM digest. The layouts of DispatchEntry,
// RamRoutineGuard and ProgramModule are part of the binary interface with
// generated sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "execution/cpu_state.h"
#include "execution/generated_program.h"

static_assert(offsetof(DispatchEntry, pc) == 0);
static_assert(offsetof(DispatchEntry, entry) == 8);
static_assert(offsetof(DispatchEntry, inline_arg_bytes) == 40);
static_assert(sizeof(DispatchEntry) == 48);
static_assert(sizeof(RamRoutineGuard) == 12);
static_assert(offsetof(ProgramModule, id) == 0);
static_assert(offsetof(ProgramModule, reserved) == 8);
static_assert(offsetof(ProgramModule, dispatch) == 16);
static_assert(offsetof(ProgramModule, dispatch_count) == 24);
static_assert(offsetof(ProgramModule, guards) == 32);
static_assert(offsetof(ProgramModule, guard_count) == 40);
static_assert(offsetof(ProgramModule, rom_size) == 44);
static_assert(offsetof(ProgramModule, rom_sha256) == 48);
static_assert(sizeof(ProgramModule) == 80);

// The built-in tables, linked from the generated sources. A build without
// generated code has no rows and one guard row with pc $FFFFFFFF.
extern const DispatchEntry g_dispatch_table[];
extern const int g_dispatch_table_count;
extern const RamRoutineGuard g_ram_routine_guards[];
extern const int g_ram_routine_guard_count;

GeneratedFn _cpu_dispatch_lookup(CpuState* state, uint32_t pc);
bool cpu_dispatch_has_entry(CpuState* state, uint32_t pc);
int cpu_dispatch_inline_arg_bytes(uint32_t pc);
long cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s_restore, uint32_t call_site);
long cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s_restore);
long cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t ret_pc);
long cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t ret_pc, uint8_t frame_kind,
                                 uint32_t* return_pc_out);
long cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_kind);
const char* cpu_dispatch_entry_reason(uint32_t pc, int variant);
void cpu_dispatch_found_totals(uint64_t* found_out, uint64_t* missed_out);
int cpu_dispatch_log_count();
const void* cpu_dispatch_log_at(int index);
void CpuDispatchLogDumpJson(FILE* stream);

void cpu_select_program(const DispatchEntry* dispatch, int count, const RamRoutineGuard* guards, int guard_count);
void cpu_select_interpreted_program();
bool cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t file_offset, uint32_t len);

uint32_t snes_program_module_count();
const ProgramModule* snes_program_module_at(uint32_t index);
bool snes_program_module_rom_matches(const ProgramModule* module, const uint8_t* image, size_t size);
const ProgramModule* snes_program_module_active();
