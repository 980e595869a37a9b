// Widescreen margins from the room map, world tiles beyond the game's window,
// the game's sprite culling limits and the HUD's placement.
#include <algorithm>
#include <cstdlib>

#include "game/slide_menu.h"
#include "game/zeph_data.h"
#include "game/zeph_frame.h"
#include "game/zeph_widescreen.h"
#include "machine/snes.h"
#include "video/ppu.h"
#include "video/ws_shadow.h"

namespace {

constexpr uint16_t kVoidEntry = 0xA800;
constexpr uint32_t kBank7F = 0x10000;

// Margin hysteresis.
bool s_ws_anchor_valid = false;
// These fields hold the last remembered result of ZephComputeAnchoredWidescreenMargins. The next
// call limits its step against them, provided room and requested margin still match.
uint16_t s_ws_anchor_map_id = 0;
int s_ws_anchor_extra = 0;
int16_t s_ws_anchor_prev_h = 0, s_ws_anchor_prev_v = 0;
int s_ws_anchor_left = 0;
// The last sprite-limit pair written; -1 before the first.
int s_last_patched_left = -1, s_last_patched_right = -1;

Ppu* machine_ppu() { return g_snes ? g_snes->ppu : nullptr; }

struct RoomMap {
  int width, height;
  bool usable;  // sizes non-zero and the row stride twice the width
};
RoomMap room_map() {
  RoomMap m;
  m.width = ZephWram8(0x08EE);
  m.height = ZephWram8(0x08F0);
  // Cell offsets are computed as 2 * (column + row * width), so with another stride the lookups
  // would hit the wrong cells.
  m.usable = m.width && m.height && ZephWram16(0x0F46) == 2 * m.width;
  return m;
}

// A cell's pointer to its metatile; false for a cell past the end of bank
// $7F (a large map does not fit in work RAM) or a pointer above 0xFFFC.
bool cell_pointer(int width, int column, int row, uint16_t* pointer) {
  // 64-bit arithmetic keeps the product from overflowing before the range test. In a map 105 cells
  // wide, column 68 of row 32 lies at 2 * (68 + 32 * 105) = 6856, or 0x1AC8.
  int64_t index = 2 * (static_cast<int64_t>(column) + static_cast<int64_t>(row) * width);
  if (index < 0 || index > 0xFFFE) return false;
  *pointer = ZephWram16(kBank7F + static_cast<uint32_t>(index));
  // A metatile is two words, BG1's at p and BG2's at p + 2; 0xFFFC is the last p whose four bytes
  // end inside the bank.
  return *pointer <= 0xFFFC;
}

bool cell_entries(int width, int column, int row, uint16_t* bg1, uint16_t* bg2) {
  uint16_t p;
  if (!cell_pointer(width, column, row, &p)) return false;
  *bg1 = ZephWram16(kBank7F + p);
  *bg2 = ZephWram16(kBank7F + p + 2);
  return true;
}

// Each 5-bit component must be below 3: 0x0842 (2, 2, 2) passes, 0x0003 does not.
bool near_black(uint16_t colour) { return (colour & 31) < 3 && (colour >> 5 & 31) < 3 && (colour >> 10 & 31) < 3; }

int16_t s16(uint32_t offset) { return static_cast<int16_t>(ZephWram16(offset)); }

// Sprites of the HUD: large, both priority bits, Y 198-204; X 4-16 left,
// X 224-240 right.
void scan_hud_sprites(const Ppu* ppu, int* left, int* right) {
  *left = *right = -1;
  // The lowest matching index wins on each side, and the scan stops once both are known. A side
  // without a match stays -1.
  for (int j = 0; j < 128 && (*left < 0 || *right < 0); ++j) {
    uint16_t w0 = ppu->oam[2 * j], w1 = ppu->oam[2 * j + 1];
    // High OAM packs four sprites into a byte, two bits each: X bit 8, then the size. Sprite 5 is
    // in byte 1, shifted right by 2.
    uint8_t high = ppu->highOam[j >> 2] >> ((j & 3) * 2);
    int y = w0 >> 8, x9 = (w0 & 0xFF) | (high & 1) << 8;
    if (y < 198 || y > 204 || !(high & 2) || (w1 >> 8 & 0x30) != 0x30) continue;
    if (*left < 0 && x9 >= 4 && x9 <= 16) *left = j;
    if (*right < 0 && x9 >= 224 && x9 <= 240) *right = j;
  }
}

// A found index becomes a range of one sprite; -1 becomes the pair 0, 0 that ZephResetHud also
// passes.
void set_shift_ranges(Ppu* ppu, int left, int right) {
  PpuSetWsHudOamShiftRange(ppu, left < 0 ? 0 : left, left < 0 ? 0 : 1);
  PpuSetWsHudOamShiftRange2(ppu, right < 0 ? 0 : right, right < 0 ? 0 : 1);
}

bool col_has(int width, int height, int column, int from, int to, int layers) {
  return ZephRoomColHasContent(width, height, column, from, to, layers);
}

}  // namespace

void ZephWidescreenReset() {
  s_ws_anchor_valid = false;
  // The stored pair is clamped to 0 or more, so -1 matches no request and the next
  // ZephPatchWidescreenSprites call writes the limits again.
  s_last_patched_left = s_last_patched_right = -1;
}

// Decides which background's camera follows the world on one axis (0 horizontal, 1 vertical): 0
// for BG1, 1 for BG2, -1 when both cameras agree and the axis can't tell. The camera nearer to the
// reference position at $0059 or $005B wins; a tie is settled by where an entity stands.
int ZephResolveWorldCamLayerOnAxis(int axis) {
  const int bg1 = s16(axis ? 0x0110 : 0x010E), bg2 = s16(axis ? 0x0114 : 0x0112);
  if (bg1 == bg2) return -1;
  const int d = s16(axis ? 0x005B : 0x0059);
  const int d1 = std::abs(d - bg1), d2 = std::abs(d - bg2);
  if (d1 != d2) return d2 < d1 ? 1 : 0;
  uint16_t entity = 0;
  // The first slot holding a pointer from 0x100 to 0xEFFF supplies the entity; with neither in
  // range the tie goes to BG1.
  for (uint32_t slot : {0x0F3Eu, 0x0F40u}) {
    uint16_t p = ZephWram16(slot);
    if (p >= 0x100 && p <= 0xEFFF) {
      entity = p;
      break;
    }
  }
  if (!entity) return 0;
  const int m = s16(entity + (axis ? 28u : 26u));
  const int o = axis ? 224 : 256, l = o / 2;
  // An entity inside one camera's window alone picks that layer; inside neither, BG1.
  if (m < bg1) return bg2 <= m && m < bg2 + o ? 1 : 0;
  if (m < bg2 || m >= bg2 + o) return 0;
  // Inside both windows, the nearer window centre wins. With cameras 100 and 140 and the entity at
  // 250, the distances are 22 and 18, so BG2 is chosen; equal distances give BG1.
  return m >= bg1 + o || std::abs(m - bg2 - l) < std::abs(m - bg1 - l) ? 1 : 0;
}

int ZephWorldLayerOnAxis(const Ppu* ppu, int axis) {
  if (!ppu || (ppu->tm & 3) != 3 || !ZephInGameplay()) return 0;
  int answer = ZephResolveWorldCamLayerOnAxis(axis);
  // Cameras that agree on this axis may still differ on the other, so that one is asked next. If
  // both agree, the answer is BG1.
  if (answer < 0) answer = ZephResolveWorldCamLayerOnAxis(1 - axis);
  return answer == 1 ? 1 : 0;
}

// Tests whether a 16x16 tile is one flat colour that can pass for emptiness. Colour 0 is
// transparent: without check_colour that is enough, with it the backdrop must be near black too.
// Another flat colour passes just with check_colour and a near-black palette entry.
bool ZephIsTileUniformVoid(const Ppu* ppu, int layer, uint16_t entry, bool check_colour) {
  if (!ppu) return false;
  const uint32_t base = static_cast<uint32_t>((ppu->bg12TileBase >> (4 * layer)) & 0xF) << 12;
  const uint32_t t = entry & 0x3FF;
  int colour = -1;
  // The 16x16 tile consists of four 8x8 characters, two side by side and two one character row
  // (16) further on.
  for (uint32_t ch : {t, t + 1, t + 16, t + 17}) {
    const uint32_t addr = base + ch * 16;
    // A 4-bit character takes 16 words: eight rows of planes 0 and 1, then eight of planes 2 and
    // 3. A flat one repeats its first row in both halves.
    const uint16_t p01 = ppu->vram[addr & 0x7FFF], p23 = ppu->vram[(addr + 8) & 0x7FFF];
    for (uint32_t r = 1; r < 8; ++r)
      if (ppu->vram[(addr + r) & 0x7FFF] != p01 || ppu->vram[(addr + 8 + r) & 0x7FFF] != p23) return false;
    int index = 0;
    const uint8_t planes[4] = {uint8_t(p01), uint8_t(p01 >> 8), uint8_t(p23), uint8_t(p23 >> 8)};
    for (int k = 0; k < 4; ++k) {
      // A plane byte other than 0x00 or 0xFF mixes colours within the row. Bytes FF, 00, FF, 00
      // give index 5.
      if (planes[k] != 0x00 && planes[k] != 0xFF) return false;
      if (planes[k]) index |= 1 << k;
    }
    if (colour >= 0 && colour != index) return false;
    colour = index;
  }
  if (colour == 0) return !check_colour || near_black(ppu->cgram[0]);
  if (!check_colour) return false;
  // With palette 2 and index 5 this reads CGRAM entry 2 * 16 + 5 = 37.
  return near_black(ppu->cgram[((entry >> 10 & 7) * 16 + colour) & 0xFF]);
}

// Tells whether a room column shows something between two rows, both inclusive. `layers` is a bit
// set, 1 for BG1 and 2 for BG2. Rows are clamped to the room, a column outside it counts as empty,
// and cells that can't be read are skipped.
bool ZephRoomColHasContent(int width, int height, int column, int row_from, int row_to, int layers) {
  if (column < 0 || column >= width || height <= 0) return false;
  row_from = std::max(row_from, 0);
  row_to = std::min(row_to, height - 1);
  if (row_from > row_to) return false;
  const Ppu* ppu = machine_ppu();
  for (int r = row_from; r <= row_to; ++r) {
    uint16_t bg1, bg2;
    if (!cell_entries(width, column, r, &bg1, &bg2)) continue;
    // BG2 alone is judged by colour: even the void word counts as content when the backdrop behind
    // it isn't near black. Without a PPU just the void word is empty.
    if (layers == 2) {
      if (!ppu) {
        if (bg2 != kVoidEntry) return true;
        continue;
      }
      if (bg2 == kVoidEntry) {
        if (!near_black(ppu->cgram[0])) return true;
      } else if (!ZephIsTileUniformVoid(ppu, 1, bg2, true)) {
        return true;
      }
      continue;
    }
    if (layers & 1) {
      if (bg1 != kVoidEntry && (!ppu || !ZephIsTileUniformVoid(ppu, 0, bg1, false))) return true;
      // With both layers asked for, BG2 can still supply content where BG1 is empty.
      if ((layers & 2) && bg2 != kVoidEntry && (!ppu || !ZephIsTileUniformVoid(ppu, 1, bg2, true))) return true;
    }
  }
  return false;
}

// Recognises the screen by its tilemap: the first three tile numbers count up by one and the
// second row starts 8 after the first, modulo 1024. Starting at 0x3FF, the others must be 0, 1 and
// 7.
bool IsMode4MenuMosaicActive(const Ppu* ppu) {
  if (!ppu || (ppu->bgmode & 7) != 4 || (ppu->tm & 3) != 3 || ppu->tmw || ppu->tsw) return false;
  const uint32_t base = static_cast<uint32_t>(ppu->bgScreenBase[0] & 0xFC) << 8;
  auto tile = [&](uint32_t word) { return ppu->vram[(base + word) & 0x7FFF] & 0x3FF; };
  const int n = tile(0);
  return tile(1) == ((n + 1) & 0x3FF) && tile(2) == ((n + 2) & 0x3FF) && tile(32) == ((n + 8) & 0x3FF);
}

// In three known rooms, points the void cells of a rectangle at a filler metatile, so later map
// reads find that instead. It changes the cells' pointers in work RAM and leaves the shared void
// metatile alone.
void ZephPatchMapVoidTilemaps(uint16_t room, int width, int height) {
  static const struct {
    uint16_t room;
    int width, height;
    // The filler cell lies just outside the rectangle and the check cell is its first cell. For
    // room 13, 0x002C / 2 = 22 is column 22 of row 0, right beside last_col 21.
    uint16_t filler, check;  // cell offsets in bank $7F
    int first_col, last_col, stride, rows;
  } kRooms[] = {
      {13, 41, 61, 0x002C, 0x0000, 0, 21, 41, 28},
      {45, 105, 96, 0x1AC8, 0x0088, 68, 104, 105, 32},
      {110, 38, 61, 0x0876, 0x0026, 19, 37, 38, 28},
  };
  for (const auto& r : kRooms) {
    if (r.room != room || r.width != width || r.height != height) continue;
    const uint16_t filler = ZephWram16(kBank7F + r.filler), check = ZephWram16(kBank7F + r.check);
    if (filler > 0xFFFC || check > 0xFFFC) return;
    auto is_void = [](uint16_t p) {
      return ZephWram16(kBank7F + p) == kVoidEntry && ZephWram16(kBank7F + p + 2) == kVoidEntry;
    };
    // The check cell must still be void and the filler must not be. The loop redirects the check
    // cell first, so a repeated call on the same map stops here.
    if (is_void(filler) || !is_void(check)) return;
    for (int row = 0; row < r.rows; ++row) {
      for (int col = r.first_col; col <= r.last_col; ++col) {
        const uint32_t cell = kBank7F + 2 * static_cast<uint32_t>(col + row * r.stride);
        const uint16_t p = ZephWram16(cell);
        if (p <= 0xFFFC && is_void(p)) ZephWramWrite16(cell, filler);
      }
    }
    return;
  }
}

// Splits up to 2 * X extra pixels between the left and right margins so that they stay within the
// room's content. It finds content edges around the camera, shares the space between the sides,
// then limits how fast the left margin may move. Without `remember` the stored state stays as it
// was, so a caller can ask without affecting the next result.
void ZephComputeAnchoredWidescreenMargins(int X, int cam_x, int cam_y, int* left_out, int* right_out,
                                          bool remember) {
  const int T = 2 * X;
  int left = X, right = X, total = T;
  const uint16_t room = ZephCurrentRoom();
  const RoomMap map = room_map();
  const int W = map.width, H = map.height;
  // These rooms, and maps that can't be read, keep X on both sides without an edge search.
  const bool keep_default = room == 3 || room == 27 || room == 49 || ((room == 17 || room == 97) && W == 48) ||
                            !map.usable;
  if (!keep_default) {
    int layers;
    if (ZephWram16(0x010E) == ZephWram16(0x0112) && ZephWram16(0x0110) == ZephWram16(0x0114)) {
      layers = 3;
    } else {
      layers = ZephWorldLayerOnAxis(machine_ppu(), 0) ? 2 : 1;
    }
    // The patch must precede the column scans below, which would otherwise still see the void
    // cells as empty.
    ZephPatchMapVoidTilemaps(room, W, H);

    // G is the room left of the camera in pixels, P and D the left and right content edges, F the
    // width between them. They start as the whole map, and an early return from the lambda keeps
    // that.
    int G = cam_x, D = 16 * W, F = 16 * W, P = 0;
    [&] {
      const int v = ((cam_y + 1) >> 4) & 0xFFF;
      int w = v + 14;
      if (w >= H) {
        if (H - 1 < v) return;
        w = H - 1;
      }
      // The taller band adds up to 16 rows above and below the visible ones. It tells a gap in the
      // visible rows from a column that is empty nearby as well.
      const int I = v <= 15 ? 0 : v - 16, C = std::min(w + 16, H - 1);
      // Columns f to h are on screen: camera X 40 gives 2 to 18. Both then move inward to the
      // first and last columns with content.
      int h = (cam_x + 255) >> 4, f;
      if (cam_x >= 0) {
        f = cam_x >> 4;
        h = std::min(h, W - 1);
        if (h < f) return;
      } else if (h < W) {
        if (cam_x < -255) return;
        f = 0;
      } else {
        f = 0;
        h = W - 1;
      }
      auto has = [&](int c) { return col_has(W, H, c, v, w, layers); };
      auto has_wide = [&](int c) { return col_has(W, H, c, I, C, layers); };
      int n = f;
      while (n <= h && !has(n)) ++n;
      if (n > h) return;
      while (h >= f && !has(h)) --h;

      // K is how many columns the search goes outward: those covered by the full extra width, plus
      // two. With X 48, T is 96 and K is 6 + 2 = 8.
      const int K = ((T + 15) >> 4) + 2;
      const int lo = std::max(n - K, 0);
      if (lo >= n) {
        G = cam_x;
        P = 0;
      } else {
        int edge = -1;
        // Walks left looking for two empty columns in a row, since a single one may be a narrow
        // gap. With n 5 and columns 3 and 4 empty, the edge is column 5, provided nothing follows
        // further left or column 4 is empty in the taller band too. An empty column 0 also ends
        // the room.
        for (int np = n - 2;; --np) {
          const bool next_empty = !has(np + 1);
          if (next_empty && np == -1) {
            edge = 1;
            break;
          }
          if (next_empty && !has(np)) {
            if (np < lo) {
              edge = np + 2;
              break;
            }
            bool rest_empty = true;
            for (int c = np - 1; c >= lo && rest_empty; --c) rest_empty = !has(c);
            if (rest_empty || !has_wide(np + 1)) {
              edge = np + 2;
              break;
            }
            continue;
          }
          if (np < lo) break;
        }
        if (edge < 0) {
          G = cam_x;
          P = 0;
        } else {
          G = cam_x - 16 * edge;
          P = 16 * edge;
        }
      }

      const int limit = std::min(K + h, W - 1);
      for (int c = h + 1; c <= limit; ++c) {
        // The same search to the right: one empty column followed by content is passed over. The
        // last column in reach has no such neighbour and counts as an edge by itself.
        if (has(c) || (c + 1 < W && has(c + 1))) continue;
        bool edge_here = c + 1 > limit;
        if (!edge_here) {
          bool rest_empty = true;
          for (int k = c + 1; k <= limit && rest_empty; ++k) rest_empty = !has(k);
          edge_here = rest_empty || !has_wide(c);
        }
        if (edge_here) {
          D = 16 * c;
          break;
        }
      }
      F = D - P;
    }();

    const int maxL = std::max(G, 0), maxR = std::max(D - (cam_x + 256), 0);
    // The room can fill the whole view, so a side short of space hands the rest to the other. With
    // X 48 and 20 pixels on the left, the right may grow to 76.
    if (T + 255 < std::max(F, 256)) {
      left = std::min(X, maxL);
      right = std::min(X, maxR);
      if (left < X && right < maxR) right = std::min(maxR, T - left);
      if (right < X && left < maxL) left = std::min(maxL, T - right);
    } else {
      // In a narrower room both sides take what exists. With content from 0 to 300 and camera X
      // 20, the margins are 20 and 24, and the total drops to 44.
      left = std::min(T, maxL);
      right = std::min(maxR, T - left);
    }
    total = left + right;
  }

  // After a small camera move in the same room, the left margin may change by at most the
  // horizontal distance plus one, so a newly found edge doesn't make the picture jump. From 20
  // towards 60 with a move of 3 it reaches 24; the right margin takes the remainder of the total.
  if (s_ws_anchor_valid && s_ws_anchor_map_id == room && s_ws_anchor_extra == X &&
      std::abs(cam_x - s_ws_anchor_prev_h) <= 16 && std::abs(cam_y - s_ws_anchor_prev_v) <= 16) {
    const int t = std::abs(cam_x - s_ws_anchor_prev_h), l0 = s_ws_anchor_left;
    if (t + 1 < left - l0)
      left = l0 + t + 1;
    else if (left - l0 < -(t + 1))
      left = l0 - t - 1;
    left = std::clamp(left, 0, std::max(total, 0));
    right = total - left;
  }
  if (remember) {
    s_ws_anchor_valid = true;
    s_ws_anchor_map_id = room;
    s_ws_anchor_extra = X;
    s_ws_anchor_prev_h = static_cast<int16_t>(cam_x);
    s_ws_anchor_prev_v = static_cast<int16_t>(cam_y);
    s_ws_anchor_left = left;
  }
  *left_out = left;
  *right_out = right;
}

// Writes the game's sprite limits into the ROM image, widened by the margins. Unchanged margins
// cost nothing, and the pair is stored after the writes, so a call without a large enough image is
// tried again next time.
void ZephPatchWidescreenSprites(int left, int right) {
  const int L = std::max(left, 0), R = std::max(right, 0);
  uint32_t size = 0;
  if ((L == s_last_patched_left && R == s_last_patched_right) || !ZephRomImage(&size) || size <= 0xFFFFF) return;
  const bool wide = left > 0 || right > 0;
  for (uint32_t at : {0x91E3u, 0x92CDu}) ZephRomWrite8(at, wide ? 0x90 : 0x10);
  for (uint32_t at : {0x91E1u, 0x92CBu}) ZephRomWrite8(at, wide ? 0x46 : 0x24);
  ZephRomWrite8(0x9053, wide ? 0xEA : 0xB0);
  ZephRomWrite8(0x9054, wide ? 0xEA : 0x03);
  for (uint32_t at : {0x91E2u, 0x92CCu}) ZephRomWrite8(at, 0x17);
  // Left limits move down and right limits up by the margin, as 16-bit words: a left margin of 48
  // turns -7 into -55, stored as 0xFFC9.
  ZephRomWrite16(0x9130, static_cast<uint16_t>(-7 - L));
  ZephRomWrite16(0x920F, static_cast<uint16_t>(-15 - L));
  for (uint32_t at : {0x9135u, 0x9214u}) ZephRomWrite16(at, static_cast<uint16_t>(256 + R));
  for (uint32_t at : {0xFC437u, 0xFDE0Bu}) ZephRomWrite16(at, static_cast<uint16_t>(-48 - L));
  for (uint32_t at : {0xFC43Cu, 0xFDE10u}) ZephRomWrite16(at, static_cast<uint16_t>(304 + R));
  for (uint32_t at : {0xFC495u, 0xFDE32u}) ZephRomWrite16(at, static_cast<uint16_t>(-16 - L));
  for (uint32_t at : {0xFC49Au, 0xFDE37u}) ZephRomWrite16(at, static_cast<uint16_t>(272 + R));
  s_last_patched_left = L;
  s_last_patched_right = R;
}

void ZephResetHud(Ppu* ppu) {
  if (!ppu) return;
  PpuSetWidescreenHudAlwaysVisible(ppu, 0);
  PpuSetWidescreenBg3Widen(ppu, 0);
  PpuSetWidescreenLayerElasticBand(ppu, 2, 0, 0, nullptr, 0);
  PpuSetWsHudOamBand(ppu, 0, 0, 0);
  PpuSetWsHudOamShiftRange(ppu, 0, 0);
  PpuSetWsHudOamShiftRange2(ppu, 0, 0);
}

void ZephApplyHudWidescreenConfig(Ppu* ppu) {
  if (!ppu) return;
  // Settings from an earlier call would otherwise stay in the PPU, so this exit clears them.
  if ((ZephWram8(0x0B29) & 3) == 0 || ppu->wsExtraSpace == 0) {
    ZephResetHud(ppu);
    return;
  }
  // These states rule out splitting the HUD into halves and use the centred band below.
  const bool special = (ZephWram8(0x2261) & 3) || (ZephWram8(0x0B29) & 0x0C) || ZephWram16(0x051D) == 11 ||
                       ZephWram16(0x0561) == 11 || ZephWram16(0x0F3E) == 0 || ZephWram16(0x0F40) == 0;
  const int lx = ppu->wsExtraLeft, rx = ppu->wsExtraRight, e = ppu->wsExtraSpace;
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  PpuSetWidescreenBg3Widen(ppu, 192);
  int left, right;
  if (g_zeph_menu.hud_mode == 0 && !g_zeph_menu.original_mode && !special) {
    // The left half moves out by the left margin and the right half by the right one. With 48 on
    // both sides, 0-128 goes to -48..80 and 128-256 to 176..304.
    const PpuElasticSegment band[2] = {{0, 128, int16_t(-lx), int16_t(128 - lx)},
                                       {128, 256, int16_t(128 + rx), int16_t(256 + rx)}};
    PpuSetWidescreenLayerElasticBand(ppu, 2, 192, 224, band, 2);
    scan_hud_sprites(ppu, &left, &right);
    if (left < 0 && right < 0) {
      PpuSetWsHudOamBand(ppu, 0, 0, 0);
    } else {
      PpuSetWsHudOamBand(ppu, 224, 112, 144);
    }
    set_shift_ranges(ppu, left, right);
    return;
  }
  // One segment keeps the HUD whole and centred when the margins are uneven. With 48 per side but
  // 20 on the left and 76 on the right, it shifts by 28 to 28..284, the middle of -20..332.
  const PpuElasticSegment band[1] = {{0, 256, int16_t(e - lx), int16_t(e - lx + 256)}};
  PpuSetWidescreenLayerElasticBand(ppu, 2, 192, 224, band, 1);
  if (special) {
    int found = -1;
    // Here the HUD sprite is looked for at X 68-76, with the same size, priority and height tests
    // as in scan_hud_sprites. It takes the first shift range and the second is emptied.
    for (int j = 0; j < 128 && found < 0; ++j) {
      uint16_t w0 = ppu->oam[2 * j], w1 = ppu->oam[2 * j + 1];
      uint8_t high = ppu->highOam[j >> 2] >> ((j & 3) * 2);
      int y = w0 >> 8, x9 = (w0 & 0xFF) | (high & 1) << 8;
      if (y >= 198 && y <= 204 && (high & 2) && (w1 >> 8 & 0x30) == 0x30 && x9 >= 68 && x9 <= 76) found = j;
    }
    PpuSetWsHudOamBand(ppu, found < 0 ? 0 : 224, found < 0 ? 0 : 1, found < 0 ? 0 : 255);
    set_shift_ranges(ppu, found, -1);
    return;
  }
  scan_hud_sprites(ppu, &left, &right);
  if (left < 0 && right < 0)
    PpuSetWsHudOamBand(ppu, 0, 0, 0);
  else
    PpuSetWsHudOamBand(ppu, 224, 1, 255);
  set_shift_ranges(ppu, left, right);
}

namespace {

// The room-map cells the world-tile fill and the world-tile shadow read:
// which room column and row a world column and row show in this room.
struct RoomTiles {
  RoomMap map;
  uint16_t room;
  bool wrap_rooms;

  // Room and map sizes are captured at construction, while `tile` reads the cells from work RAM at
  // each call.
  RoomTiles() : map(room_map()), room(ZephCurrentRoom()), wrap_rooms(room == 3 || room == 27) {}

  int column(int i) const {
    const int W = map.width;
    // This map repeats every 62 columns, not over its full width: column 0 becomes 62 and column
    // 80 becomes 18.
    if (room == 27 && W == 97) {
      while (i < 1) i += 62;
      while (i > 79) i -= 62;
      return i;
    }
    // The second remainder makes negative columns positive: -1 in a map 48 wide becomes 47.
    if (wrap_rooms || ((room == 17 || room == 97) && W == 48)) return ((i % W) + W) % W;
    // Past a side, the two outermost columns repeat by parity, which keeps two-column patterns
    // intact. In a map 40 wide, -1 shows column 1 and 41 shows column 39. A map one column wide
    // has just column 0.
    if (i < 0) return W == 1 ? 0 : (i & 1);
    if (i >= W) return W == 1 ? 0 : (i & 1) + W - 2;
    return i;
  }
  int row(int r) const {
    const int H = map.height;
    return wrap_rooms ? ((r % H) + H) % H : std::clamp(r, 0, H - 1);
  }
  // The layer's tilemap word of world column i, row r; false when the cell or
  // its metatile lies past the end of bank $7F.
  bool tile(int layer, int i, int r, uint16_t* value) const {
    const int64_t cell = 2 * (static_cast<int64_t>(column(i)) + static_cast<int64_t>(row(r)) * map.width);
    if (cell < 0 || cell + 2 > 0x10000) return false;
    const uint16_t p = ZephWram16(kBank7F + static_cast<uint32_t>(cell));
    // The sum is 32-bit so that a pointer near 0xFFFF can't wrap back to the start of the bank
    // before the test.
    const uint32_t entry = static_cast<uint32_t>(p) + (layer ? 2u : 0u);
    if (entry + 2 > 0x10000) return false;
    *value = ZephWram16(kBank7F + entry);
    return true;
  }
};

// World cells of the shadow are room cells moved by this many (16-pixel)
// cells, so that a camera left of or above the room stays inside the world.
constexpr int kShadowOrigin = 256;
// ZephArmWorldTileShadow replaces this snapshot and room_provider reads it, so the provider's room
// and map sizes stay fixed between two calls of the former.
RoomTiles s_shadow_room;

// Reads the low `bits` bits as a signed number: with 10 bits, 1020 becomes -4 and 5 stays 5.
int sign_bits(int v, int bits) {
  const int m = v & ((1 << bits) - 1);
  return (m & (1 << (bits - 1))) ? m - (1 << bits) : m;
}

// The shadow's world provider: a margin tile is the room map's cell, read
// when the line is drawn, whatever the tilemap holds there.
const int kShadowLayers[2] = {0, 1};
int room_provider(void* user, int column, int row, uint16_t* out, uint32_t, uint16_t fallback) {
  const int layer = *static_cast<const int*>(user);
  uint16_t value = fallback;
  // A cell that can't be read yields the caller's fallback word, so `out` is written in both
  // cases.
  if (!s_shadow_room.tile(layer, column - kShadowOrigin, row - kShadowOrigin, &value)) value = fallback;
  *out = value;
  return 2;
}

}  // namespace

void ZephFillWorldTiles(Ppu* ppu) {
  const RoomTiles tiles;
  // This test must come before the lookups, which take remainders by width and height and would
  // divide by zero.
  if (!ppu || !tiles.map.usable) return;
  const int left = g_zeph_frame.cur_left_space, right = g_zeph_frame.cur_right_space;
  for (int layer = 0; layer < 2; ++layer) {
    const uint16_t cam_x = ZephWram16(layer ? 0x0112 : 0x010E);
    const int16_t cam_y = static_cast<int16_t>(ZephWram16(layer ? 0x0114 : 0x0110));
    const int o = cam_x & 15, t = o + right + 255;
    int count, first;
    if (o < left) {
      // Adds the columns the left margin uncovers. Camera X 100 with margins of 48 gives o 4 and t
      // 307, so u is 3 and 23 columns are written starting at column 3.
      const int u = (left - o + 15) / 16;
      count = std::min((t >= 240 ? t / 16 : 15) + u, 31) + 1;
      first = (cam_x >> 4) - u;
    } else {
      count = t >= 240 ? std::min(t / 16, 31) + 1 : 16;
      first = cam_x >> 4;
    }
    const int row0 = ((cam_y + 1) >> 4) - (tiles.wrap_rooms ? 2 : 1);
    const int rows = tiles.wrap_rooms ? 19 : 17;
    const uint32_t base = static_cast<uint32_t>(ppu->bgScreenBase[layer] & 0xFC) << 8;
    for (int k = 0; k < rows; ++k) {
      const int row = row0 + k;
      for (int n = 0; n < count; ++n) {
        const int i = first + n;
        uint16_t value;
        if (!tiles.tile(layer, i, row, &value)) continue;
        // The tilemap is a ring of 32 by 32 tiles, so column 35 lands in slot 3. The count is
        // capped at 32, which keeps a row from overwriting its own slots.
        ppu->vram[(base + static_cast<uint32_t>((row & 31) << 5) + static_cast<uint32_t>(i & 31)) & 0x7FFF] = value;
      }
    }
  }
}

void ZephArmWorldTileShadow(const Ppu* ppu) {
  s_shadow_room = RoomTiles();
  if (!ppu || !s_shadow_room.map.usable) return;
  for (int layer = 0; layer < 2; ++layer) {
    // The world position of the screen's left and top edges: the camera,
    // moved by what the scroll registers add to it this frame.
    const int cx = static_cast<int16_t>(ZephWram16(layer ? 0x0112 : 0x010E));
    const int cy = static_cast<int16_t>(ZephWram16(layer ? 0x0114 : 0x0110));
    const int hs = ppu->bgHScroll[layer], vs = ppu->bgVScroll[layer];
    // The scroll registers hold 10 bits, so their difference from the camera is taken modulo 1024
    // and read as signed. Camera 1500 with scroll 479 differs by 3, and x becomes 1503 + 4096 =
    // 5599.
    const int x = cx + sign_bits(hs - cx, 10) + 16 * kShadowOrigin, y = cy + sign_bits(vs - cy, 10) + 16 * kShadowOrigin;
    if (x < 0 || y < 0) continue;
    WsShadowSetWorld(layer, x, y);
    WsShadowSetScroll(layer, hs, vs);
    // The provider keeps a pointer to its layer number, which is why that number sits in a static
    // array and not in the loop variable.
    WsShadowSetWorldProvider(layer, room_provider, const_cast<int*>(&kShadowLayers[layer]), 0);
    WsShadowSetBlankTile(layer, -1);
  }
}
