/*
 * Keeps a table of SDL scancodes, one row per player and one column per button, and turns SDL's
 * keyboard state into button bits through it. At start keybinds_init() picks the file path, fills
 * in the defaults and lets the file's entries overwrite them, or writes the file if there is none.
 * Getters, setters and bit readers then work on the same static table, and later changes reach the
 * disk through keybinds_save(). The functions for the text form work on tables their caller passes
 * in, not on the static one.
 */
#include "runtime/keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/settings_lines.h"
#include "common/util.h"

namespace {

constexpr const char* kFile = "Configs/keybinds.ini";

// A button's place in this list is its column everywhere: in kDefaultRow, both bit tables and
// s_binds. Reordering one means reordering all, and keybinds.ini uses these names as keys.
const char* const kButtons[kKeybindButtons] = {"a",  "b",    "x",    "y",    "l",    "r",
                                               "start", "select", "up", "down", "left", "right"};
// X Z S A C V Return RShift, the arrows.
constexpr int32_t kDefaultRow[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
// Bit of each button in the runtime's pad order and in the joypad's.
constexpr int kRunnerBit[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
// Each entry is 11 minus the one in kRunnerBit, so the two orders mirror each other: "a" is bit 8
// there and bit 3 here.
constexpr int kJoypadBit[kKeybindButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};

const char* const kHeader[] = {
    "# SNES Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# Both players default to the same keys. Only a player whose Input",
    "# source is Keyboard reads them, so this is not a conflict unless you",
    "# put BOTH players on the keyboard -- rebind one if you do.",
};

int32_t s_binds[kKeybindPlayers][kKeybindButtons];
// Keeps a section the file named alive on saving, even when all its buttons are unbound.
unsigned s_extra_named = 0;  // bit 0 = player 3 ... bit 5 = player 8
char s_ini_path[512] = "";

// Turns a player number from 1 to 8 into a row from 0 to 7; other numbers give row 0, so the
// result can index s_binds unchecked.
int player_index(int player) {
  if (player >= 3 && player <= 8) return player - 1;
  return player == 2 ? 1 : 0;
}

// Scancode 0 is left out because it stands for unbound; the upper bound keeps lookups inside SDL's
// key state array.
bool in_range(int32_t scancode) { return scancode > 0 && scancode < SDL_NUM_SCANCODES; }

void set_defaults() {
  std::memset(s_binds, 0, sizeof s_binds);
  s_extra_named = 0;
  for (int p = 0; p < 2; ++p) std::memcpy(s_binds[p], kDefaultRow, sizeof kDefaultRow);
}

void choose_path(const char* program_path) {
  std::snprintf(s_ini_path, sizeof s_ini_path, "%s", kFile);
  const char* base = std::getenv("APPIMAGE");
  if (!base || !*base) base = program_path;
  if (!base || !*base) return;
  const char* a = std::strrchr(base, '/');
  const char* b = std::strrchr(base, '\\');
  const char* sep = (a && b) ? (a > b ? a : b) : (a ? a : b);
  if (!sep) return;
  size_t at = size_t(sep - base);
  // kFile has 20 characters, so the result takes at + 1 + 20 characters and a NUL. For
  // "/opt/game/run" at is 9: the first 10 characters, "/opt/game/", are kept and kFile follows.
  // When the joined path would be too long, the relative one set above stays.
  if (at + 22 <= 511) std::snprintf(s_ini_path, sizeof s_ini_path, "%.*s%s", int(at + 1), base, kFile);
}

enum class Written { kYes, kFileAppeared, kNo };

// Writes the whole table, under the settings lock. `only_if_missing` (the
// first start): only while there is still no file, so one that another
// program made meanwhile is read, never replaced.
Written write_file(bool only_if_missing) {
  if (const char* slash = std::strrchr(s_ini_path, '/')) {
    std::string dir(s_ini_path, size_t(slash - s_ini_path));
    if (!dir.empty()) mkdir(dir.c_str(), 0755);
  }
  auto failed = [](int err) {
    std::fprintf(stderr, "[Keybinds] Cannot write %s: %s\n", s_ini_path, FileErrorText(err));
    return Written::kNo;
  };
  const SettingsWriteLock lock(s_ini_path);
  if (!lock.held()) return failed(errno);
  struct stat st;
  // Checked with the lock held, so a writer that takes the same lock cannot slip in between check
  // and write. A stat() failure other than ENOENT counts as a file too, so in doubt nothing is
  // overwritten.
  if (only_if_missing && !(stat(s_ini_path, &st) != 0 && errno == ENOENT)) return Written::kFileAppeared;
  std::string text;
  for (const char* line : kHeader) text += std::string(line) + "\n";
  text += "\n";
  for (int p = 0; p < kKeybindPlayers; ++p) {
    if (p >= 2) {
      bool any = false;
      for (int32_t code : s_binds[p]) any = any || code != 0;
      // Players 1 and 2 always get a section; the others need a bound button or a section in the
      // file. For player 5, p is 4 and bit 2 is tested.
      if (!any && !(s_extra_named & (1u << (p - 2)))) continue;
    }
    char name[16];
    std::snprintf(name, sizeof name, "player%d", p + 1);
    keybinds_append_section(&text, name, kButtons, s_binds[p], kKeybindButtons);
  }
  if (!WriteFileAtomic(s_ini_path, text.data(), text.size())) return failed(errno);
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
  return Written::kYes;
}

// Trims in place: the end is cut with a NUL, and the result points into s, so it lives as long as
// that buffer.
char* trim(char* s) {
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  return s;
}

// Files written before '#' started a comment name the keys SDL calls "#"
// and "Keypad #" so: a value that is exactly one of them is still that key.
bool older_hash_key(const char* line) {
  const char* eq = std::strchr(line, '=');
  if (!eq) return false;
  const char* v = eq + 1;
  while (*v == ' ' || *v == '\t') ++v;
  size_t n = std::strlen(v);
  while (n && std::isspace(static_cast<unsigned char>(v[n - 1]))) --n;
  const std::string_view value(v, n);
  // The whole value must match: "a = #" is the key, while "a = X # note" is not and has its
  // comment cut.
  return value == "#" || value == "Keypad #";
}

// Builds the bits from the player's row; `bit` picks the output order. With the defaults, player 1
// holding X (scancode 27) sets 0x100 through kRunnerBit and 0x008 through kJoypadBit. Without a
// key state no button counts as held.
uint16_t read_bits(const uint8_t* keys, int player, const int* bit) {
  if (!keys) return 0;
  const int32_t* row = s_binds[player_index(player)];
  uint16_t bits = 0;
  for (int b = 0; b < kKeybindButtons; ++b)
    if (in_range(row[b]) && keys[row[b]]) bits |= uint16_t(1u << bit[b]);
  return bits;
}

}  // namespace

void keybinds_init(const char* program_path) {
  choose_path(program_path);
  // Defaults come first because reading only overwrites buttons the file names; the rest keep
  // theirs.
  set_defaults();
  int read = keybinds_read_file(s_ini_path, kButtons, kKeybindButtons, &s_binds[0][0], kKeybindButtons, &s_extra_named);
  if (read == 0) {
    // Another program may make the file meanwhile: it is read, then.
    if (write_file(true) != Written::kFileAppeared) return;
    read = keybinds_read_file(s_ini_path, kButtons, kKeybindButtons, &s_binds[0][0], kKeybindButtons, &s_extra_named);
    if (read == 0) return;
  }
  if (read < 0) {
    // There but unreadable: the player's file stays as it is.
    std::fprintf(stderr, "[Keybinds] Cannot read %s; using the default keys\n", s_ini_path);
    return;
  }
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

const int32_t (*keybinds_get())[kKeybindButtons] { return s_binds; }
int keybinds_button_count() { return kKeybindButtons; }

const char* keybinds_button_name(int index) {
  return index >= 0 && index < kKeybindButtons ? kButtons[index] : "?";
}

int keybinds_get_button(int player, int index) {
  return index >= 0 && index < kKeybindButtons ? s_binds[player_index(player)][index] : 0;
}

void keybinds_set_button(int player, int index, int scancode) {
  if (index < 0 || index >= kKeybindButtons || scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  s_binds[player_index(player)][index] = scancode;
}

// s_extra_named is left alone, so a section the file had for players 3 to 8 is still written after
// a reset.
void keybinds_reset_player(int player) {
  int p = player_index(player);
  for (int b = 0; b < kKeybindButtons; ++b) s_binds[p][b] = p < 2 ? kDefaultRow[b] : 0;
}

void keybinds_save() {
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "%s", kFile);
  write_file(false);
}

uint16_t keybinds_read_player_runner(const uint8_t* keys, int player) { return read_bits(keys, player, kRunnerBit); }
uint16_t keybinds_read_player(const uint8_t* keys, int player) { return read_bits(keys, player, kJoypadBit); }
const char* keybinds_path() { return s_ini_path; }

void keybinds_reset_for_test() {
  std::memset(s_binds, 0, sizeof s_binds);
  s_extra_named = 0;
  s_ini_path[0] = 0;
}

// --- Text form -------------------------------------------------------------------

int32_t keybinds_parse_key(const char* value) {
  if (!value || !*value) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(value);
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  char low[32];
  size_t n = 0;
  for (; value[n] && n < 31; ++n) low[n] = char(std::tolower(static_cast<unsigned char>(value[n])));
  low[n] = 0;
  // The numbers are SDL scancodes. "hash" and "keypad hash" must stay, as keybinds_key_name()
  // writes those two names and they have to read back.
  static const struct {
    const char* name;
    int32_t code;
  } kAliases[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},        {"space", 44},  {"lshift", 225},   {"rshift", 229},
      {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41}, {"backspace", 42},
      {"hash", 50},   {"keypad hash", 204},
  };
  for (const auto& a : kAliases)
    if (std::strcmp(low, a.name) == 0) return a.code;
  return 0;
}

const char* keybinds_key_name(int32_t code) {
  // '#' starts a comment: the keys SDL names with one are written by alias.
  if (code == SDL_SCANCODE_NONUSHASH) return "Hash";
  if (code == SDL_SCANCODE_KP_HASH) return "Keypad Hash";
  const char* v = in_range(code) ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  return v && *v ? v : "None";
}

int keybinds_section_player(const char* name) {
  if (!name || std::strncmp(name, "player", 6) != 0) return -1;
  const char* d = name + 6;
  return d[0] >= '1' && d[0] <= '8' && d[1] == 0 ? d[0] - '1' : -1;
}

void keybinds_read_text(const char* text, size_t size, const char* const* keys, int count, int32_t* rows, int stride,
                        unsigned* named, const char* source) {
  if (!source) source = "keybinds.ini";
  char line[kKeybindsMaxLine + 1];
  int player = -1;
  // A byte-order mark is no part of the first line; a line ends at LF, CR LF
  // or a lone CR.
  size_t pos = SettingsBomLength(text, size);
  for (unsigned number = 1; pos < size; ++number) {
    size_t end = pos;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    const size_t n = end - pos;
    // CR LF is stepped over as one line end. At the end of the text next may pass size, which just
    // ends the loop.
    const size_t next = end + (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    if (n > kKeybindsMaxLine) {
      std::fprintf(stderr, "[Keybinds] %s:%u: longer than %zu characters; the line is not read\n", source, number,
                   kKeybindsMaxLine);
      pos = next;
      continue;
    }
    std::memcpy(line, text + pos, n);
    line[n] = 0;  // an embedded NUL ends the line there
    pos = next;
    // '#' starts a comment anywhere, as in config.ini; ';' starts a comment line.
    if (char* hash = std::strchr(line, '#'); hash && !older_hash_key(line)) *hash = 0;
    char* t = trim(line);
    if (!*t || *t == ';') continue;
    if (*t == '[') {
      if (char* close = std::strchr(t + 1, ']')) *close = 0;
      player = keybinds_section_player(t + 1);
      if (player >= 2 && named) *named |= 1u << (player - 2);
      continue;
    }
    char* eq = std::strchr(t, '=');
    // Tested before the missing '=' so that lines outside player sections bring no warning.
    if (player < 0) continue;
    if (!eq) {
      std::fprintf(stderr, "[Keybinds] %s:%u: no '=' in \"%s\"; the line is not read\n", source, number, t);
      continue;
    }
    *eq = 0;
    char* k = trim(t);
    char* v = trim(eq + 1);
    for (char* c = k; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    for (int b = 0; b < count; ++b) {
      // Unknown keys match nothing and are ignored without a word, which lets programs with
      // different key sets share the file.
      if (std::strcmp(k, keys[b]) != 0) continue;
      // A repeated key overwrites the earlier value. With kButtons and a stride of 12, "start" (6)
      // of player 3 lands at 2 * 12 + 6 = 30.
      rows[player * stride + b] = keybinds_parse_key(v);
      if (!rows[player * stride + b] && *v && !StringEqualsNoCase(v, "None"))
        std::fprintf(stderr, "[Keybinds] %s:%u: \"%s\" names no key; player%d %s is unbound\n", source, number, v,
                     player + 1, keys[b]);
    }
  }
}

int keybinds_read_file(const char* path, const char* const* keys, int count, int32_t* rows, int stride,
                       unsigned* named) {
  struct stat st;
  // Only ENOENT counts as no file; other stat() failures go on to the read, so that they are not
  // taken for a missing file.
  if (stat(path, &st) != 0 && errno == ENOENT) return 0;
  size_t size = 0;
  uint8_t* text = ReadWholeFile(path, &size, kMaxSettingsFileBytes);
  if (!text) return -1;
  keybinds_read_text(reinterpret_cast<const char*>(text), size, keys, count, rows, stride, named, path);
  std::free(text);
  return 1;
}

void keybinds_append_section(std::string* out, const char* name, const char* const* keys, const int32_t* codes,
                             int count) {
  char line[128];
  std::snprintf(line, sizeof line, "[%s]\n", name);
  *out += line;
  for (int b = 0; b < count; ++b) {
    std::snprintf(line, sizeof line, "%-7s = %s\n", keys[b], keybinds_key_name(codes[b]));
    *out += line;
  }
  *out += '\n';
}
