// Shared between the files of the world-tile shadow; not for other modules.
#pragma once

#include <cstdint>

#include "video/ws_shadow.h"

constexpr int kWsWindow = 32;  // live window and history: 32 x 32 cells

struct WsShadowLayer {
  uint8_t armed, active, wide_map, periodic_fold, placed;
  int32_t x_direction;
  uint8_t tile_shift;
  uint32_t world_x, world_y;
  int32_t scroll_x, scroll_y;
  WsShadowProvider provider;
  void* provider_user;
  uint8_t provider_owns_screen;
  WsShadowFilter filter;
  void* filter_user;
  uint16_t tilemap_base;
  uint16_t* tiles;           // [row][column]
  uint64_t* known;           // bit per cell
  uint64_t* provisional;     // bit per cell
  uint8_t* write_stamps;     // per cell
  uint32_t blank_tile;       // word + 1; 0 = none
  uint8_t retain_history;
  int32_t capture_cols, west_keep, east_keep, respect_game_writes;
  uint8_t reject_east_echo;
  struct {
    uint8_t valid, first_column, period;
  } period_cache[32];
  const uint16_t* vram;
  // Frame tracking.
  uint16_t last_tilemap_base;
  uint8_t was_retaining;
  uint8_t last_world_valid;
  int32_t last_world_row, last_world_col;
  uint8_t history_valid;
  int16_t history_words[kWsWindow][kWsWindow];
  uint8_t history_filled[kWsWindow][kWsWindow];
  int32_t history_cols, history_rows, history_col, history_scroll_y;
};

extern WsShadowLayer g_ws_layers[2];

inline uint32_t ws_cell(int column, int row) { return uint32_t(row) * kWsWorldColumns + uint32_t(column); }
inline bool ws_in_world(int64_t column, int64_t row) {
  return column >= 0 && column < kWsWorldColumns && row >= 0 && row < kWsWorldRows;
}
inline bool ws_bit(const uint64_t* bits, uint32_t cell) { return (bits[cell >> 6] >> (cell & 63)) & 1; }
inline void ws_set_bit(uint64_t* bits, uint32_t cell) { bits[cell >> 6] |= uint64_t(1) << (cell & 63); }
inline void ws_clear_bit(uint64_t* bits, uint32_t cell) { bits[cell >> 6] &= ~(uint64_t(1) << (cell & 63)); }

// Writes a learnt cell (known, not provisional); the caller checked the range.
inline void ws_learn(WsShadowLayer& L, uint32_t cell, uint16_t word) {
  L.tiles[cell] = word;
  ws_set_bit(L.known, cell);
  ws_clear_bit(L.provisional, cell);
}

// The margin counters of a layer (0 or 1).
WsShadowMarginStats* ws_stats(int layer);

// The look-up of WsShadowTile for the common case, a placed world without
// filter, provider or viewport mode, set up once per tile row of a line:
// answers a known cell as the look-up does (counting the hit); false sends
// the tile through WsShadowTile.
struct WsShadowRow {
  const WsShadowLayer* layer = nullptr;  // null: no fast path on this line
  const uint16_t* tiles = nullptr;       // the world row's first cell
  const uint64_t* known = nullptr;
  uint32_t first_cell = 0;
  int shift = 3;
  int64_t world_x = 0;
  WsShadowMarginStats* stats = nullptr;
};

inline WsShadowRow ws_shadow_row(int layer, int bg_y) {
  WsShadowRow r;
  if (layer != 0 && layer != 1) return r;
  const WsShadowLayer& L = g_ws_layers[layer];
  if (!L.active || L.filter || L.provider || L.retain_history || !L.tiles) return r;
  r.shift = L.tile_shift ? L.tile_shift : 3;
  int64_t wy = int64_t(L.world_y) + ((bg_y - L.scroll_y) & 1023);
  int64_t row = wy >> r.shift;
  if (row >= kWsWorldRows) return r;
  r.layer = &L;
  r.first_cell = uint32_t(row) * kWsWorldColumns;
  r.tiles = L.tiles;
  r.known = L.known;
  r.world_x = int64_t(L.world_x);
  r.stats = ws_stats(layer);
  return r;
}

inline bool ws_shadow_row_tile(const WsShadowRow& r, int x, uint16_t* out) {
  if (!r.layer) return false;
  int64_t wx = r.world_x + x;
  if (wx < 0 || (wx >> r.shift) >= kWsWorldColumns) return false;
  uint32_t cell = r.first_cell + uint32_t(wx >> r.shift);
  if (!ws_bit(r.known, cell)) return false;
  ++(x < 0 ? r.stats->left_hits : r.stats->right_hits);
  *out = r.tiles[cell];
  return true;
}

// Forgets every cell of a layer (its world stays allocated).
void ws_forget_all(WsShadowLayer& L);
// The guest frame counter (for write stamps).
uint32_t ws_frame_counter();
