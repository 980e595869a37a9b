// What the PPU reads of the machine and the runtime.
#include <cstdint>

#include "machine/dma.h"
#include "machine/snes.h"
#include "video/ppu_internal.h"

extern int32_t snes_frame_counter;
extern uint8_t g_zovororovu_last_hdmaen;

int ppu_link_beam_line() { return g_snes ? g_snes->v_pos : 0; }
int ppu_link_beam_hpos() { return g_snes ? g_snes->h_pos : 0; }
uint32_t ppu_link_frame_counter() { return uint32_t(snes_frame_counter); }
uint8_t ppu_link_wlog_source() { return g_ppu_wlog_src; }
void ppu_link_set_wlog_source(uint8_t source) { g_ppu_wlog_src = source; }
uint8_t ppu_link_last_hdmaen() { return g_zovororovu_last_hdmaen; }
