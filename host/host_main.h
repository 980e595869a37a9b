// The desktop entry: everything from the process arguments to the game.
#pragma once

#include "host/desktop_game.h"

extern const DesktopGameDescriptor* g_game;
// The game window's title (also the title of fatal-error message boxes).
extern char g_window_title[128];

// The process exit code.
int zovororovu_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv);

// A fatal error: recorded for the crash report, shown in a message box,
// printed as "Error: %s", and the process exits with 1.
[[noreturn]] void Die(const char* message);
