// Stand-in for the SA-1 until its module lands: it cannot be created, so an
// SA-1 cartridge is refused; every call on a null record does nothing.
#include "machine/snes_neighbours.h"

Sa1* sa1_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void sa1_destroy(Sa1*) {}
void sa1_reset(Sa1*) {}
void sa1_sync(Sa1*, uint64_t) {}
void sa1_set_cpu_bus_address(Sa1*, uint32_t) {}
uint8_t sa1_cpu_read(Sa1*, uint8_t, uint16_t, uint8_t) { return 0; }
void sa1_cpu_write(Sa1*, uint8_t, uint16_t, uint8_t) {}
uint8_t* sa1_cpu_memory_ptr(Sa1*, uint8_t, uint16_t) { return nullptr; }
void sa1_saveload(Sa1*, StateStream*) {}

// The floor's IRQ poll.
bool sa1_cpu_irq_pending(Sa1*) { return false; }
