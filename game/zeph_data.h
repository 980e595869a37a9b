// The game's data as the game layer reads it: work RAM words, the loaded ROM
// image it patches in place, the current room and whether the game is in
// gameplay. WRAM $xxxx is offset xxxx of the 128 KiB work RAM, $7F:xxxx is
// offset 0x1xxxx; words are little-endian; offsets wrap within work RAM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/cpu_state.h"

inline uint8_t ZephWram8(uint32_t offset) { return g_ram[offset & (kWramSize - 1)]; }
inline uint16_t ZephWram16(uint32_t offset) {
  return static_cast<uint16_t>(ZephWram8(offset) | ZephWram8(offset + 1) << 8);
}
inline uint32_t ZephWram32(uint32_t offset) {
  return static_cast<uint32_t>(ZephWram16(offset)) | static_cast<uint32_t>(ZephWram16(offset + 2)) << 16;
}
inline void ZephWramWrite8(uint32_t offset, uint8_t value) { g_ram[offset & (kWramSize - 1)] = value; }
inline void ZephWramWrite16(uint32_t offset, uint16_t value) {
  ZephWramWrite8(offset, static_cast<uint8_t>(value));
  ZephWramWrite8(offset + 1, static_cast<uint8_t>(value >> 8));
}
inline void ZephWramWrite32(uint32_t offset, uint32_t value) {
  ZephWramWrite16(offset, static_cast<uint16_t>(value));
  ZephWramWrite16(offset + 2, static_cast<uint16_t>(value >> 16));
}

// The room: WRAM word $0ADB, or $0F9C when that is 0.
inline uint16_t ZephCurrentRoom() {
  uint16_t room = ZephWram16(0x0ADB);
  return room ? room : ZephWram16(0x0F9C);
}
// In gameplay: the low two bits of WRAM $0B29 both set.
inline bool ZephInGameplay() { return (ZephWram8(0x0B29) & 3) == 3; }

// The loaded ROM image as the cartridge holds it (the machine reads ROM
// through this one buffer), or null without a machine; *size its length.
uint8_t* ZephRomImage(uint32_t* size);

// ROM image reads and writes that check the image's end: a write happens only
// when the image is longer than its last byte; a read past the end gives 0
// and reports failure where it can.
bool ZephRomWrite(uint32_t offset, const uint8_t* bytes, size_t count);
bool ZephRomWrite8(uint32_t offset, uint8_t value);
bool ZephRomWrite16(uint32_t offset, uint16_t value);
bool ZephRomRead8(uint32_t offset, uint8_t* out);
bool ZephRomRead16(uint32_t offset, uint16_t* out);
