// Installs the crash handler, leaves a breadcrumb and raises the signal named
// by argv[1] ("segv" or "abrt").
#include <signal.h>

#include <cstring>

#include "host/host_report.h"
#include "host/post_mortem.h"

int main(int argc, char** argv) {
  int sig = argc > 1 && !strcmp(argv[1], "abrt") ? SIGABRT : SIGSEGV;
  host_report_init("crash-helper", "test");
  host_report_breadcrumb("about to raise %d", sig);
  post_mortem_install_crash_handlers();
  raise(sig);
  return 0;
}
