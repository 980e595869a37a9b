// Message boxes that never wait for a click where nobody can answer: without
// a display, with ZOVOROROVU_NO_MESSAGE_BOX set (tests set it), or after a
// stop (host_stop.h), the text is logged on standard error instead; a stop
// while one is open ends it.
#pragma once

#include <cstdint>
#include <string>

// True when a message box would be logged instead of shown.
bool message_boxes_suppressed();
// SDL's simple message box (flags SDL_MESSAGEBOX_ERROR/WARNING/INFORMATION),
// or the log line "[msgbox] <title>: <text>".
void show_message_box(uint32_t sdl_flags, const char* title, const char* text);

// Characters a line of a box holds at most. SDL's box never wraps: one long
// line (a path, a paragraph) made it wider than the screen, with its button
// off it. At this width a line of its font's widest glyphs takes about 1,100
// pixels of a 1280-pixel screen.
constexpr int kMessageBoxColumns = 64;
// `text` with its lines broken to at most kMessageBoxColumns characters (not
// bytes): at blanks, else after a '/' of a long path, else between two
// characters. Its own line breaks stay.
std::string message_box_text(const char* text);
// Shows the box now, its text wrapped: every box of the program opens here.
// SDL's result (0 when it was shown).
int message_box_open(uint32_t sdl_flags, const char* title, const char* text);
