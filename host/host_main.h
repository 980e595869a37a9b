// The desktop entry: everything from the process arguments to the game.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"
#include "host/rom_identity.h"

extern const DesktopGameDescriptor* g_game;
// The game window's title (also the title of fatal-error message boxes).
extern char g_window_title[128];

// The process exit code.
int zovororovu_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv);

// A fatal error: recorded for the crash report, shown in a message box,
// printed as "Error: %s", and the process exits with 1.
[[noreturn]] void Die(const char* message);

// The game's simulation rate in frames per second.
double HostSimulationHz();

// The mixer gain of the audio stream, 0..128 (128 unity), from `volume`.
extern int g_sdl_audio_mixer_volume;
// Per seat: 0 any controller, else the instance id + 1 of the controller
// chosen in the launcher.
extern int g_seat_instance[8];
// Settings changed since config.ini was written; written at exit.
extern bool g_config_dirty;

// The ROM catalogue the host identifies dumps with (the game's rows and the
// expected dump), and the expected identity decoded from the descriptor:
// 1 with the raw SHA-256 and the CRC-32 when both digests are usable.
const SnesRomRevision* host_rom_catalog(int* count);
int host_expected_rom_identity(uint8_t sha256[32], uint32_t* crc32);
// 1 when this run is a rebuilt game running another SNES program than the
// game's (host_game_code.h): the game's hooks, frame code and mods stay off.
int HostContentVariant();
