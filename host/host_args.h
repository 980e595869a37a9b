// The desktop command line: what to run and how.
#pragma once

struct HostArgs {
  const char* rom;
  const char* config;
  const char* script;
  const char* framedump;
  const char* resume_state;
  int paused;
  int launcher;
  int no_launcher;
  int expose_coverage_mod;
  int coverage_capture;  // -1 not given, 0 off, 1 on
  int help;
  char rom_buf[1024];
  char config_buf[1024];
  char script_buf[1024];
  char framedump_buf[1024];
  char resume_state_buf[1024];
};

// Fills `args` and removes the recognised options from argc/argv.
// 1 on success (also with --help), 0 on a bad command line (already reported).
int zovororovu_host_args_parse(int* argc, char*** argv, HostArgs* args);
// 1 when nothing after element 0 is an unknown option; else reports the
// first one with the usage and returns 0.
int zovororovu_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra);
void zovororovu_host_args_usage(const char* program, const char* extra);
