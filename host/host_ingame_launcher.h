// The launcher opened over a running game (hotkey or pad gesture), and the
// live application of changed settings. The game is frozen while the
// launcher is open; on its return, settings a running game can take are
// applied at once, and a change it cannot take (another ROM, audio output,
// the renderer, the audio rate, the mods) restarts the executable, carrying
// the running game over in saves/resume.sav where it can. Main thread.
#pragma once

#include <cstddef>

#include "host/halvard_config.h"
#include "host/launcher_ng_capi.h"

// Runs the launcher once. Clears *running (and sets *reason) when the main
// loop must end: the player quit, or a restart was requested in g_relaunch.
void RunInGameLauncher(bool* running, const char** reason);

// Applies every difference between `before` and g_config that a running
// game can take: fullscreen, window scale and aspect, swap interval, frame
// blending, run-ahead, rewind, the keybinds and the gamepad seats.
void ApplyLiveSettings(const HostConfig* before);

// The arguments of the restarted process (after the program name): at most
// 7, pointing into `request` and `config_path`. Returns the count.
int HostRelaunchArguments(const char* config_path, const struct HostRelaunchRequest* request,
                          const char* out[8]);

// Test seam: stands in for vantra_launcher_run_window (null restores it).
using HostLauncherRunFn = int (*)(const char* title, VantraLauncherCSettings* settings,
                                  const VantraLauncherCGameInfo* info, const char* base_dir, const char* current_rom,
                                  char* out_path, size_t out_size);
void HostSetLauncherRunForTest(HostLauncherRunFn run);
