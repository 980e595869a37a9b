// The SPC jukebox: the track list under Extract/SPC, playing through the
// SPC player the game registers, and the popup with its controls.
#pragma once

#include <string>

struct LauncherTheme;

namespace vui {

struct SpcTrack {
  std::string path;     // folder + "/" + file name
  std::string display;  // the file name without its ".spc"
};

// Rebuilds the list from "Extract/SPC", else "extract/SPC".
void refresh_spc_tracks();
int spc_track_count();
const SpcTrack* spc_track(int index);
int jukebox_selected();
int jukebox_playing();
float jukebox_volume();
// Plays a track through the registered player (ignored out of range or
// without a player); a started track moves the footer dancer on.
void jukebox_play_index(int index);
void jukebox_prev();
void jukebox_next();
// The middle button: "Pause" in state 1, "Resume" in state 2, else "Play".
const char* jukebox_middle_label(int state);
void jukebox_middle();
void jukebox_stop();
void jukebox_set_volume(float volume);
// The player's state, 0 without a player.
int jukebox_state();
// The popup's status line ("Stopped", "Playing: <name>", "Paused: <name>"),
// or "Cannot play <name>: <why>" after a track that did not start, until the
// next track starts or Stop.
std::string jukebox_status();
void jukebox_reset_for_test();

}  // namespace vui
