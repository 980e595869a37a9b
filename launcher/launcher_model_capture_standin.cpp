// Stand-in until input sources and binding capture land: no capture starts.
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"

void launcher_model_begin_capture(LauncherModel*, int) {}
void launcher_model_begin_pad_capture(LauncherModel*, int) {}
void launcher_model_begin_hk_capture(LauncherModel*, int) {}
void launcher_model_begin_assist_capture(LauncherModel*, int, bool) {}

// The launcher start option asks before the launcher is skipped at start.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  if (m->settings.SkipLauncher)
    m->settings.SkipLauncher = 0;
  else
    m->skip_confirm_open = true;
}
void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.SkipLauncher = 1;
  m->skip_confirm_open = false;
}
void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = false;
}
