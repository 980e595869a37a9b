// The keyboard binding files of the other systems' profiles: PlayStation
// keybinds.ini, Nintendo 64 input.cfg, NES keybinds.ini, the Genesis
// runtime's settings.ini and the Game Boy runtime's runtime_prefs.ini. Every
// operation takes the file's path first; the first one reads the file, and
// each change is published at once through the atomic writer. A file that
// exists but cannot be read (not a regular file, over 4 MiB, no permission)
// is never rewritten.
#pragma once

#include <cstddef>

/* ---- PlayStation: 5 players x 24 inputs, a primary and an alternate ---- */
// Codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
void vui_psx_binds_init(const char* path);
int vui_psx_binds_get(const char* path, int player, int input);
void vui_psx_binds_set(const char* path, int player, int input, int code);
int vui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void vui_psx_binds_set_slot(const char* path, int player, int input, int slot, int code);
void vui_psx_binds_save(const char* path);
void vui_psx_binds_reset(const char* path, int player);
// The name a code is written with ("None", "Mouse1".., SDL's key name).
const char* vui_psx_binds_code_name(int code);
int vui_psx_binds_name_to_code(const char* name);
void vui_psx_binds_reset_for_test();

/* ---- Nintendo 64: keyboard (0) and gamepad (1) x 18 inputs x 2 slots ---- */
// Kinds: 0 unbound, 1 key, 2 pad button, 3/4 pad axis +/-, 5 joystick button,
// 6/7 joystick axis +/-.
void vui_n64_binds_init(const char* path);
void vui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code);
void vui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code);
void vui_n64_binds_reset_device(const char* path, int device);
void vui_n64_binds_label(int kind, int code, char* out, size_t capacity);
void vui_n64_binds_reset_for_test();

/* ---- NES: 4 players x 8 buttons, the Zapper and 12 camera keys ---- */
void vui_nes_binds_init(const char* path);
int vui_nes_binds_get(const char* path, int player, int button);
void vui_nes_binds_set(const char* path, int player, int button, int code);
void vui_nes_binds_reset(const char* path, int player);
void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void vui_nes_zapper_set(const char* path, int mouse, int crosshair);
int vui_nes_camera_bind_get(const char* path, int index);
void vui_nes_camera_bind_set(const char* path, int index, int code);
void vui_nes_camera_bind_reset(const char* path);
void vui_nes_binds_reset_for_test();

/* ---- Genesis: 4 players x 12 buttons, a key and a pad binding each ---- */
// Pad kinds: 0 unbound, 1 SDL gamepad button, 2 SDL gamepad axis (sign -1/+1).
void vui_genesis_binds_init(const char* path);
int vui_genesis_binds_get_key(const char* path, int player, int button);
void vui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* sign);
void vui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign);
void vui_genesis_binds_reset(const char* path, int player);
void vui_genesis_binds_reset_for_test();

/* ---- Game Boy: 8 actions x 2 keys, no key held twice ---- */
void vui_gb_binds_init(const char* path);
int vui_gb_binds_get_slot(const char* path, int action, int slot);
int vui_gb_binds_get(const char* path, int action);
void vui_gb_binds_set_slot(const char* path, int action, int slot, int scancode);
void vui_gb_binds_set(const char* path, int action, int scancode);
void vui_gb_binds_reset(const char* path);
void vui_gb_binds_reset_for_test();
