// Stand-ins until the setup wizard and the mods pages land: the wizard shows
// only the running job's status while a job runs (the setup flow is not
// offered yet, so it never opens otherwise), the disc verdict block one line,
// and there are no mods to commit before playing or resuming.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m->prep_busy && !m->setup_open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##setup_job", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextColored(col(th.text), "%s", m->prep_title);
  ImGui::TextColored(col(th.text_dim), "%s", m->prep_status);
  ImGui::End();
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float) {
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  ImGui::TextColored(col(th.text_dim), "%s", headline);
}

}  // namespace vui

int mod_commit_launch(LauncherModel*) { return 1; }
