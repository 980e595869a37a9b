// Between the GSU core and its enhancements (widescreen re-render and
// presentation replay): one step of the GSU, the frame-buffer pixel read,
// and the enhancements' hooks into job start, STOP and the sync loop.
#pragma once

#include <cstdint>

#include "machine/superfx.h"

namespace superfx_detail {

// One GSU step: an idle step with GO clear, else one instruction (hooks and
// redirects included).
void run_one(SuperFx* sfx);
// Steps `sfx` until GO clears, at most `limit` steps; true when it stopped.
bool run_to_stop(SuperFx* sfx, uint64_t limit);
// The colour of pixel (x, y) in the bit-planar frame buffer, read as RPIX
// would but without clocks or pixel caches.
uint8_t peek_pixel(const SuperFx* sfx, uint32_t x, uint32_t y);
// Writes both pending pixel caches (secondary first), with their clocks.
void flush_pixel_caches(SuperFx* sfx);

// Enhancement hooks, called by the core.
void on_job_start(SuperFx* sfx);
void on_stop(SuperFx* sfx);
void after_step(SuperFx* sfx);  // only when an enhancement has work pending
inline bool enhancement_pending(const SuperFx* sfx);
void reset_enhancements(SuperFx* sfx);
void free_enhancements(SuperFx* sfx);

// Wide plotting in the re-render's working copy.
void wide_plot(SuperFx* sfx);
uint16_t wide_rpix(SuperFx* sfx);

}  // namespace superfx_detail

inline bool superfx_detail::enhancement_pending(const SuperFx* sfx) {
  return sfx->ws_rerender_pending || (sfx->replay && sfx->replay->pending);
}
