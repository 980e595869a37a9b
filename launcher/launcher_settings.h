// The bridge between the launcher's settings block and the host's config.ini
// (SNES hosts only): 26 keys read before the model is built and written back,
// key by key, where the user changed them.
#pragma once

#include <cstddef>

#include "launcher/launcher_ng_capi.h"

// Fills fields from config_path of gi ("config.ini" when empty); keys that are
// absent or invalid leave their fields unchanged. Unreadable files are skipped.
void launcher_settings_load(VantraLauncherCSettings* settings, const VantraLauncherCGameInfo* gi);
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
// Writes the keys whose fields differ between current and baseline.
void launcher_settings_save(const VantraLauncherCSettings* current,
                            const VantraLauncherCSettings* baseline,
                            const VantraLauncherCGameInfo* gi);
