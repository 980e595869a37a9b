// The book of generated frames, return contexts, skip resolution, abandoned
// dispatches, the frame watchdog and the DRAM refresh charge.
//
// Nothing here may own a lock or an object with a destructor: WatchdogCheck
// leaves through longjmp (see the rule in the header).
#include "execution/common_cpu_infra.h"

#include <cstdlib>
#include <cstring>

#include "execution/engine_links.h"
#include "execution/guest_scope_checkpoint.h"

// Tracks which generated routine calls which, together with the guest stack pointer at each entry,
// so that a guest return that lands several callers up can be turned into a number of host frames
// to leave. Pushes fill one slot in a set of parallel arrays, a pending tail-call context can then
// alter the innermost slot, and the resolvers search the slots outward. WatchdogCheck shares that
// book: it charges refresh time to the guest clock and, when a frame has used too much CPU time,
// prints the names and jumps out. Since that jump skips the pops, WatchdogFrameStart must run
// before each frame to empty the book again.
extern int32_t snes_frame_counter;

const char* g_vantra_stack[kVantraStackMax];
// Parallel to g_vantra_stack: slot i of each array describes the same frame, and only slots below
// g_vantra_stack_top hold current data.
uint16_t g_cpu_entry_s[kVantraStackMax];
uint8_t g_cpu_entry_s_valid[kVantraStackMax];
uint8_t g_cpu_entry_tailcall[kVantraStackMax];
uint8_t g_cpu_entry_return_frame[kVantraStackMax];
int g_vantra_stack_top;
const char* g_last_vantra_func = "(none)";
// WatchdogCheck jumps here with the value 1, so the function that called setjmp on it must still
// be running whenever the watchdog is enabled.
jmp_buf g_watchdog_jmp;

// DRAM refresh state shared with the floor's deferred charge.
uint64_t g_refresh_charged;
// Derived from g_refresh_charged and s_refresh_phase; any code that changes either one has to call
// refresh_window afterwards.
uint64_t g_refresh_window;
uint8_t g_refresh_deferred;

namespace {

// A single pending slot, not a stack: a second inherit before a take overwrites the first, which
// is why nested runs use the save and restore pair.
TailcallContext s_tail;
int s_interrupt_depth;

// Write-log scope opened by a push (depth of the frame that owns it, or -1).
int s_wlog_scope_depth = -1;
int s_wlog_func_on = -1;  // -1 until read
char s_wlog_prefix[128];
size_t s_wlog_prefix_len;
int s_stack_cap_abort = -1;

// Runs on the first push only, so later changes to the environment have no effect. A prefix set to
// the empty string has length 0 and therefore matches every name; one longer than 127 characters
// is cut.
void read_push_switches() {
  const char* w = std::getenv("ZOVOROROVU_WLOG");
  s_wlog_func_on = (w && *w) ? 1 : 0;
  const char* p = std::getenv("ZOVOROROVU_WLOG_FUNC_PREFIX");
  std::snprintf(s_wlog_prefix, sizeof(s_wlog_prefix), "%s", p ? p : "vram_payload_handler_M");
  s_wlog_prefix_len = std::strlen(s_wlog_prefix);
  s_stack_cap_abort = std::getenv("ZOVOROROVU_STACK_CAP_ABORT") != nullptr;
}

void push_frame(const char* name, bool entry_valid) {
  if (s_wlog_func_on < 0) read_push_switches();
  int depth = g_vantra_stack_top;
  // With all slots taken nothing is stored and the top stays put, so the arrays are never written
  // past their end; only the last-function name still follows the call.
  if (depth >= kVantraStackMax) {
    if (s_stack_cap_abort) {
      std::fprintf(stderr, "\n[vantra-stack-cap] next=%s depth=%d\n", name ? name : "(null)", depth);
      VantraStackDump();
      std::fflush(nullptr);
      std::abort();
    }
    g_last_vantra_func = name;
    return;
  }
  g_vantra_stack[depth] = name;
  g_cpu_entry_s[depth] = g_cpu.s;
  g_cpu_entry_s_valid[depth] = entry_valid ? 1 : 0;
  g_cpu_entry_tailcall[depth] = 0;
  uint8_t fk = g_cpu.frame_kind;
  // Kept as a byte count, since resolve_skip adds it to the entry S; any other frame kind counts
  // as 0 bytes.
  g_cpu_entry_return_frame[depth] = (fk == 2 || fk == 3) ? fk : 0;
  g_vantra_stack_top = depth + 1;
  g_last_vantra_func = name;
  // Only the outermost matching frame opens a scope: while s_wlog_scope_depth is set, nested
  // matches are ignored, and the pop of that same depth closes it.
  if (s_wlog_func_on && s_wlog_scope_depth < 0 && name &&
      std::strncmp(name, s_wlog_prefix, s_wlog_prefix_len) == 0 && wlog_scope_available()) {
    wlog_scope_enter(name);
    s_wlog_scope_depth = depth;
  }
}

// Abandoned dispatch sites.
constexpr int kAbandonSites = 256;
// One slot per distinct 24-bit site, filled in order of first hit and found again by linear
// search.
struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  int32_t first_frame;
  int32_t last_frame;
  uint8_t last_hrv;
};
AbandonSite s_abandon[kAbandonSites];
int s_abandon_count;
uint64_t s_abandon_total;
uint64_t s_abandon_overflow;
bool s_abandon_legacy_warned;

// Watchdog.
int s_wd_enabled;
int s_wd_tripped;
int s_wd_calls;
clock_t s_wd_frame_start;
WatchdogCpuClock s_wd_clock;
constexpr double kWatchdogSeconds = 5.0;
// Reading the CPU clock on every check would be costly, so it is read once per this many calls.
constexpr int kWatchdogStride = 10000;

inline clock_t wd_now() { return s_wd_clock ? s_wd_clock() : std::clock(); }

// DRAM refresh.
uint64_t s_refresh_phase;
constexpr uint64_t kLineClocks = 1364;
constexpr uint64_t kRefreshClocks = 40;
constexpr uint64_t kRefreshGiveUp = 5588307;

// Clocks after g_refresh_charged before a call can charge anything; 0 when
// the next call must run (nothing charged yet, or an odd phase).
inline void refresh_window() {
  // With a phase of 572 the next line ends 1364 - 572 = 792 clocks after the last charge, so
  // earlier calls could add nothing. The comparison also keeps the unsigned subtraction from
  // wrapping when a restored phase is 1364 or more.
  g_refresh_window = g_refresh_charged != 0 && s_refresh_phase < kLineClocks ? kLineClocks - s_refresh_phase : 0;
}

// Adds 40 clocks for each full 1364-clock line since the last charge and carries the remainder as
// the phase. Example: charged 1000, phase 300, clock 4000 gives 3300 elapsed, which is 2 lines and
// a phase of 572, so the clock becomes 4080.
inline void refresh_step() {
  uint64_t now = g_cpu.master_clock;
  // On the first call, or when the clock has gone backwards, there is no usable interval: the
  // phase is kept and only the baseline moves.
  if (g_refresh_charged != 0 && now >= g_refresh_charged) {
    uint64_t elapsed = now - g_refresh_charged + s_refresh_phase;
    // A gap this long is not charged at all; counting starts afresh from the current clock.
    if (elapsed > kRefreshGiveUp) {
      s_refresh_phase = 0;
    } else if (elapsed < kLineClocks) {
      s_refresh_phase = elapsed;
    } else {
      s_refresh_phase = elapsed % kLineClocks;
      g_cpu.master_clock = now + kRefreshClocks * (elapsed / kLineClocks);
    }
  }
  // Taken after the charge was added, so the refresh clocks themselves are not counted as elapsed
  // time in the next step.
  g_refresh_charged = g_cpu.master_clock;
  g_refresh_deferred = 0;
  refresh_window();
}

// Ancestor-trap diagnostics (read once).
int s_trap_read;
char s_trap_frags[16][64];
int s_trap_count;
bool s_trap_window;
int s_trap_lo, s_trap_hi;

// Splits the list at commas into at most 16 fragments of up to 63 characters. Empty pieces are
// skipped, because strstr finds an empty fragment in every name and the trap would then always
// fire.
void read_trap_switches() {
  s_trap_read = 1;
  const char* list = std::getenv("ZOVOROROVU_TRAP_ANCESTOR");
  if (!list) return;
  const char* p = list;
  while (*p && s_trap_count < 16) {
    const char* end = std::strchr(p, ',');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n > 0) {
      if (n > 63) n = 63;
      std::memcpy(s_trap_frags[s_trap_count], p, n);
      s_trap_frags[s_trap_count][n] = 0;
      s_trap_count++;
    }
    if (!end) break;
    p = end + 1;
  }
  const char* win = std::getenv("ZOVOROROVU_TRAP_ANCESTOR_FRAMES");
  if (win && std::sscanf(win, "%d-%d", &s_trap_lo, &s_trap_hi) == 2) s_trap_window = true;
}

bool trap_stack_matches() {
  int top = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
  for (int i = 0; i < top; i++) {
    const char* n = g_vantra_stack[i];
    if (!n) continue;
    for (int f = 0; f < s_trap_count; f++)
      if (std::strstr(n, s_trap_frags[f])) return true;
  }
  return false;
}

// Search slots depth-2 .. 0 for the first valid slot whose key matches; the
// result is 1 + the non-tail frames from that slot + 2 to the innermost.
int resolve_skip(uint16_t want, bool add_return_frame) {
  int depth = g_vantra_stack_top;
  if (depth < 2 || depth > kVantraStackMax) return -1;
  // The innermost slot is the returning routine itself and is not a candidate. Searching outward
  // means that, of several slots with the same key, the nearest one wins.
  for (int i = depth - 2; i >= 0; i--) {
    if (!g_cpu_entry_s_valid[i]) continue;
    // The sum is cut to 16 bits like the guest register: an entry S of $FFFE with a 3-byte return
    // frame gives the key $0001.
    uint16_t key = add_return_frame ? static_cast<uint16_t>(g_cpu_entry_s[i] + g_cpu_entry_return_frame[i])
                                    : g_cpu_entry_s[i];
    if (key != want) continue;
    // With depth 5 and a match in slot 1, slots 3 and 4 are counted and the result is 3; if slot 3
    // is a tail call it is 2. A match in slot 3, the direct caller, gives 1.
    int skip = 1;
    for (int j = i + 2; j <= depth - 1; j++)
      if (!g_cpu_entry_tailcall[j]) skip++;
    return skip;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generated-call stack.

void VantraStackPush(const char* name) { push_frame(name, true); }
// The slot is marked invalid as a search target, yet it still appears in dumps and still counts as
// a frame to skip.
void VantraStackPushInterpreter(const char* name) { push_frame(name, false); }

void VantraStackPop() {
  if (g_vantra_stack_top <= 0) return;
  int depth = --g_vantra_stack_top;
  if (s_wlog_scope_depth == depth) {
    wlog_scope_exit();
    s_wlog_scope_depth = -1;
  }
  g_last_vantra_func = depth > 0 ? g_vantra_stack[depth - 1] : "(none)";
}

// Gives the name of the frame that is now innermost, or "(none)" once the last one is gone. With
// the book already empty, the pop does nothing and the previous name comes back.
const char* VantraStackPopYield() {
  VantraStackPop();
  return g_last_vantra_func;
}

void VantraStackDump() {
  int depth = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
  std::fprintf(stderr, "Vantra call stack (%d deep):\n", g_vantra_stack_top);
  for (int i = 0; i < depth; i++) {
    const char* n = g_vantra_stack[depth - 1 - i];
    std::fprintf(stderr, "  [%d] %s\n", i, n ? n : "?");
  }
}

// A ret_s of 0 turns the match mark off. The mark compares the bare entry S, ignoring the valid
// flag and the return-frame bytes, so it can appear on slots that resolve_skip passes over.
void vantra_dump_frame_array(FILE* stream, uint16_t ret_s) {
  if (!stream) return;
  int depth = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
  for (int i = depth - 1; i >= 0; i--) {
    const char* n = g_vantra_stack[i];
    std::fprintf(stream, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, g_cpu_entry_s[i],
                 g_cpu_entry_return_frame[i], n ? n : "?", g_cpu_entry_tailcall[i] ? " (tail)" : "",
                 i == depth - 1 ? "   <- innermost" : "",
                 (ret_s != 0 && ret_s == g_cpu_entry_s[i]) ? "   <== MATCH" : "");
  }
  std::fflush(stream);
}

void VantraStackBalDumpStderr() { std::fprintf(stderr, "=== stack-balance auditor: disabled ===\n"); }

// Writes members with a trailing comma, so the caller must be inside an open JSON object and add
// another member after them.
void VantraStackBalDumpJson(FILE* stream) {
  if (!stream) return;
  std::fprintf(stream, "  \"stack_balance\": [],\n");
  std::fprintf(stream, "  \"stack_balance_disabled\": true,\n");
}

// ---------------------------------------------------------------------------
// Return contexts.

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv) {
  s_tail.valid = 1;
  s_tail.entry_s = entry_s;
  s_tail.hrv = hrv;
}

// Consumes the pending context at most once; on false the outputs are left untouched. With out_s
// the caller adopts the inherited S and its frame is marked as a tail call, so resolve_skip does
// not count it as a host frame of its own.
bool cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_hrv) {
  int depth = g_vantra_stack_top;
  bool has_frame = depth > 0 && depth <= kVantraStackMax;
  if (out_s) {
    if (!s_tail.valid) return false;
    *out_s = s_tail.entry_s;
    if (out_hrv) *out_hrv = s_tail.hrv;
    s_tail.valid = 0;
    if (has_frame) g_cpu_entry_tailcall[depth - 1] = 1;
    return true;
  }
  // Without out_s the inherited S has nowhere to go, so the slot stops being a search target,
  // whether or not a context was pending.
  if (has_frame) g_cpu_entry_s_valid[depth - 1] = 0;
  if (!s_tail.valid) return false;
  if (out_hrv) *out_hrv = s_tail.hrv;
  s_tail.valid = 0;
  return true;
}

void cpu_tailcall_context_save(TailcallContext* ctx) {
  if (ctx) *ctx = s_tail;
}

void cpu_tailcall_context_restore(const TailcallContext* ctx) {
  if (ctx) s_tail = *ctx;
}

void cpu_interrupt_context_enter() { s_interrupt_depth++; }

void cpu_interrupt_context_leave() {
  if (s_interrupt_depth > 0) s_interrupt_depth--;
}

bool cpu_interrupt_context_active() { return s_interrupt_depth > 0; }

// Drops all frames at once for an exit that bypasses the pops. An open write-log scope has to be
// closed here, since the pop that would have closed it will not come.
void cpu_guest_scope_unwind() {
  g_vantra_stack_top = 0;
  s_interrupt_depth = 0;
  s_tail.valid = 0;
  if (s_wlog_scope_depth >= 0) {
    wlog_scope_exit();
    s_wlog_scope_depth = -1;
  }
}

// ---------------------------------------------------------------------------
// Skip resolution.

int cpu_resolve_post_return_skip(uint16_t s) { return resolve_skip(s, true); }

int cpu_resolve_ancestor_skip(uint16_t ret_s) {
  // Resolved before the diagnostics, which only print and leave the result unchanged.
  int skip = resolve_skip(ret_s, false);
  if (!s_trap_read) read_trap_switches();
  if (s_trap_count > 0 && trap_stack_matches()) {
    bool in_window = !s_trap_window || (snes_frame_counter >= s_trap_lo && snes_frame_counter <= s_trap_hi);
    if (in_window) {
      std::fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", snes_frame_counter, ret_s,
                   g_vantra_stack_top, skip);
      vantra_dump_frame_array(stderr, ret_s);
    }
  }
  return skip;
}

// Sets S to what it would be after the abandoned routine had returned: an entry S of $01F0 with a
// 3-byte return frame becomes $01F3. The hit is booked per site, and the host return value is 0,
// so no extra frames are skipped.
long cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site, uint16_t entry_s, uint8_t hrv) {
  site &= 0xFFFFFF;
  if (hrv == 1) {
    if (!s_abandon_legacy_warned) {
      s_abandon_legacy_warned = true;
      std::fprintf(stderr,
                   "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
                   "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry baseline "
                   "only\n",
                   site, state ? state->s : 0, entry_s);
    }
    hrv = 0;
  }
  uint16_t balanced = static_cast<uint16_t>(entry_s + hrv);
  s_abandon_total++;
  AbandonSite* found = nullptr;
  for (int i = 0; i < s_abandon_count; i++) {
    if (s_abandon[i].site == site) {
      found = &s_abandon[i];
      break;
    }
  }
  if (!found) {
    if (s_abandon_count < kAbandonSites) {
      found = &s_abandon[s_abandon_count++];
      found->site = site;
      found->hits = 0;
      found->first_frame = snes_frame_counter;
      std::fprintf(stderr,
                   "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
                   "SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
                   site, snes_frame_counter, entry_s, hrv);
    } else {
      // The table is full, so the hit is counted without its site. The total therefore equals the
      // hits of all listed sites plus this counter.
      s_abandon_overflow++;
    }
  }
  if (found) {
    found->hits++;
    found->last_frame = snes_frame_counter;
    found->last_hrv = hrv;
  }
  if (state) state->s = balanced;
  return 0;
}

void CpuUnresolvedAbandonDumpJson(FILE* stream) {
  if (!stream) return;
  std::fprintf(stream,
               "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    "
               "\"overflowed_hits\": %llu,\n    \"sites\": [",
               static_cast<unsigned long long>(s_abandon_total), s_abandon_count,
               static_cast<unsigned long long>(s_abandon_overflow));
  for (int i = 0; i < s_abandon_count; i++) {
    const AbandonSite& a = s_abandon[i];
    std::fprintf(stream,
                 "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
                 "\"last_hrv\": %u}",
                 i ? "," : "", a.site, static_cast<unsigned long long>(a.hits), a.first_frame, a.last_frame,
                 a.last_hrv);
  }
  std::fprintf(stream, "\n    ]\n  },\n");
}

int vantra_snap_lookup() { return 0; }

// ---------------------------------------------------------------------------
// Watchdog and refresh.

void WatchdogFrameStart() {
  s_wd_frame_start = wd_now();
  s_wd_enabled = 1;
  s_wd_tripped = 0;
  s_wd_calls = 0;
  g_vantra_stack_top = 0;
  s_interrupt_depth = 0;
  s_tail.valid = 0;
  if (s_wlog_scope_depth >= 0) {
    wlog_scope_exit();
    s_wlog_scope_depth = -1;
  }
}

// Restarts the time budget too, so time spent while switched off is not held against the frame.
// The tripped flag and the call count stay as they are.
void WatchdogSetEnabled(int on) {
  s_wd_enabled = on ? 1 : 0;
  s_wd_frame_start = wd_now();
}

int WatchdogTripped() { return s_wd_tripped; }

// Null goes back to std::clock. The frame's start time is not taken again here, so call
// WatchdogFrameStart or WatchdogSetEnabled afterwards, or times from two clocks get subtracted.
// The function must count in CLOCKS_PER_SEC units.
void WatchdogSetCpuClock(WatchdogCpuClock fn) { s_wd_clock = fn; }

void WatchdogCheck() {
  RtlGuestScopeCheckpoint();
  // Inside an active guest scope neither the refresh charge nor the timeout jump below happens.
  if (RtlGuestScopeActive()) return;
  refresh_step();
  if (snes_frame_counter == 0 || !s_wd_enabled) return;
  // The count restarts with each frame, so a frame making fewer than 10000 counted checks is never
  // timed.
  if (++s_wd_calls % kWatchdogStride != 0) return;
  double seconds = static_cast<double>(wd_now() - s_wd_frame_start) / CLOCKS_PER_SEC;
  if (seconds <= kWatchdogSeconds) return;
  std::fprintf(stderr,
               "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack "
               "(most recent first):\n",
               snes_frame_counter, seconds, g_ram[0x0100], 0);
  int depth = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
  // Resets empty the book but keep the last function's name, which is then the only hint left to
  // print.
  if (depth == 0) {
    std::fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_last_vantra_func ? g_last_vantra_func : "(none)");
  } else {
    for (int i = 0; i < depth; i++) {
      const char* n = g_vantra_stack[depth - 1 - i];
      std::fprintf(stderr, "  [%d] %s\n", i, n ? n : "?");
    }
  }
  std::fprintf(stderr, "\n");
  VantraStackBalDumpStderr();
  std::fflush(stderr);
  // Switched off before the jump so that checks made during recovery cannot trip again; the next
  // WatchdogFrameStart turns it back on.
  s_wd_enabled = 0;
  s_wd_tripped = 1;
  std::longjmp(g_watchdog_jmp, 1);
}

void snes_refresh_charge() { refresh_step(); }

void snes_refresh_settle() {
  if (g_refresh_deferred) refresh_step();
}

// Moves the baseline to the current clock without adding the interval to the phase, so the clocks
// just spent are never charged for refresh.
void snes_refresh_exempt() {
  g_refresh_charged = g_cpu.master_clock;
  refresh_window();
}

void snes_refresh_state_get(uint64_t* phase_out, uint64_t* charged_out) {
  // Settling can advance g_cpu.master_clock, so a caller that saves the clock along with this
  // state should read it after this call.
  snes_refresh_settle();
  if (phase_out) *phase_out = s_refresh_phase;
  if (charged_out) *charged_out = g_refresh_charged;
}

// The guest clock is not touched, so it must be restored to match. A charged value of 0 makes the
// next step set a new baseline without charging.
void snes_refresh_state_set(uint64_t phase, uint64_t charged) {
  s_refresh_phase = phase;
  g_refresh_charged = charged;
  g_refresh_deferred = 0;
  refresh_window();
}
