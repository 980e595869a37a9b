// Software drawing kit of the in-game overlays (save-state menu panel, rewind
// strip, on-screen display, frozen-frame compositing). Every operation draws
// into the caller's 32-bit 0xAARRGGBB pixels and clips each pixel to the
// target; nothing is allocated.
//
// The primitives (rectangles, disc, glyphs, button) address rows at a pitch of
// `width` pixels; the scaling operations take an explicit pitch in bytes.
#pragma once

#include <cstdint>

// Inner face of a button label.
constexpr uint32_t kSnesOvlButtonFace = 0xFF171B25;

// 8x8 glyphs for the characters 32 to 126, one byte a row from the top, bit 0
// the leftmost pixel.
extern const uint8_t kSnesOvlFont8x8[95][8];
// The glyph of a character in the full font: 32 to 126, anything else '?'.
const uint8_t* snes_ovl_font8x8_glyph(unsigned char ch);
// The glyph of a character in the overlay's capitals font (32 to 90):
// lower-case letters are drawn as capitals, anything else outside it as '?'.
const uint8_t* snes_ovl_font8_glyph(unsigned char ch);

void snes_ovl_fill_rect(uint32_t* buffer, int width, int height, int x, int y, int w, int h, uint32_t color);
// One-pixel outline of the rectangle.
void snes_ovl_stroke_rect(uint32_t* buffer, int width, int height, int x, int y, int w, int h, uint32_t color);
// Every pixel with dx*dx + dy*dy <= r*r; one pixel for r = 0, nothing for r < 0.
void snes_ovl_fill_disc(uint32_t* buffer, int width, int height, int cx, int cy, int r, uint32_t color);
// A glyph's set bits as scale x scale blocks from (x, y).
void snes_ovl_draw_glyph(uint32_t* buffer, int width, int height, int x, int y, const uint8_t* glyph, uint32_t color,
                         int scale);
// A character of the capitals font.
void snes_ovl_draw_char(uint32_t* buffer, int width, int height, int x, int y, char ch, uint32_t color, int scale);
// A zero-terminated text on one line, 8 * scale pixels a character.
void snes_ovl_draw_text(uint32_t* buffer, int width, int height, int x, int y, const char* text, uint32_t color,
                        int scale);
// A round 19x19 button label: a ring in `color` around the button face, the
// character in the middle.
void snes_ovl_draw_button(uint32_t* buffer, int width, int height, int x, int y, char ch, uint32_t color);

// The whole source scaled onto the whole destination by point sampling.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t* src,
                            int src_pitch_bytes, int src_width, int src_height);
// The panel scaled by point sampling into the rectangle (x, y, w, h), blended
// by its alpha: 0 skips, 255 replaces, anything between mixes to an opaque
// pixel.
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch_bytes, int dst_width, int dst_height,
                              const uint32_t* panel, int panel_width, int panel_height, int x, int y, int w, int h);
// The panel fitted (aspect kept) and centred in the destination.
void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t* panel,
                         int panel_width, int panel_height);
// The rectangle snes_ovl_blit_panel uses; false when any size is not positive.
bool snes_ovl_fit_panel(int dst_width, int dst_height, int panel_width, int panel_height, int* x, int* y, int* w,
                        int* h);
