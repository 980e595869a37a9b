// The Help tab's entries: the menu's own keys, and the host's hotkeys and
// the keyboard's tab keys named from the key maps in force, so that a
// rebound or unbound key is shown as it is.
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

}  // namespace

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
