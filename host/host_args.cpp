/*
 * Turns the desktop command line into a HostArgs and leaves behind what it did not recognise.
 * Parsing compacts argv in place, so a caller can look for its own options in the remainder and
 * then hand that to the reject function, which fails on the first leftover option. Bad input is
 * reported on stderr along the way, and the return value only says whether to go on.
 */
#include "host/host_args.h"

#include <cstdio>
#include <cstring>

#include "host/host_neighbours.h"
#include "host/host_paths.h"

void zovororovu_host_args_usage(const char* program, const char* extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program && *program ? program : "<game>");
  fputs(
      "  <rom>                 ROM to run. Optional: the launcher or a\n"
      "                        cached rom.cfg supplies one otherwise.\n"
      "  --rom <path>          the same thing under a flag, for callers\n"
      "                        that build a command line programmatically.\n"
      "  --no-launcher         boot straight into the game.\n"
      "  --launcher            force the launcher even with a ROM given.\n"
      "  --config <path>       use this config.ini instead of anchoring to\n"
      "                        the executable's directory.\n"
      "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
      "  --coverage-capture=on|off override capture for this run.\n"
      "  --paused              start paused.\n"
      "  --script <path>       run an input script.\n"
      "  --framedump <dir>     write frames to this directory.\n"
      "  --resume-state <path> load this save state before the first frame,\n"
      "                        then delete it (the in-game launcher's restart).\n"
      "  --help, -h            this message.\n",
      stderr);
  if (extra && *extra) fputs(extra, stderr);
}

namespace {

// Points `*field` at the absolute form of its value when that fits.
void make_absolute(const char** field, char* buf) {
  // When the path cannot be made absolute in 1024 bytes, the field keeps pointing at the argv
  // string, so it is still usable as given.
  if (*field && zovororovu_abspath(*field, buf, 1024)) *field = buf;
}

}  // namespace

// The path fields end up pointing into argv or into the buffers of `args` itself, so argv must
// outlive them and a plain copy of the struct would still refer to the original's buffers.
int zovororovu_host_args_parse(int* argc, char*** argv, HostArgs* args) {
  if (!argc || !argv || !*argv || !args) return 0;
  memset(args, 0, sizeof *args);
  // Zero means off here, so "not given" has to be set after the memset.
  args->coverage_capture = -1;
  int n = *argc;
  char** v = *argv;
  const char* program = n > 0 ? v[0] : nullptr;
  const char* positional = nullptr;
  const char* rom_flag = nullptr;
  // Write position for the elements kept; it never passes `i`. With {game, --paused, a.sfc,
  // --foo}, --foo moves to index 1 and argc becomes 2.
  int w = 1;
  for (int i = 1; i < n; ++i) {
    char* a = v[i];
    if (!a) continue;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      args->help = 1;
    } else if (!strcmp(a, "--no-launcher")) {
      args->no_launcher = 1;
    } else if (!strcmp(a, "--launcher")) {
      args->launcher = 1;
    } else if (!strcmp(a, "--paused")) {
      args->paused = 1;
    } else if (!strcmp(a, "--expose-coverage-mod")) {
      args->expose_coverage_mod = 1;
    } else if (!strncmp(a, "--coverage-capture=", 19)) {
      const char* value = a + 19;
      if (!strcmp(value, "on")) {
        args->coverage_capture = 1;
      } else if (!strcmp(value, "off")) {
        args->coverage_capture = 0;
      } else {
        fputs("--coverage-capture requires on or off\n", stderr);
        return 0;
      }
    } else if (!strcmp(a, "--rom") || !strcmp(a, "--config") || !strcmp(a, "--script") ||
               !strcmp(a, "--framedump") || !strcmp(a, "--resume-state")) {
      if (i + 1 >= n || !v[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", a);
        zovororovu_host_args_usage(program, nullptr);
        return 0;
      }
      // Advancing `i` consumes the value too, so it is not taken for a positional ROM on the next
      // turn.
      const char* value = v[++i];
      if (!strcmp(a, "--rom")) rom_flag = value;
      else if (!strcmp(a, "--config")) args->config = value;
      else if (!strcmp(a, "--script")) args->script = value;
      else if (!strcmp(a, "--framedump")) args->framedump = value;
      else args->resume_state = value;
    } else if (!positional && a[0] != '-' && a[0] != '\0') {
      positional = a;
    } else {
      // Unknown options, a lone "-", empty strings and any positional after the first stay for the
      // caller.
      v[w++] = a;
    }
  }
  v[w] = nullptr;
  *argc = w;
  // Help skips the launcher conflict check, the path conversion and the capture setup below.
  if (args->help) return 1;
  if (args->launcher && args->no_launcher) {
    fputs("--launcher and --no-launcher are mutually exclusive\n\n", stderr);
    zovororovu_host_args_usage(program, nullptr);
    return 0;
  }
  // Compares the text as typed, before conversion: a.sfc and ./a.sfc still produce the note.
  if (rom_flag && positional && strcmp(rom_flag, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", rom_flag, positional);
  args->rom = rom_flag ? rom_flag : positional;
  make_absolute(&args->rom, args->rom_buf);
  make_absolute(&args->config, args->config_buf);
  make_absolute(&args->script, args->script_buf);
  make_absolute(&args->framedump, args->framedump_buf);
  make_absolute(&args->resume_state, args->resume_state_buf);
  tier2_capture_configure(args->expose_coverage_mod, -1, args->coverage_capture);
  return 1;
}

int zovororovu_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  if (!argv) return 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Only a dash followed by something counts as an option, so a lone "-" and extra positionals
    // pass.
    if (a && a[0] == '-' && a[1] != '\0') {
      fprintf(stderr, "unknown option: %s\n\n", a);
      const char* name = program && *program ? program : (argc > 0 ? argv[0] : nullptr);
      zovororovu_host_args_usage(name, extra);
      return 0;
    }
  }
  return 1;
}
