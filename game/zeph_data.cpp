// The loaded ROM image as the game layer patches it.
#include <cstring>

#include "game/zeph_data.h"
#include "machine/cart.h"
#include "machine/snes.h"

// Gives bounds-checked access to the cartridge's ROM buffer: the read and write helpers fetch
// pointer and size through ZephRomImage on each call, so none keeps a pointer that could go stale,
// and without a ROM they fail.
uint8_t* ZephRomImage(uint32_t* size) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || !cart->rom_size) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = cart->rom_size;
  return cart->rom;
}

bool ZephRomWrite(uint32_t offset, const uint8_t* bytes, size_t count) {
  uint32_t size = 0;
  uint8_t* rom = ZephRomImage(&size);
  // The 64-bit sum cannot wrap for an offset near the 32-bit limit.
  if (!rom || uint64_t(offset) + count > size) return false;
  std::memcpy(rom + offset, bytes, count);
  return true;
}

bool ZephRomWrite8(uint32_t offset, uint8_t value) { return ZephRomWrite(offset, &value, 1); }

bool ZephRomWrite16(uint32_t offset, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  // One two-byte write, so a word straddling the end changes neither byte.
  return ZephRomWrite(offset, bytes, 2);
}

bool ZephRomRead8(uint32_t offset, uint8_t* out) {
  uint32_t size = 0;
  const uint8_t* rom = ZephRomImage(&size);
  if (!rom || offset >= size) {
    *out = 0;
    return false;
  }
  *out = rom[offset];
  return true;
}

bool ZephRomRead16(uint32_t offset, uint16_t* out) {
  uint8_t lo = 0, hi = 0;
  // If either byte is out of range the whole word reads as 0.
  bool ok = ZephRomRead8(offset, &lo) && ZephRomRead8(offset + 1, &hi);
  *out = ok ? static_cast<uint16_t>(lo | hi << 8) : 0;
  return ok;
}
