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
// config.ini cannot carry (the host would read it as unbound).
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
