// Stand-in until the frame dumps land: no dump is ever switched on, so the
// presentation path's calls write nothing.
#include "runtime/framedump.h"

void FrameDump_Present(uint32_t frame, const void* pixels, int pitch, int width, int height) {}
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {}
