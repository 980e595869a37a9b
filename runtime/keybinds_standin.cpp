// Stand-in until the game keybinds land: nothing is loaded.
#include "host/host_neighbours.h"

void keybinds_init(const char*) {}
