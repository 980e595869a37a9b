// Stand-in for the game password store until it lands: no password is read.
#include "launcher/launcher_model.h"

void launcher_model_password_reload(LauncherModel* m) {
  if (m) m->password_text[0] = '\0';
}
