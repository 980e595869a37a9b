// Installs the crash handler, leaves a breadcrumb and raises the signal named
// by argv[1] ("segv" or "abrt").
#include <signal.h>

#include <cstring>

#include "execution/cpu_state.h"
#include "host/host_report.h"
#include "host/post_mortem.h"

int main(int argc, char** argv) {
  int sig = argc > 1 && !strcmp(argv[1], "abrt") ? SIGABRT : SIGSEGV;
  host_report_init("crash-helper", "test");
  host_report_breadcrumb("about to raise %d", sig);
  // Known registers and WRAM bytes, so the report shows it reads the live machine.
  g_cpu.a = 0x1234;
  g_cpu.x = 0x00AB;
  g_cpu.s = 0x01FD;
  g_cpu.pb = 0x80;
  g_cpu.flag_n = g_cpu.flag_c = g_cpu.flag_e = 1;
  g_ram[0x0100] = 7;
  g_ram[0x18003] = 0x5A;
  post_mortem_install_crash_handlers();
  raise(sig);
  return 0;
}
