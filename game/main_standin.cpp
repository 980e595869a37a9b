// Stand-in for the game layer's observers of WRAM stores until the game's
// process-entry module defines them; this game does nothing in them.
#include <cstdint>

void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
