// What the game layer asks of the desktop host while the game runs.
#pragma once

// The pacing clock restarts at the next loop iteration (after out-of-frame
// work such as a jukebox song or a state load).
void ZephRequestClockReset();
// Widescreen on or off in config.ini (written at once).
void ZephHostSetWidescreen(bool on);
// Whether the game window exists, and hides it (export runs).
bool ZephHostWindowExists();
void ZephHideHostWindow();
// The host's current frame width (0 when the host cannot tell).
int ZephHostFrameWidth();
