// State dumps: the machine's memories and registers at one frame, written
// into a folder for diagnostics (the input script's dump command).
#pragma once

#include <cstdint>

// Pitch in bytes, x offset in pixels. 0 when everything was written, else -1.
int snes_state_dump(const char* dir, const char* name, const uint32_t* pixels, int pitch, int x_offset, int height,
                    uint32_t frame);
