// Stand-in until the setup job slot lands: nothing is queued or started.
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_jobs.h"

void launcher_model_import_mod_resource(LauncherModel*, const char*, const char*, const char*, const char*) {}
void launcher_model_start_pending_mod_import(LauncherModel*) {}

// No optimisation job can start here: answering the confirmation only closes it.
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (m) m->pgo_confirm_open = false;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = false;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = false;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = false;
}
