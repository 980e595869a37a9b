// The window's close while changed settings are not saved yet: it stays
// open, says so, and closes once they are saved or the player leaves them.
#include <imgui.h>

#include <cstdio>
#include <string>

#include "common/util.h"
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
  char text[600];
  if (s_hold.error == kFileBusyErrno)
    std::snprintf(text, sizeof text,
                  "Your changed settings are not saved yet: another program kept %s busy. The launcher closes as "
                  "soon as they are saved.",
                  base_name(s_hold.file));
  else
    std::snprintf(text, sizeof text, "Your changed settings could not be saved in %s: %s.", base_name(s_hold.file),
                  FileErrorText(s_hold.error));
  return text;
}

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
  const char* id = "Settings not saved##close_settings";
  if (!s_hold.active || !s_hold.error) {
    if (ImGui::IsPopupOpen(id)) {
      if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    }
    return;
  }
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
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
  ImGui::EndPopup();
}

}  // namespace vui
