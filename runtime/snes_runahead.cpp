/*
 * Runs one real frame, copies the machine into a heap buffer, runs further frames with the same
 * input, presents the last and loads the copy back. Depth, capture callback and buffer are file
 * statics shared by the setters and snes_runahead_run_frame. The callback has to be registered
 * before the first step with a nonzero depth, because that step otherwise sets the depth to 0. A
 * step that cannot be rewound still runs and presents its real frame.
 */
#include "runtime/snes_runahead.h"

#include <cstdio>
#include <cstdlib>

#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"

namespace {

int s_frames = 0;
SnesRunaheadCapture s_capture = nullptr;
void* s_context = nullptr;
uint8_t* s_buffer = nullptr;
size_t s_capacity = 0;
// Counts steps in a row where rollback_extra_bound returned 0; one step that passes that check
// starts it over.
int s_unrewindable = 0;
// Shared by the missing-callback and missing-buffer messages, so whichever comes first silences
// the other.
bool s_warned = false;

constexpr int kUnrewindableLimit = 120;

void capture(int mode) { s_capture(s_context, mode); }

}  // namespace

void snes_runahead_set_frames(int n) {
  int clamped = n < 0 ? 0 : (n > kRunaheadMaxFrames ? kRunaheadMaxFrames : n);
  if (clamped == s_frames) return;
  s_frames = clamped;
  std::fprintf(stderr, "[runahead] %d frame(s)%s\n", clamped, n <= 0 ? " (off)" : "");
}

int snes_runahead_frames() { return s_frames; }

void snes_runahead_set_capture(SnesRunaheadCapture fn, void* context) {
  s_capture = fn;
  s_context = context;
}

void snes_runahead_configure() {
  const char* v = std::getenv("ZOVOROROVU_RUNAHEAD");
  if (!v || !*v) return;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v) {
    std::fprintf(stderr, "[runahead] ZOVOROROVU_RUNAHEAD=%s is not a number; ignored\n", v);
    return;
  }
  // Clamped while still a long, since narrowing first could turn a huge number into a
  // valid-looking depth: 5000000000 becomes 4.
  snes_runahead_set_frames(n > kRunaheadMaxFrames ? kRunaheadMaxFrames : (n < 0 ? -1 : int(n)));
}

bool snes_runahead_active() { return s_frames > 0 && g_snes != nullptr; }

void snes_runahead_shutdown() {
  std::free(s_buffer);
  s_buffer = nullptr;
  s_capacity = 0;
}

int snes_runahead_run_frame(uint32_t input) {
  Snes* snes = g_snes;
  // Both returns of 0 come before RtlRunFrame, so the caller can run the frame without running it
  // twice.
  if (s_frames == 0 || !snes) return 0;
  if (!s_capture) {
    if (!s_warned) std::fputs("[runahead] host provided no frame capture; disabling run-ahead\n", stderr);
    s_warned = true;
    s_frames = 0;
    return 0;
  }
  RtlRunFrame(input);

  const RtlGameInfo* game = g_rtl_game_info;
  if (game && game->rollback_extra_bound && game->rollback_extra_bound() == 0) {
    if (++s_unrewindable >= kUnrewindableLimit) {
      std::fputs("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n", stderr);
      s_frames = 0;
    }
    capture(1);
    return 1;
  }
  s_unrewindable = 0;

  size_t bound = RtlRollbackSnapshotBound();
  // The buffer only grows. A failed realloc leaves the old block in place, and the size check
  // below then refuses it.
  if (bound != 0 && bound != SIZE_MAX && (!s_buffer || s_capacity < bound)) {
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_buffer, bound));
    if (grown) {
      s_buffer = grown;
      s_capacity = bound;
      std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", bound);
    }
  }
  if (bound == 0 || bound == SIZE_MAX || !s_buffer || s_capacity < bound) {
    if (!s_warned) std::fputs("[runahead] no snapshot buffer; running normally\n", stderr);
    s_warned = true;
    capture(1);
    return 1;
  }

  capture(0);
  size_t saved = RtlRollbackSaveToMemory(s_buffer, s_capacity);
  if (saved == 0) {
    capture(1);
    return 1;
  }
  // These values are put back by hand after the speculative frames, in addition to what the
  // snapshot restores.
  int32_t frame = snes_frame_counter;
  uint8_t skip_render = snes->skip_render;
  uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  for (int i = 1; i <= s_frames; ++i) {
    snes->skip_render = i < s_frames ? 1 : 0;  // only the last one draws
    RtlRunFrame(input);
  }
  snes->skip_render = skip_render;
  capture(1);
  RtlAudioRewindProducer(cursor);
  if (!RtlRollbackLoadFromMemory(s_buffer, saved)) {
    std::fprintf(stderr,
                 "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                 s_frames);
    s_frames = 0;
  }
  snes_frame_counter = frame;
  snes->skip_render = skip_render;
  RtlSetSpeculativeFrame(false);
  return 1;
}

void snes_runahead_reset_for_test() {
  snes_runahead_shutdown();
  s_frames = 0;
  s_capture = nullptr;
  s_context = nullptr;
  s_unrewindable = 0;
  s_warned = false;
}
