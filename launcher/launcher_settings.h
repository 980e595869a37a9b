// The bridge between the launcher's settings block and the host's config.ini
// (SNES hosts only): 26 keys read before the model is built and written back,
// key by key, where the user changed them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_ng_capi_exports.h"

// Fills fields with the values the game uses: config_path of gi ("config.ini"
// when empty) with the files it includes, then gi's local_config_path, whose
// values win; keys that are absent or invalid leave their fields unchanged.
// Unreadable files are skipped. Also notes which values another file than
// config.ini gives (a null `settings` notes only that).
void launcher_settings_load(VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi);
// After a load: the file (the overlay or an included file) whose line gives
// the key its value, when it is not config.ini's own; null otherwise. A
// change written to config.ini would not reach the game: it belongs there.
const char* launcher_settings_set_elsewhere(const char* section, const char* key);
// What a settings page says of such a key: "Set in <file>: change it there."
// in the launcher's language.
std::string launcher_settings_elsewhere_text(const char* file);
// The same from text already in memory (the file's contents).
void launcher_settings_load_text(VantraLauncherCSettings* settings,
                                 const VantraLauncherCGameInfo* gi, const char* text,
                                 size_t length);
// Hands the lender's values back: every field of `block` (the launcher's
// working settings) that still equals `baseline` (the working settings as
// the launcher started) takes the value of `lent` (the block as the host
// lent it), so what the launcher only read or normalised goes back exactly
// as the host gave it. Records the launcher makes itself (the netplay
// session, the prepared patch) are left as they are.
void launcher_settings_hand_back(VantraLauncherCSettings* block, const VantraLauncherCSettings* lent,
                                 const VantraLauncherCSettings* baseline);
// Writes the keys whose fields differ between current and baseline, with
// the keys still queued for the file (launcher_ini_kv_queue); false when
// one could not be saved (each such key is said on standard error).
bool launcher_settings_save(const VantraLauncherCSettings* current,
                            const VantraLauncherCSettings* baseline,
                            const VantraLauncherCGameInfo* gi);
// The keys launcher_settings_save writes for the fields themselves, and the
// file they go to (null for a game whose settings the launcher leaves alone).
std::vector<LauncherIniKey> launcher_settings_changed_keys(const VantraLauncherCSettings* current,
                                                           const VantraLauncherCSettings* baseline,
                                                           const VantraLauncherCGameInfo* gi);
const char* launcher_settings_path(const VantraLauncherCGameInfo* gi);
// Puts back, from `saved`, every field config.ini holds (the keys above,
// and the seats' sources and dead zones the host writes): changes the
// player chose not to save.
void launcher_settings_revert(VantraLauncherCSettings* current, const VantraLauncherCSettings* saved);
