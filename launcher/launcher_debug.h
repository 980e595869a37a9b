// The UI script: ZEV_SCRIPT holds ';'-separated commands that the frame loop
// runs one per frame (view:, click:, key:, text:, padbutton:, wait:, shot:,
// quit, ...). When the script has run out the launcher closes. Waits on what
// the window shows: wait-text:T and wait-gone:T hold the script until the last
// frame drew T (or no longer did); click-item:N waits for the item the pages
// marked N and clicks its centre; wait-view:N[,frames] holds until the
// model's view is N (within that many frames when given); wait-file:P holds
// until a file exists at P (a step of a test outside the window); close asks
// the window to close;
// wait-close holds the script until the window closes through what came
// before it. A wait that is never met, or a command it does not know, fails
// the script (see launcher_debug_failure); limit:N bounds each following
// wait to N frames instead of the defaults.
#pragma once

#include <SDL.h>

#include <cstddef>

struct LauncherModel;
struct LauncherPlatform;

// The window's side of the script, filled by the frame loop: whether the
// last frame drew a text, and where it drew a marked item.
struct LauncherDebugProbe {
  bool (*text_seen)(const char* text);
  bool (*item_center)(const char* name, float* x, float* y);
};
void launcher_debug_set_probe(const LauncherDebugProbe* probe);

void launcher_debug_init();
bool launcher_debug_active();
// True when this frame's step may read the drawn picture back (a "shot:"),
// so the frame must be drawn even if it looks like the last one.
bool launcher_debug_reads_pixels();
void launcher_debug_step(LauncherPlatform* p, LauncherModel* model);
// A step while a setup job runs: window commands, the waits that only watch
// the model (wait-job:generate|rebuild|toolchain, where a shot right after
// is taken in the same frame; wait-status:, wait-asked) and a close.
bool launcher_debug_step_pending(LauncherPlatform* p, const LauncherModel* watched = nullptr);
// The pages' visible states by name (a text or ""), which the command
// until:<name>=<text> waits for; null answers "" for every name. The
// command press:<item> clicks at the state "item:<item>" ("x,y"), waiting
// until the control has been drawn; wait-item:<item> only waits for it.
typedef const char* (*LauncherStateProbe)(const char* name);
void launcher_debug_set_state_probe(LauncherStateProbe probe);
int launcher_capture_png(const char* path, int width, int height);
void synth_key(LauncherPlatform* p, SDL_Keycode key);

// The commands not run yet (a pending wait first), ';'-joined: a process
// that replaces this one goes on with them where this one stopped.
void launcher_debug_remaining(char* out, size_t size);

// Why the script failed ("<command> gave up after N frames waiting for
// \"<text>\""), or "" while it has not. The window then closed where the
// script stopped; the message is also on standard error.
const char* launcher_debug_failure();

// Tests: number of loaded commands, the next index, and a full reset.
int launcher_debug_command_count();
int launcher_debug_command_index();
void launcher_debug_reset_for_test();
