// Stand-in until the PPU/DMA trace interface lands; it is inert there too.
#include <cstdio>

#include "host/host_neighbours.h"

void ppudma_dump_json(FILE* f) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", f);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", f);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", f);
}

void ppudma_record_dma(int, int, uint8_t, uint16_t, uint8_t, uint32_t) {}
