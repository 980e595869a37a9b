// The host's fatal exit, apart from the entry so that code which may fail
// fatally does not pull the whole start-up (and its SnesInit) into a program.
#include <SDL.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
std::atomic<int> s_unstoppable{0};

// The fatal box runs in a child of its own process group (SDL's X11 box
// forks once more inside it). A SIGTERM, SIGINT or SIGHUP while it is open
// ends the box with this process instead of leaving either on the screen.
// Our handler is in place before the fork: one installed after it would let
// a signal in between reach the handler the program had (SDL's, which only
// queues a quit event) and leave this process waiting on the box for good.
// While the box is starting (-1) the handler leaves the signal for the
// starter, which learns the box's group only after the fork.
constexpr int kBoxStarting = -1;
constexpr int kBoxSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> s_box_group{0};
std::atomic<int> s_pending_signal{0};

[[noreturn]] void end_box_and_die(int group, int sig) {
  if (group > 0) kill(-pid_t(group), SIGKILL);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void on_signal_with_box(int sig) {
  int group = s_box_group.load();
  if (group == kBoxStarting) {
    s_pending_signal.store(sig);
    // The starter may have learnt the group and looked for a signal already.
    group = s_box_group.load();
    if (group == kBoxStarting) return;
  }
  end_box_and_die(group, sig);
}

// Before the message goes to the log: a test (or a player's script) takes
// the message as the sign that the box is coming.
void prepare_box_signals() {
  s_pending_signal.store(0);
  s_box_group.store(kBoxStarting);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal_with_box;
  sigemptyset(&sa.sa_mask);
  for (int sig : kBoxSignals) sigaction(sig, &sa, nullptr);
}

void show_fatal_box(const char* title, const char* message) {
  std::fflush(nullptr);
  // Blocked here across the fork, so that the child never runs our handler.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : kBoxSignals) sigaddset(&wanted, sig);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (int sig : kBoxSignals) signal(sig, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);  // the program died before the line above
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    message_box_open(SDL_MESSAGEBOX_ERROR, title, message);
    _exit(0);
  }
  if (child < 0) {
    s_box_group.store(0);
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    if (int sig = s_pending_signal.load()) end_box_and_die(0, sig);
    message_box_open(SDL_MESSAGEBOX_ERROR, title, message);
    return;
  }
  setpgid(child, child);  // either side may run first
  s_box_group.store(child);
  if (int sig = s_pending_signal.load()) end_box_and_die(child, sig);
  pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  s_box_group.store(0);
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
  const bool box = !message_boxes_suppressed();
  if (box) prepare_box_signals();
  // Whole in the log before the box waits for a click.
  fprintf(stderr, "Error: %s\n", message);
  if (box) show_fatal_box(g_window_title[0] ? g_window_title : "Error", message);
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
