// Entries into the floor from generated code. At a gap (a computed jump or
// call without a compiled target, a return whose address was popped or
// rewritten, a bank without compiled code, a tail jump out of a compiled
// function) generated code calls one of these; the floor runs the guest code
// until it returns past the entry's exit S, and the outcome becomes the
// generated-function result. Inside code that a floor run bounced into, tail
// jumps and rewritten returns hand the target back to that run instead.
//
// These frames run below the frame runner's setjmp: no destructors, no locks.
#include <cstdlib>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge_internal.h"

namespace ibr {
namespace {

uint64_t s_tier_hits;

// The WRAM write-log target of the balanced entry, read once.
bool s_wlog_target_read;
uint32_t s_wlog_target = 0xBB8CB5;

enum Outcome : int32_t { kOutcomeBail = 0, kOutcomeCompleted = 1, kOutcomeYielded = 3 };

inline uint8_t entry_mode(const CpuState* cpu) {
  return static_cast<uint8_t>((cpu->flag_e & 1) << 2 | (cpu->flag_m & 1) << 1 | (cpu->flag_x & 1));
}

inline int32_t outcome_of(int32_t r) {
  if (s_lle_unwind_active || s_lle_wai_yield) return kOutcomeYielded;
  return r ? kOutcomeCompleted : kOutcomeBail;
}

inline int32_t floor_run(CpuState* cpu, uint32_t start, uint16_t exit_s, uint32_t* first_pc_out,
                         uint32_t* return_pc_out, int32_t interrupt_mode) {
  return interp_bridge_run_ex2(cpu, start, exit_s, first_pc_out, return_pc_out, 0, 0, 0, 0, nullptr, 0,
                               interrupt_mode);
}

// The common course of an entry that runs the floor: count, announce the gap,
// run, record the outcome.
int32_t gap_run(CpuState* cpu, uint32_t site, uint32_t target, uint8_t kind, uint16_t exit_s,
                uint32_t* return_pc_out, int32_t interrupt_mode) {
  s_tier_hits++;
  uint8_t mode = entry_mode(cpu);
  if (g_tier2_capture_active) tier2_discover(site, target, mode, kind, -1);
  int32_t r = floor_run(cpu, target, exit_s, nullptr, return_pc_out, interrupt_mode);
  if (g_tier2_capture_active) tier2_record(site, target, mode, kind, outcome_of(r));
  return r;
}

// The result mapping shared by the entries before their own frame check.
// Returns true with *out set when the mapping decided.
inline bool map_common(int32_t r, long* out) {
  if (s_lle_unwind_active) {
    *out = kGenYieldUnwind;
    return true;
  }
  if (r >= 2) {
    *out = r - 2;
    return true;
  }
  return false;
}

}  // namespace
}  // namespace ibr

using namespace ibr;

uint64_t interp_tier_hit_count() { return s_tier_hits; }
void interp_tier_hit_reset() { s_tier_hits = 0; }

long interp_tier_dispatch(CpuState* cpu, uint32_t target) {
  target &= 0xFFFFFF;
  int32_t r = gap_run(cpu, target, target, kTierSiteIndirectDispatch, cpu->s, nullptr, 0);
  long out;
  if (map_common(r, &out)) return out;
  return 0;
}

long interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t target) {
  target &= 0xFFFFFF;
  cpu_interrupt_context_enter();
  int32_t r = gap_run(cpu, target, target, kTierSiteIndirectDispatch, cpu->s, nullptr, 1);
  cpu_interrupt_context_leave();
  if (r >= 2) return r - 2;
  if (s_lle_unwind_active) return kGenYieldUnwind;
  return 0;
}

long interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site, uint16_t restore_s) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  int32_t r = gap_run(cpu, site, target, kTierSiteIndirectDispatch, cpu->s, nullptr, 0);
  long out;
  if (map_common(r, &out)) return out;
  if (r == 0) cpu->s = restore_s;
  return 0;
}

long interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t target, uint32_t site) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  if (s_interp_bounce_owner_depth > 0) {
    int32_t base = s_interp_bounce_vantra_base;
    bool run_here = false;
    bool decided = false;
    if (base < 0) {
      decided = true;
    } else {
      int top = g_vantra_stack_top < kVantraStackMax ? g_vantra_stack_top : kVantraStackMax;
      if (base < kVantraStackMax) {
        for (int i = base + 1; i < top; i++) {
          if (g_cpu_entry_s[i] != g_cpu_entry_s[base]) {
            run_here = true;
            decided = true;
            break;
          }
        }
      }
      if (!decided) {
        if (base == 0 || !s_interp_owner_exit_valid || s_interp_owner_is_scheduler)
          decided = true;
        else
          run_here = static_cast<int16_t>(static_cast<uint16_t>(cpu->s - s_interp_owner_exit_s)) > 0;
      }
    }
    if (!run_here) return interp_bridge_lle_yield_unwind(cpu, target);
  }
  uint16_t s0 = cpu->s;
  int32_t r = gap_run(cpu, site, target, kTierSiteIndirectDispatch, s0, nullptr, 0);
  long out;
  if (map_common(r, &out)) return out;
  if (r == 1) {
    int k = cpu_resolve_post_return_skip(cpu->s);
    return k > 0 ? k : 1;
  }
  cpu->s = s0;
  return 0;
}

long interp_tier_dispatch_balanced(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t frame_size,
                                   uint8_t site_kind) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  if (!s_wlog_target_read) {
    s_wlog_target_read = true;
    const char* v = std::getenv("ZOVOROROVU_WLOG_INTERP_TARGET");
    if (v && *v) s_wlog_target = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
  }
  s_tier_hits++;
  uint8_t mode = entry_mode(cpu);
  if (site_kind == 0 && g_tier2_capture_active) tier2_discover(site, target, mode, site_kind, -1);
  bool scoped = target == s_wlog_target;
  if (scoped) wlog_scope_enter("interp:scoped_target");
  uint32_t first_pc = target;
  int32_t r = floor_run(cpu, target, exit_s, site_kind != 0 ? &first_pc : nullptr, nullptr, 0);
  if (scoped) wlog_scope_exit();
  if (g_tier2_capture_active) {
    if (site_kind == 0)
      tier2_record(site, target, mode, site_kind, outcome_of(r));
    else
      tier2_record(target, first_pc, mode, site_kind, outcome_of(r));
  }
  long out;
  if (map_common(r, &out)) return out;
  if (r == 1) {
    // The frame check takes the byte as it is, the old boolean 1 included:
    // only the abandon baseline reads 1 as "size unknown".
    if (cpu->s != static_cast<uint16_t>(exit_s + frame_size)) {
      int k = cpu_resolve_post_return_skip(cpu->s);
      return k > 0 ? k : 0;
    }
    return 0;
  }
  return cpu_unresolved_abandon_balanced(cpu, site_kind == 0 ? site : target, exit_s, frame_size);
}

long interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t frame_size,
                                  uint8_t site_kind) {
  if (s_interp_bounce_owner_depth > 0) return interp_bridge_lle_yield_unwind(cpu, target);
  if (frame_size == 0 && cpu_interrupt_context_active()) return interp_tier_dispatch_interrupt(cpu, target);
  return interp_tier_dispatch_balanced(cpu, target, site, exit_s, frame_size, site_kind);
}

long interp_tier_dispatch_tail(CpuState* cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t frame_size) {
  return interp_tier_dispatch_tail_ex(cpu, target, site, exit_s, frame_size, 0);
}

long interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t frame_size) {
  site &= 0xFFFFFF;
  int32_t r = gap_run(cpu, site, site, kTierSiteBankMiss, exit_s, nullptr, 0);
  long out;
  if (map_common(r, &out)) return out;
  if (r == 1) return 0;
  return cpu_unresolved_abandon_balanced(cpu, site, exit_s, frame_size);
}

long interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t frame_size,
                                uint32_t* return_pc_out) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  uint16_t s0 = cpu->s;
  uint16_t back = static_cast<uint16_t>(s0 + frame_size);
  int32_t r = gap_run(cpu, site, target, kTierSiteIndirectDispatch, s0, return_pc_out, 0);
  long out;
  if (map_common(r, &out)) return out;
  if (r == 1) {
    if (cpu->s != back) {
      int k = cpu_resolve_post_return_skip(cpu->s);
      return k > 0 ? k : 1;
    }
    return 0;
  }
  cpu->s = back;
  return 0;
}

long interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site) {
  return interp_tier_run_call_frame(cpu, target, site, 2, nullptr);
}
