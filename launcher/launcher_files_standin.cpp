// Stand-in until the native file pickers land: the self-test runs when asked
// and reports that no desktop dialog is available.
#include "launcher/launcher_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int launcher_file_picker_selftest() {
  const char* v = std::getenv("VANTRA_UI_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
  std::printf("[picker-selftest] native_available=%d\n", 0);
  std::printf("[picker-selftest] result=%d path=[%s]\n", -1, "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", "yes");
  std::fflush(stdout);
  return 1;
}
