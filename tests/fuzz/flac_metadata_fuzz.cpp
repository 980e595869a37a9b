// The FLAC metadata walk that finds the loop tags.
#include <cstdint>
#include <cstring>

#include "game/audio_decoder.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
};

// Reads at or past the end return 0; one that crosses it comes back short.
size_t read_input(void* user, uint64_t offset, void* dst, size_t n) {
  const Input* in = static_cast<const Input*>(user);
  if (offset >= in->size) return 0;
  // The check above keeps this subtraction from wrapping, and no offset + n can overflow: size 10,
  // offset 8, n 4 copies 2 bytes.
  size_t k = n < in->size - offset ? n : size_t(in->size - offset);
  std::memcpy(dst, in->data + offset, k);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  AudioLoopTags tags{};
  audio_flac_loop_tags(read_input, &in, size, &tags);
  return 0;
}
