// A shader preset built away from the frames: on a worker thread, in a GL
// context of its own that shares objects with the renderer's, while the
// renderer draws without the preset. A build that takes longer than
// kGlslCompileSeconds is given up: the preset is dropped with a sentence
// naming it, and the worker, which cannot stop the driver, cleans up when
// the driver returns. Nothing waits for a worker given up: its window and
// context live on, the display with them, until it ends, and the process
// leaves through HostExit (each worker counts as a thread it cannot stop).
#pragma once

#include <SDL.h>

struct GlslShader;
struct GlslShaderLoad;

// Time a preset's build (reading, compiling, linking and the driver's code
// generation at a first draw) may take before it is given up.
constexpr double kGlslCompileSeconds = 5.0;
// Time a build going on when the renderer ends is given to finish and say
// what it refuses, before it is given up (time the worker waits for a
// processor does not count).
constexpr double kGlslTeardownSeconds = 1.0;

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
// Frees the workers given up that have finished; never waits for one.
void GlslShaderLoad_Reap();
// Waits up to `seconds` of the worker's time for the build to end and frees
// the load: the preset, or null when it was refused or, still going, given
// up without a word.
GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load, double seconds);
// Runs `hook` on the worker before it builds (tests hold a build with it).
void GlslShaderLoad_SetStartHookForTest(void (*hook)());
// Waits for every worker given up and frees it.
void GlslShaderLoad_ReapAllForTest();
