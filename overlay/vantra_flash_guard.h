// The flash guard: a per-frame filter for finished 0xAARRGGBB frames that
// softens full-screen flashes. A frame whose mean blue, green or red moves
// more than the limit from the previous output is blended toward it so that
// the step stays near the limit; at most two frames in a row, except during
// the 44-frame hold that a flash going back arms.
#pragma once

#include <cstdint>

struct VantraFlashGuard {
  uint32_t* previous;  // the last output frame, rows packed
  uint64_t capacity;   // pixels
  int32_t width, height;
  int32_t has_previous;
  int32_t limit;  // 0 (off) to 255
  int32_t previous_output[3];  // means: blue, green, red
  int32_t previous_input[3];
  int32_t consecutive_blended;
  int32_t last_direction;  // 0 none yet, +1 brighter, -1 darker
  int32_t hold;
  uint64_t frames, blended_frames, reversals;
  int32_t max_change;
};

struct VantraFlashGuardStats {
  uint64_t frames;
  uint64_t blended_frames;
  uint64_t reversals;
  int32_t max_change;
  int32_t hold_active;
};

constexpr int32_t kVantraFlashGuardDefaultLimit = 12;
constexpr int32_t kVantraFlashGuardHold = 44;

VantraFlashGuard* vantra_flash_guard_create();
void vantra_flash_guard_destroy(VantraFlashGuard* guard);
void vantra_flash_guard_set_limit(VantraFlashGuard* guard, int limit);  // clamped to 0..255
int vantra_flash_guard_get_limit(const VantraFlashGuard* guard);
// Forgets the history; keeps the buffer, the limit and the statistics.
void vantra_flash_guard_reset(VantraFlashGuard* guard);
// 1 when the frame (modified in place, rows `stride` bytes apart) was blended.
int vantra_flash_guard_apply(VantraFlashGuard* guard, uint32_t* pixels, int width, int height, uint64_t stride);
void vantra_flash_guard_get_stats(const VantraFlashGuard* guard, VantraFlashGuardStats* out);
