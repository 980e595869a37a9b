// Small drawing helpers the netplay pages and their dialogs share. Text from
// other players is drawn as plain text, never as a format; what is drawn is
// also told to the UI script. UI thread only.
#pragma once

#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui::np_widgets {

inline const char* tr(const char* text) { return launcher_i18n_text(text); }

inline VantraLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
  return m && m->netplay_available && m->netplay ? m->netplay : nullptr;
}

inline void notice(LauncherModel* m, const char* text) {
  std::snprintf(m->np_notice, sizeof m->np_notice, "%s", text);
}

// A text in one colour; the UI script sees it.
inline void text_in(const LauncherColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  script_text(text);
}

// The same, wrapped wrap pixels on from the cursor (at the window's edge
// when wrap is not positive).
inline void wrapped_in(const LauncherColor& c, const char* text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  script_text(text);
}

// A control the UI script can press (press:) or click (click-item:).
inline void mark(const char* name) {
  script_item(name);
  script_mark(name);
}

// A region's flag (its letters as "[XY]" when no sprite renders); the UI
// script sees "flag:XY". The next item follows on the same line.
inline void draw_flag(const LauncherTheme& th, const char* code) {
  np_draw_country_flag(th, code);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!code || !letter(code[0]) || !letter(code[1])) return;
  char seen[16];
  std::snprintf(seen, sizeof seen, "flag:%c%c", char(code[0] & ~0x20), char(code[1] & ~0x20));
  script_text(seen);
}

}  // namespace vui::np_widgets
