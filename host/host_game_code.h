// Which frame code runs a ROM in a rebuilt game. The game's own frame code,
// hooks and mods belong to the game's ROM; another SNES program runs as a
// content variant under the generic frame driver, without them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/desktop_game.h"

// True when the image (a copier header is skipped) is not the game's ROM:
// with expected digests in the descriptor, the image's SHA-256 (else CRC-32)
// decides; without them, the generator's record (zovororovu_generated_rom)
// must say it generated from the game's ROM and be this very image. False in
// an executable without generated code (there is nothing to run either way).
bool HostRomRunsAsVariant(const DesktopGameDescriptor* game, const uint8_t* rom, size_t size);

// The descriptor another program runs under: the game's names, settings and
// launcher hooks, without the hooks of its game layer (start-up, frame size,
// frames, drawing, menus, slots, audio mix, overlays), which belong to the
// game's ROM.
DesktopGameDescriptor HostVariantDescriptor(const DesktopGameDescriptor& game);
