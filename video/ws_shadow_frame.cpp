// Per-frame tracking of the world-tile shadow: arming becomes activity, the
// layer's geometry comes from the PPU, and the part of the tilemap on screen
// (the live window) is stored into the world. In viewport mode the world
// follows the screen's top tile row, so a vertical scroll by a row must be
// noticed from the pictures themselves and the columns kept west of the
// screen moved with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/ppu.h"
#include "video/ws_shadow.h"
#include "video/ws_shadow_internal.h"

namespace {

// Refreshes each layer once per frame from the PPU's registers and VRAM, copying the live tilemap
// into a Window with a flag per non-empty cell. Outside history mode the window goes straight into
// the world at its world row. In history mode estimate compares it with the previous frame's
// window and picks a vertical move of at most one row, apply_shift moves the kept west columns by
// it, and complete_west fills their gaps. Then store_window saves the picture and forget_far drops
// columns further out. The order matters, because estimate needs the old history that store_window
// replaces.
struct Window {
  int cols = 0, rows = 0;
  int16_t words[kWsWindow][kWsWindow];   // [row][column]
  uint8_t filled[kWsWindow][kWsWindow];  // non-empty
};

// Words that count as empty in the comparisons below. They are still stored in the world as known
// cells when they are on screen.
bool empty_word(uint16_t w) { return w == 0x0000 || w == 0x0200 || w == 0x0DAE; }
int clamp1(int v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

int row_count(const uint8_t (*filled)[kWsWindow], int cols, int r) {
  int n = 0;
  for (int c = 0; c < cols; ++c) n += filled[r][c];
  return n;
}

// The row with most non-empty cells among rows with more than 4 (the lower
// one on ties), else the last row with any; -1 for an empty window.
int deck(const uint8_t (*filled)[kWsWindow], int cols, int rows) {
  int best = -1, best_n = 4, last = -1;
  for (int r = 0; r < rows; ++r) {
    int n = row_count(filled, cols, r);
    if (n > 0) last = r;
    if (n > 4 && n >= best_n) {
      best = r;
      best_n = n;
    }
  }
  return best >= 0 ? best : last;
}

// Agreement of the history with the live window shifted by dy rows; -1
// without enough overlap or evidence.
int score_dy(const WsShadowLayer& L, const Window& live, int live_cols, int live_col, int dy) {
  // Only world columns present in both pictures are compared, and fewer than 4 of them give no
  // score.
  int lo = L.history_col > live_col ? L.history_col : live_col;
  int hi = L.history_col + L.history_cols < live_col + live_cols ? L.history_col + L.history_cols : live_col + live_cols;
  if (hi - lo < 4 || L.history_cols <= 0 || L.history_rows <= 0 || live_cols <= 0) return -1;
  int score = 0, n = 0;
  for (int col = lo; col < hi; ++col) {
    int hc = col - L.history_col, lc = col - live_col;
    for (int k = 0; k < L.history_rows; ++k) {
      if (k < dy || k >= dy + live.rows) continue;
      // History row k is held against live row k - dy, so a positive dy means that the picture
      // moved up: with dy = 1, old row 5 meets new row 4.
      int r = k - dy;
      bool hf = L.history_filled[k][hc], lf = live.filled[r][lc];
      if (hf) {
        ++n;
        // An equal word scores 2, two different non-empty words 1. A cell filled on one side only
        // adds evidence but no score.
        if (lf) score += uint16_t(L.history_words[k][hc]) == uint16_t(live.words[r][lc]) ? 2 : 1;
      } else if (lf) {
        ++n;
      }
    }
  }
  // At least 16 cells must be filled on one side or the other.
  return n > 15 ? score : -1;
}

// The separate guesses at the vertical move, and apply, the one chosen. Positive means the picture
// moved up. best and id are the scores of the best shift and of no shift, with -1 for no score.
struct Signals {
  int est = 0, mass = 0, reveal = 0, deck_d = 0, world_dty = 0, apply = 0, ldeck = -1, best = -1, id = -1;
  bool wrap = false, logged_wrap = false;
};

void estimate(const WsShadowLayer& L, const Window& live, int wc, int wr, int size, Signals* sg) {
  const bool history = L.history_valid;
  if (L.last_world_valid) {
    int d = wr - L.last_world_row;
    // A jump of more than 8 rows is treated as a change of place, not as a scroll to follow.
    sg->world_dty = d >= -8 && d <= 8 ? d : 0;
  }
  sg->ldeck = deck(live.filled, live.cols, live.rows);
  if (history) {
    int p = L.history_scroll_y & (size - 1), f = L.scroll_y & (size - 1);
    // The scroll within a tile jumped from one end of its range to the other, for example from 7
    // to 0 with 8-pixel tiles. The picture comparisons are then skipped and only the change of
    // world row can decide.
    sg->wrap = (p >= size - 3 && f <= 2) || (p <= 2 && f >= size - 3);
    sg->logged_wrap = sg->wrap;
  } else {
    // Without history there is nothing to compare, so the result is no shift.
    sg->wrap = true;
  }
  if (!sg->wrap) {
    // est: the best-scoring shift.
    int best_dy = 0;
    for (int dy = -8; dy <= 8; ++dy) {
      int sc = score_dy(L, live, live.cols, wc, dy);
      if (sc >= 0 && sc > sg->best) {
        sg->best = sc;
        best_dy = dy;
      }
      if (dy == 0) sg->id = sc;
    }
    // No shift wins ties and near ties: a shift must score at least 2 more, so 41 against 40 is
    // ignored and 42 against 40 is taken. If the unshifted picture has no score, the best shift
    // stands.
    if (best_dy == 0 || sg->best < 0 || sg->best <= sg->id) sg->est = 0;
    else if (sg->id >= 0) sg->est = sg->id + 1 < sg->best ? best_dy : 0;
    else sg->est = best_dy;

    // mass and reveal: where the non-empty cells lie row by row.
    int hc[kWsWindow] = {}, lc[kWsWindow] = {};
    int ht = 0, lt = 0;
    int hrows = L.history_rows < kWsWindow ? L.history_rows : kWsWindow;
    for (int r = 0; r < hrows; ++r) ht += hc[r] = row_count(L.history_filled, L.history_cols, r);
    for (int r = 0; r < live.rows; ++r) lt += lc[r] = row_count(live.filled, live.cols, r);
    // Fewer than 8 non-empty cells in either picture are too few to compare row counts.
    if (ht > 7 && lt > 7) {
      int m0 = -1, mmax = -1, mdy = 0;
      for (int dy = -8; dy <= 8; ++dy) {
        int m = 0;
        for (int r = 0; r < live.rows; ++r) {
          int h = r + dy;
          if (h < 0 || h >= hrows) continue;
          // The overlap of two rows is the smaller of their counts; the words themselves do not
          // matter here.
          m += lc[r] < hc[h] ? lc[r] : hc[h];
        }
        if (dy == 0) m0 = m;
        if (m > mmax) {
          mmax = m;
          mdy = dy;
        }
      }
      // The shifted overlap must exceed the unshifted one by at least 3: 52 against 50 is not
      // enough, 53 is.
      if (mdy == 0 || mmax < 0 || (m0 >= 0 && m0 + 2 >= mmax)) sg->mass = 0;
      else sg->mass = clamp1(mdy);
      if (hrows > 2) {
        int htop = hc[0] + hc[1], ltop = lc[0] + lc[1];
        int hbot = hc[hrows - 2] + hc[hrows - 1], lbot = lc[live.rows - 2] + lc[live.rows - 1];
        auto at_least2 = [](int v) { return v > 2 ? v : 2; };
        // New cells in the top two rows mean that the picture moved down. With 3 cells there
        // before, at least 5 are needed now; with none before, at least 3.
        if (ltop > at_least2(htop + 1)) {
          sg->reveal = -1;
        } else if (lbot > at_least2(hbot + 1)) {
          sg->reveal = 1;
        } else {
          long hs = 0, ls = 0;
          for (int r = 0; r < hrows; ++r) hs += long(r) * hc[r];
          for (int r = 0; r < live.rows; ++r) ls += long(r) * lc[r];
          // Average row of the non-empty cells, rounded to nearest: 10 cells with a row sum of 57
          // give (10 + 114) / 20 = 6. A smaller average than before means that the picture moved
          // up.
          long mh = (ht + 2 * hs) / (2L * ht), ml = (lt + 2 * ls) / (2L * lt);
          sg->reveal = mh > ml ? 1 : mh < ml ? -1 : 0;
        }
        // When both scores exist, the reveal is kept only if the best shift beats no shift by at
        // least 3.
        if (sg->best >= 0 && sg->id >= 0 && !(sg->id + 2 < sg->best)) sg->reveal = 0;
      }
    }
    int hdeck = deck(L.history_filled, L.history_cols, hrows);
    // A deck that went from row 20 to row 19 gives +1, the picture having moved up.
    if (hdeck >= 0 && sg->ldeck >= 0 && hdeck != sg->ldeck) sg->deck_d = clamp1(hdeck - sg->ldeck);
  }
  // The guesses are taken in a fixed order: deck, mass, reveal, est, then the world row. With
  // reject_east_echo set, only the first two can move anything.
  if (!sg->wrap && sg->deck_d) sg->apply = sg->deck_d;
  else if (!sg->wrap && sg->mass) sg->apply = sg->mass;
  else if (L.reject_east_echo) sg->apply = 0;
  else if (!sg->wrap && sg->reveal) sg->apply = sg->reveal;
  else if (!sg->wrap && sg->est) sg->apply = clamp1(sg->est);
  else if (sg->world_dty && history) {
    int narrow = live.cols < 4 ? live.cols : 4;
    // The world row's change is tested on the first 4 screen columns. It is applied if the
    // unshifted picture has no score there or the shifted one scores higher.
    int a = score_dy(L, live, narrow, wc, sg->world_dty), z = score_dy(L, live, narrow, wc, 0);
    sg->apply = (z < 0 || (a >= 0 && a > z)) ? clamp1(sg->world_dty) : 0;
  }
}

void log_decision(const WsShadowLayer& L, const Signals& sg) {
  static int s_lines = 0;
  const char* v = std::getenv("ZOVOROROVU_WS_YLOG");
  if (!v || v[0] != '1' || s_lines >= 200) return;
  bool moved = sg.est || sg.mass || sg.reveal || sg.deck_d || sg.world_dty || sg.apply;
  // The first 16 lines are printed regardless; after that, only frames with some signal, up to 200
  // lines for both layers together.
  if (s_lines >= 16 && !moved) return;
  ++s_lines;
  std::fprintf(stderr,
               "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u sy=%u "
               "wrap=%d\n",
               sg.est, sg.mass, sg.reveal, sg.deck_d, sg.world_dty, sg.apply, sg.ldeck, sg.best, sg.id, L.world_y,
               uint32_t(L.scroll_y), sg.logged_wrap ? 1 : 0);
}

// The kept west columns follow the picture by one row; the opened row is
// completed from the screen's edge or the column itself.
void apply_shift(WsShadowLayer& L, const Window& live, int wc, int rows, int K, int apply) {
  for (int c = wc - K; c < wc; ++c) {
    if (!ws_in_world(c, 0)) continue;
    uint16_t words[kWsWindow];
    bool known[kWsWindow];
    // The whole column is lifted out before anything is written back, since moving it in place
    // would overwrite rows still to be read. Provisional cells are not carried along.
    for (int r = 0; r < rows; ++r) {
      uint32_t cell = ws_cell(c, r);
      words[r] = L.tiles[cell];
      known[r] = ws_bit(L.known, cell) && !ws_bit(L.provisional, cell);
      ws_clear_bit(L.known, cell);
    }
    bool any = false;
    for (int r = 0; r < rows; ++r) {
      // With apply = 1, row 4 receives what was in row 5, and the bottom row is left open.
      int from = r + apply;
      if (from >= 0 && from < rows && known[from]) {
        ws_learn(L, ws_cell(c, r), words[from]);
        any = true;
      }
    }
    if (!any) continue;
    int opened = apply > 0 ? rows - 1 : 0;
    uint32_t cell = ws_cell(c, opened);
    if (ws_bit(L.known, cell)) continue;
    // The column is mirrored at the screen's edge: the first column to the west looks at screen
    // column 0, the second at column 1, limited to the window's width.
    int j = wc - 1 - c;
    j = j < 0 ? 0 : j > live.cols - 1 ? live.cols - 1 : j;
    if (live.filled[opened][j]) {
      ws_learn(L, cell, uint16_t(live.words[opened][j]));
      continue;
    }
    // Otherwise the nearest known cell of the same column is repeated into the opened row, unless
    // it is empty; the search ends at the first known cell either way.
    for (int r = opened - apply; r >= 0 && r < rows; r -= apply) {
      uint32_t near = ws_cell(c, r);
      if (!ws_bit(L.known, near)) continue;
      if (!empty_word(L.tiles[near])) ws_learn(L, cell, L.tiles[near]);
      break;
    }
  }
}

// Rows of the kept west columns above and below what is known, completed from
// the screen column that matches them best.
void complete_west(WsShadowLayer& L, const Window& live, int wc, int rows, int K) {
  const int kmax = live.cols < 12 ? live.cols : 12;
  for (int c = wc - K; c < wc; ++c) {
    if (!ws_in_world(c, 0)) continue;
    auto known_filled = [&](int r) {
      uint32_t cell = ws_cell(c, r);
      return ws_bit(L.known, cell) && !empty_word(L.tiles[cell]);
    };
    int f = -1, l = -1;
    for (int r = 0; r < rows; ++r)
      if (known_filled(r)) {
        if (f < 0) f = r;
        l = r;
      }
    // A column without any known non-empty cell gives nothing to match and stays as it is.
    if (f < 0) continue;
    const uint16_t wf = L.tiles[ws_cell(c, f)], wl = L.tiles[ws_cell(c, l)];
    int best_k = 0, best = -1 << 30;
    for (int k = 0; k < kmax; ++k) {
      int sc = 0;
      for (int r = f; r <= l; ++r)
        if (known_filled(r)) sc += live.filled[r][k] ? 2 : -1;
      if (sc > best) {
        best = sc;
        best_k = k;
      }
    }
    int j = wc - 1 - c;
    j = j < 0 ? 0 : j > live.cols - 1 ? live.cols - 1 : j;
    // With a best score of 1 or less, the column mirrored at the screen's edge serves instead.
    const int kk = best > 1 ? best_k : j;
    int lf = -1, ll = -1;
    for (int r = 0; r < rows; ++r)
      if (live.filled[r][kk]) {
        if (lf < 0) lf = r;
        ll = r;
      }
    // Known cells are left alone, so completion fills gaps and does not replace anything learnt.
    auto fill = [&](int r, bool use_fallback, uint16_t fallback) {
      uint32_t cell = ws_cell(c, r);
      if (ws_bit(L.known, cell)) return;
      if (live.filled[r][kk]) ws_learn(L, cell, uint16_t(live.words[r][kk]));
      else if (use_fallback && !empty_word(fallback)) ws_learn(L, cell, fallback);
    };
    // If the matching screen column starts higher up, the rows down to the first known one are
    // filled, with gaps taking that first word. Otherwise only the screen column's own non-empty
    // cells are copied.
    if (best > 1 && lf >= 0 && lf < f) {
      for (int r = lf; r < f; ++r) fill(r, true, wf);
    } else if (live.filled[f][kk] && f > 0) {
      for (int r = 0; r < f; ++r) fill(r, false, 0);
    }
    // With reject_east_echo set, the rows below the last known one stay unknown.
    if (L.reject_east_echo) continue;
    if (l < ll && best > 1) {
      for (int r = l + 1; r <= ll; ++r) fill(r, true, wl);
    } else if (live.filled[l][kk]) {
      for (int r = l + 1; r < rows; ++r) fill(r, false, 0);
    }
  }
}

void store_window(WsShadowLayer& L, const Window& live, int wc, int wr, int s) {
  L.last_world_valid = 1;
  L.last_world_row = wr;
  L.last_world_col = wc;
  const int screen_cols = 256 >> s;
  for (int c = 0; c < live.cols; ++c) {
    int col = wc + c;
    if (col < 0 || col >= kWsWorldColumns) continue;
    bool echo = false;
    // A column captured beyond the screen that equals a visible one in every row is taken for the
    // tilemap wrapping round. Its cells are marked unknown instead of learnt.
    if (L.reject_east_echo && c >= screen_cols) {
      for (int e = 0; e < screen_cols && e < live.cols && !echo; ++e) {
        bool same = true;
        for (int r = 0; r < live.rows && same; ++r)
          same = live.words[r][c] == live.words[r][e] && live.filled[r][c] == live.filled[r][e];
        echo = same;
      }
    }
    for (int r = 0; r < live.rows; ++r) {
      // The row is the screen row, not a world row; WsShadowTile counts the same way in history
      // mode.
      uint32_t cell = ws_cell(col, r);
      if (echo) ws_clear_bit(L.known, cell);
      else ws_learn(L, cell, uint16_t(live.words[r][c]));
    }
  }
  std::memcpy(L.history_words, live.words, sizeof live.words);
  std::memcpy(L.history_filled, live.filled, sizeof live.filled);
  L.history_cols = live.cols;
  L.history_rows = live.rows;
  L.history_col = wc;
  L.history_scroll_y = L.scroll_y;
  L.history_valid = 1;
}

void forget_far(WsShadowLayer& L, int wc, int cols, int K, int s) {
  const int E = L.east_keep > 0 ? L.east_keep : 0;
  // Four rows more than the window's 16 or 29.
  const int rows = s == 4 ? 20 : 33;
  auto forget = [&](int from, int to) {
    for (int c = from; c < to; ++c) {
      if (!ws_in_world(c, 0)) continue;
      for (int r = 0; r < rows; ++r) ws_clear_bit(L.known, ws_cell(c, r));
    }
  };
  // Forgets 16 columns west of the kept ones and 8 east of the window and its keep. With wc = 100,
  // K = 12, 33 columns and E = 0, these are columns 72 to 87 and 133 to 140.
  forget(wc - K - 16, wc - K);
  forget(wc + cols + E, wc + cols + E + 8);
}

void frame_layer(WsShadowLayer& L, const Ppu* ppu, int layer) {
  L.active = L.armed;
  L.armed = 0;
  // Dropped before the early return, so an inactive layer loses its filter as well.
  L.filter = nullptr;
  L.filter_user = nullptr;
  if (!L.active) return;
  const uint8_t sc = ppu->bgScreenBase[layer];
  L.wide_map = sc & 1;
  const int s = ((ppu->bgmode >> (4 + layer)) & 1) ? 4 : 3;
  L.tile_shift = uint8_t(s);
  if (L.periodic_fold) {
    std::memset(L.period_cache, 0, sizeof L.period_cache);
    L.vram = ppu->vram;
  }
  // A layer that only folds has no world to fill and is finished here.
  if (!L.tiles) return;
  // The upper six bits give the base as a word address and bit 0 the second screen: 0x59 means a
  // wide map at 0x5800.
  const uint16_t b = uint16_t((sc & 0xFC) << 8);
  if (L.retain_history) {
    // On entering history mode, or when the tilemap moves, the stored cells belong to another
    // picture, so they and the history are discarded.
    if (!L.was_retaining || L.last_tilemap_base != b) {
      ws_forget_all(L);
      L.last_world_valid = 0;
      L.history_valid = 0;
    }
    L.last_tilemap_base = b;
  }
  L.was_retaining = L.retain_history;
  L.tilemap_base = b;

  const int size = 1 << s;
  Window live;
  // A world x inside a tile brings one more column into view: 300 with 8-pixel tiles gives 33
  // instead of 32.
  int cols = (256 >> s) + ((L.world_x & uint32_t(size - 1)) ? 1 : 0);
  if (L.capture_cols > cols) cols = L.capture_cols;
  // Keeps the column index within the window's fixed arrays, whatever capture_cols asks for.
  if (cols > kWsWindow) cols = kWsWindow;
  live.cols = cols;
  live.rows = s == 4 ? 16 : 29;
  const int wc = int(L.world_x >> s), wr = int(L.world_y >> s);
  // The tilemap is read at the scroll position but stored at the world position; the two may
  // differ.
  const int tc0 = L.scroll_x >> s, tr0 = L.scroll_y >> s;
  std::memset(live.words, 0, sizeof live.words);
  std::memset(live.filled, 0, sizeof live.filled);
  for (int r = 0; r < live.rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int t = (tc0 + c) & (L.wide_map ? 63 : 31);
      int screen = L.wide_map && t > 31 ? 1 : 0;
      uint16_t w = ppu->vram[(uint32_t(b) + uint32_t((tr0 + r) & 31) * 32 + uint32_t(t & 31) + 1024u * screen) & 0x7FFF];
      live.words[r][c] = int16_t(w);
      live.filled[r][c] = !empty_word(w);
    }

  if (!L.retain_history) {
    for (int r = 0; r < live.rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (ws_in_world(wc + c, wr + r)) ws_learn(L, ws_cell(wc + c, wr + r), uint16_t(live.words[r][c]));
    return;
  }

  Signals sg;
  estimate(L, live, wc, wr, size, &sg);
  log_decision(L, sg);
  // A west_keep of 0 selects 12 columns rather than none.
  const int K = L.west_keep > 0 ? L.west_keep : 12;
  if (sg.apply) apply_shift(L, live, wc, live.rows, K, sg.apply);
  complete_west(L, live, wc, live.rows, K);
  store_window(L, live, wc, wr, s);
  forget_far(L, wc, cols, K, s);
}

}  // namespace

void WsShadowFrame(const Ppu* ppu) {
  if (!ppu) return;
  for (int layer = 0; layer < 2; ++layer) frame_layer(g_ws_layers[layer], ppu, layer);
}
