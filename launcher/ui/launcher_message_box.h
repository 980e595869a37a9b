// The program's message box window (host/message_box.h shows every box in a
// process of its own, which draws it here): the text in the launcher's fonts
// (Latin, Greek and Cyrillic, Japanese, symbols, and emoji in colour), its
// lines broken to fit the screen, and an OK button.
#pragma once

#include <cstdint>

// Shows the box until the player closes it (OK, Return, Escape, Space, or
// the window's close button): 0; -1 when no window could open (no display
// to show it on, no OpenGL 3.3 context). Characters the fonts lack are named
// on standard error ("[msgbox] no glyph for U+XXXX ...").
int launcher_message_box_run(uint32_t sdl_flags, const char* title, const char* text);
