// Shared between the files of the HD frame module; not for other modules.
#pragma once

#include <cstdint>

#include "video/hd_jobs.h"

struct SnesHdFrame {
  uint32_t width;
  uint32_t line_count;
  uint32_t picture_count;
  uint32_t sampling;
  uint8_t sealed;
  uint8_t overflowed;
  SnesHdLine* lines;
  SnesHdPicture* pictures[kSnesHdMaxPictures];
  uint32_t tilemap_count;
  SnesHdTilemap* tilemaps[kSnesHdMaxTilemaps];
  // The capture's picture cache.
  const uint16_t* last_picture_source;
  uint32_t last_picture_vram_writes;
  int32_t last_picture_index;
  // Picture entries kept from an earlier use of this frame's memory, so a
  // capture that reuses a frame allocates nothing per video frame.
  uint32_t spare_pictures;
  // Lines are written only by the capture (see hd_frame_recycle).
  uint8_t capture_owned;
};

// Empties a frame for reuse at the same size: every line unset, no pictures
// or tilemaps, open, sampling 1; picture memory is kept for later adds. Only
// frames whose lines were written by the capture (which leaves every entry
// past the frame's width zero) may be recycled.
void hd_frame_recycle(SnesHdFrame* frame);
