// A shader preset built away from the frames: on a worker thread, in a GL
// context of its own that shares objects with the renderer's, while the
// renderer draws without the preset. The worker reads the preset, has it
// tried in the probe process (host/glsl_shader_probe.h) unless a verdict on
// the same digest is kept, and builds only what passed (a preset switch or
// the renderer's end kills a probe at once). The build is judged by the
// worker's own processor time: past kGlslCompileSeconds of it (or past a
// wall-time ceiling far above in one stage, reading, trying or building,
// for one that never ends or never gets a processor) it is given up: the
// preset is dropped with a sentence naming it and what the worker was
// doing, and the worker, which cannot stop the driver inside a call, ends
// at its next step (a read of a file, a stage's compile, a link, a look-up
// texture, a pass's first draw) and frees what it built. At most one worker lives: a build given up that has
// not ended yet makes the next build wait for it. Nothing waits for a
// worker given up: its window and context live on, the display with them,
// until it ends, and the process leaves through HostExit (each worker
// counts as a thread it cannot stop).
#pragma once

#include <SDL.h>
#include <time.h>

#include <string>

#include "host/glsl_shader.h"

struct GlslShaderLoad;

// The worker's own processor time a build (reading, compiling, linking and
// the driver's code generation at a first draw) may take before it is given
// up, and the wall time each of its stages may take when the machine is too
// busy to give it that much or a trial does not end.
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
// refused or, past its time, dropped (after saying so; `now` is on the
// clock the load was started with), *refusal (when given) then the first
// line of what was said, for the screen. The load is then freed; false
// while it goes on.
bool GlslShaderLoad_Poll(GlslShaderLoad* load, double now, GlslShader** shader, std::string* refusal = nullptr);
// Gives the build up without a word (another preset was asked for).
void GlslShaderLoad_Abandon(GlslShaderLoad* load);
// Frees the workers given up that have ended; never waits for one.
void GlslShaderLoad_Reap();
// Kills and reaps the probes of the workers given up (the game is ending:
// none may outlive it); waits only for the kernel to end them.
void GlslShaderLoad_EndProbes();
// True while a build given up still runs (after freeing those ended).
bool GlslShaderLoad_GivenUpRunning();
// Waits until the build ends, or for `seconds` of the build's processor
// time (the worker's and its probe's) or `wall_seconds`, whichever comes
// first, and frees the load: the
// preset, or null when it was refused or, still going, given up without a
// word.
GlslShader* GlslShaderLoad_Finish(GlslShaderLoad* load, double seconds, double wall_seconds);
// Runs `hook` on the worker before it builds, after the preset was read and
// passed its trial (tests hold a build with it, or have it take processor
// time).
void GlslShaderLoad_SetStartHookForTest(void (*hook)());
// What the loader reads as a worker's processor time (seconds) from its
// clock; null restores the clock's own reading.
void GlslShaderLoad_SetCpuClockForTest(double (*seconds)(clockid_t clock));
// Waits for every worker given up and frees it.
void GlslShaderLoad_ReapAllForTest();
