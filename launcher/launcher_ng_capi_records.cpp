// The small exported functions that sit beside the launcher's C records: the
// SPC player registry, the preserve-SDL switch, the settings-bridge test, the
// translation hooks and the mod-listing filters.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_ng_capi_exports.h"

// Platform window (launcher_platform_sdl3): whether closing the launcher
// window may shut SDL down.
void launcher_platform_set_quit_sdl(int quit);

namespace {

// Keeps one process-wide SPC player registration with the words for its last failed start, and
// answers small queries about settings support, text and mod listing. The registration is copied
// into static storage, and a separate flag tells an empty one apart. The mod filters work from a
// feature's locked and enabled marks and the provider's conceal_locked; the count applies the
// single-feature rule to each entry it can fetch, while the package test has its own.
VantraLauncherCSpcPlayer s_spc_player;
bool s_spc_player_present = false;
char s_spc_play_error[512];

}  // namespace

extern "C" {

void vantra_launcher_set_spc_player(const VantraLauncherCSpcPlayer* player) {
  if (!player) {
    std::memset(&s_spc_player, 0, sizeof s_spc_player);
    s_spc_player_present = false;
    return;
  }
  s_spc_player = *player;
  s_spc_player_present = true;
}

// The pointer leads to the static copy, so registering another player changes what an earlier
// caller still holds.
const VantraLauncherCSpcPlayer* vantra_launcher_get_spc_player(void) {
  return s_spc_player_present ? &s_spc_player : nullptr;
}

void vantra_launcher_set_spc_play_error(const char* reason) {
  std::snprintf(s_spc_play_error, sizeof s_spc_play_error, "%s", reason ? reason : "");
}

const char* vantra_launcher_spc_play_error(void) { return s_spc_play_error; }

// The sense is turned round here: preserving SDL means not quitting it.
void vantra_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

int launcher_settings_supported(const VantraLauncherCGameInfo* gi) {
  return gi && gi->system_name && strcasecmp(gi->system_name, "SUPER NINTENDO") == 0;
}

const char* launcher_i18n_language(void) { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

int launcher_mod_feature_concealed(const VantraLauncherCModProvider* provider,
                                   const VantraLauncherCModFeature* feature) {
  return feature && feature->locked && provider && provider->conceal_locked;
}

int launcher_mod_feature_listed(const VantraLauncherCModProvider* provider,
                                const VantraLauncherCModFeature* feature) {
  if (!feature) return 0;
  if (!feature->locked) return 1;
  // With concealment on, a locked feature stays hidden even when enabled; without it, a locked
  // feature shows only once enabled.
  if (provider && provider->conceal_locked) return 0;
  return feature->enabled != 0;
}

int launcher_mod_package_listed(const VantraLauncherCModProvider* provider,
                                const char* package_id) {
  if (!provider || !provider->feature_count || !provider->feature_get || !package_id ||
      !provider->conceal_locked)
    return 1;
  const int n = provider->feature_count(provider->user);
  bool concealed_only = false;
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!provider->feature_get(provider->user, i, &f)) continue;
    // Bounded by the field's size, as a full field may have no terminator.
    if (std::strncmp(f.package_id, package_id, sizeof f.package_id) != 0) continue;
    if (!f.locked) return 1;
    concealed_only = true;
  }
  // Hides the package only when the features found for it are all locked; one with no features is
  // listed.
  return concealed_only ? 0 : 1;
}

int launcher_mod_listed_feature_count(const VantraLauncherCModProvider* provider) {
  if (!provider || !provider->feature_count || !provider->feature_get) return 0;
  const int n = provider->feature_count(provider->user);
  int listed = 0;
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!provider->feature_get(provider->user, i, &f)) continue;
    if (launcher_mod_feature_listed(provider, &f)) ++listed;
  }
  return listed;
}

}  // extern "C"
