// Stand-in for the save-data and media inspections until they land: no
// Transfer Pak or memory card is inspected, so nothing is known about them.
#include <cstring>

#include "launcher/launcher_model_internal.h"

void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = false;
}

void lm_probe_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_block_mask[slot] = 0;
  m->memcard_info_valid[slot] = false;
  m->memcard_formatted[slot] = false;
}
