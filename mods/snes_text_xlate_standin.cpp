// Stand-in for the text-translation patcher's VRAM-write notice: without a
// translation table it does nothing.
#include <cstdint>

void snes_text_xlate_on_vram_write_c(uint32_t word_address) { (void)word_address; }
