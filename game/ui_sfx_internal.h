// The UI sounds' clips and voices, and the WAV reader, for tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "game/ui_sfx.h"

struct UiSfxClip {
  int16_t* data;  // interleaved; null: absent
  uint32_t frames;
  uint32_t channels;  // 1 or 2
  uint32_t rate;
};

struct UiSfxVoice {
  uint8_t active;
  int32_t clip;
  double position;  // in clip frames
};

// Reads a RIFF/WAVE file image (16-bit PCM, 1 or 2 channels) into `clip`
// (its samples copied); false leaves the clip as it was.
bool ZephParseUiSfxWav(const uint8_t* data, size_t size, UiSfxClip* clip);

// Tests: forgets the clips and voices (the files stay); the voices; a clip.
void ZephUiSfxResetForTest();
void ZephUiSfxVoicesForTest(UiSfxVoice out[4]);
const UiSfxClip* ZephUiSfxClipForTest(int index);
std::mutex* ZephUiSfxMutexForTest();
