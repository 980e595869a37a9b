// Stand-in until the controller panel and the controller configuration page
// land: each draws one line naming the page.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void panel_controller_draw(LauncherModel*, const LauncherTheme& th) {
  begin_child_auto_height("controller", 0, true, ImGuiWindowFlags_NavFlattened);
  page_placeholder(th, "Controllers");
  end_child_auto_height();
}

void panel_controller_config_draw(LauncherModel*, const LauncherTheme& th) {
  page_placeholder(th, "Controller configuration");
}

}  // namespace vui
