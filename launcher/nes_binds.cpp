// NES bindings (keybinds.ini): the keys of 4 players, the Zapper options and
// the 3D camera keys. A new file gets the whole template; afterwards every
// change is written key by key, so comments and the [gamepad<N>] sections
// that only the NES runtime reads stay as the player left them.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/binds_file.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/system_binds.h"

namespace {

// A button number in the calls below is an index into this list and into the rows of both default
// tables.
const char* const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
const int kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
// Orders the lines of the template alone; each entry is an index into kNesKbKeyName.
const int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
const char* const kNesCameraKeyName[12] = {"look_up",   "look_down",  "look_left",      "look_right",
                                           "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset", "toggle"};
// SDL scancodes of keypad keys, in the order of kNesCameraKeyName: 96 is keypad 8 for look_up and
// 90 is keypad 2 for look_down.
const int kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// Player and button are counted from 0, and a scancode of 0 means unbound.
int s_nes_binds[4][8];
bool s_nes_zapper_mouse = true, s_nes_zapper_crosshair = true;
int s_nes_camera_binds[12];
// Marks the camera keys the file named; vui_nes_binds_init writes the others into it.
bool s_nes_camera_seen[12];
bool s_nes_binds_init = false;
const char kTag[] = "[nes_binds]";

// The counterpart of name_to_code: None is neither an SDL key name nor an alias, so an unbound key
// written to the file reads back as 0.
const char* code_name(int code) {
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* n = SDL_GetScancodeName(SDL_Scancode(code));
  return (n && n[0]) ? n : "None";
}

int name_to_code(const std::string& name) {
  if (name.empty()) return 0;
  // SDL's own names win; the aliases below add short forms that SDL does not know, so lshift gives
  // 225, the code of Left Shift. A name found in neither gives 0, which unbinds the key.
  const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return int(sc);
  static const struct {
    const char* name;
    int code;
  } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
                  {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42}};
  const std::string n = binds_file::lower(name.substr(0, 31));
  for (const auto& a : kAliases)
    if (n == a.name) return a.code;
  return 0;
}

// Has to run before load, which changes just the keys it finds. Players 3 and 4 start unbound.
void set_defaults() {
  s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
  for (int b = 0; b < 8; ++b) {
    s_nes_binds[0][b] = kNesDefaultsP1[b];
    s_nes_binds[1][b] = kNesDefaultsP2[b];
    s_nes_binds[2][b] = s_nes_binds[3][b] = 0;
  }
  for (int i = 0; i < 12; ++i) {
    s_nes_camera_binds[i] = kNesCameraDefaults[i];
    s_nes_camera_seen[i] = false;
  }
}

void load(const std::vector<std::string>& lines) {
  enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
  int player = 0;
  for (const std::string& raw : lines) {
    const std::string line = binds_file::trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A missing bracket is tolerated: "[player2" still gives player2, stored at index 1. Names
      // are compared with their case, and lines under [player5] or [gamepad1] fall to kNone and
      // are passed over.
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      section = kNone;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (name == "zapper") {
        section = kZapper;
      } else if (name == "camera") {
        section = kCamera;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = binds_file::lower(binds_file::rtrim(line.substr(0, eq)));
    const std::string value = binds_file::trim(line.substr(eq + 1));
    if (section == kPlayer) {
      for (int b = 0; b < 8; ++b)
        if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = name_to_code(value);
    } else if (section == kZapper) {
      // Just true, 1 and yes, whatever their case, turn an option on; another value, even the word
      // on, turns it off.
      const std::string v = binds_file::lower(value.substr(0, 15));
      const bool on = v == "true" || v == "1" || v == "yes";
      if (key == "mouse") s_nes_zapper_mouse = on;
      if (key == "crosshair") s_nes_zapper_crosshair = on;
    } else if (section == kCamera) {
      for (int i = 0; i < 12; ++i)
        if (key == kNesCameraKeyName[i]) {
          s_nes_camera_binds[i] = name_to_code(value);
          s_nes_camera_seen[i] = true;
        }
    }
  }
}

// Reads the live tables, so it must run after set_defaults. Players 3 and 4 get no section, and
// load leaves them unbound when it finds none.
std::string template_text() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  char line[128];
  for (int p = 0; p < 2; ++p) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int k : kRunnerOrder) {
      std::snprintf(line, sizeof line, "%s = %s\n", kNesKbKeyName[k], code_name(s_nes_binds[p][k]));
      out += line;
    }
    out += '\n';
  }
  out += "[zapper]\n";
  out += "# Mouse as the Zapper light gun (default on for Zapper games):\n";
  out += "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n";
  out += "# Optional Zarid/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int i = 0; i < 12; ++i) {
    std::snprintf(line, sizeof line, "%s = %s\n", kNesCameraKeyName[i], code_name(s_nes_camera_binds[i]));
    out += line;
  }
  out += '\n';
  out +=
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  // Fixed text: no gamepad state is kept here, and load passes these sections over.
  for (int n = 1; n <= 2; ++n) {
    std::snprintf(line, sizeof line, "[gamepad%d]\n", n);
    out += line;
    out +=
        "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
        "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  return out;
}

// Keys of one section through the INI key writer's edit, published once; a
// file that cannot be read is left alone (and said so).
void write_keys(const char* path, const char* section, const std::vector<std::pair<std::string, std::string>>& keys) {
  // With no path the change lives in memory alone. The test for an empty list keeps init from
  // rewriting a file whose camera section is already complete.
  if (!path || !path[0] || keys.empty()) return;
  std::string text;
  const binds_file::State state = binds_file::read_text(path, &text, kTag);
  if (state == binds_file::State::Unreadable) return;
  // The NES runtime reads a value whole ('#' is no comment there).
  std::vector<LauncherIniKey> edits;
  edits.reserve(keys.size());
  for (const auto& [key, value] : keys) edits.push_back({section, key, value, true});
  binds_file::publish(path, launcher_ini_kv_apply_keys(text, state == binds_file::State::Read, edits));
}

void write_key(const char* path, const char* section, const char* key, const char* value) {
  write_keys(path, section, {{key, value}});
}

void ensure(const char* path) {
  if (!s_nes_binds_init) vui_nes_binds_init(path);
}

}  // namespace

void vui_nes_binds_init(const char* path) {
  set_defaults();
  // Set before the file is read, so an unreadable file leaves the defaults in use and ensure does
  // not try again.
  s_nes_binds_init = true;
  std::vector<std::string> lines;
  const binds_file::State state = binds_file::read_lines(path, &lines, kTag);
  if (state == binds_file::State::Unreadable || !path || !path[0]) return;
  if (state == binds_file::State::Missing) {
    // The template holds the defaults just set, so there is nothing to load back.
    binds_file::publish(path, template_text());
    return;
  }
  load(lines);
  // Camera keys absent from the file are added with their defaults, so the player finds all twelve
  // to edit. A file that names ten gets the other two, and the ten keep their values.
  std::vector<std::pair<std::string, std::string>> missing;
  for (int i = 0; i < 12; ++i)
    if (!s_nes_camera_seen[i]) missing.emplace_back(kNesCameraKeyName[i], code_name(s_nes_camera_binds[i]));
  write_keys(path, "camera", missing);
}

int vui_nes_binds_get(const char* path, int player, int button) {
  ensure(path);
  // A bad index gives 0, the same as an unbound button.
  return (player >= 0 && player < 4 && button >= 0 && button < 8) ? s_nes_binds[player][button] : 0;
}

void vui_nes_binds_set(const char* path, int player, int button, int code) {
  ensure(path);
  // Code 0 is let through: it unbinds the button and is written as None. A refused index or code
  // changes neither table nor file.
  if (player < 0 || player >= 4 || button < 0 || button >= 8 || code < 0 || code >= SDL_NUM_SCANCODES) return;
  s_nes_binds[player][button] = code;
  char section[16];
  // Sections count from 1, so player 0 is written under player1.
  std::snprintf(section, sizeof section, "player%d", player + 1);
  write_key(path, section, kNesKbKeyName[button], code_name(code));
}

void vui_nes_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player >= 4) return;
  char section[16];
  std::snprintf(section, sizeof section, "player%d", player + 1);
  std::vector<std::pair<std::string, std::string>> keys;
  // Collecting the eight keys first spares a separate publish for each. Players 3 and 4 have no
  // defaults and go back to None.
  for (int b = 0; b < 8; ++b) {
    s_nes_binds[player][b] = player == 0 ? kNesDefaultsP1[b] : player == 1 ? kNesDefaultsP2[b] : 0;
    keys.emplace_back(kNesKbKeyName[b], code_name(s_nes_binds[player][b]));
  }
  write_keys(path, section, keys);
}

void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes_zapper_mouse ? 1 : 0;
  if (crosshair) *crosshair = s_nes_zapper_crosshair ? 1 : 0;
}

void vui_nes_zapper_set(const char* path, int mouse, int crosshair) {
  s_nes_zapper_mouse = mouse != 0;
  s_nes_zapper_crosshair = crosshair != 0;
  // Both options are written together, whichever of them changed.
  write_keys(path, "zapper",
             {{"mouse", s_nes_zapper_mouse ? "true" : "false"}, {"crosshair", s_nes_zapper_crosshair ? "true" : "false"}});
}

int vui_nes_camera_bind_get(const char* path, int index) {
  ensure(path);
  return (index >= 0 && index < 12) ? s_nes_camera_binds[index] : 0;
}

void vui_nes_camera_bind_set(const char* path, int index, int code) {
  ensure(path);
  if (index < 0 || index >= 12 || code < 0 || code >= SDL_NUM_SCANCODES) return;
  s_nes_camera_binds[index] = code;
  write_key(path, "camera", kNesCameraKeyName[index], code_name(code));
}

// Resets all twelve camera keys, not one index as the setter takes.
void vui_nes_camera_bind_reset(const char* path) {
  ensure(path);
  std::vector<std::pair<std::string, std::string>> keys;
  for (int i = 0; i < 12; ++i) {
    s_nes_camera_binds[i] = kNesCameraDefaults[i];
    keys.emplace_back(kNesCameraKeyName[i], code_name(kNesCameraDefaults[i]));
  }
  write_keys(path, "camera", keys);
}

void vui_nes_binds_reset_for_test() {
  set_defaults();
  // With the flag down, the next call that goes through ensure reads its file again, from whatever
  // path it is given.
  s_nes_binds_init = false;
}
