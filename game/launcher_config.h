// The game's defaults for the launcher.
#pragma once

#include "host/launcher_ng_capi.h"

// The descriptor's launcher-configuration hook: fills the game's default
// settings block and credits into the record the host prepared.
void ZephConfigureLauncher(VantraLauncherCGameInfo* info);

// The default settings block it hands over (for tests).
const VantraLauncherCSettings* ZephLauncherDefaultSettings();
extern const char kZephCredits[];
