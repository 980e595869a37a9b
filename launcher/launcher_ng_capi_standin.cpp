// Stand-in until the launcher window lands: it cannot open.
#include "launcher/launcher_ng_capi.h"

int vantra_launcher_run_window(const char*, VantraLauncherCSettings*, const VantraLauncherCGameInfo*, const char*,
                               const char*, char* out_path, size_t out_size) {
  if (out_path && out_size) out_path[0] = '\0';
  return 2;
}
