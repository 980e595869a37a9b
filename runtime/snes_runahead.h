// Run-ahead: after each real frame the machine is kept in a rollback
// snapshot, 1 to 4 further frames run speculatively with the same input, the
// last one's picture is shown, and the snapshot is loaded back, so the game
// advances one frame per step while the player sees a few frames ahead.
// Emulation thread only.
#pragma once

#include <cstdint>

constexpr int kRunaheadMaxFrames = 4;

// The host's frame capture: mode 0 when the real frame has just run and is
// about to be kept, mode 1 when the frame to present has just run.
typedef void (*SnesRunaheadCapture)(void* context, int mode);

// Clamped to 0..4; a change prints the new depth.
void snes_runahead_set_frames(int n);
int snes_runahead_frames();
void snes_runahead_set_capture(SnesRunaheadCapture capture, void* context);
// Applies ZOVOROROVU_RUNAHEAD (a decimal number) when it is set and not empty.
void snes_runahead_configure();
bool snes_runahead_active();
void snes_runahead_shutdown();
// One step: 1 when it ran the real frame, 0 when the caller must run it.
int snes_runahead_run_frame(uint32_t input);
// Tests: back to the process-start state (the buffer is freed).
void snes_runahead_reset_for_test();
