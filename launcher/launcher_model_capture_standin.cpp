// Stand-in until input sources and binding capture land: no capture starts.
#include "launcher/launcher_model_capture.h"

void launcher_model_begin_capture(LauncherModel*, int) {}
void launcher_model_begin_pad_capture(LauncherModel*, int) {}
void launcher_model_begin_hk_capture(LauncherModel*, int) {}
void launcher_model_begin_assist_capture(LauncherModel*, int, bool) {}
