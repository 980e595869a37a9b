// Shared between the files of the PPU module; not for other modules.
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "video/ppu.h"

#include "video/ppu_links.h"

// What the PPU reads of the machine and the runtime (beam, frame counter,
// write source), through the links the floors above fill; a PPU without a
// machine (tests, detached PPUs) reads zeros.
inline int ppu_link_beam_line() { return g_ppu_links.beam_line(); }
inline int ppu_link_beam_hpos() { return g_ppu_links.beam_hpos(); }
inline uint32_t ppu_link_frame_counter() { return g_ppu_links.frame_counter(); }
inline uint8_t ppu_link_wlog_source() { return g_ppu_wlog_src; }
inline void ppu_link_set_wlog_source(uint8_t source) { g_ppu_wlog_src = source; }
inline uint8_t ppu_link_last_hdmaen() { return g_ppu_links.last_hdmaen(); }

// Neighbour hook called after a VRAM data write.
// The 64-byte register block (as snapshots and raster fields hold it): true
// when every field is within the range the PPU gives it.
bool ppu_reg_block_valid(const uint8_t* regs);

void WsShadowOnVramWrite(uint32_t address, uint16_t word);

// World-tile shadow (background drawers) and HD capture (line composer).
int WsShadowLayerActive(int layer);
bool WsShadowOwnsScreen(int layer);
uint16_t WsShadowTile(int layer, int x, int bg_y, int h_scroll, uint32_t map_address, uint16_t fallback);
int WsShadowWorldX(int layer);
int WsShadowPresentWorldY(int layer);
int WsShadowScrollY(int layer);
void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line);
int SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int column, int overlay_subset);
void SnesHdCaptureReset(SnesHdCapture* capture);
int SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, int line_count);

// Detached draws in progress on this thread.
extern thread_local int s_detached_line_depth;

inline bool ppu_mask_bit(const uint8_t* mask16, int n) { return (mask16[n >> 3] >> (n & 7)) & 1; }
inline void ppu_mask_set(uint8_t* mask16, int n) { mask16[n >> 3] |= uint8_t(1u << (n & 7)); }
inline void ppu_mask_clear(uint8_t* mask16, int n) { mask16[n >> 3] &= uint8_t(~(1u << (n & 7))); }

inline const uint16_t* ppu_vram(const Ppu* ppu) { return ppu->vramSource ? ppu->vramSource : ppu->vram; }

// Drawn range of the line buffers: [begin, end) entries.
inline int ppu_range_begin(const Ppu* ppu) {
  int v = ppu->wsViewLeft < 544 ? ppu->wsViewLeft : 544;
  return (544 - v) & ~3;
}
inline int ppu_range_end(const Ppu* ppu) {
  int v = ppu->wsViewRight < 544 ? ppu->wsViewRight : 544;
  return (v + 803) & ~3;
}

// The debug layer mask, with ZOVOROROVU_LAYER_MASK applied once before the
// first use on any thread.
uint8_t ppu_layer_mask();

// Brightness / mosaic tables (rebuilt when their keys differ).
void ppu_update_tables(Ppu* ppu);
// Vertical mosaic line of a layer drawn with mosaic.
inline int ppu_mosaic_line(const Ppu* ppu, int y) {
  int size = (ppu->mosaic >> 4) + 1;
  int d = y - ppu->mosaicStartLine;
  int m = d % size;
  if (m < 0) m += size;
  return y - m;
}
// Mode-7 scroll difference clipped to -1024 .. 1023.
inline int ppu_m7_clip(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }
inline int ppu_sext13(int v) { return (v & 0x1FFF) - ((v & 0x1000) << 1); }

bool ppu_layer_confined(const Ppu* ppu, int layer, int y, bool withBg3Start);
bool ppu_layer_member(const Ppu* ppu, int layer);
bool ppu_elastic_covers(const Ppu* ppu, int layer, int y);

// Bitplane spreading: byte i of kPpuPlane[b] is bit (7 - i) of b (leftmost
// pixel first); kPpuPlaneRev is the horizontally flipped order.
struct PpuPlaneTables {
  uint64_t fwd[256];
  uint64_t rev[256];
};
extern const PpuPlaneTables kPpuPlanes;

// Overlay slot n captures its layer on screen line y.
inline bool ppu_overlay_captures(const Ppu* ppu, int slot, int y) {
  const PpuOverlayCapture& c = ppu->overlayCapture[slot];
  return ppu->overlayPixels[slot] && ppu->overlayPitch[slot] && c.left < c.right && c.top < c.bottom &&
         c.top <= y - 1 && y - 1 < c.bottom;
}

// Offset-per-tile scrolls of the tile column starting at screen column xs.
void ppu_opt_scrolls(const Ppu* ppu, int layer, int xs, int* hs, int* vs);
// Mode-7 origin of screen line y and the colour (0 = none) of column x.
void ppu_m7_origin(const Ppu* ppu, int y, int32_t* x0, int32_t* y0);
int ppu_m7_pixel(const Ppu* ppu, int32_t ox, int32_t oy, int x);
// Columns [x0, x1) of d (indexed by column) without mosaic, as ppu_m7_pixel
// gives them: 0x5000 | colour where one shows; transparent columns are left
// as they were.
void ppu_m7_run(const Ppu* ppu, uint16_t* d, int32_t ox, int32_t oy, int x0, int x1);

// ---- Brightness ----

// A 5-bit channel c at brightness b (0-15), widened to 8 bits.
inline uint8_t ppu_brightness_step(int c, int b) {
  int v = (2 * c * b + 15) / 30;
  return uint8_t((v << 3) | (v >> 2));
}

// v = (2cb + 15) / 30 as a multiply-high by ceil(65536 / 30): exact for every
// numerator up to 2 x 31 x 15 + 15.
constexpr bool ppu_div30_exact() {
  for (int x = 0; x <= 2 * 31 * 15 + 15; ++x)
    if (((x * 2185) >> 16) != x / 30) return false;
  return true;
}
static_assert(ppu_div30_exact());

// Eight 5-bit channels through ppu_brightness_step at the brightness b of
// twoB = 2b (any b when kFull: b = 15 keeps the channel).
template <bool kFull>
inline __m128i ppu_brighten8(__m128i c, __m128i twoB) {
  if (!kFull)
    c = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(c, twoB), _mm_set1_epi16(15)), _mm_set1_epi16(2185));
  return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
}

// Output words of eight pixels from their red, green and blue channels.
template <bool kFull>
inline void ppu_store8(uint32_t* o, __m128i r, __m128i g, __m128i b, __m128i twoB) {
  r = ppu_brighten8<kFull>(r, twoB);
  g = ppu_brighten8<kFull>(g, twoB);
  b = ppu_brighten8<kFull>(b, twoB);
  __m128i lo = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(lo, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi16(lo, r));
}
