// Stand-in until the launcher's SPC jukebox lands: no player is registered,
// so the launcher plays no SPC files.
#include "game/zeph_game.h"

void ZephRegisterLauncherSpcJukebox() {}
