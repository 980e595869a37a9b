// The launcher's entry into the binding files: loads the current system's
// stores and keeps ready-made labels for every binding in the model.
#pragma once

#include <cstddef>

struct LauncherModel;

extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_button(LauncherModel* model, int player, int row, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int row, int slot, int code);
void launcher_binds_set_pad_button(LauncherModel* model, int player, int row, int kind, int number,
                                   int direction);
void launcher_binds_reset_player(LauncherModel* model, int player);
void launcher_binds_set_camera(LauncherModel* model, int row, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse_aiming, int crosshair);

// Hotkeys of [KeyMap]: rebinds hotkey 0..25 (keycode 0 clears; the text is
// "Ctrl+", "Alt+", "Shift+" and SDL's key name). 1 written; 0 when nothing was
// written: an index out of range, or a key whose name holds ',' or '#', which
// config.ini cannot carry (the host would read it as unbound); -1 when
// config.ini could not be written (the model's hk_notice says why, and the
// hotkey stays as the file has it).
int launcher_binds_set_hotkey(LauncherModel* model, unsigned hotkey, int keycode, unsigned modifiers);
// PlayStation assist keys 0..3, written to [KeyMap] Rewind, SaveStateMenu,
// Turbo and TurboToggle.
void launcher_binds_set_assist_key(LauncherModel* model, int index, int scancode);
// The [KeyMap] key of hotkey 0..25, or null.
const char* launcher_hotkey_key(int hotkey);
// True when a key name can stand as a [KeyMap] value.
bool launcher_hotkey_name_storable(const char* name);

// SNES controller profiles ([Controller.<GUID>]) and the matching of
// connected pads to players; players are 1..8.
struct LauncherPad;
int launcher_binds_snes_profile_exists(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPad* pads, int count);
// A value of [Controller.<GUID>]; 1 when it is not empty.
int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity);
// Rebuilds one player's labels (1..8).
void launcher_binds_reload_player(LauncherModel* model, int player);

// PlayStation and Nintendo 64 controller profiles (players 1..8; the apply
// operation takes the player index 0..7). They act only under their profile.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPad* pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPad* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_psx_known_count(const LauncherModel* model);
int launcher_binds_psx_known_at(const LauncherModel* model, int index, char* guid, size_t guid_room, char* name,
                                size_t name_room);
int launcher_binds_psx_name_is_custom(const LauncherModel* model, const char* guid);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
// One field of the N64 binding file (input 0..17, slot, kind, value); a key
// goes to the keyboard device, anything else to the pad of a gamepad player.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int value);
// "Controller …<last 8 of the GUID>" for a controller without a name.
void psx_fallback_pad_label(const char* guid, char* out, size_t capacity);

// The binding file of the current system: the path given to the loader, else
// the system's own file name.
const char* launcher_binds_keybinds_path(const LauncherModel* model);
// The pad store of the current system ("input.ini" beside the keybinds
// file); false when that path does not fit.
bool launcher_binds_pad_store_path(const LauncherModel* model, char* out, size_t capacity);

// The label of a keyboard binding code: "(unbound)" for 0, "Mouse1".."Mouse5"
// for 513..517, else SDL's scancode name; cut to 31 characters.
void launcher_binds_key_label(int code, char* out, size_t size);
// The configuration path in use ("Configs/config.ini" when none was given).
const char* launcher_binds_config_path();

// SNES gamepad lines of [GamepadMap] (12 tokens in config order).
constexpr int kSnesPadTokens = 12;
constexpr int kSnesPadTokenSize = 48;
void snes_gamepad_read_config_order(int player_index, char tokens[kSnesPadTokens][kSnesPadTokenSize]);
void snes_gamepad_write_config_order(int player_index, const char tokens[kSnesPadTokens][kSnesPadTokenSize]);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_label(const char* token, char* out, size_t size);
extern const int kSnesUiToGamepadConfig[12];
