// The state dump: one complete picture of the machine for a named moment
// (the picture, the memories, PPU and DMA registers, the frame's PPU write
// log, DMA log, SuperFX jobs, APU port events and a summary), written as
// plain files "<dir>/<name><suffix>".
#pragma once

#include <cstdint>

// Writes the dump; `pixels` (may be null) holds `height` rows `pitch` bytes
// apart, of which 256 pixels from `x_offset` on are the picture. 0 when
// every binary file and the APU table were written completely, else -1 (each
// file that cannot be opened is named on standard error). A name that does
// not fit, or an x offset that would read past the rows, is refused.
int snes_state_dump(const char* dir, const char* name, const void* pixels, int pitch, int x_offset, int height,
                    uint32_t frame);
