// The host's fatal exit, apart from the entry so that code which may fail
// fatally does not pull the whole start-up (and its SnesInit) into a program.
#include <SDL.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "host/host_main.h"
#include "host/host_report.h"
#include "host/message_box.h"

char g_window_title[128];

namespace {
void (*s_die_hook)();

// The fatal box runs in a child of its own process group (SDL's X11 box
// forks once more inside it). A SIGTERM, SIGINT or SIGHUP while it is open
// ends the box with this process instead of leaving either on the screen.
volatile sig_atomic_t s_box_group = 0;

void end_box_then_die(int sig) {
  if (s_box_group > 0) kill(-pid_t(s_box_group), SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

void show_fatal_box(const char* title, const char* message) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
    return;
  }
  if (child == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
    _exit(0);
  }
  setpgid(child, child);  // either side may run first
  s_box_group = child;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = end_box_then_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
  pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  s_box_group = 0;
}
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
  // Whole in the log before the box waits for a click.
  fprintf(stderr, "Error: %s\n", message);
  if (!message_boxes_suppressed()) show_fatal_box(g_window_title[0] ? g_window_title : "Error", message);
  exit(1);
}
