/*
 * Provides the PPU/DMA trace's entry points with nothing behind them: hooks do nothing, queries
 * return zero or null, and the report is fixed text marking each section disabled. During static
 * initialisation two lambdas put the DMA and interrupt hooks into the machine's and the engine's
 * link tables.
 */
#include "runtime/ppu_dma_trace.h"
#include "execution/engine_links.h"
#include "machine/snes_neighbours.h"

void ppudma_record_dma(int, int, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(int32_t) {}
void ppudma_note_interrupt(int) {}
void ppudma_set_frame_phase(int) {}
const void* ppudma_frame_at(int) { return nullptr; }
int ppudma_frame_count() { return 0; }
const void* ppudma_dma_at(int) { return nullptr; }
int ppudma_dma_count() { return 0; }

int ppudma_dma_collect(uint32_t, PpuDmaEvent*, int, int* evicted) {
  if (evicted) *evicted = 0;
  return 0;
}

// Each member ends in a comma, so the caller must write another one after these.
void ppudma_dump_json(FILE* f) {
  if (!f) return;
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", f);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", f);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", f);
}

namespace {
// The machine reports its general DMA transfers here.
[[maybe_unused]] const bool s_machine_links_set = [] {
  g_snes_neighbours.record_dma = ppudma_record_dma;
  return true;
}();
}  // namespace

namespace {
// The engine tells the trace of every interrupt it runs.
[[maybe_unused]] const bool s_engine_links_set = [] {
  g_engine_links.note_interrupt = ppudma_note_interrupt;
  return true;
}();
}  // namespace
