// Stand-in until the mods pages land: there are no mods to commit before
// playing or resuming.
#include "launcher/launcher_model.h"

int mod_commit_launch(LauncherModel*) { return 1; }
