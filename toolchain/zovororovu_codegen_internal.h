// State and helpers the files of the rebuild host share (not for others).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "toolchain/zovororovu_codegen_host.h"

namespace cgh {

extern const CodegenHostConfig* g_cfg;
extern int g_ready;
extern char g_display[128];
extern char g_cfg_dir[256];
extern char g_out_dir[256];
extern char g_funcs_h[256];
extern int g_has_funcs_h;
extern char g_cmake_target[256];
extern int g_cfg_roots;
extern char g_exe_dir[1100];
extern char g_project_root[1024];
extern char g_cli_path[1100];
extern char g_build_dir[1100];
extern char g_exe_path[1100];
extern char g_toolchain_note[264];  // why the tools did not resolve at start-up
extern char g_toolchain_root[1100];
extern char g_cmake[512];
extern char g_python[512];

bool present(const char* s);
// a + "/" + b (no separator when a is empty or ends in one); false, with an
// empty result, when it does not fit.
bool join(char* out, size_t size, const char* a, const char* b);
// Bounded copy; false when the text had to be cut.
bool copy(char* out, size_t size, const char* text);
bool is_regular_file(const char* path);
bool is_directory(const char* path);
// "command -v <name>" through the system shell.
bool shell_has(const char* name);
// Runs argv (argv[0] looked up on PATH) with standard output and error
// discarded or passed through; the exit status, 1 for a signal or a failed
// start.
int run_quiet(const char* const* argv, bool keep_stderr);
// Spawns the toolchain wrapper (/bin/sh sourcing the pack's env.sh) around
// argv, the child's standard output (and error, when asked) into a pipe.
// 0 and errno set when it could not start.
pid_t spawn_wrapped(const char* const* argv, bool capture_stderr, int* read_fd);
// Wait for a child: its exit code, 1 after a signal, -1 (errno set) when
// waiting failed.
int wait_child(pid_t pid);
// The step log's file and this step's error lines and hint, forgotten.
void step_log_reset();

void progress(VantraLauncherCProgressFn fn, void* user, const char* message, float fraction);
void set_error(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace cgh

// for_each_line: a child's output line by line (pieces of at most 1,023
// bytes, CR/LF stripped, empty lines skipped).
#include "toolchain/zovororovu_codegen_lines.h"
