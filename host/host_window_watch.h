// Windows of ours that another X program may destroy. Xlib's default error
// handler ends the whole program at once on the error that follows (the
// game without its last save); a watched window's error marks it lost
// instead, the errors that follow from it are let pass, and a quit event is
// sent, so the program ends in order.
#pragma once

#include <SDL.h>

// Watches the window (an X11 one; others are left alone). Any thread.
void host_watch_window(SDL_Window* window);
// Whether another program destroyed a watched window.
bool host_window_lost(SDL_Window* window);
