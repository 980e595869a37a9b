/*
 * Starts a new process from this executable's own path with posix_spawn and returns without
 * waiting for it. Failures to find the path or to spawn are printed to stderr and give 0.
 */
#include "host/host_relaunch.h"

#include <spawn.h>

#include <cstdio>
#include <cstring>

#include "host/host_paths.h"

extern char** environ;

HostRelaunchRequest g_relaunch;

int zovororovu_host_relaunch(int argc, const char* const* args) {
  char exe[1024];
  if (!zovororovu_exe_path(exe, sizeof exe)) {
    fputs("[relaunch] cannot determine this executable's path\n", stderr);
    return 0;
  }
  if (argc < 0 || argc > 32 || (argc > 0 && !args)) return 0;
  // Room for the program name, 32 arguments and the closing null.
  const char* argv[34];
  argv[0] = exe;
  for (int i = 0; i < argc; ++i) argv[i + 1] = args[i];
  argv[argc + 1] = nullptr;
  pid_t pid;
  int rc = posix_spawn(&pid, exe, nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) {
    fprintf(stderr, "[relaunch] posix_spawn(%s) failed: %s\n", exe, strerror(rc));
    return 0;
  }
  return 1;
}
