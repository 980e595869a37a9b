// What the machine asks of the floors above it: the runtime's APU pacing,
// port observers, fast-CPU hold-off, DMA trace, output rate and audio trace,
// the host's APU lock, the game's WRAM watch and the mods' save-RAM request.
// Each floor fills its entries once at start-up (when its code is in the
// program). Entries are never null, so a call is one indirect call; until
// they are filled, they answer as a machine alone: no lock, no observer, no
// trace, the APU caught up and written at once, the S-DSP's own rate.
#pragma once

#include <cstdint>

struct SnesNeighbours {
  // Runtime: a CPU write to an APU port ($2140-$2143) and the APU brought
  // up to the CPU before a port read (called with the APU lock held).
  void (*apu_write)(uint16_t address, uint8_t value);
  void (*sync_apu_to_cpu_locked)();
  // Runtime: what the port read observers make of a value the CPU reads.
  uint8_t (*apu_port_read_observed)(uint16_t address, uint8_t value);
  // Runtime: the fast CPU's hold-off around APU traffic.
  void (*fast_cpu_note_apu_io)();
  void (*fast_cpu_reset_apu_holdoff)();
  // Runtime: a general DMA transfer, for the DMA trace.
  void (*record_dma)(int channel, int from_b, uint8_t a_bank, uint16_t a_address, uint8_t b_address,
                     uint32_t size);
  // Runtime: the audio output's sample rate (MSU-1 resampling).
  double (*audio_output_rate)();
  // Host: the APU lock shared with the audio thread.
  void (*apu_lock)();
  void (*apu_unlock)();
  // Game: a byte of work RAM changed (the debug tools' watch).
  void (*wram_written)(uint32_t offset, uint8_t old_value, uint8_t new_value);
  // Mods: save RAM an enabled mod asked for, 0 when none.
  uint32_t (*synthetic_sram_size)();
};
extern SnesNeighbours g_snes_neighbours;

// The audio trace's hooks in the S-DSP, the APU ports and the catch-up
// (runtime's audio_trace fills them); the same rules.
struct AudioTraceHooks {
  void (*set_producer)(int producer);
  void (*on_sample)(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
  void (*on_consume)(uint32_t read_index_before, uint32_t chunk, uint32_t occupancy);
  void (*on_reg_write)(uint8_t reg, uint8_t value);
  void (*on_cpu_port_apply)(int port, uint8_t value);
  void (*on_spc_port_read)(int port, uint8_t value);
  void (*on_spc_port_write)(int port, uint8_t value);
  void (*on_cpu_port_read)(int port, uint8_t value);
};
extern AudioTraceHooks g_audio_trace_hooks;

// Writes the names of the entries of both tables still answering as a
// machine alone into names[count..capacity) and returns count plus how many
// there are.
int SnesNeighboursUnfilled(const char** names, int capacity, int count);

// Holds the APU lock for a scope.
struct SnesApuLockScope {
  SnesApuLockScope() { g_snes_neighbours.apu_lock(); }
  ~SnesApuLockScope() { g_snes_neighbours.apu_unlock(); }
  SnesApuLockScope(const SnesApuLockScope&) = delete;
  SnesApuLockScope& operator=(const SnesApuLockScope&) = delete;
};

// Coverage capture of the SA-1's instructions: set while capture runs (by
// the engine's tier-2 capture), null otherwise.
typedef void (*Sa1InstructionHook)(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
extern Sa1InstructionHook g_sa1_instruction_hook;

// Last HDMAEN ($420C) written, by the CPU or the runtime's hardware layer.
extern uint8_t g_zovororovu_last_hdmaen;
// Set by the interpreter floor while its run advances the APU itself.
extern int32_t g_interp_apu_driving;
