#include "host/host_stop.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/message_box.h"

namespace {

constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kStopCount = sizeof kStops / sizeof kStops[0];
constexpr int kLevels = 4;

int index_of(int sig) {
  for (int i = 0; i < kStopCount; ++i)
    if (kStops[i] == sig) return i;
  return -1;
}

// What each living HostStopSignals caught, and the handlers it found; the
// handler reads them, so a level is filled before it counts.
struct Level {
  bool caught[kStopCount];
  struct sigaction before[kStopCount];
  bool loop_looks;  // its program's loop looks at every stop it caught
};
Level s_levels[kLevels];
std::atomic<int> s_depth{0};
std::atomic<int> s_stop{0};
// The process group of the box or dialog open now (0: none).
std::atomic<int> s_box_group{0};

void on_stop(int sig);

bool is_plain(const struct sigaction& a, void (*handler)(int)) {
  return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == handler;
}

// The handler the program had for signal i below `level`: levels that
// caught it over another level's handler are passed through. Null when no
// level caught it; `found` is the level that holds it.
const struct sigaction* handed_to(int level, int i, int* found = nullptr) {
  for (; level >= 0; --level) {
    const Level& l = s_levels[level];
    if (!l.caught[i]) continue;
    const struct sigaction& b = l.before[i];
    if (is_plain(b, on_stop)) continue;
    if (found) *found = level;
    return &b;
  }
  return nullptr;
}

void on_stop(int sig) {
  const int saved_errno = errno;
  int none = 0;
  s_stop.compare_exchange_strong(none, sig);
  if (const int group = s_box_group.load(); group > 0) kill(-pid_t(group), SIGKILL);
  const int i = index_of(sig);
  const struct sigaction* b = i < 0 ? nullptr : handed_to(s_depth.load() - 1, i);
  if (b && (b->sa_flags & SA_SIGINFO)) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = sig;
    b->sa_sigaction(sig, &info, nullptr);
  } else if (b && b->sa_handler != SIG_DFL && b->sa_handler != SIG_IGN) {
    b->sa_handler(sig);
  }
  errno = saved_errno;
}

bool write_whole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int host_stop_signal() { return s_stop.load(); }

HostStopSignals::HostStopSignals(std::initializer_list<int> signals, Taken taken) {
  const int depth = s_depth.load();
  if (depth >= kLevels) return;
  Level& l = s_levels[depth];
  for (bool& c : l.caught) c = false;
  l.loop_looks = taken == kAllButIgnored;
  for (int sig : signals) {
    const int i = index_of(sig);
    if (i < 0 || sigaction(sig, nullptr, &l.before[i]) != 0) continue;
    const struct sigaction& b = l.before[i];
    if (taken != kAll && is_plain(b, SIG_IGN)) continue;
    if (taken == kOverHandlers && is_plain(b, SIG_DFL)) continue;
    l.caught[i] = true;
  }
  level_ = depth;
  s_depth.store(depth + 1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  // A stop must not fail a read or a wait somewhere else.
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kStopCount; ++i)
    if (l.caught[i]) sigaction(kStops[i], &sa, nullptr);
}

HostStopSignals::~HostStopSignals() {
  if (level_ < 0) return;
  const Level& l = s_levels[level_];
  for (int i = 0; i < kStopCount; ++i)
    if (l.caught[i]) sigaction(kStops[i], &l.before[i], nullptr);
  s_depth.store(level_);
}

bool HostStopSignals::was_default(int sig) const {
  const int i = index_of(sig);
  if (level_ < 0 || i < 0) return false;
  int found = -1;
  const struct sigaction* b = handed_to(level_, i, &found);
  return b && is_plain(*b, SIG_DFL) && !s_levels[found].loop_looks;
}

void host_stops_end_at_once() {
  for (int sig : kStops) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && !is_plain(now, SIG_IGN)) signal(sig, SIG_DFL);
  }
}

void host_stop_ends_group(int group) {
  s_box_group.store(group);
  // A stop the handler saw before the group was known.
  if (group > 0 && host_stop_signal()) kill(-pid_t(group), SIGKILL);
}

[[noreturn]] void host_end_by_signal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

bool host_box_in_child(uint32_t sdl_flags, const char* title, const char* text) {
  std::fflush(nullptr);
  // In place before the fork: a stop from here on ends the box, whichever
  // handler the program had.
  const HostStopSignals stops({SIGTERM, SIGINT, SIGHUP});
  if (host_stop_signal() || !message_box_entry_ready()) return false;
  // The request waits whole in a file of memory, the box's standard input.
  const std::string request = message_box_request(sdl_flags, title, text);
  const int input = memfd_create("message-box", MFD_CLOEXEC);
  if (input < 0) return false;
  if (!write_whole(input, request) || lseek(input, 0, SEEK_SET) != 0) {
    close(input);
    return false;
  }
  // Everything the child needs before it runs: after the fork it may only
  // make system calls (another thread may hold the allocator's lock).
  char box_argument[64];
  std::snprintf(box_argument, sizeof box_argument, "%s", kMessageBoxArgument);
  char* const argv[] = {program_invocation_name ? program_invocation_name : box_argument, box_argument, nullptr};
  struct rlimit files;
  const int last_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? int(files.rlim_cur) : 65536;
  // Blocked across the fork, so that the child never runs our handler.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : kStops) sigaddset(&wanted, sig);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (int sig : kStops) signal(sig, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the program died before the line above
    if (input == 0 ? fcntl(0, F_SETFD, 0) != 0 : dup2(input, 0) != 0) _exit(127);
    // A fresh image of the program, holding nothing of this one's: not its
    // X connection, not a lock held through a descriptor.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
      for (int fd = 3; fd < last_fd; ++fd) close(fd);
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(input);
  if (child < 0) {
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    return false;
  }
  setpgid(child, child);  // either side may run first
  host_stop_ends_group(child);
  pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  host_stop_ends_group(0);
  if (const int sig = host_stop_signal()) {
    if (stops.was_default(sig)) host_end_by_signal(sig);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
