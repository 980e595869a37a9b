// The report every run leaves behind (last_run_report.json), its crash copy,
// and the crash handler that turns SIGSEGV/SIGABRT into a report and an exit.
#pragma once

#include <cstdio>

void vantra_post_mortem_dump(const char* reason, void* context);
void vantra_post_mortem_set_game_section(void (*callback)(FILE* file));
void post_mortem_atexit();
void crash_handler(int signal);
// Installs crash_handler for SIGSEGV and SIGABRT.
void post_mortem_install_crash_handlers();
