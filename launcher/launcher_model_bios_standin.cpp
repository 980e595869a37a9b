// Stand-in for BIOS selection and verification until it lands: a game that
// needs no BIOS is always ready; one that needs one cannot be verified, no
// BIOS is built in and none can be prepared.
#include <cstring>

#include "launcher/launcher_model_internal.h"

// Derives the model's BIOS flags from needs_bios and answers the questions that follow from them.
// launcher_model_refresh_bios_status is the base: it rewrites the flags and empties the status
// text, and launcher_model_request_bios_path runs it after each path change so that flags and path
// stay in step. The queries only read the model, while the prompt and confirm functions close or
// open dialogs through flags in it. With a null model the actions do nothing, the queries return 0
// and the two text getters return their built-in text.
void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_ok = !m->needs_bios;
  m->bios_warn = false;
  m->bios_needs_rebuild = false;
  m->bios_built_in = false;
  m->bios_status[0] = '\0';
}

int launcher_model_bios_applies(const LauncherModel* m) { return m && m->needs_bios && !m->bios_built_in; }

int launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->bios_ok; }

int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->needs_bios || m->prep_busy || !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0)
    return 0;
  if (m->profile && m->profile->disc_based && (m->disc_info.disc_verdict == 0 || m->disc_info.disc_verdict == 3))
    return 0;
  if (!m->settings.BiosPath[0]) return 0;
  // With a path set, bios_needs_rebuild blocks by itself; otherwise it takes both a null or empty
  // bios_name and a false bios_ok.
  return m->bios_needs_rebuild || (!(m->bios_name && m->bios_name[0]) && !m->bios_ok);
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
  // Goes through the path request, so the flags are recomputed together with the stored path.
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (m) m->bios_play_prompt = false;
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  safe_copy(m->settings.BiosPath, sizeof m->settings.BiosPath, path);
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->bios_switch_confirm_open = false;
  m->bios_pending_path[0] = '\0';
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_switch_confirm_open = false;
  m->bios_pending_path[0] = '\0';
}

int launcher_model_bios_prepare_available(const LauncherModel* m) { return m && m->setup_flow && m->bios_prepare; }

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  if (m && m->bios_prepare_note && m->bios_prepare_note[0]) return m->bios_prepare_note;
  return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
         "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  if (m && m->bios_prepare_button && m->bios_prepare_button[0]) return m->bios_prepare_button;
  return "Prepare BIOS";
}
