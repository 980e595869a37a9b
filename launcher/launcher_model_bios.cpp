// The model's BIOS: the chosen image verified through the game's hooks, a
// BIOS that needs a rebuild staged for confirmation with the previous choice
// kept as a backup, and the regeneration that builds it in. This game needs
// no BIOS: every query then answers that the BIOS is usable.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/regular_file.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_jobs.h"

namespace {

bool present(const char* s) { return s && s[0]; }

// A non-empty path through realpath when that works (at most 511 characters).
void canonical(const char* path, char out[512]) {
  out[0] = '\0';
  if (!present(path)) return;
  // Resolving gives different spellings of one file the same text, which the strcmp in
  // launcher_model_request_bios_path relies on to spot an unchanged choice. When realpath fails,
  // as for a file that does not exist, the path is kept as given.
  char* real = realpath(path, nullptr);
  safe_copy(out, 512, real ? real : path);
  std::free(real);
}

bool opens_for_reading(const char* path) {
  FILE* f = FopenRegularFile(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Picks the one route that can make the chosen BIOS usable and starts it. The BIOS preparation
// hook comes first, then the toolchain check, then preparing the selected disc. A route that
// cannot start either puts the backup back or returns the user to the setup page where the gap can
// be filled.
void regeneration_sequence(LauncherModel* m) {
  if (!m->setup_flow) {
    // A BIOS that needs a rebuild is never kept in a game that cannot rebuild.
    lm_bios_restore_backup(m);
    m->setup_regen_pending = false;
    return;
  }
  m->setup_open = false;
  m->bios_switch_confirm_open = false;
  m->bios_play_prompt = false;
  // This route needs neither toolchain nor disc, so it is tried before both are checked.
  if (m->bios_prepare && m->settings.BiosPath[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->setup_toolchain_step) {
    // Asks again, since the toolchain may have become ready after the flag was last set.
    if (m->toolchain_is_ready && m->toolchain_is_ready()) m->toolchain_ready = true;
    if (!m->toolchain_ready) {
      // When the request came from setup, the staged BIOS and its backup are kept and setup
      // reopens at page 0. Otherwise the previous choice returns at once.
      if (m->setup_regen_pending || m->setup_auto_finish) {
        m->setup_open = true;
        m->setup_page = 0;
        m->setup_regen_pending = false;
      } else {
        lm_bios_restore_backup(m);
      }
      return;
    }
  }
  if (m->rom_selected && m->rom_path[0] && (m->prepare || m->prepare_with_progress)) {
    // Staging a BIOS does not persist the sidecars, so it is done here before the job starts.
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->rom_path);
    return;
  }
  lm_bios_restore_backup(m);
  m->setup_open = true;
  m->setup_page = 1;
  m->setup_regen_pending = false;
}

}  // namespace

// Undoes a staged switch and does nothing when none is staged. The path must be copied back before
// the backup is cleared and before the status refresh, which reads BiosPath.
void lm_bios_restore_backup(LauncherModel* m) {
  if (!m->bios_backup_valid) return;
  safe_copy(m->settings.BiosPath, sizeof m->settings.BiosPath, m->bios_backup_path);
  m->bios_pending_path[0] = m->bios_backup_path[0] = '\0';
  m->bios_backup_valid = false;
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Makes a staged switch final: BiosPath keeps the new image and only the way back is forgotten.
void lm_bios_drop_backup(LauncherModel* m) {
  if (!m->bios_backup_valid) return;
  m->bios_pending_path[0] = m->bios_backup_path[0] = '\0';
  m->bios_backup_valid = false;
  lm_persist_setup_sidecars(m);
}

// Returns 1 or 0 for the hook's answer and -1 when the game supplies no hook, so callers must
// treat a negative result apart from a failure. The extended hook wins when both are set and also
// receives the selected disc, or an empty string without one.
int lm_bios_verify(LauncherModel* m, const char* path, VantraLauncherCBiosInfo* out) {
  std::memset(out, 0, sizeof *out);
  if (m->verify_bios_ex)
    return m->verify_bios_ex(m->verify_bios_user, path ? path : "", m->rom_selected ? m->rom_path : "", out) ? 1 : 0;
  if (m->verify_bios) return m->verify_bios(path ? path : "", out) ? 1 : 0;
  return -1;
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_ok = m->bios_warn = m->bios_needs_rebuild = m->bios_built_in = m->bios_rejected = false;
  m->bios_status[0] = '\0';
  if (!m->needs_bios) {
    m->bios_ok = true;
    return;
  }
  VantraLauncherCBiosInfo info;
  const char* path = m->settings.BiosPath;
  const int v = lm_bios_verify(m, path, &info);
  // The hook fills this buffer, so it is terminated here before being read as a string.
  info.message[sizeof info.message - 1] = '\0';
  // Without a hook the only test for a chosen file is whether it opens; an empty path stands for
  // OpenBIOS and is accepted.
  if (v < 0) {
    if (!path[0]) {
      m->bios_ok = true;
      safe_copy(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
    } else if (opens_for_reading(path)) {
      m->bios_ok = true;
    } else {
      safe_copy(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
    }
    return;
  }
  if (v == 0) {
    safe_copy(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
    return;
  }
  m->bios_built_in = info.built_in != 0;
  m->bios_ok = info.ok || info.built_in;
  m->bios_warn = info.warn != 0;
  // An empty path never asks for a rebuild, whatever the hook reports.
  m->bios_needs_rebuild = path[0] && info.needs_rebuild;
  safe_copy(m->bios_status, sizeof m->bios_status, info.message);
  if (!path[0] && !info.message[0] && m->bios_ok && !m->bios_name)
    safe_copy(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
}

// Commits a path at once, without confirmation. Any staged switch is forgotten, so there is no
// earlier choice to restore afterwards.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char canon[512];
  canonical(path, canon);
  safe_copy(m->settings.BiosPath, sizeof m->settings.BiosPath, canon);
  m->bios_pending_path[0] = '\0';
  m->bios_backup_valid = false;
  m->bios_backup_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Verifies a new choice before touching the settings, then takes one of three ways: commit it,
// reject it with the old path left in place, or stage it because it needs a rebuild. An empty path
// is always committed, and an unchanged path returns early.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char next[512];
  canonical(path, next);
  if (std::strcmp(next, m->settings.BiosPath) == 0) return;
  VantraLauncherCBiosInfo info;
  const int v = lm_bios_verify(m, next, &info);
  info.message[sizeof info.message - 1] = '\0';
  if (v < 0) {
    launcher_model_set_bios_path(m, next);
    return;
  }
  if (v == 0) {
    std::memset(&info, 0, sizeof info);
    safe_copy(info.message, sizeof info.message, "BIOS verification failed.");
    // A failed check on a real path is handled as needing a rebuild, so it goes on to staging
    // instead of the rejection below.
    info.needs_rebuild = next[0] != '\0';
    if (!next[0]) {
      launcher_model_set_bios_path(m, next);
      return;
    }
  }
  if ((info.ok && !info.needs_rebuild) || !next[0]) {
    launcher_model_set_bios_path(m, next);
    return;
  }
  if (!info.ok && !info.needs_rebuild) {
    safe_copy(m->bios_status, sizeof m->bios_status, info.message[0] ? info.message : "That file is not a usable BIOS.");
    m->bios_rejected = true;
    return;
  }
  safe_copy(m->bios_pending_path, sizeof m->bios_pending_path, next);
  safe_copy(m->bios_status, sizeof m->bios_status,
            info.message[0] ? info.message
                            : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                              "(or Use OpenBIOS).");
  // Outside setup, BiosPath stays as it is until the confirmation is accepted; inside setup the
  // switch happens right away with a backup.
  if (!m->setup_open) {
    m->bios_switch_confirm_open = true;
    return;
  }
  // Only the first switch records a backup. Going from A to B and then to C still leaves A to
  // return to.
  if (!m->bios_backup_valid) safe_copy(m->bios_backup_path, sizeof m->bios_backup_path, m->settings.BiosPath);
  safe_copy(m->settings.BiosPath, sizeof m->settings.BiosPath, next);
  m->bios_backup_valid = true;
  char kept[256];
  // The refresh clears bios_status, so the explanation is saved and put back if the refresh leaves
  // it empty.
  safe_copy(kept, sizeof kept, m->bios_status);
  launcher_model_refresh_bios_status(m);
  if (!m->bios_status[0]) safe_copy(m->bios_status, sizeof m->bios_status, kept);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_switch_confirm_open = false;
  m->bios_pending_path[0] = '\0';
  if (m->setup_regen_pending) {
    m->setup_regen_pending = false;
    m->setup_open = true;
  }
  // The pending image had replaced the status text, so it is worked out again for the unchanged
  // BiosPath.
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->prep_busy) return;
  m->bios_switch_confirm_open = false;
  // The old path must be saved before the next line overwrites it; regeneration_sequence restores
  // it if no route can start.
  safe_copy(m->bios_backup_path, sizeof m->bios_backup_path, m->settings.BiosPath);
  safe_copy(m->settings.BiosPath, sizeof m->settings.BiosPath, m->bios_pending_path);
  m->bios_backup_valid = true;
  launcher_model_refresh_bios_status(m);
  regeneration_sequence(m);
}

int launcher_model_bios_applies(const LauncherModel* m) { return m && m->needs_bios && !m->bios_built_in; }

int launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->bios_ok; }

int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->needs_bios || m->prep_busy || !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0)
    return 0;
  // These are the verdicts the regeneration blocker reports as a disc that is not accepted, so the
  // BIOS is not what holds up play.
  if (m->profile && m->profile->disc_based && (m->disc_info.disc_verdict == 0 || m->disc_info.disc_verdict == 3))
    return 0;
  if (!m->settings.BiosPath[0]) return 0;
  // With a bios_name set, only a needed rebuild blocks play; without one, a BIOS that is not OK
  // blocks too.
  return m->bios_needs_rebuild || (!present(m->bios_name) && !m->bios_ok);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt = true;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt = false;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt = false;
  launcher_model_request_bios_path(m, "");
}

// The BIOS in question is already in BiosPath, so no new backup is taken here.
void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->prep_busy) return;
  m->bios_play_prompt = false;
  regeneration_sequence(m);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->setup_flow && m->needs_bios && m->settings.BiosPath[0] && m->bios_needs_rebuild;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) { return m && m->setup_flow && m->bios_prepare; }

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return m && present(m->bios_prepare_title) ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  if (m && present(m->bios_prepare_note)) return m->bios_prepare_note;
  return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
         "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return m && present(m->bios_prepare_button) ? m->bios_prepare_button : "Prepare BIOS";
}

// Null means either that nothing stands in the way or that no regeneration is needed, which is why
// launcher_model_can_start_bios_regen tests both.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->prep_busy) return "Wait for the current job to finish";
  // The preparation hook works without a disc, so the disc checks below are skipped, matching the
  // order in regeneration_sequence.
  if (m->bios_prepare) return nullptr;
  if (!m->prepare && !m->prepare_with_progress) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_selected || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return "Locate every disc of the set first";
  if (m->profile && m->profile->disc_based && (m->disc_info.disc_verdict == 0 || m->disc_info.disc_verdict == 3))
    return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Must be set before regeneration_sequence closes setup, because it is the record that lets a
  // missing toolchain lead back there.
  if (m->setup_open) m->setup_regen_pending = true;
  if (m->prep_busy) return;
  regeneration_sequence(m);
}
