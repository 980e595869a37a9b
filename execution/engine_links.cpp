// The engine's links upward, answering as a machine alone until the floors
// above fill them.
#include "execution/engine_links.h"

#include "common/links_table.h"
#include "machine/cart.h"
#include "machine/snes.h"

namespace {

// With a machine present, open_bus is ignored and snes_read's answer stands; without one the
// caller's value comes back unchanged.
uint8_t alone_read(uint16_t address, uint8_t open_bus) {
  return g_snes ? snes_read(g_snes, address) : open_bus;
}
// The low byte is read first and then offered as open bus for the high one. The address wraps at
// 16 bits, so a word at $FFFF takes its high byte from $0000.
uint16_t alone_read_word(uint16_t address) {
  uint8_t lo = alone_read(address, 0);
  return static_cast<uint16_t>(lo | alone_read(static_cast<uint16_t>(address + 1), lo) << 8);
}
void alone_write(uint16_t address, uint8_t value) {
  if (g_snes) snes_write(g_snes, address, value);
}
// Low byte first, then high, each as a separate bus write; the second address wraps from $FFFF to
// $0000.
void alone_write_word(uint16_t address, uint16_t value) {
  alone_write(address, static_cast<uint8_t>(value));
  alone_write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}
uint8_t* alone_rom_ptr(uint32_t address) {
  // Static storage starts as zeros and outlives the call, so the pointer handed out on a failed
  // lookup stays valid. All failed lookups share these four bytes.
  static uint8_t open_bus[4];
  uint8_t* p = g_snes && g_snes->cart
                   ? cart_getRomPtr(g_snes->cart, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address))
                   : nullptr;
  return p ? p : open_bus;
}
bool alone_no() { return false; }
void alone_note_interrupt(int) {}
const char* alone_title() { return ""; }
void alone_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void alone_wram_word(uint32_t, uint16_t, uint16_t) {}
uint64_t alone_no_timeline(uint64_t) { return 0; }

constexpr EngineLinks kAlone = {
    alone_read,           alone_read_word, alone_write,       alone_write_word,  alone_rom_ptr,
    alone_no,             alone_note_interrupt, alone_title,  alone_block_enter, alone_wram_word,
    alone_no_timeline,
};
// Same order as the members of EngineLinks; a new link needs its place here and in kAlone.
constexpr const char* kNames[] = {
    "execution.read_reg_open_bus", "execution.read_reg_word", "execution.write_reg",
    "execution.write_reg_word",    "execution.rom_ptr",       "execution.fast_cpu_should_accelerate",
    "execution.note_interrupt",    "execution.game_title",    "execution.block_enter",
    "execution.wram_word_written", "execution.apu_timeline_reach",
};

}  // namespace

// Constant initialisation fills the table before any dynamic initialiser runs, so an entry set
// during start-up is not overwritten afterwards.
constinit EngineLinks g_engine_links = kAlone;

int EngineLinksUnfilled(const char** names, int capacity, int count) {
  return LinksUnfilled(g_engine_links, kAlone, kNames, names, capacity, count);
}

int32_t snes_frame_counter = 0;
uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_last_sync_master = 0;

bool rtl_apu_extended_frame_timing() { return g_extended_frame_timing != 0; }
bool rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid != 0; }
