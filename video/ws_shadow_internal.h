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

// Forgets every cell of a layer (its world stays allocated).
void ws_forget_all(WsShadowLayer& L);
// The guest frame counter (for write stamps).
uint32_t ws_frame_counter();
