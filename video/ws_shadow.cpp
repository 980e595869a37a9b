// The world-tile shadow: the two layers' worlds, learning from tilemap
// writes, the margin look-up with its fallbacks, and the cell operations a
// game layer uses.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "video/ppu.h"
#include "video/ppu_internal.h"
#include "video/ws_shadow.h"
#include "video/ws_shadow_internal.h"

// Answers, for a background tile at or beyond the edge of the picture, which tilemap word to draw.
// Setters configure a layer, and WsShadowSetWorld allocates its world and arms it. WsShadowFrame
// turns armed into active for that frame alone, so the arming call has to come again before the
// next one. While a layer is active, tilemap writes and provider answers become known cells.
// WsShadowTile reads them back and otherwise falls through the periodic fold and the blank tile to
// the PPU's own entry.
WsShadowLayer g_ws_layers[2];

namespace {

WsShadowMarginStats s_stats[2];

constexpr size_t kCells = size_t(kWsWorldColumns) * kWsWorldRows;
// One bit per cell: 4,194,304 cells give 65,536 words of 64 bits for each of the known and
// provisional maps.
constexpr size_t kBitWords = kCells / 64;

WsShadowLayer* layer_of(int layer) { return layer == 0 || layer == 1 ? &g_ws_layers[layer] : nullptr; }
bool has_world(const WsShadowLayer& L) { return L.tiles != nullptr; }
// A layer that has not yet been given a tile size counts as having 8-pixel tiles.
int shift_of(const WsShadowLayer& L) { return L.tile_shift ? L.tile_shift : 3; }

// Also copes with a half-finished allocation, since freeing a null pointer does nothing.
void free_world(WsShadowLayer& L) {
  std::free(L.tiles);
  std::free(L.known);
  std::free(L.provisional);
  std::free(L.write_stamps);
  L.tiles = nullptr;
  L.known = L.provisional = nullptr;
  L.write_stamps = nullptr;
}

// The cell was written by the game within the last `respect_game_writes`
// frames.
bool game_wrote_recently(const WsShadowLayer& L, uint32_t cell) {
  uint8_t stamp = L.write_stamps[cell];
  // The age is taken modulo 256 because the stamp keeps the low byte of the counter: a stamp of
  // 250 seen at frame 260 gives an age of 10. Stamp 0 means no recorded write.
  return stamp && ((ws_frame_counter() - stamp) & 255) <= uint32_t(L.respect_game_writes);
}

bool writable(const WsShadowLayer& L) { return has_world(L) && (L.armed || L.active); }

// Periodic continuation of the visible part of a tilemap row: 1 with *out,
// 0 when the row has no period, -1 when the column is one of the 32 on
// screen (the PPU's own entry stands).
int periodic_fold(WsShadowLayer& L, int s, int h_scroll, uint32_t map_address, uint16_t* out) {
  if (!L.vram) return 0;
  // Word offset into the two 32 x 32 screens. An address below the base wraps to a large value and
  // is turned away by the range check.
  uint32_t o = (map_address - L.tilemap_base) & 0xFFFF;
  if (o >= 2048) return 0;
  int row = (o >> 5) & 31;
  int c0 = (h_scroll >> s) & 63;
  // Every read stays inside VRAM's 32,768 words.
  auto tile = [&](int c) {
    return L.vram[(uint32_t(L.tilemap_base) + uint32_t(row) * 32 + uint32_t(c & 31) + 1024u * ((c >> 5) & 1)) & 0x7FFF];
  };
  auto& pc = L.period_cache[row];
  int period;
  // The period is worked out once per row and first column. frame_layer clears the cache each
  // frame, so changed tilemap contents are seen again.
  if (pc.valid && pc.first_column == c0) {
    period = pc.period;
  } else {
    period = 0;
    // The shortest period is tried first, and it must hold across the 32 visible columns: period 4
    // needs 28 equal pairs, period 16 needs 16.
    for (int p : {4, 8, 16}) {
      bool repeats = true;
      for (int k = 0; c0 + p + k <= c0 + 31 && repeats; ++k) repeats = tile(c0 + k) == tile(c0 + p + k);
      if (repeats) {
        period = p;
        break;
      }
    }
    pc.valid = 1;
    pc.first_column = uint8_t(c0);
    pc.period = uint8_t(period);
  }
  if (!period) return 0;
  // Distance to the right of the first visible column, modulo 64. Since 64 is a multiple of each
  // period, columns to the west fold correctly too: with c0 = 10, column 9 gives rel 63, and
  // period 4 picks column 10 + 3 = 13, four columns on from 9.
  int rel = int((((o >> 10) & 1) * 32 + (o & 31) - uint32_t(c0)) & 63);
  if (rel < 32) return -1;
  *out = tile(c0 + rel % period);
  return 1;
}

}  // namespace

uint32_t ws_frame_counter() { return ppu_link_frame_counter(); }
// The caller must pass 0 or 1; the index is not checked here.
WsShadowMarginStats* ws_stats(int layer) { return &s_stats[layer]; }

// The tile words may stay, because a word counts only while its known bit is set.
void ws_forget_all(WsShadowLayer& L) {
  if (!has_world(L)) return;
  std::memset(L.known, 0, kBitWords * 8);
  std::memset(L.provisional, 0, kBitWords * 8);
  std::memset(L.write_stamps, 0, kCells);
}

// ---- Settings ----

void WsShadowSetWorld(int layer, int x, int y) {
  WsShadowLayer* L = layer_of(layer);
  if (!L) return;
  if (!has_world(*L)) {
    L->tiles = static_cast<uint16_t*>(std::calloc(kCells, 2));
    L->known = static_cast<uint64_t*>(std::calloc(kBitWords, 8));
    L->provisional = static_cast<uint64_t*>(std::calloc(kBitWords, 8));
    L->write_stamps = static_cast<uint8_t*>(std::calloc(kCells, 1));
    // If one allocation fails, the others are released and the layer is zeroed, settings included,
    // so a world exists either with its four arrays or not at all.
    if (!L->tiles || !L->known || !L->provisional || !L->write_stamps) {
      free_world(*L);
      std::memset(static_cast<void*>(L), 0, sizeof *L);
      return;
    }
  }
  L->armed = 1;
  // The provider is dropped on each call, so WsShadowSetWorldProvider has to follow this call, not
  // precede it.
  L->provider = nullptr;
  L->provider_user = nullptr;
  L->provider_owns_screen = 0;
  // An unchanged x keeps the last direction, so a pause in scrolling does not alter where
  // WsShadowOnVramWrite places the other screen.
  if (L->placed && uint32_t(x) != L->world_x) L->x_direction = uint32_t(x) > L->world_x ? 1 : -1;
  L->placed = 1;
  L->world_x = uint32_t(x);
  L->world_y = uint32_t(y);
  // The scroll starts equal to the world position; a layer whose scroll differs must call
  // WsShadowSetScroll afterwards.
  L->scroll_x = x;
  L->scroll_y = y;
}

void WsShadowSetScroll(int layer, int x, int y) {
  if (WsShadowLayer* L = layer_of(layer)) {
    L->scroll_x = x;
    L->scroll_y = y;
  }
}

void WsShadowSetWorldProvider(int layer, WsShadowProvider provider, void* user, int owns_screen) {
  if (WsShadowLayer* L = layer_of(layer)) {
    L->provider = provider;
    L->provider_user = user;
    L->provider_owns_screen = provider && (owns_screen & 1);
  }
}

void WsShadowSetBlankTile(int layer, int tile) {
  // Stored plus one so that 0 can mean "none": tile 0 is kept as 1, and an out-of-range value such
  // as -1 switches the blank tile off.
  if (WsShadowLayer* L = layer_of(layer)) L->blank_tile = tile >= 0 && tile < 0x10000 ? uint32_t(tile) + 1 : 0;
}

void WsShadowSetPeriodicFold(int layer) {
  if (WsShadowLayer* L = layer_of(layer)) {
    // Arms the layer without allocating a world, so the fold also works alone.
    L->armed = 1;
    L->periodic_fold = 1;
  }
}

// Stops the shadow for the layer but leaves the world's cells in place, so they can be used again
// once the layer is armed.
void WsShadowUseVram(int layer) {
  if (WsShadowLayer* L = layer_of(layer)) {
    L->armed = L->active = L->periodic_fold = 0;
    L->provider = nullptr;
    L->provider_user = nullptr;
    L->provider_owns_screen = 0;
    L->filter = nullptr;
    L->filter_user = nullptr;
  }
}

void WsShadowUseFilteredVram(int layer, const Ppu* ppu, WsShadowFilter filter, void* user) {
  WsShadowLayer* L = layer_of(layer);
  if (!L) return;
  // Resetting first means that a null ppu or filter leaves the layer on plain VRAM.
  WsShadowUseVram(layer);
  if (!ppu || !filter) return;
  L->filter = filter;
  L->filter_user = user;
  // Set directly instead of through armed. WsShadowFrame clears the filter and takes activity from
  // armed, so this call belongs after it in each frame.
  L->active = 1;
  L->tile_shift = uint8_t(3 + ((ppu->bgmode >> (4 + layer)) & 1));
}

void WsShadowSetRetainHistory(int layer, int on) {
  if (WsShadowLayer* L = layer_of(layer)) L->retain_history = on ? 1 : 0;
}
void WsShadowSetCaptureCols(int layer, int n) {
  if (WsShadowLayer* L = layer_of(layer)) L->capture_cols = n;
}
void WsShadowSetRejectEastEcho(int layer, int on) {
  if (WsShadowLayer* L = layer_of(layer)) L->reject_east_echo = on ? 1 : 0;
}
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
void WsShadowSetWestKeep(int layer, int n) {
  if (WsShadowLayer* L = layer_of(layer)) L->west_keep = clamp(n, 0, 32);
}
void WsShadowSetEastKeep(int layer, int n) {
  if (WsShadowLayer* L = layer_of(layer)) L->east_keep = clamp(n, 0, 32);
}
void WsShadowSetRespectGameWrites(int layer, int frames) {
  // The upper limit stays below 255, at which each stamped cell would count as recent whatever its
  // age.
  if (WsShadowLayer* L = layer_of(layer)) L->respect_game_writes = clamp(frames, 0, 250);
}

// ---- Learning from tilemap writes ----

void WsShadowOnVramWrite(uint32_t address, uint16_t word) {
  for (WsShadowLayer& L : g_ws_layers) {
    if (!L.active || !has_world(L)) continue;
    uint32_t d = (address - L.tilemap_base) & 0xFFFF;
    int column, row;
    int64_t world_column;
    const int s = shift_of(L);
    // Number of the 32-column screen that holds the left edge: with 8-pixel tiles, world x 600
    // lies on page 2.
    const int64_t page = int64_t(L.world_x >> (s + 5));
    if (!L.wide_map) {
      if (d >= 1024) continue;
      column = d & 31;
      row = int(d >> 5);
      world_column = page * 32 + column;
    } else {
      if (d >= 2048) continue;
      column = d & 31;
      row = (d >> 5) & 31;
      int screen = (d >> 10) & 1;
      // The screen whose parity matches the page is the one at the left edge; the other is taken
      // as the next one in the direction of travel. On page 2, a write to screen 1, column 5 goes
      // to column 101 when moving right and to column 37 when moving left.
      if (screen != (page & 1))
        world_column = (L.x_direction >= 0 ? page + 1 : page - 1) * 32 + column;
      else
        world_column = page * 32 + column;
    }
    const int64_t t = int64_t(L.world_y >> s);
    // The first world row from the top row downwards that lands on this tilemap row: top row 40
    // and tilemap row 3 give 40 + 27 = 67, and 67 modulo 32 is 3.
    const int64_t world_row = t + ((row - t) & 31);
    // A move west can put the other screen before the world's first column.
    if (!ws_in_world(world_column, world_row)) continue;
    uint32_t cell = ws_cell(int(world_column), int(world_row));
    ws_learn(L, cell, word);
    if (L.respect_game_writes) L.write_stamps[cell] = uint8_t(ws_frame_counter());
  }
}

// ---- Look-up ----

uint16_t WsShadowTile(int layer, int x, int bg_y, int h_scroll, uint32_t map_address, uint16_t fallback) {
  WsShadowLayer* Lp = layer_of(layer);
  if (!Lp) return fallback;
  WsShadowLayer& L = *Lp;
  const int s = shift_of(L), size = 1 << s;
  // True when no pixel of the tile is on screen: an 8-pixel tile at x = -8 is left, one at x = -7
  // still counts as inside.
  const bool left = x + size < 1;
  const bool inside = x < 256 && !left;
  if (L.filter) return inside ? fallback : L.filter(L.filter_user, map_address, fallback);
  if (!L.active) return fallback;
  // Tiles cut by either screen edge go on to the look-up, so that their hidden part and their
  // neighbours come from the same source.
  if (inside && x >= 0 && x + size <= 256 && !L.provider_owns_screen) return fallback;
  WsShadowMarginStats& st = s_stats[layer];
  const bool west = x < 0;

  const int rel_y = bg_y - L.scroll_y;
  const int64_t dy = rel_y & 1023;
  int64_t wx = int64_t(L.world_x) + x, wy;
  bool provided = false;
  uint16_t provided_word = 0;
  bool lookup = has_world(L);
  if (L.retain_history) {
    // In history mode world row 0 is the screen's top tile row, so only the scroll within a tile
    // counts: scroll_y 21 and bg_y 24 give 5 + 3 = 8, which is row 1 for 8-pixel tiles.
    wy = (L.scroll_y & (size - 1)) + dy;
  } else if (!L.provider) {
    wy = int64_t(L.world_y) + dy;
  } else {
    if (inside && !L.provider_owns_screen) return fallback;
    wy = int64_t(L.world_y) + dy - ((rel_y & 0x200) ? 1024 : 0);
    const int w = (L.wide_map ? 64 : 32) << s;
    // A line may be drawn with another scroll than the frame's. The difference is taken the short
    // way round the tilemap: with a width of 512, h_scroll 2 against scroll_x 510 gives +4, not
    // -508.
    int dx = (h_scroll - L.scroll_x) & (w - 1);
    if (dx >= w / 2) dx -= w;
    wx += dx;
    if (wx < 0 || wy < 0) {
      if (inside) return fallback;
      lookup = false;
    } else {
      uint16_t word = fallback;
      int answer = L.provider(L.provider_user, int(wx >> s), int(wy >> s), &word, map_address, fallback);
      if (answer == 2) return word;
      if (answer == 3 && left) return word;
      // On-screen tiles accept only answer 2; any other leaves the PPU's entry and stores nothing.
      if (inside) return fallback;
      if (answer == 1) {
        provided = true;
        provided_word = word;
        int64_t c = wx >> s, r = wy >> s;
        if ((L.armed || L.active) && has_world(L) && ws_in_world(c, r)) {
          uint32_t cell = ws_cell(int(c), int(r));
          // A recent game write outranks the provider: the cell is left alone, and the look-up
          // below then returns it in place of the provider's word if it is known.
          if (!(L.respect_game_writes && game_wrote_recently(L, cell))) ws_learn(L, cell, word);
        }
      }
    }
  }
  if (wx < 0 || wy < 0) lookup = false;
  if (lookup) {
    int64_t c = wx >> s, r = wy >> s;
    if (ws_in_world(c, r) && ws_bit(L.known, ws_cell(int(c), int(r)))) {
      ++(west ? st.left_hits : st.right_hits);
      return L.tiles[ws_cell(int(c), int(r))];
    }
    if (provided) {
      ++(west ? st.left_hits : st.right_hits);
      return provided_word;
    }
    // A miss is also counted under periodic, blank or default below, so these counters overlap.
    ++(west ? st.left_misses : st.right_misses);
  } else if (provided) {
    ++(west ? st.left_hits : st.right_hits);
    return provided_word;
  }

  if (L.periodic_fold) {
    uint16_t word;
    int folded = periodic_fold(L, s, h_scroll, map_address, &word);
    if (folded > 0) {
      ++(west ? st.left_periodic : st.right_periodic);
      return word;
    }
    // The column is visible, so the PPU's entry is used and the blank tile is not tried.
    if (folded < 0) {
      ++(west ? st.left_default : st.right_default);
      return fallback;
    }
  }
  if (L.blank_tile) {
    ++(west ? st.left_blank : st.right_blank);
    return uint16_t(L.blank_tile - 1);
  }
  ++(west ? st.left_default : st.right_default);
  return fallback;
}

// ---- Cell operations ----

void WsShadowPrefillTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_of(layer);
  // Refused in history mode, where rows count from the top of the screen and a world row would hit
  // the wrong cell.
  if (!L || L->retain_history || !writable(*L)) return;
  WsShadowMarginStats& st = s_stats[layer];
  if (!ws_in_world(column, row)) {
    ++st.prefilled;
    return;
  }
  uint32_t cell = ws_cell(column, row);
  if (!ws_bit(L->known, cell)) {
    L->tiles[cell] = word;
    ws_set_bit(L->known, cell);
    ws_set_bit(L->provisional, cell);
    ++st.prefilled;
  } else if (L->tiles[cell] != word && ws_bit(L->provisional, cell)) {
    L->tiles[cell] = word;
    ++st.replaced_prefills;
  }
}

void WsShadowForceTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_of(layer);
  if (!L || L->retain_history || !writable(*L)) return;
  bool inside = ws_in_world(column, row);
  if (L->respect_game_writes) {
    // With respect_game_writes at 0 the forced word overwrites whatever the cell holds.
    if (!inside || game_wrote_recently(*L, ws_cell(column, row))) return;
  }
  if (inside) ws_learn(*L, ws_cell(column, row), word);
}

static bool west_viewport_cell(const WsShadowLayer& L, int column, int row) {
  if (!L.retain_history || !writable(L) || !ws_in_world(column, row)) return false;
  const int s = shift_of(L);
  // Only columns west of the screen's first one, and the same 16 or 29 rows that the per-frame
  // window holds.
  return column < int(L.world_x >> s) && row < (s == 4 ? 16 : 29);
}

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_of(layer);
  if (L && west_viewport_cell(*L, column, row)) ws_learn(*L, ws_cell(column, row), word);
}

void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_of(layer);
  if (L && west_viewport_cell(*L, column, row) && !ws_bit(L->known, ws_cell(column, row)))
    ws_learn(*L, ws_cell(column, row), word);
}

// Works on an inactive layer too; the word remains but no longer counts.
void WsShadowInvalidateTile(int layer, int column, int row) {
  WsShadowLayer* L = layer_of(layer);
  if (L && has_world(*L) && ws_in_world(column, row)) ws_clear_bit(L->known, ws_cell(column, row));
}

bool WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out) {
  WsShadowLayer* L = layer_of(layer);
  if (!L || !out || !has_world(*L) || !ws_in_world(column, row) || !ws_bit(L->known, ws_cell(column, row)))
    return false;
  *out = L->tiles[ws_cell(column, row)];
  return true;
}

int WsShadowDebugCell(int layer, int column, int row, uint16_t* out) {
  WsShadowLayer* L = layer_of(layer);
  if (!L || !has_world(*L) || !ws_in_world(column, row)) return 0;
  uint32_t cell = ws_cell(column, row);
  if (!ws_bit(L->known, cell)) return 0;
  if (out) *out = L->tiles[cell];
  return ws_bit(L->provisional, cell) ? 2 : 1;
}

void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out) {
  if (!out) return;
  if (!layer_of(layer)) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  *out = s_stats[layer];
}

int WsShadowLayerActive(int layer) {
  const WsShadowLayer* L = layer_of(layer);
  if (!L || !L->active) return 0;
  // The filter and the fold need no world, so they count as active without one.
  if (L->filter || L->periodic_fold) return 1;
  return has_world(*L) ? 1 : 0;
}

bool WsShadowOwnsScreen(int layer) {
  const WsShadowLayer* L = layer_of(layer);
  return L && L->provider_owns_screen;
}

int WsShadowWorldX(int layer) { return layer_of(layer) ? int(g_ws_layers[layer].world_x) : 0; }
int WsShadowWorldY(int layer) { return layer_of(layer) ? int(g_ws_layers[layer].world_y) : 0; }
int WsShadowScrollX(int layer) { return layer_of(layer) ? g_ws_layers[layer].scroll_x : 0; }
int WsShadowScrollY(int layer) { return layer_of(layer) ? g_ws_layers[layer].scroll_y : 0; }
int WsShadowPresentWorldY(int layer) {
  const WsShadowLayer* L = layer_of(layer);
  if (!L) return 0;
  // Matches the vertical origin that WsShadowTile uses in each mode.
  return L->retain_history ? L->scroll_y : int(L->world_y);
}

// Keeps the allocated arrays, the counters and settings such as the blank tile, the keep widths
// and history mode; what has been learnt and the frame tracking start afresh.
void WsShadowReset() {
  for (WsShadowLayer& L : g_ws_layers) {
    ws_forget_all(L);
    L.armed = L.active = L.periodic_fold = L.placed = 0;
    L.x_direction = 0;
    L.provider = nullptr;
    L.provider_user = nullptr;
    L.provider_owns_screen = 0;
    std::memset(L.period_cache, 0, sizeof L.period_cache);
    L.last_tilemap_base = 0;
    L.was_retaining = 0;
    L.last_world_valid = 0;
    L.last_world_row = L.last_world_col = 0;
    L.history_valid = 0;
    L.history_cols = L.history_rows = L.history_col = L.history_scroll_y = 0;
  }
}

void WsShadowExtendEdges() {}
void WsShadowExtendSolidEdges() {}
void WsShadowContinueSeam() {}
