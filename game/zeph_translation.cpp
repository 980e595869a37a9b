// The text-translation plugin: finds the enabled translation feature through
// the mod runtime's queries and hands its table and language to the patcher.
#include "game/zeph_translation.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/snes_text_xlate.h"

namespace {

const char kPlugin[] = "text-translation";
const char kFeature[] = "text-translation";

// Every installed package id, once each.
std::vector<std::string> installed_ids() {
  std::vector<SnesModInstalledRow> rows(64);
  int n = 0;
  for (;;) {
    n = snes_mod_runtime_installed_rows_c(rows.data(), int(rows.size()));
    if (n < int(rows.size())) break;
    rows.resize(rows.size() * 2);
  }
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i)
    if (ids.empty() || ids.back() != rows[i].id) ids.push_back(rows[i].id);
  return ids;
}

void activate() {
  snes_text_xlate_shutdown_c();
  for (const std::string& id : installed_ids()) {
    if (!snes_mod_runtime_feature_enabled_c(id.c_str(), kFeature)) continue;
    char language[256];
    if (!snes_mod_runtime_feature_option_value_c(id.c_str(), kFeature, "language", language, sizeof language))
      language[0] = '\0';
    // "off" keeps the game's own text: nothing to read or patch.
    if (!language[0] || std::strcmp(language, "off") == 0) return;
    char root[1024];
    if (!snes_mod_runtime_package_root_c(id.c_str(), nullptr, root, sizeof root)) {
      std::fprintf(stderr, "translation: the folder of %s is unknown\n", id.c_str());
      return;
    }
    const std::string table = std::string(root) + "/translation.txt";
    if (!snes_text_xlate_init_c(table.c_str(), language)) {
      const char* reason = snes_text_xlate_last_error_c();
      // The table's own refusals already say "translation: ".
      if (std::strncmp(reason, "translation: ", 13) == 0) reason += 13;
      std::fprintf(stderr, "translation: %s\n", reason);
      return;
    }
    snes_mod_register_frame_callback(snes_text_xlate_on_frame_c);
    return;
  }
}

}  // namespace

void ZephRegisterTextTranslation() { snes_mod_register_activation_plugin(kPlugin, activate); }
