// What the machine calls of its neighbours: the runtime's APU pacing and
// traces, the mods' save-RAM request, the interpreter floor's flag and
// coverage capture. Declared here until each neighbour's own header carries
// them.
#pragma once

#include <cstdint>

// Runtime: APU pacing, fast-CPU hold-off, DMA trace.
void RtlApuWrite(uint16_t addr, uint8_t value);
void rtl_sync_apu_to_cpu_locked();
uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value);
void snes_fast_cpu_note_apu_io();
void snes_fast_cpu_reset_apu_holdoff();
void ppudma_record_dma(int channel, int from_b, uint8_t a_bank, uint16_t a_addr, uint8_t b_addr, uint32_t size);
extern uint8_t g_zovororovu_last_hdmaen;

// Mods: save RAM an enabled mod asked for, 0 when none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();

// Interpreter floor: set while a floor run advances the APU itself.
extern int32_t g_interp_apu_driving;

// Coverage capture: an instruction the SA-1 (processor 1) interpreted.
#include "execution/tier2_capture.h"

