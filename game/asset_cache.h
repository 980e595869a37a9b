// The asset cache: the ROM's compressed tilesets, decompressed once by the
// game's own routine, and the two sprite-tile tables decoded into flat
// arrays, kept in memory and as files under Extract/ stamped with the ROM's
// CRC-32; the cached tilesets served in place of the game's decompression,
// the small sprite tiles through a pre-opcode hook. And the room-transition
// drain that runs a fade's frames until the game settles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/cpu_state.h"

// Once, after the machine exists: loads or extracts everything and registers
// the sprite hook at $80:A4FB.
void ZephAssetCacheInit();
// Called by the game's decompression routine at $8C:988D before its body:
// 1 served from the cache (the routine returns at once), 0 run the routine.
int ZephAssetCacheTryDecompress8C988D(CpuState* cpu);
void HookSprite16x16PreOpcode(CpuState* cpu, uint32_t pc24);
// Each frame before it runs: a room transition's fade is run out here.
void ZephRoomTransitionDrainIfReady();

// The ROM offset of a SNES address as this cartridge maps it, or 0xFFFFFFFF.
uint32_t ZephSnesToRomOffset(uint32_t address);
// True when the file holds exactly `length` bytes and they were read.
bool ZephReadWholeFile(const char* path, uint8_t* buffer, size_t length);
// Publishes the bytes as the file (see WriteFileAtomic).
bool ZephWriteFileAtomic(const char* path, const void* data, size_t length);
// Creates Extract/<dir> and makes its rom_crc32.txt name this ROM, removing
// another ROM's (or an unstamped folder's) .bin files first.
void ZephEnsureChecksumDir(const char* directory, uint32_t crc);

// What the cache holds (tests and exports): a tileset by SNES address, the
// sprite tables (null before initialisation), and the counts of the last
// initialisation.
const uint8_t* ZephAssetCacheTileset(uint32_t address, uint32_t* length);
const uint8_t* ZephAssetCacheSprites32();
const uint8_t* ZephAssetCacheSprites128();
struct ZephAssetCacheCounts {
  uint32_t tilesets_loaded, tilesets_extracted, sprite_chunks_loaded, sprite_chunks_extracted;
};
ZephAssetCacheCounts ZephAssetCacheLastCounts();
// Frees everything and forgets the ready state (tests).
void ZephAssetCacheReset();

constexpr uint32_t kZephSprite32Entries = 6266;
constexpr uint32_t kZephSprite128Entries = 4854;
