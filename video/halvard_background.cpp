// Halvard's level data as a world provider of the world-tile shadow.
#include "video/halvard_background.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/ppu.h"
#include "video/ppu_links.h"
#include "video/ws_shadow.h"

// Decodes a level's 8 x 8 background tiles from work RAM and cartridge data and hands them to the
// widescreen shadow on request. A configuration call stores the machine and RAM pointers, empties
// the caches, then checks per layer that decoded tiles agree with VRAM before it installs
// world_provider. Later requests reach HalvardWorldTile through cached_tile, with detours for
// repeated columns, doors and the BG2 canvas. All state is file-wide, so one machine is served at
// a time, and cached answers hold only while the level RAM stays the same.
const HalvardBgStream kBgStreams[2] = {
    {0x0400, 0x2000, 0x0040, 0x0050, 0x0052, 0x51, 0x5000},
    {0x0800, 0x6000, 0x0043, 0x0054, 0x0056, 0x59, 0x5800},
};

namespace {

struct TileSlot {
  uint32_t key;  // key + 1; 0 = empty
  int16_t word;
};
struct DoorSlot {
  uint32_t key;
  uint8_t door;
};

TileSlot s_tiles[4096];
DoorSlot s_doors[4096];
Snes* s_snes;
const uint8_t* s_ram;
int s_repeat_right;
bool s_source_canvas;
bool s_active;
bool s_env_read, s_enabled = true, s_debug;
uint32_t s_calls;

// The shift keeps the top 12 of 32 bits, giving 0 to 4095, the size of both tables; resizing a
// table means changing the shift too. Colliding keys replace each other.
uint32_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> 20; }

void clear_caches() {
  std::memset(s_tiles, 0, sizeof s_tiles);
  std::memset(s_doors, 0, sizeof s_doors);
}

uint8_t ram8(uint32_t address) { return s_ram[address & 0xFFFF]; }
uint16_t ram16(uint32_t address) { return uint16_t(ram8(address) | ram8(address + 1) << 8); }

// Tells the layers apart by address, so a copy of the BG2 entry would count as BG1.
int layer_of(const HalvardBgStream* stream) { return stream == &kBgStreams[1] ? 1 : 0; }

// The tile at 8 x 8-tile cell (column, row) of a stream, through the cache.
uint16_t cached_tile(const HalvardBgStream* stream, int column, int row) {
  // Column and row get ten bits each and the layer bit 20; values outside 0..1023 would make
  // different tiles share a key.
  uint32_t key = uint32_t(column) | uint32_t(row) << 10 | (layer_of(stream) ? 1u << 20 : 0);
  TileSlot& slot = s_tiles[slot_of(key)];
  if (slot.key == key + 1) return uint16_t(slot.word);
  uint16_t w = HalvardWorldTile(stream, column * 8, row * 8);
  slot.key = key + 1;
  slot.word = int16_t(w);
  return w;
}

// A door: a column of three blocks whose tile rows are mirrored left to
// right and whose lower half repeats the upper half flipped vertically.
bool door_body(int x, int y) {
  if (x < 0 || y < 0 || x >= 8192) return false;
  const HalvardBgStream* bg1 = &kBgStreams[0];
  int bx = x >> 4, by = y >> 4;
  uint32_t key = uint32_t(by) << 9 | uint32_t(bx);
  DoorSlot& slot = s_doors[slot_of(key)];
  if (slot.key == key + 1) return slot.door != 0;
  bool door = false;
  int col = bx * 2;
  // Cheap rejection: bit 14 of a tile word is the horizontal flip, so the block's top right tile
  // must be its top left one mirrored.
  if (cached_tile(bg1, col + 1, by * 2) == (cached_tile(bg1, col, by * 2) ^ 0x4000)) {
    // The block may be the door's top, middle or bottom, so up to three top rows are tried: for by
    // = 10 these are 10, 9 and 8.
    for (int r0 = by; r0 >= by - 2 && r0 >= 0 && !door; --r0) {
      // Six tile rows must end by row 1023, the last a cache key can hold: 509 * 2 + 5 = 1023.
      if (r0 > 509) continue;
      uint16_t left[7], right[7];
      for (int k = 1; k <= 6; ++k) {
        left[k] = cached_tile(bg1, col, r0 * 2 + k - 1);
        right[k] = cached_tile(bg1, col + 1, r0 * 2 + k - 1);
      }
      bool shape = true;
      for (int k = 1; k <= 6 && shape; ++k) shape = right[k] == (left[k] ^ 0x4000);
      for (int k = 4; k <= 6 && shape; ++k) {
        // Row 4 is compared with row 3, 5 with 2 and 6 with 1. Adding 0x8000 in 16 bits toggles
        // the vertical flip; 0xC000 toggles both flips.
        uint16_t up = left[7 - k];
        shape = left[k] == uint16_t(up + 0x8000) && right[k] == (up ^ 0xC000);
      }
      if (!shape) continue;
      // The three upper rows need three different tile numbers, so a symmetric fill of one
      // repeated tile does not pass.
      if ((left[1] & 0x3FF) == (left[2] & 0x3FF) || (left[1] & 0x3FF) == (left[3] & 0x3FF)) continue;
      if ((left[2] & 0x3FF) != (left[3] & 0x3FF)) door = true;
    }
  }
  slot.key = key + 1;
  slot.door = door;
  return door;
}

// Returns 0 when it leaves out untouched, 1 for the tile at its own place, 2 for one taken from
// beside a door, 3 for a repeated column or the BG2 canvas.
int world_provider(void* user, int column, int row, uint16_t* out, uint32_t map_address, uint16_t fallback) {
  (void)map_address;
  (void)fallback;
  const HalvardBgStream* stream = static_cast<const HalvardBgStream*>(user);
  if (column < 0 || row < 0 || column >= 1024 || row >= 1024) return 0;
  const bool bg2 = layer_of(stream) == 1;
  if (bg2 && s_source_canvas) {
    *out = cached_tile(stream, column, row);
    return 3;
  }
  if (!bg2 && s_repeat_right) {
    int rc = s_repeat_right / 8;
    if (column >= rc) {
      // With a repeat at 256, rc is 32 and column 40 reads column 8.
      int from = rc - 32 + (column - rc) % 32;
      if (from < 0) return 0;
      *out = cached_tile(stream, from, row);
      return 3;
    }
  }
  if (!bg2) {
    int x = column * 8, y = row * 8;
    if (door_body(x, y)) {
      bool left = door_body(x - 16, y), right = door_body(x + 16, y);
      if (left || right) {
        int v = ram16(stream->camera_x) + 128;
        // The seam between the door's two blocks. The half lying across the seam from the screen
        // centre v takes the tiles one block further out: a left half at column 64 has its seam at
        // 528, so with v = 728 it reads column 62.
        int d = (x & ~15) + (right ? 16 : 0);
        int moved = -1;
        if (left && v < d) moved = column + 2;
        else if (right && v >= d) moved = column - 2;
        if (moved >= 0) {
          if (moved >= 1024) return 0;
          *out = cached_tile(stream, moved, row);
          return 2;
        }
      }
    }
  }
  *out = cached_tile(stream, column, row);
  return 1;
}

// The live tilemap word under level pixel (x, y) of the layer's 64 x 32 map.
uint16_t live_word(const Ppu* ppu, const HalvardBgStream* stream, int x, int y) {
  // The map is two 32 x 32 screens side by side, 1024 words each: pixel (264, 16) is screen 1, row
  // 2, column 1, so 1089 words past the base.
  uint32_t a = stream->tilemap + (uint32_t((x >> 8) & 1) * 32 + uint32_t((y >> 3) & 31)) * 32 + uint32_t((x >> 3) & 31);
  return ppu->vram[a & 0x7FFF];
}

bool layer_matches(const Ppu* ppu, const HalvardBgStream* stream, bool bg2, int x0, int y0) {
  uint16_t live[12];
  int mismatches = 0;
  for (int i = 0; i < 12; ++i) {
    int x = x0 + 10 + 20 * i, y = y0 + 12 + 36 * (i % 6);
    live[i] = live_word(ppu, stream, x, y);
    // One differing tile of the twelve is tolerated, the second rejects the layer.
    if (HalvardWorldTile(stream, x, y) != live[i] && ++mismatches > 1) return false;
  }
  if (!bg2 || s_source_canvas) return true;
  // A mostly uniform BG2 proves little at 12 points: look at the whole screen.
  int best = 0;
  uint16_t common = 0;
  for (int i = 0; i < 12; ++i) {
    int n = 0;
    for (int j = 0; j < 12; ++j) n += live[j] == live[i];
    if (n > best) {
      best = n;
      common = live[i];
    }
  }
  if (best <= 9) return true;
  int matches = 0, misses = 0;
  for (int r = 0; r < 28; ++r)
    for (int c = 0; c < 32; ++c) {
      int x = x0 + 4 + 8 * c, y = y0 + 4 + 8 * r;
      uint16_t t = HalvardWorldTile(stream, x, y);
      // Only tiles unlike the common one count as evidence: six matches accept, two misses reject,
      // and too few of either also rejects.
      if (t == common) continue;
      if (t == live_word(ppu, stream, x, y)) {
        if (++matches > 5) return true;
      } else if (++misses > 1) {
        return false;
      }
    }
  return false;
}

int sign_bits(int v, int bits) {
  int m = v & ((1 << bits) - 1);
  return (m & (1 << (bits - 1))) ? m - (1 << bits) : m;
}

}  // namespace

uint16_t HalvardWorldTile(const HalvardBgStream* stream, int x, int y) {
  if (!stream || !s_ram) return 0;
  uint32_t screen_index = ((uint32_t(y >> 8) & 31) * 32 + (uint32_t(x >> 8) & 31)) & 0x3FF;
  uint32_t screen = ram8(stream->screen_map + screen_index);
  uint32_t block = ram16(stream->block_map + 2 * (screen * 256 + uint32_t((y >> 4) & 15) * 16 + uint32_t((x >> 4) & 15)));
  uint16_t gfx = ram16(stream->block_gfx);
  uint8_t bank = ram8(stream->block_gfx + 2);
  // A block is four words: top left, top right, bottom left, bottom right. Pixel (312, 42) lies in
  // block column 3, row 2 of screen 1 and reads the word at offset 6. The 16-bit sum wraps inside
  // the bank.
  uint16_t a = uint16_t(gfx + block * 8 + ((x & 8) ? 2 : 0) + ((y & 8) ? 4 : 0));
  return s_snes ? g_ppu_links.cart_word(s_snes, bank, a) : 0;
}

void HalvardConfigureWsBgMarginsForRoom(Snes* snes, Ppu* ppu, const uint8_t* ram, uint32_t flags,
                                        int bg1_repeat_right, int bg2_source_canvas) {
  if (!ppu) return;
  if (!s_env_read) {
    s_env_read = true;
    const char* on = std::getenv("ZOVOROROVU_WS_BG_MARGINS");
    s_enabled = !(on && on[0] == '0');
    const char* dbg = std::getenv("ZOVOROROVU_WS_BG_MARGINS_DEBUG");
    s_debug = dbg && dbg[0] != '0';
  }
  s_snes = snes;
  s_ram = ram;
  s_repeat_right = bg1_repeat_right >= 256 && bg1_repeat_right % 8 == 0 ? bg1_repeat_right : 0;
  s_source_canvas = bg2_source_canvas != 0;

  // Must come before any provider request of this frame, since the game may have rewritten the
  // level RAM.
  clear_caches();
  bool scene = false, placed = false;
  // Mask 0x37 keeps the mode number and the tile-size bits of BG1 and BG2, so only modes 1 and 2
  // with 8 x 8 tiles pass.
  if (s_enabled && snes && ram && (flags & 1) && ((ppu->bgmode & 0x37) == 1 || (ppu->bgmode & 0x37) == 2)) {
    scene = ppu->bgScreenBase[0] == kBgStreams[0].scene_screen && ppu->bgScreenBase[1] == kBgStreams[1].scene_screen;
  }
  if (scene) {
    for (int layer = 0; layer < 2; ++layer) {
      const HalvardBgStream* st = &kBgStreams[layer];
      int cx = ram16(st->camera_x), cy = ram16(st->camera_y);
      int hs = ppu->bgHScroll[layer], vs = ppu->bgVScroll[layer];
      // Scroll registers hold only the low bits of a position, so the full one nearest the camera
      // is rebuilt: camera 1000 and scroll 490 differ by -510, which is 2 in nine bits, giving
      // 1002.
      int x = cx + sign_bits(hs - cx, 9), y = cy + sign_bits(vs - cy, 8);
      if (x < 0 || y < 0) continue;
      if (!(ram16(st->block_gfx) & 0x8000)) continue;
      if (!layer_matches(ppu, st, layer == 1, x, y)) continue;
      WsShadowSetWorld(layer, x, y);
      WsShadowSetScroll(layer, hs, vs);
      WsShadowSetWorldProvider(layer, world_provider, const_cast<HalvardBgStream*>(st), layer == 0);
      WsShadowSetBlankTile(layer, -1);
      WsShadowSetRespectGameWrites(layer, 60);
      placed = true;
    }
  }
  // Resets once, on the change from placed to not placed.
  if (!placed && s_active) WsShadowReset();
  s_active = placed;
  WsShadowFrame(ppu);
  if (s_debug && s_calls % 120 == 0)
    std::fprintf(stderr, "[halvard_bg] scene=%u layers=%u/%u\n", scene ? 1u : 0u, unsigned(WsShadowLayerActive(0)),
                 unsigned(WsShadowLayerActive(1)));
  ++s_calls;
}

void HalvardConfigureWsBgMargins(Snes* snes, Ppu* ppu, const uint8_t* ram, uint32_t flags) {
  HalvardConfigureWsBgMarginsForRoom(snes, ppu, ram, flags & 0xFF, 0, 0);
}
