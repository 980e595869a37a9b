// Input sources and binding capture: the per-player source, assigned pad,
// dead zone and pad mode, player 1's mouse and gyro options, the skip
// confirmation, the capture state, and small labels and name tables.
#include "launcher/launcher_model_capture.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_internal.h"

// Edits the input part of the model's settings and runs the capture state that decides where the
// next key or pad value goes. A begin call records the row or tool and whether a key or a pad is
// wanted; launcher_model_set_captured_key or launcher_model_set_captured_pad then stores the value
// for config_player or for an assist tool. Storing leaves the capture open, so ending it takes a
// cancel call or the last map-all step. Map-all chains 24 row captures in the order of this table.
// Hotkey and camera captures are tracked by flags of their own.
const int kMapAllOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A missing model, profile or id counts as no match, so strcmp is not reached with a null id.
bool profile_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// The button-row bound of the capture starters.
int row_bound(const LauncherModel* m) {
  // Without a profile there are 12 rows, as in launcher_model_active_button_count. Only the
  // profile's own count matters here; the count of the current pad mode is checked when the value
  // is stored.
  if (!m->profile) return 12;
  return clampi(m->profile->button_count, 0, 24);
}

// Needs both the list and a positive count, so callers may loop over the entries without further
// checks.
bool has_pad_mode_list(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Ties the pad mode to the source: keyboard (1) forces mode 2 and a pad (2) forces mode 1, while
// no source leaves the mode alone. It reads the stored source, so it must run after the source has
// changed. A profile with its own mode list is exempt.
void pad_mode_rule(LauncherModel* m, int p) {
  if (!m->offers_pad_modes || !m->offers_multitap_analog || has_pad_mode_list(m)) return;
  if (m->settings.Source[p] == 1) m->settings.PadMode[p] = 2;
  else if (m->settings.Source[p] == 2) m->settings.PadMode[p] = 1;
}

// The four fields describe one device and are cleared together, so that no old name or GUID stays
// behind for the source label to show.
void clear_device(LauncherModel* m, int p) {
  m->pad_device_id[p] = 0;
  m->settings.PadSlot[p] = 0;
  m->pad_device_name[p][0] = '\0';
  m->settings.Guid[p][0] = '\0';
}

// Clears the camera, assist and hotkey flags so that the row capture is the only one running. It
// leaves map_all alone, because map-all starts each of its steps through here and must stay
// active.
void start_row_capture(LauncherModel* m, int row, int slot, bool pad) {
  m->capturing = true;
  m->capture_index = row;
  m->capture_slot = slot;
  m->capture_pad = pad;
  m->camera_capture = false;
  m->assist_capture = false;
  m->hk_capture = false;
}

// Map-all uses this to choose the kind of capture: a pad player without a stored GUID is given key
// captures.
bool player_on_pad_with_guid(const LauncherModel* m, int p) {
  return m->settings.Source[p] == 2 && m->settings.Guid[p][0] != '\0';
}

const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B",
                                      "X",  "Y",    "L",    "R",     "Start", "Select"};
const char* const kViewNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits", "Lobby"};
// The position is the hotkey index that launcher_model_begin_hk_capture accepts, 0 to 25, so the
// order and the length must match the hotkey numbering.
const char* const kHotkeyNames[26] = {
    "Fullscreen",        "Reset",           "Pause",           "Pause (dimmed)",    "Fast-forward",
    "Window bigger",     "Window smaller",  "Volume up",       "Volume down",       "FPS readout",
    "Toggle renderer",   "Solar level up",  "Solar level down", "Resume live solar", "Rewind",
    "Save states menu",  "Open launcher",   "Fast-forward toggle", "Quick save",     "Quick load",
    "Save state slot 1", "Save state slot 2", "Save state slot 3", "Load state slot 1", "Load state slot 2",
    "Load state slot 3"};

}  // namespace

/* ---- sources, pad modes and options ---- */

void launcher_model_set_source(LauncherModel* m, int player, int source, int device_id, const char* name,
                               const char* guid) {
  if (!m) return;
  const int p = clampi(player, 0, 7);
  // Out-of-range sources are pulled in rather than refused: 5 is stored as 2 and then takes the
  // pad branch below.
  m->settings.Source[p] = clampi(source, 0, 2);
  if (m->settings.Source[p] == 2) {
    m->pad_device_id[p] = device_id;
    m->settings.PadSlot[p] = device_id;
    safe_copy(m->pad_device_name[p], sizeof m->pad_device_name[p], name ? name : "Gamepad");
    safe_copy(m->settings.Guid[p], sizeof m->settings.Guid[p], guid);
  } else {
    clear_device(m, p);
  }
  pad_mode_rule(m, p);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->offers_mouse) return;
  // Player 1 moves to the keyboard whether the mouse is switched on or off; the argument only
  // decides MouseSource.
  m->settings.Source[0] = 1;
  clear_device(m, 0);
  pad_mode_rule(m, 0);
  m->settings.MouseSource = on != 0;
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return;
  const int p = clampi(player, 0, 7);
  // The pad id, name and GUID are kept, unlike in launcher_model_set_source, so a player who
  // cycles from pad to none, keyboard and pad again finds the same device.
  m->settings.Source[p] = (m->settings.Source[p] + 1) % 3;
  // The remainder keeps the sign of a negative stored value: -5 gives -4 % 3 = -1, which becomes
  // 0.
  if (m->settings.Source[p] < 0) m->settings.Source[p] = 0;
  pad_mode_rule(m, p);
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !m->offers_pad_modes || !m->offers_multitap_analog) return;
  const int p = clampi(player, 0, 1);
  // With a profile list, only an id found in it is stored; an unknown mode leaves the setting
  // unchanged.
  if (has_pad_mode_list(m)) {
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) m->settings.PadMode[p] = mode;
    return;
  }
  // A keyboard player can only have mode 2, the value pad_mode_rule sets, so a request for another
  // mode is ignored.
  if (m->settings.Source[p] == 1) {
    if (mode == 2) m->settings.PadMode[p] = 2;
    return;
  }
  m->settings.PadMode[p] = clampi(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m || !m->profile) return 12;
  // The profile's count is the default. The entry of the current pad mode replaces it when its id
  // is listed, and the result is held to 0..24.
  int n = m->profile->button_count;
  if (has_pad_mode_list(m)) {
    const int mode = m->settings.PadMode[clampi(player, 0, 1)];
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) n = m->profile->pad_modes[i].button_count;
  }
  return clampi(n, 0, 24);
}

bool launcher_model_shared_deadzone(const LauncherModel* m) {
  return m && strcasecmp(m->system_name, "SUPER NINTENDO") == 0;
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
  if (!m) return;
  const int v = clampi(value, 0, 100);
  // Writes all eight entries, so the value is the same whichever player is read later.
  if (launcher_model_shared_deadzone(m)) {
    for (int p = 0; p < 8; ++p) m->settings.Deadzone[p] = v;
    return;
  }
  m->settings.Deadzone[clampi(player, 0, 7)] = v;
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (!m) return;
  const int p = clampi(player, 0, 7);
  // Summed wide: a stored value or delta near the int range must not wrap.
  const long long v = static_cast<long long>(m->settings.Deadzone[p]) + delta;
  // Limited to 0..100 before the cast, so narrowing loses nothing: 95 plus 10 gives 100, and 3
  // minus 10 gives 0. The setter then spreads the value to all players where the dead zone is
  // shared.
  launcher_model_set_deadzone(m, p, static_cast<int>(std::min(std::max(v, 0LL), 100LL)));
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (!m) return;
  // The negated test also catches NaN, which fails every comparison and would pass a plain "less
  // than" check. The stored range is 0.01 to 0.5.
  if (!(value >= 0.01f)) value = 0.01f;
  if (value > 0.5f) value = 0.5f;
  m->settings.MouseSensitivity = value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.MouseInvertX = m->settings.MouseInvertX == 0 ? 1 : 0;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.MouseInvertY = m->settings.MouseInvertY == 0 ? 1 : 0;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button_index) {
  if (!m || which < 0 || which > 2) return;
  // Negative indices of any size are stored as -1.
  m->settings.MouseButtons[which] = std::max(button_index, -1);
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (!m || !m->offers_gyro) return;
  // Written this way so that NaN ends up at the lower limit too; the range is 0.25 to 4.
  if (!(value >= 0.25f)) value = 0.25f;
  if (value > 4.0f) value = 4.0f;
  m->settings.GyroSensitivity = value;
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  // Switching the option off takes effect at once. Switching it on only opens the question, and
  // SkipLauncher stays 0 until launcher_model_skip_confirm.
  if (m->settings.SkipLauncher)
    m->settings.SkipLauncher = 0;
  else
    m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.SkipLauncher = 1;
  m->skip_confirm_open = false;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = false;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  // The defaults are copied only when has_default_settings is set and the host keeps bindings;
  // otherwise the current bindings stay.
  if (!m || !m->host_keeps_bindings || !m->has_default_settings) return;
  const int p = clampi(player, 0, 7);
  // The sizeof covers one player's row, so the key and pad rows of the other players are
  // untouched.
  std::memcpy(m->settings.KeyBindings[p], m->default_settings.KeyBindings[p], sizeof m->settings.KeyBindings[p]);
  std::memcpy(m->settings.PadBindings[p], m->default_settings.PadBindings[p], sizeof m->settings.PadBindings[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  // The sizes come from the destination, so the default arrays must be at least as large as the
  // settings arrays.
  std::memcpy(m->settings.AssistKeys, m->assist_key_defaults, sizeof m->settings.AssistKeys);
  std::memcpy(m->settings.AssistButtons, m->assist_button_defaults, sizeof m->settings.AssistButtons);
}

/* ---- capture ---- */

void launcher_model_begin_capture(LauncherModel* m, int row) {
  // A row out of range is ignored, and a capture that is already running goes on unchanged.
  if (m && row >= 0 && row < row_bound(m)) start_row_capture(m, row, 0, false);
}

void launcher_model_begin_capture_slot(LauncherModel* m, int row, int slot) {
  // Only slot 1 selects the second slot; any other number means slot 0.
  if (m && row >= 0 && row < row_bound(m)) start_row_capture(m, row, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int row) {
  if (!m) return;
  // A valid row starts a new pad capture. With an invalid row, such as -1, a running capture keeps
  // its row and merely switches from key to pad input.
  if (row >= 0 && row < row_bound(m))
    start_row_capture(m, row, 0, true);
  else if (m->capturing)
    m->capture_pad = true;
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!profile_is(m, "psx")) return;
  const int p = clampi(m->config_player, 0, 7);
  // The run state is set before the first capture starts, and start_row_capture does not reset it.
  // The first step does not wait for a release.
  m->map_all_step = 0;
  m->map_all = true;
  m->map_all_wait_release = false;
  if (player_on_pad_with_guid(m, p))
    launcher_model_begin_pad_capture(m, kMapAllOrder[0]);
  else
    launcher_model_begin_capture(m, kMapAllOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all) return;
  m->map_all_step += 1;
  // Step 23 is the last, so advancing from it ends the run and the capture together and puts the
  // step back to 0.
  if (m->map_all_step > 23) {
    m->map_all = m->map_all_wait_release = m->capturing = m->capture_pad = false;
    m->map_all_step = 0;
    return;
  }
  // The table turns the step into a button row: advancing from step 3 gives step 4, which is row
  // 16.
  const int row = kMapAllOrder[m->map_all_step];
  // The source is looked at again on each step, so a change during the run switches the following
  // rows between key and pad capture. Only pad steps set the release flag.
  if (player_on_pad_with_guid(m, clampi(m->config_player, 0, 7))) {
    m->map_all_wait_release = true;
    launcher_model_begin_pad_capture(m, row);
  } else {
    m->map_all_wait_release = false;
    launcher_model_begin_capture(m, row);
  }
}

void launcher_model_begin_assist_capture(LauncherModel* m, int tool, bool pad) {
  // The tool must be below assist_count; a refused request leaves the capture state as it was.
  if (!m || tool < 0 || tool >= m->assist_count) return;
  m->capturing = true;
  m->assist_capture = true;
  m->hk_capture = false;
  m->capture_pad = pad;
  m->capture_index = tool;
  m->capture_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, int scancode) {
  // capture_pad decides which of the two setters accepts input, so a key pressed during a pad
  // capture is dropped.
  if (!m || !m->capturing || m->capture_pad) return;
  if (m->assist_capture) {
    // Keys are stored for tools 0 to 7 only, even if assist_count is larger.
    if (m->capture_index >= 0 && m->capture_index < m->assist_count && m->capture_index < 8)
      m->settings.AssistKeys[m->capture_index] = scancode;
    return;
  }
  const int p = clampi(m->config_player, 0, 7);
  // The unsigned comparison rejects negative rows too: -1 becomes a huge number and fails against
  // a count such as 12. The count follows the player's current pad mode.
  if (unsigned(m->capture_index) < unsigned(launcher_model_active_button_count(m, p)))
    m->settings.KeyBindings[p][m->capture_index] = scancode;
}

void launcher_model_set_captured_pad(LauncherModel* m, int value) {
  if (!m || !m->capturing || !m->capture_pad) return;
  if (m->assist_capture) {
    if (m->capture_index >= 0 && m->capture_index < m->assist_count && m->capture_index < 8)
      m->settings.AssistButtons[m->capture_index] = value;
    return;
  }
  const int p = clampi(m->config_player, 0, 7);
  // The same one-sided range test as for keys, here guarding the pad row of the configured player.
  if (unsigned(m->capture_index) < unsigned(launcher_model_active_button_count(m, p)))
    m->settings.PadBindings[p][m->capture_index] = value;
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int tool, int button) {
  if (button < 0 || button >= kPadChordButtons) return 0;
  // Button 3 gives 1000 + 8 = 1008 for the chord tool and 4 for any other tool or a null model.
  if (m && tool == m->assist_chord_tool) return kPadValueChordBase + (1 << button);
  return button + 1;
}

void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  // Ends a map-all run along with the current capture; otherwise the next advance would start
  // another row.
  m->capturing = m->assist_capture = m->capture_pad = m->map_all = m->map_all_wait_release = false;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  if (!m || hotkey < 0 || hotkey > 25) return;
  // Ends a row or assist capture first, so that the next input is not claimed by both.
  m->capturing = false;
  m->camera_capture = false;
  m->hk_capture = true;
  m->hk_index = hotkey;
  // Drops the notice left by an earlier hotkey capture.
  m->hk_notice[0] = '\0';
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hk_capture = false;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int control) {
  if (!m || control < 0 || control > 11) return;
  // The other capture kinds are switched off before the camera one starts, leaving a single owner
  // for the next input.
  m->capturing = false;
  m->capture_pad = false;
  m->hk_capture = false;
  m->camera_capture = true;
  m->camera_index = control;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture = false;
}

/* ---- labels and names ---- */

const char* launcher_model_scale_label(const LauncherModel* m) {
  static char buf[16];  // any int and its 'x'
  std::snprintf(buf, sizeof buf, "%dx", m ? std::max(m->settings.WindowScale, 1) : 1);
  return buf;
}

// The text lives in a static buffer that the next call overwrites, so a caller that keeps it must
// copy it. The 16 bytes hold even the longest int, with its sign, and " Hz".
const char* launcher_model_freq_label(const LauncherModel* m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.AudioFreq : 0);
  return buf;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  if (!m) return "None";
  const int p = clampi(player, 0, 7);
  const int src = m->settings.Source[p];
  if (src <= 0) return "None";
  // The mouse is named for player 1 only, and only where it is both offered and switched on.
  if (src == 1) return (p == 0 && m->offers_mouse && m->settings.MouseSource) ? "Keyboard + Mouse" : "Keyboard";
  const char* name = m->pad_device_name[p];
  // "Gamepad" is what launcher_model_set_source stores when it gets no name, so it is treated like
  // an empty name. A stored GUID then selects between the two remaining texts.
  if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
  return m->settings.Guid[p][0] ? "No controller connected" : "Gamepad";
}

const char* launcher_button_name(int button) { return (button >= 0 && button < 12) ? kButtonNames[button] : "?"; }
const char* launcher_hotkey_name(int hotkey) { return (hotkey >= 0 && hotkey < 26) ? kHotkeyNames[hotkey] : "?"; }
const char* launcher_view_name(int view) { return (view >= 0 && view < 8) ? kViewNames[view] : "?"; }

// Returns null for a missing, empty or unknown code, so callers must be ready for no text.
// guest_not_connected changes the wording for relay_unavailable only.
const char* launcher_model_relay_error_text(const char* code, bool guest_not_connected) {
  if (!code || !code[0]) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return guest_not_connected
               ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                 "connected and remove any spectators."
               : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                 "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}
