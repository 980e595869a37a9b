// The PPU's links upward, at rest until the floors above fill them.
#include "video/ppu_links.h"

#include "common/links_table.h"
#include "video/ppu_internal.h"

namespace {
// Gives each entry of g_ppu_links a resting answer, and compares the live table with that same set
// to name the entries nobody has replaced.
int rest_zero() { return 0; }
uint32_t rest_frame() { return 0; }
uint8_t rest_hdmaen() { return 0; }
void rest_vram(uint32_t) {}
uint16_t rest_cart(Snes*, uint8_t, uint16_t) { return 0; }

constexpr PpuLinks kRest = {rest_zero, rest_zero, rest_frame, rest_hdmaen, rest_vram, rest_cart};
// Listed in the member order of PpuLinks.
constexpr const char* kNames[] = {"video.beam_line",   "video.beam_hpos",         "video.frame_counter",
                                  "video.last_hdmaen", "video.vram_word_written", "video.cart_word"};
}  // namespace

// Initialised at compile time, so start-up code can't fill an entry and then lose it.
constinit PpuLinks g_ppu_links = kRest;

int PpuLinksUnfilled(const char** names, int capacity, int count) {
  return LinksUnfilled(g_ppu_links, kRest, kNames, names, capacity, count);
}

uint8_t g_ppu_wlog_src = 0;
