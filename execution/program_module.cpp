// Dispatch by program counter: binary search of the selected rows, the ROM
// mirror retry, the guards of WRAM routines, computed jumps and calls, and
// the registry of program modules.
//
// Computed jumps run generated code below the frame runner's setjmp: no
// object with a destructor and no lock in these frames (see
// common_cpu_infra.h).
#include <cstdio>

#include "execution/program_module.h"

#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state_machine.h"
#include "common/sha256.h"

// Entries into the interpreter floor.
long interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site, uint16_t restore_s);
long interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site);
long interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t frame_size,
                                uint32_t* return_pc_out);

namespace {

// Chooses the tables that lookups read: true means the s_ pointers below, even when they are null,
// and false means the tables linked into the executable.
bool s_selected;
const DispatchEntry* s_dispatch;
int s_dispatch_count;
const RamRoutineGuard* s_guards;
int s_guard_count;

// Lookup outcomes of the dispatch calls that go on to run code. Plain queries such as
// cpu_dispatch_has_entry leave both alone, and a miss in cpu_dispatch_pc_paired is not counted
// either.
uint64_t s_found;
uint64_t s_missed;

constexpr int kGuardReports = 32;
// One refused WRAM PC and how often it was refused; the count paces the messages of guard_allows.
struct GuardReport {
  uint32_t pc;
  uint64_t count;
};
GuardReport s_guard_reports[kGuardReports];
int s_guard_report_count;

constexpr uint32_t kMaxModules = 16;
// Borrowed pointers in order of registration; a module must stay alive once registered.
const ProgramModule* s_modules[kMaxModules];
uint32_t s_module_count;
const ProgramModule* s_active;

// A selection without a table yields zero rows and does not fall back to the linked table. That is
// how an interpreted program hides compiled code that is linked in.
inline const DispatchEntry* table(int* count) {
  if (s_selected) {
    *count = s_dispatch ? s_dispatch_count : 0;
    return s_dispatch;
  }
  *count = g_dispatch_table_count;
  return g_dispatch_table;
}

inline const RamRoutineGuard* guard_table(int* count) {
  if (s_selected) {
    *count = s_guards ? s_guard_count : 0;
    return s_guards;
  }
  *count = g_ram_routine_guard_count;
  return g_ram_routine_guards;
}

// Binary search of a table sorted by pc.
template <typename Row>
const Row* find_by_pc(const Row* t, int n, uint32_t pc) {
  // With n = 0, hi starts at -1 and the loop is skipped, so a null table is never read. Rows must
  // ascend by pc; an unsorted table makes existing rows unfindable.
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    uint32_t v = t[mid].pc;
    if (v == pc) return &t[mid];
    if (v < pc)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

const DispatchEntry* find_row(uint32_t pc) {
  int n = 0;
  const DispatchEntry* t = table(&n);
  return find_by_pc(t, n, pc);
}

const RamRoutineGuard* find_guard(uint32_t pc) {
  int n = 0;
  const RamRoutineGuard* t = guard_table(&n);
  return find_by_pc(t, n, pc);
}

inline bool is_wram_pc(uint32_t pc) {
  uint32_t bank = pc >> 16;
  return bank == 0x7E || bank == 0x7F;
}

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

// FNV-1a over WRAM from pc, wrapping within the bank. Through the bus when a
// state is given (the bytes count as bus reads), else straight from g_ram.
uint32_t hash_wram(CpuState* state, uint32_t pc, uint32_t length) {
  uint8_t bank = static_cast<uint8_t>(pc >> 16);
  // g_ram holds both WRAM banks in a row, so $7F0010 is read at index $10010 and $7E0010 at $0010.
  uint32_t base = bank == 0x7F ? 0x10000u : 0u;
  uint16_t off = static_cast<uint16_t>(pc);
  uint32_t h = kFnvBasis;
  for (uint32_t i = 0; i < length; i++) {
    uint8_t b = state ? cpu_read8(state, bank, off) : g_ram[base + off];
    h = (h ^ b) * kFnvPrime;
    // The 16-bit cast takes $FFFF to $0000 of the same bank, so both ways of reading cover the
    // same bytes.
    off = static_cast<uint16_t>(off + 1);
  }
  return h;
}

// Returns the new count for this PC. Once all 32 slots are taken, a PC without a slot adds to the
// count of slot 0, so the figure is then shared.
uint64_t count_guard_report(uint32_t pc) {
  for (int i = 0; i < s_guard_report_count; i++)
    if (s_guard_reports[i].pc == pc) return ++s_guard_reports[i].count;
  if (s_guard_report_count < kGuardReports) {
    s_guard_reports[s_guard_report_count] = {pc, 1};
    return s_guard_reports[s_guard_report_count++].count;
  }
  return ++s_guard_reports[0].count;
}

// Thins repeated messages: counts 1, 2, 4, 8 and so on pass, while 3, 5, 6 and 7 stay silent. Zero
// does not pass.
inline bool power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

// Whether a generated body may run at a WRAM pc (PCs elsewhere always may).
bool guard_allows(CpuState* state, uint32_t pc) {
  if (!is_wram_pc(pc)) return true;
  const RamRoutineGuard* g = find_guard(pc);
  // Without a guard record there is nothing to compare the live bytes with, so the body is refused
  // even though it exists.
  if (!g) {
    uint64_t n = count_guard_report(pc);
    if (power_of_two(n)) {
      std::fprintf(stderr,
                   "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
                   "floor [x%llu]\n",
                   pc, static_cast<unsigned long long>(n));
      std::fflush(stderr);
    }
    return false;
  }
  // The hash is taken anew on each check because the guest can rewrite WRAM between two entries; a
  // remembered answer could run a body for code that is gone. The cost is g->length bus reads per
  // lookup.
  uint32_t h = hash_wram(state, pc, g->length);
  if (h == g->hash) return true;
  uint64_t n = count_guard_report(pc);
  if (power_of_two(n)) {
    std::fprintf(stderr,
                 "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
                 "%08X); running interpreter floor [x%llu]\n",
                 pc, g->hash, h, static_cast<unsigned long long>(n));
    std::fflush(stderr);
  }
  return false;
}

// Index into a row's entries: M in bit 1, X in bit 0, so M = 1 with X = 0 gives 2.
inline int variant_of(const CpuState* state) { return (state->flag_m & 1) << 1 | (state->flag_x & 1); }

// The entry of a row for the state's M/X that the guard allows, or null.
GeneratedFn usable_entry(CpuState* state, const DispatchEntry* row) {
  if (!row) return nullptr;
  // There is no fallback to another variant, since M and X set the register widths the code relies
  // on. Testing the entry before the guard also spares a hash and a guard message when there is
  // nothing to run.
  GeneratedFn fn = row->entry[variant_of(state)];
  if (!fn) return nullptr;
  if (!guard_allows(state, row->pc)) return nullptr;
  return fn;
}

// The ROM mirror of a PC (PC XOR $800000), when both reach the same ROM byte.
bool rom_mirror(uint32_t pc, uint32_t* out) {
  uint8_t bank = static_cast<uint8_t>(pc >> 16);
  uint16_t off = static_cast<uint16_t>(pc);
  uint8_t twin = bank ^ 0x80;
  // Banks $00-$3F and $80-$BF: only the upper half can mirror, so $008000 pairs with $808000 while
  // $007FFF is refused. Without a cartridge the address alone decides; with one, both banks must
  // yield the same non-null pointer.
  if (!(bank & 0x40)) {
    if (off < 0x8000) return false;
    if (bus_cart_present()) {
      const uint8_t* a = bus_cart_rom_ptr(bank, off);
      if (!a || a != bus_cart_rom_ptr(twin, off)) return false;
    }
  } else {
    if (bus_cart_type() != kCartHiRom) return false;
    uint8_t low7 = bank & 0x7F;
    // Only $40-$7D and their twins $C0-$FD pass. Banks $7E and $7F are WRAM, so a PC there must
    // not be exchanged for $FE or $FF, nor the other way round.
    if (low7 < 0x40 || low7 > 0x7D) return false;
    const uint8_t* a = bus_cart_rom_ptr(bank, off);
    if (!a || a != bus_cart_rom_ptr(twin, off)) return false;
  }
  *out = pc ^ 0x800000;
  return true;
}

// Enters a body as a jump: frame kind 0, with the program bank set before the call. The bank comes
// from the requested target, not from the row, so a jump to $808000 served by the row of $008000
// still runs with pb = $80.
inline long run_jump(CpuState* state, GeneratedFn fn, uint32_t target) {
  state->frame_kind = 0;
  state->pb = static_cast<uint8_t>(target >> 16);
  s_found++;
  return fn(state);
}

// Look up target, then its mirror.
GeneratedFn lookup_with_mirror(CpuState* state, uint32_t target) {
  // The mirror is tried both when the exact row is absent and when it exists but has no usable
  // entry for the current M/X.
  GeneratedFn fn = usable_entry(state, find_row(target));
  if (fn) return fn;
  uint32_t m = 0;
  if (rom_mirror(target, &m)) return usable_entry(state, find_row(m));
  return nullptr;
}

}  // namespace

// Exact PC only, without the mirror retry; a null result can therefore still be a PC that
// cpu_dispatch_has_entry accepts.
GeneratedFn _cpu_dispatch_lookup(CpuState* state, uint32_t pc) {
  return usable_entry(state, find_row(pc & 0xFFFFFF));
}

bool cpu_dispatch_has_entry(CpuState* state, uint32_t pc) {
  // Makes the full lookup, so for a WRAM PC with an entry it can read the bytes over the bus and
  // raise a guard message.
  return lookup_with_mirror(state, pc & 0xFFFFFF) != nullptr;
}

// Reads the row without regard to M/X or guards, so the answer holds even when the body may not
// run. Without a row here or at the mirror it is 0.
int cpu_dispatch_inline_arg_bytes(uint32_t pc) {
  pc &= 0xFFFFFF;
  const DispatchEntry* row = find_row(pc);
  if (row) return row->inline_arg_bytes;
  uint32_t m = 0;
  if (rom_mirror(pc, &m)) {
    row = find_row(m);
    if (row) return row->inline_arg_bytes;
  }
  return 0;
}

// Tries the exact row, then the mirror row, and keeps both pointers because the miss path needs to
// know whether either existed. The body gets S as it stands; s_restore matters only when no body
// runs.
long cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s_restore, uint32_t call_site) {
  target &= 0xFFFFFF;
  const DispatchEntry* row = find_row(target);
  if (row) {
    GeneratedFn fn = usable_entry(state, row);
    if (fn) return run_jump(state, fn, target);
  }
  uint32_t m = 0;
  const DispatchEntry* mrow = rom_mirror(target, &m) ? find_row(m) : nullptr;
  if (mrow) {
    GeneratedFn fn = usable_entry(state, mrow);
    if (fn) return run_jump(state, fn, target);
  }
  s_missed++;
  state->pb = static_cast<uint8_t>(target >> 16);
  // A row without a usable entry still marks the target as known code, so the interpreter runs it
  // as a jump with frame kind 0. With no row at all nothing is run: S goes back to s_restore and
  // the result is 0.
  if (row || mrow) {
    state->frame_kind = 0;
    return interp_tier_dispatch_popped_return(state, target, call_site, s_restore);
  }
  state->s = s_restore;
  return 0;
}

long cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s_restore) {
  return cpu_dispatch_pc_from(state, target, s_restore, 0xFFFFFF);
}

// Performs the push of a JSR itself and then runs the target. ret_pc is the address of the
// three-byte call, and the pushed word is its last byte: for $8000 it is $8002, with $80 stored at
// S, $02 at S - 1, and S lowered by 2.
long cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t ret_pc) {
  target &= 0xFFFFFF;
  uint16_t pushed = static_cast<uint16_t>(ret_pc + 2);
  cpu_write8(state, 0, state->s, static_cast<uint8_t>(pushed >> 8));
  cpu_write8(state, 0, static_cast<uint16_t>(state->s - 1), static_cast<uint8_t>(pushed));
  state->s = static_cast<uint16_t>(state->s - 2);
  // The lookup comes after the push, so a guard hash sees WRAM as the callee will, including a
  // return address that lands in the guarded range.
  GeneratedFn fn = lookup_with_mirror(state, target);
  if (fn) {
    s_found++;
    state->frame_kind = 2;
    return fn(state);
  }
  s_missed++;
  return interp_tier_run_call(state, target, ret_pc & 0xFFFFFF);
}

// For a caller that has already pushed the return frame, so S is not touched here. On a miss
// frame_kind goes to the interpreter as the frame size in bytes; return_pc_out is written only on
// that path, if at all.
long cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t ret_pc, uint8_t frame_kind,
                                 uint32_t* return_pc_out) {
  target &= 0xFFFFFF;
  GeneratedFn fn = lookup_with_mirror(state, target);
  if (!fn) {
    s_missed++;
    return interp_tier_run_call_frame(state, target, ret_pc & 0xFFFFFF, frame_kind, return_pc_out);
  }
  s_found++;
  uint8_t saved_pb = state->pb;
  // Only a three-byte frame changes the program bank for the callee. The saved bank is put back
  // after the body for each frame kind.
  if (frame_kind == 3) state->pb = static_cast<uint8_t>(target >> 16);
  state->frame_kind = frame_kind;
  long r = fn(state);
  state->pb = saved_pb;
  return r;
}

long cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_kind) {
  target &= 0xFFFFFF;
  GeneratedFn fn = lookup_with_mirror(state, target);
  // A miss returns 0 with pb and frame_kind unchanged, and the interpreter is not started.
  if (!fn) return 0;
  s_found++;
  uint8_t saved_pb = state->pb;
  state->pb = static_cast<uint8_t>(target >> 16);
  state->frame_kind = frame_kind;
  long r = fn(state);
  // A call returns into its caller's bank; a jump stays where it went.
  if (frame_kind == 2 || frame_kind == 3) state->pb = saved_pb;
  return r;
}

// Explains a lookup in words without running anything. The mirror is consulted only when the PC
// has no row of its own.
const char* cpu_dispatch_entry_reason(uint32_t pc, int variant) {
  pc &= 0xFFFFFF;
  const DispatchEntry* row = find_row(pc);
  uint32_t m = 0;
  if (!row && rom_mirror(pc, &m)) row = find_row(m);
  if (!row) return "missing_entry";
  if (!row->entry[variant & 3]) return "missing_exact_variant";
  if (!is_wram_pc(pc)) return "compiled_entry_available_check_policy";
  const RamRoutineGuard* g = find_guard(pc);
  if (!g) return "ram_guard_missing";
  // The null state makes the hash read g_ram directly, so asking for a reason adds no bus reads to
  // the emulated machine.
  return hash_wram(nullptr, pc, g->length) == g->hash ? "compiled_entry_available_check_policy"
                                                      : "ram_guard_mismatch";
}

void cpu_dispatch_found_totals(uint64_t* found_out, uint64_t* missed_out) {
  if (found_out) *found_out = s_found;
  if (missed_out) *missed_out = s_missed;
}

int cpu_dispatch_log_count() { return 0; }
const void* cpu_dispatch_log_at(int) { return nullptr; }

// Writes one member of a larger JSON object, trailing comma included, so the caller must write
// another member after it.
void CpuDispatchLogDumpJson(FILE* stream) {
  if (stream) std::fprintf(stream, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

// Keeps the pointers without copying, so the tables must outlive the selection. A null table or a
// negative count becomes count 0, which makes each lookup miss.
void cpu_select_program(const DispatchEntry* dispatch, int count, const RamRoutineGuard* guards, int guard_count) {
  s_selected = true;
  s_dispatch = dispatch;
  s_dispatch_count = dispatch && count > 0 ? count : 0;
  s_guards = guards;
  s_guard_count = guards && guard_count > 0 ? guard_count : 0;
}

void cpu_select_interpreted_program() { cpu_select_program(nullptr, 0, nullptr, 0); }

// Checks that len bytes at pc are the very bytes at file_offset in the loaded ROM. It compares
// addresses, not contents, so equal bytes elsewhere in the image do not pass.
bool cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t file_offset, uint32_t len) {
  uint32_t rom_size = 0;
  const uint8_t* rom = bus_cart_rom(&rom_size);
  if (!rom || rom_size == 0) return false;
  if (len < 1 || len > 4) return false;
  // Added in 64 bits so that a large file_offset cannot wrap past the size check.
  if (static_cast<uint64_t>(file_offset) + len > rom_size) return false;
  uint8_t bank = static_cast<uint8_t>(pc >> 16);
  for (uint32_t k = 0; k < len; k++) {
    // The offset wraps within the bank: for pc $00FFFF the second byte is looked up at $000000.
    const uint8_t* p = bus_cart_rom_ptr(bank, static_cast<uint16_t>(pc + k));
    if (p != rom + file_offset + k) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Program modules.

bool snes_program_module_register(const ProgramModule* module) {
  if (!module || !module->id || !*module->id) {
    std::fprintf(stderr, "[program-module] refusing a module with no id\n");
    return false;
  }
  // Ids must be unique because snes_program_module_find returns the first match; a second module
  // with the same id could never be found by it.
  for (uint32_t i = 0; i < s_module_count; i++) {
    if (std::strcmp(s_modules[i]->id, module->id) == 0) {
      std::fprintf(stderr,
                   "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the "
                   "second is ignored\n",
                   module->id);
      return false;
    }
  }
  if (s_module_count >= kMaxModules) {
    std::fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", s_module_count, module->id);
    return false;
  }
  s_modules[s_module_count++] = module;
  return true;
}

uint32_t snes_program_module_count() { return s_module_count; }

const ProgramModule* snes_program_module_at(uint32_t index) {
  return index < s_module_count ? s_modules[index] : nullptr;
}

const ProgramModule* snes_program_module_find(const char* id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_module_count; i++)
    if (std::strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  return nullptr;
}

bool snes_program_module_rom_matches(const ProgramModule* module, const uint8_t* image, size_t size) {
  if (!module || !image || size == 0) return false;
  // A rom_size of 0 means no size is demanded and the digest alone decides. A wrong size is turned
  // away before the whole image is hashed.
  if (module->rom_size != 0 && module->rom_size != size) return false;
  uint8_t digest[32];
  sha256_compute(image, size, digest);
  return std::memcmp(digest, module->rom_sha256, sizeof(digest)) == 0;
}

namespace {
char s_setup_advice[1536];
}

void snes_setup_build_set_advice(const char* advice) {
  // Copies the text, so the caller's buffer may go afterwards. Anything beyond 1535 characters is
  // cut off, and null clears the advice.
  std::snprintf(s_setup_advice, sizeof s_setup_advice, "%s", advice ? advice : "");
}

const char* snes_setup_build_advice(void) { return s_setup_advice; }

// The setup build's SnesInit brings the answer true.
__attribute__((weak)) bool snes_setup_build(void) { return false; }

// Makes a module's tables the ones searched; the module need not be registered. Null differs from
// cpu_select_interpreted_program: it brings the linked tables back, while the other leaves an
// empty selection in force.
void snes_program_module_select(const ProgramModule* module) {
  s_active = module;
  if (module) {
    cpu_select_program(module->dispatch, module->dispatch_count, module->guards, module->guard_count);
  } else {
    // No module: back to the tables linked into the executable.
    s_selected = false;
    s_dispatch = nullptr;
    s_dispatch_count = 0;
    s_guards = nullptr;
    s_guard_count = 0;
  }
}

const ProgramModule* snes_program_module_active() { return s_active; }
