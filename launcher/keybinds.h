// SNES keyboard bindings: 8 players x 16 buttons of SDL scancodes, kept in
// Configs/keybinds.ini (one [playerN] section per player). The game's own
// reader shares the section names, key names and value syntax.
#pragma once

#include <cstdint>

constexpr int kVantraKeybindPlayers = 8;
constexpr int kVantraKeybindButtons = 16;

void vantraui_keybinds_init(const char* path_hint);
const int32_t (*vantraui_keybinds_get())[kVantraKeybindButtons];
int vantraui_keybinds_button_count();
const char* vantraui_keybinds_button_name(int button);
int vantraui_keybinds_get_button(int player, int button);
void vantraui_keybinds_set_button(int player, int button, int scancode);
void vantraui_keybinds_reset_player(int player);
void vantraui_keybinds_save();
// The player's 12 SNES button bits (the joypad word shifted right by 4).
uint32_t vantraui_keybinds_read_player(const uint8_t* keyboard_state, int player);

// Why the last save refused a binding it was asked to keep, or null: a
// binding the game would not read back from the file (its line would pass
// kKeybindsMaxLine characters) is not written and stays as the file has it.
// A save that could not be made at all (another program kept the file busy,
// the folder is read-only, ...) says "Keys not saved: <file>: <cause>.".
const char* vantraui_keybinds_refusal();
// The file path in use ("" before the first init or save).
const char* vantraui_keybinds_path();
// Tests: back to the process-start state (defaults, no path, no named players).
void vantraui_keybinds_reset_for_test();
