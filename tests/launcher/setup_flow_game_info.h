// The SNES game-info record with the setup flow switched on the way the
// rebuild host wires it in the setup build (generation still required); the
// hooks are the test's own.
#pragma once

#include "host/launcher_ng_capi.h"

inline void setup_flow_game_info(VantraLauncherCGameInfo* gi) {
  gi->title = "Ardenfall";
  gi->system_name = "SUPER NINTENDO";
  gi->media_noun = "ROM";
  gi->setup_flow = 1;
  gi->setup_toolchain_step = 1;
  gi->setup_prepare_from_selection = 1;
  gi->setup_auto_finish = 1;
  gi->sources_missing = 1;
}
