/*
 * Writes a run's JSON report: CPU registers, slices of work RAM, the function stack and what the
 * engine's and the game's dump functions add. vantra_post_mortem_dump builds it in memory under a
 * lock, publishes it as one file, and asks for a preserved copy after a crash signal or a recorded
 * fatal error. post_mortem_atexit reaches it with the reason "atexit"; crash_handler does so with
 * "signal", after printing a summary to standard error, and then ends the process. Faults lead
 * there only once post_mortem_install_crash_handlers has run.
 */
#include "host/post_mortem.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "execution/program_module.h"
#include "host/host_neighbours.h"
#include "host/host_report.h"
#include "host/post_mortem_cpu.h"
#include "host/report_lock.h"
#include "common/util.h"

namespace {

ReportLock s_writer_lock;
void (*s_game_section)(FILE*) = nullptr;

constexpr const char* kReportName = "last_run_report.json";

// Without work RAM each value is written as 0, so the array keeps its length. `last` leaves out
// the comma after the array, which JSON forbids before a closing brace.
void write_bytes(FILE* f, const char* key, const uint8_t* wram, uint32_t offset, uint32_t count,
                 bool last) {
  fprintf(f, "    \"%s\": [", key);
  for (uint32_t i = 0; i < count; ++i) fprintf(f, "%s%u", i ? "," : "", wram ? wram[offset + i] : 0u);
  fputs(last ? "]\n" : "],\n", f);
}

void write_report(FILE* f, const char* reason) {
  char esc[128];
  host_report_json_escape(reason && *reason ? reason : "unknown", esc, sizeof esc);
  char stamp[32];
  time_t now = time(nullptr);
  tm utc;
  if (!gmtime_r(&now, &utc) || !strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc))
    snprintf(stamp, sizeof stamp, "?");
  fprintf(f, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n", esc, stamp);
  host_report_dump_json(f);
  fputs("  \"seh\": null,\n", f);

  fprintf(f,
          "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": %llu,\n"
          "    \"dbpb_write_idx\": %llu\n  },\n",
          (int)snes_frame_counter, (unsigned long long)g_main_cpu_cycles_estimate, 0ull, 0ull);

  PostMortemCpu cpu;
  post_mortem_read_cpu(&cpu);
  fprintf(f,
          "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n"
          "    \"DB\": %u, \"PB\": %u, \"P\": %u,\n    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
          cpu.a, cpu.x, cpu.y, cpu.s, cpu.d, cpu.db, cpu.pb, cpu.p, cpu.m, cpu.xf, cpu.e);

  const uint8_t* wram = post_mortem_wram();
  fputs("  \"wram\": {\n", f);
  write_bytes(f, "GameMode_0100", wram, 0x0100, 16, false);
  write_bytes(f, "DP_0080", wram, 0x0080, 32, false);
  write_bytes(f, "DP_low_0000", wram, 0x0000, 32, false);
  write_bytes(f, "sprite_type_009E", wram, 0x009E, 12, false);
  write_bytes(f, "sprite_status_14C8", wram, 0x14C8, 12, false);
  write_bytes(f, "player_state_1925", wram, 0x1925, 32, false);
  // Work RAM starts at $7E0000, so $7F8000 is offset 0x18000.
  write_bytes(f, "init_sig_7F8000", wram, 0x18000, 4, true);
  fputs("  },\n", f);

  // The depth can exceed the 64 entries read here: at 70 the last function is entry 63 and 64
  // frames are listed, while "top" still says 70. At 0 the last recorded function is named instead
  // and the list is empty.
  int top = g_vantra_stack_top;
  const char* last = top > 0 ? g_vantra_stack[(top > 64 ? 64 : top) - 1] : g_last_vantra_func;
  char name[256];
  host_report_json_escape(last ? last : "(none)", name, sizeof name);
  fprintf(f, "  \"vantra_stack\": {\n    \"top\": %d,\n    \"last_func\": \"%s\",\n    \"frames\": [", top, name);
  int shown = top < 0 ? 0 : (top > 64 ? 64 : top);
  for (int i = 0; i < shown; ++i) {
    // Highest index first: with three shown, the order is 2, 1, 0.
    const char* frame = g_vantra_stack[shown - 1 - i];
    host_report_json_escape(frame ? frame : "?", name, sizeof name);
    fprintf(f, "%s\"%s\"", i ? "," : "", name);
  }
  fputs("]\n  },\n", f);

  // The game's section lands between two members of the outer object, so it must write whole
  // members, each followed by a comma.
  if (s_game_section) s_game_section(f);
  VantraStackBalDumpJson(f);
  CpuUnresolvedAbandonDumpJson(f);
  CpuDispatchLogDumpJson(f);
  ppudma_dump_json(f);
  InterpExecutionShareDumpJson(f);
  fputs("  \"trace_recent\": {\"disabled\": true},\n", f);
  fputs("  \"dbpb_recent\": {\"disabled\": true},\n", f);
  fputs("  \"scoped_tripwire\": {\"disabled\": true},\n", f);
  fputs("  \"px_tripwire\": {\"disabled\": true},\n", f);
  // The last member, hence no comma; new members belong above it.
  fputs("  \"threads\": []\n", f);
  fputs("}\n", f);
}

}  // namespace

void vantra_post_mortem_dump(const char* reason, void*) {
  ReportLockGuard guard(s_writer_lock);
  // Must match the reason crash_handler passes, or a crash would lose its preserved copy.
  bool crash = reason && !strcmp(reason, "signal");
  // Built in memory and published whole, so a report is never left
  // half-written.
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  if (!f) {
    fprintf(stderr, "[post_mortem] cannot write %s: %s\n", kReportName, strerror(errno));
    return;
  }
  write_report(f, reason);
  // The stream's text and length are final only after fclose, so the file is written after it. The
  // buffer belongs to this function and is freed on failure too.
  bool ok = fclose(f) == 0;
  // The program's own name, made anew every run: a link there is replaced.
  ok = ok && WriteFileAtomicReplacingLink(kReportName, text, length);
  free(text);
  if (!ok) {
    fprintf(stderr, "[post_mortem] cannot write %s: %s\n", kReportName, strerror(errno));
    return;
  }
  if (crash || host_report_has_fatal()) {
    const char* copy = host_report_preserve_crash_copy(kReportName);
    if (copy) fprintf(stderr, "[post_mortem] crash report preserved: %s\n", copy);
  }
}

void vantra_post_mortem_set_game_section(void (*callback)(FILE*)) { s_game_section = callback; }

void post_mortem_atexit() { vantra_post_mortem_dump("atexit", nullptr); }

void crash_handler(int sig) {
  const char* func = g_last_vantra_func;
  fprintf(stderr, "\n*** CRASH (signal %d) in vantra func: %s ***\n", sig, func ? func : "(unknown)");
  PostMortemCpu cpu;
  post_mortem_read_cpu(&cpu);
  fprintf(stderr, "  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n",
          cpu.a, cpu.x, cpu.y, cpu.s, cpu.d, cpu.db, cpu.pb, cpu.p, cpu.m, cpu.xf, cpu.e);
  VantraStackDump();
  // Flushed before the report is built, so these lines are out even if the dump does not finish.
  fflush(stderr);
  vantra_post_mortem_dump("signal", nullptr);
  // Output is fully buffered and _exit runs no exit handlers.
  fflush(stdout);
  fflush(stderr);
  // For SIGSEGV, 11 on Linux, the exit status is 139.
  _exit(128 + sig);
}

void post_mortem_install_crash_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = crash_handler;
  sigemptyset(&sa.sa_mask);
  // A second fault inside the handler must end the process, not loop.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
}
