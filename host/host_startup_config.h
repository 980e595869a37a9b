// Start-up's reading of config.ini (and config.local.ini) into g_config,
// after the working directory is settled.
#pragma once

#include "host/desktop_game.h"
#include "host/host_args.h"

// The text of a generated Configs/config.ini when the game supplies none.
const char* host_builtin_config_text(int state_menu_keys);
// Key-map switches, reading, the key-map dump, migrations and coverage
// configuration.
void host_startup_read_config(const DesktopGameDescriptor* game, const HostArgs* args, const char* active_path);
