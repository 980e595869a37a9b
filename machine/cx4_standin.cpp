// Stand-in for the Cx4 until its module lands: it cannot be created, so a Cx4
// cartridge is refused; every call on a null record does nothing.
#include "machine/snes_neighbours.h"

Cx4* cx4_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void cx4_destroy(Cx4*) {}
void cx4_reset(Cx4*) {}
bool cx4_load_firmware(Cx4*, const char*) { return false; }
void cx4_sync(Cx4*, uint64_t) {}
uint8_t cx4_read(Cx4*, uint16_t) { return 0; }
void cx4_write(Cx4*, uint16_t, uint8_t) {}
bool cx4_owns_bus(Cx4*) { return false; }
uint8_t cx4_read_vector_override(Cx4*, uint16_t) { return 0; }
void cx4_saveload(Cx4*, StateStream*) {}
// No clock to carry: nothing is transferred.
void cx4_saveload_clock(Cx4*, StateStream*) {}

// The runtime's direct pointers and the floor's IRQ poll.
uint8_t* cx4_ram_ptr(Cx4*, uint16_t) { return nullptr; }
bool cx4_irq_pending(Cx4*) { return false; }
