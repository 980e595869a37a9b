// Start-up's reading of config.ini (and config.local.ini) into g_config,
// after the working directory is settled.
#pragma once

#include "host/desktop_game.h"
#include "host/host_args.h"

// The text of a generated Configs/config.ini when the game supplies none.
const char* host_builtin_config_text(int state_menu_keys);
// The text a first start writes as Configs/config.ini: the game's own, else
// the built-in one.
const char* host_first_start_config_text(const DesktopGameDescriptor* game);
// Key-map switches, reading, the key-map dump, migrations and coverage
// configuration. Without `active_path`, a Configs/config.ini that is not
// there (a folder it could not be written in) reads as the first start's
// text, so the run has the same settings a first start has.
void host_startup_read_config(const DesktopGameDescriptor* game, const HostArgs* args, const char* active_path);
