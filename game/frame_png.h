// Presented frames as PNG files (screenshots and the single-frame dump).
#pragma once

#include <cstdint>

// Writes `width` x `height` pixels (0xAARRGGBB, rows `pitch` pixels apart) to
// `path` as an 8-bit RGBA PNG, top row first. An alpha of 0 is written as 255,
// so frames whose alpha byte is unused come out opaque. The file is published
// whole or not at all (an existing one stays as it was on failure). False for
// bad arguments, a size too large to encode, or a failed write; prints nothing.
bool SaveFramebufferPng(const char* path, const uint32_t* pixels, int pitch, int width, int height);

// Writes packed RGBA bytes (rows width x 4 bytes apart) as an 8-bit RGBA PNG,
// published the same way.
bool WritePngRgba(const char* path, const uint8_t* rgba, int width, int height);
