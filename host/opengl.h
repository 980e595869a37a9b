// The OpenGL renderer: uploads each frame (through a ring of three pixel
// buffers when it can), lets the HD GPU renderer replace it with an HD
// rendering, draws it letterboxed with exact nearest sampling or through a
// GLSL shader preset, draws the game's native overlay picture on top, takes
// BMP screenshots with a short white flash, and swaps. Main thread, with the
// window's GL context current.
#pragma once

#include <cstdint>
#include <ctime>

#include "host/desktop_game.h"
#include "host/renderer.h"

struct SnesHdFrame;

// Fills `table` with the OpenGL operations and sets SDL's GL attributes for a
// core-profile 3.3 context: call before the window is created.
void OpenGLRenderer_Create(RendererFuncs* table);
bool OpenGLRenderer_Init(SDL_Window* window);
void OpenGLRenderer_Destroy();
bool OpenGLRenderer_GetOutputSize(int* width, int* height);
void OpenGLRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch);
void OpenGLRenderer_EndDraw();
void OpenGLRenderer_Reconfigure();

// A screenshot of the next presented frame, written to
// screenshots/screenshot_<local time>.bmp (a suffix keeps an earlier one of
// the same second).
void OpenGLRenderer_RequestScreenshot();

// The HD frame and its optional overlay for the frame being drawn (between
// BeginDraw and EndDraw; every BeginDraw forgets them).
void zovororovu_opengl_set_hd(const SnesHdFrame* hd_frame, const uint32_t* hd_overlay, int overlay_pitch);
// The game's hook that may move the computed viewport.
void zovororovu_opengl_set_viewport(HostViewportHook hook);
// The game's native-overlay picture source.
void zovororovu_opengl_set_native_overlay_cb(int (*hook)(GameNativeOverlay* record));
// Swap interval (0 off, 1 on, -1 adaptive; a refused -1 becomes 1), applied at
// once when a context exists.
void zovororovu_opengl_set_vsync(int interval);
void zovororovu_opengl_set_triple_buffering(int on);
// Loads or drops the preset named by the `shader` setting (not again for the
// same path). The preset is built on a worker while frames are drawn
// without it, and taken at the first frame after its build; a build that
// takes more than kGlslCompileSeconds of the worker's processor time drops
// it with a sentence naming it. A preset refused or dropped is said on
// standard error, and the first line of that once on the screen. While a build given up still runs, the
// next one starts at the first frame after it has ended.
void LoadShaderFromConfig();
// Waits (up to ten minutes) until the preset being built is built or
// refused, and takes it.
void OpenGLRenderer_FinishShaderLoadForTest();

// Test seams: the clock of the flash (seconds) and the wall clock of the
// screenshot names; null restores SDL's counter and time().
void OpenGLRenderer_SetClocksForTest(double (*seconds)(), time_t (*wall)());
// What a build going on when the renderer ends is given (the worker's
// processor time and the wall time, in seconds) instead of
// kGlslTeardownSeconds and kGlslTeardownWallSeconds.
void OpenGLRenderer_SetShaderTeardownForTest(double seconds, double wall_seconds);
