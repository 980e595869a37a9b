// The SPC jukebox's track list, its controls over the registered SPC player,
// and its popup. UI thread only; the player's slots take its own lock.
#include "launcher/ui/launcher_imgui_jukebox.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_dancer.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui {

// Finds .spc files in a folder, keeps them as a sorted list and plays them through a table of
// function pointers that may be absent or partly filled. Previous, next, the middle button and a
// click on a row all end in jukebox_play_index, the one place where s_playing takes a track. The
// player itself is asked whether it runs or is paused, so s_playing means little without
// jukebox_state. The popup redraws from this shared state each frame and calls the same functions
// as its buttons.
bool s_spc_tracks_scanned = false, s_spc_tracks_dirty = false;
ImVec2 s_jukebox_anchor;
bool s_jukebox_open_req = false, s_spc_prompt_open_req = false, s_open_jukebox_after_spc_export = false;

namespace {

std::vector<SpcTrack> s_tracks;
int s_selected = 0;
// Index into s_tracks, or -1 for none; it can outlast the sound, so readers also check that the
// state is not 0.
int s_playing = -1;
float s_volume = 0.85f;
std::string s_refused;  // why the last track asked for did not play

// Appends to out and leaves it as it was if the folder cannot be opened. The length check keeps n
// - 4 inside the name, and setting bit 0x20 folds letter case: "Song.SPC" has n = 8, its dot at
// index 4, and is shown as "Song".
void scan_spc_dir_into(const char* folder, std::vector<SpcTrack>* out) {
  DIR* d = opendir(folder);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (n < 4 || e->d_name[n - 4] != '.') continue;
    const char* ext = e->d_name + n - 3;
    if ((ext[0] | 0x20) != 's' || (ext[1] | 0x20) != 'p' || (ext[2] | 0x20) != 'c') continue;
    out->push_back({std::string(folder) + "/" + e->d_name, std::string(e->d_name, n - 4)});
  }
  closedir(d);
}

const VantraLauncherCSpcPlayer* player() { return vantra_launcher_get_spc_player(); }

bool in_list(int i) { return i >= 0 && i < int(s_tracks.size()); }

const char* file_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

void refresh_spc_tracks() {
  s_tracks.clear();
  scan_spc_dir_into("Extract/SPC", &s_tracks);
  // The second spelling is tried only when the first gave nothing, so the list never mixes both
  // folders or holds a file twice.
  if (s_tracks.empty()) scan_spc_dir_into("extract/SPC", &s_tracks);
  if (s_tracks.empty()) {
    if (s_selected >= 0) s_selected = 0;
  } else {
    // Readdir promises no order. The strcmp sort is by byte, so "B.spc" comes before "a.spc".
    std::sort(s_tracks.begin(), s_tracks.end(), [](const SpcTrack& a, const SpcTrack& b) {
      return std::strcmp(file_name(a.path), file_name(b.path)) < 0;
    });
    // Keeps the selection on a row when the list shrinks: 9 with 4 tracks left becomes 3.
    if (s_selected >= int(s_tracks.size())) s_selected = int(s_tracks.size()) - 1;
  }
  if (s_playing >= int(s_tracks.size())) s_playing = -1;
  std::string names;
  for (const SpcTrack& t : s_tracks) names += (names.empty() ? "" : "|") + t.display;
  script_state_set("jukebox-tracks", names.c_str());
  s_spc_tracks_scanned = true;
  s_spc_tracks_dirty = false;
}

int spc_track_count() { return int(s_tracks.size()); }
// The pointer is good only until the next refresh or reset, which clears the vector.
const SpcTrack* spc_track(int i) { return in_list(i) ? &s_tracks[size_t(i)] : nullptr; }
int jukebox_selected() { return s_selected; }
int jukebox_playing() { return s_playing; }
float jukebox_volume() { return s_volume; }

int jukebox_state() {
  const VantraLauncherCSpcPlayer* p = player();
  return p && p->get_state ? p->get_state() : 0;
}

void jukebox_play_index(int i) {
  const VantraLauncherCSpcPlayer* p = player();
  if (!in_list(i) || !p || !p->play) return;
  // The player gets the stored volume before each start, since the slider may have moved while no
  // player was registered.
  if (p->set_volume) p->set_volume(s_volume);
  if (!p->play(s_tracks[size_t(i)].path.c_str())) {
    const char* why = vantra_launcher_spc_play_error();
    s_refused = "Cannot play " + s_tracks[size_t(i)].display + ": " +
                (why && *why ? why : "the player refused the file");
    // A refused track becomes the selection, but s_playing stays as it was; the message stays
    // until a track starts or jukebox_stop runs.
    s_selected = i;
    return;
  }
  s_refused.clear();
  s_selected = s_playing = i;
  jukebox_pick_next_dancer();
}

void jukebox_prev() {
  const int n = spc_track_count();
  if (n == 0) return;
  const int from = in_list(s_playing) ? s_playing : s_selected;
  // Wraps at the start: with 5 tracks, 0 leads to 4. If nothing in the list is playing, the step
  // counts from the selection.
  jukebox_play_index(from <= 0 ? n - 1 : from - 1);
}

void jukebox_next() {
  const int n = spc_track_count();
  if (n == 0) return;
  const int from = in_list(s_playing) ? s_playing : s_selected;
  jukebox_play_index(from < 0 || from >= n - 1 ? 0 : from + 1);
}

const char* jukebox_middle_label(int state) { return state == 1 ? "Pause" : state == 2 ? "Resume" : "Play"; }

void jukebox_middle() {
  const VantraLauncherCSpcPlayer* p = player();
  const int state = jukebox_state();
  // State 1 is running and 2 is paused, matching jukebox_middle_label; any other value starts the
  // selected track afresh.
  if (state == 1) {
    if (p && p->set_paused) p->set_paused(1);
  } else if (state == 2) {
    if (p && p->set_paused) p->set_paused(0);
  } else {
    jukebox_play_index(s_selected);
  }
}

void jukebox_stop() {
  const VantraLauncherCSpcPlayer* p = player();
  if (p && p->stop) p->stop();
  s_playing = -1;
  s_refused.clear();
}

void jukebox_set_volume(float v) {
  s_volume = v < 0 ? 0 : v > 1 ? 1 : v;
  const VantraLauncherCSpcPlayer* p = player();
  if (p && p->set_volume) p->set_volume(s_volume);
}

std::string jukebox_status() {
  // A refusal hides the name of a track that may still be playing.
  if (!s_refused.empty()) return s_refused;
  const int state = jukebox_state();
  if (!in_list(s_playing) || state == 0) return "Stopped";
  return std::string(state == 2 ? "Paused: " : "Playing: ") + s_tracks[size_t(s_playing)].display;
}

void jukebox_reset_for_test() {
  s_tracks.clear();
  s_selected = 0;
  s_playing = -1;
  s_volume = 0.85f;
  s_refused.clear();
  s_spc_tracks_scanned = s_spc_tracks_dirty = false;
}

void draw_jukebox_popup(const LauncherTheme& th) {
  if (s_jukebox_open_req) {
    s_jukebox_open_req = false;
    ImGui::OpenPopup("JukeboxPopup");
  }
  ImGui::SetNextWindowPos(s_jukebox_anchor, ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(410, 0), ImGuiCond_Always);
  // EndPopup may be called only when BeginPopup returned true, hence the early return.
  if (!ImGui::BeginPopup("JukeboxPopup")) {
    script_state_set("jukebox", "closed");
    return;
  }
  const int state = jukebox_state();
  ImGui::TextColored(col(th.accent), "%s", "Soundtrack Jukebox");
  const std::string status = jukebox_status();
  if (status == "Stopped")
    ImGui::TextColored(col(th.text_dim), "%s", "Stopped");
  else if (!s_refused.empty())
    ImGui::TextColored(col(th.warn), "%s", status.c_str());
  else
    ImGui::TextColored(col(state == 2 ? th.text_dim : th.eyebrow), "%s", status.c_str());
  script_state_set("jukebox", status.c_str());
  script_text(status.c_str());
  const VantraLauncherCSpcPlayer* p = player();
  ImGui::BeginDisabled(s_tracks.empty() || !p);
  const bool prev = ImGui::Button("|<", ImVec2(62, 30));
  script_item("jb-prev");
  if (prev) jukebox_prev();
  ImGui::SameLine(0, 8);
  const bool middle = ImGui::Button(jukebox_middle_label(state), ImVec2(118, 30));
  script_item("jb-middle");
  if (middle) jukebox_middle();
  ImGui::SameLine(0, 8);
  // Stop takes what is left after the next button (62), the gap before it (8) and 8 spare: 200
  // free gives 122, while 150 would give 72 and is raised to 76.
  float stop_w = ImGui::GetContentRegionAvail().x - 62 - 8 - 8;
  if (stop_w < 76) stop_w = 76;
  const bool stop = ImGui::Button("Stop", ImVec2(stop_w, 30));
  script_item("jb-stop");
  if (stop) jukebox_stop();
  ImGui::SameLine(0, 8);
  const bool next = ImGui::Button(">|", ImVec2(62, 30));
  script_item("jb-next");
  if (next) jukebox_next();
  // Adding 0.5 rounds to the nearest percent, so a float just below a whole percent does not show
  // one too low.
  int vol = int(100 * s_volume + 0.5f);
  ImGui::SetNextItemWidth(280);
  if (ImGui::SliderInt("Volume", &vol, 0, 100, "%d%%")) jukebox_set_volume(float(vol) / 100.0f);
  ImGui::EndDisabled();
  ImGui::Separator();
  ImGui::BeginChild("jb_track_list", ImVec2(0, 220), true);
  for (int i = 0; i < int(s_tracks.size()); ++i) {
    // The row number keeps ImGui IDs apart when two files share a shown name, such as "a.spc" and
    // "a.SPC".
    ImGui::PushID(i);
    // Held in a constant because a click below can change s_playing before the pop, which must
    // match the push.
    const bool current = i == s_playing && state != 0;
    if (current) ImGui::PushStyleColor(ImGuiCol_Text, col(th.eyebrow));
    if (ImGui::Selectable(s_tracks[size_t(i)].display.c_str(), i == s_selected)) jukebox_play_index(i);
    if (current) ImGui::PopStyleColor();
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::EndPopup();
}

}  // namespace vui
