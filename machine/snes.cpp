/*
 * Keeps the machine's time and routes the CPU's bus accesses. The beam position (h_pos, v_pos)
 * moves mainly through beam_advance, which raises timer IRQs, runs HDMA and starts vertical blank
 * as it crosses their points; the calls that move it add the advanced clocks to master_clock. Bus
 * reads and writes are decoded by address and passed to work RAM, PPU, APU, DMA, joypad or
 * cartridge, and a write to $420B charges the transfer's time before its bytes move. Snapshots run
 * one routine, snes_transfer, for measuring, saving, checking and loading, so the order of its
 * blocks is the format. A load that fails is undone from an in-memory copy taken beforehand.
 */
#include "machine/snes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/joypad.h"
#include "machine/sdd1.h"
#include "machine/snes_neighbours.h"
#include "video/ppu.h"
#include "video/ppu_links.h"

#include "common/state_stream.h"


Snes* g_snes = nullptr;

namespace {

// The PPU reads the beam, the last HDMAEN and the cartridge of the current
// machine.
[[maybe_unused]] const bool s_ppu_links_set = [] {
  // These lambdas look at g_snes when called, not when installed, so they can be set during static
  // initialisation before a machine exists, and they follow a later machine. Without one the beam
  // reads as 0.
  g_ppu_links.beam_line = [] { return g_snes ? int(g_snes->v_pos) : 0; };
  g_ppu_links.beam_hpos = [] { return g_snes ? int(g_snes->h_pos) : 0; };
  g_ppu_links.last_hdmaen = [] { return g_zovororovu_last_hdmaen; };
  g_ppu_links.cart_word = [](Snes* snes, uint8_t bank, uint16_t address) -> uint16_t {
    Cart* cart = snes ? snes->cart : nullptr;
    if (!cart) return 0;
    // The second address is cut to 16 bits, so a word at $FFFF takes its high byte from $0000 of
    // the same bank, not from the next bank.
    return uint16_t(cart_read(cart, bank, address) | cart_read(cart, bank, uint16_t(address + 1)) << 8);
  };
  return true;
}();

// snes_transfer reads this global to choose the layout. Code that needs the newest layout for a
// moment, such as the backup, must save it and put it back.
int s_save_version = kSnesSaveVersion;
int s_beam_hold = 0;
bool s_rdnmi_beam = true;
bool s_raster_irq_beam = true;
SnesMasterClockChargeHook s_charge_hook = nullptr;
SnesWramWriteLogHook s_wram_log = nullptr;
uint64_t s_catchup_calls = 0;
uint64_t s_catchup_cycles = 0;
uint64_t s_dma_halt = 0;

// Also the largest countdown beam_valid accepts from a snapshot, so raising it widens what loads.
constexpr uint32_t kAutoJoyBusyClocks = 4224;
// beam_advance cuts its steps to land exactly on this clock, and clocks_until_hdma_event measures
// to it. Both have to use the same point, or a general DMA would be stopped at a different place
// from where HDMA runs.
constexpr uint32_t kHdmaPoint = 1024;
constexpr uint32_t kVblankLine = 225;
constexpr double kMaxApuDebt = 1e9;

int s_trace = -1;
bool reg_trace() {
  // -1 means the environment has not been asked yet; the answer is then kept for the life of the
  // process. An unset or empty variable, or one that starts with '0', leaves tracing off.
  if (s_trace < 0) {
    const char* v = std::getenv("ZOVOROROVU_REG_TRACE");
    s_trace = (v && *v && *v != '0') ? 1 : 0;
  }
  return s_trace != 0;
}
unsigned s_trace_4200 = 0;
unsigned s_trace_420b = 0;

inline bool hdma_on(const Snes* snes) { return !snes->hdma_beam_off; }

void enter_vblank(Snes* snes) {
  // Both beam walkers store v_pos = 225 before they call this, so whatever it reaches sees the new
  // line through the PPU links.
  if (s_rdnmi_beam) snes->nmi_flag = 1;
  ppu_rasterFieldBoundary();
}

void note_irq_miss(Snes* snes, uint32_t target) {
  uint32_t key = uint32_t(snes->v_pos) << 16 | target;
  if (key == snes->irq_missed_key && snes->irq_missed_count) return;
  ++snes->irq_missed_count;
  snes->irq_missed_key = key;
  snes->irq_missed_line = snes->v_pos;
  snes->irq_missed_late = uint16_t(snes->h_pos - target);
}

// Moves the beam by up to n master clocks; stops right after an H/V IRQ point.
// Returns the clocks advanced.
uint32_t beam_advance(Snes* snes, uint32_t n) {
  uint32_t done = 0;
  while (n > 0) {
    uint32_t h = snes->h_pos;
    uint32_t v = snes->v_pos;
    // A step never crosses the end of a line, so each pass works with one value of v, and every
    // line is entered at h = 0.
    uint32_t step = kSnesLineClocks - h;
    if (step > n) step = n;
    if (v >= kVblankLine) {
      if (snes->auto_joy_enabled && v == kVblankLine && h == 0) {
        snes->auto_joy_busy = kAutoJoyBusyClocks;
        joypad_auto_read(snes);
      }
    } else if (h < kHdmaPoint && h + step > kHdmaPoint && (hdma_on(snes) || snes->auto_joy_busy)) {
      // The step is shortened so that h + step equals the HDMA point exactly, which is the only
      // case the hdma_point test below recognises.
      step = kHdmaPoint - h;
    }
    snes->auto_joy_busy = snes->auto_joy_busy > step ? uint16_t(snes->auto_joy_busy - step) : 0;

    if (s_raster_irq_beam && (snes->h_irq_enabled || snes->v_irq_enabled) &&
        (!snes->v_irq_enabled || v == snes->v_timer)) {
      // With the horizontal timer off, a vertical IRQ falls at clock 0 of its line. The timer
      // counts in units of four clocks, so its 9 bits can name a target beyond the end of the
      // line; such a target never fires.
      uint32_t target = snes->h_irq_enabled ? uint32_t(snes->h_timer) * 4 : 0;
      if (target < kSnesLineClocks) {
        // The span includes its start but not its end. With h_timer 100 the target is 400: from h
        // = 390 and a step of 50 the beam stops at 401 and 11 clocks are added. Standing one clock
        // past the target keeps the next call from raising the same IRQ again.
        if (h <= target && target < h + step) {
          ++snes->irq_raised_count;
          snes->irq_flag = 1;
          snes->irq_raised_this_frame = 1;
          snes->h_pos = uint16_t(target + 1);
          done += target - h + 1;
          break;
        }
        if (target < h && !snes->irq_raised_this_frame) note_irq_miss(snes, target);
      }
    }

    bool hdma_point = v < kVblankLine && hdma_on(snes) && h + step == kHdmaPoint;
    h += step;
    n -= step;
    done += step;
    snes->h_pos = uint16_t(h);
    // h_pos already holds 1024 here, so the transfer sees the beam at its own point and not where
    // the step began.
    if (hdma_point) dma_doHdma(snes->dma);
    if (h == kSnesLineClocks) {
      snes->h_pos = 0;
      ++v;
      if (v == kVblankLine) {
        // v_pos is stored early, before the final store below, because enter_vblank must see the
        // new line.
        snes->v_pos = uint16_t(v);
        enter_vblank(snes);
      } else if (v == kSnesFrameLines) {
        snes->nmi_flag = 0;
        v = 0;
        snes->v_pos = 0;
        if (hdma_on(snes)) dma_initHdma(snes->dma);
        if ((snes->h_irq_enabled || snes->v_irq_enabled) && !snes->irq_raised_this_frame) {
          ++snes->irq_silent_frames;
          snes->irq_silent_v_timer = snes->v_timer;
        }
        snes->irq_raised_this_frame = 0;
      }
      snes->v_pos = uint16_t(v);
    }
  }
  // Worked out again on every exit, including the one after an IRQ, so it agrees with v_pos
  // whenever the function returns.
  snes->in_vblank = snes->v_pos >= kVblankLine;
  return done;
}

// The beam as a polling loop sees it: time passes for the counters only.
void beam_peek_step(Snes* snes, uint32_t n) {
  while (n > 0) {
    uint32_t h = snes->h_pos;
    uint32_t v = snes->v_pos;
    if (v == kVblankLine && h == 0 && snes->auto_joy_enabled) {
      snes->auto_joy_busy = kAutoJoyBusyClocks;
      joypad_auto_read(snes);
    }
    uint32_t step = kSnesLineClocks - h;
    if (step > n) step = n;
    snes->auto_joy_busy = snes->auto_joy_busy > step ? uint16_t(snes->auto_joy_busy - step) : 0;
    h += step;
    n -= step;
    if (h == kSnesLineClocks) {
      h = 0;
      // Vertical blank is still entered, so a loop that waits for it can end. HDMA and IRQ points
      // crossed here are not acted on, the wrap does not count a silent frame, and master_clock
      // stays where it was.
      if (++v == kVblankLine) {
        snes->v_pos = uint16_t(v);
        enter_vblank(snes);
      } else if (v == kSnesFrameLines) {
        v = 0;
        snes->nmi_flag = 0;
        snes->irq_raised_this_frame = 0;
      }
    }
    snes->h_pos = uint16_t(h);
    snes->v_pos = uint16_t(v);
  }
  snes->in_vblank = snes->v_pos >= kVblankLine;
}

// Advances the beam by a whole span and the master clock with it.
void charge_clocks(Snes* snes, uint64_t clocks) {
  while (clocks > 0) {
    uint32_t piece = clocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(clocks);
    // beam_advance may return early at an IRQ point; the loop carries on so that the whole span
    // passes and irq_flag stays set for later. Each call advances at least one clock, so the loop
    // ends.
    uint32_t got = beam_advance(snes, piece);
    snes->master_clock += got;
    clocks -= got;
  }
}

void wram_store(Snes* snes, uint32_t offset, uint8_t value, const char* tag) {
  // The old byte has to be fetched before the store because wram_written receives both values. The
  // offset is not checked here: callers keep it within the 128 KiB, by mask or by range test.
  uint8_t old = snes->ram[offset];
  snes->ram[offset] = value;
  if (s_wram_log) s_wram_log(offset, value, tag);
  g_snes_neighbours.wram_written(offset, old, value);
}

uint8_t read_apu_port(Snes* snes, uint8_t b) {
  // The APU is brought up to the CPU's time before the port is sampled, and the lock is held from
  // that sync to the trace call, so nobody else using the lock can move the APU in between. The
  // four ports repeat through $2140-$217F: $2147 reads port 3.
  g_snes_neighbours.fast_cpu_note_apu_io();
  g_snes_neighbours.apu_lock();
  g_snes_neighbours.sync_apu_to_cpu_locked();
  uint8_t value = 0;
  if (snes->apu) value = snes->apu->portsOut[b & 3];
  value = g_snes_neighbours.apu_port_read_observed(uint16_t(0x2100 | b), value);
  g_audio_trace_hooks.on_cpu_port_read(b & 3, value);
  g_snes_neighbours.apu_unlock();
  return value;
}

// Master clocks from the beam's position to the next HDMA event: the
// transfer point of a line 0-224, or the frame's HDMA start at line 0.
uint64_t clocks_until_hdma_event(const Snes* snes) {
  uint32_t h = snes->h_pos, v = snes->v_pos;
  if (v < kVblankLine && h < kHdmaPoint) return kHdmaPoint - h;
  if (v + 1 < kVblankLine) return kSnesLineClocks - h + kHdmaPoint;
  return uint64_t(kSnesFrameLines - v) * kSnesLineClocks - h;
}

void start_general_dma(Snes* snes, uint8_t value) {
  Dma* dma = snes->dma;
  if (!dma) return;
  if (value && reg_trace() && s_trace_420b < 30) {
    ++s_trace_420b;
    for (int ch = 0; ch < 8; ++ch) {
      if (!((value >> ch) & 1)) continue;
      const DmaChannel& c = dma->channel[ch];
      std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, c.b_addr, c.a_bank,
                   c.a_addr, c.size);
    }
  }
  // HDMA has the bus first: a channel that is also HDMA-active stops its
  // general transfer at that channel's next HDMA event (the frame's HDMA
  // start, or a line's transfer), keeping the address and count it reached.
  uint64_t until_hdma = clocks_until_hdma_event(snes);
  // The cost is 12 clocks for the start, 8 for each channel and 8 for each byte: one channel with
  // 100 bytes costs 12 + 8 + 800 = 820. It accumulates across channels, so a later channel has
  // less room before the HDMA event.
  uint64_t cost = 12;
  uint32_t left_after[8] = {};
  for (int ch = 0; ch < 8; ++ch) {
    if (!((value >> ch) & 1)) continue;
    DmaChannel& c = dma->channel[ch];
    uint32_t bytes = c.size ? c.size : 65536u;
    cost += 8;
    if (c.hdma_active) {
      // Rounds up, so a byte begun before the event is finished. With 1000 clocks left and a cost
      // of 20, (980 + 7) / 8 gives 123 bytes; a channel with 500 to send keeps 377.
      uint64_t fit = cost >= until_hdma ? 0 : (until_hdma - cost + 7) / 8;
      if (fit < bytes) {
        left_after[ch] = bytes - uint32_t(fit);
        bytes = uint32_t(fit);
        if (bytes == 0) {
          // No byte fits, so the channel is taken out of the start mask and its size register
          // stays as it was; its 8 setup clocks remain in the cost.
          value &= uint8_t(~(1u << ch));
          continue;
        }
        // The size is lowered for this run only, so the DMA unit moves just the bytes that fit.
        // The loop at the end then puts the untransferred count into the register.
        c.size = uint16_t(bytes);
      }
    }
    g_snes_neighbours.record_dma(ch, c.from_b, c.a_bank, c.a_addr, c.b_addr, bytes);
    cost += 8ull * bytes;
  }
  // With a hook set, the time is handed to it and the beam is not moved here. Either way the time
  // is accounted for before the first byte is transferred.
  if (s_charge_hook)
    s_charge_hook(snes, cost);
  else
    charge_clocks(snes, cost);
  s_dma_halt += cost;
  dma_startDma(dma, value, false);
  dma_run_general(dma);
  for (int ch = 0; ch < 8; ++ch)
    if (left_after[ch]) dma->channel[ch].size = uint16_t(left_after[ch]);
}

// --- Snapshot blocks -------------------------------------------------------

void pack_beam(const Snes* s, uint8_t* p) {
  // Clearing the block first gives the unused bytes between fields a fixed value, so equal
  // machines make equal blocks.
  std::memset(p, 0, kSnesBeamBlockBytes);
  state_put_u16(p + 0, s->h_pos);
  state_put_u16(p + 2, s->v_pos);
  uint64_t bits;
  // The debt is stored as its bit pattern, which brings back the exact fraction.
  std::memcpy(&bits, &s->apu_cycles_owed, 8);
  state_put_u64(p + 8, bits);
  p[16] = s->h_irq_enabled;
  p[17] = s->v_irq_enabled;
  p[18] = s->nmi_enabled;
  state_put_u16(p + 20, s->h_timer);
  state_put_u16(p + 22, s->v_timer);
  p[24] = s->in_nmi;
  p[25] = s->irq_flag;
  state_put_u32(p + 28, s->irq_raised_count);
  state_put_u32(p + 32, s->irq_silent_frames);
  state_put_u16(p + 36, s->irq_silent_v_timer);
  p[38] = s->irq_raised_this_frame;
  state_put_u32(p + 40, s->irq_missed_count);
  state_put_u32(p + 44, s->irq_missed_key);
  state_put_u16(p + 48, s->irq_missed_line);
  state_put_u16(p + 50, s->irq_missed_late);
  state_put_u32(p + 52, s->vtime_late_count);
  state_put_u32(p + 56, s->vtime_late_key);
  state_put_u64(p + 64, s->fast_cpu_apu_holdoff);
  p[80] = s->in_vblank;
  p[81] = s->hdma_beam_off;
  p[82] = s->auto_joy_enabled;
  state_put_u16(p + 84, s->auto_joy_busy);
  p[86] = s->wrio_latch;
  p[87] = s->mul_a;
  state_put_u16(p + 88, s->mul_div_result);
  state_put_u16(p + 90, s->dividend);
  state_put_u16(p + 92, s->quotient);
}

double beam_apu_debt(const uint8_t* p) {
  uint64_t bits = state_get_u64(p + 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

bool beam_valid(const uint8_t* p) {
  double debt = beam_apu_debt(p);
  // The comparisons alone would let a NaN through, since both are false for it; isfinite stops
  // that.
  if (!std::isfinite(debt) || debt > kMaxApuDebt || debt < -kMaxApuDebt) return false;
  // beam_advance subtracts h_pos from the line length in unsigned arithmetic, so a position at or
  // past the end would turn into a huge step.
  if (state_get_u16(p + 0) >= kSnesLineClocks || state_get_u16(p + 2) >= kSnesFrameLines) return false;
  if (state_get_u16(p + 20) > 0x1FF || state_get_u16(p + 22) > 0x1FF) return false;
  if (state_get_u16(p + 84) > kAutoJoyBusyClocks) return false;
  // These bytes are flags that register reads shift or test as single bits, so anything but 0 and
  // 1 is refused. Diagnostic counters and the multiplier latches may hold any value.
  for (int i : {16, 17, 18, 24, 25, 38, 80, 81, 82, 86})
    if (p[i] > 1) return false;
  return true;
}

void unpack_beam(Snes* s, const uint8_t* p) {
  s->h_pos = state_get_u16(p + 0);
  s->v_pos = state_get_u16(p + 2);
  s->apu_cycles_owed = beam_apu_debt(p);
  s->h_irq_enabled = p[16];
  s->v_irq_enabled = p[17];
  s->nmi_enabled = p[18];
  s->h_timer = state_get_u16(p + 20);
  s->v_timer = state_get_u16(p + 22);
  s->in_nmi = p[24];
  s->irq_flag = p[25];
  s->irq_raised_count = state_get_u32(p + 28);
  s->irq_silent_frames = state_get_u32(p + 32);
  s->irq_silent_v_timer = state_get_u16(p + 36);
  s->irq_raised_this_frame = p[38];
  s->irq_missed_count = state_get_u32(p + 40);
  s->irq_missed_key = state_get_u32(p + 44);
  s->irq_missed_line = state_get_u16(p + 48);
  s->irq_missed_late = state_get_u16(p + 50);
  s->vtime_late_count = state_get_u32(p + 52);
  s->vtime_late_key = state_get_u32(p + 56);
  // Older blocks hold 0 here: no hold-off, as their loads always gave.
  s->fast_cpu_apu_holdoff = state_get_u64(p + 64);
  s->in_vblank = p[80];
  s->hdma_beam_off = p[81];
  s->auto_joy_enabled = p[82];
  s->auto_joy_busy = state_get_u16(p + 84);
  s->wrio_latch = p[86];
  s->mul_a = p[87];
  s->mul_div_result = state_get_u16(p + 88);
  s->dividend = state_get_u16(p + 90);
  s->quotient = state_get_u16(p + 92);
}

// The older 40-byte form, widened to the 96-byte block.
void widen_legacy_beam(const uint8_t* legacy, uint8_t* p) {
  std::memset(p, 0, kSnesBeamBlockBytes);
  // The first 26 bytes have the same offsets in both forms; the rest move: 26 to 80, 27 to 82,
  // 28-29 to 84-85 and 32-39 to 88-95. Fields the old form lacks stay 0, which among others leaves
  // beam HDMA on. The two flags are reduced to 0 or 1 because beam_valid refuses other values.
  std::memcpy(p, legacy, 26);
  p[80] = legacy[26] ? 1 : 0;
  p[82] = legacy[27] ? 1 : 0;
  p[84] = legacy[28];
  p[85] = legacy[29];
  std::memcpy(p + 88, legacy + 32, 8);
}

bool peek_ppu_header(StateStream* stream, size_t ahead) {
  // Looks ahead without consuming anything. A stream that cannot peek answers false, and the
  // caller then reads the current form.
  if (!stream->peek) return false;
  uint8_t tag[8];
  if (!stream->peek(stream, ahead, tag, sizeof tag)) return false;
  return std::memcmp(tag, "PPU0", 4) == 0 && state_get_u32(tag + 4) == 66656;
}

void transfer_beam(Snes* snes, StateStream* stream, bool legacy) {
  uint8_t block[kSnesBeamBlockBytes];
  if (legacy) {
    uint8_t small[kSnesLegacyBeamBlockBytes] = {};
    if (!RtlStateTransferBlock(stream, small, sizeof small)) return;
    widen_legacy_beam(small, block);
  } else {
    pack_beam(snes, block);
    if (!RtlStateTransferBlock(stream, block, sizeof block)) return;
  }
  // The machine is changed only after the transfer and the check have both succeeded, so a refused
  // block leaves the beam fields as they were.
  if (!RtlStateAccept(stream, beam_valid(block))) return;
  unpack_beam(snes, block);
}

void transfer_small(Snes* snes, StateStream* stream, void* field, size_t n, uint32_t max) {
  // Takes fields of up to 4 bytes. The zero fill lets a one-byte field be compared with max as a
  // full 32-bit number.
  uint8_t block[4] = {};
  std::memcpy(block, field, n);
  if (!RtlStateTransferBlock(stream, block, n)) return;
  if (!RtlStateAccept(stream, state_get_u32(block) <= max)) return;
  std::memcpy(field, block, n);
}

// The machine's blocks in snapshot order, without the closing steps.
void snes_transfer(Snes* snes, StateStream* stream) {
  int version = s_save_version;
  bool loading = RtlStateStreamLoading(stream) == 1;
  bool reading = loading || RtlStateStreamChecking(stream);

  if (snes->cpu) cpu_saveload(snes->cpu, stream);
  if (snes->apu) apu_saveload(snes->apu, stream);

  bool legacy = false;
  // The old DMA block carries no mark of its own, so it is recognised by finding the PPU header
  // right behind where it would end. The result also selects the short beam block further down.
  if (reading && version <= 7 && peek_ppu_header(stream, kDmaLegacyStateBytes)) {
    legacy = true;
    uint8_t block[kDmaLegacyStateBytes];
    // The block is consumed even when there is no DMA unit, which keeps the stream in step for the
    // blocks after it.
    if (RtlStateTransferBlock(stream, block, sizeof block) &&
        RtlStateAccept(stream, dma_legacy_block_valid(block)) && snes->dma)
      dma_load_legacy_block(snes->dma, block);
  } else if (snes->dma) {
    dma_saveload(snes->dma, stream);
  }

  if (snes->ppu) ppu_saveload(snes->ppu, stream);
  if (snes->cart) cart_saveload(snes->cart, stream);

  if (version >= 6) transfer_beam(snes, stream, legacy);

  if (snes->ram) stream->transfer(stream, snes->ram, kSnesWramBytes);
  transfer_small(snes, stream, &snes->wram_port_addr, 4, kSnesWramBytes - 1);

  if (version >= 7) {
    uint8_t block[7];
    block[0] = snes->joy_strobe;
    block[1] = snes->joy_serial_pos[0];
    block[2] = snes->joy_serial_pos[1];
    state_put_u16(block + 3, snes->joy_latched[0]);
    state_put_u16(block + 5, snes->joy_latched[1]);
    if (RtlStateTransferBlock(stream, block, sizeof block)) {
      if (RtlStateAccept(stream, block[0] <= 1 && block[1] <= 16 && block[2] <= 16 &&
                                     state_get_u16(block + 3) <= 0xFFF && state_get_u16(block + 5) <= 0xFFF)) {
        snes->joy_strobe = block[0];
        snes->joy_serial_pos[0] = block[1];
        snes->joy_serial_pos[1] = block[2];
        snes->joy_latched[0] = state_get_u16(block + 3);
        snes->joy_latched[1] = state_get_u16(block + 5);
      }
    }
  } else if (loading) {
    // Layouts before 7 have no joypad block, so a load clears these fields instead of leaving the
    // running machine's values. Saving and checking passes leave them alone.
    snes->joy_strobe = 0;
    snes->joy_serial_pos[0] = snes->joy_serial_pos[1] = 0;
    snes->joy_latched[0] = snes->joy_latched[1] = 0;
    snes->nmi_flag = 0;
  }
  if (version >= 8) joypad_saveload(stream);
  if (version >= 10)
    transfer_small(snes, stream, &snes->nmi_flag, 1, 1);
  else if (loading)
    snes->nmi_flag = 0;
}

std::vector<uint8_t> s_backup;
bool s_backup_held = false;

// A copy of the whole machine at the newest layout, to undo a failed load.
// The buffer is kept between loads; it is measured again only when the
// machine's size changed.
bool backup_machine(Snes* snes) {
  int saved = s_save_version;
  s_save_version = kSnesSaveVersion;
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    // The first attempt trusts the size of the kept buffer. If the save fails or ends at another
    // position, the second attempt measures with a null destination, resizes and saves again. An
    // empty buffer is measured at once.
    if (attempt || s_backup.empty()) {
      StateStream measure = StateStreamMemorySave(nullptr, 0);
      snes_transfer(snes, &measure);
      if (measure.mem.failed) break;
      s_backup.resize(measure.mem.position);
    }
    StateStream save = StateStreamMemorySave(s_backup.data(), s_backup.size());
    snes_transfer(snes, &save);
    ok = !save.mem.failed && save.mem.position == s_backup.size();
  }
  s_save_version = saved;
  return ok;
}

// Puts the backup back. It cannot fail: the bytes are this machine's own, so
// no block is refused, and the scratch space the components use was sized by
// the backup's save pass.
void restore_machine(Snes* snes) {
  int saved = s_save_version;
  // The backup was written in the newest layout, so it must be read with that version even when
  // the failed load used an older one.
  s_save_version = kSnesSaveVersion;
  StateStream load = StateStreamMemoryRestore(s_backup.data(), s_backup.size());
  snes_transfer(snes, &load);
  s_save_version = saved;
}

}  // namespace

// --- Life cycle --------------------------------------------------------------

Snes* snes_init(uint8_t* ram) {
  // calloc zeroes every field. The work RAM belongs to the caller: it is only pointed to here, and
  // snes_free does not release it.
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  if (!snes) return nullptr;
  snes->ram = ram;
  snes->cpu = cpu_init();
  snes->apu = apu_init();
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  snes->pad_state[0] = snes->pad_state[1] = 0;
  g_snes = snes;
  g_snes_cpu = snes->cpu;
  if (snes->ppu) g_ppu = snes->ppu;
  return snes;
}

void snes_free(Snes* snes) {
  if (!snes) return;
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  // The shared pointers are dropped only if they refer to this machine, so freeing one machine
  // does not disconnect another that has become current.
  if (g_ppu == snes->ppu) g_ppu = nullptr;
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  if (g_snes == snes) g_snes = nullptr;
  std::free(snes);
}

void snes_reset(Snes* snes, bool hard) {
  if (!snes) return;
  g_snes_neighbours.fast_cpu_reset_apu_holdoff();
  snes->fast_cpu_apu_holdoff = 0;
  s_dma_halt = 0;
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  if (snes->apu) {
    // The audio thread may be running this APU (its paused top-up) and
    // reads the output ring: the reset is one more producer step.
    SnesApuLockScope lock;
    apu_reset(snes->apu);
  }
  dma_reset(snes->dma);
  if (snes->ppu) ppu_reset(snes->ppu);
  ppu_rasterReset();
  // Only a hard reset clears work RAM; a soft one keeps the contents. master_clock is not rewound
  // by this function in either case.
  if (hard && snes->ram) std::memset(snes->ram, 0, kSnesWramBytes);
  snes->wram_port_addr = 0;
  snes->h_pos = snes->v_pos = 0;
  snes->apu_cycles_owed = 0;
  snes->h_irq_enabled = snes->v_irq_enabled = snes->nmi_enabled = 0;
  snes->nmi_flag = 0;
  snes->paced_access = 0;
  snes->in_nmi = 0;
  snes->irq_flag = 0;
  snes->in_vblank = 0;
  snes->auto_joy_enabled = 0;
  snes->auto_joy_busy = 0;
  snes->joy_strobe = 0;
  snes->joy_serial_pos[0] = snes->joy_serial_pos[1] = 0;
  snes->joy_latched[0] = snes->joy_latched[1] = 0;
  snes->h_timer = snes->v_timer = 0x1FF;
  joypad_reset_state();
  snes->wrio_latch = 1;  // $4201 resets to $FF
  // The results match operands of all ones: 255 * 255 = 0xFE01, and 0xFFFF / 255 = 0x0101.
  snes->mul_a = 0xFF;
  snes->mul_div_result = 0xFE01;
  snes->dividend = 0xFFFF;
  snes->quotient = 0x0101;
}

void snes_saveload_set_version(int version) { s_save_version = version == 0 ? kSnesSaveVersion : version; }
int snes_saveload_get_version() { return s_save_version; }

void snes_saveload(Snes* snes, StateStream* stream) {
  if (!snes || !stream) return;
  if (RtlStateStreamChecking(stream)) {
    snes_transfer(snes, stream);
    return;
  }
  // A load that fails part-way puts back the machine as it was; without a
  // copy to put back, nothing is loaded.
  bool own_backup = false;
  // A copy is made only for a real load that has not failed yet. Streams that restore the backup
  // are left out, since copying then would overwrite the bytes being read, and a copy held through
  // snes_snapshot_backup is used instead of a new one.
  if (RtlStateStreamLoading(stream) == 1 && !RtlStateStreamRestoring(stream) && !RtlStateStreamFailed(stream) &&
      !s_backup_held) {
    own_backup = backup_machine(snes);
    if (!own_backup) {
      RtlStateStreamFail(stream);
      return;
    }
  }
  snes_transfer(snes, stream);
  if (RtlStateStreamFailed(stream) && (own_backup || s_backup_held) && RtlStateStreamLoading(stream) == 1) {
    restore_machine(snes);
    return;
  }
  // A save leaves the machine as it stands: the emulation flag and the fast
  // CPU's hold-off travel in the blocks and come back with a load.
  if (RtlStateStreamLoading(stream) == 1) cart_restart_coprocessor_clocks(snes->cart, snes->master_clock);
}

bool snes_snapshot_backup(Snes* snes) {
  if (!snes) return false;
  // While the copy is held, failed loads return to this point, however many loads are tried.
  s_backup_held = backup_machine(snes);
  return s_backup_held;
}

void snes_snapshot_restore(Snes* snes) {
  if (snes && s_backup_held) restore_machine(snes);
}

// Only the claim is dropped; the buffer stays allocated for the next backup.
void snes_snapshot_release() { s_backup_held = false; }

// --- Clock and beam ------------------------------------------------------------

void snes_sync_master_clock(Snes* snes, uint64_t target) {
  // While the beam is held, master_clock does not move either, so the whole span is still due
  // afterwards.
  if (!snes || s_beam_hold) return;
  // A target in the past sets the clock back but leaves the beam where it is.
  if (target < snes->master_clock) {
    snes->master_clock = target;
    return;
  }
  uint64_t left = target - snes->master_clock;
  if (left == 0) return;
  // A few clocks inside a line (a polling CPU's steps): nothing but the
  // horizontal position and the auto-joypad countdown moves unless the span
  // reaches the line's end or its HDMA point, the auto-joypad start, or an
  // IRQ point is armed.
  const uint32_t h = snes->h_pos;
  if (left < kSnesLineClocks - h && !(h < kHdmaPoint && h + left >= kHdmaPoint) &&
      !(s_raster_irq_beam && (snes->h_irq_enabled || snes->v_irq_enabled)) &&
      !(h == 0 && snes->v_pos == kVblankLine && snes->auto_joy_enabled)) {
    const uint32_t step = uint32_t(left);
    snes->auto_joy_busy = snes->auto_joy_busy > step ? uint16_t(snes->auto_joy_busy - step) : 0;
    snes->h_pos = uint16_t(h + step);
    snes->in_vblank = snes->v_pos >= kVblankLine;
    snes->master_clock = target;
    return;
  }
  while (left > 0) {
    uint32_t piece = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(left);
    uint32_t got = beam_advance(snes, piece);
    snes->master_clock += got;
    left -= got;
    // master_clock then stands at the IRQ, short of the target, so the caller has to call again
    // for the rest. charge_clocks, in contrast, runs through IRQs.
    if (got < piece) break;  // an IRQ was raised; the caller handles it first
  }
}

uint64_t snes_take_dma_halt() {
  // Reading empties the total, so each halted clock is handed out once.
  uint64_t n = s_dma_halt;
  s_dma_halt = 0;
  return n;
}

void snes_advance_master_cycles(Snes* snes, uint32_t n) {
  if (!snes) return;
  // May stop early at an IRQ point; master_clock takes only the clocks actually advanced, and the
  // rest of n is dropped.
  snes->master_clock += beam_advance(snes, n);
}

uint32_t snes_master_clocks_until_line(Snes* snes, int line) {
  if (!snes || line < 0 || line > int(kSnesFrameLines) - 1) return 0;
  int v = snes->v_pos;
  if (v == line && snes->h_pos == 0) return 0;
  uint32_t lines = uint32_t(line > v ? line - v : line + int(kSnesFrameLines) - v);
  return lines * kSnesLineClocks - snes->h_pos;
}

uint32_t snes_master_clocks_until_irq(Snes* snes) {
  // 0 stands for no IRQ to wait for, and also for one already pending.
  if (!snes || snes->irq_flag || !(snes->h_irq_enabled || snes->v_irq_enabled)) return 0;
  uint32_t target = snes->h_irq_enabled ? uint32_t(snes->h_timer) * 4 : 0;
  if (target >= kSnesLineClocks) return 0;
  uint32_t h = snes->h_pos;
  // When the target is behind, the subtraction wraps below zero and adding a line brings it back:
  // target 400 at h = 500 gives a line less 100. A beam exactly on the target gets a full line,
  // unlike in snes_next_irq_master, where it gets the present moment.
  if (!snes->v_irq_enabled) return target - h + (h >= target ? kSnesLineClocks : 0);
  uint32_t vt = snes->v_timer;
  if (vt >= kSnesFrameLines) return 0;
  uint32_t v = snes->v_pos;
  uint64_t d;
  if (v == vt)
    d = target > h ? target - h : uint64_t(target) + kSnesFrameClocks - h;
  else
    d = uint64_t(vt > v ? vt - v : vt + kSnesFrameLines - v) * kSnesLineClocks + target - h;
  return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
}

bool snes_next_irq_master(Snes* snes, uint64_t now, uint64_t* out) {
  if (!snes || !out || !(snes->h_irq_enabled || snes->v_irq_enabled)) return false;
  uint32_t target = snes->h_irq_enabled ? uint32_t(snes->h_timer) * 4 : 0;
  if (target >= kSnesLineClocks) return false;
  uint32_t h = snes->h_pos;
  if (!snes->v_irq_enabled) {
    *out = target >= h ? now + (target - h) : now + (kSnesLineClocks - h) + target;
    return true;
  }
  uint32_t vt = snes->v_timer;
  uint32_t v = snes->v_pos;
  if (v == vt && target >= h) {
    *out = now + (target - h);
    return true;
  }
  uint64_t clocks = kSnesLineClocks - h;
  uint32_t line = (v + 1) % kSnesFrameLines;
  // The search starts on the next line and ends with the current one a frame later, which covers a
  // target already passed on its own line. A v_timer beyond the frame matches nothing and gives
  // false, with *out untouched.
  for (uint32_t i = 0; i < kSnesFrameLines; ++i) {
    if (line == vt) {
      *out = now + clocks + target;
      return true;
    }
    clocks += kSnesLineClocks;
    line = (line + 1) % kSnesFrameLines;
  }
  return false;
}

uint32_t snes_master_clocks_until_beam_event(const Snes* snes) {
  if (!snes || s_beam_hold || snes->auto_joy_busy) return 0;
  uint32_t h = snes->h_pos;
  uint32_t v = snes->v_pos;
  // Line 225 or the end of the frame, whichever comes first.
  uint32_t d = (v < kVblankLine ? kVblankLine - v : kSnesFrameLines - v) * kSnesLineClocks - h;
  if (v < kVblankLine && hdma_on(snes)) {
    uint32_t e = h < kHdmaPoint ? kHdmaPoint - h : kSnesLineClocks - h + kHdmaPoint;
    if (e < d) d = e;
  }
  if (s_raster_irq_beam && (snes->h_irq_enabled || snes->v_irq_enabled)) {
    uint32_t target = snes->h_irq_enabled ? uint32_t(snes->h_timer) * 4 : 0;
    if (target < kSnesLineClocks) {
      uint32_t e = d;
      if (!snes->v_irq_enabled) {
        e = target >= h ? target - h : kSnesLineClocks - h + target;
      } else {
        uint32_t vt = snes->v_timer;
        if (v == vt && target >= h)
          e = target - h;
        else if (vt > v && vt < kSnesFrameLines)
          e = (vt - v) * kSnesLineClocks - h + target;
        // Otherwise not before the frame wraps.
      }
      if (e < d) d = e;
    }
  }
  return d;
}

// The hold stops snes_sync_master_clock and makes snes_master_clocks_until_beam_event answer 0.
// DMA charges and snes_advance_master_cycles still move the beam.
void snes_beam_hold(int hold) { s_beam_hold = hold; }
void snes_set_hdma_beam_enabled(Snes* snes, bool on) {
  // Stored inverted, so a zeroed machine or a widened old snapshot has beam HDMA on.
  if (snes) snes->hdma_beam_off = on ? 0 : 1;
}
void snes_set_rdnmi_beam_enabled(bool on) { s_rdnmi_beam = on; }
// Governs whether the beam raises IRQs; the two functions that predict the next IRQ do not look at
// it.
void snes_set_raster_irq_beam_enabled(bool on) { s_raster_irq_beam = on; }
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn) { s_charge_hook = fn; }
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) { s_wram_log = fn; }

// --- Buses -----------------------------------------------------------------------

uint8_t snes_read(Snes* snes, uint32_t addr) {
  uint8_t bank = uint8_t(addr >> 16);
  uint16_t off = uint16_t(addr);
  // These banks are tested first because they have bit 6 set and would otherwise go to the
  // cartridge. The mask joins them into one 128 KiB range: $7F0000 is offset 0x10000.
  if (bank == 0x7E || bank == 0x7F) return snes->ram[addr & 0x1FFFF];
  if (!(bank & 0x40)) {
    if (off < 0x2000) return snes->ram[off];
    if (off >= 0x2100 && off < 0x2200) return snes_readBBus(snes, uint8_t(off));
    if (off == 0x4016 || off == 0x4017 || (off >= 0x4200 && off < 0x4220)) return snes_readReg(snes, off);
    if (off >= 0x4300 && off < 0x4380) return dma_read(snes->dma, off);
  }
  return cart_read(snes->cart, bank, off);
}

void snes_write(Snes* snes, uint32_t addr, uint8_t value) {
  uint8_t bank = uint8_t(addr >> 16);
  uint16_t off = uint16_t(addr);
  if (bank == 0x7E || bank == 0x7F) {
    wram_store(snes, addr & 0x1FFFF, value, "snes_write");
  } else if (!(bank & 0x40)) {
    if (off < 0x2000) {
      wram_store(snes, off, value, "snes_write_mirror");
    } else if (off >= 0x2100 && off < 0x2200) {
      snes_writeBBus(snes, uint8_t(off), value);
    } else if (off == 0x4016 || (off >= 0x4200 && off < 0x4220)) {
      snes_writeReg(snes, off, value);
    } else if (off >= 0x4300 && off < 0x4380) {
      dma_write(snes->dma, off, value);
      Cart* cart = snes->cart;
      // The S-DD1 keeps its own copies of the channel registers, so it has to see the same write
      // as the DMA unit.
      if (cart && cart->type == kCartSdd1) sdd1_dma_channel_write(cart->sdd1, off, value);
    }
  }
  // Reached by every write, including those already taken by work RAM or a register, so the
  // cartridge sees the whole bus.
  cart_write(snes->cart, bank, off, value);
}

uint8_t snes_readBBus(Snes* snes, uint8_t b) {
  // SLHV latches the counters only while WRIO bit 7 (the light-gun line) is high.
  if (b == 0x37 && !snes->wrio_latch) return 0;
  if (b < 0x40) return g_ppu ? uint8_t(ppu_read(g_ppu, b)) : 0;
  if (b < 0x80) return read_apu_port(snes, b);
  if (b == 0x80) {
    uint8_t v = snes->ram[snes->wram_port_addr & 0x1FFFF];
    snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_writeBBus(Snes* snes, uint8_t b, uint8_t value) {
  if (b < 0x40) {
    if (g_ppu) ppu_write(g_ppu, b, value);
    return;
  }
  if (b < 0x80) {
    g_snes_neighbours.fast_cpu_note_apu_io();
    g_snes_neighbours.apu_write(uint16_t(0x2100 | b), value);
    return;
  }
  switch (b) {
    case 0x80:
      wram_store(snes, snes->wram_port_addr & 0x1FFFF, value, "wmdata");
      snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
      break;
    // The port address has 17 bits, and each of the three registers replaces its own part and
    // keeps the others. Accesses through $2180 advance it and wrap from 0x1FFFF to 0.
    case 0x81: snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value; break;
    case 0x82: snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | uint32_t(value) << 8; break;
    case 0x83: snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | uint32_t(value & 1) << 16; break;
    default: break;
  }
}

uint8_t snes_readReg(Snes* snes, uint16_t reg) {
  if (!snes) return 0;
  switch (reg) {
    case 0x4016:
    case 0x4017:
      return joypad_read_port(snes, reg - 0x4016);
    case 0x4210: {
      uint8_t v = uint8_t(snes->in_nmi << 7 | 2);
      if (s_rdnmi_beam && snes->nmi_flag) v = 0x82;
      // Reading acknowledges: both sources of bit 7 are cleared, so a second read shows it clear
      // until the next vertical blank sets it.
      snes->in_nmi = 0;
      snes->nmi_flag = 0;
      return v;
    }
    case 0x4211: {
      uint8_t v = uint8_t(snes->irq_flag << 7);
      snes->irq_flag = 0;
      return v;
    }
    case 0x4212:
      // A loop polling this register may have no other source of time, so each read moves the beam
      // 64 clocks. When either flag is set, this step is left out.
      if (!g_interp_apu_driving && !snes->paced_access) beam_peek_step(snes, 64);
      return uint8_t((snes->auto_joy_busy ? 1 : 0) | (snes->h_pos > 1023 ? 0x40 : 0) |
                     (snes->in_vblank || snes->v_pos > 224 ? 0x80 : 0));
    case 0x4213: return joypad_read_iobit();
    case 0x4214: return uint8_t(snes->quotient);
    case 0x4215: return uint8_t(snes->quotient >> 8);
    case 0x4216: return uint8_t(snes->mul_div_result);
    case 0x4217: return uint8_t(snes->mul_div_result >> 8);
    default:
      if (reg >= 0x4218 && reg <= 0x421F) return joypad_auto_read_reg_addr(snes, reg);
      return 0;
  }
}

void snes_writeReg(Snes* snes, uint16_t reg, uint8_t value) {
  if (!snes) return;
  switch (reg) {
    case 0x4016:
      joypad_write_strobe(snes, value);
      break;
    case 0x4200:
      snes->auto_joy_enabled = value & 1;
      if (!snes->auto_joy_enabled) snes->auto_joy_busy = 0;
      snes->h_irq_enabled = (value >> 4) & 1;
      snes->v_irq_enabled = (value >> 5) & 1;
      snes->nmi_enabled = (value >> 7) & 1;
      // Turning off both timers also withdraws a pending IRQ; leaving one on keeps it.
      if (!snes->h_irq_enabled && !snes->v_irq_enabled) snes->irq_flag = 0;
      if (reg_trace() && s_trace_4200 < 20) {
        ++s_trace_4200;
        std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, snes->nmi_enabled,
                     snes->h_irq_enabled, snes->v_irq_enabled, snes->auto_joy_enabled);
      }
      break;
    case 0x4201:
      // A fall of bit 7 latches the PPU counters, done through a read of $2137 whose result is
      // discarded. The old level must be tested before wrio_latch is updated.
      if (snes->wrio_latch && !(value & 0x80) && g_ppu) ppu_read(g_ppu, 0x37);
      snes->wrio_latch = (value >> 7) & 1;
      joypad_write_iobit(snes, value);
      break;
    case 0x4202: snes->mul_a = value; break;
    case 0x4203: snes->mul_div_result = uint16_t(snes->mul_a * value); break;
    case 0x4204: snes->dividend = uint16_t((snes->dividend & 0xFF00) | value); break;
    case 0x4205: snes->dividend = uint16_t((snes->dividend & 0x00FF) | value << 8); break;
    case 0x4206:
      // $4216/$4217 serve both units, so a division overwrites the last product with its
      // remainder: 1000 / 7 gives 142 and 6. Division by zero gives quotient 0xFFFF and returns
      // the dividend as remainder.
      if (value) {
        snes->quotient = uint16_t(snes->dividend / value);
        snes->mul_div_result = uint16_t(snes->dividend % value);
      } else {
        snes->quotient = 0xFFFF;
        snes->mul_div_result = snes->dividend;
      }
      break;
    case 0x4207: snes->h_timer = uint16_t((snes->h_timer & 0x100) | value); break;
    case 0x4208: snes->h_timer = uint16_t((snes->h_timer & 0xFF) | (value & 1) << 8); break;
    case 0x4209:
      snes->v_timer = uint16_t((snes->v_timer & 0x100) | value);
      if (snes->v_irq_enabled && snes->v_pos <= 224 && snes->v_timer < snes->v_pos) {
        ++snes->vtime_late_count;
        snes->vtime_late_key = uint32_t(snes->v_pos) << 16 | snes->v_timer;
      }
      break;
    case 0x420A: snes->v_timer = uint16_t((snes->v_timer & 0xFF) | (value & 1) << 8); break;
    case 0x420B: start_general_dma(snes, value); break;
    case 0x420C:
      g_zovororovu_last_hdmaen = value;
      ppu_wlog_note_reg(0x420C, value);
      ppu_rasterRecord(0x420C, snes->v_pos, value);
      dma_startDma(snes->dma, value, true);
      break;
    default:
      break;
  }
}

void snes_catchupApu(Snes* snes) {
  if (!snes) return;
  double debt = snes->apu_cycles_owed;
  // Written as a negated test so that NaN becomes 0 along with negative debt.
  if (!(debt > 0)) debt = 0;
  int n;
  if (debt > 10000) {
    // Debt above the cap is discarded, not carried over, which bounds the work of one call. Below
    // it only whole cycles run and the fraction stays owed: 123.75 runs 123 and keeps 0.75.
    debt = 10000;
    n = 10000;
  } else {
    n = int(debt);
  }
  // What the run produces is the CPU's catch-up's; a catch-up that runs
  // nothing (a polling CPU's, inside a look-ahead) produces nothing.
  if (snes->apu && !apu_catchUpWithoutRun(snes->apu, n)) {
    g_audio_trace_hooks.set_producer(1);
    apu_runCycles(snes->apu, n);
  }
  g_audio_trace_hooks.set_producer(0);
  ++s_catchup_calls;
  s_catchup_cycles += uint64_t(n);
  // The cycles count as paid even when the APU reported that no run was needed.
  debt -= n;
  snes->apu_cycles_owed = debt > 0 ? debt : 0;
}

void snes_catchup_stats(uint64_t* calls_out, uint64_t* cycles_out) {
  if (calls_out) *calls_out = s_catchup_calls;
  if (cycles_out) *cycles_out = s_catchup_cycles;
}

uint16_t SwapInputBits(uint16_t word) { return joypad_auto_read_word(word); }
