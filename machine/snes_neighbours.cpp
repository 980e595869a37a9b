// The machine's links upward, answering as a machine alone until the floors
// above fill them.
#include "machine/snes_neighbours.h"

#include "common/links_table.h"
#include "machine/apu.h"
#include "machine/snes.h"

namespace {

// Without a machine or an APU the write is dropped. The catch-up comes before the port changes, so
// the APU runs up to this moment with the old value still in place. Masking with 3 turns the
// address into a port number: $2142 gives port 2.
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

// Initialised by position, so the order must follow the fields of SnesNeighbours. Several entries
// share alone_nothing, so a swap among them would compile without complaint.
constexpr SnesNeighbours kAlone = {
    alone_apu_write,    alone_sync_apu, alone_port_read, alone_nothing,      alone_nothing, alone_record_dma,
    alone_output_rate, alone_nothing,  alone_nothing,   alone_wram_written, alone_no_sram,
};
// Entry i names field i of SnesNeighbours, so a field added or moved there has to be added or
// moved here and in kAlone as well.
constexpr const char* kNames[] = {
    "machine.apu_write",          "machine.sync_apu_to_cpu_locked",     "machine.apu_port_read_observed",
    "machine.fast_cpu_note_apu_io", "machine.fast_cpu_reset_apu_holdoff", "machine.record_dma",
    "machine.audio_output_rate",  "machine.apu_lock",                   "machine.apu_unlock",
    "machine.wram_written",       "machine.synthetic_sram_size",
};

// The last four hooks share trace_port because their signatures match; only their position ties
// them to the names in kTraceNames.
constexpr AudioTraceHooks kTraceAlone = {
    trace_producer, trace_sample, trace_consume, trace_reg, trace_port, trace_port, trace_port, trace_port,
};
constexpr const char* kTraceNames[] = {
    "audio_trace.set_producer",     "audio_trace.on_sample",        "audio_trace.on_consume",
    "audio_trace.on_reg_write",     "audio_trace.on_cpu_port_apply", "audio_trace.on_spc_port_read",
    "audio_trace.on_spc_port_write", "audio_trace.on_cpu_port_read",
};

}  // namespace

// constinit sets both tables at compile time, so a floor that fills its entries during static
// initialisation is not overwritten later.
constinit SnesNeighbours g_snes_neighbours = kAlone;
constinit AudioTraceHooks g_audio_trace_hooks = kTraceAlone;

int SnesNeighboursUnfilled(const char** names, int capacity, int count) {
  // The count returned here is where the second table's names start: with 0 passed in and 3
  // entries found, the trace names begin at names[3].
  count = LinksUnfilled(g_snes_neighbours, kAlone, kNames, names, capacity, count);
  return LinksUnfilled(g_audio_trace_hooks, kTraceAlone, kTraceNames, names, capacity, count);
}

Sa1InstructionHook g_sa1_instruction_hook = nullptr;
uint8_t g_zovororovu_last_hdmaen = 0;
int32_t g_interp_apu_driving = 0;
