// Starting a fresh copy of this executable (after the in-game launcher
// changed something that only a new process picks up).
#pragma once

#include <cstdint>

struct HostRelaunchRequest {
  uint8_t requested;         // relaunch after shutdown
  uint8_t has_resume_state;  // resume_state_path is valid
  char rom_path[1024];
  char resume_state_path[1024];
};

extern HostRelaunchRequest g_relaunch;

// Starts this executable (the AppImage file when running from one) with
// `args` (at most 32, after the program name) and the current environment;
// the child is not waited for. 1 when it was started.
int zovororovu_host_relaunch(int argc, const char* const* args);
