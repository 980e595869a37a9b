#include "runtime/generic_frame_driver.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"
#include "common/state_stream.h"
#include "runtime/vantra_hw.h"
#include "video/ppu.h"

namespace {

RtlGameInfo s_info;
bool s_draw_timing;
uint64_t s_hdma_ns, s_render_ns;

uint64_t steady_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
char s_title[64] = "variant";
FrameDriverBootPolicy s_policy;
uint32_t s_resume_pc = 0;
// The processor sleeps in WAI until an NMI or an IRQ request (masked or not)
// wakes it, across frames if need be.
bool s_wai_halted = false;
// The frame's display pass (HDMA, the V-IRQ it reaches, the PPU's line
// state) belongs to the machine, drawn or not: a frame that ran owes it
// until its picture is drawn, or the next frame runs it without a picture.
bool s_pass_owed = false;
// The resume PC read by a snapshot load, set once the load has succeeded.
uint32_t s_loaded_pc = 0;
bool s_loaded_halted = false;
bool s_loaded_owed = false;
bool s_loaded = false;

// The driver's block in a snapshot: tag, length, resume PC, flags (bit 0 WAI
// sleep, bit 1 the display pass owed), then the execution state (the
// register record and latches the frame resumes with).
constexpr char kStateTag[4] = {'G', 'F', 'S', '1'};
constexpr uint32_t kStateBlockBytes = 16;

uint8_t pack_flags(const CpuState& c) {
  return uint8_t((c.flag_n ? 0x80 : 0) | (c.flag_v ? 0x40 : 0) | (c.flag_m ? 0x20 : 0) | (c.flag_x ? 0x10 : 0) |
                 (c.flag_d ? 0x08 : 0) | (c.flag_i ? 0x04 : 0) | (c.flag_z ? 0x02 : 0) | (c.flag_c ? 0x01 : 0));
}

void push(CpuState& c, uint8_t value) {
  cpu_write8(&c, 0, c.s, value);
  // In emulation mode the stack stays in page 1.
  c.s = c.flag_e ? uint16_t(0x0100 | uint8_t(c.s - 1)) : uint16_t(c.s - 1);
}

void state_save(StateStream* stream) {
  uint8_t block[kStateBlockBytes] = {};
  std::memcpy(block, kStateTag, 4);
  state_put_u32(block + 4, kStateBlockBytes);
  state_put_u32(block + 8, s_resume_pc);
  state_put_u32(block + 12, (s_wai_halted ? 1u : 0u) | (s_pass_owed ? 2u : 0u));
  stream->transfer(stream, block, sizeof block);
  RtlSaveExecutionState(stream);
}

void state_load(StateStream* stream, int) {
  s_loaded = false;
  uint8_t block[kStateBlockBytes] = {};
  bool ok = RtlStateTransferBlock(stream, block, sizeof block) && std::memcmp(block, kStateTag, 4) == 0 &&
            state_get_u32(block + 4) == kStateBlockBytes && state_get_u32(block + 8) <= 0xFFFFFF &&
            state_get_u32(block + 12) <= 3 && RtlLoadExecutionState(stream);
  if (!ok) {
    RtlDiscardExecutionState();
    RtlStateStreamFail(stream);
    return;
  }
  s_loaded_pc = state_get_u32(block + 8);
  s_loaded_halted = (state_get_u32(block + 12) & 1) != 0;
  s_loaded_owed = (state_get_u32(block + 12) & 2) != 0;
  s_loaded = true;
}

// Snapshots older than the block carry no position: the driver keeps its own.
void state_loaded(int) {
  if (s_loaded) {
    s_resume_pc = s_loaded_pc;
    s_wai_halted = s_loaded_halted;
    s_pass_owed = s_loaded_owed;
  }
  s_loaded = false;
  RtlApplyExecutionState();
}

// The table, indirect data and transfer bytes must lie in WRAM or the ROM.
bool readable(const uint8_t* p, size_t n) {
  if (!p) return false;
  const uint8_t* ram = g_snes && g_snes->ram ? g_snes->ram : g_ram;
  if (p >= ram && p + n <= ram + kSnesWramBytes) return true;
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->rom && p >= cart->rom && p + n <= cart->rom + cart->rom_size;
}

const uint8_t* map_address(uint8_t bank, uint16_t address) {
  uint8_t* ram = g_snes && g_snes->ram ? g_snes->ram : g_ram;
  if (bank == 0x7E) return ram + address;
  if (bank == 0x7F) return ram + 0x10000 + address;
  if (!(bank & 0x40) && address < 0x2000) return ram + address;
  return RomPtr(uint32_t(bank) << 16 | address);
}

void display_pass(bool draw);

// The last frame's display pass, when no picture was drawn of it, comes
// before the frame begins: its IRQ handler's clocks belong to the last frame.
bool pre_frame(uint32_t*) {
  if (s_pass_owed) display_pass(false);
  return true;
}

constexpr uint8_t kHdmaBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};
constexpr uint8_t kHdmaOffsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

}  // namespace

uint16_t snes_frame_driver_read_vector(uint16_t address) {
  return uint16_t(snes_read(g_snes, address) | snes_read(g_snes, uint16_t(address + 1)) << 8);
}

// In emulation mode the processor pushes no bank, takes the emulation
// vectors and pushes P with the break bit clear, as the hardware does.
void snes_frame_driver_take_interrupt(uint32_t* resume_pc, bool nmi, uint64_t deadline) {
  CpuState& c = g_cpu;
  uint32_t resume = *resume_pc;
  uint8_t p = pack_flags(c);
  if (c.flag_e) {
    p = uint8_t((p & ~0x10) | 0x20);
  } else {
    push(c, uint8_t(resume >> 16));
  }
  push(c, uint8_t(resume >> 8));
  push(c, uint8_t(resume));
  push(c, p);
  c.flag_i = 1;
  c.flag_d = 0;
  c.p = uint8_t((p | 0x04) & ~0x08);
  uint16_t vector;
  if (c.flag_e)
    vector = snes_frame_driver_read_vector(nmi ? 0xFFFA : 0xFFFE);
  else
    vector = snes_frame_driver_read_vector(nmi ? 0xFFEA : 0xFFEE);
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_interrupt(&c, vector);
  interp_bridge_set_master_deadline(0);
  uint32_t next = interp_bridge_lle_resume_pc();
  if (next) *resume_pc = next & 0xFFFFFF;
}

const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title) {
  std::memset(&s_info, 0, sizeof s_info);
  if (title && *title) {
    std::strncpy(s_title, title, sizeof s_title - 1);
    s_title[sizeof s_title - 1] = 0;
  }
  s_info.slug = s_title;
  s_info.save_prefix = "save";
  s_info.pre_frame = pre_frame;
  s_info.run_frame = snes_generic_frame_driver_run_frame;
  s_info.draw_ppu_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_info.reset_alt = snes_generic_frame_driver_reset;
  // A reset restarts the program, and snapshots carry where it resumes.
  s_info.reset = snes_generic_frame_driver_reset;
  s_info.state_extra_save = state_save;
  s_info.state_extra_load = state_load;
  s_info.state_extra_loaded = state_loaded;
  return &s_info;
}

void snes_generic_frame_driver_set_boot_policy(const FrameDriverBootPolicy* policy) {
  std::memset(&s_policy, 0, sizeof s_policy);
  if (!policy) return;
  s_policy.poke_count = policy->poke_count > 8 ? 8 : policy->poke_count;
  for (uint32_t i = 0; i < s_policy.poke_count; ++i) s_policy.pokes[i] = policy->pokes[i];
  s_policy.entry_pc = policy->entry_pc;
}

const FrameDriverBootPolicy* snes_generic_frame_driver_boot_policy() { return &s_policy; }

void snes_generic_frame_driver_reset() {
  s_resume_pc = 0;
  s_wai_halted = false;
  s_pass_owed = false;
}

uint32_t snes_generic_frame_driver_resume_pc() { return s_resume_pc; }

void snes_generic_frame_driver_run_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  // SimpleHdma is this driver's HDMA: the beam makes none.
  snes_set_hdma_beam_enabled(snes, false);
  uint64_t deadline = g_cpu.master_clock + kGenericFrameMasterClocks;
  if (s_resume_pc == 0) {
    s_resume_pc = snes_frame_driver_read_vector(0xFFFC);
    for (uint32_t i = 0; i < s_policy.poke_count; ++i)
      snes_write(snes, s_policy.pokes[i].address & 0xFFFFFF, s_policy.pokes[i].value);
    if (s_policy.entry_pc) s_resume_pc = s_policy.entry_pc & 0xFFFFFF;
    if (s_policy.entry_pc || s_policy.poke_count)
      std::printf("[frame-driver] boot policy: %u poke(s), entry $%06X\n", s_policy.poke_count, s_resume_pc);
  } else {
    // Vertical blank begins: the OAM port returns to its set address.
    if (snes->ppu) {
      ppu_checkOverscan(snes->ppu);
      ppu_handleVblank(snes->ppu);
    }
    if (snes->nmi_enabled) {
      snes->nmi_flag = 1;
      s_wai_halted = false;
      snes_frame_driver_take_interrupt(&s_resume_pc, true, deadline);
      snes->nmi_flag = 0;
    }
  }
  for (int slice = 0; slice < kGenericFrameSlices && g_cpu.master_clock < deadline; ++slice) {
    if (s_wai_halted) {
      if (!snes->irq_flag) {
        // The processor sleeps until an interrupt: the frame passes for the
        // beam (vertical blank, joypad auto-read, H/V timers), up to the
        // timer IRQ that would wake it.
        uint64_t now = g_cpu.master_clock;
        uint32_t to_irq = snes_master_clocks_until_irq(snes);
        uint64_t wake = to_irq && now + to_irq < deadline ? now + to_irq : deadline;
        if (wake > now) {
          g_cpu.master_clock = wake;
          snes_sync_master_clock(snes, wake);
        }
        if (!snes->irq_flag) {
          if (wake >= deadline) break;
          continue;
        }
      }
      // An IRQ request ends the sleep; with I set the program goes on after
      // the WAI without taking it.
      s_wai_halted = false;
      if (!g_cpu.flag_i) {
        snes_frame_driver_take_interrupt(&s_resume_pc, false, deadline);
        continue;
      }
    }
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
    interp_bridge_set_master_deadline(0);
    uint32_t resume = interp_bridge_lle_resume_pc();
    if (resume) s_resume_pc = resume & 0xFFFFFF;
    bool took_wai = interp_bridge_lle_took_wai();
    if (snes->irq_flag && !g_cpu.flag_i)
      snes_frame_driver_take_interrupt(&s_resume_pc, false, deadline);
    else if (took_wai)
      s_wai_halted = true;
  }
  // The coprocessors catch up with the CPU before anything is kept: a
  // snapshot restarts their clocks at the CPU's.
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
  s_pass_owed = true;
}

namespace {

void display_pass(bool draw) {
  s_pass_owed = false;
  Snes* snes = g_snes;
  if (!snes || !snes->ppu) return;
  SimpleHdma hdma[8];
  if (snes->dma) dma_startDma(snes->dma, g_zovororovu_last_hdmaen, true);
  for (int ch = 0; ch < 8; ++ch) SimpleHdma_Init(&hdma[ch], ch);
  int irq_line = snes->v_irq_enabled ? int(snes->v_timer) : -1;
  // The hardware transfers a line's HDMA in its horizontal blank, after the
  // line was drawn: the first table entry (transferred on line 0, which is
  // not shown) is what the first visible line shows. A V-IRQ fires as its
  // line begins, so it sees the values that line is drawn with.
  for (int line = 0; line < kGenericFrameLines; ++line) {
    if (line == irq_line) {
      snes->irq_flag = 1;
      s_wai_halted = false;
      snes_frame_driver_take_interrupt(&s_resume_pc, false, 0);
      snes->irq_flag = 0;
      irq_line = snes->v_irq_enabled ? int(snes->v_timer) : -1;
    }
    if (!draw) {
      ppu_runLineState(snes->ppu, line);
      for (int ch = 0; ch < 8; ++ch) SimpleHdma_DoLine(&hdma[ch]);
      continue;
    }
    if (!s_draw_timing) {
      ppu_runLine(snes->ppu, line);
      for (int ch = 0; ch < 8; ++ch) SimpleHdma_DoLine(&hdma[ch]);
      continue;
    }
    uint64_t t0 = steady_ns();
    ppu_runLine(snes->ppu, line);
    uint64_t t1 = steady_ns();
    for (int ch = 0; ch < 8; ++ch) SimpleHdma_DoLine(&hdma[ch]);
    s_render_ns += t1 - t0;
    s_hdma_ns += steady_ns() - t1;
  }
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
}

}  // namespace

// The picture of the frame that ran; drawn again, a frame runs its pass anew.
void snes_generic_frame_driver_draw_ppu_frame() { display_pass(true); }

void snes_generic_frame_driver_set_draw_timing(bool on) { s_draw_timing = on; }

void snes_generic_frame_driver_draw_times(uint64_t* hdma_ns, uint64_t* render_ns) {
  if (hdma_ns) *hdma_ns = s_hdma_ns;
  if (render_ns) *render_ns = s_render_ns;
}

void SimpleHdma_Init(SimpleHdma* state, int channel) {
  std::memset(state, 0, sizeof *state);
  Snes* snes = g_snes;
  if (!snes) return;
  snes_set_hdma_beam_enabled(snes, false);
  if (!snes->dma || channel < 0 || channel > 7) return;
  const DmaChannel& c = snes->dma->channel[channel];
  if (!c.hdma_active) return;
  state->table = map_address(c.a_bank, c.a_addr);
  state->counter = 0;
  state->control = uint8_t((c.indirect ? 0x40 : 0) | (c.mode & 7));
  state->reg = c.b_addr;
  state->indirect_bank = c.ind_bank;
}

void SimpleHdma_DoLine(SimpleHdma* s) {
  if (!s->table) return;
  if (s->counter & 0x7F) {
    if (!(s->counter & 0x80)) {
      --s->counter;
      return;
    }
  } else {
    if (!readable(s->table, 1)) {
      s->table = nullptr;
      return;
    }
    s->counter = *s->table++;
    if (s->counter == 0) {
      s->table = nullptr;
      return;
    }
    if (s->control & 0x40) {
      if (!readable(s->table, 2)) {
        s->table = nullptr;
        return;
      }
      uint16_t address = uint16_t(s->table[0] | s->table[1] << 8);
      s->table += 2;
      s->indirect = map_address(s->indirect_bank, address);
    }
  }
  int mode = s->control & 7;
  const uint8_t*& src = (s->control & 0x40) ? s->indirect : s->table;
  for (int i = 0; i < kHdmaBytes[mode]; ++i) {
    if (!readable(src, 1)) {
      s->table = nullptr;
      return;
    }
    uint8_t value = *src++;
    uint8_t reg = uint8_t(s->reg + kHdmaOffsets[mode][i]);
    if (reg >= 0x40) {
      // APU ports and the WRAM port are no PPU registers.
      snes_writeBBus(g_snes, reg, value);
      continue;
    }
    g_ppu_wlog_src = 2;
    ppu_write(g_snes->ppu, reg, value);
    g_ppu_wlog_src = 0;
  }
  --s->counter;
}
