// The floor's diagnostic rings: resume-PC changes and unwinds, control
// transfers inside interpreted code, and the last interpreted steps. They
// survive runs and explain afterwards how the guest program moved. Always on:
// the step record and the edge fold are inline, a few stores per step.
// Emulation thread only; the dumps read without locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "execution/engine_links.h"

struct InterpResumeRecord {
  uint32_t old_pc;
  uint32_t new_pc;
  int32_t frame;
  uint16_t s;
  uint8_t site;
  uint8_t kind;
  uint8_t depth;
  uint8_t sched_depth;
};
static_assert(sizeof(InterpResumeRecord) == 20 && offsetof(InterpResumeRecord, site) == 14);

struct InterpEdgeRecord {
  uint32_t from;
  uint32_t to;
  uint32_t first_frame;
  uint32_t last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind;
  uint8_t opcode;
};
static_assert(sizeof(InterpEdgeRecord) == 24 && offsetof(InterpEdgeRecord, to) == 4 && offsetof(InterpEdgeRecord, kind) == 22);

struct InterpStepRecord {
  uint32_t pc;
  int32_t frame;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
};
static_assert(sizeof(InterpStepRecord) == 12 && offsetof(InterpStepRecord, opcode) == 10);

constexpr uint32_t kInterpResumeRing = 1024;
constexpr uint32_t kInterpEdgeRing = 16384;
constexpr uint32_t kInterpStepRing = 8192;
// Edges compared with the new one before it is appended (newest first).
constexpr uint32_t kInterpEdgeFold = 8;

extern uint64_t g_resume_ring_n;
extern uint64_t g_interp_edges_n;
extern InterpEdgeRecord g_interp_edges[kInterpEdgeRing];
extern InterpStepRecord g_interp_steps[kInterpStepRing];
// Where the next step record goes, and how many times the ring filled.
extern InterpStepRecord* g_interp_step_next;
extern uint64_t g_interp_step_laps;
// By the low byte of the transferring PC: the edge record (its number's low
// 32 bits) that PC last made or folded into. Records within eight of each
// other always differ, so a hit among the last eight is the one match the
// newest-first search would find.
constexpr uint32_t kInterpEdgeHints = 256;
extern uint32_t g_interp_edge_hint[kInterpEdgeHints];

// Recording.
void resume_ring_note(uint8_t site, uint8_t kind, uint32_t old_pc, uint32_t new_pc, uint16_t s);

// One interpreted instruction, before it executes (pc24 already 24-bit).
// Two stores: PC and frame, then S, opcode and the zero byte.
inline void interp_step_note(uint32_t pc24, uint8_t opcode, uint16_t s) {
  InterpStepRecord* r = g_interp_step_next;
  uint64_t pc_frame = pc24 | static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) << 32;
  uint32_t rest = s | static_cast<uint32_t>(opcode) << 16;
  std::memcpy(r, &pc_frame, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(r) + 8, &rest, 4);
  if (++r == g_interp_steps + kInterpStepRing) {
    r = g_interp_steps;
    g_interp_step_laps++;
  }
  g_interp_step_next = r;
}

// The newest-first search of the last eight records, then the append (out
// of line: only when the hint misses).
void interp_edge_note_search(uint64_t from_to, uint8_t kind, uint8_t opcode, uint16_t s);

// One control transfer between 24-bit PCs: a repeat of one of the last eight
// edges (same from, to and kind) only counts; anything else is appended.
inline void interp_edge_note(uint32_t from24, uint32_t to24, uint8_t kind, uint8_t opcode, uint16_t s) {
  uint64_t from_to = from24 | static_cast<uint64_t>(to24) << 32;
  uint32_t hint = g_interp_edge_hint[from24 & (kInterpEdgeHints - 1)];
  if (static_cast<uint32_t>(g_interp_edges_n) - 1 - hint < kInterpEdgeFold) {
    InterpEdgeRecord* e = &g_interp_edges[hint & (kInterpEdgeRing - 1)];
    uint64_t have;
    std::memcpy(&have, e, 8);
    if (have == from_to && e->kind == kind) {
      e->count++;
      e->last_frame = static_cast<uint32_t>(snes_frame_counter);
      return;
    }
  }
  interp_edge_note_search(from_to, kind, opcode, s);
}

// Reading.
uint64_t interp_bridge_resume_total();
uint32_t interp_bridge_resume_capacity();
bool interp_bridge_resume_get(uint64_t index, InterpResumeRecord* out);
const char* interp_bridge_resume_site_name(int32_t site);
const char* interp_bridge_resume_kind_name(int32_t kind);
uint64_t interp_bridge_edge_total();
uint32_t interp_bridge_edge_capacity();
bool interp_bridge_edge_get(uint64_t index, InterpEdgeRecord* out);
const char* interp_bridge_edge_kind_name(uint32_t kind);
uint64_t interp_bridge_step_total();
bool interp_bridge_step_get(uint64_t index, InterpStepRecord* out);

// Dumps (a null stream means standard error).
void interp_bridge_dump_resume_ring(int32_t n, FILE* stream);
void interp_bridge_dump_recent_edges(int32_t n, FILE* stream);
void interp_bridge_dump_recent_steps(int32_t n, FILE* stream);
void interp_bridge_dump_recent(int32_t n, FILE* stream);
// One run's own trace: its first instructions and its last 256 (ring).
void itrace_dump(uint32_t entry_pc, const uint32_t* head_pc, const uint8_t* head_op, int32_t head_count,
                 const uint32_t* trace_pc, const uint8_t* trace_op, int64_t total_steps);
