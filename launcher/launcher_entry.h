// Pieces of the launcher entry that tests and the host reach directly; the
// entry itself (vantra_launcher_run_window) is declared with the C interface.
#pragma once

#include <string>

#include "launcher/launcher_ng_capi_exports.h"

struct LauncherModel;
struct LauncherPlatform;
struct LauncherTheme;

// The window's loop. The user interface (launcher/ui/) builds on the model
// and the entry, so it is not called by name: the program installs it at
// start-up (launcher_ui_install), and until then no window opens (the run
// answers 2, as without a display).
using LauncherUiRunFn = int (*)(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
void launcher_set_ui_run(LauncherUiRunFn run);

// While a launcher window (not the game's own) is open, it holds a lock on
// the player's folder it was opened on: true while another window held it
// when this one opened and holds it still (this one takes it over once that
// one has closed).
bool launcher_entry_other_window_open();

// One size value of launcher-window.ini: 200..16384 with nothing after the
// number but white space, else 0.
int launcher_window_dimension(const char* text);
// The window size to open with (launcher-window.ini beside config.ini, or the
// 1080 x 850 default) and its write-back.
void launcher_window_size_from_ini(const VantraLauncherCGameInfo* gi, int* width, int* height);
void launcher_window_size_save(const VantraLauncherCGameInfo* gi, int width, int height);

// The settings block as the host lent it and the working settings as the
// launcher started, kept from opening the model to committing it.
struct LauncherEntrySettings {
  VantraLauncherCSettings lent;
  VantraLauncherCSettings baseline;
  // The working settings as config.ini holds them: the baseline, then what
  // the window saved itself while it closed.
  VantraLauncherCSettings saved;
};
// What the window run does before its first frame: config.ini's settings
// into the block (not in game), the model, the bindings.
void launcher_entry_open_model(LauncherModel* model, VantraLauncherCSettings* settings,
                               const VantraLauncherCGameInfo* gi, const char* current_rom,
                               LauncherEntrySettings* kept);
// And after its last: the block back to the host (the lent value of every
// field the player left alone) and the changed keys into config.ini, with
// those the window could not save yet: one save, which may wait for the
// settings lock (the window is closed). False when a key was not saved
// (each said on standard error).
bool launcher_entry_commit_model(LauncherModel* model, VantraLauncherCSettings* settings,
                                 const VantraLauncherCGameInfo* gi, const LauncherEntrySettings* kept);

// While the window of vantra_launcher_run_window closes (its loop, which
// never waits for the settings lock): the settings the player changed are
// queued for config.ini and tried at once (launcher_ini_kv_queue_keys), then
// on every frame while another program holds the lock. unsaved answers why
// the first key still waits (0 once every key is saved, which they then
// count as), with its file; drop gives the waiting keys up and puts the
// settings back as config.ini holds them. Nothing outside that window.
void launcher_entry_save_settings(LauncherModel* model);
int launcher_entry_unsaved_settings(LauncherModel* model, std::string* file);
void launcher_entry_drop_settings(LauncherModel* model);
