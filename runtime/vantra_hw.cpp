// Register I/O glue: generated code and the interpreter floor reach the I/O
// area ($2000-$5FFF of banks whose bit 6 is clear) only through these, which
// decode the address and forward to the machine, the PPU, the APU, the MSU-1
// and the coprocessors. Also ROM pointers for generated code, and the SPC700
// program upload that moves a sound program into APU RAM in one step.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge.h"
#include "machine/snes_neighbours.h"
#include "runtime/runtime_links.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/cx4.h"
#include "machine/dma.h"
#include "machine/msu1.h"
#include "machine/sa1.h"
#include "machine/sdd1.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"
#include "machine/spc.h"
#include "runtime/audio_trace.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "runtime/common_rtl_guest_scope.h"
#include "runtime/vantra_hw.h"
#include "video/ppu.h"

// Neighbours: the mod runtime's APU-write filter and the widescreen shadow.
void WsShadowOnVramWrite(uint32_t address, uint16_t word);

uint8_t g_fail = 0;
uint8_t* g_rom = nullptr;

namespace {

inline Cart* cart() { return g_snes ? g_snes->cart : nullptr; }
inline int cart_type() {
  Cart* c = cart();
  return c ? static_cast<int>(c->type) : static_cast<int>(kCartNone);
}
inline bool sa1_present() {
  Cart* c = cart();
  return c && c->type == kCartSa1 && c->sa1;
}

inline void sync_coprocessors() {
  if (Cart* c = cart()) cart_sync_coprocessors(c, g_cpu.master_clock);
}

inline void sync_beam() {
  if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
}

bool in_range(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

}  // namespace

RtlRegTarget rtl_reg_write_target(uint16_t a, int type, bool sa1, bool guest_scope, bool msu1_on) {
  if (sa1 && type == kCartSa1 && (in_range(a, 0x2200, 0x23FF) || in_range(a, 0x3000, 0x37FF))) return kRegSa1;
  if (in_range(a, 0x2000, 0x2007)) return !guest_scope && msu1_on ? kRegMsu1 : kRegNone;
  if (in_range(a, 0x3000, 0x32FF)) return type == kCartSuperFx ? kRegSuperFx : kRegNone;
  if (in_range(a, 0x2100, 0x213F)) return kRegPpu;
  if (in_range(a, 0x2140, 0x217F)) return guest_scope ? kRegNone : kRegApu;
  if (in_range(a, 0x2180, 0x2183)) return kRegWramPort;
  // The joypad latch: without it a manual (serial) pad read never re-latches.
  if (a == 0x4016) return kRegJoypad;
  if (in_range(a, 0x4200, 0x421F)) return kRegCpu;
  if (in_range(a, 0x4300, 0x437F)) return kRegDma;
  if (in_range(a, 0x4800, 0x4807) && type == kCartSdd1) return kRegSdd1;
  return kRegNone;
}

RtlRegTarget rtl_reg_read_target(uint16_t a, int type, bool sa1, bool guest_scope, bool msu1_on) {
  if (sa1 && type == kCartSa1 && (in_range(a, 0x2200, 0x23FF) || in_range(a, 0x3000, 0x37FF))) return kRegSa1;
  if (in_range(a, 0x2000, 0x2007)) return !guest_scope && msu1_on ? kRegMsu1 : kRegNone;
  if (a == 0x2137) return kRegPpu;
  if (a == 0x4212) return kRegCpu;
  if (in_range(a, 0x3000, 0x32FF)) return type == kCartSuperFx ? kRegSuperFx : kRegNone;
  if (in_range(a, 0x2100, 0x213F)) return kRegPpu;
  if (in_range(a, 0x2140, 0x217F)) return kRegApu;
  if (a == 0x2180) return kRegWramPort;
  if (a == 0x4016 || a == 0x4017) return kRegJoypad;
  if (in_range(a, 0x4200, 0x421F)) return kRegCpu;
  if (in_range(a, 0x4300, 0x437F)) return kRegDma;
  if (in_range(a, 0x4800, 0x4807) && type == kCartSdd1) return kRegSdd1;
  return kRegNone;
}

void vantra_write_internal_reg(uint16_t address, uint8_t value) { snes_writeReg(g_snes, address, value); }
uint8_t vantra_read_internal_reg(uint16_t address) { return snes_readReg(g_snes, address); }

void WriteReg(uint16_t a, uint8_t value) {
  if (!g_snes) return;
  sync_beam();
  bool scope = RtlGuestScopeActive();
  int type = cart_type();
  bool msu = (a >= 0x2000 && a <= 0x2007) && !scope && msu1_enabled();
  switch (rtl_reg_write_target(a, type, sa1_present(), scope, msu)) {
    case kRegSa1:
    case kRegSuperFx:
    case kRegSdd1:
      sync_coprocessors();
      cart_write(cart(), 0, a, value);
      return;
    case kRegMsu1:
      msu1_write(a, value);
      return;
    case kRegPpu:
      if (g_ppu) ppu_write(g_ppu, a & 0xFF, value);
      return;
    case kRegApu:
      if (g_runtime_links.mods_filter_apu_write(a, value)) return;
      RtlApuWrite(a, value);
      return;
    case kRegWramPort:
      snes_writeBBus(g_snes, static_cast<uint8_t>(a), value);
      return;
    case kRegJoypad:
      snes_writeReg(g_snes, a, value);
      return;
    case kRegCpu:
      if (a == 0x420C) g_zovororovu_last_hdmaen = value;
      if (a == 0x420D) g_memsel = value & 1;
      vantra_write_internal_reg(a, value);
      return;
    case kRegDma:
      dma_write(g_snes->dma, a, value);
      // The S-DD1 watches the channel registers for its CPU streams, as on
      // the machine's own bus.
      if (type == kCartSdd1) sdd1_dma_channel_write(cart()->sdd1, a, value);
      return;
    case kRegNone:
      return;
  }
}

void WriteRegWord(uint16_t a, uint16_t value) {
  if (a == 0x2118) {
    // Fast path: the whole word at once, no beam sync and no remapping.
    Ppu* ppu = g_ppu;
    if (!ppu) return;
    uint16_t word_address = ppu->vramAddr & 0x7FFF;
    ppu->vram[word_address] = value;
    ++ppu->vramWriteCount;
    WsShadowOnVramWrite(word_address, value);
    ppu->vramAddr = static_cast<uint16_t>(ppu->vramAddr + ppu->vramIncrement);
    return;
  }
  uint16_t next = static_cast<uint16_t>(a + 1);
  if (a >= 0x2140 && a <= 0x217F) {
    WriteReg(next, static_cast<uint8_t>(value >> 8));
    WriteReg(a, static_cast<uint8_t>(value));
    return;
  }
  WriteReg(a, static_cast<uint8_t>(value));
  WriteReg(next, static_cast<uint8_t>(value >> 8));
}

uint8_t ReadRegOpenBus(uint16_t a, uint8_t open_bus) {
  if (!g_snes) return open_bus;
  // The APU ports whatever the board and scope (a polling loop reads them
  // thousands of times a frame).
  if (a >= 0x2140 && a <= 0x217F) return snes_readBBus(g_snes, uint8_t(a));
  bool scope = RtlGuestScopeActive();
  int type = cart_type();
  bool msu = (a >= 0x2000 && a <= 0x2007) && !scope && msu1_enabled();
  switch (rtl_reg_read_target(a, type, sa1_present(), scope, msu)) {
    case kRegSa1: {
      sync_coprocessors();
      Cart* c = cart();
      return sa1_cpu_read(c->sa1, 0, a, open_bus);
    }
    case kRegMsu1:
      return msu1_read(a);
    case kRegSuperFx:
    case kRegSdd1:
      sync_coprocessors();
      return cart_read(cart(), 0, a);
    case kRegPpu:
      if (a == 0x2137) sync_beam();
      return g_ppu ? static_cast<uint8_t>(ppu_read(g_ppu, a & 0xFF)) : open_bus;
    case kRegApu:
      return snes_read(g_snes, a);
    case kRegWramPort:
      return snes_readBBus(g_snes, 0x80);
    case kRegJoypad:
      return snes_readReg(g_snes, a);
    case kRegCpu: {
      if (a == 0x4212 && g_snes->paced_access) sync_beam();
      // RDNMI, TIMEUP and HVBJOY drive only some of their bits; the rest
      // read what was last on the bus (BIT $4210 sets V from the operand's
      // $42).
      uint8_t undriven = a == 0x4210 ? 0x70 : a == 0x4211 ? 0x7F : a == 0x4212 ? 0x3E : 0x00;
      return static_cast<uint8_t>((vantra_read_internal_reg(a) & ~undriven) | (open_bus & undriven));
    }
    case kRegDma:
      return dma_read(g_snes->dma, a);
    case kRegNone:
      return open_bus;
  }
  return open_bus;
}

uint8_t ReadReg(uint16_t a) { return ReadRegOpenBus(a, g_cpu.open_bus); }

uint16_t ReadRegWord(uint16_t a) {
  if (a >= 0x2140 && a <= 0x217F && g_snes) {
    uint16_t next = static_cast<uint16_t>(a + 1);
    uint8_t lo = 0, hi = 0;
    snes_fast_cpu_note_apu_io();
    g_snes_neighbours.apu_lock();
    rtl_sync_apu_to_cpu_locked();
    if (g_snes->apu) {
      lo = g_snes->apu->portsOut[a & 3];
      hi = g_snes->apu->portsOut[next & 3];
    }
    g_snes_neighbours.apu_unlock();
    if (!RtlGuestScopeActive()) {
      lo = rtl_apu_port_observers_read(a, lo);
      hi = rtl_apu_port_observers_read(next, hi);
    }
    g_cpu.open_bus = hi;
    return static_cast<uint16_t>(lo | hi << 8);
  }
  uint8_t lo = ReadRegOpenBus(a, g_cpu.open_bus);
  g_cpu.open_bus = lo;
  uint8_t hi = ReadRegOpenBus(static_cast<uint16_t>(a + 1), lo);
  g_cpu.open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

// ---------------------------------------------------------------------------
// Pointers for generated code.

namespace {

void off_rails(uint32_t address) {
  if (g_fail) return;
  const char* e = std::getenv("ZOVOROROVU_OFFRAILS_STDERR");
  if (e && *e && *e != '0')
    std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n", address,
                 g_cpu.pb, g_cpu.db, g_cpu.s, g_last_vantra_func ? g_last_vantra_func : "<none>",
                 g_interp_wlog_pc24);
  g_fail = 1;
}

}  // namespace

uint8_t* RomPtr(uint32_t address) {
  address &= 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(address >> 16);
  uint16_t low = static_cast<uint16_t>(address);
  uint8_t* p = nullptr;
  Cart* c = cart();
  if (bank != 0x7E && bank != 0x7F && c) {
    if (c->type == kCartCx4 && low >= 0x6000 && !(bank & 0x40)) p = cx4_ram_ptr(c->cx4, low);
    if (!p) p = cart_getRomPtr(c, bank, low);
  }
  if (p) return p;
  off_rails(address);
  return g_rom;
}

uint8_t* IndirPtr_Slow(uint32_t base, uint16_t offset) {
  uint32_t target = ((base & 0xFFFFFF) + offset) & 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(target >> 16);
  if (bank == 0x7E || bank == 0x7F || (target & 0xFFFF) < 0x2000) return g_ram + (target & 0x1FFFF);
  return RomPtr(target);
}

void MemCpy(void* destination, const void* source, int32_t length) {
  if (length <= 0 || !destination || !source) return;
  std::memmove(destination, source, static_cast<size_t>(length));
}

uint8_t Unreachable() {
  std::printf("Unreachable!\n");
  g_ram[kWramSize - 1] = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// SPC700 program upload.

namespace {

constexpr int kUploadMaxBlocks = 513;
constexpr int kQueueDrainBudget = 4194304;
constexpr int kHandshakeBudget = 1048576;

// The memory a stream lives in: the host span it may be read from.
struct StreamSpan {
  const uint8_t* begin;
  const uint8_t* end;
};

// Maps the stream's 24-bit address to a host pointer and the span it belongs
// to (WRAM, or the ROM image); false when it lies in neither.
bool map_stream(uint32_t address, const uint8_t** start, StreamSpan* span) {
  uint8_t bank = static_cast<uint8_t>(address >> 16);
  if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && (address & 0xFFFF) < 0x2000)) {
    uint32_t off = (bank == 0x7E || bank == 0x7F) ? (address & 0x1FFFF) : (address & 0x1FFF);
    *start = g_ram + off;
    *span = {g_ram, g_ram + kWramSize};
    return true;
  }
  // Only a real ROM mapping: an address that nothing maps must not read the
  // image from its start (RomPtr's fallback).
  Cart* c = cart();
  const uint8_t* p = c ? cart_getRomPtr(c, bank, static_cast<uint16_t>(address)) : nullptr;
  if (c && c->rom && p && p >= c->rom && p < c->rom + c->rom_size) {
    *start = p;
    *span = {c->rom, c->rom + c->rom_size};
    return true;
  }
  return false;
}

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Walks the stream without touching the APU: every block header and every
// data byte must lie inside the span, and an end block must come within the
// block limit. On success *entry is the end block's address field.
bool stream_valid(const uint8_t* p, const StreamSpan& span, uint16_t* entry) {
  for (int block = 0; block <= kUploadMaxBlocks; block++) {
    if (span.end - p < 4) return false;
    uint16_t length = get16(p);
    uint16_t address = get16(p + 2);
    p += 4;
    if (length == 0) {
      *entry = address;
      return true;
    }
    if (block == kUploadMaxBlocks) return false;
    if (span.end - p < length) return false;
    p += length;
  }
  return false;
}

}  // namespace

bool RtlUploadSpcImageFromDpInternal(CpuState* cpu, bool finish, bool live) {
  if (!cpu || !g_snes || !g_snes->apu) return false;
  Apu* apu = g_snes->apu;
  uint16_t d = cpu->d;
  uint32_t source = static_cast<uint32_t>(cpu->ram[d]) | static_cast<uint32_t>(cpu->ram[static_cast<uint16_t>(d + 1)])
                                                              << 8 |
                    static_cast<uint32_t>(cpu->ram[static_cast<uint16_t>(d + 2)]) << 16;
  const uint8_t* p = nullptr;
  StreamSpan span{};
  uint16_t entry = 0;
  // The whole stream is checked before the APU is touched: a block that runs
  // past the end of its memory, or no end block within the limit, changes
  // nothing.
  if (!map_stream(source, &p, &span) || !stream_valid(p, span, &entry)) {
    std::fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", source >> 16, source & 0xFFFF);
    return false;
  }

  g_snes_neighbours.apu_lock();
  bool boot_mapped = apu->bootRomMapped;
  if (!apu_runUntilPortQueueEmpty(apu, kQueueDrainBudget)) {
    g_snes_neighbours.apu_unlock();
    std::fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return false;
  }
  if (live && !boot_mapped) {
    if (!apu_waitForTransferReady(apu, 1, apu->portsIn[1], kHandshakeBudget)) {
      // This APU latches ports directly: it has no edge or buffer bytes.
      std::fprintf(stderr,
                   "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
                   "buf=%02x%02x\n",
                   apu->spc->pc, apu->spc->stopped ? 1 : 0, apu->portsIn[0], apu->portsIn[1],
                   apu->portsOut[0], apu->portsOut[1], 0, 0, apu->portsIn[0], apu->portsIn[1]);
      g_snes_neighbours.apu_unlock();
      return false;
    }
  }
  apu_clearPortQueue(apu);
  for (;;) {
    uint16_t length = get16(p);
    uint16_t address = get16(p + 2);
    p += 4;
    if (length == 0) break;
    for (uint32_t i = 0; i < length; i++) apu->audioRam[static_cast<uint16_t>(address + i)] = p[i];
    p += length;
  }
  if (boot_mapped) {
    audio_trace_on_cpu_port_read(1, apu->portsOut[1]);
    std::memset(apu->portsIn, 0, 4);
    std::memset(apu->portsOut, 0, sizeof(apu->portsOut));
    apu->bootRomMapped = false;
    g_snes->apu_cycles_owed = 0;
    if (entry != 0) {
      Spc* spc = apu->spc;
      spc->a = 0;
      spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = entry;
    }
  } else if (!live) {
    std::memset(apu->portsIn, 0, 4);
    std::memset(apu->portsOut, 0, sizeof(apu->portsOut));
  } else if (!apu_finishHleTransfer(apu, entry, kHandshakeBudget)) {
    std::fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
    g_snes_neighbours.apu_unlock();
    return false;
  }
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = cpu->master_clock;
  g_snes_neighbours.apu_unlock();

  if (finish) {
    cpu->a = static_cast<uint16_t>(cpu->a & 0xFF00);
    cpu->x = 0;
    cpu->y = 0;
    cpu->flag_n = 0;
    cpu->flag_z = 1;
    cpu->p = static_cast<uint8_t>((cpu->p & 0x7D) | 0x02);
  }
  return true;
}

bool RtlUploadSpcImageFromDp(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, false); }
bool RtlUploadSpcImageFromDpLive(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, true); }
bool RtlHandleSpcUpload(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, true, false); }

namespace {
// The engine's code reaches the registers and the ROM through this layer.
[[maybe_unused]] const bool s_engine_links_set = [] {
  g_engine_links.read_reg_open_bus = ReadRegOpenBus;
  g_engine_links.read_reg_word = ReadRegWord;
  g_engine_links.write_reg = WriteReg;
  g_engine_links.write_reg_word = WriteRegWord;
  g_engine_links.rom_ptr = RomPtr;
  return true;
}();
}  // namespace
