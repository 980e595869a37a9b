// Stand-in until the settings view and its panels land: each draws one line
// naming the page; no setting can be changed here yet.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void draw_settings(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Settings"); }
void panel_video_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Video settings"); }
void panel_audio_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Audio settings"); }
void panel_input_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Input settings"); }
void panel_system_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "System settings"); }
void panel_solar_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Solar sensor"); }
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Hotkeys"); }
void panel_tpak_draw(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Transfer Pak"); }

}  // namespace vui
