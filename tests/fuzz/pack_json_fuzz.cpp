// A soundtrack pack's pack.json.
#include <cstdint>
#include <cstring>

#include "game/custom_music_internal.h"

// Parses the raw input into one static pack, whose tracks are zeroed first so none carry over
// between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CustomMusicPack pack;
  std::memset(pack.tracks, 0, sizeof pack.tracks);
  CmParsePackJson(reinterpret_cast<const char*>(data), size, &pack, "pack.json");
  return 0;
}
