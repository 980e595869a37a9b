#include "runtime/beam_frame_driver.h"

#include <algorithm>
#include <cstdint>

#include "execution/common_cpu_infra.h"
#include "execution/engine_links.h"
#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "machine/cart.h"
#include "machine/cx4.h"
#include "machine/dma.h"
#include "machine/sa1.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"
#include "machine/superfx.h"
#include "runtime/generic_frame_driver.h"
#include "video/ppu.h"

uint8_t g_snes_fast_cpu = 0;

namespace {

uint32_t s_resume_pc = 0;
bool s_wai_halted = false;
// The frame's display pass (the recorded writes and HDMA line by line, the
// PPU's line state) changes the machine, drawn or not: a frame that ran owes
// it until its picture is drawn, or the next frame runs it without one.
bool s_pass_owed = false;
constexpr uint32_t kApuHoldoffClocks = 32768;

bool interrupt_source() {
  Snes* snes = g_snes;
  if (snes->irq_flag) return true;
  Cart* cart = snes->cart;
  if (!cart) return false;
  return (cart->superfx && superfx_irq_pending(cart->superfx)) || (cart->cx4 && cx4_irq_pending(cart->cx4)) ||
         (cart->sa1 && sa1_cpu_irq_pending(cart->sa1));
}

void take_irq(uint64_t deadline) {
  s_wai_halted = false;
  snes_frame_driver_take_interrupt(&s_resume_pc, false, deadline);
}

void sync_beam_and_coprocessors(Snes* snes) {
  snes_sync_master_clock(snes, g_cpu.master_clock);
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
}

// The CPU is idle: the beam moves on to the next IRQ point, at most a line,
// never past the deadline.
void skip_idle_time(Snes* snes, uint64_t deadline) {
  uint32_t to_irq = snes_master_clocks_until_irq(snes);
  uint64_t step = to_irq == 0 ? kSnesLineClocks : uint64_t(std::min<uint32_t>(to_irq, kSnesLineClocks - 1)) + 1;
  g_cpu.master_clock = std::min(g_cpu.master_clock + step, deadline);
  snes_refresh_exempt();
}

void start_frame(Snes* snes) {
  snes_set_hdma_beam_enabled(snes, false);
  snes_set_raster_irq_beam_enabled(true);
  if (snes->ppu) ppu_rasterBegin(snes->ppu);
}

void display_pass(bool render, void (*fn)(Ppu*, int, void*), void* user) {
  s_pass_owed = false;
  Snes* snes = g_snes;
  if (!snes || !snes->ppu) return;
  Ppu* ppu = snes->ppu;
  snes_set_hdma_beam_enabled(snes, false);
  ppu_rasterRenderBegin(ppu);
  ppu_frameStart(ppu);
  if (snes->dma) dma_initHdma(snes->dma);
  // The CPU's writes of a line come before that line's HDMA, which the
  // hardware makes in the horizontal blank at its end: the first table
  // entry wins over what vertical blank wrote, as the next line shows.
  for (int i = 1;; ++i) {
    if (i > 224) {
      if (snes->dma) dma_doHdma(snes->dma);
      ppu_rasterRenderEnd(ppu);
      break;
    }
    ppu_rasterApplyLine(ppu, i - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen) && snes->dma) dma_startDma(snes->dma, hdmaen, true);
    if (snes->dma) dma_doHdma(snes->dma);
    if (!render) {
      ppu_runLineState(ppu, i);
      continue;
    }
    ppu_runLine(ppu, i);
    if (fn) fn(ppu, i, user);
  }
}

}  // namespace

void snes_beam_frame_driver_run_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  // The last frame's display pass, when no picture was drawn of it.
  if (s_pass_owed) display_pass(false, nullptr, nullptr);
  uint32_t to_vblank = snes_master_clocks_until_line(snes, kBeamFrameVblankLine);
  uint64_t deadline = snes->master_clock + (to_vblank ? to_vblank : kSnesFrameClocks);
  if (s_resume_pc == 0) {
    s_resume_pc = snes_frame_driver_read_vector(0xFFFC);
    start_frame(snes);
  } else {
    if (snes->ppu) {
      ppu_checkOverscan(snes->ppu);
      ppu_handleVblank(snes->ppu);
    }
    start_frame(snes);
    if (snes->nmi_enabled) {
      snes->nmi_flag = 1;
      s_wai_halted = false;
      snes_frame_driver_take_interrupt(&s_resume_pc, true, deadline);
      snes->nmi_flag = 0;
    }
  }

  int slice = 0;
  for (; slice < kBeamFrameSlices && g_cpu.master_clock < deadline; ++slice) {
    bool run = !s_wai_halted;
    if (s_wai_halted && interrupt_source()) {
      s_wai_halted = false;
      if (g_cpu.flag_i) {
        run = true;  // resumes after the WAI without taking the interrupt
      } else {
        take_irq(deadline);
        continue;
      }
    } else if (!s_wai_halted && !g_cpu.flag_i && interrupt_source()) {
      take_irq(deadline);
      continue;
    }
    if (run) {
      interp_bridge_set_master_deadline(deadline);
      interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
      interp_bridge_set_master_deadline(0);
      uint32_t next = interp_bridge_lle_resume_pc();
      if (next) s_resume_pc = next & 0xFFFFFF;
      if (interp_bridge_lle_took_wai()) s_wai_halted = true;
    }
    if (g_cpu.master_clock >= deadline) break;
    if (!g_cpu.flag_i && interrupt_source()) {
      take_irq(deadline);
      continue;
    }
    if (snes->master_clock >= g_cpu.master_clock) skip_idle_time(snes, deadline);
    sync_beam_and_coprocessors(snes);
  }
  if (slice == kBeamFrameSlices && g_cpu.master_clock < deadline) {
    g_cpu.master_clock = deadline;
    snes_refresh_exempt();
    sync_beam_and_coprocessors(snes);
  }

  for (int calls = 0; calls < 1200 && snes->master_clock < deadline; ++calls) {
    uint64_t before = snes->master_clock;
    snes_advance_master_cycles(snes, uint32_t(std::min<uint64_t>(deadline - before, 0xFFFFFFFFu)));
    if (snes->master_clock == before) break;
  }
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
  s_pass_owed = true;
}

void snes_beam_frame_driver_draw_ppu_frame() { display_pass(true, nullptr, nullptr); }

void snes_beam_frame_driver_draw_ppu_frame_observed(void (*fn)(Ppu* ppu, int line, void* user), void* user) {
  display_pass(true, fn, user);
}

void snes_beam_frame_driver_reset() {
  s_resume_pc = 0;
  s_wai_halted = false;
  s_pass_owed = false;
}

bool snes_beam_frame_driver_pass_owed() { return s_pass_owed; }
void snes_beam_frame_driver_set_pass_owed(bool owed) { s_pass_owed = owed; }

void snes_beam_frame_driver_get_position(uint32_t* pc_out, bool* halted_out) {
  if (pc_out) *pc_out = s_resume_pc;
  if (halted_out) *halted_out = s_wai_halted;
}

void snes_beam_frame_driver_set_position(uint32_t pc, bool halted) {
  s_resume_pc = pc & 0xFFFFFF;
  s_wai_halted = halted;
}

// --- Fast CPU ------------------------------------------------------------------

void snes_beam_frame_driver_set_fast_cpu(bool on) { g_snes_fast_cpu = on ? 1 : 0; }
bool snes_beam_frame_driver_get_fast_cpu() { return g_snes_fast_cpu != 0; }

// The hold-off lives in the machine, so that snapshots carry it.
void snes_fast_cpu_note_apu_io() {
  Snes* snes = g_snes;
  if (!snes) return;
  uint64_t now = std::max(g_cpu.master_clock, snes->master_clock);
  snes->fast_cpu_apu_holdoff = std::max(snes->fast_cpu_apu_holdoff, now + kApuHoldoffClocks);
}

void snes_fast_cpu_reset_apu_holdoff() {
  if (g_snes) g_snes->fast_cpu_apu_holdoff = 0;
}

bool snes_fast_cpu_should_accelerate() {
  Snes* snes = g_snes;
  if (!g_snes_fast_cpu || !snes || !snes->cpu) return false;
  if (snes->nmi_flag || snes->irq_flag || snes->in_vblank) return false;
  if (snes->v_pos < 140 || snes->v_pos > 224) return false;
  if (snes->ppu && (snes->ppu->inidisp & 0x80)) return false;
  // Places in this game's code that must keep their exact timing.
  const Cpu* cpu = snes->cpu;
  if (cpu->pb == 0x8C) return false;
  if ((cpu->pb == 0x00 || cpu->pb == 0x80) && cpu->pc >= 0x858B && cpu->pc <= 0x8594) return false;
  return g_cpu.master_clock >= snes->fast_cpu_apu_holdoff;
}

namespace {
// The machine tells the fast CPU of APU traffic.
[[maybe_unused]] const bool s_machine_links_set = [] {
  g_snes_neighbours.fast_cpu_note_apu_io = snes_fast_cpu_note_apu_io;
  g_snes_neighbours.fast_cpu_reset_apu_holdoff = snes_fast_cpu_reset_apu_holdoff;
  return true;
}();
}  // namespace

namespace {
// The engine's cost model asks whether this stretch runs accelerated.
[[maybe_unused]] const bool s_engine_links_set = [] {
  g_engine_links.fast_cpu_should_accelerate = snes_fast_cpu_should_accelerate;
  return true;
}();
}  // namespace
