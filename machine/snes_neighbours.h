// What the machine calls of its neighbours: the runtime's APU pacing and
// traces, the mods' save-RAM request, the interpreter floor's flag and the
// coprocessor boards. Declared here until each neighbour's own header
// carries them.
#pragma once

#include <cstdint>

struct StateStream;
struct Sa1;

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

// Coprocessor boards. Every function accepts a null record.

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_sync(Sa1* sa1, uint64_t target);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
void sa1_saveload(Sa1* sa1, StateStream* stream);
bool sa1_cpu_irq_pending(Sa1* sa1);
