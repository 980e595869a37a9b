// Stand-in until the launcher bridge lands: the records stay empty and
// nothing is committed; the prefixed environment lookup already works as the
// real one does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_main.h"
#include "host/host_neighbours.h"
#include "launcher/launcher_ng_capi.h"

void LauncherSeed(VantraLauncherCSettings* settings, VantraLauncherCGameInfo* info, const char*, int) {
  if (settings) memset(settings, 0, sizeof *settings);
  if (info) memset(info, 0, sizeof *info);
}

void LauncherCommit(VantraLauncherCSettings*, const char*) {}

const char* HostGetenv(const char* name) {
  if (!name || !*name) return nullptr;
  char key[256];
  snprintf(key, sizeof key, "ZOVOROROVU_%s", name);
  const char* v = getenv(key);
  if (v && *v) return v;
  if (g_game && g_game->env_prefix && *g_game->env_prefix) {
    snprintf(key, sizeof key, "%s_%s", g_game->env_prefix, name);
    v = getenv(key);
    if (v && *v) return v;
  }
  return nullptr;
}
