// The widescreen world-tile shadow: for BG1 and BG2 a world of 4096 x 1024
// tilemap words in world coordinates, learnt from the game's tilemap writes,
// from what is on screen each frame, from a world provider or filled by the
// game layer, so that the columns beyond the 256-pixel picture show the level
// instead of wrapped or stale tilemap columns.
#pragma once

#include <cstdint>

struct Ppu;

// provider(user, world column, world row, out word, map address, fallback):
// 0 no tile; 1 here is the tile, remember it; 2 use it as it is; 3 use it
// left of the screen only.
using WsShadowProvider = int (*)(void* user, int column, int row, uint16_t* out, uint32_t map_address,
                                 uint16_t fallback);
// Replaces the whole look-up of margin tiles.
using WsShadowFilter = uint16_t (*)(void* user, uint32_t map_address, uint16_t fallback);

constexpr int kWsWorldColumns = 4096;
constexpr int kWsWorldRows = 1024;

// Counters per layer, in this order.
struct WsShadowMarginStats {
  uint64_t left_hits, left_misses, right_hits, right_misses;
  uint64_t prefilled, replaced_prefills;
  uint64_t left_periodic, right_periodic;
  uint64_t left_blank, right_blank;
  uint64_t left_default, right_default;
};
static_assert(sizeof(WsShadowMarginStats) == 96);

void WsShadowSetWorld(int layer, int x, int y);
void WsShadowSetScroll(int layer, int x, int y);
void WsShadowSetWorldProvider(int layer, WsShadowProvider provider, void* user, int owns_screen);
void WsShadowSetBlankTile(int layer, int tile);
void WsShadowSetPeriodicFold(int layer);
void WsShadowUseVram(int layer);
void WsShadowUseFilteredVram(int layer, const Ppu* ppu, WsShadowFilter filter, void* user);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int n);
void WsShadowSetRejectEastEcho(int layer, int on);
void WsShadowSetWestKeep(int layer, int n);
void WsShadowSetEastKeep(int layer, int n);
void WsShadowSetRespectGameWrites(int layer, int frames);

// Every VRAM data write (word address, the whole new word).
void WsShadowOnVramWrite(uint32_t address, uint16_t word);
// The tile word for a background tile at screen x (its first pixel), layer
// line bg_y, with the layer's horizontal scroll, the tilemap address the PPU
// would read and that entry.
uint16_t WsShadowTile(int layer, int x, int bg_y, int h_scroll, uint32_t map_address, uint16_t fallback);

void WsShadowPrefillTile(int layer, int column, int row, uint16_t word);
void WsShadowForceTile(int layer, int column, int row, uint16_t word);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t word);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t word);
void WsShadowInvalidateTile(int layer, int column, int row);
bool WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out);
// 0 unknown or out of range, 1 learnt, 2 provisional.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* out);
void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out);
int WsShadowLayerActive(int layer);
// A world provider is also asked for tiles inside the screen.
bool WsShadowOwnsScreen(int layer);
int WsShadowWorldX(int layer);
int WsShadowWorldY(int layer);
int WsShadowScrollX(int layer);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);
void WsShadowReset();
void WsShadowExtendEdges();
void WsShadowExtendSolidEdges();
void WsShadowContinueSeam();

// Once per video frame, after the layers were configured and before the
// frame's lines are drawn.
void WsShadowFrame(const Ppu* ppu);
