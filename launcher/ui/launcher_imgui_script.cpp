/*
 * Keeps named strings in one process-wide map for the UI script to read through the probe
 * installed by script_state_register; item centres share that map under the "item:" prefix, and
 * nothing is recorded unless launcher debugging is active.
 */
#include "launcher/ui/launcher_imgui_script.h"

#include <imgui.h>

#include <cstdio>
#include <map>
#include <string>

#include "launcher/launcher_debug.h"

namespace vui {

namespace {

std::map<std::string, std::string>& states() {
  static std::map<std::string, std::string> s;
  return s;
}

}  // namespace

void script_state_set(const char* name, const char* value) {
  if (!launcher_debug_active() || !name) return;
  states()[name] = value ? value : "";
}

void script_item(const char* name) {
  if (!launcher_debug_active() || !name) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  char at[48];
  std::snprintf(at, sizeof at, "%d,%d", int((a.x + b.x) * 0.5f), int((a.y + b.y) * 0.5f));
  states()[std::string("item:") + name] = at;
}

void script_items_forget() {
  auto& all = states();
  // The map is sorted, so the prefixed names form one run that starts at lower_bound; erase hands
  // back the next entry, which keeps the loop valid.
  for (auto it = all.lower_bound("item:"); it != all.end() && it->first.compare(0, 5, "item:") == 0;)
    it = all.erase(it);
}

const char* script_state_get(const char* name) {
  if (!name) return "";
  auto it = states().find(name);
  return it == states().end() ? "" : it->second.c_str();
}

// A window starts without the states another window of this process left.
void script_state_register() {
  states().clear();
  launcher_debug_set_state_probe(script_state_get);
}

}  // namespace vui
