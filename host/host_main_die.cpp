// The host's fatal exit, apart from the entry so that code which may fail
// fatally does not pull the whole start-up (and its SnesInit) into a program.
#include <SDL.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/fatal.h"
#include "host/host_main.h"
#include "host/host_report.h"
#include "host/host_stop.h"
#include "host/message_box.h"

char g_window_title[128];

namespace {
void (*s_die_hook)();
std::atomic<int> s_unstoppable{0};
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
  const bool box = !message_boxes_suppressed();
  // A SIGTERM, SIGINT or SIGHUP while the box is open ends the box with this
  // process instead of leaving either on the screen. The handlers are in
  // place before the message goes to the log (a test, or a player's script,
  // takes it as the sign that the box is coming): a stop sent then must not
  // reach only the handler the program had (SDL's queues a quit event and
  // this process would wait on the box for good).
  std::optional<HostStopSignals> stops;
  if (box) stops.emplace({SIGTERM, SIGINT, SIGHUP});
  // Whole in the log before the box waits for a click.
  fprintf(stderr, "Error: %s\n", message);
  if (box) {
    host_box_in_child(SDL_MESSAGEBOX_ERROR, g_window_title[0] ? g_window_title : "Error", message);
    if (const int sig = host_stop_signal()) host_end_by_signal(sig);
  }
  HostExit(1);
}

void HostNoteUnstoppableThread(int delta) { s_unstoppable.fetch_add(delta); }
int HostUnstoppableThreads() { return s_unstoppable.load(); }

[[noreturn]] void HostExit(int code) {
  if (HostUnstoppableThreads() > 0) {
    std::fflush(nullptr);
    std::quick_exit(code);
  }
  std::exit(code);
}
