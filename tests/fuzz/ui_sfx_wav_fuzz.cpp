// The UI sounds' WAV reader: the RIFF chunk walk over any bytes; a clip it
// accepts holds its whole frames.
#include <cstdint>
#include <cstdlib>

#include "game/ui_sfx_internal.h"

// Where the samples' sum goes, so that every sample is read (an overrun is
// the sanitizer's to see) and the reads are not optimised away.
volatile unsigned g_sum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UiSfxClip clip{};
  if (ZephParseUiSfxWav(data, size, &clip)) {
    if (!clip.data || !clip.frames || (clip.channels != 1 && clip.channels != 2) || !clip.rate ||
        size_t(clip.frames) * clip.channels * 2 > size)
      std::abort();
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(clip.frames) * clip.channels; ++i) sum += unsigned(clip.data[i]);
    g_sum = sum;
    std::free(clip.data);
  }
  return 0;
}
