// A shader preset built away from the frames: on a worker thread, in a GL
// context of its own that shares objects with the renderer's, while the
// renderer draws without the preset. A build that takes longer than
// kGlslCompileSeconds is given up: the preset is dropped with a sentence
// naming it, and the worker, which cannot stop the driver, cleans up when
// the driver returns.
#pragma once

#include <SDL.h>

struct GlslShader;
struct GlslShaderLoad;

// Time a preset's build (reading, compiling, linking and the driver's code
// generation at a first draw) may take before it is given up.
constexpr double kGlslCompileSeconds = 5.0;

// Where the preset will be drawn: the frame's size and the viewport, for the
// off-screen first draw.
struct GlslWarmView {
  int frame_width, frame_height;
  int x, y, width, height;
};

// Starts building `path`; `window` and `context` are the renderer's, current
// on the calling thread (and current again on return). Null, after a
// message, when no worker context can be made.
GlslShaderLoad* GlslShaderLoad_Start(const char* path, SDL_Window* window, SDL_GLContext context,
                                     const GlslWarmView& view, double now);
// True once the build is over: *shader is the preset, or null when it was
// refused or, `now` being past the time limit, dropped (after saying so).
// The load is then freed; false while it goes on.
bool GlslShaderLoad_Poll(GlslShaderLoad* load, double now, GlslShader** shader);
// Gives the build up without a word (another preset was asked for).
void GlslShaderLoad_Abandon(GlslShaderLoad* load);
// Frees the workers given up that have finished; with `wait`, waits for
// every one of them first (the driver may still be compiling).
void GlslShaderLoad_Reap(bool wait);
// Waits until the build is over, however long, and frees the load: the
// preset, or null when it was refused.
GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load);
// Runs `hook` on the worker before it builds (tests hold a build with it).
void GlslShaderLoad_SetStartHookForTest(void (*hook)());
