// Pieces of the launcher entry that tests and the host reach directly; the
// entry itself (vantra_launcher_run_window) is declared with the C interface.
#pragma once

#include "launcher/launcher_ng_capi.h"

// One size value of launcher-window.ini: 200..16384 with nothing after the
// number but white space, else 0.
int launcher_window_dimension(const char* text);
// The window size to open with (launcher-window.ini beside config.ini, or the
// 1080 x 850 default) and its write-back.
void launcher_window_size_from_ini(const VantraLauncherCGameInfo* gi, int* width, int* height);
void launcher_window_size_save(const VantraLauncherCGameInfo* gi, int width, int height);
