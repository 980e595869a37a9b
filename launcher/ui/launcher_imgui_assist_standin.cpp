// Stand-in until the assist tools view lands: one line naming the page.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void draw_assist_tools(LauncherModel*, const LauncherTheme& th) {
  page_placeholder(th, "Assist Tools");
}

}  // namespace vui
