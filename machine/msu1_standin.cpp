// Stand-in until the MSU-1 lands: it stays disabled.
#include "host/host_neighbours.h"

int msu1_init() { return 0; }
void msu1_set_rom_path(const char*) {}
