// One emulated frame as the host sees it: the registered game's frame hook
// under the watchdog, the pads, the per-frame diagnostics, the frame counter
// and the APU's sync to the end of the frame; reset to power-on; the pad API.
#pragma once

#include <cstdint>

#include "execution/engine_links.h"
#include "runtime/rtl_game_info.h"

// SNES pad word bits (serial order).
enum : uint16_t {
  kPadB = 1u << 0,
  kPadY = 1u << 1,
  kPadSelect = 1u << 2,
  kPadStart = 1u << 3,
  kPadUp = 1u << 4,
  kPadDown = 1u << 5,
  kPadLeft = 1u << 6,
  kPadRight = 1u << 7,
  kPadA = 1u << 8,
  kPadX = 1u << 9,
  kPadL = 1u << 10,
  kPadR = 1u << 11,
};

constexpr uint64_t kRtlApuCyclesPerFrame = 17088;
constexpr uint64_t kRtlMasterClocksPerFrame = 357368;

struct RtlApuFrameClock {
  uint64_t start_master;  // master clock at frame start
  uint64_t start_target;  // APU target cycle at frame start (the previous frame's)
  uint64_t end_target;    // APU target cycle of the current frame end
  uint64_t last_length;   // APU cycles of the last frame
};

// Frame timing, read by the APU pacing and the rollback code (the frame
// counter and the timeline flags are the engine's: execution/engine_links.h).
extern uint64_t g_apu_frame_start_master;      // master clock at frame start
extern RtlApuFrameClock g_apu_frame_clock;
extern uint8_t g_rtl_speculative_frame;
// Optional per-frame callback of the frame dumps: (frame, 128 KiB WRAM).
extern void (*g_framedump_callback)(int32_t frame, const uint8_t* wram);

// Runs one frame; `input` packs player 1 in bits 0-11 and player 2 in bits
// 12-23. Returns 0.
int RtlRunFrame(uint32_t input);
// Power-on: bit 0 of `flags` keeps SRAM, clear zeroes it. WRAM is cleared.
void RtlReset(int flags);

// Pads (players 0-7, 12-bit words).
void RtlSetPadState(int player, uint16_t bits);
uint16_t RtlGetPadState(int player);
void RtlSetPadConnected(int port, int connected);
int RtlGetPadConnected(int port);
void RtlSetMultitap(int port, int on);
int RtlGetMultitap(int port);
int RtlPlayerCount();

double RtlLastFramePeriods();
void RtlEnableExtendedFrameTiming();

// State generation: bumped by every reset and every non-rollback snapshot load.
uint64_t RtlStateGeneration();
void RtlStateGenerationBump();

// Reset of the APU pacing (frame counter, timeline, estimates, frame clock).
void rtl_reset_host_pacing();
// One frame-end APU sync took ns (ZOVOROROVU_PHASE_MS).
void rtl_apu_perf_note(uint64_t ns);
// Marks the calling thread as the guest main thread (every RtlRunFrame does).
void rtl_mark_guest_main_thread();
