// Stand-in until the frame dumps land: no dump is ever switched on, so the
// presentation path's calls write nothing, and --framedump says so.
#include "runtime/framedump.h"

#include <cstdio>

void FrameDump_Init(const char* dir) {
  std::fprintf(stderr, "framedump: frame dumps are not in this build; nothing is written to '%s'\n", dir ? dir : "");
}

void FrameDump_Present(uint32_t frame, const void* pixels, int pitch, int width, int height) {}
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {}
