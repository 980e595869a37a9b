// The launcher's own SDL window with an OpenGL 3.3 core context. Sizes kept
// here are logical UI units; pixel_density converts SDL window coordinates.
#pragma once

#include <SDL.h>

struct LauncherPlatform {
  SDL_Window* window;
  SDL_GLContext gl_context;
  int logical_w, logical_h;
  int saved_w, saved_h;  // last size while neither maximised nor full-screen
  int settle_frames;
  int pixel_w, pixel_h;
  float display_scale;
  float pixel_density;  // SDL window coordinates per logical unit
  bool quit_requested;
};

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
// The same from pixels in memory (R, G, B, A bytes, top row first).
void launcher_platform_set_icon_rgba(LauncherPlatform* p, const unsigned char* rgba, int width, int height);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_set_quit_sdl(int quit);

// True when SDL's video driver shows windows to a person. SDL falls back to
// "offscreen" when no display answers; that and "dummy" count only when
// SDL_VIDEODRIVER names them (a test asking for them).
bool launcher_platform_driver_shows_windows(const char* driver);
// Starts SDL video briefly (when it is not running) to learn whether a window
// could be shown; for callers about to run a graphical program.
bool launcher_platform_display_reachable();

// The size a window of width x height opens at on usable bounds of
// bounds_w x bounds_h (before the scale and border adjustment).
void launcher_platform_first_fit(int width, int height, int bounds_w, int bounds_h, int* out_w,
                                 int* out_h);
