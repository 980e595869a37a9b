// Stand-in until the export jobs, their progress dialogs and the SPC jukebox
// land: no export runs and no soundtrack track is found, so the dialogs stay
// closed and the jukebox button offers the extraction, which does nothing yet.
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"

namespace vui {

// Keeps the export flags and the jukebox's state at namespace scope, and gives the export entry
// points bodies that do no work. No function here sets a running or finished flag, so the busy
// test is true only after other code stores into one. The jukebox opens by request: a caller sets
// the flag and the anchor, and the next draw opens the popup there.
std::atomic<uint8_t> s_map_export_running{0}, s_map_export_finished{0};
std::atomic<uint8_t> s_music_export_running{0}, s_music_export_finished{0};
std::atomic<uint8_t> s_sfx_export_running{0}, s_sfx_export_finished{0};
std::atomic<uint8_t> s_spc_export_running{0}, s_spc_export_finished{0};
bool s_music_export_confirm_open = false, s_sfx_export_confirm_open = false;
bool s_spc_tracks_scanned = false, s_spc_tracks_dirty = false;
ImVec2 s_jukebox_anchor;
bool s_jukebox_open_req = false, s_spc_prompt_open_req = false, s_open_jukebox_after_spc_export = false;

// A finished flag counts as busy too, so a kind stays busy after its job ends until that flag is
// cleared.
bool export_flags_busy() {
  for (const std::atomic<uint8_t>* f :
       {&s_map_export_running, &s_map_export_finished, &s_music_export_running, &s_music_export_finished,
        &s_sfx_export_running, &s_sfx_export_finished, &s_spc_export_running, &s_spc_export_finished})
    if (f->load()) return true;
  return false;
}

void refresh_spc_tracks() {
  s_spc_tracks_scanned = true;
  s_spc_tracks_dirty = false;
}

int spc_track_count() { return 0; }
void start_map_export(LauncherModel*) {}
void start_music_export(LauncherModel*) {}
void start_sfx_export(LauncherModel*) {}
void start_spc_export(LauncherModel*) {}
void open_extract_folder(const char* folder) {
  // Passing an error code keeps create_directories from throwing on a filesystem error; the folder
  // is handed to the shell whatever the outcome.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  open_folder_in_shell(folder);
}

void draw_map_export_modal(LauncherModel*, const LauncherTheme&) {}
void draw_music_export_modal(LauncherModel*, const LauncherTheme&) {}
void draw_sfx_export_modal(LauncherModel*, const LauncherTheme&) {}
void draw_spc_export_modal(LauncherModel*, const LauncherTheme&) {}

void draw_jukebox_popup(const LauncherTheme& th) {
  if (s_jukebox_open_req) {
    // Cleared as it is taken, so one request opens the popup once and not on each frame.
    s_jukebox_open_req = false;
    ImGui::OpenPopup("JukeboxPopup");
  }
  ImGui::SetNextWindowPos(s_jukebox_anchor, ImGuiCond_Appearing);
  if (ImGui::BeginPopup("JukeboxPopup")) {
    page_placeholder(th, "Soundtrack Jukebox");
    ImGui::EndPopup();
  }
}

}  // namespace vui
