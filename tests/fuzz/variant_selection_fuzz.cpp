// The content variants' last-selection reader on arbitrary text.
#include <cstdint>
#include <cstdlib>

#include "mods/content_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char id[128];
  int profile = 0;
  snes_variant_parse_last_selection(reinterpret_cast<const char*>(data), size, id, sizeof id, &profile);
  if (profile < 0 || profile > 3) abort();
  return 0;
}
