// The host's fatal exit, apart from the entry so that code which may fail
// fatally does not pull the whole start-up (and its SnesInit) into a program.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "host/host_main.h"
#include "host/host_report.h"
#include "host/message_box.h"

char g_window_title[128];

namespace {
void (*s_die_hook)();
}

void HostSetDieHook(void (*hook)()) { s_die_hook = hook; }

// The shared helpers below the host fail fatally through this exit too.
[[maybe_unused]] const bool s_fatal_hook_set = (common_set_fatal_hook(Die), true);

[[noreturn]] void Die(const char* message) {
  // Once: a hook that fails fatally itself must not loop.
  if (void (*hook)() = s_die_hook) {
    s_die_hook = nullptr;
    hook();
  }
  host_report_fatal(message);
  if (!message_boxes_suppressed())
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_window_title[0] ? g_window_title : "Error", message, nullptr);
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}
