// The save-state menu: opened with the pad chord Select+R, it lists the slots
// with a thumbnail and the time of each save, and loads or saves the selected
// one. It draws itself into a 512x448 panel that the host shows over the
// frozen picture while the game is paused. Beside each slot's snapshot file
// it keeps a 128x112 thumbnail, "<slot file>.thumb". Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSaveMenuSlots = 13;  // 0-11 numbered, 12 the quick slot
constexpr int kSaveMenuPanelWidth = 512;
constexpr int kSaveMenuPanelHeight = 448;
constexpr int kSaveMenuThumbWidth = 128;
constexpr int kSaveMenuThumbHeight = 112;
constexpr size_t kSaveMenuThumbFileBytes = 12 + 4 * kSaveMenuThumbWidth * kSaveMenuThumbHeight;  // 57,356
constexpr int kSaveMenuComposePixels = 262144;
constexpr uint32_t kSaveMenuFirstRepeatMs = 350;
constexpr uint32_t kSaveMenuRepeatMs = 90;

// Renders the current game picture into `pixels` (at most `capacity`
// pixels); nonzero on success with the size stored.
typedef int (*SnesSaveMenuCompose)(uint32_t* pixels, size_t capacity, int* width, int* height);

void snes_savestate_menu_set_compose(SnesSaveMenuCompose compose);
// After each simulation step: the frame (pitch = width pixels) becomes the
// live thumbnail. It is scaled when a save or the menu's opening needs it,
// so the pixels must stay readable and as they are until the next call.
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
// Pad words in the runtime's order (bit 0 B ... bit 11 R).
int snes_savestate_menu_poll_open(uint16_t pad);
void snes_savestate_menu_poll_nav(uint16_t pad, uint32_t time_ms);
void snes_savestate_menu_handle_key(int keycode, bool is_repeat);
bool snes_savestate_menu_is_open();
int snes_savestate_menu_selected();
void snes_savestate_menu_close();
// The pad without the buttons held when the menu closed, until released.
uint16_t snes_savestate_menu_filter_guest_input(uint16_t pad);
// The panel (512x448) while open, drawn again when something changed.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The largest 4:3 rectangle centred in a window.
void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h);
// A slot saved elsewhere (hotkeys, scripts): its thumbnail is written too.
void snes_savestate_menu_note_slot_saved(int slot);
// The status line under the slots ("" when none).
const char* snes_savestate_menu_status();

// The netplay layer's entry points for a menu mirrored on every peer.
int snes_savestate_menu_netplay_show();
void snes_savestate_menu_netplay_hide();
void snes_savestate_menu_netplay_cursor(int slot);
void snes_savestate_menu_netplay_status(const char* format, int slot);
int snes_savestate_menu_netplay_write_slot(int slot);

// A .thumb file's pixels (128x112, alpha forced opaque); false for a file
// that is not one (magic, size, too short).
bool snes_savestate_thumb_parse(const uint8_t* data, size_t length, uint32_t* pixels);
// Tests: back to the process-start state.
void snes_savestate_menu_reset_for_test();
