/*
 * Keeps the latest timestamped messages in a ring, together with one fatal message, and writes
 * them as JSON along with facts about the build, system, SDL and loaded modules. One lock guards
 * the names, output directory, fatal text and ring; functions that also log release it first,
 * because logging takes it again. A written report can then be copied under a timestamped name. A
 * tick driven by an environment variable crashes the process on purpose to exercise this path.
 */
#include "host/host_report.h"

#include <SDL.h>
#include <cpuid.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/host_main.h"
#include "host/report_lock.h"
#include "common/util.h"
#include "runtime/runtime_links.h"

namespace {

struct Crumb {
  uint32_t t_ms;
  char msg[kHostReportMsgSize];
};

char s_game[64] = "unknown";
char s_version[64] = "dev";
char s_fatal[512];
int s_has_fatal;
Crumb s_ring[kHostReportRing];
// Counts every message since the start or last reset, not the slots in use. The next slot is this
// modulo the ring size.
uint32_t s_count;
uint64_t s_base_ms;
bool s_base_set;
ReportLock s_lock;

char s_output_dir[512] = ".";
char s_copy_path[768];

enum class Armed { kUnknown, kYes, kNo };
Armed s_crash_armed = Armed::kUnknown;
char s_crash_mode[64];
uint32_t s_crash_ticks;

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
// Both clocks are called through pointers so that tests can supply fixed times.
uint64_t (*s_now_ms)() = monotonic_ms;
time_t wall_now() { return time(nullptr); }
time_t (*s_wall_now)() = wall_now;

void copy_text(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "");
}

// Three CPUID leaves give 16 bytes each. The 49th byte stays zero from the memset and ends the
// string; without those leaves the result is empty.
void cpu_brand(char out[49]) {
  memset(out, 0, 49);
  unsigned regs[12];
  unsigned max_ext = __get_cpuid_max(0x80000000u, nullptr);
  if (max_ext < 0x80000004u) return;
  for (unsigned i = 0; i < 3; ++i)
    __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
  memcpy(out, regs, 48);
}

struct ModuleWalk {
  FILE* file;
  int count;
};

int write_module(dl_phdr_info* info, size_t, void* user) {
  ModuleWalk* walk = static_cast<ModuleWalk*>(user);
  const char* name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "(main)";
  char esc[1024];
  host_report_json_escape(name, esc, sizeof esc);
  fprintf(walk->file, "%s\n    {\"base\": %llu, \"path\": \"%s\"}", walk->count ? "," : "",
          (unsigned long long)info->dlpi_addr, esc);
  walk->count++;
  // Any other value would make dl_iterate_phdr stop at this module.
  return 0;
}

}  // namespace

void host_report_init(const char* game, const char* version) {
  {
    ReportLockGuard g(s_lock);
    if (game) copy_text(s_game, sizeof s_game, game);
    if (version) copy_text(s_version, sizeof s_version, version);
  }
  host_report_breadcrumb("host_report: %s %s", s_game, s_version);
}

void host_report_breadcrumb(const char* format, ...) {
  // Formatted before the lock is taken, into a buffer the size of a ring slot. Longer text is cut,
  // and a null format records an empty message.
  char msg[kHostReportMsgSize] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
  }
  uint32_t t;
  {
    ReportLockGuard g(s_lock);
    uint64_t now = s_now_ms();
    // The first message sets the zero point, so its own time is 0 ms.
    if (!s_base_set) {
      s_base_ms = now;
      s_base_set = true;
    }
    // The 32-bit difference wraps after about 49.7 days.
    t = (uint32_t)(now - s_base_ms);
    Crumb& c = s_ring[s_count % kHostReportRing];
    c.t_ms = t;
    memcpy(c.msg, msg, sizeof msg);
    s_count++;
  }
  // Printed after the lock is released; 1,234 ms shows as +1.234s.
  fprintf(stderr, "[host +%u.%03us] %s\n", t / 1000, t % 1000, msg);
  fflush(stdout);
  fflush(stderr);
}

void host_report_fatal(const char* message) {
  {
    ReportLockGuard g(s_lock);
    // A later fatal message replaces the earlier one.
    copy_text(s_fatal, sizeof s_fatal, message ? message : "(null)");
    s_has_fatal = 1;
  }
  host_report_breadcrumb("FATAL: %s", message ? message : "(null)");
}

int host_report_has_fatal() {
  ReportLockGuard g(s_lock);
  return s_has_fatal;
}

void host_report_set_output_directory(const char* dir) {
  if (!dir || !*dir) return;
  ReportLockGuard g(s_lock);
  copy_text(s_output_dir, sizeof s_output_dir, dir);
}

// Writes members only, each followed by a comma. The caller has to supply the enclosing braces and
// at least one more member after these for the result to be valid JSON.
void host_report_dump_json(FILE* f) {
  if (!f) return;
  char a[128], b[128], c[128], d[128];
  {
    ReportLockGuard g(s_lock);
    host_report_json_escape(s_game, a, sizeof a);
    host_report_json_escape(s_version, b, sizeof b);
  }
  fprintf(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %u},\n", a, b, 0u);

  char brand[49];
  cpu_brand(brand);
  // Brand strings are padded with leading blanks on some processors.
  const char* brand_text = brand;
  while (*brand_text == ' ') ++brand_text;
  utsname u;
  if (uname(&u) == 0) {
    host_report_json_escape(u.sysname, a, sizeof a);
    host_report_json_escape(u.release, b, sizeof b);
    host_report_json_escape(u.machine, c, sizeof c);
    host_report_json_escape(brand_text, d, sizeof d);
    fprintf(f, "  \"os\": {\"platform\": \"%s\", \"version\": \"%s\", \"arch\": \"%s\", \"cpu_brand\": \"%s\"},\n",
            a, b, c, d);
  } else {
    host_report_json_escape(brand_text, d, sizeof d);
    fprintf(f, "  \"os\": {\"platform\": \"posix\", \"cpu_brand\": \"%s\"},\n", d);
  }

  SDL_version compiled, linked;
  SDL_VERSION(&compiled);
  // The compiled version comes from the headers, this one from the library loaded at run time, so
  // a mismatch shows in the report.
  SDL_GetVersion(&linked);
  const char* vd = SDL_GetCurrentVideoDriver();
  const char* ad = SDL_GetCurrentAudioDriver();
  char ve[64], ae[64];
  host_report_json_escape(vd ? vd : "(none)", ve, sizeof ve);
  host_report_json_escape(ad ? ad : "(none)", ae, sizeof ae);
  fprintf(f,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          compiled.major, compiled.minor, compiled.patch, linked.major, linked.minor, linked.patch, ve, ae);

  fputs("  \"modules\": [", f);
  ModuleWalk walk{f, 0};
  dl_iterate_phdr(write_module, &walk);
  fputs("\n  ],\n", f);

  // Held until the function returns, so no new message can move the ring while it is read. Nothing
  // below may call host_report_breadcrumb.
  ReportLockGuard g(s_lock);
  fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", s_count);
  uint32_t shown = s_count < (uint32_t)kHostReportRing ? s_count : (uint32_t)kHostReportRing;
  char esc[384];
  for (uint32_t i = 0; i < shown; ++i) {
    // Oldest first: s_count - shown is the oldest message still held. Were the ring 8 slots with
    // 10 messages counted, the order would be slots 2 to 7, then 0 and 1.
    const Crumb& crumb = s_ring[(s_count - shown + i) % kHostReportRing];
    host_report_json_escape(crumb.msg, esc, sizeof esc);
    fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", crumb.t_ms, esc);
  }
  fputs("\n  ]},\n", f);
  if (s_has_fatal) {
    char fatal[1024];
    host_report_json_escape(s_fatal, fatal, sizeof fatal);
    fprintf(f, "  \"fatal\": \"%s\",\n", fatal);
  }
}

// The result points at a static buffer that the next call overwrites, so the caller must not free
// it. The UTC stamp counts whole seconds, so two copies within one second get the same name.
const char* host_report_preserve_crash_copy(const char* path) {
  if (!path) return nullptr;
  char stamp[32];
  time_t now = s_wall_now();
  tm utc;
  if (!gmtime_r(&now, &utc) || !strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc))
    snprintf(stamp, sizeof stamp, "unknown");
  char dir[512];
  {
    ReportLockGuard g(s_lock);
    // A private copy lets the file work below run without the lock.
    copy_text(dir, sizeof dir, s_output_dir);
  }
  char name[64];
  snprintf(name, sizeof name, "crash_report_%s.json", stamp);
  snprintf(s_copy_path, sizeof s_copy_path, "%s/%s", dir, name);
  size_t length = 0;
  uint8_t* data = ReadWholeFile(path, &length);
  if (!data) return nullptr;
  // A guessable name: a link planted there is replaced, never written through.
  const bool ok = WriteFileAtomicReplacingLink(s_copy_path, data, length);
  free(data);
  return ok ? s_copy_path : nullptr;
}

int host_report_write_minidump(void*) { return 0; }

void host_report_crash_test_tick() {
  // The variable is read on the first tick only; later changes to it have no effect.
  if (s_crash_armed == Armed::kUnknown) {
    const char* v = getenv("ZOVOROROVU_CRASH_TEST");
    if (v && *v) {
      s_crash_armed = Armed::kYes;
      copy_text(s_crash_mode, sizeof s_crash_mode, v);
    } else {
      s_crash_armed = Armed::kNo;
    }
  }
  if (s_crash_armed != Armed::kYes) return;
  // The first 119 armed ticks do nothing, and the 120th fires.
  if (++s_crash_ticks < 120) return;
  host_report_breadcrumb("ZOVOROROVU_CRASH_TEST firing (mode=%s)", s_crash_mode);
  // Any mode other than "die" ends in the signal below.
  if (!strcmp(s_crash_mode, "die")) Die("ZOVOROROVU_CRASH_TEST=die drill");
  raise(SIGSEGV);
}

void host_report_set_clock_for_test(uint64_t (*now_ms)()) { s_now_ms = now_ms ? now_ms : monotonic_ms; }
void host_report_set_wall_clock_for_test(time_t (*now)()) { s_wall_now = now ? now : wall_now; }

// The names, output directory, clocks and crash test state are kept.
void host_report_reset_for_test() {
  ReportLockGuard g(s_lock);
  s_count = 0;
  s_base_set = false;
  s_has_fatal = 0;
  s_fatal[0] = '\0';
}

namespace {
// The runtime leaves breadcrumbs of its save states.
[[maybe_unused]] const bool s_runtime_links_set = [] {
  // The text is passed as an argument because a percent sign in it would otherwise be read as a
  // format. The initializer of this constant installs the link during static initialization.
  g_runtime_links.breadcrumb = [](const char* text) { host_report_breadcrumb("%s", text); };
  return true;
}();
}  // namespace
