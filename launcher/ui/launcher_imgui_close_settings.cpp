// The window's close while changed settings are not saved yet: it stays
// open, says so, and closes once they are saved or the player leaves them.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/util.h"
#include "host/host_folders.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

struct Hold {
  bool active = false;
  int error = 0;
  std::string file;
  std::string said;  // the sentence last said on standard error
};
Hold s_hold;

const char* base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::string sentence() {
  if (s_hold.error == kFileBusyErrno)
    return std::string("Your changed settings are not saved yet: another program kept ") + base_name(s_hold.file) +
           " busy. The launcher closes as soon as they are saved.";
  // Where they cannot be written at all, the whole path: which folder to fix.
  char whole[kHostWholePathBytes];
  return std::string("Your changed settings could not be saved in ") + HostWholePath(s_hold.file.c_str(), whole) +
         ": " + FileErrorText(s_hold.error) + ".";
}

const char* const kDialog = "Settings not saved##close_settings";

// The level of the open popup whose window has this name, or -1.
int popup_level(const char* name) {
  const ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    const ImGuiWindow* w = g.OpenPopupStack[i].Window;
    if (w && std::strcmp(w->Name, name) == 0) return i;
  }
  return -1;
}

// Enters again, in order, the popups the pages drew this frame below
// `stop` (every one when it is -1), so that a popup opened now is a child of
// the topmost; how many were entered (each is left with End).
int enter_open_popups(int stop) {
  const ImGuiContext& g = *GImGui;
  int entered = 0;
  while (entered < g.OpenPopupStack.Size && entered != stop) {
    ImGuiWindow* w = g.OpenPopupStack[entered].Window;
    if (!w || w->LastFrameActive != g.FrameCount) break;
    // A window begun again in its frame takes the flags it had.
    ImGui::Begin(w->Name, nullptr, w->Flags);
    ++entered;
  }
  return entered;
}

void draw_dialog(LauncherModel* m, LauncherPlatform* p);

}  // namespace

void close_settings_reset() { s_hold = Hold{}; }

bool close_settings_hold(LauncherModel* m) {
  // The game's own launcher hands its settings to the game, which saves
  // them; a stop is never a question.
  if (m->in_game || m->setup_stop_requested) return false;
  if (!s_hold.active) {
    launcher_entry_save_settings(m);
    s_hold.active = true;
  }
  s_hold.error = launcher_entry_unsaved_settings(m, &s_hold.file);
  if (!s_hold.error) {
    s_hold = Hold{};
    return false;
  }
  const std::string text = sentence();
  if (text != s_hold.said) std::fprintf(stderr, "[launcher] %s\n", text.c_str());
  s_hold.said = text;
  return true;
}

void close_settings_draw(LauncherModel* m, LauncherPlatform* p) {
  const int open_at = popup_level(kDialog);
  if (!s_hold.active || !s_hold.error) {
    if (open_at >= 0) ImGui::ClosePopupToLevel(open_at, true);
    return;
  }
  // Over whatever a page keeps open (a question it asks until answered):
  // opened beside it, each would close the other on every frame.
  const int entered = enter_open_popups(open_at);
  if (!ImGui::IsPopupOpen(kDialog)) ImGui::OpenPopup(kDialog);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal(kDialog, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    draw_dialog(m, p);
    ImGui::EndPopup();
  }
  for (int i = 0; i < entered; ++i) ImGui::End();
}

namespace {

void draw_dialog(LauncherModel* m, LauncherPlatform* p) {
  const std::string text = sentence();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopTextWrapPos();
  script_text(text.c_str());
  const bool play = m->exit_action == kLauncherExitPlay;
  bool leave = false, back = false;
  if (ImGui::Button(tr(play ? "Play with the saved settings" : "Quit without saving"))) leave = true;
  script_mark("settings-leave");
  if (s_hold.error != kFileBusyErrno) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Try again"))) launcher_ini_kv_retry();
    script_mark("settings-retry");
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Back"))) back = true;
  script_mark("settings-back");
  if (leave) {
    launcher_entry_drop_settings(m);
    s_hold = Hold{};
  } else if (back) {
    // The close is called off: the keys still wait, and are saved when the
    // lock comes free or at the next close.
    m->exit_action = kLauncherExitStay;
    p->quit_requested = false;
    s_hold = Hold{};
  }
  if (leave || back) ImGui::CloseCurrentPopup();
}

}  // namespace

}  // namespace vui
