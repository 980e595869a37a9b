// The game's keyboard bindings of the SNES buttons for up to eight players,
// kept in Configs/keybinds.ini, and the text form of that file that the game
// and the launcher (which binds a larger key set in the same file) share.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;  // a b x y l r start select up down left right
// Longest line of keybinds.ini the readers take; a longer one is skipped
// whole (with a warning naming its line), so no writer may make one.
constexpr size_t kKeybindsMaxLine = 255;

// Chooses the file beside the program (or $APPIMAGE), resets the bindings to
// the defaults and reads the file; a missing file is written with the
// defaults (under the settings lock, and only while it is still missing: one
// another program made meanwhile is read instead), an unreadable one is left
// alone.
void keybinds_init(const char* program_path);
const int32_t (*keybinds_get())[kKeybindButtons];
int keybinds_button_count();
const char* keybinds_button_name(int index);
// Players are 1 to 8; any other number means player 1.
int keybinds_get_button(int player, int index);
// Scancodes outside SDL's range are ignored; nothing is written to disk.
void keybinds_set_button(int player, int index, int scancode);
void keybinds_reset_player(int player);
void keybinds_save();
// The player's 12 button bits from SDL's keyboard state: in the runtime's pad
// order (bit 0 B ... bit 11 R), or in the joypad register's order shifted down
// by four (bit 0 R ... bit 11 B).
uint16_t keybinds_read_player_runner(const uint8_t* keys, int player);
uint16_t keybinds_read_player(const uint8_t* keys, int player);
const char* keybinds_path();
// Tests: back to the process-start state.
void keybinds_reset_for_test();

// --- The file's text form, shared with the launcher -----------------------------

// A button's value: an SDL key name or an alias ("enter", "rshift", "esc",
// "hash", "keypad hash", ...); 0 (unbound) for an empty value or one that
// names no key.
int32_t keybinds_parse_key(const char* value);
// The name a writer gives a scancode: SDL's name, "Hash" and "Keypad Hash"
// for the keys SDL names with '#' (which starts a comment), "None" for an
// unbound or nameless one.
const char* keybinds_key_name(int32_t code);
// "player1" to "player8" give 0 to 7; anything else -1 (names are compared
// case-sensitively).
int keybinds_section_player(const char* name);
// Reads the text into a binding table: `rows` holds players 1 to 8, each
// `stride` scancodes apart, whose first `count` slots are named by `keys`. A
// line at a time, as config.ini is read: '#' starts a comment anywhere, ';'
// a comment line, blanks around keys and values are trimmed, empty lines
// skipped (a value that is exactly "#" or "Keypad #", as older files name
// those keys, is still that key). "[playerN]" selects a player (and sets bit N-3 of *named for
// players 3 to 8), "key = value" binds a known key of the selected player,
// the key compared lower-cased. What cannot be read is said on standard
// error as "[Keybinds] <source>:<line>: ...": a line over 255 characters
// (skipped whole), a line of a player's section without '=', and a value
// that names no key (the button is unbound).
void keybinds_read_text(const char* text, size_t size, const char* const* keys, int count, int32_t* rows, int stride,
                        unsigned* named, const char* source = nullptr);
// The same from a file: 1 when read, 0 when there is no file, -1 when one is
// there but cannot be read.
int keybinds_read_file(const char* path, const char* const* keys, int count, int32_t* rows, int stride,
                       unsigned* named);
// Appends "[name]" and one "%-7s = %s" line per key with the scancode's SDL
// name ("None" when unbound or nameless), then an empty line.
void keybinds_append_section(std::string* out, const char* name, const char* const* keys, const int32_t* codes,
                             int count);
