// What the game layer and its menus may ask of the host while the game runs:
// frame size, exit, and the presentation settings they change (each setter
// marks config.ini for writing at exit; some apply at once). Main thread.
#pragma once

int zovororovu_desktop_frame_width();
int zovororovu_desktop_frame_height();
void zovororovu_desktop_request_clock_reset();
// False while run-ahead runs a speculative frame.
bool zovororovu_host_frame_is_live();
// Ends the main loop like closing the window (not from a speculative frame).
void zovororovu_request_exit();
// Writes config.ini at once.
void zovororovu_desktop_set_widescreen(int on);
// Leaves fullscreen so that the desktop's mode is back before the process ends.
void zovororovu_restore_desktop_mode_for_exit();
// 0 windowed, 1 desktop fullscreen, 2 stored as asked but shown as desktop
// fullscreen; leaving restores the windowed size, centred.
void zovororovu_set_fullscreen(int mode);
int zovororovu_get_fullscreen();
// The game window into desktop fullscreen (its windowed size remembered when
// it was windowed, the cursor hidden), or back into a window (the remembered
// size centred when one is known, the cursor shown). Nothing without a window.
void HostWindowEnterFullscreen();
void HostWindowLeaveFullscreen();
void zovororovu_set_vsync(int mode);  // 0 off, 1 on, 2 adaptive
int zovororovu_get_vsync();
void zovororovu_set_triple_buffering(int on);
int zovororovu_get_triple_buffering();
void zovororovu_set_frame_blend(int on);
int zovororovu_get_frame_blend();
void zovororovu_set_run_ahead(int frames);
int zovororovu_get_run_ahead();
// 1..10; ignored in fullscreen. Returns the scale.
int zovororovu_set_window_scale(int scale);
int zovororovu_get_window_scale();
bool zovororovu_desktop_new_renderer();
int zovororovu_desktop_set_new_renderer(int on);
// While on, the game gets no buttons; turning it off keeps every held button
// masked until it is released.
void zovororovu_desktop_set_guest_input_suppressed(int on);
