// Stand-in for the floor's diagnostic rings until they land: nothing is
// recorded, every ring reads as empty and the dumps print their headers only.
#include <cstdio>

#include "execution/interp_bridge_rings.h"

// The note entries drop their arguments and touch no counter, so the totals below stay 0 however
// often they are called.
void resume_ring_note(uint8_t, uint8_t, uint32_t, uint32_t, uint16_t) {}
void interp_edge_note(uint32_t, uint32_t, uint8_t, uint8_t, uint16_t) {}
void interp_step_note(uint32_t, uint8_t, uint16_t) {}

// A total of 0 ends a loop over the records before its first read. The get returns false without
// writing its out record, so a caller must test the result before using that record.
uint64_t interp_bridge_resume_total() { return 0; }
// Equals kInterpResumeRing in the header, as 16384 below equals kInterpEdgeRing; change each pair
// together.
uint32_t interp_bridge_resume_capacity() { return 1024; }
bool interp_bridge_resume_get(uint64_t, InterpResumeRecord*) { return false; }

// The position in the table is the site code, so the order is fixed: 0 gives irq_pending, 15
// rollback, and -1 or 16 gives a question mark.
const char* interp_bridge_resume_site_name(int32_t site) {
  static const char* const kNames[16] = {"irq_pending", "deadline",     "d9_irq",        "d9_deadline",
                                         "quiescent",   "stable_poll",  "joypad_wait",   "nested_handoff",
                                         "yield_flag",  "wai",          "deadline_unwind", "yield_unwind",
                                         "yield_primitive", "step_cap", "external",      "rollback"};
  return site >= 0 && site < 16 ? kNames[site] : "?";
}

const char* interp_bridge_resume_kind_name(int32_t kind) {
  static const char* const kNames[4] = {"set", "unwind_arm", "unwind_consume", "restore"};
  return kind >= 0 && kind < 4 ? kNames[kind] : "?";
}

uint64_t interp_bridge_edge_total() { return 0; }
uint32_t interp_bridge_edge_capacity() { return 16384; }
bool interp_bridge_edge_get(uint64_t, InterpEdgeRecord*) { return false; }

const char* interp_bridge_edge_kind_name(uint32_t kind) {
  // Slot 0 holds the question mark itself, so kind 0 reads the same as a kind of 9 or more.
  static const char* const kNames[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call",
                                        "entry"};
  return kind < 9 ? kNames[kind] : "?";
}

void interp_bridge_dump_resume_ring(int32_t, FILE* f) {
  std::fprintf(f ? f : stderr, "[interp_resume] last 0 resume-PC writes (of 0 total):\n");
}
void interp_bridge_dump_recent_edges(int32_t, FILE* f) {
  std::fprintf(f ? f : stderr, "[interp_edges] last 0 control transfers (of 0 recorded):\n");
}
void interp_bridge_dump_recent_steps(int32_t, FILE* f) {
  std::fprintf(f ? f : stderr, "[interp_recent] last 0 interp steps (of 0 total):\n");
}
void interp_bridge_dump_recent(int32_t n, FILE* f) {
  interp_bridge_dump_recent_steps(n, f);
  // Splits one request over the rings: n = 100 asks for 100 steps, 25 edges and a fixed 64 resume
  // writes. Below 4 the count passes unchanged, since n / 4 would round to 0.
  interp_bridge_dump_recent_edges(n < 4 ? n : n / 4, f);
  interp_bridge_dump_resume_ring(64, f);
}

void itrace_dump(uint32_t entry_pc, const uint32_t*, const uint8_t*, int32_t, const uint32_t*, const uint8_t*,
                 int64_t total_steps) {
  std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc,
               static_cast<long>(total_steps));
}
