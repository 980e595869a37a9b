// Which controller sits in which player seat (at start-up, after a settings
// change and on hot-plug), the virtual self-test pad, and a few small
// routines of the host: the rewind filmstrip's keys, the game reset and the
// window's hit test. Main thread.
#pragma once

#include <SDL.h>

#include <cstdint>

// Lists SDL's joysticks and seats each one.
void OpenAllGamepads();
// `device` is SDL2's device index. A device without a gamepad mapping goes
// to OpenOneJoystick.
void OpenOneGamepad(int device);
void OpenOneJoystick(int device);
// Closes every open joystick, empties the seats and opens the devices again.
void ReopenAllGamepads();
// The number of seats (the descriptor's count, 2..8).
int HostSeatCount();

// The self-test pad: a virtual gamepad with 15 buttons and 6 axes that only
// it may seat while it exists. False when SDL refused to attach it.
bool HostSelftestPadAttach();
bool HostSelftestPadExists();
// Presses or releases one of its buttons (SDL gamepad numbering).
void HostSelftestPadButton(int button, bool down);
void HostSelftestPadReleaseAll();
// The overlay under test: 1 save-state browser, 2 rewind filmstrip (0 none);
// bits of the phases that opened; the failure flag.
extern int g_selftest_pad_phase;
extern uint32_t g_selftest_pad_opened;
extern bool g_selftest_pad_failed;
// One pump of a modal overlay while the self-test pad exists and a phase is
// set: records the phase, releases the gesture, steps once and closes the
// overlay from the pad; after 40 pumps it gives up and closes it itself.
void OverlaySelftestPadTick(int step);

// The rewind filmstrip's keys: Return/Space commit, Escape closes, Left and
// Right step.
void RewindKeyDown(SDL_Keycode key);
// After a state load, reset or rewind: the game's reset hook, frame blending
// starts again, and the pacing clock is reset.
void GameReset();
// Ctrl held: the whole window drags; else a 20-pixel border resizes.
SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* point, void* data);
