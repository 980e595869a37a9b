// Nintendo 64 bindings (input.cfg): the keyboard and the one gamepad layout
// shared by all pads, two slots per input, as "<dev>.<input>.<slot>=<field>"
// lines that the N64 runtime reads.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "launcher/system_binds.h"

namespace {

constexpr int kInputs = 18;
const char* const kN64InputKey[kInputs] = {"A",       "B",         "Z",         "START",      "DPAD_UP",
                                           "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",         "R",
                                           "C_UP",    "C_DOWN",    "C_LEFT",    "C_RIGHT",    "STICK_UP",
                                           "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
// kind indexes kKindWord: 0 is unbound and goes with code -1, 1 is a keyboard scancode, 2 a
// controller button, 3 and 4 the two directions of a controller axis, 5 to 7 raw joystick buttons
// and axes.
struct Bind {
  int kind, code;
};
// Rows follow kN64InputKey, so an input added or moved there needs the same change in both default
// tables. Z has two keys, 225 (left shift) and 44 (space); where one key is enough the second slot
// is {0, -1}.
const Bind kN64DefaultsKb[kInputs][2] = {
    {{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
    {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
    {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
    {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}};
// Codes are SDL controller numbers: {4, 3} for C_UP is axis 3, the right stick's vertical, pushed
// negative, and Z takes either trigger through axes 4 and 5.
const Bind kN64DefaultsPad[kInputs][2] = {
    {{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}},  {{2, 11}, {0, -1}},
    {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}},  {{2, 10}, {0, -1}},
    {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}},  {{4, 1}, {0, -1}},
    {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}};

// Indexed by device (0 keyboard, 1 pad), input and slot. The table does not remember its path:
// ensure loads just once, so a switch to another file needs vui_n64_binds_init.
Bind s_binds[2][kInputs][2];
bool s_init = false;
const char kTag[] = "[n64_binds]";
const char* const kDevice[2] = {"kb", "pad"};
const char* const kKindWord[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

const char* path_or_default(const char* path) { return (path && path[0]) ? path : "input.cfg"; }

// The codes a kind can carry; anything else in a file reads as unbound.
bool code_in_range(int kind, int code) {
  switch (kind) {
    case 1: return code > 0 && code < SDL_NUM_SCANCODES;
    case 2: return code >= 0 && code < SDL_CONTROLLER_BUTTON_MAX;
    case 3:
    case 4: return code >= 0 && code < SDL_CONTROLLER_AXIS_MAX;
    case 5:
    case 6:
    case 7: return code >= 0 && code <= 255;
    default: return false;
  }
}

void set_device_defaults(int device) {
  for (int i = 0; i < kInputs; ++i)
    for (int s = 0; s < 2; ++s)
      s_binds[device][i][s] = device == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
}

void load_file(const char* path) {
  // Defaults go in first, so a missing or unreadable file, or an input the file does not name,
  // leaves the default binding in place.
  set_device_defaults(0);
  set_device_defaults(1);
  std::vector<std::string> lines;
  if (binds_file::read_lines(path_or_default(path), &lines, kTag) != binds_file::State::Read) return;
  for (std::string line : lines) {
    line = binds_file::rtrim(line, "\r\n");
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string left = line.substr(0, eq), field = line.substr(eq + 1);
    // The first and the last dot split the left side: kb.A.0 gives kb, A and 0. With a single dot
    // both searches land on the same place and the line is skipped.
    const size_t d1 = left.find('.'), d2 = left.rfind('.');
    if (d1 == std::string::npos || d1 == d2) continue;
    const std::string dev = left.substr(0, d1), input = left.substr(d1 + 1, d2 - d1 - 1);
    int device = -1, in = -1, slot = -1;
    for (int d = 0; d < 2; ++d)
      if (dev == kDevice[d]) device = d;
    for (int i = 0; i < kInputs && in < 0; ++i)
      if (input == kN64InputKey[i]) in = i;
    if (device < 0 || in < 0 || !binds_file::parse_int(left.substr(d2 + 1), 0, 1, &slot)) continue;
    // This stays the result for none and for a code out of range, so key:99999 unbinds the slot.
    // An unknown kind word or a missing colon skips the line instead and leaves the slot as it
    // was.
    Bind b{0, -1};
    if (field != "none") {
      const size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      const std::string word = field.substr(0, colon);
      int kind = 0;
      for (int k = 1; k < 8 && !kind; ++k)
        if (word == kKindWord[k]) kind = k;
      const std::string digits = field.substr(colon + 1);
      int code = 0;
      if (!kind || !binds_file::parse_int(digits, -2147483648L, 2147483647L, &code)) {
        // Not a number at all: the line is not a binding. A number past
        // int is one, out of range.
        if (!kind || digits.empty() || digits.find_first_not_of("+-0123456789") != std::string::npos) continue;
        code = -1;
      }
      if (code_in_range(kind, code)) b = {kind, code};
    }
    s_binds[device][in][slot] = b;
    // A first-slot line empties the second slot, or a default there would outlive the player's
    // choice: Z starts with 225 and 44, and kb.Z.0=key:4 alone must leave just 4. Lines for slot 1
    // therefore have to follow those for slot 0, as save_file writes them.
    if (slot == 0) s_binds[device][in][1] = {0, -1};
  }
}

// Builds the whole file from the table, so comments and unknown lines of the old file are not
// carried over.
void save_file(const char* path) {
  path = path_or_default(path);
  if (!binds_file::writable(path, kTag)) return;
  std::string out =
      "# Ostrelan input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[96];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kInputs; ++i)
      for (int s = 0; s < 2; ++s) {
        const Bind& b = s_binds[d][i][s];
        const bool bound = b.kind >= 1 && b.kind <= 7;
        // An empty second slot needs no line because the loader clears it on reading slot 0. An
        // empty first slot is written as none, since leaving it out would bring its default back
        // on the next load.
        if (s == 1 && b.kind == 0) continue;
        if (bound)
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s, kKindWord[b.kind],
                        b.code);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
        out += line;
      }
  binds_file::publish(path, out);
}

void ensure(const char* path) {
  if (!s_init) vui_n64_binds_init(path);
}

bool in_range(int device, int input, int slot) {
  return device >= 0 && device < 2 && input >= 0 && input < kInputs && slot >= 0 && slot < 2;
}

}  // namespace

void vui_n64_binds_init(const char* path) {
  load_file(path);
  s_init = true;
}

void vui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code) {
  // Outputs are set to unbound before the index check, so a bad index still gives 0 and -1. Either
  // pointer may be null.
  if (kind) *kind = 0;
  if (code) *code = -1;
  ensure(path);
  if (!in_range(device, input, slot)) return;
  if (kind) *kind = s_binds[device][input][slot].kind;
  if (code) *code = s_binds[device][input][slot].code;
}

void vui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code) {
  ensure(path);
  if (!in_range(device, input, slot)) return;
  s_binds[device][input][slot] = (kind >= 1 && kind <= 7) ? Bind{kind, code} : Bind{0, -1};
  save_file(path);
}

void vui_n64_binds_reset_device(const char* path, int device) {
  ensure(path);
  if (device < 0 || device > 1) return;
  set_device_defaults(device);
  save_file(path);
}

void vui_n64_binds_label(int kind, int code, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",
                                           "L3", "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left",
                                           "D-Pad Right"};
  // Axes 4 and 5 are the triggers, so both direction tables give them the same names.
  static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  switch (kind) {
    case 1: {
      const char* n = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
      if (n && n[0])
        std::snprintf(out, capacity, "%s", n);
      else
        std::snprintf(out, capacity, "Key %d", code);
      break;
    }
    case 2: std::snprintf(out, capacity, "%s", (code >= 0 && code < 15) ? kButtons[code] : "Button"); break;
    case 3: std::snprintf(out, capacity, "%s", (code >= 0 && code < 6) ? kAxisPlus[code] : "Axis+"); break;
    case 4: std::snprintf(out, capacity, "%s", (code >= 0 && code < 6) ? kAxisMinus[code] : "Axis-"); break;
    case 5: std::snprintf(out, capacity, "Btn %d", code); break;
    case 6: std::snprintf(out, capacity, "Axis %d+", code); break;
    case 7: std::snprintf(out, capacity, "Axis %d-", code); break;
    default: std::snprintf(out, capacity, "\xE2\x80\x94"); break;
  }
}

// Dropping the flag is enough: the next call reloads, and load_file puts the defaults back before
// reading.
void vui_n64_binds_reset_for_test() { s_init = false; }
