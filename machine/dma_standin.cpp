// Stand-in for the DMA module's write-source marker of the PPU write log
// (0 CPU, 1 DMA, 2 HDMA, 3 raster replay) until DMA defines it.
#include <cstdint>

uint8_t g_ppu_wlog_src = 0;
