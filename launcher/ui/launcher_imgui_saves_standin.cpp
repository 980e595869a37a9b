// Stand-in until the saves panel and the battery-save row land: each draws
// one line naming it.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void panel_save_draw(LauncherModel*, const LauncherTheme& th) {
  page_placeholder(th, "SAVES");
}

void draw_save_row(LauncherModel*, const LauncherTheme& th) {
  page_placeholder(th, "Save data");
}

}  // namespace vui
