// Stand-in for the register I/O glue until the runtime's own module lands:
// I/O reads answer the open bus, I/O writes are dropped, and ROM pointers come
// straight from the cartridge (g_rom when nothing maps the address).
#include <cstdint>

#include "execution/cpu_state.h"
#include "machine/cart.h"
#include "machine/snes.h"

uint8_t* g_rom = nullptr;
uint8_t g_fail = 0;
uint8_t g_memsel = 0;

uint8_t ReadRegOpenBus(uint16_t, uint8_t open_bus) { return open_bus; }
uint8_t ReadReg(uint16_t addr) { return ReadRegOpenBus(addr, g_cpu.open_bus); }
uint16_t ReadRegWord(uint16_t) { return static_cast<uint16_t>(g_cpu.open_bus | g_cpu.open_bus << 8); }
void WriteReg(uint16_t, uint8_t) {}
void WriteRegWord(uint16_t, uint16_t) {}

uint8_t* RomPtr(uint32_t addr24) {
  uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  uint8_t* p = nullptr;
  if (g_snes && g_snes->cart && bank != 0x7E && bank != 0x7F)
    p = cart_getRomPtr(g_snes->cart, bank, static_cast<uint16_t>(addr24));
  if (p) return p;
  g_fail = 1;
  return g_rom;
}
