// The launcher's user-interface loop over Dear ImGui (SDL2 platform back end
// of ours, OpenGL 3 renderer back end).
#pragma once

#include "launcher/launcher_input.h"

struct LauncherModel;
struct LauncherPlatform;
struct LauncherTheme;

// Runs until the model asks to play (1), relaunch (3) or close (2), or the
// window closes; 0 when it ends while a setup job still holds the job slot.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// Makes launcher_backend_run the loop of the launcher's window.
void launcher_ui_install();

// Tests: called every frame right after ImGui's new frame starts, with the
// frame number (1 for the first frame).
using LauncherFrameProbe = void (*)(int frame, LauncherModel* model, void* user);
void launcher_backend_set_frame_probe(LauncherFrameProbe probe, void* user);
// The pads of the last poll and whether pad navigation is armed.
const LauncherPad* launcher_backend_pads(int* count);
bool launcher_backend_pad_nav_armed();
