// Breadcrumbs (a ring of the last 160 host events), the fatal message, and
// the pieces of the post-mortem report that belong to the host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/json_escape.h"

constexpr int kHostReportRing = 160;
constexpr int kHostReportMsgSize = 192;

void host_report_init(const char* game, const char* version);
void host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
void host_report_fatal(const char* message);
int host_report_has_fatal();
void host_report_set_output_directory(const char* dir);
// Writes the build, os, sdl, modules and breadcrumbs members (and "fatal").
void host_report_dump_json(FILE* file);
// Copies `path` to <output dir>/crash_report_<UTC time>.json; the copy's
// path, or null.
const char* host_report_preserve_crash_copy(const char* path);
int host_report_write_minidump(void* context);
// Once per main-loop iteration: the ZOVOROROVU_CRASH_TEST drill.
void host_report_crash_test_tick();

// Tests: replace the millisecond clock (null restores the monotonic clock)
// and forget every breadcrumb.
void host_report_set_clock_for_test(uint64_t (*now_ms)());
// Tests: the calendar clock that names crash copies (null restores time()).
void host_report_set_wall_clock_for_test(time_t (*now)());
void host_report_reset_for_test();
