// The gates of the setup flow: what the wizard, PLAY and the Mods button
// may do while the game is not ready yet.
#include <cstring>

#include "launcher/launcher_model_internal.h"

namespace {

bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_based; }

bool disc_accepted(const LauncherModel* m) {
  const int v = m->disc_info.disc_verdict;
  return v != 0 && v != 3;
}

bool rom_readable(const LauncherModel* m) {
  return m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0;
}

}  // namespace

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->setup_toolchain_step) return 1;
  if (m->prep_busy) return 0;
  if ((m->toolchain_update_available && !m->toolchain_update_skipped) || !m->toolchain_ready)
    return m->toolchain_download || m->toolchain_zip_path[0];
  return 1;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->setup_toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = true;
  m->setup_page = 1;
  m->prep_error[0] = '\0';
  safe_copy(m->prep_status, sizeof m->prep_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->setup_flow && !m->setup_auto_finish && (m->prepare || m->prepare_with_progress);
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->prep_busy || !m->rom_selected || !m->rom_path[0]) return 0;
  if (m->needs_bios && !m->bios_ok) return 0;
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
  if (m->setup_auto_finish && !m->prepared_ready) return 0;
  if (disc_based(m) && (!disc_accepted(m) || (m->netplay_available && !m->disc_info.disc_layout_ok))) return 0;
  return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = false;
  m->prep_status[0] = m->prep_error[0] = '\0';
}

// An enabled ROM patch is not a condition here: only PLAY prepares it, so
// waiting for a prepared image would keep PLAY disabled for good. PLAY
// prepares it and stops with the reason when that fails.
int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !rom_readable(m)) return 0;
  if (disc_based(m)) {
    if (!disc_accepted(m)) return 0;
  } else if (lm_rom_identified_game(m) && m->rom_status != kRomStatusVerified) {
    return 0;
  } else if (m->rom_status == kRomStatusNotRecognised || m->rom_status == kRomStatusArchive ||
             m->rom_status == kRomStatusUnreadable) {
    // Not an image of the system at all, digests or none.
    return 0;
  }
  if (m->needs_bios && !m->bios_ok) return 0;
  return !m->prep_busy;
}

int launcher_model_can_open_mods(const LauncherModel* m) {
  if (!m || m->inspect_closed_launcher || m->prep_busy) return 0;
  if (!disc_based(m)) return 1;
  return m->rom_selected && m->rom_path[0] && m->disc_info.disc_verdict == 1;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_available) return 0;
  if (!disc_based(m)) return 1;
  return m->rom_selected && m->disc_info.disc_verdict == 1 && m->disc_info.disc_layout_ok &&
         m->disc_info.disc_mount_ok;
}
