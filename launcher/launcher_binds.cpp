// Binding load, routing and label tables: the current profile's stores
// (the SNES keyboard store and config.ini's pad lines, or another system's
// binding file and pad store) behind one set of routes and labels.
#include "launcher/launcher_binds.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include <string>
#include <vector>

#include "common/util.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_model.h"
#include "launcher/pad_binds.h"
#include "launcher/system_binds.h"

// Turns the current profile's bindings into ready-made label strings in the model and sends edits
// back to the store they came from. launcher_binds_load records both paths, opens the profile's
// stores, then fills the labels through launcher_binds_refresh, launcher_binds_refresh_camera and
// read_key_map. Setters choose a store by the Family that family() derives from the profile id,
// write to it, and then update the affected labels, mostly by reading the store back. Players are
// 1..8 at the public functions, while the label arrays and most stores count from 0. The two path
// globals are shared state, so loading has to come before editing.
const char* g_launcher_config_path = nullptr;
// Holds the caller's pointer, not a copy, so the string must outlive its use here. Null or empty
// selects the system's default file name.
const char* g_launcher_keybinds_path = nullptr;

namespace {

// Launcher rows Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// GBA rows Up, Down, Left, Right, A, B, L, R, Start, Select.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// Names for binding codes 513..517, indexed by code - 513.
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// Decides which store and row layout a profile uses. Snes, KeyboardOnly and Gba share the vantraui
// keyboard store, and of these three Snes alone also has pad lines here.
enum class Family { Snes, KeyboardOnly, Gba, Psx, N64, Nes, Genesis, Gb };

// A null model, profile or id falls back to "snes", so callers can compare the result without a
// null check.
const char* profile_id(const LauncherModel* m) {
  return (m && m->profile && m->profile->id) ? m->profile->id : "snes";
}

// The match is case-sensitive and made anew on each call, so a changed profile id reroutes the
// next call at once. The new profile's stores are opened by launcher_binds_load, though, not here.
Family family(const LauncherModel* m) {
  const char* id = profile_id(m);
  if (std::strcmp(id, "snes") == 0) return Family::Snes;
  if (std::strcmp(id, "gba") == 0) return Family::Gba;
  if (std::strcmp(id, "psx") == 0) return Family::Psx;
  if (std::strcmp(id, "n64") == 0) return Family::N64;
  if (std::strcmp(id, "nes") == 0) return Family::Nes;
  if (std::strcmp(id, "genesis") == 0) return Family::Genesis;
  if (std::strcmp(id, "gb") == 0 || std::strcmp(id, "gbc") == 0) return Family::Gb;
  return Family::KeyboardOnly;  // nds, vb, smsgg and unknown profiles
}

const char* kb_path(const LauncherModel* m) { return launcher_binds_keybinds_path(m); }

// Check ok before using path: it is false when the path did not fit.
struct PadStore {
  char path[1024];
  bool ok;
};

// Returns the path by value, so each operation works on its own buffer.
PadStore pad_store(const LauncherModel* m) {
  PadStore s{};
  s.ok = launcher_binds_pad_store_path(m, s.path, sizeof s.path);
  return s;
}

// A Genesis pad binding as SDL's mapping names show it ("a", "leftx-").
void genesis_pad_label(int kind, int number, int direction, char* out, size_t size) {
  // Kind 1 is a button, kind 2 an axis, and other kinds read as "(unbound)". The range checks come
  // before the casts, so a number from the file never reaches SDL as an invalid enum value.
  const char* name = nullptr;
  if (kind == 1) {
    name = (number >= 0 && number < SDL_CONTROLLER_BUTTON_MAX)
               ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(number))
               : nullptr;
    std::snprintf(out, size, "%s", name ? name : "(unbound)");
  } else if (kind == 2) {
    name = (number >= 0 && number < SDL_CONTROLLER_AXIS_MAX)
               ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(number))
               : nullptr;
    // Axis 0 with direction -1 gives "leftx-". Direction 0 counts as positive, and an axis SDL has
    // no name for shows as "axis+" or "axis-".
    std::snprintf(out, size, "%s%c", name ? name : "axis", direction < 0 ? '-' : '+');
  } else {
    std::snprintf(out, size, "(unbound)");
  }
}

// Passes no path, so it depends on the caller having made a vui_n64_binds_get call with the real
// path first. out must have room for 32 characters.
void n64_label(int device, int row, char* out) {
  int kind = 0, code = -1;
  vui_n64_binds_get(nullptr, device, row, 0, &kind, &code);
  vui_n64_binds_label(kind, code, out, 32);
}

// dst must hold at least 32 bytes; longer text is cut to 31 characters plus the terminator.
void copy_label(char* dst, const char* src) { std::snprintf(dst, 32, "%s", src); }

// Hotkeys: the [KeyMap] key and the text shown before config.ini is read.
const char* const kHotkeyKey[26] = {
    "Fullscreen",  "Reset",          "Pause",       "PauseDimmed",   "Turbo",         "WindowBigger",
    "WindowSmaller", "VolumeUp",     "VolumeDown",  "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer", "SolarLive",      "Rewind",      "SaveStateMenu", "OpenLauncher",  "TurboToggle",
    "QuickSave",   "QuickLoad",      "SaveState1",  "SaveState2",    "SaveState3",    "LoadState1",
    "LoadState2",  "LoadState3"};
// Runs parallel to kHotkeyKey, so the two tables must change together: entry 14, "F8", belongs to
// Rewind. An empty entry gives an empty label, which differs from the "(unbound)" shown for a key
// that the file clears.
const char* const kHotkeyDef[26] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",   "Tab", "",   "",        "Keypad +",
                                    "Keypad -",   "F",      "R",       "",    "",    "",   "F8",      "F7",
                                    "Ctrl+L",     "F9",     "F5",      "Shift+F5", "F5", "F6", "F7", "F9",
                                    "F10",        "F11"};
// PlayStation assist keys share four [KeyMap] keys with the hotkeys.
const char* const kAssistKeyNames[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
const int kAssistKeyDefaults[4] = {65, 64, 43, 66};  // F8, F7, Tab, F9

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The left side drops spaces and tabs, while the right side drops whatever the caller lists, so
// that whole lines can also lose a carriage return. strchr matches the terminator too, so trailing
// NUL characters go as well.
std::string trim_blanks(const std::string& text, const char* right = " \t") {
  size_t a = 0, b = text.size();
  while (a < b && is_blank(text[a])) ++a;
  while (b > a && std::strchr(right, text[b - 1])) --b;
  return text.substr(a, b - a);
}

bool iequal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Clamps the model's count to 0..4, the size of the assist key tables, so loops over them stay in
// bounds.
int assist_limit(const LauncherModel* m) { return m->assist_count < 4 ? (m->assist_count < 0 ? 0 : m->assist_count) : 4; }

// [KeyMap] into the hotkey labels and, under the PlayStation profile, the
// assist keys.
void read_key_map(LauncherModel* m) {
  // Defaults go in first, so a missing file or a key the file does not mention still leaves a
  // label.
  for (int i = 0; i < 26; ++i) copy_label(m->hotkey_labels[i], kHotkeyDef[i]);
  const bool psx = std::strcmp(profile_id(m), "psx") == 0;
  const int assists = psx ? assist_limit(m) : 0;
  // Sets the default and the active key together; a matching line further down then replaces the
  // active key alone.
  for (int i = 0; i < assists; ++i) m->settings.AssistKeys[i] = m->assist_key_defaults[i] = kAssistKeyDefaults[i];
  std::vector<std::string> lines;
  if (!launcher_ini_read_lines(launcher_binds_config_path(), &lines)) return;
  bool in_section = false;
  for (const std::string& raw : lines) {
    const std::string line = trim_blanks(raw, " \t\r");
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // A header without a closing bracket takes the rest of the line as its name, so "[KeyMap"
      // still opens the section.
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // strcasecmp stops at a NUL character, so the length check rejects a name that has more
      // bytes after one. Blanks inside the brackets are not trimmed, and "[ KeyMap ]" does not
      // match.
      in_section = name.size() == 6 && iequal(name, "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos) continue;
    const std::string key = trim_blanks(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    // Everything from '#' on is a comment, even directly after the value: "F5#quick" reads as
    // "F5".
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    value = trim_blanks(value);
    // Labels are overwritten on each match, so the last of several lines with the same key wins.
    for (int i = 0; i < 26; ++i) {
      if (!iequal(key, kHotkeyKey[i])) continue;
      const bool unbound = value.empty() || iequal(value, "None") || iequal(value, "(unbound)");
      copy_label(m->hotkey_labels[i], unbound ? "(unbound)" : value.c_str());
    }
    // Runs in addition to the hotkey loop, because one line can serve both: "Rewind" is hotkey 14
    // and also assist key 0.
    for (int i = 0; i < assists; ++i) {
      if (!iequal(key, kAssistKeyNames[i])) continue;
      // The whole value is tried as a key name first: "Keypad +" is one key.
      int code = SDL_GetScancodeFromName(value.c_str());
      // SDL_SCANCODE_UNKNOWN is 0, so a combination such as "Ctrl+F8", a comma list or an unknown
      // name ends as 0, meaning no key.
      if (code == SDL_SCANCODE_UNKNOWN && value.find_first_of("+,") != std::string::npos) code = 0;
      m->settings.AssistKeys[i] = code;
    }
  }
}

}  // namespace

// Rebuilds labels from the stores and writes nothing back. The vantraui store takes the 1-based
// player, the other stores the 0-based p; mixing them up would show a neighbour's bindings.
void launcher_binds_reload_player(LauncherModel* m, int player) {
  if (player < 1 || player > 8) return;
  const int p = player - 1;
  char label[32];
  switch (family(m)) {
    case Family::Snes:
    case Family::KeyboardOnly: {
      for (int r = 0; r < 12; ++r) {
        launcher_binds_key_label(vantraui_keybinds_get_button(player, kKbIndexSnes[r]), label, sizeof label);
        copy_label(m->key_labels[p][r], label);
      }
      // KeyboardOnly profiles stop at the key labels, and their pad labels are left as they were.
      if (family(m) == Family::Snes) {
        char tokens[kSnesPadTokens][kSnesPadTokenSize];
        snes_gamepad_read_config_order(p, tokens);
        for (int r = 0; r < 12; ++r) {
          // Tokens arrive in config order, which differs from the launcher's row order;
          // kSnesUiToGamepadConfig gives the token position for a row.
          snes_gamepad_label(tokens[kSnesUiToGamepadConfig[r]], label, sizeof label);
          copy_label(m->pad_labels[p][r], label);
        }
      }
      break;
    }
    case Family::Gba:
      for (int r = 0; r < 10; ++r) {
        launcher_binds_key_label(vantraui_keybinds_get_button(player, kGbaKbIndex[r]), label, sizeof label);
        copy_label(m->key_labels[p][r], label);
      }
      break;
    case Family::Psx: {
      const PadStore st = pad_store(m);
      for (int r = 0; r < 24; ++r) {
        // Slot 0 is the main key and slot 1 the alternative. Pad bindings are looked up by
        // controller GUID rather than by player, so two players with the same GUID see the same
        // pad labels.
        launcher_binds_key_label(vui_psx_binds_get_slot(kb_path(m), p, r, 0), m->key_labels[p][r], 32);
        launcher_binds_key_label(vui_psx_binds_get_slot(kb_path(m), p, r, 1), m->alt_key_labels[p][r], 32);
        if (st.ok)
          vui_psx_pad_binds_label(st.path, m->settings.Guid[p], r, m->pad_labels[p][r], 32);
        else
          copy_label(m->pad_labels[p][r], "(unbound)");
      }
      break;
    }
    case Family::N64: {
      vui_n64_binds_get(kb_path(m), 0, 0, 0, nullptr, nullptr);  // reads the file once
      const PadStore st = pad_store(m);
      for (int r = 0; r < 18; ++r) {
        // Device 0 is the keyboard and no player is passed, so all players show the same N64 keys.
        // The pad source still depends on the player's GUID.
        n64_label(0, r, m->key_labels[p][r]);
        if (st.ok)
          vui_n64_pad_binds_source(st.path, m->settings.Guid[p], r, m->pad_labels[p][r], 32);
        else
          copy_label(m->pad_labels[p][r], "(unbound)");
      }
      break;
    }
    case Family::Nes:
      // The host owns the bindings in this mode, so the labels already in the model are kept.
      if (m->host_keeps_bindings) break;
      for (int r = 0; r < 8; ++r) launcher_binds_key_label(vui_nes_binds_get(kb_path(m), p, r), m->key_labels[p][r], 32);
      break;
    case Family::Genesis:
      for (int r = 0; r < 12; ++r) {
        launcher_binds_key_label(vui_genesis_binds_get_key(kb_path(m), p, r), m->key_labels[p][r], 32);
        int kind = 0, number = 0, sign = 0;
        vui_genesis_binds_get_pad(kb_path(m), p, r, &kind, &number, &sign);
        genesis_pad_label(kind, number, sign, m->pad_labels[p][r], 32);
      }
      break;
    case Family::Gb:
      // There is a single set of keys here, stored under player 1; other players' labels stay
      // untouched.
      if (player != 1) break;
      for (int r = 0; r < 8; ++r) {
        launcher_binds_key_label(vui_gb_binds_get_slot(kb_path(m), r, 0), m->key_labels[0][r], 32);
        launcher_binds_key_label(vui_gb_binds_get_slot(kb_path(m), r, 1), m->alt_key_labels[0][r], 32);
      }
      break;
  }
}

// The fallback names are relative, so they resolve against the working directory.
const char* launcher_binds_keybinds_path(const LauncherModel* m) {
  if (g_launcher_keybinds_path && *g_launcher_keybinds_path) return g_launcher_keybinds_path;
  switch (family(m)) {
    case Family::N64: return "input.cfg";
    case Family::Genesis: return "settings.ini";
    case Family::Gb: return "runtime_prefs.ini";
    default: return "keybinds.ini";
  }
}

// An empty out string is how the path builders report that the result did not fit, and it becomes
// false here. With a null buffer or zero capacity nothing is written.
bool launcher_binds_pad_store_path(const LauncherModel* m, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  if (family(m) == Family::N64)
    vui_n64_pad_binds_path(kb_path(m), out, capacity);
  else
    vui_pad_binds_sibling_path(kb_path(m), "input.ini", out, capacity);
  static bool s_said = false;  // asked every frame: said once
  if (!out[0] && !s_said) {
    s_said = true;
    std::fprintf(stderr, "[pad_binds] the pad store beside %s does not fit; not used\n", kb_path(m));
  }
  return out[0] != '\0';
}

const char* launcher_binds_config_path() {
  return (g_launcher_config_path && *g_launcher_config_path) ? g_launcher_config_path : "Configs/config.ini";
}

// Code 514 gives kMouseNames[1], "Mouse2". The mouse codes lie above SDL's scancode range, so the
// two branches cannot overlap. Codes outside both ranges, and scancodes without a name, read as
// "(unbound)".
void launcher_binds_key_label(int code, char* out, size_t size) {
  const char* text = "(unbound)";
  if (code >= 513 && code <= 517) {
    text = kMouseNames[code - 513];
  } else if (code > 0 && code < SDL_NUM_SCANCODES) {
    const char* n = SDL_GetScancodeName(SDL_Scancode(code));
    if (n && *n) text = n;
  }
  std::snprintf(out, size < 32 ? size : 32, "%s", text);
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  // The paths are set before anything else because kb_path and pad_store read them. They are kept
  // even when there is no model.
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (!m) return;
  switch (family(m)) {
    case Family::Psx: {
      vui_psx_binds_init(kb_path(m));
      const PadStore st = pad_store(m);
      if (st.ok) vui_psx_pad_binds_init(st.path);
      // Comes after the pad store is opened, and still runs when that store's path did not fit.
      launcher_binds_hydrate_psx_pad_names(m);
      break;
    }
    case Family::N64: {
      vui_n64_binds_init(kb_path(m));
      const PadStore st = pad_store(m);
      if (st.ok) vui_n64_pad_binds_init(st.path);
      break;
    }
    case Family::Nes:
      if (m->host_keeps_bindings) {
        // With the host keeping the bindings, the settings carry the flags: 0 or more is on and a
        // negative value is off. The file's flags in the other branch use 0 for off.
        m->zapper_mouse = m->settings.ZapperMouse >= 0;
        m->zapper_crosshair = m->settings.ZapperCrosshair >= 0;
      } else {
        vui_nes_binds_init(kb_path(m));
        // Both start at 1, so a value the getter leaves alone counts as on.
        int mouse = 1, crosshair = 1;
        vui_nes_zapper_get(kb_path(m), &mouse, &crosshair);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = crosshair != 0;
      }
      break;
    case Family::Genesis: vui_genesis_binds_init(kb_path(m)); break;
    case Family::Gb: vui_gb_binds_init(kb_path(m)); break;
    default: vantraui_keybinds_init(nullptr); break;
  }
  // Labels are built after the stores are open, since they are read from them.
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  read_key_map(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  if (!m) return;
  for (int p = 1; p <= 8; ++p) launcher_binds_reload_player(m, p);
}

// Camera keys exist for the NES profile alone, and not while the host keeps the bindings.
void launcher_binds_refresh_camera(LauncherModel* m) {
  if (!m || family(m) != Family::Nes || m->host_keeps_bindings) return;
  for (int r = 0; r < 12; ++r) launcher_binds_key_label(vui_nes_camera_bind_get(kb_path(m), r), m->camera_labels[r], 32);
}

namespace {
// A binding the file could not keep is said where it was made.
void note_keybinds_refusal(LauncherModel* m) {
  const char* why = vantraui_keybinds_refusal();
  // A null reason clears the notice, so an earlier refusal does not linger after a save that
  // succeeds.
  std::snprintf(m->bind_notice, sizeof m->bind_notice, "%s", why ? why : "");
}
}  // namespace

// Each family checks its own row range before touching a store, and a row outside it changes
// nothing.
void launcher_binds_set_button(LauncherModel* m, int player, int row, int code) {
  if (!m || player < 1 || player > 8) return;
  switch (family(m)) {
    case Family::Snes:
    case Family::KeyboardOnly:
      if (row < 0 || row > 11) return;
      vantraui_keybinds_set_button(player, kKbIndexSnes[row], code);
      vantraui_keybinds_save();
      note_keybinds_refusal(m);
      // The label is read back after the save rather than made from code, so it shows what the
      // store really holds, even when the binding was refused.
      launcher_binds_key_label(vantraui_keybinds_get_button(player, kKbIndexSnes[row]),
                               m->key_labels[player - 1][row], 32);
      break;
    case Family::Gba:
      if (row < 0 || row > 9) return;
      vantraui_keybinds_set_button(player, kGbaKbIndex[row], code);
      vantraui_keybinds_save();
      note_keybinds_refusal(m);
      launcher_binds_key_label(vantraui_keybinds_get_button(player, kGbaKbIndex[row]),
                               m->key_labels[player - 1][row], 32);
      break;
    case Family::Psx:
    case Family::Gb:
      // The plain setter means slot 0. Row and player limits are checked in
      // launcher_binds_set_button_slot.
      launcher_binds_set_button_slot(m, player, row, 0, code);
      break;
    case Family::N64:
      if (row < 0 || row > 17) return;
      // Writes a key (kind 1) to the keyboard device, 0. The player plays no part in that store,
      // which is why the labels of all players are refreshed next.
      vui_n64_binds_set(kb_path(m), 0, row, 0, 1, code);
      launcher_binds_refresh(m);
      break;
    case Family::Nes:
      if (row < 0 || row > 7 || m->host_keeps_bindings) return;
      vui_nes_binds_set(kb_path(m), player - 1, row, code);
      launcher_binds_key_label(vui_nes_binds_get(kb_path(m), player - 1, row), m->key_labels[player - 1][row], 32);
      break;
    case Family::Genesis:
      if (player > 2 || row < 0 || row > 11) return;
      vui_genesis_binds_set_key(kb_path(m), player - 1, row, code);
      launcher_binds_key_label(vui_genesis_binds_get_key(kb_path(m), player - 1, row), m->key_labels[player - 1][row],
                               32);
      break;
  }
}

// Serves the two families that keep a main and an alternative key per row; for the others it does
// nothing.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int row, int slot, int code) {
  if (!m) return;
  switch (family(m)) {
    case Family::Psx:
      if (player < 1 || player > 8 || row < 0 || row > 23) return;
      vui_psx_binds_set_slot(kb_path(m), player - 1, row, slot, code);
      launcher_binds_reload_player(m, player);
      break;
    case Family::Gb:
      if (player != 1 || row < 0 || row > 7) return;
      vui_gb_binds_set_slot(kb_path(m), row, slot, code);
      launcher_binds_reload_player(m, 1);
      break;
    default:
      break;
  }
}

// Kind 0 clears the row, 1 binds button number, and 2 binds axis number with the sign of
// direction. PlayStation and N64 bindings belong to a controller, so without a GUID or a usable
// store path they are dropped.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int number,
                                   int direction) {
  if (!m || player < 1 || player > 8 || row < 0) return;
  const int p = player - 1;
  switch (family(m)) {
    case Family::Psx: {
      const PadStore st = pad_store(m);
      if (row > 23 || !m->settings.Guid[p][0] || !st.ok) return;
      vui_psx_pad_binds_set(st.path, m->settings.Guid[p], row, kind, number, direction);
      vui_psx_pad_binds_remember(st.path, m->settings.Guid[p], m->pad_device_name[p], -1);
      vui_psx_pad_binds_label(st.path, m->settings.Guid[p], row, m->pad_labels[p][row], 32);
      return;
    }
    case Family::N64: {
      const PadStore st = pad_store(m);
      if (row > 17 || !m->settings.Guid[p][0] || !st.ok) return;
      vui_n64_pad_binds_set(st.path, m->settings.Guid[p], row, kind, number, direction);
      vui_n64_pad_binds_remember(st.path, m->settings.Guid[p], m->pad_device_name[p], -1);
      // Translates to the binding file's own kinds: a button becomes 2, a positive axis 3, a
      // negative axis 4. Axis 5 with direction -1 is written as kind 4, value 5; a cleared row as
      // kind 0, value -1.
      const int field = kind == 1 ? 2 : kind == 2 ? (direction < 0 ? 4 : 3) : 0;
      // An N64 pad binding lives in two places: under the GUID in the pad store and under device 1
      // of the binding file. Both must be written to stay in step.
      vui_n64_binds_set(kb_path(m), 1, row, 0, field, field ? number : -1);
      vui_n64_pad_binds_source(st.path, m->settings.Guid[p], row, m->pad_labels[p][row], 32);
      return;
    }
    case Family::Genesis:
      if (player > 2 || row > 11) return;
      vui_genesis_binds_set_pad(kb_path(m), p, row, kind, number, direction);
      {
        int k = 0, n = 0, sign = 0;
        // Reads the binding back, so the label reflects what was stored rather than what was asked
        // for.
        vui_genesis_binds_get_pad(kb_path(m), p, row, &k, &n, &sign);
        genesis_pad_label(k, n, sign, m->pad_labels[p][row], 32);
      }
      return;
    case Family::Snes:
      break;
    default:
      return;
  }
  // Only the SNES profile gets this far; the other families have returned.
  if (row >= 12) return;
  // Indexed by SDL's controller button number, so the order must follow SDL_GameControllerButton:
  // 9 is "Lb" and 11 is "DpadUp".
  static const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",
                                                "L3", "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft",
                                                "DpadRight"};
  const char* token = nullptr;
  if (kind == 0) {
    token = "";
  } else if (kind == 1) {
    if (number < 0 || number > 14) return;
    token = kButtonTokens[number];
  } else if (kind == 2) {
    // Of the axes, just SDL's two triggers, 4 and 5, can be bound, and they move in the positive
    // direction only. Stick axes leave the row unchanged.
    if (direction < 0) return;
    if (number == 4) token = "L2";
    else if (number == 5) token = "R2";
    else return;
  } else {
    return;
  }
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  // The writer takes all twelve tokens at once, so the current set is read first and one entry
  // replaced; otherwise the other rows would be lost.
  snes_gamepad_read_config_order(p, tokens);
  std::snprintf(tokens[kSnesUiToGamepadConfig[row]], kSnesPadTokenSize, "%s", token);
  snes_gamepad_write_config_order(p, tokens);
  snes_gamepad_label(token, m->pad_labels[p][row], 32);
}

// What is reset depends on the player's input: a chosen controller resets its pad bindings,
// otherwise the keyboard is reset. SNES resets both.
void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m || player < 1 || player > 8) return;
  const int p = player - 1;
  switch (family(m)) {
    case Family::N64: {
      const PadStore st = pad_store(m);
      // The pad is reset only when the player's source is 2, a GUID is set and the store path
      // fits; in all other cases device 0, the keyboard, is reset.
      if (m->settings.Source[p] == 2 && m->settings.Guid[p][0] && st.ok) {
        vui_n64_pad_binds_reset(st.path, m->settings.Guid[p]);
        vui_n64_binds_reset_device(kb_path(m), 1);
      } else {
        vui_n64_binds_reset_device(kb_path(m), 0);
      }
      // The N64 devices are shared between players, so all labels are rebuilt, not just this
      // player's.
      launcher_binds_refresh(m);
      return;
    }
    case Family::Psx: {
      const PadStore st = pad_store(m);
      // With a GUID set the keyboard bindings are left alone, even if the pad store cannot be
      // used.
      if (m->settings.Guid[p][0]) {
        if (st.ok) vui_psx_pad_binds_reset(st.path, m->settings.Guid[p]);
      } else {
        vui_psx_binds_reset(kb_path(m), p);
      }
      break;
    }
    case Family::Nes:
      if (m->host_keeps_bindings) return;
      vui_nes_binds_reset(kb_path(m), p);
      break;
    case Family::Genesis:
      if (player > 2) return;
      vui_genesis_binds_reset(kb_path(m), p);
      break;
    case Family::Gb:
      if (player != 1) return;
      vui_gb_binds_reset(kb_path(m));
      break;
    case Family::Snes:
    case Family::KeyboardOnly:
    case Family::Gba:
      vantraui_keybinds_reset_player(player);
      vantraui_keybinds_save();
      note_keybinds_refusal(m);
      // The pad lines take the 0-based index, while the keyboard store above takes the 1-based
      // player.
      if (family(m) == Family::Snes) snes_gamepad_reset_player(p);
      break;
  }
  launcher_binds_reload_player(m, player);
}

// Rows are 0..11. The label is read back from the store after the write.
void launcher_binds_set_camera(LauncherModel* m, int row, int code) {
  if (!m || family(m) != Family::Nes || m->host_keeps_bindings || row < 0 || row > 11) return;
  vui_nes_camera_bind_set(kb_path(m), row, code);
  launcher_binds_key_label(vui_nes_camera_bind_get(kb_path(m), row), m->camera_labels[row], 32);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!m || family(m) != Family::Nes || m->host_keeps_bindings) return;
  vui_nes_camera_bind_reset(kb_path(m));
  launcher_binds_refresh_camera(m);
}

// There is no model to ask for a path, so the NES default name is repeated here and must match
// launcher_binds_keybinds_path. The model's zapper flags are not updated by this call.
void launcher_binds_set_zapper(int mouse_aiming, int crosshair) {
  const char* path = (g_launcher_keybinds_path && *g_launcher_keybinds_path) ? g_launcher_keybinds_path : "keybinds.ini";
  vui_nes_zapper_set(path, mouse_aiming, crosshair);
}

const char* launcher_hotkey_key(int hotkey) { return (hotkey >= 0 && hotkey < 26) ? kHotkeyKey[hotkey] : nullptr; }

// read_key_map cuts a value at '#', so a name holding one would come back shortened.
bool launcher_hotkey_name_storable(const char* name) {
  return name && name[0] && !std::strchr(name, ',') && !std::strchr(name, '#');
}

int launcher_binds_set_hotkey(LauncherModel* m, unsigned hotkey, int keycode, unsigned mods) {
  // The index is unsigned, so a negative number passed by a caller becomes very large and is
  // rejected here too.
  if (!m || hotkey > 25) return 0;
  char text[96] = "None";
  const char* name = keycode ? SDL_GetKeyName(SDL_Keycode(keycode)) : nullptr;
  // A keycode SDL has no name for leaves the text at "None", so the hotkey is cleared just as with
  // keycode 0.
  if (keycode && name && name[0]) {
    if (!launcher_hotkey_name_storable(name)) return 0;
    // Each mask covers the left and right key of a modifier. Modifiers 0x0041 with F5 give
    // "Ctrl+Shift+F5", always in the order Ctrl, Alt, Shift.
    std::snprintf(text, sizeof text, "%s%s%s%s", (mods & 0x00C0u) ? "Ctrl+" : "", (mods & 0x0300u) ? "Alt+" : "",
                  (mods & 0x0003u) ? "Shift+" : "", name);
    // Cuts the stored text to 63 characters; copy_label cuts the label further, to 31.
    text[63] = '\0';
  }
  if (!launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[hotkey], text)) {
    // errno has to be read right after the failed write, before another call can change it.
    std::snprintf(m->hk_notice, sizeof m->hk_notice, "Hotkey not saved: %s.", FileErrorText(errno));
    return -1;
  }
  // Reached only after a successful write, so the label never runs ahead of the file.
  copy_label(m->hotkey_labels[hotkey], std::strcmp(text, "None") == 0 ? "(unbound)" : text);
  return 1;
}

void launcher_binds_set_assist_key(LauncherModel* m, int index, int scancode) {
  // Two upper limits apply: 3 for the key name table, and assist_count for the keys this model
  // offers.
  if (!m || std::strcmp(profile_id(m), "psx") != 0 || index < 0 || index > 3 || index >= m->assist_count) return;
  const char* name = (scancode > 0 && scancode < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(scancode))
                                                                    : nullptr;
  // A name the file cannot carry leaves both the file and the setting as they were.
  if (name && name[0] && !launcher_hotkey_name_storable(name)) return;
  // A scancode out of range or without a name is written as "None", which read_key_map turns back
  // into 0.
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kAssistKeyNames[index],
                        (name && name[0]) ? name : "None");
  m->settings.AssistKeys[index] = scancode;
}
