// The in-game variant selector: while the running content variant shares a
// selector group with others and its work-RAM test holds (typically on the
// title screen), a band at the top of the picture lets player 1 pick another
// variant of the group and a save profile. It filters the pad before the game
// sees it and records a pending switch; the host performs the switch.
#pragma once

#include <cstdint>

struct SnesVariant;

// Pad bits the selector keeps from the game while another variant is
// highlighted: B, Y, Start, Up, Down, Left, Right, A, X.
constexpr uint32_t kVariantSelectorBlockedButtons = 0x3FB;

void snes_variant_selector_sync();
// Player 1's 12-bit buttons in, the buttons the game receives out; `wram` is
// the 128 KiB work RAM (may be null).
uint32_t snes_variant_selector_filter_input(uint32_t buttons, const uint8_t* wram);
int snes_variant_selector_take_switch(SnesVariant** variant, int* profile);
int snes_variant_selector_visible();
int snes_variant_selector_highlight_index();
int snes_variant_selector_highlight_profile();
// Draws the band into 32-bit pixels; the pixel stride is pitch / 4.
void snes_variant_selector_draw(uint32_t* pixels, int pitch, int width, int height);
