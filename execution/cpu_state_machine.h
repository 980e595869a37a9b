// What the bus of generated code and the dispatcher need of the machine
// record. Without a machine (or cartridge) every answer is "nothing there".
#pragma once

#include <cstdint>

#include "machine/cart.h"
#include "machine/cpu.h"
#include "machine/snes.h"

inline Cart* bus_cart() { return g_snes ? g_snes->cart : nullptr; }

// The cartridge type, kCartNone without a machine or cartridge.
inline int bus_cart_type() {
  Cart* c = bus_cart();
  return c ? static_cast<int>(c->type) : static_cast<int>(kCartNone);
}

inline bool bus_cart_present() { return bus_cart() != nullptr; }

inline void bus_note_cpu_address(uint8_t bank, uint16_t offset) {
  Cart* c = bus_cart();
  if (c) cart_note_cpu_bus(c, bank, offset);
}

inline uint8_t bus_cart_read(uint8_t bank, uint16_t offset) {
  Cart* c = bus_cart();
  return c ? cart_read(c, bank, offset) : 0;
}

inline void bus_cart_write(uint8_t bank, uint16_t offset, uint8_t value) {
  Cart* c = bus_cart();
  if (c) cart_write(c, bank, offset, value);
}

// The cartridge's plain ROM pointer for an address, or null.
inline const uint8_t* bus_cart_rom_ptr(uint8_t bank, uint16_t offset) {
  Cart* c = bus_cart();
  return c ? cart_getRomPtr(c, bank, offset) : nullptr;
}

// The loaded ROM image and its size, or null.
inline const uint8_t* bus_cart_rom(uint32_t* size_out) {
  Cart* c = bus_cart();
  *size_out = c && c->rom ? c->rom_size : 0;
  return c ? c->rom : nullptr;
}

// True when p points into the loaded ROM image.
inline bool bus_rom_contains(const uint8_t* p) {
  Cart* c = bus_cart();
  return c && c->rom && p >= c->rom && p < c->rom + c->rom_size;
}

// Sets the machine's paced-access flag, returning its old value.
inline uint8_t bus_set_paced_access(uint8_t on) {
  if (!g_snes) return 0;
  uint8_t old = g_snes->paced_access;
  g_snes->paced_access = on;
  return old;
}
