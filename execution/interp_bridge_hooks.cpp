// What steers the floor from outside: pre-opcode hooks, idle-poll PCs, the
// PCs never bounced into, the bounce policy of scheduled runs; the guest
// scope's view of the floor; and the floor's rollback block ("SRBI").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/interp_bridge_internal.h"
#include "common/state_stream.h"

// Keeps the small tables and shared state by which code outside the interpreter bridge steers it,
// and saves or restores part of that state as a fixed-size block. Hook and idle-poll addresses are
// stored after mirror23, so a lookup must fold its own address the same way. Exclusions come from
// an environment variable, a caller's list and a sorted file, which bounce_excluded consults in
// that order. Saving writes a tagged layout, and loading checks the whole block before it changes
// anything.
extern int32_t snes_frame_counter;

namespace ibr {
namespace {

// ZOVOROROVU_LLE_INTERP_TARGET, read once.
int s_env_target_read;
// Kept apart from the address because 0 is itself a possible target.
bool s_env_target_set;
uint32_t s_env_target;

// ZOVOROROVU_LLE_INTERP_TARGET_FILE, loaded on first need.
int s_file_loaded;
// Heap array, sorted once loading ends; rtl_aot_node_denied binary-searches it, so anything added
// later must keep the order.
uint32_t* s_interp_file_targets;
size_t s_interp_file_target_count;

// Reads one hexadecimal address from the start of each line and ignores what follows it. The
// loaded flag is set before the file is opened, so a missing path or unreadable file leaves an
// empty list and is not tried again.
void load_target_file() {
  s_file_loaded = 1;
  const char* path = std::getenv("ZOVOROROVU_LLE_INTERP_TARGET_FILE");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  size_t cap = 0;
  char line[64];
  while (std::fgets(line, sizeof(line), f)) {
    size_t len = std::strlen(line);
    // A line longer than the buffer continues: skip its rest.
    if (len == sizeof(line) - 1 && line[len - 1] != '\n') {
      int ch;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
      }
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(line, &end, 16);
    // No digits were read, as on a blank line or one starting with a semicolon. A word that starts
    // with hex letters does count: "add" gives $000ADD.
    if (end == line) continue;
    if (s_interp_file_target_count == cap) {
      size_t grown = cap ? cap * 2 : 256;
      // The result goes to a separate pointer because realloc leaves the old block valid on
      // failure; the addresses read so far are then still sorted and used.
      uint32_t* p = static_cast<uint32_t*>(std::realloc(s_interp_file_targets, grown * sizeof(uint32_t)));
      if (!p) break;
      s_interp_file_targets = p;
      cap = grown;
    }
    s_interp_file_targets[s_interp_file_target_count++] = static_cast<uint32_t>(v) & 0xFFFFFF;
  }
  std::fclose(f);
  if (s_interp_file_target_count) std::sort(s_interp_file_targets, s_interp_file_targets + s_interp_file_target_count);
}

}  // namespace

// The variable and the caller's list match through mirror23 on both sides, while the file list
// compares the full 24-bit address. A file entry therefore covers just the bank it names.
bool bounce_excluded(uint32_t pc24) {
  if (!s_env_target_read) {
    s_env_target_read = 1;
    const char* v = std::getenv("ZOVOROROVU_LLE_INTERP_TARGET");
    if (v && *v) {
      s_env_target_set = true;
      s_env_target = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
    }
  }
  if (s_env_target_set && mirror23(s_env_target) == mirror23(pc24)) return true;
  for (int32_t i = 0; i < s_lle_bounce_exclusion_count; i++)
    if (mirror23(s_lle_bounce_exclusions[i]) == mirror23(pc24)) return true;
  return rtl_aot_node_denied(pc24);
}

}  // namespace ibr

using namespace ibr;

// Several different hooks may share one address. Registering the same pair again returns 1 without
// a second entry, even when the table is full; 0 means a null hook or no room.
int32_t interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook) {
  if (!hook) return 0;
  uint32_t key = mirror23(pc);
  for (int32_t i = 0; i < s_pre_opcode_hook_count; i++)
    if (s_pre_opcode_hooks[i].pc == key && s_pre_opcode_hooks[i].fn == hook) return 1;
  if (s_pre_opcode_hook_count >= kMaxPreOpcodeHooks) return 0;
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {key, hook};
  return 1;
}

// A null hook empties the whole table, whatever the address. Otherwise the first entry at that
// address is replaced, and further hooks added there stay.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook) {
  if (!hook) {
    s_pre_opcode_hook_count = 0;
    return;
  }
  uint32_t key = mirror23(pc);
  for (int32_t i = 0; i < s_pre_opcode_hook_count; i++) {
    if (s_pre_opcode_hooks[i].pc == key) {
      s_pre_opcode_hooks[i].fn = hook;
      return;
    }
  }
  if (s_pre_opcode_hook_count >= kMaxPreOpcodeHooks) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      std::fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n", kMaxPreOpcodeHooks,
                   pc & 0xFFFFFF);
    }
    return;
  }
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {key, hook};
}

void interp_bridge_pre_opcode_redirect(uint32_t pc24) {
  s_redirect_pending = 1;
  s_redirect_pc = pc24 & 0xFFFFFF;
}

int32_t interp_bridge_set_idle_poll(uint32_t pc) {
  uint32_t key = mirror23(pc);
  for (int32_t i = 0; i < s_idle_poll_count; i++)
    if (s_idle_polls[i] == key) return 1;
  if (s_idle_poll_count >= kMaxIdlePolls) return 0;
  s_idle_polls[s_idle_poll_count++] = key;
  return 1;
}

void interp_bridge_clear_idle_polls() {
  s_idle_poll_count = 0;
  // live_read advances the idle-live epoch only while this is zero, so a leftover flag would keep
  // later reads out of that count.
  s_idle_poll_now = 0;
}

// Counters restart at zero, so epochs sampled before this call can't be compared with later ones.
// The APU debt and bus clocks are left alone.
void interp_bridge_reset_dynamic_cache() {
  g_interp_bridge_write_epoch = 0;
  s_interp_volatile_read_epoch = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_idle_live_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  std::memset(s_bridge_dynamic_values, 0, sizeof(s_bridge_dynamic_values));
}

int64_t interp816_opcode_hook() { return 0; }

// Replaces the earlier list instead of adding to it; a null pointer empties it, and entries beyond
// the maximum are dropped. Addresses are stored unfolded, since bounce_excluded applies mirror23
// when comparing.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, size_t n) {
  if (!pcs) n = 0;
  if (n > static_cast<size_t>(kMaxBounceExclusions)) n = kMaxBounceExclusions;
  for (size_t i = 0; i < n; i++) s_lle_bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
  s_lle_bounce_exclusion_count = static_cast<int32_t>(n);
}

void interp_bridge_set_scheduler_aot_policy(int32_t p) { s_scheduler_aot_policy = p < 0 ? -1 : (p == 0 ? 0 : 1); }

bool rtl_aot_node_denied(uint32_t pc) {
  if (!s_file_loaded) load_target_file();
  if (!s_interp_file_target_count) return false;
  return std::binary_search(s_interp_file_targets, s_interp_file_targets + s_interp_file_target_count,
                            pc & 0xFFFFFF);
}

bool interp_bridge_guest_scope_idle() {
  return s_interp_bridge_depth == 0 && s_lle_sched_depth == 0 && s_interp_bounce_owner_depth == 0 &&
         s_lle_unwind_active == 0;
}

// Clears the four values that interp_bridge_guest_scope_idle tests, so that check holds
// afterwards. Hooks, idle polls, epochs and the APU debt survive.
void interp_bridge_guest_scope_unwind() {
  s_lle_sched_depth = 0;
  s_interp_bridge_depth = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_vantra_base = -1;
  s_interp_owner_exit_s = 0;
  s_interp_owner_is_scheduler = 0;
  s_interp_owner_exit_valid = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_active = 0;
  s_lle_unwind_pc24 = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
  g_interp_wlog_pc24 = 0;
  // No floor run is left to drive the APU.
  g_interp_apu_driving = 0;
  s_beam_pending_on = 0;
  beam_invalidate();
}

// ---------------------------------------------------------------------------
// Rollback block.

namespace {

constexpr uint32_t kRbTag = 0x49425253;  // "SRBI"
// The last header field is eight bytes at offset 64, so the table starts at 72. With 64 entries of
// 8 bytes the block is 584 bytes; a new header field means moving this offset.
constexpr size_t kRbTable = 72;
static_assert(kRbTable + 64 * 8 == kInterpBridgeRbStateSize);

}  // namespace

int32_t interp_bridge_rb_state_size() { return kInterpBridgeRbStateSize; }

void interp_bridge_rb_state_save(void* block) {
  if (!block) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  // Clears the bytes no field covers, 4 to 7 and the last two of each entry, so equal states give
  // identical blocks.
  std::memset(p, 0, kInterpBridgeRbStateSize);
  state_put_u32(p + 0, kRbTag);
  state_put_u64(p + 8, s_apu_pending_master);
  state_put_u64(p + 16, g_interp_bridge_write_epoch);
  state_put_u64(p + 24, s_interp_continuous_read_epoch);
  state_put_u64(p + 32, s_interp_dynamic_progress_epoch);
  state_put_u64(p + 40, s_interp_bus_master);
  state_put_u32(p + 48, s_interp_bus_cycles);
  state_put_u32(p + 52, s_interp_bus_timing_active ? 1 : 0);
  state_put_u32(p + 56, s_lle_resume_pc24 & 0xFFFFFF);
  state_put_u32(p + 60, s_lle_wai_yield ? 1 : 0);
  state_put_u64(p + 64, s_lle_master_deadline);
  for (int i = 0; i < 64; i++) {
    // Entry 1 starts at 72 + 8 = 80: address at 80, value at 84, used flag at 85.
    uint8_t* e = p + kRbTable + i * 8;
    state_put_u32(e, s_bridge_dynamic_values[i].address & 0xFFFFFF);
    e[4] = s_bridge_dynamic_values[i].value;
    e[5] = s_bridge_dynamic_values[i].used ? 1 : 0;
  }
}

void interp_bridge_rb_state_load(const void* block) {
  if (!block) return;
  // A block with another tag, or with a field out of range, changes nothing.
  if (!interp_bridge_rb_state_valid(block, kInterpBridgeRbStateSize)) return;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  uint32_t resume = state_get_u32(p + 56);
  // Must run before the assignment below, because the note records both the old and the new resume
  // address.
  if (resume != s_lle_resume_pc24)
    resume_ring_note(kSiteRollback, kResumeRestore, s_lle_resume_pc24, resume, 0);
  s_apu_pending_master = state_get_u64(p + 8);
  g_interp_bridge_write_epoch = state_get_u64(p + 16);
  s_interp_continuous_read_epoch = state_get_u64(p + 24);
  s_interp_dynamic_progress_epoch = state_get_u64(p + 32);
  s_interp_bus_master = state_get_u64(p + 40);
  s_interp_bus_cycles = state_get_u32(p + 48);
  s_interp_bus_timing_active = state_get_u32(p + 52) ? 1 : 0;
  s_lle_resume_pc24 = resume & 0xFFFFFF;
  s_lle_wai_yield = state_get_u32(p + 60) ? 1 : 0;
  s_lle_master_deadline = state_get_u64(p + 64);
  for (int i = 0; i < 64; i++) {
    const uint8_t* e = p + kRbTable + i * 8;
    s_bridge_dynamic_values[i].address = state_get_u32(e) & 0xFFFFFF;
    s_bridge_dynamic_values[i].value = e[4];
    s_bridge_dynamic_values[i].used = e[5] ? 1 : 0;
  }
}

bool interp_bridge_rb_state_valid(const void* block, size_t n) {
  if (!block || n != static_cast<size_t>(kInterpBridgeRbStateSize)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  if (state_get_u32(p) != kRbTag) return false;
  if (state_get_u64(p + 8) > 0xFFFFFFFFull) return false;
  if (state_get_u32(p + 48) > 0xFFFF) return false;
  if (state_get_u32(p + 52) > 1 || state_get_u32(p + 60) > 1) return false;
  if (state_get_u32(p + 56) > 0xFFFFFF) return false;
  for (int i = 0; i < 64; i++) {
    const uint8_t* e = p + kRbTable + i * 8;
    if (e[5] > 1) return false;
    // The address of an unused entry is not checked; loading masks it to 24 bits anyway.
    if (e[5] && state_get_u32(e) > 0xFFFFFF) return false;
  }
  return true;
}
