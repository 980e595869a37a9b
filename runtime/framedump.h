// Frame dumps (--framedump): the presented frames and the PPU's memories of
// each frame, written into a folder for diagnostics.
#pragma once

#include <cstdint>

struct Ppu;

// Starts the frame dumps into `dir` (--framedump).
void FrameDump_Init(const char* dir);

// The presented frame (pitch in bytes) of guest frame `frame`.
void FrameDump_Present(uint32_t frame, const void* pixels, int pitch, int width, int height);
// VRAM, CGRAM and the registers of `ppu` at guest frame `frame`.
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
