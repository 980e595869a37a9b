// The Help tab's entries: the menu's own keys, and the host's hotkeys and
// the keyboard's tab keys named from the key maps in force; and the Input
// tab's lines of the keys and pad buttons that play the game's actions, from
// keybinds.ini and config.ini's pad map. A rebound or unbound key is shown
// as it is.
#include <cstdio>

#include "game/slide_menu_ui.h"
#include "host/halvard_config.h"
#include "runtime/keybinds.h"

namespace {

// The first key bound to a host command, or "" when none is.
std::string host_key(int command) {
  uint16_t code = 0;
  return ConfigKeysForCommand(command, &code, 1) ? ConfigKeyName(code) : std::string();
}

// The number of an F key's name ("F5" gives 5), else 0.
int f_key_number(const std::string& name) {
  int n = 0;
  char rest = 0;
  return std::sscanf(name.c_str(), "F%d%c", &n, &rest) == 1 && n > 0 ? n : 0;
}

// Three commands' keys: "F5-F7" for three F keys in a row, else the bound
// ones joined by "/", or "" when none is bound.
std::string key_run(int first_command) {
  std::string keys[3], joined;
  for (int i = 0; i < 3; ++i) {
    keys[i] = host_key(first_command + i);
    if (keys[i].empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += keys[i];
  }
  const int a = f_key_number(keys[0]);
  if (a && f_key_number(keys[1]) == a + 1 && f_key_number(keys[2]) == a + 2) return keys[0] + "-" + keys[2];
  return joined;
}

void add(std::vector<std::string>* items, const std::string& key, const char* what) {
  if (!key.empty()) items->push_back(key + " " + what);
}

// The game's actions by SNES button: its index in keybinds.ini's order
// (a b x y ...) and in a player's Controls (Up Down Left Right Select Start
// A B X Y L R).
struct Action {
  int keybind, control;
  const char* what;
};
constexpr Action kActions[4] = {
    {1, 7, "Run/Attack"}, {0, 6, "Talk/Action"}, {3, 9, "Ring"}, {2, 8, "Wind"}};

// The first pad button of seat 1 that plays Controls entry `control` alone,
// by the name config.ini's pad map gives it, or "".
std::string pad_button(int control) {
  for (int button = 0; button < kGamepadButtons; ++button) {
    if (FindCmdForGamepadButton(button, 1u << button) != kCmdControls + control) continue;
    const char* name = "";
    for (int i = 0; i < kGamepadKeyNameCount; ++i)
      if (kGamepadKeyIds[i] == button) name = kGamepadKeyNames[i];  // the last: "Lb" rather than "L1"
    return name;
  }
  return "";
}

}  // namespace

std::vector<ZephHelpEntry> ZephInputKeyEntries() {
  std::vector<ZephHelpEntry> out;
  ZephHelpEntry keys{"Keys", {}}, pad{"Pad", {}};
  const bool keyboard = g_config.input_source[0] != kInputSourceNone;
  for (const Action& a : kActions) {
    const std::string key = keybinds_key_name(keybinds_get_button(1, a.keybind));
    if (keyboard && key != "None") add(&keys.items, key, a.what);
    add(&pad.items, pad_button(a.control), a.what);
  }
  for (const ZephHelpEntry& e : {keys, pad})
    if (!e.items.empty()) out.push_back(e);
  out.push_back({"Trigs", {"LT Settings Menu", "RT Debug Tools Overlay"}});
  return out;
}

std::vector<ZephHelpEntry> ZephHelpEntries() {
  std::vector<ZephHelpEntry> out;
  out.push_back({"Move", {"D-Pad/Arrows", "A: Toggle", "B/Esc: Close"}});
  ZephHelpEntry tabs{"Tabs", {"LB/RB"}};
  const int l = ZephMenuTabScancode(-1), r = ZephMenuTabScancode(1);
  if (l || r) {
    std::string keys = l ? keybinds_key_name(l) : "";
    if (l && r) keys += "/";
    if (r) keys += keybinds_key_name(r);
    tabs.items.push_back(keys);
  }
  tabs.items.insert(tabs.items.end(), {"[ ]", "PgUp/PgDn", "click a tab"});
  out.push_back(tabs);
  out.push_back({"Debug", {"RT / F2 / ` for Warps & Stats"}});
  ZephHelpEntry keys{"Keys", {}};
  add(&keys.items, host_key(kCmdFullscreen), "Fullscreen");
  add(&keys.items, host_key(kCmdTurbo), "Turbo");
  if (!keys.items.empty()) out.push_back(keys);
  ZephHelpEntry states{"States", {}};
  add(&states.items, key_run(kCmdSaveState1), "Save");
  add(&states.items, key_run(kCmdLoadState1), "Load");
  add(&states.items, host_key(kCmdSaveStateMenu), "Browser");
  add(&states.items, host_key(kCmdRewind), "Rewind");
  if (!states.items.empty()) out.push_back(states);
  out.push_back({"Visuals", {"CRT, Bloom & Glass UI themes"}});
  out.push_back({"Launcher", {"--launcher or SkipLauncher=0"}});
  out.push_back({"Configs", {"config.ini", "keybinds.ini", "*_config.json"}});
  return out;
}
