// The beam frame driver: runs the game's 65816 code on the interpreter floor
// following the SNES beam. A frame lasts from the start of vertical blank
// (line 225) to the next line 225; NMI is taken at its start, H/V timer and
// coprocessor IRQs when they are raised and the I flag allows, WAI parks the
// CPU until an interrupt, and idle time is skipped to the next IRQ point. PPU
// writes are recorded with their lines and replayed, with HDMA, when the frame
// is drawn (or, undrawn, before the next frame runs). Its position (resume
// PC, WAI-halted, the display pass owed) travels in snapshots as
// BeamFrameState, followed by the execution state and the PPU raster state.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;
struct StateStream;

constexpr int kBeamFrameSlices = 1024;
constexpr int kBeamFrameVblankLine = 225;

struct BeamFrameState {
  char tag[4];         // "BFS1"
  uint32_t length;     // 16
  uint32_t resume_pc;  // at most $FFFFFF; 0 = boot from the reset vector
  uint32_t wai_halted;  // bit 0 WAI-halted, bit 1 the frame's display pass still owed
};
static_assert(sizeof(BeamFrameState) == 16);
static_assert(offsetof(BeamFrameState, length) == 4);
static_assert(offsetof(BeamFrameState, resume_pc) == 8);
static_assert(offsetof(BeamFrameState, wai_halted) == 12);

void snes_beam_frame_driver_run_frame();
void snes_beam_frame_driver_draw_ppu_frame();
// The same, calling fn(ppu, line, user) after each rendered line.
void snes_beam_frame_driver_draw_ppu_frame_observed(void (*fn)(Ppu* ppu, int line, void* user), void* user);
void snes_beam_frame_driver_reset();
void snes_beam_frame_driver_get_position(uint32_t* pc_out, bool* halted_out);
void snes_beam_frame_driver_set_position(uint32_t pc, bool halted);
// A frame that ran owes its display pass (recorded writes, HDMA and the PPU's
// line state) until its picture is drawn; the next frame runs it otherwise.
bool snes_beam_frame_driver_pass_owed();
void snes_beam_frame_driver_set_pass_owed(bool owed);

// Fast CPU: paced bus accesses run faster in the lower part of the picture,
// held off for a while around APU port traffic.
extern uint8_t g_snes_fast_cpu;
void snes_beam_frame_driver_set_fast_cpu(bool on);
bool snes_beam_frame_driver_get_fast_cpu();
void snes_fast_cpu_note_apu_io();
void snes_fast_cpu_reset_apu_holdoff();
bool snes_fast_cpu_should_accelerate();

// The game's snapshot hooks for this driver.
const char* snes_beam_frame_driver_state_identity();
bool snes_beam_frame_driver_state_preflight(const uint8_t* payload, size_t length);
void snes_beam_frame_driver_state_save(StateStream* stream);
void snes_beam_frame_driver_state_load(StateStream* stream, int version);
void snes_beam_frame_driver_state_loaded(int version);
// A resume PC a snapshot may carry: 0, WRAM, or code the CPU can execute
// (not the I/O registers nor the vectors).
bool snes_beam_frame_driver_plausible_pc(uint32_t pc);
