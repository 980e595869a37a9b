// The PPU's links upward, at rest until the floors above fill them.
#include "video/ppu_links.h"

#include "video/ppu_internal.h"

namespace {
int rest_zero() { return 0; }
uint32_t rest_frame() { return 0; }
uint8_t rest_hdmaen() { return 0; }
void rest_vram(uint32_t) {}
uint16_t rest_cart(Snes*, uint8_t, uint16_t) { return 0; }
}  // namespace

constinit PpuLinks g_ppu_links = {rest_zero, rest_zero, rest_frame, rest_hdmaen, rest_vram, rest_cart};

uint8_t g_ppu_wlog_src = 0;
