// Stand-in until the setup job slot lands: nothing is queued or started.
#include "launcher/launcher_model_jobs.h"

void launcher_model_import_mod_resource(LauncherModel*, const char*, const char*, const char*, const char*) {}
void launcher_model_start_pending_mod_import(LauncherModel*) {}
