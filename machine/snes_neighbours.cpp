// The machine's links upward, answering as a machine alone until the floors
// above fill them.
#include "machine/snes_neighbours.h"

#include "machine/apu.h"
#include "machine/snes.h"

namespace {

void alone_apu_write(uint16_t address, uint8_t value) {
  if (!g_snes || !g_snes->apu) return;
  snes_catchupApu(g_snes);
  apu_writePortNow(g_snes->apu, address & 3, value);
}
void alone_sync_apu() {
  if (g_snes) snes_catchupApu(g_snes);
}
uint8_t alone_port_read(uint16_t, uint8_t value) { return value; }
void alone_nothing() {}
void alone_record_dma(int, int, uint8_t, uint16_t, uint8_t, uint32_t) {}
double alone_output_rate() { return 32040.0; }  // the S-DSP's own
void alone_wram_written(uint32_t, uint8_t, uint8_t) {}
uint32_t alone_no_sram() { return 0; }

void trace_producer(int) {}
void trace_sample(int16_t, int16_t, bool, uint32_t) {}
void trace_consume(uint32_t, uint32_t, uint32_t) {}
void trace_reg(uint8_t, uint8_t) {}
void trace_port(int, uint8_t) {}

}  // namespace

constinit SnesNeighbours g_snes_neighbours = {
    alone_apu_write,    alone_sync_apu, alone_port_read, alone_nothing,      alone_nothing, alone_record_dma,
    alone_output_rate, alone_nothing,  alone_nothing,   alone_wram_written, alone_no_sram,
};

constinit AudioTraceHooks g_audio_trace_hooks = {
    trace_producer, trace_sample, trace_consume, trace_reg, trace_port, trace_port, trace_port, trace_port,
};

Sa1InstructionHook g_sa1_instruction_hook = nullptr;
uint8_t g_zovororovu_last_hdmaen = 0;
int32_t g_interp_apu_driving = 0;
