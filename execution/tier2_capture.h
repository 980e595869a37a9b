// Tier-2 coverage capture: where generated code fell back to the
// interpreter floor and what the floor (and the SA-1) interpreted, recorded
// for the code generator. The policy decides whether capture is on and why;
// the identity names the build and game the records belong to; the journal
// (JSON lines, appended) and the manifest (JSON, rewritten whole through a
// temporary file) are the outputs; nothing reads them back.
//
// Emulation thread (floor, SA-1, frame ticks) and the host and launcher
// before the game runs; nothing is locked.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Policy.

// Capture is on; the floor and the SA-1 test it before counting costs.
extern int32_t g_tier2_capture_active;

void tier2_capture_configure(int32_t exposed, int32_t config, int32_t launch);
void tier2_capture_set_selection(int32_t selected);
void tier2_capture_set_default_enabled(int32_t enabled);
int32_t tier2_capture_enabled();
int32_t tier2_capture_exposed();
// "default", "mod", "config", "environment", "journal environment" or "launch".
const char* tier2_capture_setting_source();

// ---------------------------------------------------------------------------
// Identity and files.

// ROM digest, module id, program digest, mapper (nulls: empty, "main",
// empty, empty). A change writes the old identity's manifest, closes the
// journal, archives an explicit manifest and starts a new capture id.
void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper);
void tier2_capture_set_build_digest(const char* generation_digest);
bool tier2_capture_has_identity();

const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
// The open journal (64 KiB buffer), or null while off or after a failure.
FILE* tier2_capture_journal(const char* title);
void tier2_capture_flush();
void tier2_capture_close();
// The JSON prefix of every journal line and manifest (object left open).
void tier2_capture_write_header(FILE* stream, const char* title, int32_t discovery);
bool tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* entry_mx,
                                    const char* site_kind, int32_t outcome, int32_t frame);
bool tier2_capture_replace(const char* from, const char* to);
uint64_t tier2_capture_next_sequence();
int32_t tier2_capture_journal_failed();

// A checkpoint file: a new temporary of the atomic writer beside `path`
// opened for writing (null with errno when it cannot be made or its name
// does not fit `tmp_size`; *tmp holds the name), then published over `path` (false on a
// write, sync, close or rename failure; the previous file stays whole).
FILE* tier2_capture_open_checkpoint(const char* path, char* tmp, size_t tmp_size);
bool tier2_capture_publish_checkpoint(FILE* file, const char* tmp, const char* path);

// Writes `text` as the inside of a JSON string (escaped, invalid UTF-8 as
// \ufffd).
void tier2_capture_json_text(FILE* stream, const char* text);

// ---------------------------------------------------------------------------
// Instruction costs.

// One interpreted instruction of processor 0 (S-CPU) or 1 (SA-1).
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
void tier2_capture_write_costs(FILE* stream);
bool tier2_capture_write_cost_checkpoint(const char* title);
uint64_t tier2_capture_dropped_costs();

// ---------------------------------------------------------------------------
// Hooks and the clock.

typedef void (*Tier2CheckpointHook)();
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook hook);
// The reason a new discovery row falls back to the floor; null: the default.
typedef const char* (*Tier2EntryProbe)(uint32_t target, uint8_t mode, int32_t row_count, uint8_t kind, int32_t row);
void tier2_capture_set_entry_probe(Tier2EntryProbe probe);
const char* tier2_capture_entry_reason(uint32_t target, uint8_t mode, int32_t row_count, uint8_t kind, int32_t row);

// Wall-clock seconds since 1970 as capture reads them (capture ids, the
// frame tick); tests replace the clock, null restores the real one.
typedef int64_t (*Tier2Clock)();
void tier2_capture_set_clock(Tier2Clock clock);
int64_t tier2_capture_now();

// ---------------------------------------------------------------------------
// Discoveries, RAM routines and the manifest. Site kinds are the floor's
// entry kinds (kTierSite*, execution/interp_bridge.h).

enum : int32_t { kTier2Bail = 0, kTier2Completed = 1, kTier2Observed = 2, kTier2Yielded = 3 };

struct Tier2CoverageRow {
  uint32_t site;
  uint32_t target;
  uint8_t mode;  // bit 2 E, bit 1 M, bit 0 X
  uint8_t kind;
  uint64_t completed_hits;
  uint64_t observed_hits;
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;
  uint32_t journal_flags;
  char fallback_reason[64];
  uint64_t bail_hits;
  uint32_t first_frame;
  uint32_t last_frame;
};

constexpr int32_t kTier2MaxRows = 65536;
constexpr int32_t kTier2MaxRamRoutines = 64;
constexpr uint32_t kTier2RamRoutineBytes = 512;

struct Tier2RamRoutine {
  uint32_t entry_pc;
  uint32_t first_caller;
  uint8_t mode;
  uint8_t nondeterministic;
  uint32_t hash;
  uint64_t hits;
  uint32_t first_frame;
  uint8_t bytes[kTier2RamRoutineBytes];
};

// The row of (site, target, mode, kind), made when new; count_entry -1 counts
// a pending entry. -1 while capture is off or when the row cannot be made.
int32_t tier2_discover(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int32_t count_entry);
void tier2_record(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int32_t outcome);
void tier2_journal_row(int32_t row);
void ram_routine_note(uint32_t target, uint32_t site, uint8_t mode);
void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageTick();
void Tier2CoverageWriteDefaultManifest(const char* title);
void Tier2CoverageReset();
void Tier2CoverageDumpJson(FILE* stream);
void interp_tier2_stats(int32_t* rows, uint64_t* completed, uint64_t* bails);

int32_t tier2_coverage_row_count();
const Tier2CoverageRow* tier2_coverage_row(int32_t index);
uint64_t tier2_coverage_overflow();
int32_t tier2_ram_routine_count();
const Tier2RamRoutine* tier2_ram_routine(int32_t index);

struct InterpExecutionShare {
  uint64_t interp_insns;
  uint64_t interp_cycles;
  uint64_t cpu_cycles;
  uint64_t master_cycles;
  int32_t frame;
  double interp_cycle_pct;
  double aot_cycle_pct;
};
void InterpExecutionShareGet(InterpExecutionShare* out);
void InterpExecutionShareDumpJson(FILE* stream);
