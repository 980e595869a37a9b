// Stand-in for the cartridge's bus decode until the cartridge module lands:
// no ROM, no save RAM, nothing mapped.
#include "machine/cart.h"

uint8_t cart_read(Cart*, uint8_t, uint16_t) { return 0; }
void cart_write(Cart*, uint8_t, uint16_t, uint8_t) {}
uint8_t* cart_getRomPtr(Cart*, uint8_t, uint16_t) { return nullptr; }
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->cpu_bus_addr = static_cast<uint32_t>(bank) << 16 | offset;
}
