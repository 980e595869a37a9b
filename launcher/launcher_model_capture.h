// Input sources and binding capture of the launcher model: who plays with
// what, and what the next key, mouse button or pad input is bound to.
#pragma once

#include "launcher/launcher_model.h"

/* ---- sources, pad modes and options ---- */

// device_id is the launcher pad id (SDL instance id + 1), which PadSlot and
// the host's seat table hold as it is.
void launcher_model_set_source(LauncherModel* model, int player, int source, int device_id, const char* name,
                               const char* guid);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
// On a host with one dead zone for every pad (the SNES host) these set all
// eight players.
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
bool launcher_model_shared_deadzone(const LauncherModel* model);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int which, int button_index);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

/* ---- capture ---- */

void launcher_model_begin_capture(LauncherModel* model, int row);
void launcher_model_begin_capture_slot(LauncherModel* model, int row, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int row);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int tool, bool pad);
void launcher_model_set_captured_key(LauncherModel* model, int scancode);
void launcher_model_set_captured_pad(LauncherModel* model, int value);
// The stored value of a pad button captured for an assist tool: a chord bit
// for the chord tool, else button + 1; 0 for a button outside 0..30 (a chord
// of bit 31 would not fit the 32-bit value).
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int tool, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int control);
void launcher_model_cancel_camera_capture(LauncherModel* model);

// Pad binding values: 1..99 button + 1, 100..999 axis (100 + 2 * axis, + 1
// for the positive direction), 1000 + a mask of buttons 0..30 held together.
constexpr int kPadValueAxisBase = 100;
constexpr int kPadValueChordBase = 1000;
constexpr int kPadChordButtons = 31;

/* ---- labels and names ---- */

const char* launcher_model_scale_label(const LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_button_name(int button);
const char* launcher_hotkey_name(int hotkey);
const char* launcher_view_name(int view);
const char* launcher_model_relay_error_text(const char* code, bool guest_not_connected);

// The PSX map-all order (indices into its pad-button table).
extern const int kMapAllOrder[24];
