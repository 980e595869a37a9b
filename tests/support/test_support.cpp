/*
 * Gives tests their files, child processes, restricted disks, pictures and claimed ports. Children
 * go through one spawn helper that builds the environment, finds the program and starts it in a
 * process group of its own, so a timeout can kill its descendants too. run_child then pumps pipes
 * until the streams close, while BackgroundChild writes to log files and is polled through
 * running(), which also reaps it and records its usage for finish(). The mount helpers change the
 * calling process itself, so they belong in a process that can be thrown away.
 */
#include "tests/support/test_support.h"

#include "tests/support/process_cost.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

extern char** environ;

namespace ardenfall_test {

std::string testdata_dir() {
  const char* env = std::getenv("ARDENFALL_TESTDATA");
  // An empty variable counts as unset.
  if (env && *env) return env;
  return ARDENFALL_DEFAULT_TESTDATA;
}

std::string test_rom_dir() { return ARDENFALL_TEST_ROM_DIR; }
std::string test_rom(const std::string& name) { return test_rom_dir() + "/" + name; }
std::string brightwick_path() { return ARDENFALL_BRIGHTWICK_PATH; }
std::string rom_runner_path() { return ARDENFALL_ROM_RUNNER_PATH; }
std::string source_dir() { return ARDENFALL_SOURCE_DIR; }
std::string binary_dir() { return ARDENFALL_BINARY_DIR; }

bool install_brightwick(const std::string& dir) {
  // The assets are linked, not copied, so a write through the link changes the build tree's own.
  // An `assets` entry already in the folder makes this fail.
  return copy_file(brightwick_path(), dir + "/Brightwick", true) &&
         symlink((binary_dir() + "/assets").c_str(), (dir + "/assets").c_str()) == 0;
}

std::vector<std::string> list_files(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!suffix.empty() && (n.size() < suffix.size() ||
                            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0))
      continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed too; folders and dangling links
    // are not.
    if (stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting keeps runs alike.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // The same seed gives the same bytes: seed 0 starts with 60.
    b = uint8_t(seed >> 24);
  }
  return v;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> v;
  // A partly read file is dropped, so a failed read looks like an empty file here; the overload
  // above tells them apart.
  if (!read_file(path, &v)) v.clear();
  return v;
}

std::string read_text(const std::string& path) {
  std::vector<uint8_t> v = read_file(path);
  return std::string(v.begin(), v.end());
}

bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // Buffered bytes may reach the disk only at the close, so a full disk can first show there.
  return (std::fclose(f) == 0) && ok;
}

bool write_text(const std::string& path, const std::string& text) {
  return write_file(path, text.data(), text.size());
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool copy_file(const std::string& from, const std::string& to, bool executable) {
  std::vector<uint8_t> v;
  if (!read_file(from, &v)) return false;
  if (!write_file(to, v.data(), v.size())) return false;
  return !executable || chmod(to.c_str(), 0755) == 0;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp writes the chosen name over the X's, hence the writable copy below. If it fails, path_
  // is not set and the destructor removes nothing.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ardenfall-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty() && !std::getenv("ARDENFALL_KEEP_TEMP")) remove_tree(path_);
}

bool remove_tree(const std::string& path) {
  struct stat st;
  // lstat, so that a link is removed and not followed: the `assets` link of install_brightwick
  // would otherwise lead into the build tree. A path that is already gone counts as removed.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // A failure in here is not passed on directly; the entry left behind makes the rmdir below
        // fail.
        if (n != "." && n != "..") remove_tree(path + "/" + n);
      }
      closedir(d);
    }
    return rmdir(path.c_str()) == 0;
  }
  return unlink(path.c_str()) == 0;
}

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<std::string> child_environment(const ChildOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto unset = [&](const std::string& name) {
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& kv) {
                               // The "=" is part of the comparison, so unsetting PATH leaves a
                               // variable such as PATH_EXTRA alone.
                               return kv.compare(0, name.size() + 1, name + "=") == 0;
                             }),
              env.end());
  };
  auto set = [&](const std::string& name, const std::string& value) {
    unset(name);
    env.push_back(name + "=" + value);
  };
  if (o.headless) {
    unset("DISPLAY");
    unset("WAYLAND_DISPLAY");
    set("SDL_VIDEODRIVER", "dummy");
    set("SDL_AUDIODRIVER", "dummy");
  }
  // Order decides: removals come after the headless defaults and set_env last, so a variable given
  // there wins even over a headless child's lost DISPLAY.
  for (const auto& n : o.unset_env) unset(n);
  for (const auto& kv : o.set_env) set(kv.first, kv.second);
  return env;
}

// Starts argv[0] (a path, or a name looked up on the child's PATH) with the
// file actions, in the options' folder and environment, in a process group
// of its own; 0 or an error number.
int spawn_in_group(const std::vector<std::string>& argv, const ChildOptions& o, posix_spawn_file_actions_t* fa,
                   pid_t* pid) {
  // Added after the caller's actions, which run in order: a relative log path opened there is
  // still resolved in the parent's folder.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, o.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child, which is what lets kill(-pid) reach it and
  // its descendants.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> env = child_environment(o);
  std::vector<char*> cargv, cenv;
  // These arrays point into argv and env, which must not change before the spawn.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // posix_spawnp looks the name up on the parent's PATH; a PATH given for the
  // child must decide the lookup, so resolve it here.
  std::string program = argv[0];
  // The checks' python is the system's: a python3 found first on PATH may be
  // a version manager's shim (a shell script costing a tenth of a second of
  // processor time a start, and the suite starts hundreds) or an interpreter
  // without the Debian modules the checks import.
  if (program == "python3" && access(kSystemPython, X_OK) == 0) program = kSystemPython;
  if (program.find('/') == std::string::npos) {
    std::string path_var;
    for (const auto& e : env)
      if (e.compare(0, 5, "PATH=") == 0) path_var = e.substr(5);
    // Takes the first executable match: for "/a:/b" it tries /a/program, then /b/program from
    // start = 3.
    size_t start = 0;
    std::string found;
    while (start <= path_var.size()) {
      size_t end = path_var.find(':', start);
      if (end == std::string::npos) end = path_var.size();
      std::string cand = path_var.substr(start, end - start) + "/" + program;
      if (access(cand.c_str(), X_OK) == 0) {
        found = cand;
        break;
      }
      start = end + 1;
    }
    program = found;
  }
  // A name found nowhere is reported as ENOENT without starting anything.
  int rc = program.empty() ? ENOENT : posix_spawn(pid, program.c_str(), fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  return rc;
}

void take_usage(const rusage& u, ChildResult* r) {
  r->cpu_seconds =
      double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  // Linux gives this in KiB.
  r->peak_kb = u.ru_maxrss;
}

}  // namespace

int run_unprivileged(int (*fn)()) {
  // Root passes permission checks that a test may want to see fail, so only root needs the detour
  // through a child.
  if (geteuid() != 0) return fn();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is dropped, the right to change groups is gone. 99
    // reports that dropping failed and 98 below that the child did not exit by itself, so fn
    // should return neither.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

std::string own_mount_namespace() {
  auto put = [](const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "we");
    bool ok = f && std::fputs(text.c_str(), f) >= 0;
    // The kernel judges the text when it is flushed, which can be as late as the close, so that
    // result counts too.
    if (f) ok = std::fclose(f) == 0 && ok;
    return ok;
  };
  if (::unshare(CLONE_NEWNS) != 0) {
    // Read before entering the user namespace, where the ids are unmapped and would read
    // differently. Without privilege, a user namespace is what grants the right to mount; the
    // kernel refuses a new one to a process with several threads.
    const unsigned uid = ::geteuid(), gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // An unprivileged process must deny setgroups before gid_map may be written. The map "0 1000
    // 1" makes user 1000 outside root inside, for one id.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map this user into its namespace";
  }
  // A new namespace can still share mount events with the old one; making the whole tree private
  // keeps later mounts from spreading back.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount: ") + std::strerror(errno);
  return "";
}

std::string mount_read_only(const std::string& dir) {
  const std::string failed = own_mount_namespace();
  if (!failed.empty()) return failed;
  // Two steps, since a first bind mount ignores the read-only flag; only the remount applies it,
  // and only to this mount.
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return std::string("mount: ") + std::strerror(errno);
  return "";
}

std::string mount_small_disk(const std::string& dir, size_t bytes) {
  const std::string failed = own_mount_namespace();
  if (!failed.empty()) return failed;
  const std::string size = "size=" + std::to_string(bytes);
  // The fresh tmpfs hides what the folder held. Its size limit is what makes writes fail with
  // ENOSPC.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
    return std::string("mount: ") + std::strerror(errno);
  return "";
}

bool fill_disk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  ssize_t n;
  // A short write still counts as progress; the loop ends at the first real error, which must be
  // ENOSPC for the disk to count as full. The file stays, keeping it so.
  while ((n = ::write(fd, block.data(), block.size())) > 0 || (n < 0 && errno == EINTR)) {
  }
  const bool full = n < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

std::vector<int> run_at_once(int n, const std::function<int(int)>& body, unsigned seconds) {
  int go[2];
  // A child that could not be forked, or that a signal ended, keeps -1; the others give their exit
  // code.
  std::vector<int> status(size_t(n), -1);
  if (pipe(go) != 0) return status;
  // Text still buffered at the fork would be printed once by each child as well.
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A child holding its own copy of the write end would never see the pipe close, and would
      // wait until its alarm.
      close(go[1]);
      // Unless the body handles SIGALRM, it ends a child that hangs, so the parent's wait below
      // ends too.
      alarm(seconds);
      char c;
      // Released when the parent closes its end: every child is there.
      (void)!read(go[0], &c, 1);
      const int result = body(i);
      std::fflush(nullptr);
      _exit(result);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (size_t i = 0; i < pids.size(); ++i) {
    int st = 0;
    if (pids[i] > 0 && waitpid(pids[i], &st, 0) == pids[i] && WIFEXITED(st)) status[i] = WEXITSTATUS(st);
  }
  return status;
}

std::string run_python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kSystemPython, "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  // A failing script marks the test as failed but does not stop it; the caller still gets the
  // output.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& o) {
  ChildResult r;
  if (argv.empty()) return r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of this child and of others started meanwhile; a
  // stray write end would hold back the end of a stream. The dup2 copies at 0 to 2 do not carry
  // the flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return r;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = -1;
  int rc = spawn_in_group(argv, o, &fa, &pid);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here, or reading its output would never reach the end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  r.started = true;

  size_t in_off = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, the child sees the end of its input at once.
  if (o.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could hang for good: the child stuck on a full output
    // pipe, the parent not reading it.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // A child that exits without reading its input would otherwise kill this process at the write;
  // now the write just fails. The setting holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  double deadline = now_seconds() + o.timeout_seconds;
  // Runs until the streams close, not until the child exits: a descendant that inherited an output
  // keeps this going up to the deadline.
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    // Closed streams leave no gap in p, so map tells which stream a slot stands for: with stdout
    // closed, slot 0 may be stderr (1).
    int map[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    if (in_fd >= 0) {
      p[n] = {in_fd, POLLOUT, 0};
      map[n++] = 2;
    }
    double left = deadline - now_seconds();
    if (left <= 0) {
      r.timed_out = true;
      // The negative number addresses the group, so descendants holding the pipes die as well.
      kill(-pid, SIGKILL);
      break;
    }
    // The extra millisecond keeps a remainder below 1 ms from rounding to 0 and spinning: 0.0004 s
    // gives 1 ms.
    int pr = poll(p, n, (int)std::min(left * 1000.0 + 1, 1000.0));
    if (pr < 0 && errno != EINTR) break;
    for (int i = 0; i < n && pr > 0; ++i) {
      // A hang-up or error also lands here; the read or write that follows finds out which it was.
      if (!p[i].revents) continue;
      if (map[i] == 2) {
        ssize_t w = write(in_fd, o.stdin_data.data() + in_off, o.stdin_data.size() - in_off);
        if (w > 0) in_off += (size_t)w;
        if (w < 0 || in_off >= o.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t got = read(fds[map[i]], buf, sizeof buf);
      if (got > 0) {
        sinks[map[i]]->append(buf, (size_t)got);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[map[i]]);
        fds[map[i]] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this child and the descendants it waited for, not of the earlier
  // children that getrusage would add in.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  take_usage(usage, &r);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const ChildOptions& o,
                                 const std::string& log_dir)
    : out_path_(log_dir + "/child.out"), err_path_(log_dir + "/child.err") {
  // Output goes to files, so nobody has to drain it while the child runs. The names are fixed and
  // the files truncated: children alive together need separate log folders.
  if (argv.empty()) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (spawn_in_group(argv, o, &fa, &pid) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
}

BackgroundChild::~BackgroundChild() {
  if (pid_ > 0 && running()) {
    // running() has just shown the child is not reaped, so its number cannot have passed to
    // another process.
    kill(-pid_, SIGKILL);
    finish(10);
  }
}

void BackgroundChild::pause_ms(int ms) { usleep(useconds_t(ms) * 1000); }

namespace {

// User and system time of the process itself (fields 14 and 15 of its
// stat, after the name's closing parenthesis), or -1.
double proc_own_cpu_seconds(pid_t pid) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name may itself hold blanks and parentheses, so the last one ends it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  // Skips fields 3 to 13, then reads two counts in clock ticks: 250 ticks at 100 a second are 2.5
  // s.
  if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

bool BackgroundChild::running() {
  if (pid_ <= 0 || reaped_) return false;
  // An ended process has no VmHWM line left and reads as -1, so the peak is sampled at each call
  // and the highest kept. Growth after the last call before the exit goes unseen.
  usage_.own_peak_kb = std::max(usage_.own_peak_kb, peak_rss_kib(("/proc/" + std::to_string(pid_) + "/status").c_str()));
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped. With nothing ended the call also returns 0, and the
  // zeroed si_pid tells the two apart.
  if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid != pid_) return true;
  // Ended and not yet reaped: its own figures are still there.
  usage_.own_cpu_seconds = proc_own_cpu_seconds(pid_);
  int status = 0;
  rusage usage{};
  pid_t r = wait4(pid_, &status, WNOHANG, &usage);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    take_usage(usage, &usage_);
    // Signal 0 only asks whether the group still has a member; with the leader reaped, that is a
    // descendant.
    usage_.group_left_behind = kill(-pid_, 0) == 0;
    return false;
  }
  return r == 0;
}

void BackgroundChild::signal(int sig) {
  // Goes to the process alone, not its group, and not after reaping, when the number may belong to
  // another process.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

ChildResult BackgroundChild::finish(double seconds) {
  ChildResult r;
  r.started = pid_ > 0;
  if (pid_ <= 0) return r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (running() && std::chrono::steady_clock::now() < end) pause_ms(20);
  // Asked once more, as the child may have ended during the last pause; only one still alive
  // counts as timed out. The loop after the kill ends once running() has reaped it, which fills
  // status_ and usage_.
  if (running()) {
    r.timed_out = true;
    kill(-pid_, SIGKILL);
    while (running()) pause_ms(5);
  }
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.term_signal = WTERMSIG(status_);
  r.cpu_seconds = usage_.cpu_seconds;
  r.peak_kb = usage_.peak_kb;
  r.own_cpu_seconds = usage_.own_cpu_seconds;
  r.own_peak_kb = usage_.own_peak_kb;
  r.group_left_behind = usage_.group_left_behind;
  r.out = out();
  r.err = err();
  return r;
}

std::string BackgroundChild::out() const { return read_text(out_path_); }
std::string BackgroundChild::err() const { return read_text(err_path_); }

bool read_ppm(const std::string& path, int* width, int* height, std::vector<uint32_t>* argb) {
  std::vector<uint8_t> d = read_file(path);
  int n = 0, maxv = 0;
  if (d.size() < 16 ||
      std::sscanf(reinterpret_cast<const char*>(d.data()), "P6 %d %d %d%n", width, height, &maxv, &n) != 3 ||
      maxv != 255 || *width < 0 || *height < 0)
    return false;
  // %n gives the header's length and one whitespace byte follows it: "P6 2 1 255\n" has n = 10, so
  // pixels start at 11 and the file must be 17 bytes. Missing or extra bytes are refused.
  const size_t at = size_t(n) + 1, count = size_t(*width) * size_t(*height);
  if (d.size() != at + count * 3) return false;
  argb->resize(count);
  for (size_t i = 0; i < count; ++i)
    (*argb)[i] = 0xFF000000u | uint32_t(d[at + 3 * i]) << 16 | uint32_t(d[at + 3 * i + 1]) << 8 | d[at + 3 * i + 2];
  return true;
}

WindowGeometry window_geometry(const std::string& id) {
  ChildOptions o;
  o.headless = false;
  ChildResult r = run_child({"xwininfo", "-id", id}, o);
  WindowGeometry g;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    std::string l = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    auto value = [&](const char* key, int* out) {
      size_t k = l.find(key);
      // A key absent from the line leaves the value alone, so an unknown window gives the default
      // geometry.
      if (k != std::string::npos) *out = std::atoi(l.c_str() + k + std::strlen(key));
    };
    value("Absolute upper-left X:", &g.x);
    value("Absolute upper-left Y:", &g.y);
    value("Width:", &g.w);
    value("Height:", &g.h);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return g;
}

WindowGeometry window_named(const std::string& name) {
  ChildOptions o;
  o.headless = false;
  ChildResult r = run_child({"xdotool", "search", "--name", name}, o);
  // Several windows may match; the first one printed is taken.
  std::string id = r.out.substr(0, r.out.find('\n'));
  return id.empty() ? WindowGeometry() : window_geometry(id);
}

bool load_png(const std::string& path, int* width, int* height, std::vector<uint32_t>* argb) {
  int w = 0, h = 0, comp = 0;
  // Asks for 4 channels whatever the file has, so the loop can step by 4; comp is not used. On
  // failure the outputs stay as they were.
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &comp, 4);
  if (!px) return false;
  argb->resize((size_t)w * h);
  for (size_t i = 0; i < argb->size(); ++i) {
    const unsigned char* q = px + i * 4;
    (*argb)[i] = (uint32_t)q[3] << 24 | (uint32_t)q[0] << 16 | (uint32_t)q[1] << 8 | q[2];
  }
  stbi_image_free(px);
  *width = w;
  *height = h;
  return true;
}

bool save_png(const std::string& path, int width, int height, const uint32_t* argb) {
  std::vector<unsigned char> rgba((size_t)width * height * 4);
  for (size_t i = 0; i < (size_t)width * height; ++i) {
    uint32_t c = argb[i];
    rgba[i * 4 + 0] = (c >> 16) & 0xFF;
    rgba[i * 4 + 1] = (c >> 8) & 0xFF;
    rgba[i * 4 + 2] = c & 0xFF;
    // The source's alpha is dropped, so the saved picture is opaque.
    rgba[i * 4 + 3] = 0xFF;
  }
  return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

namespace {

std::set<std::string> folder_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // A build running beside the tests adds programs and their CMake
      // files here: those are the build's, not a test's.
      const std::string name = e->d_name;
      struct stat st;
      const std::string path = dir + "/" + name;
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cmake") == 0) continue;
      // Folders carry the execute bit too; asking for a regular file keeps a folder left by a test
      // in the list.
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) continue;
      names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// Runs before the result printer, so a test that left an entry shows as failed.
class FolderGuard : public ::testing::EmptyTestEventListener {
 public:
  explicit FolderGuard(std::string dir) : dir_(std::move(dir)) {}
  void OnTestStart(const ::testing::TestInfo&) override { before_ = folder_entries(dir_); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::string added;
    for (const std::string& name : folder_entries(dir_))
      if (!before_.count(name)) added += " " + name;
    if (!added.empty()) ADD_FAILURE() << "the test left new entries beside the test program in " << dir_ << ":" << added;
  }

 private:
  std::string dir_;
  std::set<std::string> before_;
};

}  // namespace

bool guard_test_program_folder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  // readlink adds no terminator; the size passed above leaves room for this one.
  self[n] = 0;
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  ::testing::TestEventListeners& all = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = all.Release(all.default_result_printer());
  // The listener list owns what is appended, so the guard is not deleted here.
  all.Append(new FolderGuard(dir));
  if (printer) all.Append(printer);
  return true;
}

UdpPortClaim::UdpPortClaim(int first, int last, int avoid) {
  for (int p = last; p >= first; --p) {
    if (p == avoid) continue;
    // The claim: an abstract name only one socket on the machine can hold,
    // let go when this process ends however it ends.
    const int claim = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (claim < 0) return;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // The zero left in sun_path[0] marks the name as abstract, so no file appears on disk.
    const int len = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "ardenfall-test-udp-%d", p);
    // In an abstract name every byte up to the given length counts, so the exact length is passed:
    // for a five-digit port 2 + 1 + 24 = 27.
    if (::bind(claim, reinterpret_cast<sockaddr*>(&name), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len)) != 0) {
      ::close(claim);
      continue;
    }
    // Free now: nobody outside the tests holds it either.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(p));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free_now = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // The probe is closed again so that the test can bind the port itself; the claim only keeps
    // away others that use this class.
    if (probe >= 0) ::close(probe);
    if (!free_now) {
      ::close(claim);
      continue;
    }
    fd_ = claim;
    port_ = p;
    return;
  }
}

UdpPortClaim::~UdpPortClaim() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ardenfall_test
