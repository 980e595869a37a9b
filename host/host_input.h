// Host commands and the input words: keys and gamepad buttons bound in
// config.ini become SNES buttons of up to eight players (held bits the main
// loop hands to the runtime each frame) or commands that act at once (save
// states, fullscreen, pause, volume, overlays). SDL's gamepad, joystick and
// audio-device events, hot-plugging included, arrive here too. Main thread.
#pragma once

#include <SDL.h>

#include <cstdint>

// Controller buttons by their order in a player's Controls (Up, Down, Left,
// Right, Select, Start, A, B, X, Y, L, R) -> bit of the pad word.
extern const uint8_t kKbdRemap[12];

// Players 1 and 2 in one word each (bits 0-11 and 12-23): from the keyboard
// commands and from gamepads.
extern uint32_t g_input_keyboard;
extern uint32_t g_input_gamepad;
// Players 3 to 8 (index = player - 1): the keyboard seat's buttons, buttons of
// bound command keys, and gamepad buttons.
extern uint16_t g_seat_keyboard[8];
extern uint16_t g_seat_commands[8];
extern uint16_t g_seat_gamepad[8];

extern bool g_paused;
extern bool g_turbo;
// Hotkeys the main loop acts on: the save-state browser, the rewind
// filmstrip and the in-game launcher.
extern bool g_pending_state_menu, g_pending_rewind, g_pending_launcher;
// While a modal overlay runs, gamepad buttons bound to other commands than
// controller buttons are ignored.
extern bool g_overlay_modal;
// Overlays drawn by the game take the controls; buttons held when they give
// them back stay masked until released.
extern bool g_guest_input_suppressed;
extern uint32_t g_release_mask;
// The pacing clock starts again at the next loop iteration.
extern bool g_reset_clock_request;

// The gamepad seats (player 1 = seat 0).
constexpr int kHostGamepadInputs = 17;  // SDL's 15 buttons, then the two triggers
struct HostGamepad {
  uint32_t held;         // bit per input
  int32_t instance;      // SDL joystick instance id; -1 = seat free
  SDL_GameController* pad;
  SDL_Joystick* joystick;  // raw joysticks only
  uint8_t raw;             // no gamepad mapping: joystick events drive it
  uint8_t binding_slot;    // index into the gamepad map
  uint8_t stick_dpad;      // pad-word bits 4-7 from the left stick
  uint16_t command[kHostGamepadInputs];  // what each held input pressed
  int16_t last_x, last_y;
};
extern HostGamepad g_gamepad[8];
// The seat with this instance id, or -1.
int HostGamepadSeatOf(int32_t instance);

// Command 0 does nothing; 1-24 set or clear a button of player 1 or 2; the
// held commands (controller buttons and Turbo) follow press and release, the
// others act on press only.
void HandleCommand(int id, bool pressed);
// A gamepad input changed: the command bound to it (chords through the
// inputs already held) is pressed, and on release what it pressed is
// released, in whatever order a chord is let go.
void HandleGamepadInput(int seat, int input, bool pressed);
// Left stick (axes 0, 1) as a d-pad outside the dead zone; triggers (axes 4,
// 5) as inputs 15 and 16 with hysteresis.
void HandleGamepadAxisInput(int seat, int axis, int value);
// True when the event is a device event (consumed even when it changes
// nothing).
bool HandleDeviceEvent(const SDL_Event* event);
// The d-pad bits (0x10 Up .. 0x80 Right, diagonals combined) of a stick at
// x, y (SDL's y grows downwards) outside a dead zone of `deadzone`.
uint8_t HostStickToDpad(int x, int y, int deadzone);

// Save-state slot `slot` (0-19, saves/save<slot>.sav) written with its
// thumbnail, or loaded (the game's clock and blending start again); false
// when the file could not be written or read, and a failed load leaves the
// game as it was.
bool HostSaveStateSlot(int slot);
bool HostLoadStateSlot(int slot);

// Every controller button currently held (keyboard and gamepad words, and
// player 1's stick), players 1 and 2.
uint32_t HostHeldButtons();

// Tests: every word, flag and seat back to the start.
void HostInputResetForTest();
