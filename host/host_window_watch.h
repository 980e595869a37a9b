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

// The connection to the X server cut (the server ended, or another client
// killed it): Xlib ends the program at its next X call. With a hook set,
// the hook runs first, on whichever thread met the loss (it may call no X
// function), and the program then ends with status 1; without one, as
// Xlib ends it. Null takes the hook away.
void host_on_x_connection_lost(void (*hook)());
// Whether the connection to the X server was lost.
bool host_x_connection_lost();
