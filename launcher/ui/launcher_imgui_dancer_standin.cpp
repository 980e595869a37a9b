// Stand-in until the jukebox's footer dancer lands: no dancer frames exist,
// so nothing is drawn while the jukebox plays.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void draw_footer_dancer(LauncherModel*, ImVec2, float) {}

}  // namespace vui
