// The game's side of the shader probe: its digest of a preset, the probe's
// start with an argument vector, the watch over its processor time and
// memory from /proc, its end (killed and reaped), and the verdicts kept.
#include "host/glsl_shader_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/sha256.h"

extern char** environ;

namespace {

void put(Sha256Stream* h, const void* data, size_t n) {
  const uint64_t size = n;
  sha256_stream_update(h, &size, sizeof size);
  if (n) sha256_stream_update(h, data, n);
}
void put_text(Sha256Stream* h, const char* s) { put(h, s ? s : "", s ? std::strlen(s) : 0); }
template <class T>
void put_value(Sha256Stream* h, T v) {
  sha256_stream_update(h, &v, sizeof v);
}


double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double seconds_of(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The probe's processor time (user and system, every thread) from
// /proc/<pid>/stat, or -1.
double proc_cpu_seconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  // Fields after the command's closing parenthesis (the name may hold any
  // byte): state is field 3, utime 14 and stime 15.
  const char* p = std::strrchr(text, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

long GlslProbe_PeakKib(pid_t pid) {
  char path[64];
  if (pid)
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  else
    std::snprintf(path, sizeof path, "/proc/self/status");
  FILE* f = std::fopen(path, "re");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (!std::strncmp(line, "VmHWM:", 6)) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

namespace {

// What ended the trial before the probe said its verdict.
enum class Cut { kNone, kStopped, kCpu, kMemory, kWall };

// Reads what the probe printed (the pipe does not block), its first 4 KiB
// kept: what read gave.
ssize_t read_some(int fd, std::string* said) {
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0 && said->size() < 4096) said->append(buffer, size_t(got));
  return got;
}

// What the probe said after `word` and a blank at the start of one of its
// lines, to the end of what it said; null when it said no such line.
const char* said_after(const std::string& said, const char* word) {
  const std::string line = std::string("\n") + word + " ";
  const size_t at = ("\n" + said).find(line);
  return at == std::string::npos ? nullptr : said.c_str() + at + line.size() - 1;
}

// Kills the slot's probe (its lock held); with `reap`, waits for its end.
void kill_locked(GlslProbeSlot* slot, bool reap) {
  if (slot->pid <= 0) return;
  kill(slot->pid, SIGKILL);
  if (!reap) return;
  while (waitpid(slot->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  slot->pid = 0;
}

}  // namespace

void GlslShader_Digest(const GlslShader* s, const ByteArray* sources, const GlslWarmView& view, const char* renderer,
                       uint8_t out[kGlslDigestBytes]) {
  Sha256Stream h;
  sha256_stream_init(&h);
  // The build's and its judge's version: verdicts kept by a judge that took
  // the game's own peak for the trial's are not taken.
  put_text(&h, "shader preset build 3");
  put_text(&h, renderer);
  for (int v : {view.frame_width, view.frame_height, view.x, view.y, view.width, view.height})
    put_value<int32_t>(&h, v);
  put_value<uint8_t>(&h, view.linear_filtering);
  put_value<int32_t>(&h, s->n_pass);
  for (int i = 1; i <= s->n_pass; ++i) {
    const GlslPass& p = s->pass[i];
    put(&h, sources[i].data, sources[i].size);
    for (uint32_t v : {uint32_t(p.scale_type_x), uint32_t(p.scale_type_y), uint32_t(p.float_framebuffer),
                       uint32_t(p.srgb_framebuffer), uint32_t(p.mipmap_input), p.wrap_mode, p.frame_count_mod,
                       p.filter})
      put_value(&h, v);
    put_value(&h, p.scale_x);
    put_value(&h, p.scale_y);
  }
  put_value<int32_t>(&h, s->n_texture);
  for (int i = 0; i < s->n_texture; ++i) {
    const GlslTexture& t = s->textures[i];
    put_text(&h, t.id);
    // The file's bytes as they were read, which the build decodes.
    uint64_t size = 0;
    const uint8_t* bytes = GlslTexture_Bytes(&s->textures[t.file_of], &size);
    put_text(&h, t.filename ? "file" : "none");
    put(&h, bytes, size_t(size));
    put_value(&h, t.filter);
    put_value(&h, t.wrap_mode);
    put_value(&h, t.mipmap);
  }
  put_value<int32_t>(&h, s->n_param);
  for (int i = 0; i < s->n_param; ++i) {
    const GlslParam& p = s->params[i];
    put_text(&h, p.id);
    put_value(&h, p.has_value);
    put_value(&h, p.value);
    put_value(&h, p.min);
    put_value(&h, p.max);
  }
  sha256_stream_final(&h, out);
}

std::string GlslProbe_Path() {
  if (const char* set = std::getenv("ARDENFALL_SHADER_PROBE"); set && *set) return set;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return kGlslProbeName;
  std::string path(exe, size_t(n));
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kGlslProbeName;
}

void GlslProbeSlot_End(GlslProbeSlot* slot, bool reap) {
  std::lock_guard<std::mutex> lock(slot->mutex);
  slot->ended = true;
  kill_locked(slot, reap);
}

namespace {

// What a trial took, as its refusal names it.
std::string figures_of(const GlslVerdict& cost) {
  char figures[96];
  std::snprintf(figures, sizeof figures, " (%u.%02u s of the processor, %u MiB at its peak)",
                unsigned(cost.centiseconds / 100), unsigned(cost.centiseconds % 100), unsigned(cost.peak_mib));
  return figures;
}

}  // namespace

std::string GlslProbe_CostCause(const GlslVerdict& verdict) {
  const std::string figures = figures_of(verdict);
  if (verdict.kind == GlslKept::kTooLarge)
    return "trying it needed more than " + std::to_string(kGlslProbeBytes >> 20) + " MiB" + figures;
  return "trying it took more than " + std::to_string(int(kGlslProbeSeconds)) + " seconds of the processor" + figures;
}

GlslProbeVerdict GlslProbe_Try(GlslProbeSlot* slot, const GlslProbeRun& run, GlslVerdict* kept) {
  *kept = GlslVerdict{};
  auto refuse = [&](const std::string& why) {
    GlslShader_Refuse("Shader preset '%s' refused: %s; drawing without it\n", run.name, why.c_str());
    return GlslProbeVerdict::kRefused;
  };
  if (access(run.probe, X_OK) != 0)
    return refuse(std::string("the shader probe that tries presets first, '") + run.probe + "', cannot be run (" +
                  std::strerror(errno) + ")");
  char numbers[8][24];
  const int values[8] = {int(getpid()), run.view.frame_width, run.view.frame_height, run.view.x,
                         run.view.y,    run.view.width,       run.view.height,       run.view.linear_filtering};
  for (int i = 0; i < 8; ++i) std::snprintf(numbers[i], sizeof numbers[i], "%d", values[i]);
  char* argv[] = {const_cast<char*>(run.probe), numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                  numbers[5],  numbers[6],  numbers[7],  const_cast<char*>("--"), const_cast<char*>(run.path),
                  nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return refuse(std::string("no pipe to its probe (") + std::strerror(errno) + ")");
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int spawned = ECANCELED;
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (!slot->ended) spawned = posix_spawn(&pid, run.probe, &actions, &attr, argv, environ);
    if (spawned == 0) {
      slot->pid = pid;
      // A second line behind the watch below, for a watch that gets no
      // processor: the kernel ends the probe a second past its time.
      const rlim_t seconds = rlim_t(std::ceil(kGlslProbeSeconds)) + 1;
      const rlimit cpu = {seconds, seconds + 1};
      prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    if (spawned == ECANCELED) return GlslProbeVerdict::kStopped;
    return refuse(std::string("its probe '") + run.probe + "' did not start (" + std::strerror(spawned) + ")");
  }
  // Wakes the watch at the probe's end (glibc's declaration of the call
  // lacks C linkage for C++ here).
  const int exit_fd = int(syscall(SYS_pidfd_open, pid, 0));

  std::string said;  // what the probe printed, its first 4 KiB
  bool reading = true;
  // What it held once its window and context were made, as it said before
  // it read the preset; until then (or should it not know) nothing.
  long baseline_kib = 0;
  // Its own resident peak, as seen in /proc while it ran and as it said at
  // its end: never the kernel's ru_maxrss of the child, which carries the
  // game's own high-water mark into the probe it started.
  long peak_kib = 0;
  bool started_line = false;
  Cut cut = Cut::kNone;
  bool reaped_here = false;
  int status = 0;
  rusage usage{};
  const double started = now_seconds();
  for (;;) {
    pollfd fds[2] = {{reading ? out[0] : -1, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    const int n = poll(fds, exit_fd >= 0 ? 2 : 1, 10);
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = read_some(out[0], &said);
      reading = got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
    }
    if (!started_line && said.compare(0, std::strlen(kGlslProbeStartWord), kGlslProbeStartWord) == 0 &&
        said.find('\n') != std::string::npos) {
      started_line = true;
      baseline_kib = std::max(0L, std::atol(said.c_str() + std::strlen(kGlslProbeStartWord)));
    }
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (slot->pid != pid) break;  // killed and reaped by whoever gave it up
      siginfo_t info{};
      if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        slot->pid = 0;
        reaped_here = true;
        slot->cpu_seconds = std::max(slot->cpu_seconds, seconds_of(usage));
        if (slot->ended) cut = Cut::kStopped;  // killed by whoever gave it up
        break;
      }
      if (cut == Cut::kNone) {
        if (slot->ended) {
          cut = Cut::kStopped;
        } else {
          const double cpu = proc_cpu_seconds(pid);
          peak_kib = std::max(peak_kib, GlslProbe_PeakKib(pid));
          slot->cpu_seconds = std::max(slot->cpu_seconds, cpu);
          if (cpu > kGlslProbeSeconds)
            cut = Cut::kCpu;
          else if (peak_kib > baseline_kib && uint64_t(peak_kib - baseline_kib) << 10 > kGlslProbeBytes)
            cut = Cut::kMemory;
          else if (now_seconds() - started > kGlslProbeWallSeconds)
            cut = Cut::kWall;
        }
        if (cut != Cut::kNone) kill(pid, SIGKILL);
      }
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  // What it printed before it ended: its end closed the pipe's other side.
  while (reading && reaped_here && read_some(out[0], &said) > 0) {
  }
  close(out[0]);
  if (!reaped_here || cut == Cut::kStopped) return GlslProbeVerdict::kStopped;
  // Judged again from the whole run: its processor time as the kernel
  // counted it, and its peak as it said it at its end, so that a peak or a
  // last stretch of time between two looks counts too.
  if (const char* peak = said_after(said, kGlslProbePeakWord)) peak_kib = std::max(peak_kib, std::atol(peak));
  const double cpu = seconds_of(usage);
  const long grown_kib = peak_kib - baseline_kib;
  GlslVerdict cost;
  cost.centiseconds = uint32_t(std::min(std::lround(cpu * 100), 100000000L));
  cost.peak_mib = uint32_t(std::clamp(peak_kib >> 10, 0L, long(1) << 24));
  const std::string figures = figures_of(cost);
  if (cut == Cut::kCpu || cpu > kGlslProbeSeconds || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
    cost.kind = GlslKept::kTooLong;
    *kept = cost;
    return refuse(GlslProbe_CostCause(cost));
  }
  if (cut == Cut::kMemory || (grown_kib > 0 && uint64_t(grown_kib) << 10 > kGlslProbeBytes)) {
    cost.kind = GlslKept::kTooLarge;
    *kept = cost;
    return refuse(GlslProbe_CostCause(cost));
  }
  if (cut == Cut::kWall)
    return refuse("trying it did not end within " + std::to_string(int(kGlslProbeWallSeconds)) + " seconds" +
                  figures);
  if (WIFSIGNALED(status))
    return refuse(std::string("trying it crashed the driver (") + strsignal(WTERMSIG(status)) + ")" + figures);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    // It said why on standard error; the first line of that is repeated
    // on its output, for the screen.
    if (const char* line = said_after(said, kGlslProbeRefusedWord)) GlslShader_NoteRefusal(line);
    return GlslProbeVerdict::kRefused;
  }
  char digest[2 * kGlslDigestBytes + 1];
  HexLower(run.digest, kGlslDigestBytes, digest);
  const std::string passed = std::string(kGlslProbePassWord) + " " + digest + "\n";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.find(passed) == std::string::npos) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && said.find(kGlslProbePassWord) != std::string::npos)
      return refuse("its files changed while it was tried");
    return refuse("its probe failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                  ")");
  }
  kept->kind = GlslKept::kPassed;
  return GlslProbeVerdict::kPassed;
}

