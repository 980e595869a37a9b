/*
 * Hands a fatal message to the one stored hook, if set.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {
CommonFatalHook s_fatal_hook;
}

void common_set_fatal_hook(CommonFatalHook hook) { s_fatal_hook = hook; }

[[noreturn]] void common_fatal(const char* message) {
  // Should the hook return, the exit below still keeps the noreturn promise.
  if (CommonFatalHook hook = s_fatal_hook) hook(message);
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}
