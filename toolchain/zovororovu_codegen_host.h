// The rebuild host: "Generate & rebuild" from the setup build to the playable
// executable. It finds the project tree (the generator script and the project
// configuration beside or above the executable), finds or installs a portable
// cmake/clang toolchain, runs the generator over the player's ROM, configures
// and builds the game with cmake, logs every step to
// <build>/zovororovu_rebuild.log, and hands over to the rebuilt executable.
//
// Its state is file-local fixed-size text buffers filled once at start-up on
// the main thread and read by the hooks on the launcher's setup job thread
// (one job at a time). Paths are joined with one "/", and a path that does not
// fit its buffer counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_ng_capi_exports.h"

// The settings record apply() takes. Null or empty texts take their defaults.
struct CodegenHostConfig {
  const char* display_name;     // "Game"
  const char* root_variable;    // ZOVOROROVU_PROJECT_ROOT
  const char* build_variable;   // ZOVOROROVU_BUILD_DIR
  const char* reserved0;
  const char* cli_script;       // "zovororovu/zovororovu_cli.py", under the root
  const char* project_marker;   // "vantra/bank00.cfg", under the root
  const char* config_dir;       // "vantra" (--cfg-dir)
  const char* output_dir;       // "src/gen" (--out-dir)
  const char* funcs_h;          // null: "vantra/funcs.h"; "": --funcs-h not passed
  const char* sources_marker;   // "src/gen/dispatch_v2.c", under the root
  const char* build_dir_name;   // "build", under the root
  const char* cmake_target;     // required
  const char* executable_name;  // required, inside the build directory
  const char* expected_crc32;   // --expected-crc32 when set
  const char* expected_sha256;  // --expected-sha256 when set
  int32_t config_roots;         // non-zero passes --cfg-roots
  const char* rebuild_help;
  const char* reserved1;
  const char* generate_only_help;
};

// ---- wiring and hand-off ----

// Fills the game-info record's setup flow for the running executable (its
// base name is the cmake target and the executable name). With a rebuilt
// executable in the build folder it may hand the process over to it at once.
void zovororovu_codegen_host_autowire(VantraLauncherCGameInfo* game_info, const char* display_name);
void zovororovu_codegen_host_apply(VantraLauncherCGameInfo* game_info, const CodegenHostConfig* config);
// 1 when the generated sources' marker is missing under the project root.
int zovororovu_codegen_host_sources_missing(const CodegenHostConfig* config);
// Records the ROM in rom.cfg and replaces the process with the rebuilt
// executable (started with --launcher); never returns.
[[noreturn]] void zovororovu_codegen_host_relaunch_or_exit(const char* rom_path);
// The relaunch's "rom.cfg" in the working folder: the path and a line feed
// through <file>.tmp and a rename; a path with a line break is refused.
bool write_relaunch_rom_cfg(const char* rom_path);

// ---- the hooks of the game-info record ----

int host_prepare_generate(const char* rom, char* out, int out_size, char* error, int error_size,
                          VantraLauncherCProgressFn progress, void* user);
int host_rebuild_game(const char* source, char* out, int out_size, char* error, int error_size,
                      VantraLauncherCProgressFn progress, void* user);
int host_toolchain_is_ready(void);
// Stops the job running on the worker: the step's whole process group gets
// SIGTERM (SIGKILL with `force`) and this and every later step fail with
// "Build stopped: the previous game was kept." Callable from any thread.
int host_cancel_setup_job(int force);
// mode 0: only an existing toolchain or the zip; 1: download allowed; 2: update.
int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* error, int error_size,
                                        VantraLauncherCProgressFn progress, void* user);
int host_toolchain_update_available(char* installed, int installed_size, char* latest, int latest_size);
// Why the build tools did not resolve at start-up ("" when they did).
const char* host_toolchain_note(void);

// ---- pieces the hooks are made of (exposed for tests) ----

int looks_like_project_root(const char* dir);
int discover_project_root(void);
const char* codegen_host_project_root(void);
const char* codegen_host_build_dir(void);
const char* codegen_host_exe_path(void);

int pack_tool(const char* dir, const char* name, char* out, size_t size);
int resolve_pack_under(const char* container, char* out, size_t size);
int collect_cache_bases(char out[4][1400]);
int resolve_toolchain_root(void);
void activate_toolchain(void);
int resolve_tools(char* message, size_t size);
const char* codegen_host_toolchain_root(void);
const char* codegen_host_cmake(void);
const char* codegen_host_python(void);

int extract_zip(const char* zip, const char* destination, char* error, size_t error_size);
int json_get_string(const char* json, const char* key, char* out, size_t out_size);
// The number after "key": (blanks allowed after the colon); 0 when absent.
int json_get_number(const char* json, const char* key, double* out);
void mkdir_p(const char* path);
// 1 when `latest` names a newer version than `installed` (one leading v/V
// dropped, dotted numbers compared as numbers).
int toolchain_version_newer(const char* installed, const char* latest);

void step_log_open(const char* label);
void step_log_line(const char* line);
void step_fail_message(char* out, size_t size, const char* what, int code);
const char* step_log_path(void);
int run_cmake_posix(const char* const* arguments, int count, const char* label, VantraLauncherCProgressFn progress,
                    void* user, char* error, float base, size_t error_size);
int run_generate_posix(const char* rom, VantraLauncherCProgressFn progress, void* user, char* error,
                       size_t error_size);
int run_cmake_configure_posix(VantraLauncherCProgressFn progress, void* user, char* error, size_t error_size);
// The job count handed to `cmake --build --parallel`: CMAKE_BUILD_PARALLEL_LEVEL
// when it is a number from 1 to 1024, else the processors this process may use.
int build_jobs(void);
// One line of the generator's standard output, as the protocol reads it.
void generate_dispatch_line(const char* line, VantraLauncherCProgressFn progress, void* user);

// Tests: forget everything (buffers, the open step log, the configuration).
void codegen_host_reset_for_test(void);
