// The generic frame driver: runs a game that has no frame code of its own on
// the interpreter floor, one frame's worth of master clocks at a time from a
// remembered resume address, raising NMI and IRQ itself, and draws the frame
// line by line with a small software HDMA engine (SimpleHdma). Its resume
// address and the execution state travel in snapshots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rtl_game_info.h"

// Memory pokes and an entry address applied when a frame starts from reset.
struct FrameDriverBootPoke {
  uint32_t address;  // 24-bit
  uint8_t value;
};
struct FrameDriverBootPolicy {
  FrameDriverBootPoke pokes[8];
  uint32_t poke_count;  // at most 8
  uint32_t entry_pc;    // 0 = the reset vector
};
static_assert(sizeof(FrameDriverBootPoke) == 8);
static_assert(offsetof(FrameDriverBootPolicy, poke_count) == 64);
static_assert(sizeof(FrameDriverBootPolicy) == 72);

// One HDMA channel as the draw walks it.
struct SimpleHdma {
  const uint8_t* table;     // null = idle
  const uint8_t* indirect;  // data pointer in indirect mode
  uint8_t counter;          // bit 7 repeat, bits 0-6 lines
  uint8_t control;          // bit 6 indirect, bits 0-2 transfer mode
  uint8_t reg;              // low byte of $21xx
  uint8_t indirect_bank;
};

constexpr uint32_t kGenericFrameMasterClocks = 357368;
constexpr int kGenericFrameSlices = 64;
constexpr int kGenericFrameLines = 225;  // lines 0 to 224 are drawn

// Shared by the frame drivers: a vector word, and an interrupt taken by code
// interrupted at *resume_pc, its handler run on the floor up to its RTI under
// the deadline (0 = none); *resume_pc becomes where the floor resumes.
uint16_t snes_frame_driver_read_vector(uint16_t address);
void snes_frame_driver_take_interrupt(uint32_t* resume_pc, bool nmi, uint64_t deadline);

// The driver's record (all hooks set); the caller registers it with
// RtlRegisterGame. A non-empty title becomes the slug (at most 63 chars).
const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title);
void snes_generic_frame_driver_set_boot_policy(const FrameDriverBootPolicy* policy);
const FrameDriverBootPolicy* snes_generic_frame_driver_boot_policy();
void snes_generic_frame_driver_reset();
void snes_generic_frame_driver_run_frame();
void snes_generic_frame_driver_draw_ppu_frame();
// Where the guest program resumes (0 = not started).
uint32_t snes_generic_frame_driver_resume_pc();

// Benchmarks' phase clock: with timing on, the draw adds the time it spends in
// SimpleHdma and in line rendering to two running totals (nanoseconds). Off by
// default.
void snes_generic_frame_driver_set_draw_timing(bool on);
void snes_generic_frame_driver_draw_times(uint64_t* hdma_ns, uint64_t* render_ns);

void SimpleHdma_Init(SimpleHdma* state, int channel);
void SimpleHdma_DoLine(SimpleHdma* state);
