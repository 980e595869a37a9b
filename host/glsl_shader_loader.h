// A shader preset built away from the frames: on a worker thread, in a GL
// context of its own that shares objects with the renderer's, while the
// renderer draws without the preset. The build is judged by the worker's
// own processor time: past kGlslCompileSeconds of it (or past a wall-time
// ceiling far above, for a build that never gets a processor) it is given
// up: the preset is dropped with a sentence naming it, and the worker,
// which cannot stop the driver inside a call, ends at its next step (a
// stage's compile, a link, a look-up texture, a pass's first draw) and
// frees what it built. At most one worker lives: a build given up that has
// not ended yet makes the next build wait for it. Nothing waits for a
// worker given up: its window and context live on, the display with them,
// until it ends, and the process leaves through HostExit (each worker
// counts as a thread it cannot stop).
#pragma once

#include <SDL.h>
#include <time.h>

#include "host/glsl_shader.h"

struct GlslShaderLoad;

// Processor time of the worker's own a build (reading, compiling, linking
// and the driver's code generation at a first draw) may take before it is
// given up, and the wall time it may take when the machine is too busy to
// give it that much.
constexpr double kGlslCompileSeconds = 5.0;
constexpr double kGlslCompileWallSeconds = 60.0;
// What a build going on when the renderer ends is given to finish and say
// what it refuses, before it is given up: the worker's processor time, and
// the wall time (the game's quit waits at most that).
constexpr double kGlslTeardownSeconds = 1.0;
constexpr double kGlslTeardownWallSeconds = 3.0;

// Starts building `path`; `window` and `context` are the renderer's, current
// on the calling thread (and current again on return). `view` is read here:
// the worker never reads the renderer's settings. Null, after a message,
// when no worker context can be made.
GlslShaderLoad* GlslShaderLoad_Start(const char* path, SDL_Window* window, SDL_GLContext context,
                                     const GlslWarmView& view, double now);
// True once the build is over: *shader is the preset, or null when it was
// refused or, past its time, dropped (after saying so; `now` is the wall
// clock the load was started at). The load is then freed; false while it
// goes on.
bool GlslShaderLoad_Poll(GlslShaderLoad* load, double now, GlslShader** shader);
// Gives the build up without a word (another preset was asked for).
void GlslShaderLoad_Abandon(GlslShaderLoad* load);
// Frees the workers given up that have ended; never waits for one.
void GlslShaderLoad_Reap();
// True while a build given up still runs (after freeing those ended).
bool GlslShaderLoad_GivenUpRunning();
// Waits until the build ends, or for `seconds` of the worker's processor
// time or `wall_seconds`, whichever comes first, and frees the load: the
// preset, or null when it was refused or, still going, given up without a
// word.
GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load, double seconds, double wall_seconds);
// Runs `hook` on the worker before it builds (tests hold a build with it,
// or have it take processor time).
void GlslShaderLoad_SetStartHookForTest(void (*hook)());
// What the loader reads as a worker's processor time (seconds) from its
// clock; null restores the clock's own reading.
void GlslShaderLoad_SetCpuClockForTest(double (*seconds)(clockid_t clock));
// Waits for every worker given up and frees it.
void GlslShaderLoad_ReapAllForTest();
