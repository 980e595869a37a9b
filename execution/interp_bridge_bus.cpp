// The floor's bus: the interpreter's four callbacks routed to the bus of
// generated code, counting each instruction's bus cycles and master clocks,
// classifying reads into the epochs that tell idle waiting from work, and
// keeping the APU only as far behind as it may be. Between APU-port accesses
// the APU's master clocks are added up and paid in one catch-up at a port
// access or when the sum crosses the threshold.
//
// Hot path: no allocation, no lock outside the APU payment, plain counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "execution/cpu_state_machine.h"
#include "execution/interp_bridge_internal.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "execution/engine_links.h"
#include "execution/guest_scope_checkpoint.h"
#include "machine/snes_neighbours.h"

uint64_t g_interp_bridge_write_epoch;

namespace ibr {
namespace {

// Environment, read on first need.
int64_t s_flush_threshold = -1;
int s_no_apu = -1;
int64_t s_flush_threshold_override = -1;
int s_regwrite_diag = -1;
int s_apu_port_diag = -1;
uint32_t s_apu_port_write_lines;
uint32_t s_apu_port_writew_lines;
uint32_t s_apu_port_read_lines;
uint16_t s_apu_port_last_read;
bool s_apu_port_read_seen;

void read_flush_threshold() {
  const char* v = std::getenv("ZOVOROROVU_LLE_APU_FLUSH_THRESH");
  if (!v || !*v) {
    s_flush_threshold = 1024;
    return;
  }
  long long n = std::strtoll(v, nullptr, 0);
  s_flush_threshold = n < 0 ? 0 : n;
}

bool regwrite_diag() {
  if (s_regwrite_diag < 0) s_regwrite_diag = std::getenv("ZOVOROROVU_REGWRITE_DIAG") != nullptr;
  return s_regwrite_diag != 0;
}

bool apu_port_diag() {
  if (s_apu_port_diag < 0) s_apu_port_diag = std::getenv("ZOVOROROVU_APU_PORT_DIAG") != nullptr;
  return s_apu_port_diag != 0;
}

const Cart* s_rom_key_cart;
const uint8_t* s_rom_key_rom;
uint32_t s_rom_key_size;
uint8_t s_rom_key_type = 0xFF;
const uint8_t* s_rom_key_sram;

inline bool system_bank(uint8_t bank) { return !(bank & 0x40); }
inline bool apu_port(uint16_t a) { return a >= 0x2140 && a <= 0x217F; }

// Registers the machine changes by itself.
inline bool live_register(uint32_t addr24) {
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  if (!system_bank(bank)) return false;
  return (a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 || a == 0x4017 ||
         (a >= 0x4210 && a <= 0x4212);
}

inline int region_speed(uint8_t bank, uint16_t a) {
  if (a & 0x8000) return (bank & 0x80) && (g_memsel & 1) ? 6 : 8;
  if (bank & 0x40) return (bank & 0x80) && (g_memsel & 1) ? 6 : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}

inline void count_access(uint32_t addr24) {
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += static_cast<uint64_t>(region_speed(static_cast<uint8_t>(addr24 >> 16),
                                                              static_cast<uint16_t>(addr24)));
  }
}

inline void live_read() {
  s_interp_continuous_read_epoch++;
  if (!s_idle_poll_now) s_interp_idle_live_epoch++;
}

inline void dynamic_value(uint32_t addr24, uint8_t value) { note_dynamic_value(addr24, value); }

// Before any APU-port access: the APU must be up to date. On the frame
// timeline a port read's own sync takes it to the read's clock, where a
// flush here would: only the debt's count is settled (a polling loop reads
// thousands of times a frame).
inline void apu_port_rule(CpuState* cpu, bool read) {
  if (apu_disabled()) {
    s_apu_pending_master = 0;
    return;
  }
  if (!s_apu_pending_master) return;
  if (read && apu_timeline_paced()) {
    s_apu_pending_master = 0;
    g_apu_last_sync_master = cpu->master_clock;
    return;
  }
  bridge_apu_flush(cpu);
}

inline void apu_sync_after_write() {
  if (!g_snes || !g_snes->apu) return;
  g_snes_neighbours.apu_lock();
  g_snes_neighbours.sync_apu_to_cpu_locked();
  g_snes_neighbours.apu_unlock();
}

inline bool is_sdd1() { return bus_cart_type() == kCartSdd1; }

// A write that may start general DMA: only this write's transfer holds this
// CPU, so a halt left by a transfer started another way is dropped first.
inline bool starts_dma(uint8_t bank, uint16_t a, uint16_t last) {
  return system_bank(bank) && a <= 0x420B && last >= 0x420B;
}

// The CPU stands still while the transfer runs: its clocks count as the
// instruction's bus time (clock, DRAM refresh and APU after the step).
inline void dma_halt(CpuState* cpu) {
  uint64_t halt = snes_take_dma_halt();
  if (!halt) return;
  if (s_interp_bus_timing_active) {
    s_interp_bus_master += halt;
  } else {
    cpu->master_clock += halt;
    apu_charge(cpu, halt, true);
  }
}

}  // namespace

uint64_t apu_flush_threshold() {
  if (s_flush_threshold_override >= 0) return static_cast<uint64_t>(s_flush_threshold_override);
  if (s_flush_threshold < 0) read_flush_threshold();
  return static_cast<uint64_t>(s_flush_threshold);
}

bool apu_disabled() {
  if (s_no_apu < 0) s_no_apu = std::getenv("ZOVOROROVU_INTERP_NOAPU") != nullptr;
  return s_no_apu != 0;
}

void bus_refresh_rom_map() {
  Cart* c = bus_cart();
  const uint8_t* rom = c ? c->rom : nullptr;
  uint32_t size = c ? c->rom_size : 0;
  uint8_t type = c ? c->type : 0;
  const uint8_t* sram = c ? c->sram : nullptr;
  if (c == s_rom_key_cart && rom == s_rom_key_rom && size == s_rom_key_size && type == s_rom_key_type &&
      sram == s_rom_key_sram)
    return;
  s_rom_key_cart = c;
  s_rom_key_rom = rom;
  s_rom_key_size = size;
  s_rom_key_type = type;
  s_rom_key_sram = sram;
  std::memset(s_rom_bank, 0, sizeof(s_rom_bank));
  // Boards whose $8000-$FFFF ROM map never changes: plain LoROM and HiROM,
  // and the DSP and CX4 boards (their coprocessor windows lie below $8000).
  // The SuperFX, SA-1 and S-DD1 remap or withhold ROM at run time.
  if (!c || !rom || !size ||
      (type != kCartLoRom && type != kCartHiRom && type != kCartDspLoRom && type != kCartDspHiRom &&
       type != kCartCx4))
    return;
  for (int bank = 0; bank < 256; bank++) {
    uint8_t b = static_cast<uint8_t>(bank);
    const uint8_t* lo = cart_getRomPtr(c, b, 0x8000);
    if (!lo) continue;
    // Contiguous over the half-bank: check both ends and a few points between.
    bool ok = true;
    for (uint32_t off : {0x8001u, 0x9000u, 0xA000u, 0xC000u, 0xE000u, 0xFFFEu, 0xFFFFu}) {
      if (cart_getRomPtr(c, b, static_cast<uint16_t>(off)) != lo + (off - 0x8000)) {
        ok = false;
        break;
      }
    }
    if (ok && lo >= rom && lo + 0x8000 <= rom + size) s_rom_bank[bank] = lo;
  }
}

uint8_t peek_code(CpuState* cpu, uint32_t addr24) {
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  if (bank == 0x7E) return cpu->ram[a];
  if (bank == 0x7F) return cpu->ram[0x10000u + a];
  if (system_bank(bank) && a < 0x2000) return cpu->ram[a];
  if ((a & 0x8000) && s_rom_bank[bank]) return s_rom_bank[bank][a - 0x8000];
  long so = cpu_sram_offset(bank, a);
  if (so >= 0) return g_sram[so];
  if (system_bank(bank) && a < 0x8000) return cpu->open_bus;  // I/O: never touched by a look
  const uint8_t* p = bus_cart_rom_ptr(bank, a);
  return p ? *p : cpu->open_bus;
}

void beam_sync_to(uint64_t target) {
  Snes* snes = g_snes;
  if (!snes) return;
  snes_sync_master_clock(snes, target);
  s_beam_deadline = snes->master_clock + snes_master_clocks_until_beam_event(snes);
}

void apu_charge(CpuState* cpu, uint64_t master_delta, bool sync_first) {
  if (!rtl_apu_extended_frame_timing() && bus_cart_type() == kCartSa1 && bus_cart()->sa1 &&
      rtl_apu_frame_timeline_active())
    return;
  s_apu_pending_master += master_delta;
  if (s_apu_pending_master >= apu_flush_threshold()) {
    if (apu_disabled()) {
      s_apu_pending_master = 0;
      return;
    }
    if (sync_first) sync_machine(cpu);
    bridge_apu_flush(cpu);
  }
}

void apu_pay_in_chunks(CpuState* cpu, uint64_t total, uint64_t chunk, int max_chunks) {
  if (apu_disabled()) {
    s_apu_pending_master = 0;
    return;
  }
  for (int i = 0; i < max_chunks && total > 0; i++) {
    uint64_t piece = total < chunk ? total : chunk;
    s_apu_pending_master = piece;
    bridge_apu_flush(cpu);
    total -= piece;
  }
  s_apu_pending_master = total;
}

uint32_t bus_access_clocks(uint32_t addr24) {
  return static_cast<uint32_t>(region_speed(static_cast<uint8_t>(addr24 >> 16), static_cast<uint16_t>(addr24)));
}

void apu_flush_if_due(CpuState* cpu) {
  if (s_apu_pending_master >= apu_flush_threshold()) {
    if (apu_disabled())
      s_apu_pending_master = 0;
    else
      bridge_apu_flush(cpu);
  }
}

}  // namespace ibr

using namespace ibr;

namespace {

// Everything but plain ROM, work RAM and the low-RAM mirror.
[[gnu::noinline]] uint8_t bus_read_general(CpuState* cpu, uint32_t addr) {
  count_access(addr);
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t a = static_cast<uint16_t>(addr);
  if (a & 0x8000) {
    uint8_t v;
    if (cpu_read8_plain_rom(cpu, bank, a, &v)) {
      if (system_bank(bank) || !is_sdd1()) return v;
      live_read();
      dynamic_value(addr, v);
      return v;
    }
  }
  Cart* cart = bus_cart();
  if (bank == 0x7E || bank == 0x7F) {
    // What cpu_read8 does for work RAM, without the call.
    uint8_t v = cpu->ram[(bank == 0x7F ? 0x10000u : 0u) + a];
    cpu->open_bus = v;
    if (cart) {
      cart->cpu_bus_addr = addr;
      if (cart->type == kCartSdd1) {
        live_read();
        dynamic_value(addr, v);
      }
    }
    return v;
  }
  if (system_bank(bank)) {
    if (a <= 0x1FFF) {
      live_read();
      uint8_t v = cpu->ram[a];
      cpu->open_bus = v;
      if (cart) cart->cpu_bus_addr = addr;
      dynamic_value(addr, v);
      return v;
    }
    if (a <= 0x7FFF) {
      beam_settle();
      s_interp_volatile_read_epoch++;
      if (apu_port(a)) {
        live_read();
        apu_port_rule(cpu, true);
        uint8_t v = cpu_read8(cpu, bank, a);
        dynamic_value(addr, v);
        return v;
      }
      if ((a >= 0x2134 && a <= 0x213F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 || a == 0x4017 ||
          (a >= 0x4210 && a <= 0x4212)) {
        live_read();
        uint8_t v = cpu_read8(cpu, bank, a);
        dynamic_value(addr, v);
        return v;
      }
      return cpu_read8(cpu, bank, a);
    }
  }
  // a >= $8000 that plain ROM did not serve, or banks $40-$7D and $C0-$FF.
  beam_settle();
  bool sdd1 = is_sdd1();
  if (!bus_cart_rom_ptr(bank, a) || (sdd1 && bank >= 0xC0)) s_interp_volatile_read_epoch++;
  if ((bank & 0x40) && sdd1) {
    live_read();
    uint8_t v = cpu_read8(cpu, bank, a);
    dynamic_value(addr, v);
    return v;
  }
  return cpu_read8(cpu, bank, a);
}

}  // namespace

uint8_t bridge_bus_read(void* user, uint32_t addr) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint32_t bank = addr >> 16;
  uint32_t a = addr & 0xFFFF;
  if (a & 0x8000) {
    // Plain ROM: what cpu_read8 serves there, without the calls. No beam
    // settle: a ROM byte cannot see the beam.
    if (const uint8_t* base = s_rom_bank[bank]) {
      if (s_interp_bus_timing_active) {
        s_interp_bus_cycles++;
        s_interp_bus_master += 8 - ((bank >> 6) & (static_cast<uint32_t>(g_memsel) << 1) & 2);
      }
      uint8_t v = base[a - 0x8000];
      cpu->open_bus = v;
      g_snes->cart->cpu_bus_addr = addr;  // a plain-ROM bank implies a cartridge
      return v;
    }
  }
  // Work RAM, its upper half too (code copied there runs from it).
  if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && a < 0x2000)) {
    Cart* cart = bus_cart();
    if (!cart || cart->type != kCartSdd1) {
      if (s_interp_bus_timing_active) {
        s_interp_bus_cycles++;
        s_interp_bus_master += 8;
      }
      uint8_t v;
      if (bank & 0x40) {
        // What cpu_read8 does for work RAM, without the call; no epoch.
        v = cpu->ram[(bank & 1) << 16 | a];
      } else {
        live_read();
        v = cpu->ram[a];
        dynamic_value(addr, v);
      }
      cpu->open_bus = v;
      if (cart) cart->cpu_bus_addr = addr;
      return v;
    }
  }
  return bus_read_general(cpu, addr);
}

namespace {
void bus_write_general(CpuState* cpu, uint32_t addr, uint8_t value);
}  // namespace

void bridge_bus_write(void* user, uint32_t addr, uint8_t value) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint32_t bank = addr >> 16;
  uint32_t a = addr & 0xFFFF;
  if ((bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && a < 0x2000)) && !g_cpu_write_watch) {
    // A work-RAM store as cpu_write8 makes it with no write log or hook on.
    if (s_interp_bus_timing_active) {
      s_interp_bus_cycles++;
      s_interp_bus_master += 8;
    }
    g_interp_bridge_write_epoch++;
    cpu->open_bus = value;
    if (Cart* cart = bus_cart()) cart->cpu_bus_addr = addr;
    uint32_t w = bank & 0x40 ? (bank & 1) << 16 | a : a;
    uint8_t old = cpu->ram[w];
    cpu->ram[w] = value;
    g_snes_neighbours.wram_written(w, old, value);
    return;
  }
  bus_write_general(cpu, addr, value);
}

namespace {

[[gnu::noinline]] void bus_write_general(CpuState* cpu, uint32_t addr, uint8_t value) {
  count_access(addr);
  g_interp_bridge_write_epoch++;
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t a = static_cast<uint16_t>(addr);
  bool diag = system_bank(bank) && a >= 0x2100 && a <= 0x43FF && regwrite_diag();
  if (diag) std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", a, value);
  bool wram = bank == 0x7E || bank == 0x7F || (system_bank(bank) && a < 0x2000);
  if (!wram) beam_settle();
  if (system_bank(bank) && apu_port(a)) {
    if (apu_port_diag() && s_apu_port_write_lines < 131072) {
      s_apu_port_write_lines++;
      std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", a, value,
                   static_cast<unsigned long long>(cpu->master_clock));
    }
    apu_port_rule(cpu, false);
    cpu_write8(cpu, bank, a, value);
    apu_sync_after_write();
  } else if (starts_dma(bank, a, a)) {
    snes_take_dma_halt();
    cpu_write8(cpu, bank, a, value);
    dma_halt(cpu);
  } else {
    cpu_write8(cpu, bank, a, value);
  }
  // A register write may move an IRQ point or switch HDMA.
  if (system_bank(bank) && a >= 0x2000 && a < 0x6000) beam_invalidate();
  if (diag) std::fprintf(stderr, "[regwrite]    $%04X done\n", a);
}

}  // namespace

bool bridge_bus_read_word(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint8_t bank = static_cast<uint8_t>(lo >> 16);
  uint16_t a = static_cast<uint16_t>(lo);
  if (hi != lo + 1 || a < 0x2000 || a > 0x5FFE || !system_bank(bank)) return false;
  count_access(lo);
  count_access(hi);
  beam_settle();
  s_interp_volatile_read_epoch++;
  bool port = apu_port(a);
  if ((a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 || a == 0x4017 ||
      (a >= 0x4210 && a <= 0x4212) || live_register(hi))
    s_interp_continuous_read_epoch++;
  if (port) apu_port_rule(cpu, true);
  uint64_t pending_before = s_apu_pending_master;
  uint16_t v = cpu_read16(cpu, bank, a);
  if (port && a == 0x2140 && apu_port_diag() && (!s_apu_port_read_seen || v != s_apu_port_last_read) &&
      s_apu_port_read_lines < 256) {
    s_apu_port_read_lines++;
    s_apu_port_read_seen = true;
    s_apu_port_last_read = v;
    std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
                 static_cast<unsigned long long>(cpu->master_clock), static_cast<unsigned long long>(pending_before));
  }
  if (live_register(lo) || live_register(hi)) {
    dynamic_value(lo, static_cast<uint8_t>(v));
    dynamic_value(hi, static_cast<uint8_t>(v >> 8));
  }
  *out = v;
  return true;
}

bool bridge_bus_write_word(void* user, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint8_t bank = static_cast<uint8_t>(lo >> 16);
  uint16_t a = static_cast<uint16_t>(lo);
  if (high_first || hi != lo + 1 || a < 0x2000 || a > 0x5FFE || !system_bank(bank)) return false;
  count_access(lo);
  count_access(hi);
  g_interp_bridge_write_epoch++;
  beam_settle();
  if (apu_port(a)) {
    if (apu_port_diag() && s_apu_port_writew_lines < 131072) {
      s_apu_port_writew_lines++;
      std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", a, value,
                   static_cast<unsigned long long>(cpu->master_clock));
    }
    apu_port_rule(cpu, false);
    cpu_write16(cpu, bank, a, value);
    apu_sync_after_write();
  } else if (starts_dma(bank, a, static_cast<uint16_t>(a + 1))) {
    snes_take_dma_halt();
    cpu_write16(cpu, bank, a, value);
    dma_halt(cpu);
  } else {
    cpu_write16(cpu, bank, a, value);
  }
  beam_invalidate();
  return true;
}

void bridge_apu_flush(CpuState* cpu) {
  if (apu_disabled()) {
    s_apu_pending_master = 0;
    return;
  }
  if (!s_apu_pending_master) return;
  if (g_snes && g_snes->apu) {
    const bool timeline = apu_timeline_paced();
    g_snes_neighbours.apu_lock();
    if (!timeline) {
      g_snes->apu_cycles_owed += static_cast<double>(s_apu_pending_master) * 17088.0 / 357368.0;
      snes_catchupApu(g_snes);
    }
    g_snes_neighbours.sync_apu_to_cpu_locked();
    g_snes_neighbours.apu_unlock();
  }
  // Without a machine there is nothing to pay: the debt is dropped.
  s_apu_pending_master = 0;
  g_apu_last_sync_master = cpu->master_clock;
}

void sync_interp_to_cpu(const Interp816* in, CpuState* cpu) { sync_to_cpu_inline(in, cpu); }

void interp_bridge_epochs(InterpBridgeEpochs* out) {
  if (!out) return;
  out->write = g_interp_bridge_write_epoch;
  out->volatile_read = s_interp_volatile_read_epoch;
  out->continuous_read = s_interp_continuous_read_epoch;
  out->idle_live = s_interp_idle_live_epoch;
  out->dynamic_progress = s_interp_dynamic_progress_epoch;
  out->apu_pending_master = s_apu_pending_master;
}

void interp_bridge_set_apu_flush_threshold_for_test(int64_t master_clocks) {
  s_flush_threshold_override = master_clocks < 0 ? -1 : master_clocks;
}
