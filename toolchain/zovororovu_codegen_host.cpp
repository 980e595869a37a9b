// The rebuild host's wiring: the project tree, the setup flow of the
// launcher's game-info record, the hand-off to an already rebuilt executable
// and the relaunch after a rebuild.
#include "toolchain/zovororovu_codegen_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "execution/generated_program.h"
#include "host/host_paths.h"
#include "common/util.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "toolchain/zovororovu_codegen_internal.h"

namespace cgh {

// Wires a launcher's game-info record to a project tree on disk. Applying a configuration copies
// its texts into the buffers below, finds the project root, derives the script, build and
// executable paths from it, then fills the record's hooks and labels. If a rebuilt executable
// already exists, the process may be replaced by it before the wiring returns; otherwise the
// launcher goes on with the setup hooks, and the relaunch at the end replaces the process instead.
// The same buffers feed the build steps, and an empty path buffer means "not found".
const CodegenHostConfig* g_cfg;
// Becomes 1 once both the project root and the generator script were found; the generate and
// rebuild hooks refuse to run while it is 0.
int g_ready;
char g_display[128];
char g_cfg_dir[256];
char g_out_dir[256];
char g_funcs_h[256];
int g_has_funcs_h;
char g_cmake_target[256];
int g_cfg_roots;
char g_exe_dir[1100];
char g_project_root[1024];
char g_cli_path[1100];
char g_build_dir[1100];
char g_exe_path[1100];
char g_toolchain_note[264];

bool present(const char* s) { return s && s[0]; }

// Text that is too long is cut but still terminated: "abcdef" into 4 bytes leaves "abc" and
// returns false. Null text counts as "". The two buffers must not overlap, since memcpy does the
// copying.
bool copy(char* out, size_t size, const char* text) {
  if (!out || size == 0) return false;
  const char* t = text ? text : "";
  size_t n = std::strlen(t);
  bool fits = n < size;
  if (!fits) n = size - 1;
  std::memcpy(out, t, n);
  out[n] = '\0';
  return fits;
}

// "/a" and "b" give "/a/b", as do "/a/" and "b", while an empty left side gives just "b". A
// backslash counts as a separator too. When the result does not fit, out is emptied, so a cut path
// can't be mistaken for a real one.
bool join(char* out, size_t size, const char* a, const char* b) {
  const char* left = a ? a : "";
  const char* right = b ? b : "";
  size_t la = std::strlen(left);
  bool sep = la > 0 && left[la - 1] != '/' && left[la - 1] != '\\';
  int n = std::snprintf(out, size, "%s%s%s", left, sep ? "/" : "", right);
  if (n < 0 || size_t(n) >= size) {
    if (size) out[0] = '\0';
    return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file passes and a dangling link does not.
bool is_regular_file(const char* path) {
  struct stat st;
  return present(path) && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char* path) {
  struct stat st;
  return present(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void progress(VantraLauncherCProgressFn fn, void* user, const char* message, float fraction) {
  if (fn) fn(user, message, fraction);
}

// The message is cut to the buffer. A null buffer or size 0 is ignored, so the hooks can pass
// their caller's error arguments on unchecked.
void set_error(char* error, size_t size, const char* format, ...) {
  if (!error || size == 0) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(error, size, format, ap);
  va_end(ap);
}

}  // namespace cgh

using namespace cgh;

namespace {

const char* or_default(const char* text, const char* fallback) { return present(text) ? text : fallback; }

// The parent as discovery forms it: trailing separators, the last component
// and the separators before it dropped; "." when nothing remains.
void parent_of(const char* dir, char* out, size_t size) {
  // Each loop only moves the end n to the left: "/a/b/" shrinks to "/a/b", then "/a/", then "/a".
  // For "/a" nothing remains, so the result is ".", and the parent of "." is "." again, which is
  // what ends the climb in search_from.
  size_t n = std::strlen(dir);
  while (n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) --n;
  while (n > 0 && dir[n - 1] != '/' && dir[n - 1] != '\\') --n;
  while (n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) --n;
  if (n == 0) {
    copy(out, size, ".");
    return;
  }
  if (n >= size) n = size - 1;
  std::memcpy(out, dir, n);
  out[n] = '\0';
}

bool search_from(const char* start) {
  char dir[1100];
  if (!copy(dir, sizeof dir, start)) return false;
  // Tests at most eight directories: the start and seven above it. The climb ends sooner when a
  // directory is its own parent.
  for (int i = 0; i < 8; ++i) {
    // The root buffer is smaller than dir (1024 against 1100 bytes), so a matching directory can
    // still fail to fit; copy then returns false and the search reports no root.
    if (looks_like_project_root(dir)) return copy(g_project_root, sizeof g_project_root, dir);
    char parent[1100];
    parent_of(dir, parent, sizeof parent);
    if (std::strcmp(parent, dir) == 0) return false;
    copy(dir, sizeof dir, parent);
  }
  return false;
}

// The path of the running executable: the AppImage file when set.
bool running_exe(char* out, size_t size) {
  // Inside an AppImage the /proc link names a file in the temporary mount, not the file the player
  // started, so the variable is asked first.
  const char* appimage = std::getenv("APPIMAGE");
  if (present(appimage)) return copy(out, size, appimage);
  // readlink writes no terminator; asking for size - 1 bytes keeps room for the one added below.
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  return true;
}

// Compares device and inode, not text, so links and different spellings of one path count as the
// same file. If either path can't be read the answer is false.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Unset, empty and anything starting with "0" count as off; "1" or "yes" counts as on.
bool env_off(const char* name) {
  const char* v = std::getenv(name);
  return !present(v) || v[0] == '0';
}

// The copy beside the running executable must not be newer than the rebuilt
// one (the player updated the setup build and has not rebuilt yet).
bool beside_copy_not_newer() {
  // Whenever the comparison can't be made (no folder, no name, a file that can't be read) the
  // answer is true, so only a copy proven newer holds the hand-off back.
  char dir[1100];
  if (!zovororovu_exe_dir_path("", dir, sizeof dir)) return true;
  const char* name = g_cfg ? g_cfg->executable_name : nullptr;
  char beside[1100];
  if (!present(name) || !join(beside, sizeof beside, dir, name)) return true;
  struct stat copy_st, rebuilt_st;
  if (stat(beside, &copy_st) != 0 || stat(g_exe_path, &rebuilt_st) != 0) return true;
  // Whole seconds are compared, so two files written within the same second do not count as newer.
  if (copy_st.st_mtim.tv_sec > rebuilt_st.st_mtim.tv_sec) {
    std::fprintf(stderr,
                 "zovororovu-codegen: %s is newer than the rebuilt game in build/ \xE2\x80\x94 rebuild before playing, "
                 "or the update does nothing\n",
                 beside);
    return false;
  }
  return true;
}

// Does not return when the rebuilt game starts. Each early return, and a failed execv, leaves this
// process running as the setup build.
void try_handoff() {
  // The first variable is the user's switch. The second is set just before execv below and
  // inherited by the started program, so a program that runs this same check does not hand over
  // again.
  if (!env_off("ZOVOROROVU_NO_HANDOFF") || !env_off("ZOVOROROVU_SETUP_HANDOFF")) return;
  if (!is_regular_file(g_exe_path)) return;
  char self[1100];
  // When the running file is the rebuilt one, handing over would only start itself again.
  if (running_exe(self, sizeof self) && same_file(self, g_exe_path)) return;
  if (!beside_copy_not_newer()) return;
  std::fprintf(stderr, "zovororovu-codegen: this is the setup build; the rebuilt game is %s \xE2\x80\x94 starting it instead\n",
               g_exe_path);
  zovororovu_write_player_folder_record(g_exe_path);
  // execv throws away whatever still sits in the stdio buffers, so they are written out first.
  std::fflush(nullptr);
  setenv("ZOVOROROVU_SETUP_HANDOFF", "1", 1);
  if (g_project_root[0] && chdir(g_project_root) != 0)
    std::fprintf(stderr, "zovororovu-codegen: chdir %s: %s\n", g_project_root, std::strerror(errno));
  char* argv[] = {g_exe_path, const_cast<char*>("--launcher"), nullptr};
  execv(g_exe_path, argv);
  std::fprintf(stderr, "zovororovu-codegen: could not start the rebuilt game: %s\n", std::strerror(errno));
}

// The executable carries the generated program: a rebuilt game.
bool rebuilt_game() { return zovororovu_generated_rom() != nullptr; }

const char kRebuildHelp[] =
    "Regenerates sources with the local snesvantra SDK, then runs cmake --build and restarts into the new binary. "
    "You must legally own this ROM.";
const char kGenerateOnlyHelp[] =
    "Regenerates sources with the local snesvantra SDK. CMake/build dir not found \xE2\x80\x94 rebuild manually "
    "with cmake --build, then relaunch.";

}  // namespace

// Needs g_cfg to be set, because the two file names come from it. Both the generator script and
// the marker must be there; one alone does not make a root.
int looks_like_project_root(const char* dir) {
  if (!present(dir) || !g_cfg) return 0;
  char cli[1100], marker[1100];
  if (!join(cli, sizeof cli, dir, or_default(g_cfg->cli_script, "zovororovu/zovororovu_cli.py"))) return 0;
  if (!join(marker, sizeof marker, dir, or_default(g_cfg->project_marker, "vantra/bank00.cfg"))) return 0;
  return is_regular_file(cli) && is_regular_file(marker);
}

// Tries the environment variable, then the working folder and its parents, then the executable's
// folder and its parents. A variable that names no valid root is not an error; the search just
// moves on.
int discover_project_root() {
  g_project_root[0] = '\0';
  if (!g_cfg) return 0;
  const char* env = std::getenv(or_default(g_cfg->root_variable, "ZOVOROROVU_PROJECT_ROOT"));
  if (present(env) && looks_like_project_root(env) && copy(g_project_root, sizeof g_project_root, env)) return 1;
  char cwd[1100];
  bool have_cwd = getcwd(cwd, sizeof cwd) && cwd[0];
  if (!have_cwd && !g_exe_dir[0]) return 0;
  if (have_cwd && search_from(cwd)) return 1;
  if (g_exe_dir[0] && search_from(g_exe_dir)) return 1;
  // A search that found a root too long for the buffer has left a cut path in it; clearing it
  // keeps "empty" meaning "no root".
  g_project_root[0] = '\0';
  return 0;
}

const char* codegen_host_project_root() { return g_project_root; }

const char* host_toolchain_note() { return g_toolchain_note; }
const char* codegen_host_build_dir() { return g_build_dir; }
const char* codegen_host_exe_path() { return g_exe_path; }

// Returns early, with the record untouched and g_ready still 0, when no root or no generator
// script is found, so the launcher gets no setup flow from here. The steps must keep their order:
// the root search needs g_cfg and g_exe_dir, and the later paths need the root.
void zovororovu_codegen_host_apply(VantraLauncherCGameInfo* gi, const CodegenHostConfig* cfg) {
  if (!gi || !cfg || !present(cfg->cmake_target) || !present(cfg->executable_name)) return;
  // 1.-3. Start afresh from this configuration.
  g_project_root[0] = g_cli_path[0] = g_python[0] = g_cmake[0] = g_build_dir[0] = g_exe_path[0] = '\0';
  // Only the pointer is kept. run_generate_posix reads the expected checksums through it later, so
  // the configuration must outlive the setup job.
  g_cfg = cfg;
  g_ready = 0;
  copy(g_display, sizeof g_display, or_default(cfg->display_name, "Game"));
  copy(g_cfg_dir, sizeof g_cfg_dir, or_default(cfg->config_dir, "vantra"));
  copy(g_out_dir, sizeof g_out_dir, or_default(cfg->output_dir, "src/gen"));
  // Null gives 1 and the default path, a path gives 1 and that path, and "" gives 0, which makes
  // run_generate_posix leave the option out.
  g_has_funcs_h = !(cfg->funcs_h && !cfg->funcs_h[0]);
  copy(g_funcs_h, sizeof g_funcs_h, cfg->funcs_h ? cfg->funcs_h : "vantra/funcs.h");
  copy(g_cmake_target, sizeof g_cmake_target, cfg->cmake_target);
  g_cfg_roots = cfg->config_roots != 0;
  if (!zovororovu_exe_dir_path(".", g_exe_dir, sizeof g_exe_dir)) g_exe_dir[0] = '\0';
  // 4.-5. The project tree and its generator.
  if (!discover_project_root()) return;
  if (!join(g_cli_path, sizeof g_cli_path, g_project_root, or_default(cfg->cli_script, "zovororovu/zovororovu_cli.py")) ||
      !is_regular_file(g_cli_path))
    return;
  // 6. An installed toolchain goes on PATH before any page runs; what is
  // missing is said once (the wizard shows it on its toolchain page).
  if (!resolve_tools(g_toolchain_note, sizeof g_toolchain_note))
    std::fprintf(stderr, "zovororovu-codegen: build tools not ready: %s\n", g_toolchain_note);
  else
    g_toolchain_note[0] = '\0';
  // 7. The setup flow.
  g_ready = 1;
  // Set even when the tools did not resolve above: the prepare and rebuild hooks call
  // resolve_tools again, by which time a toolchain may have been installed.
  gi->setup_flow = 1;
  gi->setup_toolchain_step = 1;
  gi->setup_prepare_from_selection = 1;
  gi->setup_step_label = "Generate C sources & rebuild";
  gi->prepare_busy_text = "Generating sources\xE2\x80\xA6";
  gi->prepare_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
  gi->prepare_with_progress = host_prepare_generate;
  gi->cancel_setup_job = host_cancel_setup_job;
  gi->toolchain_is_ready = host_toolchain_is_ready;
  gi->ensure_toolchain = host_ensure_toolchain_with_progress;
  gi->toolchain_update_available = host_toolchain_update_available;
  gi->toolchain_note = host_toolchain_note;
  // 8. Build directory and executable.
  const char* build_env = std::getenv(or_default(cfg->build_variable, "ZOVOROROVU_BUILD_DIR"));
  bool fits;
  if (present(build_env)) {
    copy(g_build_dir, sizeof g_build_dir, build_env);
    fits = true;
  } else {
    fits = join(g_build_dir, sizeof g_build_dir, g_project_root, or_default(cfg->build_dir_name, "build"));
  }
  char name[300];
  copy(name, sizeof name, cfg->executable_name);
  fits = fits && join(g_exe_path, sizeof g_exe_path, g_build_dir, name);
  // Decided by path length alone: an executable path too long for its buffer leaves nothing to
  // build or start, so the rebuild hook and its flags are left as they were.
  if (!fits) {
    // 9. Generate-only.
    g_exe_path[0] = '\0';
    gi->prepare_button_label = "Generate sources\xE2\x80\xA6";
    gi->prepare_help = or_default(cfg->generate_only_help, kGenerateOnlyHelp);
    gi->prepare_done_text = "Sources generated. Rebuild manually, then relaunch.";
  } else {
    // 10. Rebuild, then the hand-off to an existing rebuilt game.
    gi->prepare_button_label = "Generate & rebuild\xE2\x80\xA6";
    gi->prepare_help = or_default(cfg->rebuild_help, kRebuildHelp);
    gi->rebuild = host_rebuild_game;
    gi->rebuild_busy_text = "Building game\xE2\x80\xA6";
    gi->rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    gi->setup_chain_rebuild = 1;
    gi->setup_relaunch_after_build = 1;
    // Comes after the rebuild fields are filled, because a hand-off that does not happen returns
    // here and the launcher goes on with this record.
    try_handoff();
  }
  // 11. The setup build always needs its setup (it cannot play); a rebuilt
  // game only when its generated sources are gone.
  int needs = rebuilt_game() ? zovororovu_codegen_host_sources_missing(cfg) : 1;
  gi->sources_missing = needs;
  gi->setup_auto_finish = needs;
}

// base and config are static because apply keeps a pointer to config, whose names point into base.
// For an executable called "game", both the cmake target and the executable name are "game".
void zovororovu_codegen_host_autowire(VantraLauncherCGameInfo* gi, const char* display_name) {
  static char base[256];
  static CodegenHostConfig config;
  if (!gi || !zovororovu_exe_basename(base, sizeof base)) return;
  // Clears every field first, so the texts not set below are null and take their defaults.
  config = CodegenHostConfig{};
  config.display_name = display_name;
  config.config_roots = 1;
  config.cmake_target = base;
  config.executable_name = base;
  zovororovu_codegen_host_apply(gi, &config);
}

// Also makes cfg the current configuration. Without a project root the answer is 0, since nothing
// can be said about the sources; a marker path that does not fit counts as missing and gives 1.
int zovororovu_codegen_host_sources_missing(const CodegenHostConfig* cfg) {
  if (!cfg || !present(cfg->cmake_target) || !present(cfg->executable_name)) return 0;
  g_cfg = cfg;
  if (!g_project_root[0] && !discover_project_root()) return 0;
  char marker[1100];
  if (!join(marker, sizeof marker, g_project_root, or_default(cfg->sources_marker, "src/gen/dispatch_v2.c"))) return 1;
  return !is_regular_file(marker);
}

bool write_relaunch_rom_cfg(const char* rom_path) {
  // One line: a path with a line break would read back as another path.
  if (!present(rom_path) || std::strpbrk(rom_path, "\r\n")) {
    std::fprintf(stderr, "zovororovu-codegen: rom.cfg not written: the ROM path holds a line break\n");
    return false;
  }
  std::string text = std::string(rom_path) + "\n";
  if (WriteFileAtomic("rom.cfg", text.data(), text.size())) return true;
  std::fprintf(stderr, "zovororovu-codegen: rom.cfg not written: %s\n", std::strerror(errno));
  return false;
}

// Ends in execv or exit(1). rom.cfg is written before the switch so that it is in place when the
// new process starts; a failed write is reported but does not stop the relaunch.
void zovororovu_codegen_host_relaunch_or_exit(const char* rom_path) {
  char exe[512];
  if (!vantra_launcher_relaunch_exe(exe, sizeof exe) || !exe[0]) {
    std::fprintf(stderr, "zovororovu-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  if (present(rom_path)) write_relaunch_rom_cfg(rom_path);
  // A UI script goes on in the new process where it stopped here.
  const char* script = std::getenv("ZEV_SCRIPT");
  if (present(script)) {
    char rest[2048];
    launcher_debug_remaining(rest, sizeof rest);
    // A script with nothing left becomes "quit" instead of an empty value, which the check above
    // would treat as no script at all.
    setenv("ZEV_SCRIPT", rest[0] ? rest : "quit", 1);
  }
  std::fprintf(stderr, "zovororovu-codegen: relaunching %s\n", exe);
  std::fflush(nullptr);
  char* argv[] = {exe, const_cast<char*>("--launcher"), nullptr};
  execv(exe, argv);
  std::fprintf(stderr, "zovororovu-codegen: execv failed: %s\n", std::strerror(errno));
  std::exit(1);
}

// Also lowers the stop flag and closes the log through step_log_reset. No job may be running,
// since these buffers have no lock.
void codegen_host_reset_for_test() {
  g_cfg = nullptr;
  g_ready = 0;
  g_display[0] = g_cfg_dir[0] = g_out_dir[0] = g_funcs_h[0] = g_cmake_target[0] = '\0';
  g_has_funcs_h = g_cfg_roots = 0;
  g_exe_dir[0] = g_project_root[0] = g_cli_path[0] = g_build_dir[0] = g_exe_path[0] = '\0';
  g_toolchain_root[0] = g_cmake[0] = g_python[0] = g_toolchain_note[0] = '\0';
  step_log_reset();
}
