// Stand-in until custom soundtracks land: there are no packs to scan, and
// nothing was started, so there is nothing to stop.
#include "game/zeph_game.h"

void ZephCustomMusicShutdown() {}

void ZephCustomMusicInit() {}
