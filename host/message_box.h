// Message boxes that never wait for a click where nobody can answer: without
// a display, with ZOVOROROVU_NO_MESSAGE_BOX set (tests set it), or after a
// stop (host_stop.h), the text is logged on standard error instead; a stop
// while one is open ends it.
#pragma once

#include <cstdint>

// True when a message box would be logged instead of shown.
bool message_boxes_suppressed();
// SDL's simple message box (flags SDL_MESSAGEBOX_ERROR/WARNING/INFORMATION),
// or the log line "[msgbox] <title>: <text>".
void show_message_box(uint32_t sdl_flags, const char* title, const char* text);
