// The SuperFX's optional second runs of one configured job: the widescreen
// re-render (mode 1) replays the job on a copy of its RAM with two parameter
// words widened and plots into an 8-bit frame up to 800 pixels wide; the
// presentation replay (mode 2) runs a copy taken at the job's start and hands
// it to the game's callbacks. Neither touches the emulated machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/superfx.h"
#include "machine/superfx_internal.h"

namespace superfx_detail {
namespace {

// Low byte first, with no masking or range check; callers must pass an address that word_inside
// has accepted.
inline uint16_t read_word(const uint8_t* ram, uint32_t address) {
  return uint16_t(ram[address] | ram[address + 1] << 8);
}

inline void write_word(uint8_t* ram, uint32_t address, uint16_t value) {
  ram[address] = uint8_t(value);
  ram[address + 1] = uint8_t(value >> 8);
}

// Parameter words must lie whole inside the RAM.
inline bool word_inside(const SuperFx* s, uint32_t address) { return address + 1 < s->ram_size; }

// Nulling the pointers makes a second call harmless and lets superfx_set_widescreen allocate
// afresh, since it tests ws_color.
void free_widescreen_buffers(SuperFx* s) {
  std::free(s->ws_color);
  std::free(s->ws_mask);
  std::free(s->ws_front_color);
  std::free(s->ws_front_mask);
  std::free(s->ws_snapshot);
  std::free(s->ws_ram_copy);
  s->ws_color = s->ws_mask = s->ws_front_color = s->ws_front_mask = s->ws_ram_copy = nullptr;
  s->ws_snapshot = nullptr;
}

// A copy that must not reach anything the live record owns.
void detach_copy(SuperFx* c) {
  c->ws_color = c->ws_mask = c->ws_front_color = c->ws_front_mask = c->ws_ram_copy = nullptr;
  c->ws_snapshot = nullptr;
  c->replay = nullptr;
  c->hooks = nullptr;
  c->hook_count = c->hook_capacity = 0;
  c->redirect_pending = 0;
  // With these flags and the replay pointer clear, on_stop and after_step find nothing to do for a
  // copy, so a second run cannot start a third.
  c->ws_captured = c->ws_rerender_pending = c->ws_plot = c->ws_front_valid = c->ws_rendered = 0;
}

// Takes the job's starting state if it is the configured job. A refusal leaves ws_captured alone
// and no re-render is queued for this job.
void capture_widescreen(SuperFx* s) {
  if (!s->ws_margin || s->pbr != s->ws_job_bank || s->r[15].value != s->ws_job_pc) return;
  if (!s->ws_color || !s->ws_snapshot || !s->ws_ram_copy) return;
  if (!word_inside(s, s->ws_param_a_address) || !word_inside(s, s->ws_param_b_address)) return;
  uint16_t a = read_word(s->ram, s->ws_param_a_address);
  uint16_t b = read_word(s->ram, s->ws_param_b_address);
  // Word b is the last column, hence the + 1: b = 255 with margin 40 gives 255 + 80 + 1 = 336. The
  // sum is 32-bit so that a large b cannot wrap past the limit check.
  uint32_t width = uint32_t(b) + 2u * s->ws_margin + 1;
  if (width > kSuperFxWsMaxWidth || b < a) return;
  s->ws_param_a = a;
  s->ws_param_b = b;
  s->ws_width = uint16_t(width);
  *s->ws_snapshot = *s;
  // The live job is about to change its RAM, so the copy has to be made now, not when the
  // re-render runs.
  std::memcpy(s->ws_ram_copy, s->ram, s->ram_size);
  s->ws_captured = 1;
}

// Copies the GSU and its RAM first, then lets on_start see both sides. The callback may alter the
// RAM copy before the replay, and its nonzero result is what arms it.
void arm_replay(SuperFx* s) {
  SuperFxReplay* rp = s->replay;
  if (!rp || !rp->on_start || s->pbr != rp->job_bank || s->r[15].value != rp->job_pc) return;
  rp->gsu = *s;
  std::memcpy(rp->ram_copy, s->ram, s->ram_size);
  detach_copy(&rp->gsu);
  // Mode 0 keeps on_job_start from capturing or arming anything for the copy.
  rp->gsu.enhancement_mode = 0;
  rp->gsu.ram = rp->ram_copy;
  rp->armed = rp->on_start(rp->user, s, rp->ram_copy);
  rp->pending = 0;
}

// The configured job once more, on the RAM as it was at its start, with the
// picture widened by the margin on both sides.
bool render_widescreen_frame(SuperFx* s) {
  uint8_t* ram = static_cast<uint8_t*>(std::malloc(s->ram_size));
  if (!ram) return false;
  std::memcpy(ram, s->ws_ram_copy, s->ram_size);
  SuperFx work = *s->ws_snapshot;
  detach_copy(&work);
  work.ram = ram;
  work.ws_width = s->ws_width;
  work.ws_margin = s->ws_margin;
  work.ws_height = s->ws_height;
  work.ws_param_a = s->ws_param_a;
  work.ws_param_b = s->ws_param_b;
  work.ws_plot = 1;
  work.ws_color = s->ws_color;
  work.ws_mask = s->ws_mask;
  // Zero words go in before the widened parameters, so a parameter at the same address wins.
  // Addresses outside the RAM are skipped.
  for (uint32_t i = 0; i < s->ws_zero_count && i < 8; ++i) {
    uint32_t address = s->ws_zero_words[i];
    if (word_inside(s, address)) write_word(ram, address, 0);
  }
  // The snapshot may carry pixels still in its caches; they must reach the RAM copy before
  // peek_pixel reads the picture below.
  flush_pixel_caches(&work);
  // Seeds the middle of the frame with the picture already in RAM: b = 255 and margin 40 fill
  // columns 40 to 295 of 336. The mask stays 0 here, so it marks only what the re-render plots.
  for (uint32_t y = 0; y < s->ws_height; ++y)
    for (uint32_t x = 0; x <= s->ws_param_b; ++x)
      s->ws_color[y * s->ws_width + x + s->ws_margin] = peek_pixel(&work, x, y);
  // Word a moves right by one margin and b by two: with margin 40, a = 0 becomes 40 and b = 255
  // becomes 335, the last column of the 336.
  write_word(ram, s->ws_param_a_address, uint16_t(s->ws_param_a + s->ws_margin));
  write_word(ram, s->ws_param_b_address, uint16_t(s->ws_param_b + 2 * s->ws_margin));
  // The step limit ends a job that never stops; the false result then keeps its partial frame from
  // being latched.
  bool ok = run_to_stop(&work, kSuperFxReplayStepLimit);
  if (!ok) std::fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
  std::free(ram);
  return ok;
}

// The whole byte counts only when the low two SCMR bits are 3 and POR bit 3 is clear; otherwise
// just the low nibble does. So 0x30 is nonzero in the first case and zero in the second.
inline bool nonzero_color(const SuperFx* s, uint8_t c) {
  if ((s->scmr & 3) == 3 && !(s->por & 0x08)) return c != 0;
  return (c & 0x0F) != 0;
}

}  // namespace

// Must be called with pbr and R15 already at the job's entry, which both helpers compare, and
// before the job changes its RAM.
void on_job_start(SuperFx* s) {
  if (s->enhancement_mode == 1) capture_widescreen(s);
  if (s->enhancement_mode == 2) arm_replay(s);
}

// Only turns captured or armed work into pending work; the second run itself waits for after_step.
// A capture is dropped if the mode has changed since.
void on_stop(SuperFx* s) {
  if (s->ws_captured) {
    s->ws_captured = 0;
    if (s->enhancement_mode == 1) s->ws_rerender_pending = 1;
  }
  if (s->replay && s->replay->armed) {
    s->replay->armed = 0;
    s->replay->pending = 1;
  }
}

void after_step(SuperFx* s) {
  if (s->ws_rerender_pending) {
    s->ws_rerender_pending = 0;
    // No null check is needed: a re-render becomes pending only after a capture, which requires
    // the buffers. Clearing leaves the side margins empty and removes the last frame's mask.
    std::memset(s->ws_color, 0, kSuperFxWsFrameBytes);
    std::memset(s->ws_mask, 0, kSuperFxWsFrameBytes);
    s->ws_rendered = (s->enhancement_mode == 1 && render_widescreen_frame(s)) ? 1 : 0;
  }
  SuperFxReplay* rp = s->replay;
  if (rp && rp->pending) {
    // Cleared before the run so that one STOP leads to one replay. on_done is called even on
    // failure, with null when the step limit was hit.
    rp->pending = 0;
    bool ok = run_to_stop(&rp->gsu, kSuperFxReplayStepLimit);
    if (rp->on_done) rp->on_done(rp->user, ok ? rp : nullptr);
  }
}

// Drops a replay begun before the reset but keeps its configuration and RAM copy.
void reset_enhancements(SuperFx* s) {
  if (s->replay) s->replay->armed = s->replay->pending = 0;
}

// The RAM copy goes first, because its pointer lives in the replay record.
void free_enhancements(SuperFx* s) {
  free_widescreen_buffers(s);
  if (s->replay) {
    std::free(s->replay->ram_copy);
    std::free(s->replay);
    s->replay = nullptr;
  }
}

void wide_plot(SuperFx* s) {
  uint32_t x = s->r[1].value, y = s->r[2].value & 0xFF;
  // R1 advances even when the pixel is rejected below, so the job's own column counting stays
  // right.
  s->r[1].value++;
  s->r[1].written = 1;
  uint8_t c = s->colr;
  // With POR bit 0 clear, zero colors are not drawn. The test uses the color before dithering
  // picks a nibble.
  if (!(s->por & 0x01) && !nonzero_color(s, c)) return;
  // x is the full 16-bit R1, so a column left of the frame, such as 0xFFFF, is large and is
  // rejected here too.
  if (x >= s->ws_width || y >= s->ws_height) return;
  // Dithering takes the high nibble where x and y differ in parity, else the low one. Subtracting
  // the margin keeps the pattern aligned with the normal picture: x = 41, margin 40, y = 0 turns
  // 0x52 into 5. Unsigned wrap left of the margin does not disturb bit 0.
  if ((s->por & 0x02) && (s->scmr & 3) != 3) c = (((x - s->ws_margin) ^ y) & 1) ? uint8_t(c >> 4) : uint8_t(c & 0x0F);
  uint32_t i = y * s->ws_width + x;
  s->ws_color[i] = c;
  // Plotting color 0 also erases the mark of an earlier pixel.
  s->ws_mask[i] = c != 0;
}

// Reads back from the wide frame, so the job sees the seeded picture and its own plots; outside
// the frame it gets 0.
uint16_t wide_rpix(SuperFx* s) {
  uint32_t x = s->r[1].value, y = s->r[2].value & 0xFF;
  if (x >= s->ws_width || y >= s->ws_height) return 0;
  return s->ws_color[y * s->ws_width + x];
}

}  // namespace superfx_detail

using namespace superfx_detail;

// A real change of mode discards the widescreen settings, so superfx_set_widescreen and the zero
// words must be set again afterwards. The buffers are kept for reuse, and setting the current mode
// again changes nothing.
void superfx_set_enhancement_mode(SuperFx* s, uint32_t mode) {
  if (!s) return;
  if (mode >= 3) mode = 0;
  if (mode == s->enhancement_mode) return;
  if (s->replay) s->replay->armed = s->replay->pending = 0;
  s->ws_width = s->ws_margin = 0;
  s->ws_height = 0;
  s->ws_captured = s->ws_rerender_pending = s->ws_plot = s->ws_front_valid = s->ws_rendered = 0;
  s->ws_zero_count = 0;
  s->enhancement_mode = mode;
}

uint32_t superfx_get_enhancement_mode(const SuperFx* s) { return s ? s->enhancement_mode : 0; }

void superfx_set_widescreen(SuperFx* s, uint16_t margin, uint8_t job_bank, uint16_t job_pc, uint16_t param_a_address,
                            uint16_t param_b_address, uint8_t height) {
  if (!s) return;
  if (s->enhancement_mode != 1) {
    s->ws_margin = 0;
    return;
  }
  if (height > kSuperFxWsMaxHeight) height = kSuperFxWsMaxHeight;
  if (margin > kSuperFxWsMaxMargin) margin = kSuperFxWsMaxMargin;
  // Parameter words outside the RAM leave the re-render off.
  if (!word_inside(s, param_a_address) || !word_inside(s, param_b_address)) margin = 0;
  s->ws_job_bank = job_bank;
  s->ws_job_pc = job_pc;
  s->ws_param_a_address = param_a_address;
  s->ws_param_b_address = param_b_address;
  s->ws_height = height;
  // Margin 0 is the off switch that capture_widescreen tests; the frames are invalidated but not
  // freed.
  if (margin == 0) {
    s->ws_rendered = s->ws_captured = s->ws_rerender_pending = s->ws_plot = s->ws_front_valid = 0;
    s->ws_margin = 0;
    return;
  }
  // Frames made with another margin have a different row layout, so neither the finished nor the
  // latched one may be used.
  if (margin != s->ws_margin) s->ws_front_valid = s->ws_rendered = 0;
  s->ws_margin = margin;
  // ws_color stands for all six buffers, as they are allocated and freed together. If one
  // allocation fails, the rest are released and the margin returns to 0.
  if (!s->ws_color) {
    s->ws_color = static_cast<uint8_t*>(std::calloc(1, kSuperFxWsFrameBytes));
    s->ws_mask = static_cast<uint8_t*>(std::calloc(1, kSuperFxWsFrameBytes));
    s->ws_front_color = static_cast<uint8_t*>(std::calloc(1, kSuperFxWsFrameBytes));
    s->ws_front_mask = static_cast<uint8_t*>(std::calloc(1, kSuperFxWsFrameBytes));
    s->ws_snapshot = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
    s->ws_ram_copy = static_cast<uint8_t*>(std::malloc(s->ram_size));
    if (!s->ws_color || !s->ws_mask || !s->ws_front_color || !s->ws_front_mask || !s->ws_snapshot ||
        !s->ws_ram_copy) {
      free_widescreen_buffers(s);
      s->ws_margin = 0;
    }
  }
}

void superfx_set_widescreen_replay_zero_words(SuperFx* s, const uint16_t* addresses, int count) {
  if (!s) return;
  if (s->enhancement_mode != 1 || !addresses || count <= 0) {
    s->ws_zero_count = 0;
    return;
  }
  // Clamped before the cast, as a count of 256 would otherwise become 0. The addresses are checked
  // against the RAM only at render time.
  s->ws_zero_count = uint8_t(count > 8 ? 8 : count);
  for (uint32_t i = 0; i < s->ws_zero_count; ++i) s->ws_zero_words[i] = addresses[i];
}

// Swaps the finished frame to the front. Clearing ws_rendered stops a second call from swapping
// the old frame back before a new one is done.
void superfx_latch_widescreen_frame(SuperFx* s) {
  if (!s || s->enhancement_mode != 1 || !s->ws_rendered) return;
  uint8_t* c = s->ws_color;
  uint8_t* m = s->ws_mask;
  s->ws_color = s->ws_front_color;
  s->ws_mask = s->ws_front_mask;
  s->ws_front_color = c;
  s->ws_front_mask = m;
  s->ws_front_valid = 1;
  s->ws_rendered = 0;
}

// The buffers stay owned by the SuperFx, and rows lie ws_width bytes apart. After the next latch
// these pointers refer to the back buffer, which the next re-render clears.
int superfx_get_widescreen_frame(SuperFx* s, const uint8_t** color_out, const uint8_t** mask_out, uint16_t* width_out,
                                 uint8_t* height_out) {
  if (!s || s->enhancement_mode != 1 || !s->ws_front_valid || !s->ws_front_color || !s->ws_front_mask) return 0;
  if (color_out) *color_out = s->ws_front_color;
  if (mask_out) *mask_out = s->ws_front_mask;
  if (width_out) *width_out = s->ws_width;
  if (height_out) *height_out = s->ws_height;
  return 1;
}

int superfx_set_presentation_replay(SuperFx* s, uint8_t job_bank, uint16_t job_pc, SuperFxReplayStartFn on_start,
                                    SuperFxReplayDoneFn on_done, void* user) {
  if (!s || s->enhancement_mode != 2) return 0;
  if (!s->replay) {
    SuperFxReplay* rp = static_cast<SuperFxReplay*>(std::calloc(1, sizeof(SuperFxReplay)));
    uint8_t* ram = static_cast<uint8_t*>(std::malloc(s->ram_size));
    if (!rp || !ram) {
      // Either allocation may have succeeded, so both are released; freeing null does nothing.
      std::free(rp);
      std::free(ram);
      return 0;
    }
    rp->ram_copy = ram;
    s->replay = rp;
  }
  SuperFxReplay* rp = s->replay;
  // Only a changed setting cancels a replay under way, so repeating the same call is harmless.
  if (rp->job_bank != job_bank || rp->job_pc != job_pc || rp->on_start != on_start || rp->on_done != on_done ||
      rp->user != user)
    rp->armed = rp->pending = 0;
  rp->job_bank = job_bank;
  rp->job_pc = job_pc;
  rp->on_start = on_start;
  rp->on_done = on_done;
  rp->user = user;
  return 1;
}

// Runs on the RAM contents the caller supplies; nothing is copied from the source's RAM. Each
// early return 0 leaves the target untouched, whereas hitting the step limit returns 0 with the
// target already advanced.
uint8_t superfx_replay_snapshot_with_hooks(const SuperFx* source, uint8_t* ram, uint32_t ram_size, SuperFx* target,
                                           const SuperFxPcHook* hooks, uint32_t count) {
  if (!source || !ram || !target || target == source || ram == source->ram || source->enhancement_mode != 2)
    return 0;
  if (ram_size < source->ram_size) return 0;
  if (count > 0xFFFF || (!hooks && count)) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!hooks[i].callback) return 0;
  SuperFxPcHook* copy = nullptr;
  if (count) {
    copy = static_cast<SuperFxPcHook*>(std::malloc(count * sizeof(SuperFxPcHook)));
    if (!copy) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      copy[i] = hooks[i];
      copy[i].pc &= 0xFFFFFF;
    }
  }
  *target = *source;
  detach_copy(target);
  target->ram = ram;
  target->enhancement_mode = 0;
  target->hooks = copy;
  target->hook_count = target->hook_capacity = uint16_t(count);
  bool stopped = run_to_stop(target, kSuperFxReplayStepLimit);
  std::free(copy);
  // The hook table was only lent for the run and is now freed. target->ram still points at the
  // caller's RAM, so the result can be inspected.
  target->hooks = nullptr;
  target->hook_count = target->hook_capacity = 0;
  return stopped ? 1 : 0;
}

uint8_t superfx_replay_snapshot(const SuperFx* source, uint8_t* ram, uint32_t ram_size, SuperFx* target) {
  return superfx_replay_snapshot_with_hooks(source, ram, ram_size, target, nullptr, 0);
}
