// Stand-in for the SuperFX until its module lands: it cannot be created, so a
// SuperFX cartridge is refused; every call on a null record does nothing.
#include "machine/snes_neighbours.h"

SuperFx* superfx_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void superfx_destroy(SuperFx*) {}
void superfx_reset(SuperFx*) {}
void superfx_sync(SuperFx*, uint64_t) {}
uint8_t superfx_cpu_read_io(SuperFx*, uint16_t) { return 0; }
void superfx_cpu_write_io(SuperFx*, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx*, uint32_t) { return 0; }
uint8_t superfx_cpu_read_ram(SuperFx*, uint32_t, uint8_t) { return 0; }
void superfx_cpu_write_ram(SuperFx*, uint32_t, uint8_t) {}
void superfx_saveload(SuperFx*, StateStream*) {}
bool superfx_irq_pending(SuperFx*) { return false; }
