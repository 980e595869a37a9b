// Stand-in for BIOS verification until it lands: a game that needs no BIOS
// is always ready; one that needs one cannot be verified.
#include "launcher/launcher_model.h"

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_ok = !m->needs_bios;
  m->bios_warn = false;
  m->bios_needs_rebuild = false;
  m->bios_built_in = false;
  m->bios_status[0] = '\0';
}
