// SNES gamepad lines of config.ini's [GamepadMap]: "Controls" (player 1) and
// "ControlsP2".."ControlsP8", 12 button names in config order.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"

const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

const char* const kSnesGamepadDefaultControls[kSnesPadTokens] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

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

std::string rstrip(std::string s, const char* chars) {
  while (!s.empty() && std::strchr(chars, s.back())) s.pop_back();
  return s;
}

std::string lstrip(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

void snes_gamepad_read_config_order(int player_index, char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  for (int i = 0; i < kSnesPadTokens; ++i)
    std::snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  size_t size = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(launcher_binds_config_path(), &size, kMaxSettingsFileBytes));
  if (!text) return;
  const std::string key = key_for(player_index);
  bool in_section = false;
  std::string all(text, size);
  std::free(text);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? all.size() : nl + 1;
    line = rstrip(lstrip(line), " \t\r\n");
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_section = iequals(name, "GamepadMap");
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!iequals(rstrip(line.substr(0, eq), " \t"), key.c_str())) continue;
    std::string value = line.substr(eq + 1);
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    int i = 0;
    size_t start = 0;
    while (i < kSnesPadTokens) {
      size_t comma = value.find(',', start);
      std::string piece = rstrip(lstrip(value.substr(start, comma == std::string::npos ? std::string::npos
                                                                                       : comma - start)),
                                 " \t\r\n\v\f");
      std::snprintf(tokens[i++], kSnesPadTokenSize, "%s", piece.c_str());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return;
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

void snes_gamepad_reset_player(int player_index) {
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  for (int i = 0; i < kSnesPadTokens; ++i)
    std::snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player_index, tokens);
}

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
  std::snprintf(out, size < 32 ? size : 32, "%s", label ? label : t.c_str());
}
