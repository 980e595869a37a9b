// What the 65816 engine asks of the floors above it, and the frame timing it
// shares with the runtime.
//
// The hardware layer (B-bus registers, ROM pointers), the fast CPU's
// decision, the interrupt trace, the game's title and the debug watches are
// the runtime's and the game's: each fills its entries once at start-up (when
// its code is in the program). Entries are never null, so a call is one
// indirect call; until they are filled they answer as a machine alone: the
// machine's own bus, the cartridge's ROM, no acceleration, no trace, no
// title, no watch, no APU timeline.
#pragma once

#include <cstdint>

struct EngineLinks {
  // Runtime: the B-bus and CPU registers as the engine's code sees them.
  uint8_t (*read_reg_open_bus)(uint16_t address, uint8_t open_bus);
  uint16_t (*read_reg_word)(uint16_t address);
  void (*write_reg)(uint16_t address, uint8_t value);
  void (*write_reg_word)(uint16_t address, uint16_t value);
  // Runtime: the byte of the cartridge at a 24-bit address (never null).
  uint8_t* (*rom_ptr)(uint32_t address24);
  // Runtime: whether the fast CPU runs this stretch accelerated.
  bool (*fast_cpu_should_accelerate)();
  // Runtime: an NMI or IRQ entered, for the PPU/DMA trace.
  void (*note_interrupt)(int in_nmi);
  // Runtime: the loaded game's title ("" when none).
  const char* (*game_title)();
  // Game: the debug tools' watch of blocks entered and WRAM words written
  // (bytes go through the machine's wram_written).
  void (*block_enter)(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
  void (*wram_word_written)(uint32_t offset, uint16_t old_value, uint16_t new_value);
  // Runtime: the APU time a port read at this master clock brings the APU
  // up to on the frame timeline; 0 when the APU is not paced on it.
  uint64_t (*apu_timeline_reach)(uint64_t master);
};
extern EngineLinks g_engine_links;
// Writes the names of the entries still answering as a machine alone into
// names[count..capacity) and returns count plus how many there are.
int EngineLinksUnfilled(const char** names, int capacity, int count);

// Frame timing, kept by the runtime's frame cycle and read by the engine's
// APU pacing and rings.
extern int32_t snes_frame_counter;         // frames since the last reset
extern uint8_t g_apu_frame_time_valid;     // 1 once a frame ran under RtlRunFrame
extern uint8_t g_extended_frame_timing;    // the APU paced on the whole frame timeline
extern uint64_t g_apu_last_sync_master;    // master clock at the last APU catch-up
bool rtl_apu_extended_frame_timing();
bool rtl_apu_frame_timeline_active();
