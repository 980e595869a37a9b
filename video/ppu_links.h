// What the PPU asks of the floors above it: the machine's beam and
// cartridge, the runtime's frame counter and last HDMAEN, the text
// translation's notice of VRAM writes. Each floor fills its entries once at
// start-up (when its code is in the program); until then, and in a program
// without them, they answer as a machine at rest: line 0, frame 0, no HDMA,
// no cartridge. Entries are never null, so a call is one indirect call.
#pragma once

#include <cstdint>

struct Snes;

struct PpuLinks {
  int (*beam_line)();
  int (*beam_hpos)();
  uint32_t (*frame_counter)();
  uint8_t (*last_hdmaen)();
  void (*vram_word_written)(uint32_t word_address);
  // The little-endian word of the cartridge at bank:address, 0 without one.
  uint16_t (*cart_word)(Snes* snes, uint8_t bank, uint16_t address);
};
extern PpuLinks g_ppu_links;

// Writes the names of the entries still at rest into names[count..capacity)
// and returns count plus how many there are.
int PpuLinksUnfilled(const char** names, int capacity, int count);
