// Stand-in until custom soundtracks land: nothing was started, so there is
// nothing to stop.
#include "game/zeph_game.h"

void ZephCustomMusicShutdown() {}
