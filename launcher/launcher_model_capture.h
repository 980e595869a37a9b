// Binding-capture starters of the launcher model (input sources and capture).
#pragma once

struct LauncherModel;

void launcher_model_begin_capture(LauncherModel* model, int row);
void launcher_model_begin_pad_capture(LauncherModel* model, int row);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_begin_assist_capture(LauncherModel* model, int tool, bool pad);
