// The interpolated sprite renderer: draws the sprites the capture took out
// of the PPU's picture at positions blended between two simulated frames,
// with subpixel placement, the PPU's priority map and a texel cache per slot.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_hooks.h"
#include "game/zeph_lanes.h"
#include "game/zeph_sprites.h"
#include "machine/snes.h"
#include "video/ppu.h"

namespace {

// Draws the captured sprites over a finished picture at positions that lie between two simulated
// frames. For each slot marked in g_zeph_oam it works out a blended position, decodes the texels
// from VRAM if the slot's cached copy is stale, and then either copies them or mixes them over the
// background with subpixel weights. The PPU's depth map decides pixel by pixel whether the
// background hides the sprite. ZephCaptureSprites must have run first, because without an
// initialized capture nothing is drawn.
constexpr int kMaxSide = 64;
// Texels are kept with a transparent border of one texel on every side, so
// the weighted placement reads its four taps without bounds checks.
constexpr int kMaxStride = kMaxSide + 2;

// Everything down to brightness is the key the texels were decoded under. Palette colours are not
// compared; new ones are picked up when the capture's generation moves on.
struct TexSlot {
  uint32_t gen;
  uint32_t vram_writes;
  uint16_t tile_attr;
  uint32_t base;
  uint8_t size;
  uint8_t brightness;
  uint8_t row0, row1, col0, col1;  // opaque bounding box; row0 >= size: empty
  bool keyed;
  // The stride follows the sprite's size, so a small sprite uses only the front of the array.
  // Decoded colours carry alpha 0xFF, which is why 0 can mean transparent.
  uint32_t texels[kMaxStride * kMaxStride];  // rows size + 2 apart, bordered; 0 transparent
};

// Points at column 0 of row v. Rows and columns from -1 to size are valid, the outer ones being
// the border. With size 16 the stride is 18, so row 0 starts at index 19.
inline uint32_t* texel_row(TexSlot* t, int size, int v) { return t->texels + (v + 1) * (size + 2) + 1; }

// One entry per OAM slot, so a sprite that moves to another slot is decoded again there.
TexSlot s_sprite_tex_cache[128];

// Scales a 5-bit channel by brightness / 15 with rounding, then widens it to 8 bits by repeating
// the top bits. 31 at brightness 15 gives 255; 31 at 7 gives 14 and then 115.
inline uint8_t channel8(uint32_t c5, uint32_t brightness) {
  uint32_t v = (2 * c5 * brightness + 15) / 30;
  return static_cast<uint8_t>(v << 3 | v >> 2);
}

// Decodes one sprite's texels into its slot and records the opaque box.
void decode(TexSlot* t, const Ppu* ppu, uint16_t ta, uint32_t base, int size, const uint32_t* palette) {
  // An out-of-range size leaves row0 at 255 and size at 0, which the renderer skips.
  t->row0 = t->col0 = 255;
  t->row1 = t->col1 = 0;
  if (size <= 0 || size > kMaxSide) {
    t->size = 0;
    return;
  }
  const uint8_t tile = static_cast<uint8_t>(ta), attr = static_cast<uint8_t>(ta >> 8);
  const bool vflip = attr & 0x80, hflip = attr & 0x40;
  // Each sprite palette has 16 colours, and the three palette bits of attr pick one of eight.
  const uint32_t pal = static_cast<uint32_t>((attr >> 1) & 7) * 16;
  int rmin = size, rmax = -1, cmin = size, cmax = -1;
  // Clears the border as well as the texels. Without this, the skipped slivers below and the
  // border would show what the slot held before.
  std::memset(t->texels, 0, sizeof(uint32_t) * size_t(size + 2) * size_t(size + 2));
  for (int r = 0; r < size; ++r) {
    const int rr = vflip ? size - 1 - r : r;
    uint32_t* row = texel_row(t, size, r);
    for (int group = 0; group < size; group += 8) {
      // One 8-pixel sliver of a character row; flips mirror the slivers.
      const int cc0 = hflip ? size - 1 - group : group;
      const int tile_row = (tile >> 4) + (rr >> 3);
      // Columns wrap within a row of 16 tiles: tile 0x1F with cc0 = 8 reads column 0 of row 1, not
      // the next row.
      const int tile_col = ((tile & 15) + (cc0 >> 3)) & 15;
      const uint32_t addr = (base + static_cast<uint32_t>((tile_row * 16 + tile_col) * 16 + (rr & 7))) & 0x7FFF;
      // A tile takes 16 VRAM words: eight rows of bit planes 0 and 1, then eight rows of planes 2
      // and 3, hence the + 8.
      const uint16_t p01 = ppu->vram[addr], p23 = ppu->vram[(addr + 8) & 0x7FFF];
      if (!p01 && !p23) continue;  // transparent: the row was cleared
      for (int k = 0; k < 8; ++k) {
        const int c = group + k;
        const int cc = hflip ? size - 1 - c : c;
        // The leftmost pixel is bit 7. For a flipped sprite of size 16, column 0 reads source
        // column 15, which is bit 0 of the second tile.
        const int bit = 7 - (cc & 7);
        const int index = (p01 >> bit & 1) | (p01 >> (bit + 8) & 1) << 1 | (p23 >> bit & 1) << 2 |
                          (p23 >> (bit + 8) & 1) << 3;
        if (!index) {
          row[c] = 0;
          continue;
        }
        row[c] = palette[pal + static_cast<uint32_t>(index)];
        rmin = std::min(rmin, r);
        rmax = std::max(rmax, r);
        cmin = std::min(cmin, c);
        cmax = std::max(cmax, c);
      }
    }
  }
  // No opaque texel was found; row0 = size marks the slot as empty.
  if (rmax < 0) {
    t->row0 = static_cast<uint8_t>(size);
    return;
  }
  t->row0 = static_cast<uint8_t>(rmin);
  t->row1 = static_cast<uint8_t>(rmax);
  t->col0 = static_cast<uint8_t>(cmin);
  t->col1 = static_cast<uint8_t>(cmax);
}

}  // namespace

// Clearing the flag is enough: the next draw of a slot decodes again whatever its other key fields
// hold.
void ZephSpriteTextureCacheReset() {
  for (TexSlot& t : s_sprite_tex_cache) t.keyed = false;
}

// pitch counts pixels, not bytes. An alpha outside 0 to 1 (1 excluded) turns blending off and
// draws the sprites at their captured positions.
void RenderInterpolatedSprites(uint32_t* pixels, int pitch, int width, int height, int widescreen, double alpha) {
  const ZephSpriteCapture& oam = g_zeph_oam;
  Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  if (!pixels || !ppu || !oam.initialized || width < 1 || height < 1 || (ppu->inidisp & 0x80)) return;
  bool any = false;
  for (uint8_t b : oam.suppressed) any |= b != 0;
  if (!any) return;

  const uint32_t brightness = ppu->inidisp & 15;
  // Sprites use the upper half of CGRAM. Its colours have red in the low five bits, so the
  // channels swap ends on the way to ARGB.
  uint32_t palette[128];
  for (int i = 0; i < 128; ++i) {
    uint16_t c = ppu->cgram[128 + i];
    palette[i] = 0xFF000000u | uint32_t(channel8(c & 31, brightness)) << 16 |
                 uint32_t(channel8(c >> 5 & 31, brightness)) << 8 | channel8(c >> 10 & 31, brightness);
  }
  // Word addresses of the two sprite tile tables. With obsel = 2 they are 0x4000 and 0x5000;
  // decode wraps whatever passes the end of VRAM.
  const uint32_t base0 = static_cast<uint32_t>(ppu->obsel & 7) << 13;
  const uint32_t base1 = base0 + ((static_cast<uint32_t>(ppu->obsel >> 3 & 3) + 1) << 12);

  const ZephMenuState& menu = g_zeph_menu;
  const ZephCamCapture& cam = g_zeph_cam;
  const bool in_step = alpha >= 0.0 && alpha < 1.0;
  const bool blending = menu.interpolate_sprites && !menu.lock_60fps && in_step;
  const bool wide_threshold = !menu.original_mode && menu.enhanced_ring_menu && ZephRingOpening();
  // dx and dy are the blended camera position minus the current one; rx and ry are the blended
  // subpixel rest of the camera. All stay 0 when the camera moved more than 16 pixels, since a
  // jump should not be blended.
  double dx = 0, dy = 0, rx = 0, ry = 0;
  if (ZephInGameplay() && !menu.lock_60fps && in_step && cam.initialized && std::abs(cam.x_curr - cam.x_prev) <= 16 &&
      std::abs(cam.y_curr - cam.y_prev) <= 16) {
    const double px = cam.x_prev + cam.res_x_prev, py = cam.y_prev + cam.res_y_prev;
    // With the camera at 100 before and 104 now, no rests and alpha 0.5, dx is -2: an unmatched
    // sprite is drawn 2 pixels further right, along with the background.
    dx = px + ((cam.x_curr + cam.res_x_curr) - px) * alpha - cam.x_curr;
    dy = py + ((cam.y_curr + cam.res_y_curr) - py) * alpha - cam.y_curr;
    rx = cam.res_x_prev + (cam.res_x_curr - cam.res_x_prev) * alpha;
    ry = cam.res_y_prev + (cam.res_y_curr - cam.res_y_prev) * alpha;
  }
  // The depth map belongs to the current simulated frame, so lookups are shifted by the camera
  // offset in whole pixels.
  const int mx = static_cast<int>(std::nearbyint(dx)), my = static_cast<int>(std::nearbyint(dy));
  const int map_width = std::min(width, 800);

  // The priority map's verdict for a destination pixel.
  auto visible_over = [&](int px, int py, int z) {
    // Positions outside the map count as visible. Rows 192-239 are read without the camera shift.
    if (py >= 240) return true;
    int row = py, col = px;
    if (py <= 191) {
      row = std::clamp(py + my, 0, 191);
      col = px + mx;
    }
    // The unsigned comparison also catches negative columns.
    if (static_cast<unsigned>(col) >= static_cast<unsigned>(map_width)) return true;
    return z >= ppu->frameDepthMap[row][col];
  };

  // Runs from the last slot to the first so that lower slots are drawn later and end up in front.
  // Between sprites this order alone decides; the priority bits are weighed against the background
  // only.
  for (int i = 127; i >= 0; --i) {
    if (!(oam.suppressed[i >> 3] >> (i & 7) & 1)) continue;
    const ZephSpriteEntry& cur = oam.curr[i];
    if (!cur.valid) continue;
    const ZephSpriteEntry& prv = oam.prev[i];
    const uint16_t ta = static_cast<uint16_t>(cur.raw >> 16);
    const uint8_t attr = static_cast<uint8_t>(ta >> 8);

    const int left = widescreen ? cam.left_curr : 0;
    // The fallback for a sprite without a usable predecessor: its captured position, moved with
    // the camera.
    double X = cur.x + left - dx, Y = cur.y - dy;
    if (blending && prv.valid && prv.size == cur.size) {
      // Compares positions including the left margin of each frame, so a change of the margin does
      // not look like motion of the sprite.
      const int ddx = (cur.x + cam.left_curr) - (prv.x + cam.left_prev), ddy = cur.y - prv.y;
      // The mask 0xCFFF leaves out the two priority bits; tile, table, palette and flips must
      // agree.
      const bool same_look = ((static_cast<uint16_t>(prv.raw >> 16) ^ ta) & 0xCFFF) == 0;
      // A larger move is taken as a jump and shown at once. A move of 12 pixels slides only while
      // the ring opens and the look is unchanged.
      const int threshold = wide_threshold && same_look ? 28 : 10;
      if (std::abs(ddx) <= threshold && std::abs(ddy) <= threshold) {
        // From 40 to 44 with alpha 0.25 and no margin or camera rest, X is 41.
        X = prv.x + cam.left_prev + ddx * alpha - rx;
        Y = prv.y + ddy * alpha - ry;
      }
    }

    TexSlot& t = s_sprite_tex_cache[i];
    const uint32_t base = (attr & 1) ? base1 : base0;
    // Several pictures may be drawn between two captures; they share one decode as long as the
    // whole key agrees.
    if (!t.keyed || t.gen != oam.sim_gen || t.vram_writes != ppu->vramWriteCount || t.tile_attr != ta ||
        t.base != base || t.size != cur.size || t.brightness != brightness) {
      t.keyed = true;
      t.gen = oam.sim_gen;
      t.vram_writes = ppu->vramWriteCount;
      t.tile_attr = ta;
      t.base = base;
      t.size = cur.size;
      t.brightness = static_cast<uint8_t>(brightness);
      decode(&t, ppu, ta, base, cur.size, palette);
    }
    const int size = t.size;
    if (size == 0 || size > kMaxSide || t.row0 >= size) continue;
    // Maps sprite priorities 0-3 to 2, 6, 10 and 14, the scale on which the depth map is compared;
    // a tie goes to the sprite.
    const int z = ((attr >> 4) & 3) * 4 + 2;

    const double fX = std::floor(X), fY = std::floor(Y);
    const int ix = static_cast<int>(fX), iy = static_cast<int>(fY);
    // Close enough to a whole pixel to copy texels unmixed, which keeps a sprite at rest sharp.
    if (X - fX < 0.001 && Y - fY < 0.001) {
      for (int v = t.row0; v <= t.row1; ++v) {
        const int py = iy + v;
        if (py < 0 || py >= height) continue;
        uint32_t* out = pixels + static_cast<size_t>(py) * pitch;
        const uint32_t* src = texel_row(&t, size, v);
        for (int u = t.col0; u <= t.col1; ++u) {
          const int px = ix + u;
          if (!src[u] || px < 0 || px >= width || !visible_over(px, py, z)) continue;
          out[px] = src[u];
        }
      }
      continue;
    }

    // A fraction just below 1 can round to 256, which puts the full weight on the neighbouring
    // texel, so the range includes 256.
    const uint32_t fx = static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround((X - fX) * 256.0)), 0, 256));
    const uint32_t fy = static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround((Y - fY) * 256.0)), 0, 256));
    // Weights of the texel itself, its left neighbour, the one above and the one above left. fx =
    // 64 and fy = 0 give 49152, 16384, 0 and 0.
    const uint32_t weights[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
    __m128i nil[4];
    for (int q = 0; q < 4; ++q) nil[q] = _mm_set1_epi32(weights[q] ? 0 : -1);
    // A fractional shift spills into one more row and column, so both loops run one past the
    // opaque box; the transparent border covers the extra reads.
    for (int k = t.row0; k <= t.row1 + 1; ++k) {
      const int py = iy + k;
      if (py < 0 || py >= height) continue;
      uint32_t* out = pixels + static_cast<size_t>(py) * pitch;
      const uint32_t* lower = texel_row(&t, size, k);
      const uint32_t* upper = texel_row(&t, size, k - 1);
      // The priority map's row and column offset for this destination row.
      const uint8_t* map = nullptr;
      int map_shift = 0;
      if (py < 240) {
        // Picks the same map row and shift as visible_over, but once per row instead of once per
        // pixel.
        map = ppu->frameDepthMap[py <= 191 ? std::clamp(py + my, 0, 191) : py];
        map_shift = py <= 191 ? mx : 0;
      }
      for (int j = t.col0; j <= t.col1 + 1; ++j) {
        const int px = ix + j;
        if (px < 0 || px >= width) continue;
        // Four pixels at once. The four weights add up to 65536, so a
        // transparent tap standing in for the destination pixel gives the
        // rule's blend with the background exactly; a pixel without an
        // opaque tap, or one the map hides, keeps the destination.
        if (j + 3 <= t.col1 + 1 && px + 3 < width) {
          // The condition above keeps the loads within the bordered row and the store within the
          // width. Columns left over at the right go through the one-pixel path below.
          auto load = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
          __m128i c00 = load(lower + j), c10 = load(lower + j - 1);
          __m128i c01 = load(upper + j), c11 = load(upper + j - 1);
          const __m128i dest = load(out + px);
          const __m128i zero = _mm_setzero_si128();
          const __m128i e00 = _mm_cmpeq_epi32(c00, zero), e10 = _mm_cmpeq_epi32(c10, zero);
          const __m128i e01 = _mm_cmpeq_epi32(c01, zero), e11 = _mm_cmpeq_epi32(c11, zero);
          // A tap of weight 0 counts as transparent, as in the rule.
          __m128i keep = _mm_and_si128(_mm_and_si128(_mm_or_si128(e00, nil[0]), _mm_or_si128(e10, nil[1])),
                                       _mm_and_si128(_mm_or_si128(e01, nil[2]), _mm_or_si128(e11, nil[3])));
          if (map) {
            alignas(16) int32_t hidden[4];
            for (int q = 0; q < 4; ++q) {
              const int col = px + q + map_shift;
              // All ones where the map's depth is greater than z, so that the pixel keeps its
              // background.
              hidden[q] = static_cast<unsigned>(col) < static_cast<unsigned>(map_width) && z < map[col] ? -1 : 0;
            }
            keep = _mm_or_si128(keep, _mm_load_si128(reinterpret_cast<const __m128i*>(hidden)));
          }
          if (_mm_movemask_epi8(keep) != 0xFFFF) {
            // A transparent tap is 0, so OR-ing in the masked destination replaces it.
            c00 = _mm_or_si128(c00, _mm_and_si128(e00, dest));
            c10 = _mm_or_si128(c10, _mm_and_si128(e10, dest));
            c01 = _mm_or_si128(c01, _mm_and_si128(e01, dest));
            c11 = _mm_or_si128(c11, _mm_and_si128(e11, dest));
            const __m128i mixed = _mm_or_si128(zeph_lanes::bilinear4<true>(c00, c10, c01, c11, fx, fy),
                                               _mm_set1_epi32(static_cast<int>(0xFF000000u)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + px),
                             _mm_or_si128(_mm_andnot_si128(keep, mixed), _mm_and_si128(keep, dest)));
          }
          // The loop's own increment adds the fourth pixel.
          j += 3;
          continue;
        }
        const uint32_t t0 = lower[j], t1 = lower[j - 1], t2 = upper[j], t3 = upper[j - 1];
        if (!(t0 | t1 | t2 | t3)) continue;
        // A transparent texel weighs nothing.
        const uint32_t v0 = t0 ? weights[0] : 0, v1 = t1 ? weights[1] : 0, v2 = t2 ? weights[2] : 0,
                       v3 = t3 ? weights[3] : 0;
        const uint32_t cover = v0 + v1 + v2 + v3;
        // The opaque taps may all have weight 0, in which case the sprite does not touch this
        // pixel.
        if (!cover) continue;
        if (map) {
          const int col = px + map_shift;
          if (static_cast<unsigned>(col) < static_cast<unsigned>(map_width) && z < map[col]) continue;
        }
        uint32_t r = v0 * (t0 >> 16 & 0xFF) + v1 * (t1 >> 16 & 0xFF) + v2 * (t2 >> 16 & 0xFF) + v3 * (t3 >> 16 & 0xFF);
        uint32_t g = v0 * (t0 >> 8 & 0xFF) + v1 * (t1 >> 8 & 0xFF) + v2 * (t2 >> 8 & 0xFF) + v3 * (t3 >> 8 & 0xFF);
        uint32_t b = v0 * (t0 & 0xFF) + v1 * (t1 & 0xFF) + v2 * (t2 & 0xFF) + v3 * (t3 & 0xFF);
        // The background takes the weight the transparent taps gave up. White over black with a
        // cover of 49152 gives 191. The sums stay below 2^24, so 32 bits suffice.
        if (cover < 65536) {
          const uint32_t d = out[px], rest = 65536 - cover;
          r += (d >> 16 & 0xFF) * rest;
          g += (d >> 8 & 0xFF) * rest;
          b += (d & 0xFF) * rest;
        }
        out[px] = 0xFF000000u | ((r + 0x8000) >> 16) << 16 | ((g + 0x8000) >> 16) << 8 | ((b + 0x8000) >> 16);
      }
    }
  }
}
