// The game's two records for the host and the runtime, and its default
// configuration.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"
#include "runtime/rtl_game_info.h"

extern const DesktopGameDescriptor kGameHost;
extern const RtlGameInfo kGameInfo;
extern const char kZephDefaultConfigIni[];

// kGameInfo's frame hook: a pending jukebox song, the room-transition
// drain, the beam frame driver's frame and the custom-music sync.
void GameRunOneFrame();
// Its draw hook: the post-simulation capture, then the beam driver's draw.
void GameDrawPpuFrame();
// Both reset slots: the beam frame driver's reset.
void GameSessionReset();

// kGameHost's after-SNES-init hook: the idle poll, UI sounds, custom music,
// the asset cache and co-op input; 1 when the co-op hooks are registered.
int ZephAfterSnesInit();

// Puts every module of the game layer back at its start state (tests that
// run several machines in one process).
void ZephGameLayerResetForTest();

// Called by the execution engine and the machine's bus on every interpreted
// block and every WRAM write; this game watches none of them.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);

// Hands the launcher its SPC jukebox.
void ZephRegisterLauncherSpcJukebox();
