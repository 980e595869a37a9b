// Stand-in until the netplay pages land: each page draws one line naming it,
// its dialogs never open. The lobby browser's stand-in still reads the
// network settings file, as the page does.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
  np_read_network_settings(m);
  page_placeholder(th, "Netplay lobbies");
}
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Netplay"); }
void draw_netplay_signin_page(LauncherModel*, const LauncherTheme& th) { page_placeholder(th, "Netplay sign-in"); }
void draw_netplay_player_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_host_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_password_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_direct_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_automatch_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_report_modal(LauncherModel*, const LauncherTheme&) {}
void draw_footer_lobby(LauncherModel*, const LauncherTheme&, ImVec2, float, float) {}
void draw_footer_lobby_browser(LauncherModel*, const LauncherTheme&, ImVec2, float, float) {}

}  // namespace vui
