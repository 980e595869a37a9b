// SNES gamepad lines of config.ini's [GamepadMap] ("Controls" for player 1,
// "ControlsP2".."ControlsP8": 12 button names in config order) and the
// controller profiles [Controller.<GUID>] that carry a pad's mapping, dead
// zone and name wherever it is assigned. Nothing is cached: every operation
// reads config.ini and writes single keys at once.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings_lines.h"
#include "common/util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"

// A permutation of positions in the config order below: entry 4 is 6, the position whose default
// is "B", and the last two entries are 5 and 4, so Start comes before Back.
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

// Position is the meaning here: the reader, the writer and the reset walk the tokens in this
// order, so moving an entry would rebind existing config lines.
const char* const kSnesGamepadDefaultControls[kSnesPadTokens] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

// Takes a zero-based index: 0 gives "Controls", 1 gives "ControlsP2", 7 gives "ControlsP8". An
// index outside 0..7 falls back to player 1's key.
std::string key_for(int player_index) {
  if (player_index >= 1 && player_index <= 7) return "ControlsP" + std::to_string(player_index + 1);
  return "Controls";
}

bool iequals(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// strchr also finds the terminating NUL of `chars`, so trailing NUL characters are stripped as
// well as the listed ones.
std::string rstrip(std::string s, const char* chars) {
  while (!s.empty() && std::strchr(chars, s.back())) s.pop_back();
  return s;
}

std::string lstrip(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The gate of the launcher_binds functions below: with another system's profile, or none, they do
// nothing or return 0.
bool snes(const LauncherModel* m) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "snes") == 0;
}

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

std::string profile_section(const char* guid) { return std::string("Controller.") + guid; }

// Profile values are read whole (a name may hold '#'): their lines are
// written whole.
void write_profile(const char* guid, const char* key, const char* value) {
  launcher_ini_kv_write(launcher_binds_config_path(), profile_section(guid).c_str(), key, value, true);
}

// Goes through the reader, so a player without a line in the file yields the default mapping, not
// an empty string.
std::string joined_line(int player_index) {
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(player_index, tokens);
  std::string line;
  for (int i = 0; i < kSnesPadTokens; ++i) {
    if (i) line += ", ";
    line += tokens[i];
  }
  // 767 characters and the NUL fit the 768-byte buffer that reads the line back when a profile is
  // applied.
  if (line.size() > 767) line.resize(767);
  return line;
}

// The pad is assigned to player j (below n) other than `except`.
bool taken_by_other(const LauncherModel* m, int n, int except, const LauncherPad& pad) {
  for (int j = 0; j < n; ++j)
    if (j != except && m->settings.Source[j] == 2 && m->settings.PadSlot[j] == int(pad.id)) return true;
  return false;
}

// A profile's dead zone: a decimal number clamped to 0..100; 10 when absent.
int profile_deadzone(const char* guid) {
  char value[64];
  if (!snes_profile_get(guid, "Deadzone", value, sizeof value)) return 10;
  // "150" gives 100 and "-5" gives 0; text that does not start with a number also gives 0, not the
  // default 10.
  long v = std::strtol(value, nullptr, 10);
  return int(v < 0 ? 0 : v > 100 ? 100 : v);
}

}  // namespace

// The defaults go in first, so an unreadable file or a missing key leaves a complete mapping. A
// line with fewer than 12 pieces replaces just the leading positions.
void snes_gamepad_read_config_order(int player_index, char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  for (int i = 0; i < kSnesPadTokens; ++i)
    std::snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  // The line the game takes and the writer rewrites: the last live one.
  size_t size = 0;
  char* data = reinterpret_cast<char*>(ReadWholeFile(launcher_binds_config_path(), &size, kMaxSettingsFileBytes));
  if (!data) return;
  const SettingsText text = SettingsSplit(data, size);
  std::free(data);
  const long at = SettingsFindKey(text, "GamepadMap", key_for(player_index));
  if (at < 0) return;
  const std::string value(SettingsClassify(text.lines[size_t(at)]).value);
  int i = 0;
  size_t start = 0;
  // An empty piece is kept as an empty token, which is how an unbound button is stored: "A, , B"
  // gives "A", "" and "B", and positions 3 to 11 keep their defaults. Pieces after the twelfth are
  // ignored.
  while (i < kSnesPadTokens) {
    size_t comma = value.find(',', start);
    std::string piece = rstrip(lstrip(value.substr(start, comma == std::string::npos ? std::string::npos
                                                                                     : comma - start)),
                               " \t\r\n\v\f");
    std::snprintf(tokens[i++], kSnesPadTokenSize, "%s", piece.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void snes_gamepad_write_config_order(int player_index, const char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  std::string line;
  for (int i = 0; i < kSnesPadTokens; ++i) {
    if (i) line += ", ";
    line += tokens[i];
  }
  if (line.size() > 767) line.resize(767);
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", key_for(player_index).c_str(), line.c_str());
}

// Writes the defaults out as an explicit line. The pad's saved profile is not touched, so applying
// it later brings its own mapping back.
void snes_gamepad_reset_player(int player_index) {
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  for (int i = 0; i < kSnesPadTokens; ++i)
    std::snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player_index, tokens);
}

// Matches without regard to case: "Lb" becomes "L1" and "DPADUP" becomes "D-Pad Up". A token
// outside the table, such as "A", is shown as it stands.
void snes_gamepad_label(const char* token, char* out, size_t size) {
  std::string t = token ? token : "";
  const char* label = nullptr;
  static const struct { const char* token; const char* label; } kMap[] = {
      {"L1", "L1"},     {"Lb", "L1"},        {"R1", "R1"},          {"Rb", "R1"},
      {"L2", "L2"},     {"R2", "R2"},        {"L3", "L3"},          {"R3", "R3"},
      {"back", "Back"}, {"guide", "Guide"},  {"start", "Start"},    {"dpadup", "D-Pad Up"},
      {"dpaddown", "D-Pad Down"}, {"dpadleft", "D-Pad Left"}, {"dpadright", "D-Pad Right"}};
  for (const auto& e : kMap)
    if (iequals(t, e.token)) label = e.label;
  if (t.empty()) label = "(unbound)";
  // At most 31 characters and the NUL are written, even into a larger buffer.
  std::snprintf(out, size < 32 ? size : 32, "%s", label ? label : t.c_str());
}

// Returns 1 for a non-empty value. `out` is emptied first, so a failed lookup leaves "" in it and
// not old text.
int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity) {
  if (out && capacity) out[0] = '\0';
  if (!guid || !guid[0] || !key || !out || !capacity) return 0;
  std::vector<std::string> lines;
  if (!launcher_ini_read_lines(launcher_binds_config_path(), &lines)) return 0;
  const std::string wanted = profile_section(guid);
  bool in_section = false;
  for (const std::string& raw : lines) {
    const std::string line = rstrip(lstrip(raw), " \t\r");
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Set anew at each header, so a section that appears twice is searched in both places. Text
      // after the bracket is dropped: "[Controller.x] note" compares as "Controller.x".
      in_section = iequals(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), wanted.c_str());
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!iequals(rstrip(lstrip(line.substr(0, eq)), " \t\r"), key)) continue;
    // Profile values are read whole: a name may hold '#'.
    const std::string value = rstrip(lstrip(line.substr(eq + 1)), " \t\r");
    copy_text(out, capacity, value.c_str());
    // The first matching key ends the search, even with an empty value. An empty value counts as
    // absent, which deleting a profile relies on.
    return out[0] != '\0';
  }
  return 0;
}

// `player` counts from 1 here and in the functions below, while the model's arrays count from 0. A
// section holding just a dead zone does not count as a profile.
int launcher_binds_snes_profile_exists(LauncherModel* m, int player) {
  if (!snes(m) || player < 1 || player > 8) return 0;
  const char* guid = m->settings.Guid[player - 1];
  char value[64];
  return snes_profile_get(guid, "Controls", value, sizeof value) || snes_profile_get(guid, "Name", value, sizeof value);
}

// Copies the player's current mapping line and dead zone into the profile of the assigned pad.
// Without a GUID there is no section to write to.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes(m) || player < 1 || player > 8) return;
  const int p = player - 1;
  const char* guid = m->settings.Guid[p];
  if (!guid[0]) return;
  write_profile(guid, "Controls", joined_line(p).c_str());
  const int dz = m->settings.Deadzone[p] < 0 ? 0 : m->settings.Deadzone[p] > 100 ? 100 : m->settings.Deadzone[p];
  write_profile(guid, "Deadzone", std::to_string(dz).c_str());
  // An empty device name is skipped so that it does not wipe a name saved earlier.
  if (m->pad_device_name[p][0]) write_profile(guid, "Name", m->pad_device_name[p]);
}

// Works without a saved profile too; the name alone then makes the profile exist. The model's copy
// is updated as well, so the new name shows without another read.
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes(m) || player < 1 || player > 8 || !name || !name[0]) return;
  const int p = player - 1;
  const char* guid = m->settings.Guid[p];
  if (!guid[0]) return;
  write_profile(guid, "Name", name);
  write_profile(guid, "NameCustom", "1");
  copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
}

// Blanks the values, which snes_profile_get reports as absent: the profile no longer exists for
// the check above, and its dead zone reads as 10. The player's live mapping line stays as it is.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes(m) || player < 1 || player > 8) return;
  const char* guid = m->settings.Guid[player - 1];
  if (!guid[0]) return;
  write_profile(guid, "Controls", "");
  write_profile(guid, "Name", "");
  write_profile(guid, "NameCustom", "0");
  write_profile(guid, "Deadzone", "");
}

// Copies the profile into the player's live settings. The reload comes last, after the mapping
// line has been written. A profile without "Controls" leaves the current mapping in place, but the
// dead zone is set regardless, to 10 if none is stored.
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes(m) || player < 1 || player > 8) return;
  const int p = player - 1;
  // A copy: writing the line must not change the GUID under our feet.
  char guid[40];
  copy_text(guid, sizeof guid, m->settings.Guid[p]);
  if (!guid[0]) return;
  char controls[768];
  if (snes_profile_get(guid, "Controls", controls, sizeof controls))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", key_for(p).c_str(), controls);
  launcher_model_set_deadzone(m, p, profile_deadzone(guid));
  char name[64];
  if (snes_profile_get(guid, "Name", name, sizeof name)) copy_text(m->pad_device_name[p], sizeof m->pad_device_name[p], name);
  launcher_binds_reload_player(m, player);
}

// Null `pads` skips the first two steps and keeps the stored slots. A non-null list with count 0
// means no pad is connected, and clears the slots of gamepad players that have a GUID.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int count) {
  if (!snes(m)) return;
  const int n = m->player_count < 8 ? m->player_count : 8;
  if (n <= 0) return;
  if (count < 0 || !pads) count = 0;
  if (pads) {
    // 1. Gamepad players without a controller take the first free pad.
    for (int i = 0; i < n; ++i) {
      if (m->settings.Source[i] != 2 || m->settings.Guid[i][0]) continue;
      for (int k = 0; k < count; ++k) {
        // Later players are checked too, so a pad already held by player 3 is not handed to player
        // 1. Pads without a GUID are passed over, since profiles are keyed by it.
        if (!pads[k].guid[0] || taken_by_other(m, n, i, pads[k])) continue;
        launcher_model_set_source(m, i, 2, int(pads[k].id), pads[k].name, pads[k].guid);
        // Only a saved profile is applied on its own: a pad without one must
        // not reset the one dead zone every pad shares.
        if (launcher_binds_snes_profile_exists(m, i + 1)) launcher_binds_apply_snes_pad_profile(m, i + 1);
        else launcher_binds_reload_player(m, i + 1);
        break;
      }
    }
    // 2. Keep each assignment on a connected pad, or find the player's
    //    controller again by its GUID.
    for (int i = 0; i < n; ++i) {
      if (m->settings.Source[i] != 2 || !m->settings.Guid[i][0]) continue;
      bool listed = false;
      for (int k = 0; k < count && !listed; ++k)
        listed = m->settings.PadSlot[i] != 0 && int(pads[k].id) == m->settings.PadSlot[i];
      if (listed) continue;
      // Cleared before the search: if no pad matches, the player keeps the GUID without a slot,
      // and a later call can find the controller again.
      m->settings.PadSlot[i] = 0;
      for (int k = 0; k < count; ++k) {
        // With two identical pads, ids 3 and 5, and player 2 holding 5, a player 1 whose slot is
        // stale skips 5 as taken and gets 3.
        if (std::strcmp(pads[k].guid, m->settings.Guid[i]) != 0 || taken_by_other(m, n, i, pads[k])) continue;
        m->settings.PadSlot[i] = int(pads[k].id);
        m->pad_device_id[i] = int(pads[k].id);
        break;
      }
    }
  }
  // 3. Names: the profile's, else the connected pad's.
  for (int i = 0; i < n; ++i) {
    if (m->settings.Source[i] != 2 || !m->settings.Guid[i][0]) continue;
    char name[64];
    // The saved name wins even while the pad is disconnected.
    if (snes_profile_get(m->settings.Guid[i], "Name", name, sizeof name)) {
      copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], name);
      continue;
    }
    // The pad the player holds; of pads that share a GUID, not just the first.
    const LauncherPad* found = nullptr;
    for (int k = 0; pads && k < count; ++k) {
      if (std::strcmp(pads[k].guid, m->settings.Guid[i]) != 0) continue;
      // The first GUID match is a fallback that the held pad replaces: for ids 3 and 5 with slot
      // 5, `found` is first pad 3, then pad 5.
      if (!found || int(pads[k].id) == m->settings.PadSlot[i]) found = &pads[k];
      if (int(pads[k].id) == m->settings.PadSlot[i]) break;
    }
    // With no match the model keeps the name it had.
    if (found) {
      copy_text(m->pad_device_name[i], sizeof m->pad_device_name[i], found->name);
      m->pad_device_id[i] = int(found->id);
    }
  }
}
