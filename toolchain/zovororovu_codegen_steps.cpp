// The steps of "Generate & rebuild": each runs an outside program through the
// toolchain wrapper, shows its lines as live status, logs them to
// <build>/zovororovu_rebuild.log and turns a failure into a short message.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "toolchain/zovororovu_codegen_internal.h"

// Runs the generator and cmake as child processes and turns their output into progress calls, log
// lines and short error texts. The launcher enters through the generate and rebuild hooks; each
// step opens a log section, starts its child in its own process group, reads the pipe to the end
// and only then collects the exit code. Opening a section clears the error lines and hint that the
// line logger gathers and the failure message prints, so it must come before the step. The stop
// flag and the group id are atomics because a stop may come from another thread; the other state
// belongs to the one running job.
extern char** environ;

namespace {

// Opened by the first step that has a build directory and then kept open, so all later steps write
// to the same file.
FILE* g_step_log;
// A stop asked for by the launcher (a close or SIGTERM during a job), and the
// process group of the step running now (0: none).
std::atomic<int> g_cancel{0};
std::atomic<pid_t> g_step_group{0};
char g_step_log_path[1400];
char g_step_errs[6][200];
int g_step_err_n;
char g_step_hint[240];

const char kFutureDatedHint[] =
    "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . -exec "
    "touch {} +";

// Sources the pack's env.sh when a pack is active, then becomes the program:
// every argument reaches it unchanged, none is read by the shell.
const char kWrapper[] = "if [ -n \"$0\" ] && [ -f \"$0/env.sh\" ]; then . \"$0/env.sh\"; fi; exec \"$@\"";

// Plain case-sensitive substring search, so a harmless line such as "0 errors" matches as well.
// That only affects which lines a failure message quotes; success is decided by the exit code.
bool is_error_line(const char* line) {
  static const char* const kWords[] = {"error", "Error", "ERROR", "FAILED", "undefined reference", "fatal",
                                       "No such file", "ninja: build stopped"};
  for (const char* w : kWords)
    if (std::strstr(line, w)) return true;
  return false;
}

// Keeps the newest six lines. A seventh moves entries 1 to 5 down to 0 to 4, dropping the oldest,
// and lands in slot 5. Each is cut to 199 bytes.
void add_error(const char* line) {
  if (g_step_err_n == 6) {
    for (int i = 1; i < 6; ++i) std::memcpy(g_step_errs[i - 1], g_step_errs[i], sizeof g_step_errs[0]);
    g_step_err_n = 5;
  }
  cgh::copy(g_step_errs[g_step_err_n++], sizeof g_step_errs[0], line);
}

// Appends to out while room remains; false once the text reached the end.
bool append(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// out must already hold a terminated string. Text that does not fit is cut but stays in place:
// with 7 of 10 bytes used, "xyz" adds "xy" and returns false.
bool append(char* out, size_t size, const char* format, ...) {
  size_t used = std::strlen(out);
  if (used + 1 >= size) return false;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(out + used, size - used, format, ap);
  va_end(ap);
  return n >= 0 && size_t(n) < size - used;
}

// The wrapper around argv: sh -c <wrapper> <toolchain root> argv...
std::vector<const char*> wrapped(const char* const* argv) {
  // After -c and the script, sh takes the next argument as $0, here the toolchain root, and the
  // rest as "$@". An empty root makes the script skip env.sh. Only pointers are stored, so the
  // strings must outlive the spawn.
  std::vector<const char*> out = {"/bin/sh", "-c", kWrapper, cgh::g_toolchain_root};
  // Stops at the null entry, so argv must end with one.
  for (const char* const* a = argv; *a; ++a) out.push_back(*a);
  out.push_back(nullptr);
  return out;
}

}  // namespace

namespace cgh {

// On success the caller owns *read_fd and must close it, and must wait for the returned pid.
pid_t spawn_wrapped(const char* const* argv, bool capture_stderr, int* read_fd) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program. The copies that
  // dup2 puts on 1 and 2 do not carry the flag and stay open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (capture_stderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<const char*> args = wrapped(argv);
  // A group of its own: a stop reaches the program and everything it started
  // (ninja, the compilers, the generator's children).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid, ...)
  // reaches the whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // What is started here is the shell, so a missing program does not show up as a failed spawn: sh
  // starts, its exec fails, and the step ends with exit code 127.
  int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char* const*>(args.data()), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go; while it is open, reading the pipe would never reach end of
  // file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // posix_spawn returns its error instead of setting errno. It is stored after close, which
    // could overwrite it, because run_lines reads errno for its message.
    errno = rc;
    return 0;
  }
  *read_fd = fds[0];
  return pid;
}

}  // namespace cgh

using namespace cgh;

namespace {

// Runs argv through the wrapper and hands its output lines to `on_line`:
// the exit code, or -1 with the message in `error` when it could not start
// (`what` names it) or be waited for.
const char kStoppedText[] = "Build stopped: the previous game was kept.";

// A result of -1 means the error text is already written; for a positive exit code the caller
// still has to write one. argv must end with a null entry.
template <class OnLine>
int run_lines(const std::vector<const char*>& argv, bool capture_stderr, const std::string& what, OnLine on_line,
              char* error, size_t error_size) {
  // The flag stays up after a stop, so the steps that follow fail here without starting anything.
  if (g_cancel.load()) {
    set_error(error, error_size, "%s", kStoppedText);
    return -1;
  }
  int fd = -1;
  errno = 0;
  pid_t pid = spawn_wrapped(argv.data(), capture_stderr, &fd);
  // The group is stored before the flag is read, while host_cancel_setup_job raises the flag
  // before it reads the group. Whichever thread comes second sees the other's value, so a stop
  // during the start is not lost. Swapping either pair would open a gap.
  if (pid) g_step_group.store(pid);
  // A stop that came while it started.
  if (pid && g_cancel.load()) kill(-pid, SIGTERM);
  if (!pid) {
    if (errno == EMFILE || errno == ENFILE)
      set_error(error, error_size, "pipe() failed: %s", std::strerror(errno));
    else
      set_error(error, error_size, "Failed to spawn %s: %s", what.c_str(), std::strerror(errno));
    return -1;
  }
  // Output is read to the end before waiting: a child blocked on a full pipe would never exit.
  // Reading ends when the last process holding the write end closes it, which includes the child's
  // own children.
  for_each_line(fd, on_line);
  close(fd);
  int code = wait_child(pid);
  // Once the child has been collected the system may reuse its id, so a later stop must not find
  // it here.
  g_step_group.store(0);
  // A stop outranks the exit code, even 0: a child that finished just as the stop came still
  // counts as stopped.
  if (g_cancel.load()) {
    step_log_line(kStoppedText);
    set_error(error, error_size, "%s", kStoppedText);
    return -1;
  }
  if (code < 0) set_error(error, error_size, "waitpid failed: %s", std::strerror(errno));
  return code;
}

}  // namespace

// With no step running only the flag is raised, and the next step refuses to start. The result is
// 1 either way.
int host_cancel_setup_job(int force) {
  g_cancel.store(1);
  pid_t group = g_step_group.load();
  if (group > 0) kill(-group, force ? SIGKILL : SIGTERM);
  std::fprintf(stderr, "zovororovu-codegen: stop requested%s\n", force ? " (forced)" : "");
  return 1;
}

// Lowering the stop flag is what lets steps run again after a stop.
void cgh::step_log_reset() {
  g_cancel.store(0);
  if (g_step_log) std::fclose(g_step_log);
  g_step_log = nullptr;
  g_step_log_path[0] = '\0';
  g_step_err_n = 0;
  g_step_hint[0] = '\0';
}

const char* step_log_path() { return g_step_log_path; }

void step_log_open(const char* label) {
  g_step_err_n = 0;
  g_step_hint[0] = '\0';
  const char* l = label ? label : "";
  if (!g_step_log && g_build_dir[0]) {
    mkdir_p(g_build_dir);
    char path[1400];
    if (join(path, sizeof path, g_build_dir, "zovororovu_rebuild.log")) {
      // "a" keeps the logs of earlier runs and "e" keeps the file from being inherited by the
      // child processes.
      g_step_log = std::fopen(path, "ae");
      // The path is recorded only once the file is open, so a failure message does not point to a
      // log that could not be created.
      if (g_step_log) copy(g_step_log_path, sizeof g_step_log_path, path);
    }
  }
  if (g_step_log) {
    std::fprintf(g_step_log, "\n==== %s ====\n", l);
    std::fflush(g_step_log);
  }
  std::fprintf(stderr, "zovororovu-codegen: ==== %s ====\n", l);
}

void step_log_line(const char* line) {
  if (!present(line)) return;
  std::fprintf(stderr, "  %s\n", line);
  if (g_step_log) {
    std::fprintf(g_step_log, "%s\n", line);
    // Flushed line by line, so the log is complete up to this point even if the process is killed
    // or replaced.
    std::fflush(g_step_log);
  }
  if (!g_step_hint[0] && std::strstr(line, "still dirty after 100 tries")) copy(g_step_hint, sizeof g_step_hint, kFutureDatedHint);
  if (is_error_line(line)) add_error(line);
}

// Puts the most useful text first, in case the buffer runs out: the exit code, the hint, the two
// newest error lines with the newest first, then the log path. With errors A, B and C it shows C
// and B, while standard error gets all three in order.
void step_fail_message(char* out, size_t size, const char* what, int code) {
  if (!out || size == 0) return;
  out[0] = '\0';
  append(out, size, "%s failed (exit %d).", what, code);
  bool go_on = true;
  if (g_step_hint[0]) {
    if (size - std::strlen(out) >= 8)
      go_on = append(out, size, "\n%s", g_step_hint);
    else
      go_on = false;
  }
  if (go_on) {
    for (int i = g_step_err_n - 1, shown = 0; i >= 0 && shown < 2; --i, ++shown) {
      if (size - std::strlen(out) < 8) break;
      if (!append(out, size, "\n%.120s", g_step_errs[i])) break;
    }
  }
  // With the minimum of 13 bytes left, the prefix takes 6 and the terminator 1, leaving 6 for the
  // path; with less the line is left out.
  if (g_step_log_path[0] && size - std::strlen(out) > 12) append(out, size, "\nLog: %s", g_step_log_path);
  std::fprintf(stderr, "zovororovu-codegen: %s failed (exit %d)\n", what, code);
  if (g_step_hint[0]) std::fprintf(stderr, "zovororovu-codegen: %s\n", g_step_hint);
  for (int i = 0; i < g_step_err_n; ++i) std::fprintf(stderr, "zovororovu-codegen:   %s\n", g_step_errs[i]);
  if (g_step_log_path[0]) std::fprintf(stderr, "zovororovu-codegen: full log: %s\n", g_step_log_path);
}

// Returns 1 on success and 0 with error filled. arguments needs no null at its end, because count
// gives its length.
int run_cmake_posix(const char* const* arguments, int count, const char* label, VantraLauncherCProgressFn fn,
                    void* user, char* error, float base, size_t error_size) {
  std::vector<const char*> argv = {g_cmake};
  for (int i = 0; i < count; ++i) argv.push_back(arguments[i]);
  argv.push_back(nullptr);
  int n = 0;
  int code = run_lines(argv, true, std::string("cmake ") + label, [&](const char* line) {
    step_log_line(line);
    if (fn) {
      float f = base + (float(n % 80) / 100.0f) * 0.5f;
      progress(fn, user, line, f > 0.95f ? 0.95f : f);
    }
    ++n;
  }, error, error_size);
  if (code < 0) return 0;
  if (code == 0) return 1;
  std::string name = std::string("cmake ") + label;
  step_fail_message(error, error_size, name.c_str(), code);
  return 0;
}

// Lines that start with "{" are read as events; anything else is ordinary output and goes to the
// log without a progress call.
void generate_dispatch_line(const char* line, VantraLauncherCProgressFn fn, void* user) {
  if (!present(line)) return;
  if (line[0] != '{') {
    step_log_line(line);
    return;
  }
  if (!fn) return;
  char event[64];
  json_get_string(line, "event", event, sizeof event);
  // Static, so this function must not run on two threads at once; the rule of one job at a time
  // ensures that.
  static char message[4096];
  if (std::strcmp(event, "phase") == 0) {
    char phase[64];
    json_get_string(line, "message", message, sizeof message);
    json_get_string(line, "phase", phase, sizeof phase);
    double pct = -1;
    // An absent number becomes -1, the same value log and error events pass below. A number that
    // is present goes to the callback unscaled.
    if (!json_get_number(line, "pct", &pct)) pct = -1;
    // An event with neither message nor phase passes a null status, so the callback must accept
    // null.
    const char* status = message[0] ? message : (phase[0] ? phase : nullptr);
    progress(fn, user, status, float(pct));
  } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
    if (!json_get_string(line, "message", message, sizeof message)) return;
    step_log_line(message);
    progress(fn, user, message, -1.0f);
  }
}

int run_generate_posix(const char* rom, VantraLauncherCProgressFn fn, void* user, char* error, size_t error_size) {
  std::vector<const char*> argv = {g_python, g_cli_path, "generate", "--project-root", g_project_root, "--rom", rom,
                                   "--cfg-dir", g_cfg_dir, "--out-dir", g_out_dir};
  if (g_has_funcs_h) argv.insert(argv.end(), {"--funcs-h", g_funcs_h});
  if (g_cfg_roots) argv.push_back("--cfg-roots");
  if (g_cfg && present(g_cfg->expected_crc32)) argv.insert(argv.end(), {"--expected-crc32", g_cfg->expected_crc32});
  if (g_cfg && present(g_cfg->expected_sha256))
    argv.insert(argv.end(), {"--expected-sha256", g_cfg->expected_sha256});
  argv.push_back("--json-progress");
  argv.push_back(nullptr);
  // Standard error is not captured, so stray text can't mix with the JSON lines on standard
  // output. It goes to this process's own standard error and does not reach the step log.
  int code = run_lines(argv, false, "snesvantra generate",
                       [&](const char* line) { generate_dispatch_line(line, fn, user); }, error, error_size);
  if (code < 0) return 0;
  if (code == 0) return 1;
  // Exit code 3 is the generator's signal for a ROM that failed verification; it gets a plain
  // message instead of the log excerpt.
  if (code == 3) {
    set_error(error, error_size, "ROM verification failed (wrong dump).");
    return 0;
  }
  step_fail_message(error, error_size, "zovororovu generate", code);
  return 0;
}

int host_prepare_generate(const char* rom, char* out, int out_size, char* error, int error_size,
                          VantraLauncherCProgressFn fn, void* user) {
  // A negative size would turn into a huge size_t, so it becomes 0 and set_error then writes
  // nothing.
  size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (!g_ready) {
    set_error(error, esize, "Local codegen tools are not available.");
    return 0;
  }
  if (!present(rom)) {
    set_error(error, esize, "No ROM selected.");
    return 0;
  }
  if (!resolve_tools(error, esize)) return 0;
  step_log_open("zovororovu generate");
  progress(fn, user, "Starting snesvantra generate\xE2\x80\xA6", 0.02f);
  if (!run_generate_posix(rom, fn, user, error, esize)) return 0;
  // This step hands back the ROM path it was given, unlike host_rebuild_game, which hands back the
  // executable.
  if (out && out_size > 0) copy(out, size_t(out_size), rom);
  progress(fn, user, "Generate complete", 1.0f);
  return 1;
}

int run_cmake_configure_posix(VantraLauncherCProgressFn fn, void* user, char* error, size_t error_size) {
  mkdir_p(g_build_dir);
  // Trees unpacked from a zip made in another time zone carry modification
  // times in the future, which keep the build dirty for ever.
  char marker[1400];
  // The empty marker file carries the current time, which find uses as its reference. With the
  // marker at 12:00, a source dated 15:00 is touched back to now and one from 11:00 is left alone.
  // The build directory is pruned, and a failure here does not stop the configure.
  if (join(marker, sizeof marker, g_build_dir, ".zovororovu_now")) {
    int mfd = open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (mfd >= 0) {
      close(mfd);
      const char* find[] = {"find", g_project_root, "-path", g_build_dir, "-prune", "-o", "-newer", marker,
                            "-type", "f", "-exec", "touch", "{}", "+", nullptr};
      if (run_quiet(find, false) == 0) step_log_line("checked for future-dated files (zip time zone)");
      unlink(marker);
    }
  }
  // The pack's ninja comes first, then one on PATH. If neither exists the name stays empty and
  // cmake picks its default generator.
  char ninja[1100] = "";
  if (!(g_toolchain_root[0] && pack_tool(g_toolchain_root, "ninja", ninja, sizeof ninja)) && shell_has("ninja"))
    copy(ninja, sizeof ninja, "ninja");
  // args keeps a pointer into this string, so it must live until run_cmake_posix returns.
  std::string make_program = std::string("-DCMAKE_MAKE_PROGRAM=") + ninja;
  std::vector<const char*> args = {"-S", g_project_root, "-B", g_build_dir, "-DCMAKE_BUILD_TYPE=Release"};
  if (ninja[0]) {
    args.insert(args.end(), {"-G", "Ninja"});
    if (g_toolchain_root[0]) args.push_back(make_program.c_str());
  }
  mkdir_p(g_build_dir);
  step_log_open("cmake configure");
  return run_cmake_posix(args.data(), int(args.size()), "configure", fn, user, error, 0.05f, error_size);
}

// `--parallel` without a number ignores CMAKE_BUILD_PARALLEL_LEVEL: the
// player's own limit, else the processors this process may run on.
int build_jobs() {
  const char* env = std::getenv("CMAKE_BUILD_PARALLEL_LEVEL");
  // Requiring a leading digit rejects the blanks and signs strtol would accept. "8" gives 8, while
  // "0", "8x", "-4" and "2000" fall through to the processor count.
  if (env && *env >= '0' && *env <= '9') {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(env, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= 1024) return int(n);
  }
  cpu_set_t set;
  // Counts the processors this process is allowed to use: 4 if it is limited to 4 of 16. If the
  // call fails, the number online is used, and never less than 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// Each stage relies on the one before: tools, a configured build tree, the build, then the check
// for the executable. The first failure returns 0 with error filled.
int host_rebuild_game(const char*, char* out, int out_size, char* error, int error_size, VantraLauncherCProgressFn fn,
                      void* user) {
  size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (!g_ready || !g_build_dir[0]) {
    set_error(error, esize, "Project tree is not available.");
    return 0;
  }
  // The reason goes into a local buffer because missing tools are not yet a failure; error is
  // filled only if fetching them fails as well.
  char why[264];
  if (!resolve_tools(why, sizeof why)) {
    progress(fn, user, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6", 0.02f);
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, fn, user)) return 0;
  }
  if (!g_cmake[0]) {
    set_error(error, esize, "CMake build environment is not available.");
    return 0;
  }
  // A cache without a build system is what a failed first configure leaves:
  // building from it would fail for ever, so it configures again.
  char cache[1400], ninja_file[1400], make_file[1400];
  // A Makefile counts as well as build.ninja, because without ninja the configure step names no
  // generator and cmake may write Makefiles.
  bool configured = join(cache, sizeof cache, g_build_dir, "CMakeCache.txt") && is_regular_file(cache) &&
                    ((join(ninja_file, sizeof ninja_file, g_build_dir, "build.ninja") && is_regular_file(ninja_file)) ||
                     (join(make_file, sizeof make_file, g_build_dir, "Makefile") && is_regular_file(make_file)));
  if (!configured) {
    progress(fn, user, "Configuring build (first time)\xE2\x80\xA6", 0.05f);
    if (!run_cmake_configure_posix(fn, user, error, esize)) return 0;
  }
  progress(fn, user, "Starting cmake --build\xE2\x80\xA6", 0.3f);
  step_log_open("cmake --build");
  char jobs[16];
  std::snprintf(jobs, sizeof jobs, "%d", build_jobs());
  const char* args[] = {"--build", g_build_dir, "--parallel", jobs, "--target", g_cmake_target};
  // The 6 is the length of args and must change with it.
  if (!run_cmake_posix(args, 6, "--build", fn, user, error, 0.3f, esize)) return 0;
  // A successful cmake run only proves that the target was built; the configured executable name
  // may still not match what it produced.
  if (!is_regular_file(g_exe_path)) {
    set_error(error, esize, "Build succeeded but binary missing: %s", g_exe_path);
    return 0;
  }
  // The rebuilt game keeps the player's files in this build's folder, not in
  // the build folder (a routine `rm -rf build` must not take the saves).
  zovororovu_write_player_folder_record(g_exe_path);
  if (out && out_size > 0) copy(out, size_t(out_size), g_exe_path);
  progress(fn, user, "Build complete", 1.0f);
  return 1;
}
