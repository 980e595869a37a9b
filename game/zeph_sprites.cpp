// Sprite capture and matching for interpolation: decode OAM after every
// simulated frame, find each visible sprite's predecessor by appearance and
// motion, and leave the visible ones out of the PPU's picture.
#include <cstdlib>
#include <cstring>

#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_frame.h"
#include "game/zeph_hooks.h"
#include "game/zeph_sprites.h"
#include "game/zeph_widescreen.h"
#include "video/ppu.h"

// Reads OAM after a simulated frame, works out where each sprite stands and whether it shows, and
// pairs it with a sprite of the frame before. The result lives in g_zeph_oam: curr, prev, the mask
// of slots and a generation number, which the interpolating renderer reads. Pairing runs in two
// passes, first for sprites of the same look and then for animated ones, and each pass takes the
// closest pairs first. At the end the mask goes to the PPU, so that those sprites are not drawn
// twice.
ZephSpriteCapture g_zeph_oam;

// Side lengths in pixels, picked by the top three bits of obsel and then by the sprite's own size
// bit.
const uint8_t kSpriteSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

namespace {

constexpr int kMaxCandidates = 512;

// A possible pair: g is a slot of the current frame, h one of the previous frame, and the lowest
// key wins.
struct Candidate {
  int key;
  uint8_t g, h;
};

inline bool bit_of(const uint8_t* mask, int i) { return mask[i >> 3] >> (i & 7) & 1; }

// Stable insertion sort by key, then greedy pairing: a candidate is taken
// when neither its current nor its previous slot is taken yet.
void take_pairs(Candidate* c, int n, bool* matched, bool* taken, const ZephSpriteEntry* old_curr) {
  // Stability matters for equal keys: they keep the order in which they were found, so the lower
  // current slot goes first.
  for (int i = 1; i < n; ++i) {
    Candidate v = c[i];
    int j = i - 1;
    while (j >= 0 && c[j].key > v.key) {
      c[j + 1] = c[j];
      --j;
    }
    c[j + 1] = v;
  }
  for (int i = 0; i < n; ++i) {
    if (matched[c[i].g] || taken[c[i].h]) continue;
    matched[c[i].g] = true;
    taken[c[i].h] = true;
    // Copies the old entry with its valid flag set, which is what lets the renderer blend this
    // sprite.
    g_zeph_oam.prev[c[i].g] = old_curr[c[i].h];
  }
}

inline uint16_t tile_attr(const ZephSpriteEntry& e) { return static_cast<uint16_t>(e.raw >> 16); }

}  // namespace

// Clears the PPU's mask as well, so that the PPU draws its sprites itself until the next capture.
// That capture then starts without predecessors.
void ZephSpriteCaptureReset(Ppu* ppu) {
  g_zeph_oam.initialized = false;
  std::memset(g_zeph_oam.suppressed, 0, sizeof g_zeph_oam.suppressed);
  if (ppu) std::memset(ppu->wsOamGameMask, 0, sizeof ppu->wsOamGameMask);
}

void ZephCaptureSprites(Ppu* ppu) {
  ZephSpriteCapture& s = g_zeph_oam;
  const ZephMenuState& menu = g_zeph_menu;
  if (!ppu) {
    s.initialized = false;
    return;
  }
  bool mosaic_blocks = menu.ws_mode != 2 && IsMode4MenuMosaicActive(ppu);
  // At about 60 Hz or below there is no picture between two simulated frames to fill. Clearing
  // initialized also stops the renderer, which hands the sprites back to the PPU.
  if (menu.lock_60fps || g_zeph_frame.active_pres_hz <= 65.0 || !menu.interpolate_sprites || mosaic_blocks) {
    s.initialized = false;
    std::memset(ppu->wsOamGameMask, 0, sizeof ppu->wsOamGameMask);
    return;
  }

  // The previous frame's entries, unless the camera snapped.
  ZephSpriteEntry old_curr[128];
  uint8_t old_list[128];
  int old_count = 0;
  // After a camera snap old_count stays 0, so nothing is paired and old_curr is not read.
  if (s.initialized && !g_zeph_cam.snapped) {
    std::memcpy(old_curr, s.curr, sizeof old_curr);
    for (int i = 0; i < 128; ++i)
      if (old_curr[i].valid) old_list[old_count++] = static_cast<uint8_t>(i);
  }
  // The wrap skips 0, so a capture never carries generation 0.
  s.sim_gen = s.sim_gen == 0xFFFFFFFFu ? 1 : s.sim_gen + 1;

  const bool wide = menu.ws_mode == 0 || menu.ws_mode == 1;
  const int tl = wide ? ppu->wsExtraLeft : 0, tr = wide ? ppu->wsExtraRight : 0;
  const int size_row = ppu->obsel >> 5 & 7;
  uint8_t visible_list[128];
  int visible_count = 0;
  for (int j = 0; j < 128; ++j) {
    uint16_t w0 = ppu->oam[2 * j], w1 = ppu->oam[2 * j + 1];
    uint8_t high = ppu->highOam[j >> 2] >> ((j & 3) * 2);
    int x9 = (w0 & 0xFF) | (high & 1) << 8;
    int ybyte = w0 >> 8;
    int size = kSpriteSizes[size_row][high >> 1 & 1];
    int x;
    // OAM holds nine bits of x, which is ambiguous in wide pictures. The recorded full position
    // wins if its low nine bits still agree.
    if (bit_of(ppu->wsOamHistoryValid, j) && (ppu->wsOamLastX[j] & 0x1FF) == x9) {
      x = ppu->wsOamLastX[j];
    } else if (x9 > tr + 255 || ((x9 & 0x100) && ppu->wsOamRightHintsOn && !bit_of(ppu->wsOamRightHints, j))) {
      // With no right margin, 500 is past 255 and becomes -12, a sprite partly off the left edge
      // if it is wide enough.
      x = x9 - 512;
    } else {
      x = x9;
    }
    // Large y values are sprites entering from the top: 240 becomes -16, which shows only if the
    // sprite is taller than 16.
    int y = ybyte > 223 ? ybyte - 256 : ybyte;
    bool rows = y + size > 0 && y < 192;
    bool right_ok = x <= tr + 255;
    bool visible;
    if (ppu->wsOamLeftHintsOn && x < 0) {
      if (x + size > 0) {
        visible = rows && right_ok;
      } else if (x + size <= -tl) {
        visible = false;
      } else {
        // The sprite lies wholly in the left margin, where games also park hidden sprites, so it
        // needs a hint or recorded motion to count as visible.
        bool allowed = bit_of(ppu->wsOamLeftHints, j) || (ppu->wsOamMotionOn && ppu->wsOamMotion[j]);
        visible = allowed && rows && right_ok;
      }
    } else {
      visible = rows && right_ok && x + size > -tl;
    }
    uint32_t raw = static_cast<uint32_t>(w0) | static_cast<uint32_t>(w1) << 16;
    s.curr[j] = {static_cast<int16_t>(x), static_cast<int16_t>(y), raw, static_cast<uint8_t>(size),
                 static_cast<uint8_t>(visible)};
    // Starts as a copy of the current entry with valid 0, meaning no predecessor; take_pairs
    // overwrites it when one is found.
    s.prev[j] = {static_cast<int16_t>(x), static_cast<int16_t>(y), raw, static_cast<uint8_t>(size), 0};
    if (visible) {
      visible_list[visible_count++] = static_cast<uint8_t>(j);
      s.suppressed[j >> 3] |= static_cast<uint8_t>(1 << (j & 7));
    }
  }

  if (visible_count && old_count) {
    const int dcx = g_zeph_cam.dx, dcy = g_zeph_cam.dy;
    const int lc = g_zeph_cam.left_curr, lp = g_zeph_cam.left_prev;
    const bool ring = !menu.original_mode && menu.enhanced_ring_menu && ZephRingOpening();
    // The first limit is for motion on the screen, the second for motion once the camera's is
    // taken out.
    const int a = ring ? 28 : 8, b = ring ? 26 : 6;
    bool matched[128] = {}, taken[128] = {};
    Candidate cand[kMaxCandidates];
    int n = 0;
    for (int vi = 0; vi < visible_count; ++vi) {
      const int g = visible_list[vi];
      const ZephSpriteEntry& eg = s.curr[g];
      for (int oi = 0; oi < old_count; ++oi) {
        const int h = old_list[oi];
        const ZephSpriteEntry& eh = old_curr[h];
        if (eh.size != eg.size || (tile_attr(eh) & 0xCFFF) != (tile_attr(eg) & 0xCFFF)) continue;
        int sx = (eg.x + lc) - (eh.x + lp), sy = eg.y - eh.y;
        if (std::abs(sx) > a || std::abs(sy) > a) continue;
        // Adding the camera's motion gives motion in the world: if the camera goes 3 right, a
        // still object moves -3 on screen and gets 0.
        int wx = sx + dcx, wy = sy + dcy;
        if (std::abs(wx) > b || std::abs(wy) > b) continue;
        // Distance counts before slot identity: one pixel away in another slot gives 5, one pixel
        // diagonally in the same slot gives 8. Pairs beyond the array's capacity are dropped.
        if (n < kMaxCandidates) cand[n++] = {4 * (wx * wx + wy * wy) + (g != h), uint8_t(g), uint8_t(h)};
      }
    }
    take_pairs(cand, n, matched, taken, old_curr);

    // Second pass: the tile may change (animation) and the priority; the
    // palette and flips may not, and the motion must be small.
    n = 0;
    for (int vi = 0; vi < visible_count; ++vi) {
      const int g = visible_list[vi];
      if (matched[g]) continue;
      const ZephSpriteEntry& eg = s.curr[g];
      for (int oi = 0; oi < old_count; ++oi) {
        const int h = old_list[oi];
        if (taken[h]) continue;
        const ZephSpriteEntry& eh = old_curr[h];
        // 0xCE keeps the flip and palette bits and leaves out priority and the tile table.
        if (eh.size != eg.size || ((eh.raw >> 24) & 0xCE) != ((eg.raw >> 24) & 0xCE)) continue;
        int sx = (eg.x + lc) - (eh.x + lp), sy = eg.y - eh.y;
        if (std::abs(sx) > 6 || std::abs(sy) > 6) continue;
        int wx = sx + dcx, wy = sy + dcy;
        // The sum rounds off the corners of the square: (3, 3) gives 18 and passes, (4, 2) gives
        // 20 and does not.
        if (std::abs(wx) > 4 || std::abs(wy) > 4 || wx * wx + wy * wy > 18) continue;
        if (n < kMaxCandidates) cand[n++] = {4 * (wx * wx + wy * wy) + (g != h), uint8_t(g), uint8_t(h)};
      }
    }
    // matched and taken carry over from the first pass, so a pair of the same look is not broken
    // up by an animated one.
    take_pairs(cand, n, matched, taken, old_curr);
  }

  s.initialized = true;
  std::memcpy(ppu->wsOamGameMask, s.suppressed, sizeof ppu->wsOamGameMask);
}
