// The floor's diagnostic rings: resume-PC changes and unwinds, control
// transfers inside interpreted code, and the last interpreted steps. They
// survive runs and explain afterwards how the guest program moved.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Recording.
void resume_ring_note(uint8_t site, uint8_t kind, uint32_t old_pc, uint32_t new_pc, uint16_t s);
void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
void interp_step_note(uint32_t pc24, uint8_t opcode, uint16_t s);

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

// Dumps (a null stream means standard error).
void interp_bridge_dump_resume_ring(int32_t n, FILE* stream);
void interp_bridge_dump_recent_edges(int32_t n, FILE* stream);
void interp_bridge_dump_recent_steps(int32_t n, FILE* stream);
void interp_bridge_dump_recent(int32_t n, FILE* stream);
// One run's own trace: its first instructions and its last 256 (ring).
void itrace_dump(uint32_t entry_pc, const uint32_t* head_pc, const uint8_t* head_op, int32_t head_count,
                 const uint32_t* trace_pc, const uint8_t* trace_op, int64_t total_steps);
