// Stand-in for the setup sidecars until they land: no cached ROM is found and
// nothing is written.
#include <strings.h>

#include <cstring>

#include "launcher/launcher_model_internal.h"

int lm_try_cached_rom_name(const char*, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  return 0;
}

bool lm_same_cache_name(const char* a, const char* b) {
  if (!a || !b || !a[0] || !b[0]) return false;
  auto base = [](const char* p) {
    const char* name = p;
    for (; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
    return name;
  };
  return strcasecmp(base(a), base(b)) == 0;
}

void lm_persist_cart_rom(LauncherModel*) {}
