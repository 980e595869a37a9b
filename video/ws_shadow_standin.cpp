// Stand-in for the widescreen world-tile shadow: no layer is active, so the
// background drawers keep the tilemap entry they read from VRAM.
#include <cstdint>

#include "video/ppu_internal.h"

void WsShadowOnVramWrite(uint32_t address, uint16_t word) {
  (void)address;
  (void)word;
}
int WsShadowLayerActive(int layer) { return 0; }
uint16_t WsShadowTile(int layer, int x, int bg_y, int h_scroll, uint32_t map_address, uint16_t fallback) {
  return fallback;
}
int WsShadowWorldX(int layer) { return 0; }
int WsShadowPresentWorldY(int layer) { return 0; }
int WsShadowScrollY(int layer) { return 0; }
