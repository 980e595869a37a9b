// Widescreen margins of the sibling game Halvard: its levels are screens of
// 16 x 16-pixel blocks kept in work RAM and ROM, so the world-tile shadow can
// decode any 8 x 8 tile of the level on demand instead of guessing margins.
#pragma once

#include <cstdint>

struct Snes;
struct Ppu;

// Where one background's level data lives (work-RAM and VRAM addresses).
struct HalvardBgStream {
  uint16_t screen_map;    // 32-wide map of screen numbers, a byte per 256 x 256 screen
  uint16_t block_map;     // per screen 256 block numbers (16 bits), 16 per row
  uint16_t block_gfx;     // 16-bit ROM address, then the bank byte
  uint16_t camera_x;      // 16-bit
  uint16_t camera_y;      // 16-bit
  uint16_t scene_screen;  // the layer's $2107/$2108 value in a level scene
  uint16_t tilemap;       // VRAM word address of the layer's 64 x 32 tilemap
};

// BG1, then BG2: the sibling game's memory layout, which comes with that
// game. The values here are placeholders until it does.
extern const HalvardBgStream kBgStreams[2];

// Once per video frame before its lines are drawn: places both shadow layers
// at the camera when the picture is a level scene whose data matches the
// screen, installs the level's tile provider and runs WsShadowFrame. Flags
// bit 0 enables the shadow for the room; bg1_repeat_right (a screen x of 256
// or more, a multiple of 8) repeats BG1's 32 tile columns before it to its
// right; bg2_source_canvas lets BG2's provider answer left of the screen only.
void HalvardConfigureWsBgMarginsForRoom(Snes* snes, Ppu* ppu, const uint8_t* ram, uint32_t flags,
                                        int bg1_repeat_right, int bg2_source_canvas);
void HalvardConfigureWsBgMargins(Snes* snes, Ppu* ppu, const uint8_t* ram, uint32_t flags);

// The 8 x 8 tile word of level pixel (x, y) of a stream, decoded from RAM
// and ROM with the machine of the last configuration.
uint16_t HalvardWorldTile(const HalvardBgStream* stream, int x, int y);
