// Stand-in for mod audio clips until they land: no mod voice ever plays.
#include <cstdint>

void snes_mod_audio_stop_all() {}
void snes_mod_audio_mix(int16_t*, int, int, int) {}
