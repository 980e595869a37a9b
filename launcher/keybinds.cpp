#include "launcher/keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/util.h"
#include "runtime/keybinds.h"

namespace {

const char* const s_buttons[kVantraKeybindButtons] = {
    "a", "b", "x", "y", "l", "r", "start", "select",
    "up", "down", "left", "right", "l2", "r2", "l3", "r3"};

// X Z S A C V Return RShift, arrows, Q E.
constexpr int32_t kDefaultRow[kVantraKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229,
                                                       82, 81, 80, 79, 20, 8, 0, 0};

int32_t default_bind(int player_index, int button) {
  return player_index < 2 ? kDefaultRow[button] : 0;
}

int32_t s_binds[kVantraKeybindPlayers][kVantraKeybindButtons] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};
unsigned s_extra_named = 0;  // bit 0 = player 3 ... bit 5 = player 8
char s_ini_path[512] = "";

int player_index(int player) {
  if (player >= 3 && player <= 8) return player - 1;
  if (player == 2) return 1;
  return 0;
}

const char* const kHeader[] = {
    "# Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
    "#",
    "# Both players default to the same keys. Only a player whose Input",
    "# source is Keyboard reads them, so this is not a conflict unless you",
    "# put BOTH players on the keyboard -- rebind one if you do.",
    "",
};

// Rewritten whole from the table, never truncated in place.
void write_file() {
  if (const char* slash = std::strrchr(s_ini_path, '/')) {
    std::string_view dir(s_ini_path, size_t(slash - s_ini_path));
    if (!dir.empty()) mkdir(std::string(dir).c_str(), 0777);
  }
  std::string text;
  for (const char* line : kHeader) {
    text += line;
    text += '\n';
  }
  keybinds_append_section(&text, "player1", s_buttons, s_binds[0], kVantraKeybindButtons);
  keybinds_append_section(&text, "player2", s_buttons, s_binds[1], kVantraKeybindButtons);
  for (int p = 2; p < kVantraKeybindPlayers; ++p) {
    bool any = false;
    for (int b = 0; b < kVantraKeybindButtons; ++b) any = any || s_binds[p][b] != 0;
    if (!any && !(s_extra_named & (1u << (p - 2)))) continue;
    char name[16];
    std::snprintf(name, sizeof name, "player%d", p + 1);
    keybinds_append_section(&text, name, s_buttons, s_binds[p], kVantraKeybindButtons);
  }
  if (!WriteFileAtomic(s_ini_path, text.data(), text.size())) return;
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

}  // namespace

void vantraui_keybinds_init(const char* path_hint) {
  const char* kFile = "Configs/keybinds.ini";
  std::snprintf(s_ini_path, sizeof s_ini_path, "%s", kFile);
  if (path_hint && *path_hint) {
    const char* a = std::strrchr(path_hint, '/');
    const char* b = std::strrchr(path_hint, '\\');
    const char* sep = (a && b) ? (a > b ? a : b) : (a ? a : b);
    if (sep) {
      size_t folder = size_t(sep - path_hint) + 1;
      if (folder + std::strlen(kFile) <= 510)
        std::snprintf(s_ini_path, sizeof s_ini_path, "%.*s%s", int(folder), path_hint, kFile);
    }
  }
  s_extra_named = 0;
  // The file's text form is the game's (runtime/keybinds.h).
  int read = keybinds_read_file(s_ini_path, s_buttons, kVantraKeybindButtons, &s_binds[0][0], kVantraKeybindButtons,
                                &s_extra_named);
  if (read == 0) {
    write_file();
    return;
  }
  if (read < 0) {
    // Present but unreadable: keep it as it is rather than overwrite it.
    std::fprintf(stderr, "[Keybinds] Cannot read %s; keeping the current bindings\n", s_ini_path);
    return;
  }
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

const int32_t (*vantraui_keybinds_get())[kVantraKeybindButtons] { return s_binds; }

int vantraui_keybinds_button_count() { return kVantraKeybindButtons; }

const char* vantraui_keybinds_button_name(int button) {
  return (button >= 0 && button < kVantraKeybindButtons) ? s_buttons[button] : "?";
}

int vantraui_keybinds_get_button(int player, int button) {
  if (button < 0 || button >= kVantraKeybindButtons) return 0;
  return s_binds[player_index(player)][button];
}

void vantraui_keybinds_set_button(int player, int button, int scancode) {
  if (button < 0 || button >= kVantraKeybindButtons) return;
  s_binds[player_index(player)][button] = scancode;
}

void vantraui_keybinds_reset_player(int player) {
  int p = player_index(player);
  for (int b = 0; b < kVantraKeybindButtons; ++b) s_binds[p][b] = default_bind(p, b);
}

void vantraui_keybinds_save() {
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "%s", "Configs/keybinds.ini");
  write_file();
}

uint32_t vantraui_keybinds_read_player(const uint8_t* state, int player) {
  if (!state) return 0;
  // Bit of each of the first 12 buttons: a b x y l r start select up down left right.
  static const int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  const int32_t* row = s_binds[player_index(player)];
  uint32_t bits = 0;
  for (int b = 0; b < 12; ++b)
    if (row[b] > 0 && row[b] < SDL_NUM_SCANCODES && state[row[b]]) bits |= 1u << kBit[b];
  return bits;
}

const char* vantraui_keybinds_path() { return s_ini_path; }

void vantraui_keybinds_reset_for_test() {
  for (int p = 0; p < kVantraKeybindPlayers; ++p)
    for (int b = 0; b < kVantraKeybindButtons; ++b) s_binds[p][b] = default_bind(p, b);
  s_extra_named = 0;
  s_ini_path[0] = 0;
}
