// The mods status line's note of a failed provider operation.
#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_controls.h"

namespace vui {

void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const VantraLauncherCModProvider* prov = m->mod_provider;
  const char* error = (prov && prov->error) ? prov->error(prov->user) : nullptr;
  std::snprintf(m->mods_message, sizeof m->mods_message, "%s",
                (error && error[0]) ? error : "The mod operation failed.");
}

}  // namespace vui
