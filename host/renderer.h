// The game frame's two outputs behind one table (the OpenGL renderer of
// host/opengl.h and SDL's own 2D renderer), the renderer list the launcher
// offers, the swap-interval rule, the letterbox fit both outputs share and
// the window-scale change. Main thread only.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"

struct SDL_Window;

// The operations the presentation path calls, filled by
// OpenGLRenderer_Create or RendererUseSdl.
struct RendererFuncs {
  // Sets the output up for the window; false makes the host fall back.
  bool (*Init)(SDL_Window* window);
  void (*Destroy)();
  // The drawable size in pixels; false (0 x 0) when it is unknown.
  bool (*GetOutputSize)(int* width, int* height);
  // The frame about to be drawn is width x height: *pixels receives where the
  // caller writes 0xAARRGGBB words and *pitch the row pitch in bytes. A null
  // *pixels means no frame can be drawn this time (EndDraw still follows).
  void (*BeginDraw)(int width, int height, uint8_t** pixels, int* pitch);
  // Presents what was drawn.
  void (*EndDraw)();
  // Re-applies settings that may change while running (swap interval,
  // shader preset, filtering).
  void (*Reconfigure)();
  // Optional, between BeginDraw and EndDraw: the whole frame composed
  // elsewhere (BeginDraw's size, rows `pitch` bytes apart), taken from there
  // instead of being copied to *pixels first. False: copy it to *pixels.
  bool (*TakeFrame)(const uint32_t* frame, int pitch);
};
extern RendererFuncs g_renderer_funcs;

// The game window (null until the host creates it) and its state: the scale
// 1..10, the last windowed size, bit 0 of the flag word = fullscreen, and
// whether the mouse cursor is shown.
extern SDL_Window* g_window;
extern int g_current_window_scale;
extern int g_saved_win_w, g_saved_win_h;
extern uint32_t g_win_flags;
extern bool g_cursor;

// Renderer list handed to the launcher: entry 0 "auto"/"Auto", entry 1
// "opengl"/"OpenGL", then SDL's render drivers (labels of at most 32 bytes).
constexpr int kRendererMax = 12;
extern char g_renderer_id[kRendererMax][32];
extern char g_renderer_label[kRendererMax][32];
extern const char* g_renderer_label_ptr[kRendererMax];
extern int g_renderer_count;

// Builds the list once (SDL's video subsystem need not be started).
void RendererEnumerate();
// The entry to preselect for the configured renderer; 0 (with a message)
// when this machine lacks it.
int RendererChoice();
// Makes an entry the configured renderer (`renderer`, `output_method`, the
// SDL render-driver hint).
void RendererApply(int index);
// The swap interval to use: 0 off, 1 on, -1 adaptive. Vsync is used only
// when the game's presentation rate matches the display's.
int VSyncInterval();

// The refresh rate of the game window's display (its current mode); false
// without a window or a mode.
bool RendererWindowDisplayHz(double* hz);

// Puts the SDL renderer's operations into g_renderer_funcs.
void RendererUseSdl();

// Where a draw_width x draw_height frame goes in an output_width x
// output_height output: letterboxed after `display_aspect` (unless
// `ignore_aspect_ratio`), a gap narrower than one source pixel's size closed,
// then the game's viewport hook. x and y are offsets from the output's edge.
HostViewport RendererFitViewport(int draw_width, int draw_height, int output_width, int output_height,
                                 HostViewportHook hook);

// The native-overlay record asks for a picture (key, path, box, frame size
// and opacity all set).
bool RendererNativeOverlayWanted(const GameNativeOverlay& overlay);
// Where the overlay's image_width x image_height picture goes for a frame
// shown in `shown` (output pixels, y from the top): the rounded rectangle it
// is drawn in (fitted and centred in its box with keep_aspect; draw nothing
// when it is empty) and the box's whole-pixel bounds it is clipped to.
struct RendererOverlayPlace {
  HostViewport rect;
  int clip_x0, clip_y0, clip_x1, clip_y1;
};
RendererOverlayPlace RendererPlaceNativeOverlay(const GameNativeOverlay& overlay, HostViewport shown,
                                                int image_width, int image_height);
// Says on standard error that the overlay's picture was not taken, and why
// (a phrase that follows the file's name).
void RendererSayOverlayRefused(const char* path, const char* why);

// SDL renderer (output_method 0, or 1 for SDL's software driver). Its native
// overlay is the game descriptor's hook.
bool SdlRenderer_Init(SDL_Window* window);
void SdlRenderer_Destroy();
bool SdlRenderer_GetOutputSize(int* width, int* height);
void SdlRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch);
void SdlRenderer_EndDraw();
void SdlRenderer_Reconfigure();
bool SdlRenderer_TakeFrame(const uint32_t* frame, int pitch);
// Off: SDL stretches the frame even where the renderer would scale it itself
// (tests compare both).
void SdlRendererAllowOwnScaleForTest(bool allowed);

// The window's size at scale 1 (every scale is a multiple of it): the
// game's base-size hooks for the frame it draws next ((frame width × 5 + 2)
// / 4 by 240 without them), grown where the picture, in the display aspect
// in use, would be shown smaller than its own pixels.
void HostWindowBaseSize(int* width, int* height);
// Resizes the window by `delta` scale steps (0 re-applies the scale), within
// what the screen holds (its usable bounds, or ZEV_FORCE_USABLE_BOUNDS); a
// step up past that says "Window <n>x does not fit" on the screen and leaves
// a window already at the largest scale as it is. Nothing while fullscreen,
// minimised or maximised.
void ChangeWindowScale(int delta);
// The largest scale up to `scale` (and at least 1) at which a window of
// `base_w` x `base_h` per step, with room for its frame, fits the usable
// bounds of the display it opens on (ZEV_FORCE_USABLE_BOUNDS=<w>x<h> stands
// in for them); `scale` when they are unknown.
int FitStartingWindowScale(int scale, int base_w, int base_h);
// The largest window scale whose window fits the display it is on (10 when
// that is not known).
int HostWindowScaleLimit();
