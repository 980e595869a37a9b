// The emulated console: system record, master clock and beam, the CPU's
// A-bus and B-bus, and the $42xx registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/cpu.h"

struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct StateStream;

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;  // register traffic goes through g_ppu
  Dma* dma;
  Cart* cart;
  uint16_t pad_state[2];  // players 1 and 2 as the runtime sets them
  uint8_t joy_strobe;
  uint8_t joy_serial_pos[2];
  uint16_t joy_latched[2];
  uint32_t wram_port_addr;  // 17 bits
  uint8_t* ram;             // 128 KiB work RAM
  uint8_t nmi_flag;
  uint8_t paced_access;
  uint64_t master_clock;  // master clocks up to which the beam has moved
  uint16_t h_pos;         // 0..1363
  uint16_t v_pos;         // 0..261
  double apu_cycles_owed;
  uint8_t h_irq_enabled, v_irq_enabled, nmi_enabled;
  uint16_t h_timer, v_timer;
  uint8_t in_nmi;
  uint8_t irq_flag;
  uint32_t irq_raised_count;
  uint32_t irq_silent_frames;
  uint16_t irq_silent_v_timer;
  uint8_t irq_raised_this_frame;
  uint32_t irq_missed_count;
  uint32_t irq_missed_key;
  uint16_t irq_missed_line, irq_missed_late;
  uint32_t vtime_late_count;
  uint32_t vtime_late_key;
  uint8_t in_vblank;
  uint8_t hdma_beam_off;
  uint8_t auto_joy_enabled;
  uint16_t auto_joy_busy;
  uint8_t wrio_latch;
  uint8_t mul_a;
  uint16_t mul_div_result;
  uint16_t dividend;
  uint16_t quotient;
  // Master clock before which the fast CPU leaves paced accesses alone after
  // APU port traffic; 0 when nothing holds it off.
  uint64_t fast_cpu_apu_holdoff;
  // While set, frames run without drawing a picture (run-ahead, turbo).
  uint8_t skip_render;
};

// Beam geometry.
constexpr uint32_t kSnesLineClocks = 1364;
constexpr uint32_t kSnesFrameLines = 262;
constexpr uint32_t kSnesFrameClocks = kSnesLineClocks * kSnesFrameLines;  // 357,368
constexpr uint32_t kSnesWramBytes = 0x20000;
// Snapshot layout versions this machine reads; it always writes the newest.
constexpr int kSnesSaveVersionMin = 6;
constexpr int kSnesSaveVersion = 10;
// Fixed snapshot block sizes.
constexpr uint32_t kSnesBeamBlockBytes = 96;
constexpr uint32_t kSnesLegacyBeamBlockBytes = 40;

extern Snes* g_snes;

// Life cycle.
Snes* snes_init(uint8_t* ram);
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);
void snes_saveload(Snes* snes, StateStream* stream);
void snes_saveload_set_version(int version);  // 0 means the newest
int snes_saveload_get_version();
// A copy of the whole machine held aside while a caller loads a snapshot in
// several steps: a failed load then restores it (snes_saveload does so on its
// own, and takes its own copy when none is held).
bool snes_snapshot_backup(Snes* snes);
void snes_snapshot_restore(Snes* snes);
void snes_snapshot_release();

// Clock and beam.
void snes_sync_master_clock(Snes* snes, uint64_t target);
void snes_advance_master_cycles(Snes* snes, uint32_t n);
uint32_t snes_master_clocks_until_line(Snes* snes, int line);
uint32_t snes_master_clocks_until_irq(Snes* snes);
bool snes_next_irq_master(Snes* snes, uint64_t now, uint64_t* out);
// Master clocks the beam can still advance from where it stands before it
// does anything but move: raise an H/V IRQ, run HDMA at H=1024, enter line
// 225 (RDNMI, auto joypad read) or wrap the frame. Syncing to any point
// short of that changes nothing but the position, so a caller may sync
// lazily up to it. 0 while the beam is held or the auto joypad read is busy
// (its count-down follows each sync step).
uint32_t snes_master_clocks_until_beam_event(const Snes* snes);
void snes_beam_hold(int hold);
void snes_set_hdma_beam_enabled(Snes* snes, bool on);
void snes_set_rdnmi_beam_enabled(bool on);
void snes_set_raster_irq_beam_enabled(bool on);
// Master clocks general DMA has held the S-CPU since the last call. The
// processor stops while a transfer runs (the beam and the chips go on), so the
// code that wrote $420B adds them to the CPU's clock after that write.
uint64_t snes_take_dma_halt();
typedef void (*SnesMasterClockChargeHook)(Snes* snes, uint64_t clocks);
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn);
typedef void (*SnesWramWriteLogHook)(uint32_t offset, uint8_t value, const char* tag);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);

// Buses and registers.
uint8_t snes_read(Snes* snes, uint32_t addr);
void snes_write(Snes* snes, uint32_t addr, uint8_t value);
uint8_t snes_readBBus(Snes* snes, uint8_t b);
void snes_writeBBus(Snes* snes, uint8_t b, uint8_t value);
uint8_t snes_readReg(Snes* snes, uint16_t reg);
void snes_writeReg(Snes* snes, uint16_t reg, uint8_t value);
void snes_catchupApu(Snes* snes);
void snes_catchup_stats(uint64_t* calls_out, uint64_t* cycles_out);
uint16_t SwapInputBits(uint16_t word);

// ROM loading (snes_other.cpp).
bool snes_loadRom(Snes* snes, const uint8_t* image, size_t size);
