// PPU/DMA trace interface. In this system it is inert: the hooks record
// nothing, the queries report nothing recorded and the report section says
// it is disabled. The machine and the floor call the hooks unconditionally.
#pragma once

#include <cstdint>
#include <cstdio>

// One DMA transfer as the trace would record it (none is recorded here).
struct PpuDmaEvent {
  int32_t frame;
  int16_t line;
  uint8_t phase;  // 0 started by the CPU, 1 by the raster
  uint8_t channel;
  uint8_t from_b;
  uint8_t a_bank;
  uint16_t a_addr;
  uint8_t b_addr;
  uint8_t pad;
  uint16_t dest;
  uint32_t size;
};

void ppudma_record_dma(int channel, int from_b, uint8_t a_bank, uint16_t a_addr, uint8_t b_addr, uint32_t size);
void ppudma_frame_snapshot(int32_t frame);
void ppudma_note_interrupt(int in_nmi);
void ppudma_set_frame_phase(int phase);
const void* ppudma_frame_at(int index);
int ppudma_frame_count();
const void* ppudma_dma_at(int index);
int ppudma_dma_count();
// Copies the DMA events of one frame; always none here.
int ppudma_dma_collect(uint32_t frame, PpuDmaEvent* out, int max, int* evicted);
// Writes this trace's three members of the post-mortem report.
void ppudma_dump_json(FILE* file);
