#include "launcher/keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/settings_lines.h"
#include "common/util.h"
#include "launcher/binds_file.h"
#include "launcher/launcher_ini_kv.h"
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

// The table as the file has it (read, or last written): only what differs
// from it is the player's change.
int32_t s_read[kVantraKeybindPlayers][kVantraKeybindButtons] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};

const char kTag[] = "[Keybinds]";


void player_name(int p, char (&name)[16]) { std::snprintf(name, sizeof name, "player%d", p + 1); }

// A missing file gets the header and every player in use.
std::string template_text() {
  std::string text;
  for (const char* line : kHeader) {
    text += line;
    text += '\n';
  }
  for (int p = 0; p < kVantraKeybindPlayers; ++p) {
    bool any = p < 2 || (s_extra_named & (1u << (p - 2)));
    for (int b = 0; b < kVantraKeybindButtons; ++b) any = any || s_binds[p][b] != 0;
    if (!any) continue;
    char name[16];
    player_name(p, name);
    keybinds_append_section(&text, name, s_buttons, s_binds[p], kVantraKeybindButtons);
  }
  return text;
}

// Why the last save refused a binding or was not made ("" when it kept
// them all).
std::string s_refusal;

bool changed(int p) {
  for (int b = 0; b < kVantraKeybindButtons; ++b)
    if (s_binds[p][b] != s_read[p][b]) return true;
  return false;
}

// The file's text with the bindings that changed: each in its own line,
// every other line (comments, sections and keys of other programs) as it is;
// all of them set in one pass over the file. `edited` receives the file's
// lines so edited (without the sections of players it did not have).
std::string edited_text(const std::string& old, binds_file::State state, SettingsText* edited) {
  *edited = SettingsText{};
  if (state == binds_file::State::Missing) return template_text();
  *edited = SettingsSplit(old.data(), old.size());
  bool has[kVantraKeybindPlayers] = {};
  char names[kVantraKeybindPlayers][16];
  for (int p = 0; p < kVantraKeybindPlayers; ++p) player_name(p, names[p]);
  for (std::string_view line : edited->lines) {
    const SettingsLine c = SettingsClassify(line);
    if (c.kind != SettingsLine::kSection) continue;
    for (int p = 0; p < kVantraKeybindPlayers; ++p) has[p] = has[p] || c.name == names[p];
  }
  std::vector<LauncherIniKey> keys;
  for (int p = 0; p < kVantraKeybindPlayers; ++p)
    for (int b = 0; b < kVantraKeybindButtons && has[p]; ++b)
      // Only the value changes: a comment after it stays.
      if (s_binds[p][b] != s_read[p][b]) keys.push_back({names[p], s_buttons[b], keybinds_key_name(s_binds[p][b])});
  if (keys.empty()) {
    bool any = false;
    for (int p = 0; p < kVantraKeybindPlayers; ++p) any = any || changed(p);
    if (!any) return old;
  }
  launcher_ini_kv_set_keys(edited, keys);
  std::string text = SettingsJoin(*edited);
  for (int p = 0; p < kVantraKeybindPlayers; ++p) {
    if (has[p] || !changed(p)) continue;
    // A player the file does not have yet: the whole section.
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty() && text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") != 0) text += '\n';
    keybinds_append_section(&text, names[p], s_buttons, s_binds[p], kVantraKeybindButtons);
  }
  return text;
}

// The save could not be made: said on standard error and on the page.
void note_unsaved(int err) {
  s_refusal = std::string("Keys not saved: ") + s_ini_path + ": " + FileErrorText(err) + ".";
  std::fprintf(stderr, "[Keybinds] %s\n", s_refusal.c_str());
}

// Writes the bindings that changed. One whose line would pass the readers'
// limit (the player's blanks or text around it make it long) would not be
// read back at the next start: it is refused, goes back to what the file
// has, and s_refusal says why. A file that cannot be read is left alone.
// The settings lock is held from reading to publishing, so another
// program's bind saved meanwhile stays.
void write_file() {
  s_refusal.clear();
  if (const char* slash = std::strrchr(s_ini_path, '/')) {
    std::string_view dir(s_ini_path, size_t(slash - s_ini_path));
    if (!dir.empty()) mkdir(std::string(dir).c_str(), 0777);
  }
  const SettingsWriteLock lock(s_ini_path);
  if (!lock.held()) {
    note_unsaved(errno);
    return;
  }
  std::string old;
  const binds_file::State state = binds_file::read_text(s_ini_path, &old, kTag);
  if (state == binds_file::State::Unreadable) return;
  std::string text;
  for (bool refused = true; refused;) {
    refused = false;
    SettingsText lines;
    text = edited_text(old, state, &lines);
    // A line the readers skip whole (the player's blanks or text around the
    // binding make it long) would not be read back at the next start. (The
    // sections written whole are ours: their lines are short.)
    std::vector<SettingsKeyName> asked;
    std::vector<std::pair<int, int>> binds;
    char names[kVantraKeybindPlayers][16];
    for (int p = 0; p < kVantraKeybindPlayers; ++p) {
      player_name(p, names[p]);
      for (int b = 0; b < kVantraKeybindButtons; ++b) {
        if (s_binds[p][b] == s_read[p][b]) continue;
        asked.push_back({names[p], s_buttons[b]});
        binds.emplace_back(p, b);
      }
    }
    const std::vector<long> at = SettingsFindKeys(lines, asked);
    for (size_t i = 0; i < binds.size(); ++i) {
      if (at[i] < 0 || lines.lines[size_t(at[i])].size() <= kKeybindsMaxLine) continue;
      const auto [p, b] = binds[i];
      char why[192];
      std::snprintf(why, sizeof why,
                    "%s cannot be kept for player %d %s: its line in keybinds.ini would pass %zu characters.",
                    keybinds_key_name(s_binds[p][b]), p + 1, s_buttons[b], kKeybindsMaxLine);
      std::fprintf(stderr, "[Keybinds] %s\n", why);
      s_refusal = why;
      s_binds[p][b] = s_read[p][b];
      refused = true;
    }
  }
  if (state == binds_file::State::Read && text == old) {
    std::memcpy(s_read, s_binds, sizeof s_read);
    return;
  }
  if (!binds_file::publish(s_ini_path, text)) {
    note_unsaved(errno);
    return;
  }
  std::memcpy(s_read, s_binds, sizeof s_read);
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
    // Present but unreadable: kept as it is, now and at every save.
    std::fprintf(stderr, "[Keybinds] Cannot read %s; keeping the current bindings\n", s_ini_path);
    return;
  }
  std::memcpy(s_read, s_binds, sizeof s_read);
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

const char* vantraui_keybinds_refusal() { return s_refusal.empty() ? nullptr : s_refusal.c_str(); }

void vantraui_keybinds_reset_for_test() {
  for (int p = 0; p < kVantraKeybindPlayers; ++p)
    for (int b = 0; b < kVantraKeybindButtons; ++b) s_binds[p][b] = default_bind(p, b);
  std::memcpy(s_read, s_binds, sizeof s_read);
  s_extra_named = 0;
  s_ini_path[0] = 0;
  s_refusal.clear();
}
