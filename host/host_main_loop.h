// The game's run after the machine exists: the rest of start-up (window,
// renderer, APU lock, audio, SRAM, pads, diagnostics), the main loop with its
// modal overlays and drills, and the shutdown.
#pragma once

#include <cstdint>

#include "host/host_args.h"

struct HostGameStart {
  const HostArgs* args;
  uint32_t window_flags;  // SDL window flags from the settings
  int window_width, window_height;
  bool mods_ready;
};

// The process exit code: 0 normal end, 1 start-up failure or failed restart,
// 3 failed input script.
int HostRunGame(const HostGameStart& start);
