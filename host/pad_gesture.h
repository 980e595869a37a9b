// Controller gestures that open the rewind filmstrip and the in-game launcher
// from a pad: a set of SNES buttons plus the stick presses, read from
// [Controller] RewindGesture / LauncherGesture.
#pragma once

#include <cstdint>

struct PadGesture {
  uint32_t buttons;  // SNES bit order
  uint32_t extra;    // SDL gamepad buttons: 0x80 left stick press, 0x100 right stick press
  uint8_t enabled;
};

extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Parses "select+r3"-style text (lower case): -1 when a name is unknown, else
// the number of buttons found.
int PadGestureParse(const char* text, uint32_t* gesture, uint32_t* extra_mask, const char* tag, const char* key);
// Fills `gesture` from `text` (or `default_text` when empty); "none" leaves it
// disabled, and text that does not give at least two buttons falls back to
// the default.
void PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                         const char* key);
