// Genesis bindings: the [input.p<N>] sections of the Genesis runtime's
// settings file, a key and a pad binding for each of the 12 buttons of 4
// players. A change rewrites the 24 keys of that player's section in place;
// every other line of the file stays as it is.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "launcher/system_binds.h"

namespace {

const char* const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
const int kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// SDL controller button numbers in the order of kGenKeyName, used for all four players.
const int kGenDefaultPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// kind is 0 for unbound, 1 for a button and 2 for an axis; index is SDL's number for that button
// or axis. sign is the axis direction, -1 or 1, and stays 0 for the other kinds.
struct PadBind {
  int kind, index, sign;
};

int s_key[4][12];
PadBind s_pad[4][12];
bool s_init = false;
const char kTag[] = "[genesis_binds]";

// Players three and four start without keys but with the same pad bindings as the others.
void set_player_defaults(int p) {
  for (int b = 0; b < 12; ++b) {
    s_key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
    s_pad[p][b] = {1, kGenDefaultPad[b], 0};
  }
}

// Reads the text that pad_value writes: button:5 gives {1, 5, 0} and axis:2:- gives {2, 2, -1}.
// Other text, none and an index outside SDL's range included, gives the unbound {0, 0, 0}.
PadBind parse_pad(const std::string& value) {
  int index = 0;
  if (value.compare(0, 7, "button:") == 0) {
    if (binds_file::parse_leading_int(value.c_str() + 7, 0, SDL_CONTROLLER_BUTTON_MAX - 1, &index)) return {1, index, 0};
  } else if (value.compare(0, 5, "axis:") == 0) {
    if (binds_file::parse_leading_int(value.c_str() + 5, 0, SDL_CONTROLLER_AXIS_MAX - 1, &index)) {
      // The sign is the character after the last colon. In axis:2 that colon is the one before the
      // number, so the character is 2 and the direction comes out positive.
      const size_t colon = value.rfind(':');
      return {2, index, (colon + 1 < value.size() && value[colon + 1] == '-') ? -1 : 1};
    }
  }
  return {0, 0, 0};
}

// Overlays the file on the tables, so the defaults must be set before it runs; a button the file
// does not mention keeps its default. Lines before the first player section are ignored.
void gen_load_ini(const char* path) {
  std::vector<std::string> lines;
  if (binds_file::read_lines(path, &lines, kTag) != binds_file::State::Read) return;
  int player = -1;
  for (const std::string& raw : lines) {
    const std::string line = binds_file::rtrim(binds_file::ltrim(raw, " \t"), " \t\r\n");
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) continue;
      const std::string name = line.substr(1, close - 1);
      // Cleared before the name is tested, so that keys under another section are not credited to
      // the player above it.
      player = -1;
      // Eight characters are input.p and a single digit, so input.p12 is not taken for player 1.
      if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4')
        player = name[7] - '1';
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || player < 0) continue;
    const std::string key = binds_file::rtrim(binds_file::ltrim(line.substr(0, eq), " \t"), " \t");
    const std::string value = binds_file::rtrim(binds_file::ltrim(line.substr(eq + 1), " \t"), " \t");
    // The prefix takes four characters and the button name at least one; shorter keys would also
    // make substr(4) throw when they have fewer than four.
    if (key.size() < 5) continue;
    const std::string kind = key.substr(0, 4), name = key.substr(4);
    int b = -1;
    for (int i = 0; i < 12 && b < 0; ++i)
      if (name == kGenKeyName[i]) b = i;
    if (b < 0) continue;
    if (kind == "key.") {
      // A key outside SDL's scancodes, or past int, reads as unbound.
      int code = 0;
      s_key[player][b] = binds_file::parse_leading_int(value.c_str(), 0, SDL_NUM_SCANCODES - 1, &code) ? code : 0;
    } else if (kind == "pad.") {
      s_pad[player][b] = parse_pad(value);
    }
  }
}

std::string pad_value(const PadBind& p) {
  char text[32];
  if (p.kind == 1)
    std::snprintf(text, sizeof text, "button:%d", p.index);
  else if (p.kind == 2)
    std::snprintf(text, sizeof text, "axis:%d:%c", p.index, p.sign < 0 ? '-' : '+');
  else
    std::snprintf(text, sizeof text, "none");
  return text;
}

// The = must follow with only blanks between: key.A matches "key.A = 29" but not a longer name
// that begins with key.A.
bool starts_with_key(const std::string& line, const std::string& key) {
  const std::string l = binds_file::ltrim(line, " \t");
  if (l.compare(0, key.size(), key) != 0) return false;
  size_t i = key.size();
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  return i < l.size() && l[i] == '=';
}

// Saves one player's section from the tables. All 24 bindings are written, not just the changed
// one, so a section that lacks some of them is completed.
void gen_write_player(const char* path, int p) {
  if (!path || !path[0]) return;
  std::vector<std::string> lines;
  if (binds_file::read_lines(path, &lines, kTag) == binds_file::State::Unreadable) return;
  std::vector<std::pair<std::string, std::string>> keys;  // key, whole line
  for (int b = 0; b < 12; ++b)
    keys.emplace_back(std::string("key.") + kGenKeyName[b],
                      std::string("key.") + kGenKeyName[b] + " = " + std::to_string(s_key[p][b]));
  for (int b = 0; b < 12; ++b)
    keys.emplace_back(std::string("pad.") + kGenKeyName[b],
                      std::string("pad.") + kGenKeyName[b] + " = " + pad_value(s_pad[p][b]));
  char header[24];
  std::snprintf(header, sizeof header, "[input.p%d]", p + 1);
  // lines.size() stands for "no such section" until the header is found; the first match ends the
  // search.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size() && start == lines.size(); ++i)
    if (binds_file::ltrim(lines[i], " \t").compare(0, std::strlen(header), header) == 0) start = i;
  if (start == lines.size()) {
    // A blank line sets the new section off from the text before it, unless the file is empty or
    // already ends with one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(header);
    for (const auto& k : keys) lines.push_back(k.second);
  } else {
    // The section runs to the next line that opens with a bracket, or to the end of the file; keys
    // of the same name beyond that belong to others and are not touched.
    size_t end = start + 1;
    while (end < lines.size() && binds_file::ltrim(lines[end], " \t").compare(0, 1, "[") != 0) ++end;
    for (const auto& k : keys) {
      bool replaced = false;
      for (size_t i = start + 1; i < end && !replaced; ++i)
        if (starts_with_key(lines[i], k.first)) {
          lines[i] = k.second;
          replaced = true;
        }
      if (replaced) continue;
      size_t at = end;
      while (at > start + 1 && binds_file::ltrim(lines[at - 1], " \t").empty()) --at;
      lines.insert(lines.begin() + long(at), k.second);
      // The section grew by one line; without this the next key's search would miss its last line.
      ++end;
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  binds_file::publish(path, out);
}

void ensure(const char* path) {
  if (!s_init) vui_genesis_binds_init(path);
}

bool in_range(int player, int button) { return player >= 0 && player < 4 && button >= 0 && button < 12; }

}  // namespace

// Defaults come first because the file only overrides what it names; with a null or empty path
// they are the whole result.
void vui_genesis_binds_init(const char* path) {
  for (int p = 0; p < 4; ++p) set_player_defaults(p);
  gen_load_ini(path);
  s_init = true;
}

int vui_genesis_binds_get_key(const char* path, int player, int button) {
  ensure(path);
  return in_range(player, button) ? s_key[player][button] : 0;
}

void vui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* sign) {
  ensure(path);
  const PadBind p = in_range(player, button) ? s_pad[player][button] : PadBind{0, 0, 0};
  if (kind) *kind = p.kind;
  if (index) *index = p.index;
  if (sign) *sign = p.sign;
}

void vui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
  ensure(path);
  if (!in_range(player, button) || scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  // No other button is cleared, so unlike the Game Boy table this one lets several buttons hold
  // the same key.
  s_key[player][button] = scancode;
  gen_write_player(path, player);
}

void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign) {
  ensure(path);
  if (!in_range(player, button)) return;
  // A kind or index that is not valid is stored as unbound and saved, which is how a caller clears
  // a pad binding; set_key instead ignores a scancode out of range.
  const bool ok = (kind == 1 && index >= 0 && index < SDL_CONTROLLER_BUTTON_MAX) ||
                  (kind == 2 && index >= 0 && index < SDL_CONTROLLER_AXIS_MAX);
  s_pad[player][button] = ok ? PadBind{kind, index, kind == 2 ? (sign < 0 ? -1 : 1) : 0} : PadBind{0, 0, 0};
  gen_write_player(path, player);
}

void vui_genesis_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player >= 4) return;
  set_player_defaults(player);
  gen_write_player(path, player);
}

void vui_genesis_binds_reset_for_test() { s_init = false; }
