// The launcher's exported functions beside its C interface records
// (host/launcher_ng_capi.h): the window run, the SPC player registration and
// the small queries of its settings bridge, translation and mods table.
#pragma once

#include <stddef.h>

#include "host/launcher_ng_capi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the launcher window. Returns 0 play (ROM path in out_path), 1 quit,
// 2 self-test ran or no window, 3 relaunch, 4 hand-off.
int vantra_launcher_run_window(const char* title, VantraLauncherCSettings* settings,
                               const VantraLauncherCGameInfo* gi, const char* base_dir,
                               const char* current_rom, char* out_path, size_t out_size);
// The rebuilt executable recorded by the last run that returned 3.
int vantra_launcher_relaunch_exe(char* out, size_t size);

// Copies the eight pointers; null clears the registration.
void vantra_launcher_set_spc_player(const VantraLauncherCSpcPlayer* player);
const VantraLauncherCSpcPlayer* vantra_launcher_get_spc_player(void);
// Why the registered player's last play did not start, in words for the
// player ("" when it started); the player sets it, the jukebox shows it.
void vantra_launcher_set_spc_play_error(const char* reason);
const char* vantra_launcher_spc_play_error(void);
// 1 keeps SDL initialised when the launcher window closes.
void vantra_launcher_set_preserve_sdl(int preserve);

// 1 when gi names the SNES system: the config.ini bridge acts only then.
int launcher_settings_supported(const VantraLauncherCGameInfo* gi);

const char* launcher_i18n_language(void);
// The translation hook of every label drawn: the text itself, "" for null.
const char* launcher_i18n_text(const char* text);

int launcher_mod_feature_concealed(const VantraLauncherCModProvider* provider,
                                   const VantraLauncherCModFeature* feature);
int launcher_mod_feature_listed(const VantraLauncherCModProvider* provider,
                                const VantraLauncherCModFeature* feature);
int launcher_mod_package_listed(const VantraLauncherCModProvider* provider,
                                const char* package_id);
int launcher_mod_listed_feature_count(const VantraLauncherCModProvider* provider);

#ifdef __cplusplus
}  // extern "C"
#endif
