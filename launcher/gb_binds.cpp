// Game Boy bindings: two keys for each of the eight actions, as
// "keyboard.<action>.<slot>=key:<scancode>" lines among the runtime's other
// preferences (runtime_prefs.ini). No key is held by two slots; a change
// rewrites the sixteen lines in place and keeps every other line.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "launcher/system_binds.h"

namespace {

const char* const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// SDL scancodes for the first and second slot, in the order of kGbActionName; 0 is unbound. No
// non-zero code occurs twice, so the table can be copied in without resolve_duplicates.
const int kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int s_gb_binds[8][2];
bool s_gb_binds_init = false;
const char kTag[] = "[gb_binds]";

std::string key_of(int action, int slot) {
  return std::string("keyboard.") + kGbActionName[action] + "." + char('0' + slot);
}

// Overlays the file on what s_gb_binds already holds, so the defaults must be in place first: a
// slot with no line, or with a value that is neither a key: form nor none, keeps what it had.
void gb_load_prefs(const char* path) {
  std::vector<std::string> lines;
  if (binds_file::read_lines(path, &lines, kTag) != binds_file::State::Read) return;
  for (const std::string& raw : lines) {
    const std::string line = binds_file::ltrim(raw, " \t");
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = binds_file::rtrim(line.substr(0, eq));
    const std::string value = binds_file::rtrim(binds_file::ltrim(line.substr(eq + 1), " \t"));
    for (int a = 0; a < 8; ++a)
      for (int s = 0; s < 2; ++s) {
        if (key != key_of(a, s)) continue;
        if (value.compare(0, 4, "key:") == 0) {
          int code = 0;
          // A number outside SDL's scancodes (past int too) reads as unbound.
          if (binds_file::parse_leading_int(value.c_str() + 4, 0, SDL_NUM_SCANCODES - 1, &code))
            s_gb_binds[a][s] = code;
          else
            s_gb_binds[a][s] = 0;
        } else if (value == "none") {
          s_gb_binds[a][s] = 0;
        }
      }
  }
}

// Decides which of two slots keeps a key that both hold: one that differs from its default wins
// over one still at its default, then the first slot over the second, then the lower action.
bool beats(int a1, int s1, int a2, int s2) {
  const bool own1 = s_gb_binds[a1][s1] != kGbDefaults[a1][s1];
  const bool own2 = s_gb_binds[a2][s2] != kGbDefaults[a2][s2];
  if (own1 != own2) return own1;
  if (s1 != s2) return s1 < s2;
  return a1 < a2;
}

// Leaves each key with the slot that beats the others. If the file says keyboard.a.0=key:82 and
// nothing about up, both hold 82; a's default is 29, so a keeps 82 and up's first slot becomes 0.
void resolve_duplicates() {
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      // Copied, because the clearing pass below may zero this very slot while the code is still
      // being compared.
      const int code = s_gb_binds[a][s];
      if (!code) continue;
      int ka = a, ks = s;
      for (int b = 0; b < 8; ++b)
        for (int t = 0; t < 2; ++t)
          if (s_gb_binds[b][t] == code && beats(b, t, ka, ks)) ka = b, ks = t;
      for (int b = 0; b < 8; ++b)
        for (int t = 0; t < 2; ++t)
          if (s_gb_binds[b][t] == code && !(b == ka && t == ks)) s_gb_binds[b][t] = 0;
    }
}

// Asks for an = after the key with only blanks between, so neither a longer key that begins the
// same nor a line commented out with # is overwritten.
bool is_key_line(const std::string& line, const std::string& key) {
  const std::string l = binds_file::ltrim(line, " \t");
  if (l.compare(0, key.size(), key) != 0) return false;
  size_t i = key.size();
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  return i < l.size() && l[i] == '=';
}

void gb_write_prefs(const char* path) {
  if (!path || !path[0]) return;
  std::vector<std::string> lines;
  // A missing file goes on with no lines and is created with the sixteen; for an unreadable one
  // the change stays in memory only.
  if (binds_file::read_lines(path, &lines, kTag) == binds_file::State::Unreadable) return;
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string key = key_of(a, s);
      const std::string line = s_gb_binds[a][s] ? key + "=key:" + std::to_string(s_gb_binds[a][s]) : key + "=none";
      bool replaced = false;
      for (std::string& l : lines)
        if (!replaced && is_key_line(l, key)) {
          l = line;
          replaced = true;
        }
      if (!replaced) lines.push_back(line);
    }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  binds_file::publish(path, out);
}

// Loads the table on first use. Later calls keep it whatever path they pass, and the path then
// matters only for writing.
void ensure(const char* path) {
  if (!s_gb_binds_init) vui_gb_binds_init(path);
}

}  // namespace

void vui_gb_binds_init(const char* path) {
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  if (path && path[0]) gb_load_prefs(path);
  resolve_duplicates();
  s_gb_binds_init = true;
}

int vui_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure(path);
  return (action >= 0 && action < 8 && slot >= 0 && slot < 2) ? s_gb_binds[action][slot] : 0;
}

int vui_gb_binds_get(const char* path, int action) { return vui_gb_binds_get_slot(path, action, 0); }

void vui_gb_binds_set_slot(const char* path, int action, int slot, int scancode) {
  ensure(path);
  if (action < 0 || action >= 8 || slot < 0 || slot > 1 || scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  // The key is taken from every slot first, the target included, which keeps it in one slot.
  // Scancode 0 skips this, since any number of slots may be unbound.
  if (scancode)
    for (int a = 0; a < 8; ++a)
      for (int s = 0; s < 2; ++s)
        if (s_gb_binds[a][s] == scancode) s_gb_binds[a][s] = 0;
  s_gb_binds[action][slot] = scancode;
  gb_write_prefs(path);
}

void vui_gb_binds_set(const char* path, int action, int scancode) { vui_gb_binds_set_slot(path, action, 0, scancode); }

void vui_gb_binds_reset(const char* path) {
  ensure(path);
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  gb_write_prefs(path);
}

// Only the flag is dropped; the next call that goes through ensure rebuilds the table from the
// defaults and the file.
void vui_gb_binds_reset_for_test() { s_gb_binds_init = false; }
