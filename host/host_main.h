// The desktop entry: everything from the process arguments to the game.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"
#include "host/halvard_config.h"
#include "host/rom_identity.h"

extern const DesktopGameDescriptor* g_game;
// The game window's title (also the title of fatal-error message boxes).
extern char g_window_title[128];

// The process exit code.
int zovororovu_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv);

// A fatal error: recorded for the crash report, shown in a message box,
// printed as "Error: %s", and the process exits with 1.
[[noreturn]] void Die(const char* message);
// Runs first in Die (once): what must be saved before a fatal exit, such as
// SRAM once the machine exists. Null removes it.
void HostSetDieHook(void (*hook)());
// Ends the process with `code`. While a thread the process cannot stop runs
// (a shader build inside the driver), the libraries' exit handlers and
// destructors would tear down what it uses: the output is flushed and only
// the handlers registered with at_quick_exit (the reports) run.
[[noreturn]] void HostExit(int code);
// Such a thread starts (+1) or is joined (-1); any thread may call these.
void HostNoteUnstoppableThread(int delta);
int HostUnstoppableThreads();

// The game's simulation rate in frames per second, and its first frame width.
double HostSimulationHz();
int HostFrameWidth();
// Argument 0 (or null), the resolved ROM, the launcher's title, the
// --config path every settings write goes to (null: Configs/config.ini), and
// the mod runtime's state file (null without mods).
const char* HostProgramPath();
const char* HostRomPath();
const char* HostLauncherTitle();
// Reads keybinds.ini from the player's folder (a rebuilt game's is not the
// executable's), writing the defaults when it is missing.
void HostKeybindsInit();
const char* HostActiveConfigPath();
// Tells the player, in a window and the report, that their changed
// settings could not be written to the active config.ini (`err`: the cause;
// 0 reads as EIO). `stage` leads the report's line ("launcher", "exit").
void HostSaySettingsNotSaved(const char* stage, int err);
// 1 when the match that runs came from the launcher's lobby (not from the
// environment): ending it early goes back to the lobby browser.
int HostNetplayFromLauncher();
const char* HostModStatePath();
// Why the mod runtime did not start ("" once it did).
const char* HostModsUnavailableReason();
// 1 when the mod catalogue's target is the chosen ROM (no expected digest).
int HostModsFollowRom();
// Tests: the ROM path as start-up would have resolved it.
void HostSetRomPathForTest(const char* path);

// Per seat: 0 any controller, else the instance id + 1 of the controller
// chosen in the launcher.
extern int g_seat_instance[8];

// The ROM catalogue the host identifies dumps with (the game's rows and the
// expected dump), and the expected identity decoded from the descriptor:
// 1 with the raw SHA-256 and the CRC-32 when both digests are usable.
const SnesRomRevision* host_rom_catalog(int* count);
int host_expected_rom_identity(uint8_t sha256[32], uint32_t* crc32);
// 1 when this run is a rebuilt game running another SNES program than the
// game's (host_game_code.h): the game's hooks, frame code and mods stay off.
int HostContentVariant();
