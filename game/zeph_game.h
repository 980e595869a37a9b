// The game's two records for the host and the runtime, and its default
// configuration.
#pragma once

#include <cstdint>

#include "host/desktop_game.h"
#include "runtime/rtl_game_info.h"

extern const DesktopGameDescriptor kGameHost;
extern const RtlGameInfo kGameInfo;
extern const char kZephDefaultConfigIni[];

// kGameInfo's frame, draw and reset hooks: the beam frame driver.
void GameRunOneFrame();
void GameDrawPpuFrame();
void GameSessionReset();

// Called by the execution engine and the machine's bus on every interpreted
// block and every WRAM write; this game watches none of them.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);

// The launcher's SPC jukebox and the custom soundtrack's shutdown.
void ZephRegisterLauncherSpcJukebox();
void ZephCustomMusicShutdown();
void ZephCustomMusicInit();
