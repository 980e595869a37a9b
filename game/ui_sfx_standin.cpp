// Stand-in until the UI sounds land: no clips are rendered or loaded, so
// every click is silent and the mix adds nothing.
#include "game/ui_sfx.h"

void ZephInitUiSfx() {}
void ZephPlayUiSfx(int) {}
void ZephMixUiAudio(int16_t*, int, int, int) {}
