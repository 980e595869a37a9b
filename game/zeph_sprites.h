// Interpolated sprites: after every simulated frame the 128 OAM entries are
// decoded, the visible ones paired with their predecessors and left out of
// the PPU's own picture; at presentation they are drawn at positions blended
// between the two simulated frames.
#pragma once

#include <cstdint>

struct Ppu;

// One OAM slot as captured (10 bytes of meaning).
struct ZephSpriteEntry {
  int16_t x;     // screen X in the widened frame, from native column 0
  int16_t y;     // screen Y (a raw Y above 223 is Y - 256)
  uint32_t raw;  // the slot's OAM bytes: X | Y << 8 | tile << 16 | attributes << 24
  uint8_t size;  // side in pixels
  uint8_t valid; // visible in the play field
};

struct ZephSpriteCapture {
  ZephSpriteEntry curr[128];  // the latest simulated frame
  ZephSpriteEntry prev[128];  // for each slot, its predecessor (valid 0: none)
  uint8_t suppressed[16];     // slot bit set: drawn here, not by the PPU
  bool initialized;           // a usable pair of frames
  uint32_t sim_gen;           // +1 per capture, never 0
};
extern ZephSpriteCapture g_zeph_oam;

// Sprite sides by OBSEL bits 5-7 and the slot's size bit.
extern const uint8_t kSpriteSizes[8][2];

// The sprite step of the post-simulation capture (in gameplay).
void ZephCaptureSprites(Ppu* ppu);
// Not initialised, and both suppression masks (ours, the PPU's) cleared.
void ZephSpriteCaptureReset(Ppu* ppu);
// Forgets the renderer's decoded sprites (after a state load).
void ZephSpriteTextureCacheReset();

// Draws the suppressed sprites into an ARGB8888 frame (rows `pitch` pixels
// apart) at interpolation fraction `alpha`; `widescreen` non-zero when the
// frame carries widescreen columns.
void RenderInterpolatedSprites(uint32_t* pixels, int pitch, int width, int height, int widescreen, double alpha);
