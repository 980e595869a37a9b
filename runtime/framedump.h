// Frame dumps (--framedump): per guest frame the work RAM with its CRC-32
// and, with ZOVOROROVU_FRAMEDUMP_PIXELS=1, the presented picture and the
// PPU's memories and main registers, written into a folder for comparing a
// run against a reference.
#pragma once

#include <cstdint>

struct Ppu;

// Switches the dump on for `dir` (made with mode 0755 when missing), frames
// ZOVOROROVU_FRAMEDUMP_START..ZOVOROROVU_FRAMEDUMP_END (all by default). A
// name that does not fit or a folder that cannot be made is refused with a
// message and leaves the dump off (false).
bool FrameDump_Init(const char* dir);
// The presented frame (pitch in bytes) of guest frame `frame`.
void FrameDump_Present(uint32_t frame, const void* pixels, int pitch, int width, int height);
// VRAM, CGRAM and the registers of `ppu` at guest frame `frame`
// (also needs ZOVOROROVU_FRAMEDUMP_VIDEO=1).
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
