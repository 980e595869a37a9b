// Stand-in until the renderer choice lands: the configured output method is
// kept as it is, vsync on.
#include "host/host_neighbours.h"

int RendererChoice() { return 0; }
void RendererApply(int) {}
int VSyncInterval() { return 1; }
