// The floor's diagnostic rings: storage, the resume-ring note, readers, the
// dumps the post-mortem hook prints, and one run's own trace dump.
#include "execution/interp_bridge_rings.h"

#include "execution/cpu_state.h"
#include "execution/interp_bridge_internal.h"

// Counts every resume note ever made, not the records held. The newest record sits at (total - 1)
// masked by capacity - 1, which picks the right slot only while the capacity is a power of two;
// the edge and step rings are masked the same way.
uint64_t g_resume_ring_n;
uint64_t g_interp_edges_n;
InterpEdgeRecord g_interp_edges[kInterpEdgeRing];
InterpStepRecord g_interp_steps[kInterpStepRing];
// The step ring keeps a write pointer and a lap count instead of a running total;
// interp_bridge_step_total puts the two together.
InterpStepRecord* g_interp_step_next = g_interp_steps;
uint64_t g_interp_step_laps;
// A hint only ever leads to a comparison with a record of the last eight:
// one that points elsewhere (record 0 at the start) costs a search, no more.
uint32_t g_interp_edge_hint[kInterpEdgeHints];

namespace {

InterpResumeRecord s_resume[kInterpResumeRing];

// Index of the oldest of the last `n` records of a ring holding `total`
// (n <= 0: all it holds), and how many that is.
struct Window {
  uint64_t first;
  int32_t count;
};
// With capacity 4096, total 5000 and n = 10, this gives first 4990 and count 10; with total 3 it
// gives first 0 and count 3. The n <= 0 test comes before the cast, so a negative n never turns
// into a huge unsigned one.
Window last_records(int32_t n, uint64_t total, uint32_t capacity) {
  uint64_t held = total < capacity ? total : capacity;
  uint64_t want = n <= 0 || static_cast<uint64_t>(n) > held ? held : static_cast<uint64_t>(n);
  return {total - want, static_cast<int32_t>(want)};
}

template <class Record>
bool ring_get(const Record* ring, uint32_t capacity, uint64_t total, uint64_t index, Record* out) {
  // Indexes are absolute, counted from the first record ever made. With capacity 4096 and total
  // 5000, 904 to 4999 can be read; older ones have been overwritten. Testing index >= total first
  // keeps the subtraction from wrapping.
  if (!out || index >= total || total - index > capacity) return false;
  *out = ring[index & (capacity - 1)];
  return true;
}

}  // namespace

// Folds a repeated transfer into its earlier record, so that a tight loop does not flood the ring.
// from_to holds the source in its low 32 bits and the target in its high 32.
void interp_edge_note_search(uint64_t from_to, uint8_t kind, uint8_t opcode, uint16_t s) {
  uint64_t n = g_interp_edges_n;
  // The slot depends on the low bits of the source alone, so transfers from one address to
  // different targets share a hint and the latest one wins.
  uint32_t& hint = g_interp_edge_hint[from_to & (kInterpEdgeHints - 1)];
  // Early on there are fewer records than the fold window; the cap keeps n - k from going below
  // zero.
  uint64_t look = n < kInterpEdgeFold ? n : kInterpEdgeFold;
  for (uint64_t k = 1; k <= look; k++) {
    InterpEdgeRecord& e = g_interp_edges[(n - k) & (kInterpEdgeRing - 1)];
    // Opcode and stack pointer are not compared: a folded record keeps those of its first
    // occurrence, as it keeps first_frame.
    if ((e.from | static_cast<uint64_t>(e.to) << 32) == from_to && e.kind == kind) {
      e.count++;
      e.last_frame = static_cast<uint32_t>(snes_frame_counter);
      hint = static_cast<uint32_t>(n - k);
      return;
    }
  }
  InterpEdgeRecord& e = g_interp_edges[n & (kInterpEdgeRing - 1)];
  uint32_t frame = static_cast<uint32_t>(snes_frame_counter);
  e.from = static_cast<uint32_t>(from_to);
  e.to = static_cast<uint32_t>(from_to >> 32);
  e.first_frame = frame;
  e.last_frame = frame;
  e.count = 1;
  e.s = s;
  e.kind = kind;
  e.opcode = opcode;
  hint = static_cast<uint32_t>(n);
  // Only a new record moves the total; a folded repeat leaves it alone, so the total counts
  // records, not transfers.
  g_interp_edges_n = n + 1;
}

void resume_ring_note(uint8_t site, uint8_t kind, uint32_t old_pc, uint32_t new_pc, uint16_t s) {
  InterpResumeRecord& r = s_resume[g_resume_ring_n & (kInterpResumeRing - 1)];
  r.old_pc = old_pc & 0xFFFFFF;
  r.new_pc = new_pc & 0xFFFFFF;
  r.frame = snes_frame_counter;
  r.s = s;
  r.site = site;
  r.kind = kind;
  // Both depths are cut to their low 8 bits.
  r.depth = static_cast<uint8_t>(ibr::s_interp_bridge_depth);
  r.sched_depth = static_cast<uint8_t>(ibr::s_lle_sched_depth);
  g_resume_ring_n++;
}

uint64_t interp_bridge_resume_total() { return g_resume_ring_n; }
uint32_t interp_bridge_resume_capacity() { return kInterpResumeRing; }
bool interp_bridge_resume_get(uint64_t index, InterpResumeRecord* out) {
  return ring_get(s_resume, kInterpResumeRing, g_resume_ring_n, index, out);
}
uint64_t interp_bridge_edge_total() { return g_interp_edges_n; }
uint32_t interp_bridge_edge_capacity() { return kInterpEdgeRing; }
bool interp_bridge_edge_get(uint64_t index, InterpEdgeRecord* out) {
  return ring_get(g_interp_edges, kInterpEdgeRing, g_interp_edges_n, index, out);
}
uint64_t interp_bridge_step_total() {
  // This holds only if the writer adds a lap each time it takes the pointer back to the start of
  // the ring.
  return g_interp_step_laps * kInterpStepRing + static_cast<uint64_t>(g_interp_step_next - g_interp_steps);
}
bool interp_bridge_step_get(uint64_t index, InterpStepRecord* out) {
  return ring_get(g_interp_steps, kInterpStepRing, interp_bridge_step_total(), index, out);
}

const char* interp_bridge_resume_site_name(int32_t site) {
  // Indexed by ResumeSite value: the order must follow that enum, and a new site needs both a name
  // here and a higher bound below.
  static const char* const kNames[16] = {"irq_pending",     "deadline",  "d9_irq",       "d9_deadline",
                                         "quiescent",       "stable_poll", "joypad_wait", "nested_handoff",
                                         "yield_flag",      "wai",       "deadline_unwind", "yield_unwind",
                                         "yield_primitive", "step_cap",  "external",     "rollback"};
  return site >= 0 && site < 16 ? kNames[site] : "?";
}

const char* interp_bridge_resume_kind_name(int32_t kind) {
  static const char* const kNames[4] = {"set", "unwind_arm", "unwind_consume", "restore"};
  return kind >= 0 && kind < 4 ? kNames[kind] : "?";
}

const char* interp_bridge_edge_kind_name(uint32_t kind) {
  // EdgeKind starts at 1, so entry 0 is a placeholder.
  static const char* const kNames[9] = {"?",      "branch",   "jump",     "call", "return",
                                        "vector", "external", "aot_call", "entry"};
  return kind < 9 ? kNames[kind] : "?";
}

void interp_bridge_dump_resume_ring(int32_t n, FILE* f) {
  if (!f) f = stderr;
  Window w = last_records(n, g_resume_ring_n, kInterpResumeRing);
  std::fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", w.count,
               static_cast<unsigned long long>(g_resume_ring_n));
  for (int32_t i = 0; i < w.count; i++) {
    const InterpResumeRecord& r = s_resume[(w.first + i) & (kInterpResumeRing - 1)];
    std::fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", r.frame,
                 interp_bridge_resume_site_name(r.site), interp_bridge_resume_kind_name(r.kind), r.old_pc, r.new_pc,
                 r.s, r.depth, r.sched_depth);
  }
}

void interp_bridge_dump_recent_edges(int32_t n, FILE* f) {
  if (!f) f = stderr;
  Window w = last_records(n, g_interp_edges_n, kInterpEdgeRing);
  std::fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", w.count,
               static_cast<unsigned long long>(g_interp_edges_n));
  for (int32_t i = 0; i < w.count; i++) {
    const InterpEdgeRecord& e = g_interp_edges[(w.first + i) & (kInterpEdgeRing - 1)];
    std::fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", static_cast<int>(e.first_frame),
                 static_cast<int>(e.last_frame), interp_bridge_edge_kind_name(e.kind), e.from, e.to, e.opcode, e.s,
                 e.count);
  }
}

void interp_bridge_dump_recent_steps(int32_t n, FILE* f) {
  if (!f) f = stderr;
  uint64_t total = interp_bridge_step_total();
  Window w = last_records(n, total, kInterpStepRing);
  std::fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", w.count,
               static_cast<unsigned long long>(total));
  for (int32_t i = 0; i < w.count; i++) {
    const InterpStepRecord& r = g_interp_steps[(w.first + i) & (kInterpStepRing - 1)];
    std::fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", r.frame, r.pc, r.opcode, r.s);
  }
}

void interp_bridge_dump_recent(int32_t n, FILE* f) {
  interp_bridge_dump_recent_steps(n, f);
  // An n of 1 to 3 is passed on undivided: n / 4 would be 0, which last_records takes as the whole
  // ring.
  interp_bridge_dump_recent_edges(n < 4 ? n : n / 4, f);
  interp_bridge_dump_resume_ring(64, f);
}

void itrace_dump(uint32_t entry_pc, const uint32_t* head_pc, const uint8_t* head_op, int32_t head_count,
                 const uint32_t* trace_pc, const uint8_t* trace_op, int64_t total_steps) {
  std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, static_cast<long>(total_steps));
  std::fprintf(stderr, "[interp_trace] entry path:\n");
  // Eight is the size of the head arrays in FloorRun; a larger count must not read past them.
  int32_t heads = head_pc && head_op ? (head_count < 8 ? head_count : 8) : 0;
  for (int32_t i = 0; i < heads; i++) std::fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, head_pc[i], head_op[i]);
  // 48 stays well below the 256 trace entries, so the steps printed have not been overwritten yet.
  int64_t last = total_steps < 48 ? (total_steps > 0 ? total_steps : 0) : 48;
  if (!trace_pc || !trace_op) last = 0;
  std::fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", static_cast<long>(last));
  for (int64_t k = last; k >= 1; k--) {
    // Prints oldest first, with step i expected in slot i & 255. For total_steps = 300 the slots
    // run from 252 to 255, then from 0 to 43.
    int64_t i = (total_steps - k) & 255;
    std::fprintf(stderr, "    $%06X op=$%02X\n", trace_pc[i], trace_op[i]);
  }
}
