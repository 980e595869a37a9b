// Shared between the files of the PPU module; not for other modules.
#pragma once

#include <cstdint>

#include "video/ppu.h"

// What the PPU reads of the machine and the runtime (beam, frame counter,
// write source). Kept behind these accessors so a PPU without a machine
// (tests, detached PPUs) reads zeros.
int ppu_link_beam_line();
int ppu_link_beam_hpos();
uint32_t ppu_link_frame_counter();
uint8_t ppu_link_wlog_source();
void ppu_link_set_wlog_source(uint8_t source);
uint8_t ppu_link_last_hdmaen();

// Neighbour hooks called after a VRAM data write.
void snes_text_xlate_on_vram_write_c(uint32_t word_address);
void WsShadowOnVramWrite(uint32_t address, uint16_t word);

// World-tile shadow (background drawers) and HD capture (line composer).
int WsShadowLayerActive(int layer);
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
