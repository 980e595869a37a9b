// The floor's idle machinery: the two fast-forwards for this game's known
// wait loops, the idle detector that replays idle-poll loops up to the
// deadline or stops a run whose state has become stationary, and the poll
// gate that hands a scheduled run back cooperatively when a loop only polls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state_machine.h"
#include "execution/interp_bridge_internal.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"

namespace ibr {
namespace {

constexpr uint64_t kFrameClocks = 357368;
constexpr uint64_t kVblankStart = 306900;  // line 225
constexpr uint64_t kLineClocks = 1364;
constexpr uint64_t kFfApuChunk = 188220;
constexpr int kFfApuChunks = 64;
constexpr int64_t kHistoryWindow = 256;
constexpr int64_t kMaxReplayLoop = 32;
constexpr int64_t kStablePollWindow = 256;

// Switches (read once; tests may override).
int s_no_d9 = -1;
int s_no_vblank = -1;
int s_no_pollgate = -1;
int s_vff_log = -1;
int s_override_d9 = -1;
int s_override_vblank = -1;
int s_override_pollgate = -1;

bool env_off(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

bool d9_on() {
  if (s_override_d9 >= 0) return s_override_d9 != 0;
  if (s_no_d9 < 0) s_no_d9 = env_off("ZOVOROROVU_NO_D9FF");
  return !s_no_d9;
}
bool vblank_on() {
  if (s_override_vblank >= 0) return s_override_vblank != 0;
  if (s_no_vblank < 0) s_no_vblank = env_off("ZOVOROROVU_NO_VBLANK_FF");
  return !s_no_vblank;
}
bool pollgate_on() {
  if (s_override_pollgate >= 0) return s_override_pollgate != 0;
  if (s_no_pollgate < 0) s_no_pollgate = env_off("ZOVOROROVU_NO_POLLGATE");
  return !s_no_pollgate;
}
bool vff_log() {
  if (s_vff_log < 0) s_vff_log = env_off("ZOVOROROVU_VFF_LOG");
  return s_vff_log != 0;
}

// The wait loop's code (LDA $D9; BEQ -4) at $C0:84B2, checked once.
int s_d9_code = -1;
constexpr uint32_t kD9Lda = 0xC084B2;
constexpr uint32_t kD9Beq = 0xC084B4;
// The BEQ at $84B4 is two bytes: falling through continues at $84B6.
constexpr uint32_t kD9Exit = 0xC084B6;

// This game's vertical-blank waits: LDA $4212 or LDA $xx4212, then BPL/BMI
// back to it.
constexpr uint32_t kVblankWaitPcs[] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                       0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                       0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};

bool is_vblank_wait_pc(uint32_t pc) {
  for (uint32_t p : kVblankWaitPcs)
    if (p == pc) return true;
  return false;
}

inline bool deadline_reached(const CpuState* cpu) {
  return s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline;
}

inline bool same_machine_state(const IdleSnapshot& a, const IdleSnapshot& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.write_epoch == b.write_epoch;
}

// Whether a matched idle-poll loop of `len` steps starting at `start` may be
// replayed instead of executed.
bool replay_allowed(const FloorRun* r, int64_t start, int64_t len) {
  if (!s_lle_master_deadline || len < 1 || len > kMaxReplayLoop || !g_snes) return false;
  bool irq_enabled = g_snes->h_irq_enabled || g_snes->v_irq_enabled;
  if (!r->in.flag_i && irq_enabled) return false;
  Cart* c = g_snes->cart;
  if (c && (c->superfx || c->cx4 || c->sa1)) return false;
  if (Dma* dma = g_snes->dma) {
    for (const DmaChannel& ch : dma->channel)
      if (ch.hdma_active && !ch.terminated && ch.b_addr >= 0x7D && ch.b_addr <= 0x83) return false;
  }
  bool has_poll = false;
  bool any_i_clear = false;
  for (int64_t k = 0; k < len; k++) {
    const IdleSnapshot& h = r->hist(start + k);
    if (is_idle_poll_pc(h.pc24())) has_poll = true;
    if (!h.flag_i()) any_i_clear = true;
  }
  if (!has_poll) return false;
  if (any_i_clear && irq_enabled) return false;
  return true;
}

// Repeats the loop's recorded steps from their cost slots until the deadline
// or the step cap, then takes the registers of the position reached.
int32_t replay(FloorRun* r, int64_t start, int64_t len) {
  CpuState* cpu = r->cpu;
  floor_settle();
  int64_t pos = 0;
  bool at_deadline = false;
  for (;;) {
    if (deadline_reached(cpu)) {
      at_deadline = true;
      break;
    }
    if (r->step + 1 >= r->cap) break;
    const CostSlot& c = r->cost[(start + pos) & 63];
    g_interp_bridge_steps++;
    cpu->cycles += c.cycles;
    cpu->master_clock += c.master;
    snes_refresh_charge();
    cpu->open_bus = c.open_bus;
    apu_charge(cpu, c.master, true);
    r->step++;
    r->total_steps++;
    pos = pos + 1 == len ? 0 : pos + 1;
  }
  const IdleSnapshot& h = r->hist(start + pos);
  uint8_t* block = reinterpret_cast<uint8_t*>(&r->in.a);
  std::memcpy(block, &h.w0, 8);
  std::memcpy(block + 8, &h.w1, 8);
  std::memcpy(block + 16, &h.w2, 7);
  sync_machine(cpu);
  if (at_deadline) return stop_at(r, kSiteDeadline, h.pc24());
  return end_step_cap(r, false);
}

// Hands control back: a scheduled run moves its resume PC, a nested plain
// run arms an unwind for the scheduled run below it.
int32_t cooperative_yield(FloorRun* r, uint8_t site, uint32_t pc24) {
  if (r->kind == kRunPlain)
    arm_unwind(site, pc24, s_interp_bridge_depth - 1, 0, r->in.s);
  else
    set_resume_pc(site, pc24, r->in.s);
  return end_orderly(r);
}

}  // namespace

void idle_reset(FloorRun* r) {
  std::memset(r->key_mask, 0, sizeof(r->key_mask));
  r->last_detect_write = g_interp_bridge_write_epoch;
  std::memset(r->slot_key, 0xFF, sizeof(r->slot_key));
  r->live_mask = 0;
  r->max_recorded_write = 0;
  for (StablePollSlot& p : r->polls) p.used = 0;
  r->poll_rr = 0;
}

int32_t idle_wait_loop_ff(FloorRun* r) {
  Interp816& in = r->in;
  uint32_t pc = run_pc(r);
  if ((pc != kD9Lda && pc != kD9Beq) || in.flag_i || !in.flag_m || in.flag_e || !d9_on()) return kIdleGoOn;
  if (!g_snes || !g_snes->v_irq_enabled || g_snes->v_timer != 216) return kIdleGoOn;
  CpuState* cpu = r->cpu;
  if (s_d9_code < 0) {
    s_d9_code = peek_code(cpu, kD9Lda) == 0xA5 && peek_code(cpu, kD9Lda + 1) == 0xD9 &&
                peek_code(cpu, kD9Lda + 2) == 0xF0 && peek_code(cpu, kD9Lda + 3) == 0xFC;
  }
  if (!s_d9_code) return kIdleGoOn;
  floor_settle();
  uint32_t at = pc;
  for (;;) {
    if (g_snes->irq_flag) return stop_at(r, kSiteD9Irq, at);
    if (deadline_reached(cpu)) return stop_at(r, kSiteD9Deadline, at);
    if (at == kD9Lda) {
      cpu->cycles += 3;
      cpu->master_clock += 18;
      snes_refresh_charge();
      uint8_t v = cpu->ram[0xD9];
      in.a = static_cast<uint16_t>((in.a & 0xFF00) | v);
      in.flag_z = v == 0;
      in.flag_n = v >> 7;
      cpu->open_bus = v;
      sync_machine(cpu);
      apu_charge(cpu, 18, false);
      at = kD9Beq;
      set_run_pc(r, at);
      if (g_snes->irq_flag) return stop_at(r, kSiteD9Irq, at);
      if (deadline_reached(cpu)) return stop_at(r, kSiteD9Deadline, at);
    }
    if (in.flag_z) {
      cpu->cycles += 3;
      cpu->master_clock += 18;
      at = kD9Lda;
    } else {
      cpu->cycles += 2;
      cpu->master_clock += 12;
      at = kD9Exit;
    }
    // DRAM refresh as the interpreted loop pays it, pass by pass: the beam
    // (and so the IRQ) then comes when it would without the fast-forward.
    snes_refresh_charge();
    set_run_pc(r, at);
    sync_machine(cpu);
    apu_charge(cpu, at == kD9Exit ? 12 : 18, false);
    if (at == kD9Exit) break;
  }
  r->step++;
  r->total_steps++;
  if (r->step >= r->cap) return end_step_cap(r, true);
  return kIdleRestart;
}

int32_t idle_vblank_ff(FloorRun* r) {
  Interp816& in = r->in;
  uint32_t pc = run_pc(r);
  if (in.flag_i || !is_vblank_wait_pc(pc) || !vblank_on()) return kIdleGoOn;
  if (s_lle_master_deadline || snes_frame_counter <= 10 || !g_snes || g_snes->h_irq_enabled) return kIdleGoOn;
  CpuState* cpu = r->cpu;
  uint8_t b0 = peek_code(cpu, pc);
  uint64_t period;
  uint32_t branch_pc;
  if (b0 == 0xAD && peek_code(cpu, pc + 1) == 0x12 && peek_code(cpu, pc + 2) == 0x42) {
    period = 42;
    branch_pc = pc + 3;
  } else if (b0 == 0xAF && peek_code(cpu, pc + 1) == 0x12 && peek_code(cpu, pc + 2) == 0x42) {
    period = 48;
    branch_pc = pc + 4;
  } else {
    return kIdleGoOn;
  }
  uint8_t branch = peek_code(cpu, branch_pc);
  floor_settle();
  uint64_t m = cpu->master_clock;
  uint64_t f = m % kFrameClocks;
  uint32_t v = g_snes->v_pos;
  if (vff_log())
    std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                 snes_frame_counter, pc, static_cast<unsigned long long>(m), static_cast<unsigned long long>(f), v,
                 g_snes->h_pos, static_cast<unsigned long long>(g_snes->master_clock),
                 static_cast<unsigned long long>(s_apu_pending_master));
  uint64_t target = m;
  uint32_t vtime = g_snes->v_timer;
  if (branch == 0x10 && v >= 1 && v <= 224) {
    if (g_snes->v_irq_enabled && v < vtime && vtime <= 224) {
      uint64_t t = static_cast<uint64_t>(vtime) * kLineClocks;
      if (f < t) {
        uint64_t u = t - f - 1;
        if (u >= period) target = m + u - (u % period);
      }
    } else if (kVblankStart >= f + period) {
      uint64_t u = kVblankStart - 1 + period - f;
      target = m + u - (u % period);
    }
  } else if (branch == 0x30 && v >= 225 && v <= 261) {
    if (!g_snes->v_irq_enabled || vtime < v || vtime > 261) {
      uint64_t rest = kFrameClocks - f;
      if (rest >= period) target = m + rest - (rest % period);
    }
  }
  if (target <= m) return kIdleGoOn;
  uint64_t skip = target - m;
  if (vff_log())
    std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                 snes_frame_counter, pc, static_cast<unsigned long long>(m), v, g_snes->h_pos,
                 static_cast<unsigned long long>(f), static_cast<unsigned long long>(target),
                 static_cast<unsigned long long>(skip));
  cpu->master_clock = target;
  // The skipped span is real time for the beam already: no refresh stall on top.
  snes_refresh_exempt();
  sync_machine(cpu);
  apu_pay_in_chunks(cpu, s_apu_pending_master + skip, kFfApuChunk, kFfApuChunks);
  return kIdleGoOn;
}

int32_t idle_detect_match(FloorRun* r, uint64_t mask) {
  IdleSnapshot& cur = r->cur();
  // The slots of the current state's bucket that can still match, in
  // ascending slot order.
  bool refused = false;
  while (mask) {
    int slot = __builtin_ctzll(mask);
    mask &= mask - 1;
    const IdleSnapshot& old = r->hist(slot);
    int64_t d = r->step - old.step;
    if (d <= 0 || d > kHistoryWindow || !same_machine_state(cur, old)) continue;
    if (s_idle_poll_count && !refused && old.idle_live_epoch == cur.idle_live_epoch &&
        old.volatile_epoch == cur.volatile_epoch) {
      uint32_t repeats = old.idle_poll_repeats + 1;
      if (repeats > cur.idle_poll_repeats) cur.idle_poll_repeats = repeats;
      if (repeats >= 2) {
        if (replay_allowed(r, old.step, d)) return replay(r, old.step, d);
        refused = true;
      }
    }
    if (old.continuous_epoch == cur.continuous_epoch) {
      uint32_t q = old.quiescent_repeats + 1;
      if (q > cur.quiescent_repeats) cur.quiescent_repeats = q;
      if (q >= 2) {
        s_lle_quiescent_yield = 1;
        return stop_at(r, kSiteQuiescent, run_pc(r));
      }
    }
  }
  return kIdleGoOn;
}

int32_t poll_gate(FloorRun* r, uint32_t pc) {
  if (!pollgate_on()) return kIdleGoOn;
  Interp816& in = r->in;
  CpuState* cpu = r->cpu;
  if (r->have_prev && (pc >> 16) == (r->prev_pc >> 16) && r->prev_pc > pc && r->prev_pc - pc <= 64) {
    StablePollSlot* slot = nullptr;
    for (StablePollSlot& p : r->polls)
      if (p.used && p.pc24 == pc) slot = &p;
    if (!slot) {
      slot = &r->polls[r->poll_rr];
      r->poll_rr = (r->poll_rr + 1) & 3;
    }
    uint64_t write = g_interp_bridge_write_epoch;
    uint64_t vol = s_interp_volatile_read_epoch;
    if (slot->used && slot->pc24 == pc && r->total_steps - slot->step <= kStablePollWindow && slot->a == in.a &&
        slot->x == in.x && slot->y == in.y && slot->s == in.s && slot->d == in.d && slot->db == in.db &&
        slot->c == in.flag_c && slot->z == in.flag_z && slot->v == in.flag_v && slot->n == in.flag_n &&
        slot->i == in.flag_i && slot->dflag == in.flag_d && slot->m == in.flag_m && slot->xf == in.flag_x &&
        slot->e == in.flag_e && slot->write_epoch == write && slot->volatile_epoch == vol)
      return cooperative_yield(r, kSiteStablePoll, pc);
    *slot = StablePollSlot{pc,          in.a,        in.x,        in.y,        in.s,
                           in.d,        in.db,       in.flag_c,   in.flag_z,   in.flag_v,
                           in.flag_n,   in.flag_i,   in.flag_d,   in.flag_m,   in.flag_x,
                           in.flag_e,   write,       vol,         r->total_steps, 1};
  }
  if (in.flag_z && peek_code(cpu, pc) == 0xF0) {
    int8_t offset = static_cast<int8_t>(peek_code(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)));
    static const uint8_t kJoypadWait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = offset < 0;
    for (int k = 0; k < 8 && match; k++)
      if (peek_code(cpu, (pc & 0xFF0000) | ((pc - 8 + k) & 0xFFFF)) != kJoypadWait[k]) match = false;
    if (match) {
      uint32_t target = (pc & 0xFF0000) | ((pc + 2 + offset) & 0xFFFF);
      return cooperative_yield(r, kSiteJoypadWait, target);
    }
  }
  return kIdleGoOn;
}

}  // namespace ibr

void interp_bridge_set_fast_forwards_for_test(int d9_on, int vblank_on, int pollgate_on) {
  ibr::s_override_d9 = d9_on < 0 ? -1 : (d9_on ? 1 : 0);
  ibr::s_override_vblank = vblank_on < 0 ? -1 : (vblank_on ? 1 : 0);
  ibr::s_override_pollgate = pollgate_on < 0 ? -1 : (pollgate_on ? 1 : 0);
}
