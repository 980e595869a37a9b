// The bus of generated code: WRAM served directly, the I/O window handed to
// the register services, cartridge addresses to the cartridge or straight to
// ROM and save RAM; paced accesses charge master clocks first. Also the
// write logs generated code can switch on for diagnosis.
#include "execution/cpu_state.h"

#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state_machine.h"
#include "execution/engine_links.h"
#include "machine/interp816.h"
#include "machine/snes_neighbours.h"

// PC of the floor's instruction in progress, for the write logs.
extern uint32_t g_interp_wlog_pc24;

// The record the write logs sample for register values; bus calls work on whichever record they
// are passed.
CpuState g_cpu;
alignas(64) uint8_t g_ram[kWramSize];
uint8_t* g_sram;
uint8_t g_memsel = 0;
uint32_t g_sram_size;
uint64_t g_main_cpu_cycles_estimate;
uint64_t g_apu_pace_cycles_estimate;
InterpRecentDumpHook g_interp_recent_dump_hook;

// Read by the WRAM store paths and by update_write_watch, so it is set through
// cpu_set_stage_window_store_hook, which refreshes the watch flag as well.
static CpuStageWindowStoreHook s_store_hook;
// Starts nonzero so that the first WRAM store takes the full path, where write_logs reads the
// environment; update_write_watch can lower it after that.
int32_t g_cpu_write_watch = 1;
static void update_write_watch();

// The memset also clears the ram pointer and the clocks, so ram has to be assigned after it.
void cpu_state_init(CpuState* state, uint8_t* ram) {
  std::memset(state, 0, sizeof(*state));
  state->s = 0x01FF;
  // 0x34 is M (0x20), X (0x10) and I (0x04), agreeing with the flag bytes set below. Emulation
  // mode has no bit in p and lives in flag_e alone.
  state->p = 0x34;
  state->flag_m = 1;
  state->flag_x = 1;
  state->flag_e = 1;
  state->flag_i = 1;
  state->ram = ram;
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn) {
  s_store_hook = fn;
  // Without this, a fast path that tests g_cpu_write_watch would go on storing past a newly set
  // hook.
  update_write_watch();
}
void cpu_dbg_funcname() {}

// ---------------------------------------------------------------------------
// Write logs. Configured once, on first use; afterwards each switch is one
// integer test on the write path.

namespace {

// The registers and name are copied at scope entry because the header line is printed later, at
// the scope's first write, when g_cpu may have changed.
struct WlogState {
  int configured;
  FILE* file;
  int max_scopes;
  // Counts scopes that wrote something; a silent scope does not use up max_scopes.
  int scopes_logged;
  int open;  // a scope is open
  int wrote;
  char name[80];
  uint16_t a, x, y;
  uint8_t m, xf, db, pb;
};
WlogState s_wlog;

// lo and hi bound the 16-bit bus offset, while halt_offset is a 17-bit WRAM offset. cap limits the
// lines written to the file but not the halt test.
struct WlogAddrState {
  int configured;
  FILE* file;
  uint32_t lo, hi;
  long cap;
  long lines;
  int with_state;
  int halt_on;
  uint32_t halt_offset;
  uint32_t halt_min;
};
WlogAddrState s_wlog_addr;

void wlog_configure() {
  if (s_wlog.configured) return;
  // Set before anything can fail, so a file that will not open is not retried on each write; file
  // stays null and the scope log stays off.
  s_wlog.configured = 1;
  s_wlog.max_scopes = 3;
  const char* path = std::getenv("ZOVOROROVU_WLOG");
  if (path && *path) {
    const char* n = std::getenv("ZOVOROROVU_WLOG_MAXCALLS");
    if (n && *n) s_wlog.max_scopes = std::atoi(n);
    s_wlog.file = std::fopen(path, "w");
  }
  update_write_watch();
}

void wlog_addr_configure() {
  if (s_wlog_addr.configured) return;
  s_wlog_addr.configured = 1;
  s_wlog_addr.cap = 2000000;
  const char* spec = std::getenv("ZOVOROROVU_WLOG_ADDR");
  // No log requested: configured is already set, so refreshing the watch lets it drop once the
  // scope log has been configured too.
  if (!spec || !*spec) {
    update_write_watch();
    return;
  }
  unsigned lo = 0, hi = 0;
  char path[512] = {0};
  // The form is hexadecimal lo, hexadecimal hi, then the path, as in 1E00:1EFF:out.txt. The path
  // takes the rest of the line, further colons included, up to 511 characters, which leaves room
  // for the terminator.
  if (std::sscanf(spec, "%x:%x:%511[^\n]", &lo, &hi, path) != 3) return;
  const char* cap = std::getenv("ZOVOROROVU_WLOG_ADDR_CAP");
  if (cap && *cap) s_wlog_addr.cap = std::atol(cap);
  const char* st = std::getenv("ZOVOROROVU_WLOG_STATE");
  s_wlog_addr.with_state = st && *st && *st != '0';
  const char* halt = std::getenv("ZOVOROROVU_WLOG_ADDR_HALT");
  unsigned hoff = 0, hmin = 0;
  // Both hexadecimal numbers, the offset and the smallest byte value that stops the run, must
  // parse; otherwise the halt stays off.
  if (halt && std::sscanf(halt, "%x:%x", &hoff, &hmin) == 2) {
    s_wlog_addr.halt_on = 1;
    s_wlog_addr.halt_offset = hoff;
    s_wlog_addr.halt_min = hmin;
  }
  s_wlog_addr.lo = lo;
  s_wlog_addr.hi = hi;
  s_wlog_addr.file = std::fopen(path, "w");
  // Unbuffered, so the lines already written survive if the process dies abruptly.
  if (s_wlog_addr.file) std::setvbuf(s_wlog_addr.file, nullptr, _IONBF, 0);
  update_write_watch();
}

const char* innermost_name() {
  // The depth is checked at both ends because slot depth - 1 is read next; an empty stack or a
  // null name gives "?".
  if (g_vantra_stack_top > 0 && g_vantra_stack_top <= kVantraStackMax) {
    const char* n = g_vantra_stack[g_vantra_stack_top - 1];
    return n ? n : "?";
  }
  return "?";
}

void wlog_scope_write(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  if (!s_wlog.open || !s_wlog.file) return;
  // The header waits for the first write, so a scope that stores nothing leaves no trace in the
  // file.
  if (!s_wlog.wrote) {
    s_wlog.wrote = 1;
    std::fprintf(s_wlog.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
                 s_wlog.scopes_logged, s_wlog.name, s_wlog.a, s_wlog.x, s_wlog.y, s_wlog.m, s_wlog.xf,
                 s_wlog.db, s_wlog.pb);
  }
  // Two hex digits per byte: a byte store of 5 prints 05, a word store of 5 prints 0005.
  std::fprintf(s_wlog.file, "%02X:%04X=%0*X w%d\n", bank, offset, width * 2, value, width);
}

void wlog_addr_halt(uint8_t value, uint32_t wram_offset) {
  std::fprintf(stderr,
               "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for "
               "post-mortem\n",
               value, static_cast<unsigned long>(wram_offset), snes_frame_counter, innermost_name(),
               g_interp_wlog_pc24);
  // write_logs runs ahead of the store, so for a bus write this dump is made while RAM still holds
  // the old byte.
  if (g_interp_recent_dump_hook) g_interp_recent_dump_hook(512, stderr);
  // A null argument flushes every open output stream, so the other logs are complete before the
  // exit.
  std::fflush(nullptr);
  std::exit(42);
}

// One line of the address write log. `wram` is the 17-bit WRAM offset of a
// WRAM store, or -1 for any other bus write.
void wlog_addr_line(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* via, long wram) {
  WlogAddrState& w = s_wlog_addr;
  // The bank plays no part in the match: 00:1E72 and 7E:1E72 both pass a range that holds 1E72. A
  // write rejected here is not tested for the halt either.
  if (!w.file || offset < w.lo || offset > w.hi) return;
  if (w.lines < w.cap) {
    w.lines++;
    std::fprintf(w.file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", snes_frame_counter, bank, offset, width * 2, value,
                 width, innermost_name(), via ? " via=" : "", via ? via : "");
    if (w.with_state) {
      CpuState* c = &g_cpu;
      uint16_t d = c->d;
      // Operands are direct-page offsets: D is added with 16-bit wrap, and the read goes to bank
      // 0.
      auto b = [&](int o) { return cpu_read8(c, 0, static_cast<uint16_t>(d + o)); };
      auto wd = [&](int o) { return cpu_read16(c, 0, static_cast<uint16_t>(d + o)); };
      // This byte and the word after it print side by side as one 24-bit value: bytes 00 80 7E at
      // D+0x34 show as 7E8000.
      uint8_t p34 = b(0x36);
      uint16_t p34w = wd(0x34);
      std::fprintf(w.file,
                   " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X "
                   "p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X "
                   "p56=%02X p57=%02X",
                   c->a, c->x, c->y, c->s, c->d, c->db, c->flag_m, c->flag_x, g_interp_wlog_pc24, p34, p34w,
                   wd(0x38), wd(0x3C), wd(0x3E), b(0x42), b(0x46), b(0x4A), b(0x4E), b(0x52), b(0x53),
                   wd(0x54), b(0x56), b(0x57));
    }
    std::fputc('\n', w.file);
  }
  // The halt watches the logged WRAM stores.
  if (w.halt_on && wram >= 0) {
    for (int i = 0; i < width; i++) {
      // Bytes are taken low first: a word store of 0x1234 at 0x0100 tests 0x34 against offset
      // 0x0100, then 0x12 against 0x0101. The mask wraps a word that starts on the last WRAM byte.
      uint32_t o = static_cast<uint32_t>(wram + i) & 0x1FFFF;
      uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
      if (o == w.halt_offset && byte >= w.halt_min) wlog_addr_halt(byte, o);
    }
  }
}

// The 17-bit WRAM offset a bus write lands on, or -1.
inline long wram_offset_of(uint8_t bank, uint16_t offset) {
  if (bank == 0x7E) return offset;
  if (bank == 0x7F) return 0x10000 + offset;
  // Bit 6 clear means banks $00-$3F and $80-$BF, whose first 8 KiB mirror the start of WRAM;
  // 80:0010 gives 0x0010.
  if (!(bank & 0x40) && offset < 0x2000) return offset;
  return -1;
}

// Both write logs, before the store itself.
inline void write_logs(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  // Configuration is left until the first write, and each configure call sets its own flag, so
  // later writes pay for the tests alone.
  if (!s_wlog.configured) wlog_configure();
  if (s_wlog.open) wlog_scope_write(bank, offset, value, width);
  if (!s_wlog_addr.configured) wlog_addr_configure();
  if (s_wlog_addr.file) wlog_addr_line(bank, offset, value, width, nullptr, wram_offset_of(bank, offset));
}

}  // namespace

static void update_write_watch() {
  // The two unconfigured terms hold the flag up until the environment has been read. A scope log
  // counts while a scope is open, not merely because its file exists. Code that changes one of
  // these inputs must call this function again, or fast-path stores can miss a log or the hook.
  g_cpu_write_watch = !s_wlog.configured || !s_wlog_addr.configured || s_wlog.open || s_wlog_addr.file ||
                      s_store_hook != nullptr;
}

bool wlog_scope_available() {
  wlog_configure();
  // The same conditions wlog_scope_enter tests, so a caller can ask first without opening a scope.
  return s_wlog.file && !s_wlog.open && s_wlog.scopes_logged < s_wlog.max_scopes;
}

void wlog_scope_enter(const char* name) {
  wlog_configure();
  // Scopes do not nest: an enter during an open scope changes nothing, and the writes stay under
  // the outer name.
  if (!s_wlog.file || s_wlog.open || s_wlog.scopes_logged >= s_wlog.max_scopes) return;
  s_wlog.open = 1;
  update_write_watch();
  s_wlog.wrote = 0;
  // Copied and cut to 79 characters, so the caller's string need not outlive the call.
  std::snprintf(s_wlog.name, sizeof(s_wlog.name), "%s", name ? name : "?");
  s_wlog.a = g_cpu.a;
  s_wlog.x = g_cpu.x;
  s_wlog.y = g_cpu.y;
  s_wlog.m = g_cpu.flag_m;
  s_wlog.xf = g_cpu.flag_x;
  s_wlog.db = g_cpu.db;
  s_wlog.pb = g_cpu.pb;
}

void wlog_scope_exit() {
  if (!s_wlog.open) return;
  s_wlog.open = 0;
  update_write_watch();
  // A scope that wrote nothing printed no header, so it gets no exit line and keeps its number
  // free for the next one.
  if (!s_wlog.wrote || !s_wlog.file) return;
  std::fprintf(s_wlog.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", s_wlog.scopes_logged, g_cpu.a,
               g_cpu.x, g_cpu.y, g_cpu.flag_m, g_cpu.flag_x, g_cpu.db);
  // Raised after the exit line so that CALL and EXIT carry the same number.
  s_wlog.scopes_logged++;
  std::fflush(s_wlog.file);
}

// For stores that go straight to WRAM instead of through the bus. The 17-bit address is turned
// back into a bank and offset: 0x12345 logs as 7F:2345.
void wlog_addr_note_direct(uint32_t wram_addr17, uint16_t value, const char* via) {
  wlog_addr_configure();
  if (!s_wlog_addr.file) return;
  wram_addr17 &= 0x1FFFF;
  uint8_t bank = wram_addr17 >= 0x10000 ? 0x7F : 0x7E;
  // The width is inferred from the value: 0x0100 logs as two bytes, 0x00FF as one.
  int width = value > 0xFF ? 2 : 1;
  wlog_addr_line(bank, static_cast<uint16_t>(wram_addr17), value, width, via, wram_addr17);
}

// ---------------------------------------------------------------------------
// Reads.

namespace {

inline void note_bus(uint8_t bank, uint16_t offset) { bus_note_cpu_address(bank, offset); }

inline void io_estimate(uint16_t offset) {
  g_main_cpu_cycles_estimate += 256;
  if (offset >= 0x2140 && offset <= 0x217F) g_apu_pace_cycles_estimate += 256;
}

// A coprocessor board decodes this address itself.
inline bool cart_window(int type, uint8_t bank, uint16_t offset) {
  // True sends the access to the cartridge before save RAM or ROM is considered. Super FX and SA-1
  // claim all the space that reaches this test; the other boards claim just the window given.
  switch (type) {
    case kCartSuperFx:
    case kCartSa1:
      return true;
    case kCartCx4:
      return !(bank & 0x40) && offset >= 0x6000 && offset < 0x8000;
    case kCartDspLoRom:
    case kCartDspHiRom:
      // Banks $00-$1F and $80-$9F. The save RAM of these boards sits at the same offsets in
      // $20-$3F and $A0-$BF, so the two ranges do not overlap.
      return (bank & 0x60) == 0 && offset >= 0x6000 && offset < 0x8000;
    case kCartSdd1:
      // An armed S-DD1 stream answers here instead of the ROM.
      return bank >= 0xC0 && offset >= 0x8000;
    default:
      return false;
  }
}

// ROM, save RAM and coprocessor windows; WRAM and I/O are decoded first.
inline uint8_t cart_space_read8(CpuState* st, uint8_t bank, uint16_t offset) {
  int type = bus_cart_type();
  if (cart_window(type, bank, offset)) return st->open_bus = bus_cart_read(bank, offset);
  long so = cpu_sram_offset(bank, offset);
  if (so >= 0) return st->open_bus = g_sram[so];
  // Nothing is mapped at $6000-$7FFF in these LoROM banks, so the read returns the last bus value
  // and leaves it in place.
  if (type == kCartLoRom && !(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) return st->open_bus;
  const uint8_t* p = g_engine_links.rom_ptr(static_cast<uint32_t>(bank) << 16 | offset);
  if (!p) return st->open_bus;  // no ROM at all: nothing drives the bus
  return st->open_bus = *p;
}

}  // namespace

uint8_t cpu_read8(CpuState* st, uint8_t bank, uint16_t offset) {
  // The address is noted before decoding, so WRAM and register reads report it to the cartridge
  // bus too.
  note_bus(bank, offset);
  if (bank == 0x7E) return st->open_bus = st->ram[offset];
  if (bank == 0x7F) return st->open_bus = st->ram[0x10000 + offset];
  // The WRAM banks $7E and $7F have bit 6 set and were handled above; what enters here is the
  // system area of $00-$3F and $80-$BF.
  if (!(bank & 0x40)) {
    if (offset < 0x2000) return st->open_bus = st->ram[offset];
    if (offset < 0x6000) {
      io_estimate(offset);
      // The previous bus value goes in with the read, and the result becomes the new one.
      return st->open_bus = g_engine_links.read_reg_open_bus(offset, st->open_bus);
    }
  }
  return cart_space_read8(st, bank, offset);
}

uint16_t cpu_read16(CpuState* st, uint8_t bank, uint16_t offset) {
  // Wraps within the bank: a word at 7E:FFFF takes its high byte from 7E:0000, not from 7F:0000.
  uint16_t next = static_cast<uint16_t>(offset + 1);
  if (bank == 0x7E || bank == 0x7F) {
    note_bus(bank, offset);
    uint32_t base = bank == 0x7F ? 0x10000 : 0;
    uint8_t lo = st->ram[base + offset];
    uint8_t hi = st->ram[base + next];
    st->open_bus = hi;
    return static_cast<uint16_t>(lo | hi << 8);
  }
  if (!(bank & 0x40) && offset < 0x6000) {
    // Both bytes lie in the mirror, the last such word starting at $1FFE. The bus is left holding
    // the high byte, as after two byte reads.
    if (offset < 0x1FFF) {
      note_bus(bank, offset);
      uint8_t hi = st->ram[next];
      st->open_bus = hi;
      return static_cast<uint16_t>(st->ram[offset] | hi << 8);
    }
    if (offset == 0x1FFF) {
      note_bus(bank, offset);
      uint8_t lo = st->ram[0x1FFF];
      // The word straddles WRAM and the registers. The low byte must be on the bus before the read
      // of $2000, because that read is handed the current bus value.
      st->open_bus = lo;
      uint8_t hi = cpu_read8(st, bank, 0x2000);
      return static_cast<uint16_t>(lo | hi << 8);
    }
    note_bus(bank, offset);
    // A word from this range is fetched in one service call instead of two byte reads, yet it
    // still counts as two accesses in both estimates.
    if (offset >= 0x2140 && offset <= 0x217F) {
      io_estimate(offset);
      io_estimate(offset);
      uint16_t v = g_engine_links.read_reg_word(offset);
      st->open_bus = static_cast<uint8_t>(v >> 8);
      return v;
    }
    // Other registers are read as two bytes, low first, and the second read receives the first
    // byte as its bus value.
    io_estimate(offset);
    uint8_t lo = g_engine_links.read_reg_open_bus(offset, st->open_bus);
    st->open_bus = lo;
    uint8_t hi;
    if (next < 0x6000) {
      io_estimate(next);
      hi = g_engine_links.read_reg_open_bus(next, lo);
      st->open_bus = hi;
    } else {
      // A word at $5FFF leaves the I/O window with its high byte, so $6000 is decoded afresh.
      hi = cpu_read8(st, bank, next);
    }
    return static_cast<uint16_t>(lo | hi << 8);
  }
  // Cartridge space.
  note_bus(bank, offset);
  int type = bus_cart_type();
  if (cart_window(type, bank, offset)) {
    uint8_t lo = bus_cart_read(bank, offset);
    st->open_bus = lo;
    // $8000 can lie outside the board's window: on a Cx4 cartridge 00:7FFF belongs to the board
    // but 00:8000 does not. cpu_read8 decodes it again, which for Super FX and SA-1 leads back to
    // the cartridge.
    uint8_t hi = offset == 0x7FFF ? cpu_read8(st, bank, 0x8000) : bus_cart_read(bank, next);
    st->open_bus = hi;
    return static_cast<uint16_t>(lo | hi << 8);
  }
  long so = cpu_sram_offset(bank, offset);
  if (so >= 0) {
    uint8_t lo = g_sram[so];
    st->open_bus = lo;
    // The high byte gets its own decode because the next address may leave save RAM: on LoROM
    // 70:7FFF is save RAM and 70:8000 is not.
    long so_hi = cpu_sram_offset(bank, next);
    uint8_t hi;
    if (so_hi >= 0) {
      hi = g_sram[so_hi];
      st->open_bus = hi;
    } else {
      hi = cpu_read8(st, bank, next);
    }
    return static_cast<uint16_t>(lo | hi << 8);
  }
  if (type == kCartLoRom && !(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) {
    // Unmapped on LoROM: both bytes read the bus's last value.
    uint8_t lo = st->open_bus;
    // Decoded on its own because a word at $7FFF has its high byte at $8000, where ROM begins.
    uint8_t hi = cpu_read8(st, bank, next);
    return static_cast<uint16_t>(lo | hi << 8);
  }
  const uint8_t* p = g_engine_links.rom_ptr(static_cast<uint32_t>(bank) << 16 | offset);
  if (!p) {
    uint8_t lo = st->open_bus;
    uint8_t hi = cpu_read8(st, bank, next);
    return static_cast<uint16_t>(lo | hi << 8);
  }
  uint8_t lo = p[0];
  uint8_t hi;
  // The byte after the low one in the ROM image, unless that would step off
  // the image's end (then decode the high address on its own).
  if (bus_rom_contains(p + 1)) {
    hi = p[1];
  } else {
    // The low byte must be on the bus first, since the read that follows returns the bus value if
    // nothing answers.
    st->open_bus = lo;
    hi = cpu_read8(st, bank, next);
  }
  st->open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

// ---------------------------------------------------------------------------
// Writes.

namespace {

inline void wram_store8(CpuState* st, uint32_t wram, uint8_t value) {
  // The old byte is saved before the store because the observer is told both values, after RAM has
  // changed.
  uint8_t old = st->ram[wram];
  st->ram[wram] = value;
  // The hook receives the position inside the window, counted from 0x1E72: a store to 0x1E75
  // passes index 3.
  if (s_store_hook && wram >= 0x1E72 && wram <= 0x1E79)
    s_store_hook(static_cast<uint16_t>(wram), g_interp816_cur_pc, static_cast<int>(wram - 0x1E72));
  g_snes_neighbours.wram_written(wram, old, value);
}

inline void cart_space_write8(uint8_t bank, uint16_t offset, uint8_t value) {
  int type = bus_cart_type();
  if (cart_window(type, bank, offset)) {
    bus_cart_write(bank, offset, value);
    return;
  }
  long so = cpu_sram_offset(bank, offset);
  if (so >= 0) g_sram[so] = value;
  // Anything else is ROM or unmapped: dropped.
}

}  // namespace

void cpu_write8(CpuState* st, uint8_t bank, uint16_t offset, uint8_t value) {
  // Latched before decoding, so even a write that is later dropped changes the open bus.
  st->open_bus = value;
  write_logs(bank, offset, value, 1);
  note_bus(bank, offset);
  // Done without wram_store8 because the hook's window lies in the first 64 KiB of WRAM, which
  // bank $7F cannot reach.
  if (bank == 0x7F) {
    uint32_t w = 0x10000u + offset;
    uint8_t old = st->ram[w];
    st->ram[w] = value;
    g_snes_neighbours.wram_written(w, old, value);
    return;
  }
  if (bank == 0x7E) {
    wram_store8(st, offset, value);
    return;
  }
  if (!(bank & 0x40)) {
    if (offset < 0x2000) {
      wram_store8(st, offset, value);
      return;
    }
    if (offset < 0x6000) {
      io_estimate(offset);
      g_engine_links.write_reg(offset, value);
      return;
    }
  }
  cart_space_write8(bank, offset, value);
}

void cpu_write16(CpuState* st, uint8_t bank, uint16_t offset, uint16_t value) {
  uint8_t lo = static_cast<uint8_t>(value);
  uint8_t hi = static_cast<uint8_t>(value >> 8);
  // The high byte wraps to offset 0 of the same bank, so the word is split into two byte writes,
  // each decoded and logged by itself.
  if (offset == 0xFFFF) {
    cpu_write8(st, bank, offset, lo);
    cpu_write8(st, bank, 0, hi);
    st->open_bus = hi;
    return;
  }
  bool low_mirror = !(bank & 0x40) && offset < 0x2000;
  // The low byte goes to WRAM and the high byte to register $2000, so the halves need separate
  // decoding.
  if (low_mirror && offset == 0x1FFF) {
    cpu_write8(st, bank, 0x1FFF, lo);
    cpu_write8(st, bank, 0x2000, hi);
    return;
  }
  if (bank == 0x7E || bank == 0x7F || low_mirror) {
    st->open_bus = hi;
    write_logs(bank, offset, value, 2);
    note_bus(bank, offset);
    // With $FFFF split off above, m + 1 stays inside WRAM: the highest start is 0x1FFFE.
    uint32_t m = (bank == 0x7F ? 0x10000u : 0u) + offset;
    uint16_t old = static_cast<uint16_t>(st->ram[m] | st->ram[m + 1] << 8);
    st->ram[m] = lo;
    st->ram[m + 1] = hi;
    if (s_store_hook && m >= 0x1E71 && m <= 0x1E79) {
      int k = static_cast<int>(m - 0x1E74) & ~4;
      uint32_t a = k == 0 ? m + 1 : m;
      s_store_hook(static_cast<uint16_t>(a), g_interp816_cur_pc, k);
    }
    // The observer hears of the word once, with both old bytes, instead of once per byte.
    g_engine_links.wram_word_written(m, old, value);
    return;
  }
  if (!(bank & 0x40) && offset < 0x6000) {
    st->open_bus = hi;
    write_logs(bank, offset, value, 2);
    note_bus(bank, offset);
    io_estimate(offset);
    io_estimate(offset);
    // Both bytes reach the register services in a single call, unlike most word reads in this
    // range.
    g_engine_links.write_reg_word(offset, value);
    return;
  }
  // Cartridge space.
  int type = bus_cart_type();
  if (cart_window(type, bank, offset)) {
    st->open_bus = hi;
    write_logs(bank, offset, value, 2);
    note_bus(bank, offset);
    bus_cart_write(bank, offset, lo);
    // The Cx4 and DSP windows end at $7FFF, so the high byte is decoded again at $8000; Super FX
    // and SA-1 own that address too and take it directly.
    if (offset == 0x7FFF && type != kCartSuperFx && type != kCartSa1)
      cpu_write8(st, bank, 0x8000, hi);
    else
      bus_cart_write(bank, static_cast<uint16_t>(offset + 1), hi);
    return;
  }
  long so = cpu_sram_offset(bank, offset);
  if (so >= 0) {
    st->open_bus = hi;
    write_logs(bank, offset, value, 2);
    note_bus(bank, offset);
    g_sram[so] = lo;
    // The high byte's index is worked out afresh so that it follows the size mask: with 2 KiB of
    // save RAM on LoROM, a word at 70:07FF fills index 0x7FF and then index 0.
    long so_hi = cpu_sram_offset(bank, static_cast<uint16_t>(offset + 1));
    if (so_hi >= 0)
      g_sram[so_hi] = hi;
    else
      cpu_write8(st, bank, static_cast<uint16_t>(offset + 1), hi);
    return;
  }
  // ROM or unmapped: the write is dropped.
  st->open_bus = hi;
  // A dropped write still appears in the logs, on the open bus and on the cartridge's address bus.
  write_logs(bank, offset, value, 2);
  note_bus(bank, offset);
}

long cpu_sram_offset(uint8_t bank, uint16_t offset) {
  if (!g_sram || g_sram_size == 0) return -1;
  int type = bus_cart_type();
  // Works as a modulus when the size is a power of two, which makes smaller save RAM repeat
  // through its window.
  uint32_t mask = g_sram_size - 1;
  switch (type) {
    case kCartLoRom:
      // Each bank supplies 32 KiB, with $F0-$FD mirroring $70-$7D. 71:0010 gives 0x8010, which 8
      // KiB of save RAM folds to 0x0010.
      if (((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)) && offset < 0x8000)
        return static_cast<long>((static_cast<uint32_t>(bank & 0xF) << 15 | offset) & mask);
      return -1;
    case kCartHiRom:
      // Each bank supplies 8 KiB: 21:6010 gives 0x42010 before the mask, and 0x0010 with 8 KiB of
      // save RAM.
      if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
        return static_cast<long>((static_cast<uint32_t>(bank & 0x3F) << 13 | (offset & 0x1FFF)) & mask);
      return -1;
    case kCartDspLoRom:
    case kCartDspHiRom:
      // The bank number is not part of the index, so 20:6000 and 21:6000 name the same byte.
      if ((bank & 0x60) == 0x20 && offset >= 0x6000 && offset < 0x8000)
        return static_cast<long>((offset & 0x1FFF) & mask);
      return -1;
    default:
      return -1;
  }
}

bool cpu_read8_plain_rom(CpuState* st, uint8_t bank, uint16_t offset, uint8_t* out) {
  if (offset < 0x8000) return false;
  int type = bus_cart_type();
  // Boards with a window of their own are refused, because their answer may not be the plain ROM
  // byte. Save RAM needs no test: on both accepted types it ends below $8000.
  if (type != kCartLoRom && type != kCartHiRom) return false;
  const uint8_t* p = bus_cart_rom_ptr(bank, offset);
  // Each false return comes before the bus is touched or *out is written, so the caller can fall
  // back to an ordinary read.
  if (!p) return false;
  note_bus(bank, offset);
  st->open_bus = *p;
  *out = *p;
  return true;
}

// ---------------------------------------------------------------------------
// Paced accesses.

int cpu_region_speed(uint32_t addr24) {
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint16_t offset = static_cast<uint16_t>(addr24);
  // System banks are timed by offset: 00:2100 costs 6, 00:4016 costs 12 and 00:0000 costs 8. From
  // $8000 up, MEMSEL bit 0 cuts the cost to 6 in banks $80-$BF alone.
  if (!(bank & 0x40)) {
    if (offset < 0x2000) return 8;
    if (offset < 0x4000) return 6;
    if (offset < 0x4200) return 12;
    if (offset < 0x6000) return 6;
    if (offset < 0x8000) return 8;
    if (bank & 0x80) return (g_memsel & 1) ? 6 : 8;
    return 8;
  }
  // Banks $40-$7F cost 8 whatever MEMSEL says; $C0-$FF follow it.
  if (bank < 0x80) return 8;
  return (g_memsel & 1) ? 6 : 8;
}

namespace {

// -1 means the environment has not been read yet; the first paced access settles it to 0 or 1.
int s_pacelog = -1;

inline uint32_t pace_byte_cost(uint8_t bank, uint16_t offset, bool fast) {
  int c = cpu_region_speed(static_cast<uint32_t>(bank) << 16 | offset);
  // Accelerated cost is a quarter, rounded up so that no access is free: 6 and 8 become 2, and 12
  // becomes 3.
  return static_cast<uint32_t>(fast ? (c + 3) / 4 : c);
}

inline uint32_t pace(CpuState* st, uint8_t bank, uint16_t offset, int width, const char* kind) {
  bool fast = g_engine_links.fast_cpu_should_accelerate();
  uint32_t cost = pace_byte_cost(bank, offset, fast);
  // Each byte is priced at its own address, so a word across a border mixes speeds: at 00:3FFF it
  // costs 6 + 12 = 18 clocks.
  if (width == 2) cost += pace_byte_cost(bank, static_cast<uint16_t>(offset + 1), fast);
  // Charged before the access itself, so register services see a clock that already includes it.
  st->master_clock += cost;
  if (s_pacelog < 0) {
    const char* e = std::getenv("ZOVOROROVU_PACELOG");
    s_pacelog = e != nullptr;
  }
  if (s_pacelog)
    std::fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", snes_frame_counter, kind, bank, offset, cost);
  return cost;
}

inline bool paced_io(uint8_t bank, uint16_t offset) { return !(bank & 0x40) && offset >= 0x2000 && offset < 0x6000; }

}  // namespace

uint8_t cpu_read8_paced(CpuState* st, uint8_t bank, uint16_t offset) {
  pace(st, bank, offset, 1, "r8");
  if (!paced_io(bank, offset)) return cpu_read8(st, bank, offset);
  // The old value is kept and put back, so a read made while the flag was already set does not
  // clear it for the outer access.
  uint8_t old = bus_set_paced_access(1);
  uint8_t v = cpu_read8(st, bank, offset);
  bus_set_paced_access(old);
  return v;
}

uint16_t cpu_read16_paced(CpuState* st, uint8_t bank, uint16_t offset) {
  pace(st, bank, offset, 2, "r16");
  if (!paced_io(bank, offset)) return cpu_read16(st, bank, offset);
  uint8_t old = bus_set_paced_access(1);
  uint16_t v = cpu_read16(st, bank, offset);
  bus_set_paced_access(old);
  return v;
}

namespace {

// General DMA holds the CPU for the transfer's length: generated code's clock
// moves on by it, as the floor's does.
inline bool starts_dma(uint8_t bank, uint16_t offset, int width) {
  // True when the bytes written cover $420B, the DMA start register: a word at $420A counts
  // through its high byte, while a byte at $420A does not.
  return !(bank & 0x40) && offset <= 0x420B && offset + width > 0x420B;
}

}  // namespace

void cpu_write8_paced(CpuState* st, uint8_t bank, uint16_t offset, uint8_t value) {
  pace(st, bank, offset, 1, "w8");
  if (!starts_dma(bank, offset, 1)) {
    cpu_write8(st, bank, offset, value);
    return;
  }
  // This result is dropped on purpose; the amount taken after the write is what goes on the clock.
  snes_take_dma_halt();
  cpu_write8(st, bank, offset, value);
  st->master_clock += snes_take_dma_halt();
}

void cpu_write16_paced(CpuState* st, uint8_t bank, uint16_t offset, uint16_t value) {
  pace(st, bank, offset, 2, "w16");
  if (!starts_dma(bank, offset, 2)) {
    cpu_write16(st, bank, offset, value);
    return;
  }
  // Same order as the byte version: take and drop, write, then take and charge.
  snes_take_dma_halt();
  cpu_write16(st, bank, offset, value);
  st->master_clock += snes_take_dma_halt();
}

// ---------------------------------------------------------------------------
// Services kept with the bus for generated code.

uint8_t* SnesRomPtr(uint32_t addr24) { return g_engine_links.rom_ptr(addr24 & 0xFFFFFF); }

uint8_t* IndirPtrDB(uint16_t dp, uint16_t index) {
  // dp is used as a direct index into WRAM; D is not added here, and the pointer's high byte wraps
  // at 16 bits.
  uint16_t word = static_cast<uint16_t>(g_ram[dp] | g_ram[static_cast<uint16_t>(dp + 1)] << 8);
  // The index is added to the full 24-bit address and can carry into the bank: with DB $7E, word
  // 0xFFF0 and index 0x20 the result is 7F:0010, or g_ram + 0x10010. Without a CPU object the bank
  // is taken as 0.
  uint32_t addr = ((static_cast<uint32_t>(g_snes_cpu ? g_snes_cpu->db : 0) << 16 | word) + index) & 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  if (bank == 0x7E || bank == 0x7F) return g_ram + (addr & 0x1FFFF);
  if (!(bank & 0x40) && (addr & 0xFFFF) < 0x2000) return g_ram + (addr & 0x1FFF);
  return g_engine_links.rom_ptr(addr);
}

// Acts on the g_snes_cpu object and leaves g_cpu alone; without that object it does nothing.
void SnesEnterNativeMode() {
  Cpu* c = g_snes_cpu;
  if (!c) return;
  c->flag_e = 0;
  c->s = 0x01FF;
  c->d = 0;
  c->flag_i = 1;
  c->flag_d = 0;
  // Clearing X and M selects 16-bit index registers and accumulator, which the 65816 allows once
  // emulation mode is off.
  c->flag_x = 0;
  c->flag_m = 0;
}
