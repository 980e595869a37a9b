// Stand-ins until the page router, the setup wizard and the mods pages land:
// draw_ui shows one empty page in the launcher's look (title, system, the
// selected ROM and a disabled PLAY), the wizard only its job status.
#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"

namespace vui {

void draw_ui(LauncherModel* m, const LauncherTheme& th, float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::Begin("##launcher_page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  draw_crt_background(ImVec2(0, 0), ImVec2(width, height));
  eyebrow_tracked(m->profile && m->profile->system_name ? m->profile->system_name : "LAUNCHER");
  ImVec2 at = ImGui::GetCursorScreenPos();
  const char* title = launcher_i18n_text(m->title);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize() * th.title_size / th.font_size, at,
                                      col32(th.text), title);
  ImGui::Dummy(ImVec2(0, ImGui::GetFontSize() * th.title_size / th.font_size));
  if (m->subtitle[0]) ImGui::TextColored(col(th.text_dim), "%s", m->subtitle);
  ImGui::Spacing();
  float footer = 74.0f + th.space_lg;
  float body_h = ImGui::GetContentRegionAvail().y - footer;
  ImGui::BeginChild("##game", ImVec2(0, body_h > 120 ? body_h : 120), true);
  eyebrow_tracked("GAME");
  if (ImGui::BeginTable("##kv", 3)) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, 160.0f);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, ImGui::GetTextLineHeight());
    kv_row(launcher_i18n_text(m->media_noun[0] ? m->media_noun : "ROM"),
           m->rom_selected ? m->rom_file_name : "(none)", th, true, m->rom_selected);
    char players[16];
    std::snprintf(players, sizeof players, "%d", int(m->player_count));
    kv_row("Players", players, th, false, false);
    ImGui::EndTable();
  }
  ImGui::EndChild();
  float w = 260.0f;
  ImGui::SetCursorPosX(ImGui::GetWindowWidth() - w - th.space_lg);
  neon_cta("##play", "PLAY", ImVec2(w, 74.0f), false, true);
  ImGui::End();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##setup_job", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextColored(col(th.text), "%s", m->prep_title);
  ImGui::TextColored(col(th.text_dim), "%s", m->prep_status);
  ImGui::End();
}

}  // namespace vui

// Stand-in until the mods pages land: nothing to commit before resuming.
int mod_commit_launch(LauncherModel*) { return 1; }
