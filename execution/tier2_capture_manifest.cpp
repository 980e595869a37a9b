// Coverage discoveries: the table of gaps and observations by (site, target,
// entry mode, site kind) with counters per outcome, the RAM routines
// snapshotted from work RAM, the manifest written every five seconds and
// when a capture ends, and the run report's coverage and execution-share
// blocks. Emulation thread only.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "execution/cpu_state.h"
#include "machine/interp816.h"
#include "execution/interp_bridge.h"
#include "execution/tier2_capture.h"
#include "execution/engine_links.h"

namespace {

// Has to stay a power of two, because find_or_make masks with kLookupSlots - 1 both to choose the
// first slot and to wrap the probe at the end.
constexpr uint32_t kLookupSlots = 131072;
// Capacity starts here and doubles (256, 512, 1024 and so on) for as long as the next size stays
// within kTier2MaxRows.
constexpr int32_t kFirstRows = 256;

// Grown with realloc, so making a row can move the whole table. Keep row indexes, not pointers,
// across any call that may add one.
Tier2CoverageRow* g_tier2_cov = nullptr;
int32_t g_tier2_cov_capacity = 0;
int32_t g_tier2_cov_count = 0;
// Each slot holds a row index plus one, so the zeros from calloc mean empty. Single rows are never
// removed, which keeps the probe chains unbroken.
int32_t* g_tier2_lookup = nullptr;
// Counts failed attempts, not distinct tuples: the same tuple adds one each time it is refused.
uint64_t g_tier2_cov_overflow = 0;
uint64_t g_tier2_journal_failures = 0;

// Searched in order by entry address and mode. Only the first g_ram_routine_count elements are
// meaningful; the rest may hold old data.
Tier2RamRoutine g_ram_routines[kTier2MaxRamRoutines];
int32_t g_ram_routine_count = 0;
uint64_t g_ram_routine_overflow = 0;

// The frame tick's state (shared with the floor's periodic check).
bool s_tick_started = false;
int64_t s_checkpoint_time = 0;
int64_t s_last_flush = 0;
// -1 until the environment has been read, then 0 or 1.
int s_verbose = -1;

// A kind outside the five known ones is reported under the first name, so the array is never read
// past its end.
const char* kind_name(uint8_t kind) {
  static const char* const kNames[5] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};
  return kind < 5 ? kNames[kind] : "indirect_dispatch";
}

// Bit 1 selects the M digit and bit 0 the X digit, so mode 2 gives M1X0. Bit 2 is masked off here
// and written separately as the emulation field.
const char* mx_name(uint8_t mode) {
  static const char* const kNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return kNames[mode & 3];
}

// 32-bit FNV-1a: xor the byte in first, then multiply, letting the product wrap. It serves to
// notice changed bytes.
uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

// The 512 bytes from a work-RAM entry, wrapping within its bank. Read from
// WRAM itself: a bus read would leave its value on the open bus.
void read_routine(uint32_t pc24, uint8_t* out) {
  const uint8_t* ram = g_cpu.ram ? g_cpu.ram : g_ram;
  // Bank 0x7F is the second 64 KB of the array. From 0x7FFFF0, byte 16 wraps to 0x7F0000, which is
  // ram[0x10000], and does not run off the end.
  uint32_t base = (pc24 >> 16) == 0x7F ? 0x10000 : 0;
  for (uint32_t i = 0; i < kTier2RamRoutineBytes; i++) out[i] = ram[base + ((pc24 + i) & 0xFFFF)];
}

// Writes one bare JSON object with no comma or newline, so the journal, the manifest and the run
// report can each place it in their own layout. The reason text is written on its own between the
// two formats, which supply its opening and closing quotes.
void write_row(FILE* f, const Tier2CoverageRow& r) {
  std::fprintf(f, "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
               "\"site_kind\":\"%s\",\"fallback_reason\":\"",
               r.site, r.target, mx_name(r.mode), (r.mode >> 2) & 1u, kind_name(r.kind));
  tier2_capture_json_text(f, r.fallback_reason);
  std::fprintf(f,
               "\",\"observed_hits\":%llu,\"completed_hits\":%llu,\"yielded_hits\":%llu,\"pending_hits\":%llu,"
               "\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
               static_cast<unsigned long long>(r.observed_hits), static_cast<unsigned long long>(r.completed_hits),
               static_cast<unsigned long long>(r.yielded_hits), static_cast<unsigned long long>(r.pending_hits),
               static_cast<unsigned long long>(r.bail_hits), static_cast<unsigned long long>(r.sequence),
               static_cast<int>(r.first_frame), static_cast<int>(r.last_frame));
}

// Finds or makes the row; -1 when it cannot be made.
int32_t find_or_make(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
  // The lookup is allocated on first use. If that fails the discovery counts as overflow, and the
  // next call tries again.
  if (!g_tier2_lookup) {
    g_tier2_lookup = static_cast<int32_t*>(std::calloc(kLookupSlots, sizeof(int32_t)));
    if (!g_tier2_lookup) {
      g_tier2_cov_overflow++;
      return -1;
    }
  }
  // Multiplying the target by a large odd number spreads nearby addresses, and shifting the mode
  // by eight bits keeps it clear of the kind. The probe ends only at a match or an empty slot, so
  // the row limit has to stay below kLookupSlots.
  uint32_t slot = (site ^ kind ^ (static_cast<uint32_t>(mode) * 256u) ^ (target * 0x9E3779B1u)) & (kLookupSlots - 1);
  for (;; slot = (slot + 1) & (kLookupSlots - 1)) {
    int32_t entry = g_tier2_lookup[slot];
    if (!entry) break;
    const Tier2CoverageRow& r = g_tier2_cov[entry - 1];
    if (r.site == site && r.target == target && r.mode == mode && r.kind == kind) return entry - 1;
  }
  if (g_tier2_cov_count == g_tier2_cov_capacity) {
    // Past the row limit no allocation is tried. In both failure cases the old table is still
    // valid, so known rows go on counting and only new tuples are lost.
    int32_t grown = g_tier2_cov_capacity ? g_tier2_cov_capacity * 2 : kFirstRows;
    void* p = grown <= kTier2MaxRows ? std::realloc(g_tier2_cov, sizeof(Tier2CoverageRow) * grown) : nullptr;
    if (!p) {
      g_tier2_cov_overflow++;
      return -1;
    }
    g_tier2_cov = static_cast<Tier2CoverageRow*>(p);
    g_tier2_cov_capacity = grown;
  }
  int32_t row = g_tier2_cov_count++;
  Tier2CoverageRow& r = g_tier2_cov[row];
  // Memory from realloc is not cleared. The zeros also provide the terminator for the reason,
  // which strncpy leaves out when the text is too long.
  std::memset(&r, 0, sizeof r);
  r.site = site;
  r.target = target;
  r.mode = mode;
  r.kind = kind;
  const char* reason = tier2_capture_entry_reason(target, mode, g_tier2_cov_count, kind, row);
  std::strncpy(r.fallback_reason, reason, sizeof r.fallback_reason - 1);
  r.first_frame = r.last_frame = static_cast<uint32_t>(snes_frame_counter);
  // The slot is still the empty one where the probe stopped. It is filled last, once the row is
  // complete.
  g_tier2_lookup[slot] = row + 1;
  return row;
}

void write_default_checkpoint() { Tier2CoverageWriteDefaultManifest(g_engine_links.game_title()); }

// The checkpoint written when capture is turned off, the identity changes or
// the process ends.
[[gnu::constructor]] void install_checkpoint_hook() { tier2_capture_set_checkpoint_hook(write_default_checkpoint); }

}  // namespace

// Returns the row index, or -1 when capture is off or the row cannot be made. A count_entry of -1
// means an entry has begun: it stays pending until tier2_record reports how it ended. Any other
// value finds or makes the row without touching its counters.
int32_t tier2_discover(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int32_t count_entry) {
  if (!tier2_capture_enabled()) return -1;
  // Cut to 24 bits so that stray high bits cannot split one place into several rows.
  site &= 0xFFFFFF;
  target &= 0xFFFFFF;
  int32_t row = find_or_make(site, target, mode, kind);
  if (row < 0 || count_entry != -1) return row;
  Tier2CoverageRow& r = g_tier2_cov[row];
  r.pending_hits++;
  r.sequence = tier2_capture_next_sequence();
  // Bit 0 marks that the first counted entry has been journaled. Later entries only raise
  // counters, which the next manifest carries.
  if (!(r.journal_flags & 1)) {
    r.journal_flags |= 1;
    tier2_journal_row(row);
  }
  return row;
}

// Books one outcome. An observation stands alone, while the other outcomes also close a pending
// entry: after one counted tier2_discover, a completion takes pending from 1 to 0 and completed
// from 0 to 1.
void tier2_record(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int32_t outcome) {
  int32_t row = tier2_discover(site, target, mode, kind, 0);
  if (row < 0) return;
  Tier2CoverageRow& r = g_tier2_cov[row];
  if (outcome == kTier2Observed) {
    r.observed_hits++;
  } else {
    // An outcome can arrive with no counted entry before it; the test keeps the unsigned counter
    // from wrapping.
    if (r.pending_hits) r.pending_hits--;
    if (outcome == kTier2Yielded)
      r.yielded_hits++;
    else if (outcome == kTier2Completed)
      r.completed_hits++;
    else if (outcome == kTier2Bail)
      r.bail_hits++;
  }
  r.sequence = tier2_capture_next_sequence();
  r.last_frame = static_cast<uint32_t>(snes_frame_counter);
  ram_routine_note(r.target, r.site, r.mode);
  // Outcome n uses bit n + 1, since bit 0 belongs to tier2_discover; outcome 2 gives the value 8.
  // The range test keeps the shift below 32. The first occurrence of each outcome journals the row
  // again, with its counters as they are then.
  uint32_t bit = outcome >= 0 && outcome < 31 ? 1u << (outcome + 1) : 0;
  if (bit && !(r.journal_flags & bit)) {
    r.journal_flags |= bit;
    tier2_journal_row(row);
  }
}

// Appends one line holding the header fields and the row. The header call leaves its object open,
// so the closing brace is written here. Failures are only counted, never returned.
void tier2_journal_row(int32_t row) {
  if (row < 0 || row >= g_tier2_cov_count) return;
  const char* title = g_engine_links.game_title();
  FILE* f = tier2_capture_journal(title);
  if (!f) {
    g_tier2_journal_failures++;
    return;
  }
  tier2_capture_write_header(f, title, 1);
  std::fputs("\"row\":", f);
  write_row(f, g_tier2_cov[row]);
  std::fputs("}\n", f);
  if (std::ferror(f)) g_tier2_journal_failures++;
}

// Keeps one snapshot per entry address and mode, for targets in banks 0x7E and 0x7F only. The
// first sighting stores the bytes and their hash; later ones compare against that hash.
void ram_routine_note(uint32_t target, uint32_t site, uint8_t mode) {
  uint32_t bank = (target >> 16) & 0xFF;
  if (bank != 0x7E && bank != 0x7F) return;
  for (int32_t i = 0; i < g_ram_routine_count; i++) {
    Tier2RamRoutine& r = g_ram_routines[i];
    if (r.entry_pc != target || r.mode != mode) continue;
    // Hashing 512 bytes on every entry would be costly, so the check runs while hits is 1 to 63,
    // then at each multiple of 256. Once a difference is found the flag stays set and checking
    // stops.
    if (!r.nondeterministic && (r.hits < 64 || r.hits % 256 == 0)) {
      uint8_t now[kTier2RamRoutineBytes];
      read_routine(target, now);
      if (fnv1a(now, sizeof now) != r.hash) r.nondeterministic = 1;
    }
    r.hits++;
    return;
  }
  if (g_ram_routine_count >= kTier2MaxRamRoutines) {
    g_ram_routine_overflow++;
    return;
  }
  Tier2RamRoutine& r = g_ram_routines[g_ram_routine_count++];
  // Tier2CoverageReset only sets the count to zero, so a reused element can still hold an earlier
  // routine.
  std::memset(&r, 0, sizeof r);
  r.entry_pc = target;
  r.first_caller = site;
  r.mode = mode;
  r.first_frame = static_cast<uint32_t>(snes_frame_counter);
  read_routine(target, r.bytes);
  r.hash = fnv1a(r.bytes, sizeof r.bytes);
  r.hits = 1;
}

// Writes the whole state to a temporary file and then publishes it under the final path, so a
// failure part way leaves the earlier manifest in place. Does nothing while capture is inactive or
// the path is null or empty.
void Tier2CoverageWriteManifest(const char* path, const char* title) {
  if (!g_tier2_capture_active || !path || !*path) return;
  char tmp[PATH_MAX];
  FILE* f = tier2_capture_open_checkpoint(path, tmp, sizeof tmp);
  if (!f) {
    std::fprintf(stderr, "[coverage] cannot write checkpoint: %s: %s\n", path, FileErrorText(errno));
    return;
  }
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 0);
  std::fprintf(f,
               "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
               "\"journal_write_failures\":%llu,\"discoveries\":[",
               static_cast<long>(interp_tier_hit_count()), g_tier2_cov_count,
               static_cast<unsigned long long>(g_tier2_cov_overflow),
               static_cast<unsigned long long>(g_tier2_journal_failures + tier2_capture_journal_failed()));
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    // The comma goes before each element but the first, so an empty table still gives a valid
    // empty list.
    std::fputs(i ? ",\n  " : "\n  ", f);
    write_row(f, g_tier2_cov[i]);
  }
  std::fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[",
               static_cast<unsigned long long>(g_ram_routine_overflow));
  for (int32_t i = 0; i < g_ram_routine_count; i++) {
    const Tier2RamRoutine& r = g_ram_routines[i];
    std::fputs(i ? ",\n  " : "\n  ", f);
    // The length is the full snapshot size and terminated is fixed at false, because nothing here
    // looks for the routine's end.
    std::fprintf(f,
                 "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":false,\"hash\":\"0x%08X\",\"hits\":%llu,"
                 "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                 "\"nondeterministic\":%s,\"bytes\":\"",
                 r.entry_pc, kTier2RamRoutineBytes, r.hash, static_cast<unsigned long long>(r.hits),
                 static_cast<int>(r.first_frame), r.first_caller, mx_name(r.mode), (r.mode >> 2) & 1u,
                 r.nondeterministic ? "true" : "false");
    for (uint32_t k = 0; k < kTier2RamRoutineBytes; k++) std::fprintf(f, "%02X", r.bytes[k]);
    std::fputs("\"}", f);
  }
  std::fputs("],", f);
  tier2_capture_write_costs(f);
  // Written as the last field, so its presence shows that the text was not cut short.
  std::fputs("\"checkpoint_complete\":true}\n", f);
  if (!tier2_capture_publish_checkpoint(f, tmp, path))
    std::fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
  tier2_capture_flush();
}

// Needs an active capture with an identity. The path is worked out from the title on each call.
void Tier2CoverageWriteDefaultManifest(const char* title) {
  if (!g_tier2_capture_active || !tier2_capture_has_identity()) return;
  const char* path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  // The variable is read once. Unset, empty or starting with 0 means quiet.
  if (s_verbose < 0) {
    const char* v = std::getenv("ZOVOROROVU_TIER2_VERBOSE");
    s_verbose = v && *v && v[0] != '0' ? 1 : 0;
  }
  if (s_verbose) std::fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

void Tier2CoverageTick() {
  if (!g_tier2_capture_active) return;
  int64_t now = tier2_capture_now();
  // The first active tick only starts the clock, so the first periodic manifest comes five seconds
  // later.
  if (!s_tick_started) {
    s_tick_started = true;
    s_checkpoint_time = now;
  }
  // The clock counts whole seconds, so the journal is flushed at most once in each, however many
  // frames run.
  if (now != s_last_flush) {
    tier2_capture_flush();
    s_last_flush = now;
  }
  if (now - s_checkpoint_time >= 5) {
    if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(g_engine_links.game_title());
    // Moved on even when there was no identity to write for, so the next attempt waits a full five
    // seconds.
    s_checkpoint_time = now;
  }
}

// The last manifest must be written before the tables are freed, as it is built from them. The
// tick's clock is left running.
void Tier2CoverageReset() {
  if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(g_engine_links.game_title());
  std::free(g_tier2_cov);
  g_tier2_cov = nullptr;
  g_tier2_cov_capacity = 0;
  g_tier2_cov_count = 0;
  std::free(g_tier2_lookup);
  g_tier2_lookup = nullptr;
  g_tier2_cov_overflow = 0;
  g_tier2_journal_failures = 0;
  g_ram_routine_count = 0;
  g_ram_routine_overflow = 0;
  interp_tier_hit_reset();
}

// Writes a fragment of the report ending in a comma, so the caller must put another member after
// it. Here the journal failures are only those counted in this table.
void Tier2CoverageDumpJson(FILE* f) {
  if (!f) return;
  std::fprintf(f,
               "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
               "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
               static_cast<long>(interp_tier_hit_count()), g_tier2_cov_count,
               static_cast<unsigned long long>(g_tier2_cov_overflow),
               static_cast<unsigned long long>(g_tier2_journal_failures));
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    std::fputs(i ? ",\n      " : "\n      ", f);
    write_row(f, g_tier2_cov[i]);
  }
  std::fputs("\n    ]\n  },\n", f);
}

// Adds up completed and bail counters over all rows. Any output pointer may be null.
void interp_tier2_stats(int32_t* rows, uint64_t* completed, uint64_t* bails) {
  uint64_t c = 0, b = 0;
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    c += g_tier2_cov[i].completed_hits;
    b += g_tier2_cov[i].bail_hits;
  }
  if (rows) *rows = g_tier2_cov_count;
  if (completed) *completed = c;
  if (bails) *bails = b;
}

int32_t tier2_coverage_row_count() { return g_tier2_cov_count; }
// The pointer holds only until a new row is made or the table is reset, since either can move or
// free the memory.
const Tier2CoverageRow* tier2_coverage_row(int32_t index) {
  return index >= 0 && index < g_tier2_cov_count ? &g_tier2_cov[index] : nullptr;
}
uint64_t tier2_coverage_overflow() { return g_tier2_cov_overflow; }
int32_t tier2_ram_routine_count() { return g_ram_routine_count; }
const Tier2RamRoutine* tier2_ram_routine(int32_t index) {
  return index >= 0 && index < g_ram_routine_count ? &g_ram_routines[index] : nullptr;
}

// Shares are percentages of all CPU cycles: 250 interpreted out of 1000 gives 25 and 75. With no
// cycles yet both are 0, so they need not add up to 100.
void InterpExecutionShareGet(InterpExecutionShare* out) {
  if (!out) return;
  out->interp_insns = interp816_insns_total();
  out->interp_cycles = interp816_cycles_total();
  out->cpu_cycles = g_cpu.cycles;
  out->master_cycles = g_cpu.master_clock;
  out->frame = snes_frame_counter;
  double pct = 0, aot = 0;
  if (out->cpu_cycles) {
    pct = static_cast<double>(out->interp_cycles) * 100.0 / static_cast<double>(out->cpu_cycles);
    // The two counts come from separate counters. The clamp keeps the remainder from going
    // negative.
    if (pct > 100.0) pct = 100.0;
    aot = 100.0 - pct;
  }
  out->interp_cycle_pct = pct;
  out->aot_cycle_pct = aot;
}

void InterpExecutionShareDumpJson(FILE* f) {
  if (!f) return;
  InterpExecutionShare s;
  InterpExecutionShareGet(&s);
  std::fprintf(f,
               "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": "
               "%llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %.4f, \"aot_cycle_pct\": %.4f},\n",
               s.frame, static_cast<unsigned long long>(s.interp_insns),
               static_cast<unsigned long long>(s.interp_cycles), static_cast<unsigned long long>(s.cpu_cycles),
               static_cast<unsigned long long>(s.master_cycles), s.interp_cycle_pct, s.aot_cycle_pct);
}
