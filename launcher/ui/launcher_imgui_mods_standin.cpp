// Stand-in until the mods pages land: each page draws one line naming it, an
// option row of a feature shows only its label and value; no preparation job
// exists, so PLAY commits the mods at once.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

int mod_commit_launch(LauncherModel* model);

namespace vui {

void draw_rom_patch(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "ROM patch"); }
void draw_mod_catalog_diagnostics(LauncherModel*, const LauncherTheme&) {}
void draw_mod_features(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Mod features"); }
void draw_mod_packages(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Installed packages"); }

void draw_mod_feature_option(LauncherModel*, const VantraLauncherCModFeature&, const VantraLauncherCModOption& option) {
  ImGui::TextDisabled("%s: %s", option.label[0] ? option.label : option.id, option.value);
}

bool mod_preparation_active() { return false; }

void launch_with_mods(LauncherModel* m) {
  if (mod_commit_launch(m)) m->exit_action = kLauncherExitPlay;
}

}  // namespace vui
